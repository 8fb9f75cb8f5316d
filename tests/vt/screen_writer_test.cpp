/*
 * Draws text screens through a ScreenWriter, feeds the bytes to a model of a terminal and compares
 * the model's cells, colours and cursor with what the screen asks for. The writer sends only what
 * changed since its last Render, so the model stays right only if it gets the output in order and
 * without gaps; Render appends, so callers clear the buffer between frames they look at one by
 * one. Other tests bound the bytes a frame costs, check the notice for a terminal that is too
 * small, and try the colour conversions on known values.
 */
#include "vt/screen_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "assets/images.h"
#include "console/cp437.h"
#include "stage/unpack_screen.h"
#include "tests/support/vt_model.h"

namespace korveld {
namespace {

using test::ExpectedLook;
using test::TitleLikeScreen;
using test::VtModel;

// Every cell of `model` looks as `screen` says; the 256-colour mode is allowed the
// distance to the nearest colour of its cube.
void ExpectShows(const VtModel& model, const TextScreen& screen, ColourMode mode,
                 bool blink_as_bright, const std::string& at)
{
    // The tolerance is per colour channel: a channel may be off by 64 in 256-colour mode, while
    // the other modes must match exactly.
    const int tolerance = mode == ColourMode::Colour256 ? 64 : 0;
    const auto near = [&](uint32_t a, uint32_t b) {
        for (int shift = 0; shift <= 16; shift += 8) {
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                         static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
                return false;
            }
        }
        return true;
    };
    // Wrong cells are all counted but only the first three are described, so one bad frame does
    // not bury the log under a message per cell.
    int wrong = 0;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            const VtModel::Look want = ExpectedLook(screen, col, row, blink_as_bright);
            const VtModel::Look got = model.At(col, row);
            // Two colours the 256-colour cube cannot tell apart may show as a blank.
            const bool merged = tolerance > 0 && got.cp == ' ' && near(want.fg, want.bg);
            // In 256-colour mode the foreground of a blank is not compared, as nothing of it
            // shows. `merged` excuses a lost character and its blink, but the background must
            // still be near.
            const bool same = tolerance == 0 ? got == want
                                             : (got.cp == want.cp || merged) &&
                                                   (got.blink == want.blink || merged) &&
                                                   near(got.bg, want.bg) &&
                                                   (got.cp == ' ' || near(got.fg, want.fg));
            if (!same && ++wrong <= 3) {
                ADD_FAILURE() << at << ": cell " << col << "," << row << " shows U+" << std::hex
                              << static_cast<uint32_t>(got.cp) << " " << got.fg << "/" << got.bg
                              << " instead of U+" << static_cast<uint32_t>(want.cp) << " "
                              << want.fg << "/" << want.bg;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << at;
    // The message is built only when the expectation fails, so `front` is not called on an empty
    // list.
    EXPECT_TRUE(model.errors().empty()) << at << ": " << model.errors().front();
    // A blank is a space, never a full block standing in for one; a full block is itself.
    const auto dac_rgb = [&](int colour) {
        // An attribute's colour goes through AttrToDac to a DAC entry, and an entry is three
        // components: entry 20 begins at offset 60.
        const size_t e = size_t{AttrToDac[static_cast<size_t>(colour)]} * 3;
        return std::array{screen.dac[e], screen.dac[e + 1], screen.dac[e + 2]};
    };
    int stand_ins = 0;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            const Cell cell = screen.At(col, row);
            const bool blank = cell.ch == 0x00 || cell.ch == ' ' || cell.ch == 0xFF;
            // Bit 7 of the attribute is either blink or the background's intensity. For 0x9C the
            // background is 9 with bright backgrounds; without them it is 1 and the cell blinks.
            const int bg = ((cell.attr >> 4) & 7) | (blink_as_bright && cell.attr & 0x80 ? 8 : 0);
            // (256 colours may merge two near colours into one: then it is a blank.)
            const bool solid = mode != ColourMode::Colour256 && cell.ch == 0xDB &&
                               dac_rgb(cell.attr & 0x0F) != dac_rgb(bg) &&
                               (blink_as_bright || (cell.attr & 0x80) == 0);
            const char32_t glyph = model.Glyph(col, row);
            // A full block is held to its glyph only where it can be told from a blank. When a
            // fade has made both its colours equal, or the cell blinks, `solid` is false and
            // another glyph may stand for it.
            const bool wrong_glyph = (blank && glyph != U' ') || (solid && glyph != U'\u2588');
            if (wrong_glyph && ++stand_ins <= 3) {
                ADD_FAILURE() << at << ": cell " << col << "," << row << " byte " << int{cell.ch}
                              << " drawn as U+" << std::hex << static_cast<uint32_t>(glyph);
            }
        }
    }
    // For a hidden cursor only the hiding counts; the writer may leave it at any position.
    if (!CursorIsHidden(screen.cursor_shape)) {
        EXPECT_TRUE(model.cursor_visible()) << at;
        EXPECT_EQ(model.cursor_col(), screen.cursor_col) << at;
        EXPECT_EQ(model.cursor_row(), screen.cursor_row) << at;
    } else {
        EXPECT_FALSE(model.cursor_visible()) << at;
    }
}

