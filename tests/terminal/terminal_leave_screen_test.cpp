// The window's last screen left on the terminal it was started from: one frame that shows
// the screen as the terminal front end does, the cursor shown where the screen has it (or on
// the line below the screen, for an error line), and nothing of the terminal's modes
// touched; nothing at all on a terminal too small.
#include "terminal/terminal_leave_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/vt_model.h"

namespace korveld {
namespace {

using test::ExpectedLook;
using test::VtModel;

TEST(LeftScreen, ShowsTheScreenOnceAndLeavesTheCursorWhereItsPromptGoes)
{
    struct Case {
        int cols;
        int rows;
        ColourMode colour;
        bool blink_as_bright;
        int rows_shown; // 0: nothing written
        LeftCursor cursor = LeftCursor::AtScreenCursor;
    };
    const Case cases[] = {
        {80, 25, ColourMode::TrueColour, true, 25},
        {132, 50, ColourMode::TrueColour, false, 25},
        {0, 0, ColourMode::TrueColour, true, 25},
        {80, 25, ColourMode::Palette, true, 25},
        {100, 24, ColourMode::TrueColour, true, 24},
        {79, 25, ColourMode::TrueColour, true, 0},
        {80, 23, ColourMode::TrueColour, true, 0},
        {80, 25, ColourMode::TrueColour, true, 25, LeftCursor::BelowScreen},
        {100, 24, ColourMode::TrueColour, true, 24, LeftCursor::BelowScreen},
        {79, 25, ColourMode::TrueColour, true, 0, LeftCursor::BelowScreen},
    };
    TextScreen screen = test::TitleLikeScreen();
    screen.At(10, 20) = Cell{0xDB, 0x9E}; // a blinking cell
    screen.cursor_col = 1;
    screen.cursor_row = 25;
    screen.cursor_shape = CursorShown;
    for (const Case& c : cases) {
        const bool below = c.cursor == LeftCursor::BelowScreen;
        const std::string at = std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " +
                               ColourModeName(c.colour) + (c.blink_as_bright ? "" : " blink") +
                               (below ? " below" : "");
        const std::string bytes =
            LeftScreenBytes(screen,
                            LeftScreenTerminal{.cols = c.cols,
                                               .rows = c.rows,
                                               .colour = c.colour,
                                               .blink_as_bright = c.blink_as_bright},
                            c.cursor);
        if (c.rows_shown == 0) {
            EXPECT_EQ(bytes, "") << at;
            continue;
        }
        std::string drawn = bytes;
        if (below) {
            // From the start of the screen's last row, a new line (scrolling the screen up on
            // a terminal just as high); the model of a screen that never scrolls is fed what
            // comes before it.
            const size_t line_break = drawn.rfind("\r\n");
            ASSERT_EQ(line_break, drawn.size() - std::string("\r\n\x1b[?25h").size()) << at;
            drawn.erase(line_break, 2);
        }
        VtModel model;
        model.Feed(drawn);
        EXPECT_TRUE(model.errors().empty()) << at << ": " << model.errors().front();
        int wrong = 0;
        for (int row = 1; row <= c.rows_shown; ++row) {
            for (int col = 1; col <= ScreenCols; ++col) {
                wrong += model.At(col, row) != ExpectedLook(screen, col, row, c.blink_as_bright);
            }
        }
        EXPECT_EQ(wrong, 0) << at;
        EXPECT_TRUE(model.cursor_visible()) << at;
        EXPECT_EQ(model.cursor_col(), 1) << at;
        EXPECT_EQ(model.cursor_row(), c.rows_shown) << at;
        // The terminal's palette, cursor style and modes are its own: colours end reset and
        // nothing else is switched.
        EXPECT_EQ(bytes.find("\x1b]"), std::string::npos) << at;
        EXPECT_EQ(bytes.find(" q"), std::string::npos) << at;
        EXPECT_EQ(bytes.rfind("\x1b[?"), bytes.size() - 6) << at;
        EXPECT_NE(bytes.rfind("\x1b[0m"), std::string::npos) << at;
        EXPECT_GT(bytes.rfind("\x1b[0m"), bytes.rfind("\x1b[38")) << at;
    }
}

} // namespace
} // namespace korveld
