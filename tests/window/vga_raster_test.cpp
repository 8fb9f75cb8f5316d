// The 720x400 raster: glyph dots and colours per cell, the ninth dot of line-drawing
// characters, blinking characters, the cursor in its shape, and redrawing only the cells
// whose look changed.
#include <gtest/gtest.h>

#include "window/blink_clock.h"
#include "window/vga_raster.h"

namespace korveld {
namespace {

// A font whose every glyph is a known pattern: rows alternate 0x81 and 0x00 ("▌▐" edges),
// except the line character 0xC4 (row 8 full), 0xB0 (░: 0xAA / 0x55 rows), and 0xDB (█)
// and 0xFE (■) all dots.
Cp437Font PatternFont()
{
    Cp437Font font = BlankFont();
    for (int b = 1; b < 256; ++b) {
        Glyph g{};
        for (int y = 0; y < 16; ++y) {
            g[static_cast<size_t>(y)] = y % 2 == 0 ? 0x81 : 0x00;
        }
        font.glyphs[static_cast<size_t>(b)] = g;
    }
    font.glyphs[0x20] = Glyph{};
    Glyph line{};
    line[8] = 0xFF;
    font.glyphs[0xC4] = line;
    Glyph shade{};
    for (int y = 0; y < 16; ++y) {
        shade[static_cast<size_t>(y)] = y % 2 == 0 ? 0xAA : 0x55;
    }
    font.glyphs[0xB0] = shade;
    font.glyphs[0xDB].fill(0xFF);
    font.glyphs[0xFE].fill(0xFF);
    font.have.set();
    return font;
}

TextScreen Blank()
{
    TextScreen s;
    s.cursor_shape = CursorHidden;
    return s;
}

void Put(TextScreen& s, int col, int row, uint8_t ch, uint8_t attr)
{
    s.cells[static_cast<size_t>(CellIndex(col, row))] = Cell{ch, attr};
}

// The nine dots of row `y` of the box of cell (col, row) as DAC indices.
std::array<uint8_t, 9> BoxRow(const VgaRaster& r, int col, int row, int y)
{
    std::array<uint8_t, 9> dots{};
    for (int x = 0; x < 9; ++x) {
        dots[static_cast<size_t>(x)] = r.DotAt((col - 1) * 9 + x, (row - 1) * 16 + y);
    }
    return dots;
}

TEST(VgaRaster, DrawsGlyphsInAttributeColoursThroughTheAttributeMap)
{
    const Cp437Font font = PatternFont();
    VgaRaster raster(font);
    TextScreen s = Blank();
    Put(s, 1, 1, 'A', 0x1E);   // yellow on blue
    Put(s, 80, 25, 'z', 0x46); // brown (DAC 20) on red
    raster.Compose(s, {});
    using Row = std::array<uint8_t, 9>;
    EXPECT_EQ(BoxRow(raster, 1, 1, 0), (Row{62, 1, 1, 1, 1, 1, 1, 62, 1}));
    EXPECT_EQ(BoxRow(raster, 1, 1, 1), (Row{1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(BoxRow(raster, 80, 25, 14), (Row{20, 4, 4, 4, 4, 4, 4, 20, 4}));
    EXPECT_EQ(BoxRow(raster, 2, 1, 0), (Row{0, 0, 0, 0, 0, 0, 0, 0, 0})) << "blank cell";
    EXPECT_EQ(raster.DotAt(719, 399), 4);
}

TEST(VgaRaster, NinthDotRepeatsTheEighthOnlyForLineCharacters)
{
    const Cp437Font font = PatternFont();
    VgaRaster raster(font);
    TextScreen s = Blank();
    for (int col = 1; col <= 3; ++col) {
        Put(s, col, 1, 0xC4, 0x07); // ─ ─ ─ : one unbroken line
        Put(s, col, 2, 0xB0, 0x07); // ░ ░ ░ : the gap column stays background
        Put(s, col, 3, 0xFE, 0x07); // ■ is no line character: gaps between squares
        Put(s, col, 4, 0xDB, 0x07); // █ is (0xC0-0xDF): blocks join
    }
    raster.Compose(s, {});
    for (int x = 0; x < 27; ++x) {
        EXPECT_EQ(raster.DotAt(x, 8), 7) << "line dot " << x;
        EXPECT_EQ(raster.DotAt(x, 16 + 0), x % 9 == 8         ? 0
                                           : (x % 9) % 2 == 0 ? 7
                                                              : 0)
            << "shade dot " << x;
        EXPECT_EQ(raster.DotAt(x, 32 + 5), x % 9 == 8 ? 0 : 7) << "square dot " << x;
        EXPECT_EQ(raster.DotAt(x, 48 + 5), 7) << "block dot " << x;
    }
}

TEST(VgaRaster, BlinkingCellsLoseTheirCharacterInTheOffPhase)
{
    const Cp437Font font = PatternFont();
    VgaRaster raster(font);
    TextScreen s = Blank();
    Put(s, 5, 5, 0xDB, 0x9C); // blinking bright red on blue
    Put(s, 6, 5, 0xDB, 0x1C); // the same, not blinking
    raster.Compose(s, {true, true});
    EXPECT_EQ(BoxRow(raster, 5, 5, 3)[0], 60);
    raster.Compose(s, {false, true});
    EXPECT_EQ(BoxRow(raster, 5, 5, 3)[0], 1) << "off: background only (blue, not bright)";
    EXPECT_EQ(BoxRow(raster, 6, 5, 3)[0], 60);
}

TEST(VgaRaster, CursorLinesFollowTheShape)
{
    struct Case {
        uint16_t shape;
        int first, last; // -1: no cursor
    };
    const Case cases[] = {
        {0x0506, 10, 13},                   // the program's ShowCursor, in 8-line units
        {0x0607, 12, 15},                   // the BIOS underline
        {0x000F, 0, 15},                    // a full block in 16-line units
        {0x0E0F, 14, 15}, {0x2607, -1, -1}, // HideCursor
        {0x0705, -1, -1},                   // start after end
        {0x1011, -1, -1},                   // below the box
    };
    for (const Case& c : cases) {
        const auto lines = CursorLinesOf(c.shape);
        if (c.first < 0) {
            EXPECT_FALSE(lines) << std::hex << c.shape;
            continue;
        }
        ASSERT_TRUE(lines) << std::hex << c.shape;
        EXPECT_EQ(lines->first, c.first) << std::hex << c.shape;
        EXPECT_EQ(lines->last, c.last) << std::hex << c.shape;
    }

    const Cp437Font font = PatternFont();
    VgaRaster raster(font);
    TextScreen s = Blank();
    Put(s, 10, 3, ' ', 0x1F);
    s.cursor_col = 10;
    s.cursor_row = 3;
    s.cursor_shape = 0x0607;
    raster.Compose(s, {true, true});
    EXPECT_EQ(BoxRow(raster, 10, 3, 11)[4], 1);
    EXPECT_EQ(BoxRow(raster, 10, 3, 12),
              (std::array<uint8_t, 9>{63, 63, 63, 63, 63, 63, 63, 63, 63}));
    EXPECT_EQ(BoxRow(raster, 10, 3, 15)[8], 63);
    raster.Compose(s, {true, false});
    EXPECT_EQ(BoxRow(raster, 10, 3, 12)[0], 1) << "cursor phase off";
}

TEST(VgaRaster, RedrawsOnlyCellsWhoseLookChanged)
{
    const Cp437Font font = PatternFont();
    VgaRaster raster(font);
    TextScreen s = Blank();
    Put(s, 3, 2, 0x9C, 0x8F); // one blinking cell
    RasterSpan span = raster.Compose(s, {});
    EXPECT_EQ(raster.cells_drawn(), ScreenCells);
    EXPECT_EQ(span.first_cell_row, 0);
    EXPECT_EQ(span.last_cell_row, 24);

    span = raster.Compose(s, {});
    EXPECT_TRUE(span.Empty());
    EXPECT_EQ(raster.cells_drawn(), ScreenCells);

    // The cursor phase changes nothing while the cursor is hidden; the text phase redraws
    // the one blinking cell.
    span = raster.Compose(s, {true, false});
    EXPECT_TRUE(span.Empty());
    span = raster.Compose(s, {false, false});
    EXPECT_EQ(raster.cells_drawn(), ScreenCells + 1);
    EXPECT_EQ(span.first_cell_row, 1);
    EXPECT_EQ(span.last_cell_row, 1);
    EXPECT_EQ(span.first_col[1], 2);
    EXPECT_EQ(span.last_col[1], 2);

    // A palette change is not the raster's business: same cells, nothing drawn.
    s.dac[3] = 0;
    EXPECT_TRUE(raster.Compose(s, {false, false}).Empty());

    // Two cells of row 7 and the moved cursor's old and new cells.
    Put(s, 10, 7, 'x', 0x07);
    Put(s, 70, 7, 'y', 0x07);
    s.cursor_shape = CursorShown;
    s.cursor_col = 1;
    s.cursor_row = 20;
    span = raster.Compose(s, {false, true});
    EXPECT_EQ(raster.cells_drawn(), ScreenCells + 4);
    EXPECT_EQ(span.first_col[6], 9);
    EXPECT_EQ(span.last_col[6], 69);
    s.cursor_col = 2;
    raster.Compose(s, {false, true});
    EXPECT_EQ(raster.cells_drawn(), ScreenCells + 6);

    raster.Invalidate();
    raster.Compose(s, {false, true});
    EXPECT_EQ(raster.cells_drawn(), 2 * ScreenCells + 6);
}

TEST(BlinkClock, PhasesFollowTheRetraceCount)
{
    const BlinkClock clock(1000);
    // Frame f starts at f * 1000000 / 70086 ms: frame 8 at 114.15 ms, frame 16 at 228.29.
    struct Case {
        int64_t at_ms;
        int64_t frame;
        bool text_on, cursor_on;
    };
    const Case cases[] = {
        {0, 0, true, true},         {1000, 0, true, true},   {1114, 7, true, true},
        {1115, 8, true, false},     {1228, 15, true, false}, {1229, 16, false, true},
        {1343, 24, false, false},   {1457, 32, true, true},  {2000, 70, true, true},
        {61000, 4205, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clock.FrameAt(c.at_ms), c.frame) << c.at_ms;
        EXPECT_EQ(clock.PhasesAt(c.at_ms), (BlinkPhases{c.text_on, c.cursor_on})) << c.at_ms;
    }
    EXPECT_EQ(clock.NextChangeMs(1000, true, true), 1115);
    EXPECT_EQ(clock.NextChangeMs(1115, false, true), 1229);
    EXPECT_EQ(clock.NextChangeMs(1000, true, false), 1229);
    EXPECT_EQ(clock.NextChangeMs(1229, true, false), 1457);
    EXPECT_EQ(clock.NextChangeMs(1000, false, false), -1);
    // Every change the clock announces is a real change of the phases asked for.
    int64_t t = 1000;
    for (int i = 0; i < 50; ++i) {
        const int64_t next = clock.NextChangeMs(t, false, true);
        EXPECT_NE(clock.PhasesAt(next).cursor_on, clock.PhasesAt(next - 1).cursor_on) << next;
        t = next;
    }
    // A steady clock: both phases on at every time, no change ever announced.
    const BlinkClock steady(1000, true);
    for (const Case& c : cases) {
        EXPECT_EQ(steady.PhasesAt(c.at_ms), (BlinkPhases{true, true})) << "steady " << c.at_ms;
    }
    EXPECT_EQ(steady.NextChangeMs(1000, true, true), -1);
}

} // namespace
} // namespace korveld