// Columns count from 1 and nothing wraps, so the text must end within its row. Each char is taken
// as a code page 437 byte, not as UTF-8.
void PutText(TextScreen& s, int col, int row, std::string_view text, uint8_t attr)
{
    for (const char c : text) {
        s.At(col++, row) = Cell{static_cast<uint8_t>(c), attr};
    }
}

// One step of a fade to black: every DAC component one lower.
void DarkenDac(TextScreen& s)
{
    // A component stops at 0; one step further in a uint8_t would wrap to 255 and flash the colour
    // at the end of the fade.
    for (uint8_t& v : s.dac) {
        v = v > 0 ? static_cast<uint8_t>(v - 1) : uint8_t{0};
    }
}

// One writer and one model live through the whole sequence of a mode, so a cell the writer fails
// to update stays wrong in the model and shows up in a later comparison, even if the frame that
// lost it changed little.
TEST(ScreenWriter, BytesBringTheTerminalToTheScreenFrameAfterFrame)
{
    for (const ColourMode mode :
         {ColourMode::Palette, ColourMode::TrueColour, ColourMode::Colour256}) {
        for (const bool bright : {true, false}) {
            const std::string at =
                std::string(ColourModeName(mode)) + (bright ? " bright" : " blink");
            ScreenWriter r({mode, bright, false});
            VtModel model;
            TextScreen s = TitleLikeScreen();
            std::string out;
            const auto frame = [&](const std::string& what) {
                // Render appends, so without this the bytes of the frame before would be fed to
                // the model a second time.
                out.clear();
                r.Render(s, out);
                model.Feed(out);
                ExpectShows(model, s, mode, bright, at + ", " + what);
            };
            frame("first frame");

            out.clear();
            r.Render(s, out);
            // The same screen again costs no bytes at all, so there is nothing to feed to the
            // model here.
            EXPECT_EQ(out.size(), 0u) << at << ": unchanged frame";

            // Typing into a field with the cursor shown after the text.
            s.cursor_shape = CursorShown;
            // The cursor stands one column after the newest character: at n = 8 the x goes to
            // column 27 and the cursor to 28.
            for (int n = 1; n <= 8; ++n) {
                PutText(s, 20 + n - 1, 13, "x", 0x0F);
                s.cursor_col = 20 + n;
                s.cursor_row = 13;
                frame("typing " + std::to_string(n));
            }
            // Blank tails in a new background, a row cleared, scattered single cells.
            for (int c = 30; c <= ScreenCols; ++c) {
                s.At(c, 5) = Cell{' ', 0x10};
            }
            for (int c = 1; c <= ScreenCols; ++c) {
                s.At(c, 21) = Cell{' ', 0x07};
            }
            // The last cell of the screen is the hard one: a terminal that wraps or scrolls after
            // a character there would shift what is already drawn.
            s.At(80, 25) = Cell{0xDB, 0x4E};
            s.At(1, 1) = Cell{0x00, 0x07};
            s.At(41, 12) = Cell{0x01, 0x8E};
            s.At(42, 12) = Cell{0xDB, 0x9C};
            s.cursor_col = 80;
            s.cursor_row = 25;
            frame("edits");
            // A whole fade-out, then the palette back at once.
            const Dac original = s.dac;
            s.cursor_shape = CursorHidden;
            // DAC components have 6 bits, so 63 steps bring even the brightest one to 0.
            for (int step = 1; step <= 63; ++step) {
                DarkenDac(s);
                frame("fade step " + std::to_string(step));
            }
            // Cells that looked alike in black must come apart again in a single frame, although
            // none of their bytes or attributes changed.
            s.dac = original;
            frame("palette back");
        }
    }
}

