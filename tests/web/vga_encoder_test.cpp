// The `vga` messages: a page model fed the messages shows what the screens held; changes go
// out as runs, a fade step as the colours alone; the glyphs message.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/cp437.h"
#include "tests/web/page_model.h"
#include "web/vga_encoder.h"
#include "web/vga_protocol.h"

namespace korveld {
namespace {

using test::PageModel;

TEST(VgaEncoder, PageShowsEveryScreenOfARandomRun)
{
    std::mt19937 rng(18);
    TextScreen screen;
    VgaEncoder encoder;
    PageModel page;
    int bells = 0;
    for (int step = 0; step < 400; ++step) {
        const int changes = static_cast<int>(rng() % 40);
        for (int k = 0; k < changes; ++k) {
            screen.cells[rng() % ScreenCells] =
                Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        }
        if (rng() % 4 == 0) {
            screen.dac[rng() % screen.dac.size()] = static_cast<uint8_t>(rng() % 64);
        }
        if (rng() % 5 == 0) {
            screen.cursor_col = 1 + static_cast<int>(rng() % ScreenCols);
            screen.cursor_row = 1 + static_cast<int>(rng() % ScreenRows);
            screen.cursor_shape = rng() % 2 ? CursorShown : CursorHidden;
        }
        if (rng() % 7 == 0) {
            encoder.Bell();
            ++bells;
        }
        // Now and then the page connects anew and gets the full state.
        const bool again = step % 97 == 50;
        ASSERT_TRUE(page.Apply(again ? encoder.FullState(screen) : encoder.Update(screen))) << step;
        page.ExpectShows(screen, step);
    }
    EXPECT_EQ(page.bells, bells);
}

TEST(VgaEncoder, FullStateHoldsSizeColoursCellsAndCursor)
{
    VgaEncoder encoder;
    const std::string m = encoder.FullState(TextScreen{});
    // 3 size + 3 + 16 * 3 colours + 5 + 2000 * 2 cells + 5 cursor.
    EXPECT_EQ(m.size(), 3u + 51u + 4005u + 5u);
    EXPECT_EQ(m.substr(0, 6), std::string("\x01\x50\x19\x02\xFF\xFF", 6));
    EXPECT_EQ(encoder.Update(TextScreen{}), "");
}

TEST(VgaEncoder, ChangesNearEachOtherShareARun)
{
    VgaEncoder encoder;
    TextScreen screen;
    encoder.Update(screen);
    // Cells 10 and 13 (two unchanged between them) share a run; cell 17 (three between) not.
    screen.cells[10] = Cell{'A', 0x1F};
    screen.cells[13] = Cell{'B', 0x1F};
    screen.cells[17] = Cell{'C', 0x4E};
    const std::string expected("\x03\x0A\x00\x04\x00"
                               "A\x1F \x07 \x07"
                               "B\x1F"
                               "\x03\x11\x00\x01\x00"
                               "C\x4E",
                               20);
    EXPECT_EQ(encoder.Update(screen), expected);
}

TEST(VgaEncoder, FadeStepIsTheChangedColoursAlone)
{
    VgaEncoder encoder;
    TextScreen screen;
    encoder.Update(screen);
    // A fade step scales every entry of the DAC: all 16 text colours change.
    for (auto& v : screen.dac) {
        v = static_cast<uint8_t>(v / 2);
    }
    const std::string step = encoder.Update(screen);
    EXPECT_EQ(step.size(), 3u + 15 * 3);
    EXPECT_LE(step.size(), 60u);
    EXPECT_EQ(step.substr(0, 3), std::string("\x02\xFE\xFF", 3)); // colour 0 was black already
    // A change of an entry no text colour shows costs nothing.
    screen.dac[100 * 3] = 63;
    EXPECT_EQ(encoder.Update(screen), "");
    // The cursor alone, and a bell.
    screen.cursor_col = 12;
    encoder.Bell();
    EXPECT_EQ(encoder.Update(screen), std::string("\x04\x0C\x01\x06\x05\x05", 6));
}

TEST(VgaEncoder, GlyphsMessageHoldsEveryGlyphAndCodePoint)
{
    Cp437Font font = BlankFont();
    font.glyphs[0x41][3] = 0x81;
    font.glyphs[0xFF][15] = 0x7E;
    const std::string m = GlyphsMessage(font);
    ASSERT_EQ(m.size(), 1u + 256 * 16 + 256 * 2);
    EXPECT_EQ(m[0], vga::tag::Glyphs);
    EXPECT_EQ(static_cast<uint8_t>(m[1 + 0x41 * 16 + 3]), 0x81);
    EXPECT_EQ(static_cast<uint8_t>(m[1 + 0xFF * 16 + 15]), 0x7E);
    const auto cp = [&](int b) {
        const size_t at = 1 + 4096 + static_cast<size_t>(b) * 2;
        return static_cast<char32_t>(static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1])
                                                                       << 8);
    };
    EXPECT_EQ(cp('A'), U'A');
    EXPECT_EQ(cp(0x01), Cp437ToUnicode[0x01]);
    EXPECT_EQ(cp(0xDB), U'\u2588');
}

} // namespace
} // namespace korveld
