// The renderer as a door drives it: code page 437 bytes, the 16 ANSI colours, fades shown
// as their end states, callers with 24 rows.
#include "vt/screen_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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

// Every cell is a grey space and the cursor is hidden, so what a test puts on the screen is all
// that stands out. The palette stays as TextScreen sets it up.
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

// A code page 437 terminal as far as the door's frames need it: cursor moves (CUP, CUF,
// CUB, CUU, CUD, CHA, CR, LF), the rest of CSI and OSC skipped, every other byte drawn. A
// terminal that `draws_controls` shows the glyphs of the control bytes it does not act on;
// one that does not ignores them and its cursor stays.
struct Cp437Terminal {
    bool draws_controls = true;
    std::array<std::array<int, ScreenCols + 1>, ScreenRows + 1> cells{}; // -1: never drawn
    int row = 1, col = 1;
    std::string errors;

    Cp437Terminal(bool draws) : draws_controls(draws)
    {
        for (auto& r : cells) {
            r.fill(-1);
        }
    }
    void Feed(std::string_view b)
    {
        for (size_t i = 0; i < b.size(); ++i) {
            const auto c = static_cast<uint8_t>(b[i]);
            if (c == 0x1B && i + 1 < b.size() && b[i + 1] == '[') {
                size_t j = i + 2;
                while (j < b.size() && static_cast<uint8_t>(b[j]) < 0x40) {
                    ++j;
                }
                const std::string params(b.substr(i + 2, j - i - 2));
                const int n1 = params.empty() || params[0] == '?' ? 0 : std::atoi(params.c_str());
                const size_t semi = params.find(';');
                const int n2 = semi == std::string::npos ? 0 : std::atoi(params.c_str() + semi + 1);
                switch (j < b.size() ? b[j] : '\0') {
                case 'H': row = std::max(n1, 1), col = std::max(n2, 1); break;
                case 'C': col += std::max(n1, 1); break;
                case 'D': col -= std::max(n1, 1); break;
                case 'A': row -= std::max(n1, 1); break;
                case 'B': row += std::max(n1, 1); break;
                case 'G': col = std::max(n1, 1); break;
                default: break; // colours, erase, modes
                }
                i = j;
            } else if (c == 0x1B && i + 1 < b.size() && b[i + 1] == ']') {
                i = b.find("\x1b\\", i) + 1;
            } else if (c == 0x1B) {
                errors += "a bare ESC; ";
            } else if (c == '\r') {
                col = 1;
            } else if (c == '\n') {
                ++row;
            } else if (c < 0x20 && !draws_controls) {
                // ignored: the cursor stays
            } else {
                if (row < 1 || row > ScreenRows || col < 1 || col > ScreenCols) {
                    errors += "a glyph outside the screen; ";
                } else {
                    cells[row][col] = c;
                }
                col = std::min(col + 1, ScreenCols + 1);
            }
        }
    }
};

// Every byte on the screen, frame after frame: no byte a terminal acts on goes out raw, and
// the glyphs land in their cells whether the terminal draws the other control bytes or
// ignores them.
TEST(DoorRender, NoControlByteMovesTheCursorOfEitherKindOfTerminal)
{
    constexpr uint8_t Acting[] = {0x00, 0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                  0x0C, 0x0D, 0x0E, 0x0F, 0x18, 0x1A, 0x7F};
    TextScreen s = Blank();
    s.cursor_shape = 0x0607;
    // All 256 bytes in rows 2-5 (64 a row), then rows of control runs of every length
    // between letters, in two colours, and a field with a typed Ctrl-K.
    for (int b = 0; b < 256; ++b) {
        s.At(1 + b % 64, 2 + b / 64) = Cell{static_cast<uint8_t>(b), 0x07};
    }
    for (int len = 1; len <= 6; ++len) {
        int col = 1;
        while (col + len < ScreenCols) {
            s.At(col++, 8 + len) = Cell{'L', static_cast<uint8_t>(len % 2 ? 0x1F : 0x07)};
            for (int k = 0; k < len; ++k) {
                s.At(col++, 8 + len) = Cell{static_cast<uint8_t>(0x01 + (col + k) % 4), 0x0E};
            }
        }
    }
    const std::string handle = "A\x0b"
                               "BC";
    for (size_t i = 0; i < handle.size(); ++i) {
        s.At(10 + static_cast<int>(i), 20) = Cell{static_cast<uint8_t>(handle[i]), 0x1F};
    }
    s.cursor_col = 14;
    s.cursor_row = 20;

    for (const bool draws : {true, false}) {
        ScreenWriter r(DoorOptions());
        Cp437Terminal term(draws);
        std::string all;
        // The first frame, then each cell of row 20 changed alone.
        for (int frame = 0; frame < 8; ++frame) {
            if (frame > 0) {
                s.At(9 + frame, 20).ch = static_cast<uint8_t>(frame % 2 ? 0x02 : 'x');
            }
            std::string out;
            r.Render(s, out);
            term.Feed(out);
            all += out;
        }
        const std::string at = draws ? "a terminal that draws them" : "one that ignores them";
        EXPECT_EQ(term.errors, "") << at;
        for (const uint8_t b : Acting) {
            if (b == 0x0D || b == 0x0A || b == 0x1B) {
                continue; // sent as moves and sequences, never as glyphs: checked below
            }
            EXPECT_EQ(all.find(static_cast<char>(b)), std::string::npos)
                << at << ": byte " << int{b};
        }
        int wrong = 0;
        for (int row = 1; row <= ScreenRows; ++row) {
            for (int col = 1; col <= ScreenCols; ++col) {
                const uint8_t ch = s.At(col, row).ch;
                if (ch < 0x20 || ch == 0x7F || ch == 0xFF || ch == ' ') {
                    continue; // a look-alike, a raw control glyph or a blank
                }
                if (term.cells[row][col] != ch && ++wrong <= 3) {
                    ADD_FAILURE() << at << ": cell " << col << "," << row << " shows "
                                  << term.cells[row][col] << " instead of " << int{ch};
                }
            }
        }
        EXPECT_EQ(term.row, 20) << at;
        EXPECT_EQ(term.col, 14) << at;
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
