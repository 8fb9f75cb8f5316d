// The field editor: key scripts and the cells and answer they leave.
#include <gtest/gtest.h>

#include "apply/field_editor.h"
#include "console/headless_host.h"

namespace korveld {
namespace {

constexpr int Col = 10;
constexpr int Row = 5;

// A console with one field drawn on it and the cursor left where editing starts. con is built from
// host, so host must stay declared before it.
struct Field {
    explicit Field(int w) : width(w), con(host)
    {
        // The left frame goes one column before Col, so dot k lands in column Col + k - 1 and the
        // right frame in Col + width.
        con.MoveCursor(Col - 1, Row);
        con.SetTextColor(8);
        con.PutChar(FieldFrame);
        for (int k = 1; k <= width; ++k) {
            con.SetTextColor(FieldDotColour(k, width));
            con.PutChar(FieldDot);
        }
        con.SetTextColor(8);
        con.PutChar(FieldFrame);
        // Taken once the frame and dots are complete, as the reference for cells that an edit must
        // leave alone.
        drawn = con.Screen().cells;
        // ReadField gets only the console and a width, so it takes the field's position from the
        // cursor.
        con.MoveCursor(Col, Row);
    }
    // "a" = the letters and colours of the field cells, "·" for a dot: e.g. "ab··"
    std::string Cells() const
    {
        std::string out;
        for (int k = 1; k <= width; ++k) {
            const uint8_t ch = con.Screen().At(Col + k - 1, Row).ch;
            // A dot becomes '.', so a typed full stop would read the same here; no script types
            // one.
            out.push_back(ch == FieldDot ? '.' : static_cast<char>(ch));
        }
        return out;
    }
    std::string Colours() const
    {
        std::string out;
        for (int k = 1; k <= width; ++k) {
            const uint8_t a = con.Screen().At(Col + k - 1, Row).attr;
            // The low four bits of the attribute are the foreground colour, written as one hex
            // digit: 15, 7, 8 reads "F78".
            out += "0123456789ABCDEF"[a & 0x0F];
        }
        return out;
    }

    int width;
    HeadlessHost host;
    Console con;
    std::array<Cell, ScreenCells> drawn{};
};

TEST(ReadField, KeyScriptsAndTheCellsTheyLeave)
{
    struct Case {
        const char* what;
        int width;
        std::vector<KeyEvent> keys; // all queued at once, as a burst
        std::string answer;
        std::string cells;
        std::string colours;
        int cursor_col; // relative to the field start, after the Enter
        int bells = 0;
    };
    const KeyEvent bs = KeyBackspace;
    const KeyEvent a = KeyOfChar('a'), b = KeyOfChar('b'), c = KeyOfChar('c'), d = KeyOfChar('d');
    // Untouched dots keep the colour of their position: width 5 starts as FC4CF, and typing abc
    // turns the first three into F78 and leaves CF. In a full field of width 3, d is dropped and
    // Backspace removes c, whose dot returns in its own colour F, giving F7F. Every script ends in
    // Enter, which is what makes ReadField return.
    const Case cases[] = {
        {"Enter on an empty field", 5, {KeyEnter}, "", ".....", "FC4CF", 0},
        {"typed text in 15, 7, 8", 5, {a, b, c, KeyEnter}, "abc", "abc..", "F78CF", 3},
        {"full field ignores more", 3, {a, b, c, d, KeyEnter}, "abc", "abc", "F78", 3},
        {"backspace on a full field", 3, {a, b, c, d, bs, KeyEnter}, "ab", "ab.", "F7F", 2},
        {"erase all restores the dots",
         5,
         {a, b, c, bs, bs, bs, KeyEnter},
         "",
         ".....",
         "FC4CF",
         0},
        {"width 3 erased back", 3, {a, b, c, bs, bs, bs, KeyEnter}, "", "...", "FCF", 0},
        {"width 1 takes one in white", 1, {a, KeyEnter}, "a", "a", "F", 1},
        {"width 1 erased to its dot in 15", 1, {a, bs, KeyEnter}, "", ".", "F", 0},
        {"backspace on empty does nothing", 4, {bs, a, KeyEnter}, "a", "a...", "FCCF", 1},
        {"a burst loses nothing",
         8,
         {KeyOfChar('J'), KeyOfChar('o'), KeyOfChar('h'), KeyOfChar('n'), KeyEnter},
         "John",
         "John....",
         "F78844CF",
         4},
        {"arrows and function keys are not text",
         5,
         {KeyLeft, {0x00, 0x4B}, {0x00, 0x3B}, {0x00, 0x1E}, a, KeyEnter},
         "a",
         "a....",
         "FC4CF",
         1},
        {"bell and line feed are not text; the bell rings",
         5,
         {KeyOfChar(7), {0x0A, 0x1C}, a, KeyOfChar(7), KeyEnter},
         "a",
         "a....",
         "FC4CF",
         1,
         2},
        {"a full field rings no bell", 1, {a, KeyOfChar(7), KeyEnter}, "a", "a", "F", 1, 0},
        {"Esc and Tab are stored as their glyphs",
         5,
         {KeyEsc, {0x09, 0x0F}, KeyEnter},
         "\x1b\x09",
         "\x1b\x09...",
         "F74CF",
         2},
        {"the break key types a heart", 5, {KeyBreak, KeyEnter}, "\x03", "\x03....", "FC4CF", 1},
    };
    for (const Case& cs : cases) {
        Field f(cs.width);
        for (const KeyEvent k : cs.keys) {
            f.host.AddKey(k);
        }
        const std::string answer = ReadField(f.con, cs.width);
        EXPECT_EQ(answer, cs.answer) << cs.what;
        EXPECT_EQ(f.Cells(), cs.cells) << cs.what;
        EXPECT_EQ(f.Colours(), cs.colours) << cs.what; // echo colours, dots by the rule
        EXPECT_EQ(f.con.CursorCol(), Col + cs.cursor_col) << cs.what;
        EXPECT_EQ(f.con.CursorRow(), Row) << cs.what;
        // Nothing outside the field changed.
        for (int i = 0; i < ScreenCells; ++i) {
            // Cells are stored row by row while columns and rows count from 1: with 80 columns,
            // index 329 is column 10, row 5.
            const int col = i % ScreenCols + 1, row = i / ScreenCols + 1;
            // The frame characters count as outside. After a full field the cursor rests on the
            // right one, so writing there would fail the case.
            if (row != Row || col < Col || col >= Col + cs.width) {
                ASSERT_EQ(f.con.Screen().cells[static_cast<size_t>(i)],
                          f.drawn[static_cast<size_t>(i)])
                    << cs.what << " at " << col << "," << row;
            }
        }
        EXPECT_EQ(f.host.bells(), cs.bells) << cs.what;
    }
}

TEST(ReadField, KeysAfterEnterStayQueuedForTheNextField)
{
    Field f(10);
    // The carriage return acts as Enter. The first read must stop at it and leave the rest queued;
    // the second field has no dots drawn, so only its answer is checked.
    f.host.AddText("Jo\rhn\r");
    EXPECT_EQ(ReadField(f.con, 10), "Jo");
    f.con.MoveCursor(Col, Row + 2);
    EXPECT_EQ(ReadField(f.con, 10), "hn");
}

} // namespace
} // namespace korveld