// Fades three screens to black and bounds the largest single step. The first, full drawing is not
// counted, as the buffer is cleared before each step.
TEST(ScreenWriter, FadeStepCostsOnlyTheChangedColours)
{
    struct Case {
        ColourMode mode;
        size_t max_step_bytes;
    };
    // The limits are bytes per step. A palette step can redefine the colours and leave the cells
    // alone; in true colour the colour values are part of the cells' own sequences, so cells have
    // to be sent again.
    const Case cases[] = {{ColourMode::Palette, 300}, {ColourMode::TrueColour, 6 * 1024}};
    struct Screen {
        const char* name;
        TextScreen screen;
    };
    const auto unpacked = [](const PackedImage& image) {
        TextScreen s;
        // A hidden cursor keeps cursor moves out of the measured bytes.
        s.cursor_shape = CursorHidden;
        UnpackScreen(image, s.cells);
        return s;
    };
    const Screen screens[] = {{"title-like", TitleLikeScreen()},
                              {"title", unpacked(TitleImage)},
                              {"general form", unpacked(GeneralFormImage)}};
    for (const Case& c : cases) {
        for (const Screen& screen : screens) {
            const std::string at = std::string(ColourModeName(c.mode)) + ", " + screen.name;
            ScreenWriter r({c.mode, true, false});
            TextScreen s = screen.screen;
            std::string out;
            r.Render(s, out);
            VtModel model;
            model.Feed(out);
            size_t worst = 0;
            for (int step = 0; step < 63; ++step) {
                DarkenDac(s);
                out.clear();
                r.Render(s, out);
                worst = std::max(worst, out.size());
                if (c.mode == ColourMode::Palette) {
                    // Something always follows the palette string in the same frame, and no
                    // sequence carries more pairs than some terminals take.
                    const size_t st = out.rfind("\x1b\\");
                    ASSERT_NE(st, std::string::npos) << at << " step " << step;
                    // The terminator is two bytes long, so `st + 2` is the first byte after it. An
                    // output of 120 bytes with the terminator at 118 would fail, for nothing
                    // follows it.
                    EXPECT_LT(st + 2, out.size()) << at << " step " << step;
                    model.Feed(out);
                    EXPECT_LE(model.most_palette_pairs(), MaxPairsPerPaletteSet) << at;
                }
            }
            EXPECT_LE(worst, c.max_step_bytes) << at;
            // Without a lower bound, a writer that sent nothing during the fade would pass the
            // limit above.
            EXPECT_GT(worst, 0u) << at;
        }
    }
}

