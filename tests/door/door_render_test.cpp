// The renderer as a door drives it: code page 437 bytes, the 16 ANSI colours, fades shown
// as their end states, callers with 24 rows.
#include "vt/screen_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korveld {
namespace {

RenderOptions DoorOptions(int rows = ScreenRows)
{
    RenderOptions o;
    o.mode = ColourMode::Ansi16;
    o.cp437 = true;
    o.rows = rows;
    return o;
}

TextScreen Blank()
{
    TextScreen s;
    s.cursor_shape = 0x2607; // hidden
    for (auto& c : s.cells) {
        c = Cell{' ', 0x07};
    }
    return s;
}

TEST(DoorRender, SendsCodePage437BytesAndWholeAnsiColourStates)
{
    struct Case {
        const char* what;
        uint8_t ch, attr;
        std::string expect; // part of the frame
    };
    const Case cases[] = {
        {"yellow on blue: bold 33, 44", 'A', 0x1E, "\x1b[0;1;33;44mA"},
        {"red on cyan: VGA red is ANSI 1, VGA cyan ANSI 6", 'r', 0x34, "\x1b[0;31;46mr"},
        {"bright background as blink (blink bit in bright mode)", 'b', 0x9F, "\x1b[0;1;37;44;5mb"},
        {"box corner as its own byte", 0xC9, 0x07, "\xc9"},
        {"ESC byte as a look-alike", 0x1B, 0x07, "<"},
        {"CR byte as a look-alike", 0x0D, 0x07, "d"},
        {"triangle stays a byte", 0x1E, 0x07, "\x1e"},
    };
    for (const auto& c : cases) {
        ScreenWriter r(DoorOptions());
        TextScreen s = Blank();
        s.At(10, 5) = Cell{c.ch, c.attr};
        std::string out;
        r.Render(s, out);
        EXPECT_NE(out.find(c.expect), std::string::npos)
            << c.what << ": " << testing::PrintToString(out);
        for (const char b : out) {
            const auto u = static_cast<uint8_t>(b);
            EXPECT_TRUE(u >= 0x20 || u == 0x1B || u == 0x1E || u == '\r' || u == '\n')
                << c.what << ": raw control byte " << int{u};
        }
        EXPECT_EQ(out.find("\xe2"), std::string::npos) << c.what << ": UTF-8 sent";
    }
}

TEST(DoorRender, ShowsAFadeAsItsTwoEndStates)
{
    ScreenWriter r(DoorOptions());
    TextScreen s = Blank();
    for (int col = 1; col <= 40; ++col) {
        s.At(col, 3) = Cell{static_cast<uint8_t>('a' + col % 26), 0x1F};
        s.At(col, 12) = Cell{0xC4, 0x0E};
    }
    const Dac full = s.dac;
    std::string out;
    r.Render(s, out);
    ASSERT_NE(out.find("a"), std::string::npos);

    // A fade out in 63 steps and back in: every DAC component one step nearer per frame.
    // Each way the screen is repainted once, half-way: to black blanks, then back.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> repainted_at;
        std::string switch_frame;
        for (int step = 1; step <= 63; ++step) {
            const int level = pass == 0 ? 63 - step : step;
            for (size_t i = 0; i < s.dac.size(); ++i) {
                s.dac[i] = static_cast<uint8_t>(std::min<int>(full[i], level));
            }
            out.clear();
            r.Render(s, out);
            if (!out.empty()) {
                repainted_at.push_back(level);
                switch_frame = out;
            }
        }
        ASSERT_EQ(repainted_at.size(), 1u) << "pass " << pass; // no repaint storm
        EXPECT_GT(repainted_at[0], 15) << "pass " << pass;
        EXPECT_LT(repainted_at[0], 48) << "pass " << pass;
        EXPECT_EQ(switch_frame.find('a') == std::string::npos, pass == 0)
            << testing::PrintToString(switch_frame);
    }
    out.clear();
    s.dac = full;
    r.Render(s, out);
    EXPECT_TRUE(out.empty()) << testing::PrintToString(out);
}

TEST(DoorRender, LeavesRowTwentyFiveOutForTwentyFourRows)
{
    ScreenWriter r(DoorOptions(24));
    r.SetTerminalSize(80, 24);
    ASSERT_TRUE(r.Fits());
    TextScreen s = Blank();
    s.At(1, 24) = Cell{'x', 0x0F};
    s.At(1, 25) = Cell{'y', 0x0F};
    s.cursor_shape = 0x0506;
    s.cursor_row = 25;
    std::string out;
    r.Render(s, out);
    EXPECT_NE(out.find('x'), std::string::npos);
    EXPECT_EQ(out.find('y'), std::string::npos);
    EXPECT_EQ(out.find("\x1b[25"), std::string::npos) << testing::PrintToString(out);
}

} // namespace
} // namespace korveld