// Palette mode on a terminal that ignores palette changes: every cell still shows the hue
// of its VGA colour in the terminal's own theme (blue stays blue, brown stays yellowish).
TEST(ScreenWriter, PaletteModeShowsTheRightHuesWhereThePaletteIsIgnored)
{
    // Which of red, green and blue stand out: the hue class of a colour (brown and
    // yellow both red and green, every grey all three, black none).
    const auto hue = [](uint32_t rgb) {
        const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
                  b = static_cast<int>(rgb & 0xFF);
        const int top = std::max({r, g, b});
        // Black needs a case of its own: with all channels near 0 each would count as close to the
        // top, and black would get the class of the greys, 7.
        if (top < 0x20) {
            return 0;
        }
        // A channel stands out if it is less than 0x60 below the strongest. Brown AA5500 gives red
        // and green, as 0x55 + 0x60 = 0xB5 is above 0xAA and 0x60 is not: class 6. Yellow FFFF55
        // is also 6, blue 0000AA is 1, and a grey is 7.
        return int{r + 0x60 > top} << 2 | int{g + 0x60 > top} << 1 | int{b + 0x60 > top};
    };
    TextScreen s = TitleLikeScreen();
    // Writes each of the 128 pairs of 16 foregrounds and 8 backgrounds into a cell of its own. A
    // foreground takes five columns of rows 19 and 20: colour 15 on background 7 lands at column
    // 78, row 20.
    for (int colour = 0; colour < 16; ++colour) {
        for (int bg = 0; bg < 8; ++bg) {
            s.At(1 + colour * 5 + bg % 5, 19 + bg / 5) =
                Cell{'A', static_cast<uint8_t>(bg << 4 | colour)};
        }
    }
    ScreenWriter r({ColourMode::Palette, true, false});
    // `false` makes this the terminal that ignores palette changes, so the model shows its own
    // theme colours.
    VtModel model(false);
    std::string out;
    r.Render(s, out);
    model.Feed(out);
    EXPECT_TRUE(model.errors().empty()) << model.errors().front();
    int wrong = 0;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            const VtModel::Look want = ExpectedLook(s, col, row, true);
            const VtModel::Look got = model.At(col, row);
            const bool same =
                hue(got.bg) == hue(want.bg) && (want.cp == ' ' || hue(got.fg) == hue(want.fg));
            if (!same && ++wrong <= 3) {
                ADD_FAILURE() << "cell " << col << "," << row << " shows " << std::hex << got.fg
                              << "/" << got.bg << " for " << want.fg << "/" << want.bg;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Puts the 256 byte values on one screen and draws it for a normal and for a wide terminal, where
// glyphs of ambiguous width must give way to ASCII.
TEST(ScreenWriter, EveryByteIsDrawnAsItsGlyphAndNeverAsAControlByte)
{
    TextScreen s;
    s.cursor_shape = CursorHidden;
    for (int b = 0; b < 256; ++b) {
        // Cells are stored row by row, 80 to a row, and the bytes stand three cells apart: byte
        // 255 is at index 765, which is column 46 of row 10.
        s.cells[static_cast<size_t>(b * 3)] = Cell{static_cast<uint8_t>(b), 0x1E};
    }
    for (const bool wide : {false, true}) {
        ScreenWriter r({ColourMode::TrueColour, true, wide});
        VtModel model;
        std::string out;
        r.Render(s, out);
        model.Feed(out);
        EXPECT_TRUE(model.errors().empty()) << model.errors().front();
        for (const char c : out) {
            // Where char is signed, the bytes of UTF-8 sequences are negative and would fail the
            // comparison with 0x20; the cast prevents that.
            const auto b = static_cast<uint8_t>(c);
            EXPECT_TRUE(b >= 0x20 || b == 0x1B || b == '\r' || b == '\n')
                << "wide " << wide << ": byte " << int{b};
        }
        for (int b = 0; b < 256; ++b) {
            const auto cell = static_cast<size_t>(b * 3);
            const VtModel::Look got =
                model.At(static_cast<int>(cell % 80) + 1, static_cast<int>(cell / 80) + 1);
            if (wide && IsAmbiguousWidth(static_cast<uint8_t>(b))) {
                EXPECT_LT(got.cp, 0x7Fu) << "byte " << b << " in a wide terminal";
                // A full block is drawn as a blank in its colour.
                EXPECT_TRUE(got.cp > 0x20u || b == 0xDB) << "byte " << b << " in a wide terminal";
            } else {
                const int col = static_cast<int>(cell % 80) + 1,
                          row = static_cast<int>(cell / 80) + 1;
                EXPECT_EQ(got, ExpectedLook(s, col, row, true)) << "byte " << b << " wide " << wide;
            }
        }
    }
    // The glyphs a terminal may draw wide, and some that are narrow everywhere.
    for (const int b : {0x03, 0x18, 0xB3, 0xC4, 0xCD, 0xDB, 0xE0, 0xAB, 0x82}) {
        EXPECT_TRUE(IsAmbiguousWidth(static_cast<uint8_t>(b))) << b;
    }
    for (const int b : {0x01, 0x02, 0x10, 0x7F, 0x41, 0xB0, 0xDE, 0x80, 0xFF}) {
        EXPECT_FALSE(IsAmbiguousWidth(static_cast<uint8_t>(b))) << b;
    }
}

TEST(ScreenWriter, CursorFollowsShapeAndPosition)
{
    struct Case {
        uint16_t shape;
        bool visible;
        int style; // DECSCUSR: 3 blinking underline, 1 blinking block
    };
    const Case cases[] = {
        {CursorShown, true, 3}, {0x0007, true, 1}, {CursorHidden, false, 0}, {0x2000, false, 0}};
    for (const Case& c : cases) {
        ScreenWriter r({ColourMode::TrueColour, true, false});
        VtModel model;
        TextScreen s;
        s.cursor_shape = c.shape;
        s.cursor_col = 17;
        s.cursor_row = 9;
        std::string out;
        r.Render(s, out);
        model.Feed(out);
        EXPECT_EQ(model.cursor_visible(), c.visible) << std::hex << c.shape;
        if (c.visible) {
            EXPECT_EQ(model.cursor_style(), c.style) << std::hex << c.shape;
            EXPECT_EQ(model.cursor_col(), 17) << std::hex << c.shape;
            EXPECT_EQ(model.cursor_row(), 9) << std::hex << c.shape;
        }
        // Moving the cursor alone costs a move and nothing else.
        s.cursor_col = 18;
        out.clear();
        r.Render(s, out);
        model.Feed(out);
        EXPECT_EQ(out.empty(), !c.visible) << std::hex << c.shape;
        // One column to the right fits in three bytes, ESC [ C. A move to an absolute position
        // would be longer. A hidden cursor costs nothing to move.
        EXPECT_LE(out.size(), 3u) << std::hex << c.shape;
        if (c.visible) {
            EXPECT_EQ(model.cursor_col(), 18) << std::hex << c.shape;
        }
    }
}

// Runs in the 16-colour mode too, which the frame test above leaves out, and checks both the
// model's cells and the raw bytes for blinking cursor styles.
TEST(ScreenWriter, ReducedMotionNeverBlinks)
{
    for (const ColourMode mode :
         {ColourMode::Palette, ColourMode::TrueColour, ColourMode::Colour256, ColourMode::Ansi16}) {
        for (const bool bright : {true, false}) {
            const std::string at =
                std::string(ColourModeName(mode)) + (bright ? " bright" : " blink");
            ScreenWriter r({.mode = mode, .blink_as_bright = bright, .reduced_motion = true});
            VtModel model;
            TextScreen s = TitleLikeScreen();
            // Blinking cells on every background, bright backgrounds for ANSI 16.
            for (int bg = 0; bg < 8; ++bg) {
                s.At(1 + bg, 3) = Cell{'A', static_cast<uint8_t>(0x80 | bg << 4 | 0x0F)};
            }
            s.cursor_shape = CursorShown;
            std::string out;
            // Both frames go into the same buffer before it is fed, so the searches below see the
            // cursor sequences of both shapes, while the model ends with the second.
            r.Render(s, out);
            s.cursor_shape = 0x0007; // a block cursor, a second style
            s.At(1, 3).attr = 0x8E;
            r.Render(s, out);
            model.Feed(out);
            int blinking = 0;
            for (int row = 1; row <= ScreenRows; ++row) {
                for (int col = 1; col <= ScreenCols; ++col) {
                    blinking += model.At(col, row).blink;
                }
            }
            EXPECT_EQ(blinking, 0) << at;
            EXPECT_EQ(model.cursor_style(), 2) << at << ": a steady block";
            EXPECT_EQ(out.find("\x1b[1 q"), std::string::npos) << at;
            EXPECT_EQ(out.find("\x1b[3 q"), std::string::npos) << at;
            if (mode == ColourMode::TrueColour) {
                // A blinking cell shows its character on its own background, as in the
                // blink's "on" half; or on the bright background with --blink bright.
                for (int col = 1; col <= 8; ++col) {
                    // ExpectedLook knows nothing of reduced motion, so its colours and character
                    // are kept and only the blink is taken out.
                    VtModel::Look want = ExpectedLook(s, col, 3, bright);
                    want.blink = false;
                    EXPECT_EQ(model.At(col, 3), want) << at << ", column " << col;
                }
            }
        }
    }
}

TEST(ScreenWriter, SmallTerminalGetsANoticeAndAFullRepaintWhenItFits)
{
    ScreenWriter r({.mode = ColourMode::Palette, .notice_offers_esc = true});
    VtModel model;
    const TextScreen s = TitleLikeScreen();
    std::string out;
    // The size is set before anything is drawn, so the first output is the notice and not a
    // screen.
    r.SetTerminalSize(72, 20);
    EXPECT_FALSE(r.Fits());
    r.Render(s, out);
    model.Feed(out);
    // What size is needed, that growing goes on where it left off, and the way out.
    EXPECT_NE(model.RowText(1).find("needs at least 80x24"), std::string::npos) << model.RowText(1);
    EXPECT_NE(model.RowText(1).find("72x20"), std::string::npos) << model.RowText(1);
    EXPECT_NE(model.RowText(2).find("where it left off"), std::string::npos) << model.RowText(2);
    EXPECT_NE(model.RowText(3).find("Esc quits"), std::string::npos) << model.RowText(3);
    EXPECT_EQ(model.RowText(4).find_first_not_of(' '), std::string::npos);
    EXPECT_FALSE(model.cursor_visible());
    EXPECT_TRUE(model.errors().empty()) << model.errors().front();

    out.clear();
    r.Render(s, out);
    EXPECT_TRUE(out.empty()) << "the notice is drawn once per size";
    // 30 rows would be enough, but 60 columns are not: one short side brings the notice. A new
    // size also draws it again, with the new numbers.
    r.SetTerminalSize(60, 30);
    r.Render(s, out);
    EXPECT_NE(out.find("60x30"), std::string::npos);

    r.SetTerminalSize(100, 40);
    out.clear();
    r.Render(s, out);
    model.Feed(out);
    // The model still holds the text of the first notice, so a repaint that skipped any cell would
    // leave traces of it and fail here.
    ExpectShows(model, s, ColourMode::Palette, true, "after growing");
}

TEST(ScreenWriter, NoticeOfASmallTerminalWrapsWithinIt)
{
    struct Case {
        int cols, rows;
        bool esc;
        std::vector<std::string> lines;
    };
    // The first two sizes miss by one column and by one row. At 30 columns "Terminal too small
    // (30x10):" has 27 characters and the next word no longer fits. At 6 columns "Terminal" is cut
    // after 5, and 3 rows end the text at "too". Zero rows do not limit the text: all 13 lines
    // come back.
    const Case cases[] = {
        {79,
         24,
         true,
         {"Terminal too small (79x24): Korveld needs at least 80x24.",
          "Make it larger and Korveld goes on where it left off.", "Esc quits."}},
        {80,
         23,
         false,
         {"Terminal too small (80x23): Korveld needs at least 80x24.",
          "Make it larger and Korveld goes on where it left off."}},
        {30,
         10,
         true,
         {"Terminal too small (30x10):", "Korveld needs at least 80x24.",
          "Make it larger and Korveld", "goes on where it left off.", "Esc quits."}},
        // Words longer than a line are cut; no more lines than rows.
        {6, 3, true, {"Termi", "nal", "too"}},
        {12,
         0,
         false,
         {"Terminal", "too small", "(12x0):", "Korveld", "needs at", "least", "80x24.", "Make it",
          "larger and", "Korveld", "goes on", "where it", "left off."}},
    };
    for (const Case& c : cases) {
        const auto lines = TooSmallNotice(c.cols, c.rows, c.esc);
        EXPECT_EQ(lines, c.lines) << c.cols << "x" << c.rows;
        for (const std::string& line : lines) {
            // Lines stay shorter than the width, never equal to it, so the last column remains
            // free.
            EXPECT_LT(static_cast<int>(line.size()), c.cols) << line;
        }
    }
}

TEST(ScreenWriter, ColourConversions)
{
    struct Case {
        uint8_t dac;
        uint8_t eight;
    };
    // 6-bit values are stretched over the full 8 bits: 21 * 255 / 63 = 85, which is 0x55. A value
    // above 63, such as 0x7F, still gives 0xFF.
    for (const Case c :
         {Case{0, 0x00}, Case{21, 0x55}, Case{42, 0xAA}, Case{63, 0xFF}, Case{0x7F, 0xFF}}) {
        EXPECT_EQ(DacTo8Bit(c.dac), c.eight) << int{c.dac};
    }
    struct Near {
        uint8_t r, g, b, index;
    };
    // The colour cube starts at 16 and counts 36 * r + 6 * g + b in levels 0, 95, 135, 175, 215,
    // 255: 0xAA is nearest to 175, level 3, so 16 + 108 = 124. Greys may come from the ramp at
    // 232, whose steps are 8 + 10 * i: 0x55 is 85, nearest to 88 at i = 8, hence 240.
    for (const Near n : {Near{0, 0, 0, 16}, Near{255, 255, 255, 231}, Near{0xAA, 0, 0, 124},
                         Near{0x55, 0x55, 0x55, 240}, Near{0x80, 0x80, 0x80, 244}}) {
        EXPECT_EQ(Nearest256(n.r, n.g, n.b), n.index)
            << int{n.r} << "," << int{n.g} << "," << int{n.b};
    }
}

} // namespace
} // namespace korveld
