// From raster to window pixels: the DAC table, where the picture sits in windows of many
// sizes, nearest-dot scaling (whole multiples and the 4:3 picture), and partial redraws.
#include <gtest/gtest.h>

#include <vector>

#include "window/picture.h"

namespace korveld {
namespace {

TEST(PixelTable, ExpandsSixBitComponentsIntoThePixelLayout)
{
    // Each entry is three components in the order red, green, blue, starting at 3 * index and
    // ranging from 0 to 63. Entries not set here stay black.
    Dac dac{};
    dac[0] = 63; // entry 0: pure red
    dac[3 * 7 + 0] = 42;
    dac[3 * 7 + 1] = 42;
    dac[3 * 7 + 2] = 42;
    dac[3 * 20 + 0] = 42;
    dac[3 * 20 + 1] = 21;
    dac[3 * 255 + 2] = 1;
    // The layout gives the shifts of red, green and blue, then bits set in every pixel. Six bits
    // widen to eight by repeating the top two bits at the bottom: 42 becomes 0xA8 | 2 = 0xAA, 63
    // becomes 0xFF, and 1 becomes 4.
    const PixelTable xrgb = BuildPixelTable(dac, {16, 8, 0, 0});
    EXPECT_EQ(xrgb[0], 0xFF0000u);
    EXPECT_EQ(xrgb[7], 0xAAAAAAu);
    EXPECT_EQ(xrgb[20], 0xAA5500u);
    EXPECT_EQ(xrgb[255], 0x000004u);
    EXPECT_EQ(xrgb[1], 0u);
    // Red now sits in the low byte and the top byte is always set, so entry 20 (42, 21, 0) becomes
    // 0xFF0055AA.
    const PixelTable abgr = BuildPixelTable(dac, {0, 8, 16, 0xFF000000u});
    EXPECT_EQ(abgr[0], 0xFF0000FFu);
    EXPECT_EQ(abgr[20], 0xFF0055AAu);
}

TEST(PlacePicture, WholeMultiplesLetterboxedOrFourByThree)
{
    struct Case {
        int w, h;
        bool aspect;
        PictureRect rect;
    };
    // Without aspect the picture is the largest whole multiple of 720x400 that fits, centred with
    // halves rounded down: 1439 is one dot short of double, so the scale stays 1 and the left
    // margin is 719 / 2 = 359. With aspect the unit is 720x540, so 1000x700 still gets 720x540.
    // Windows smaller than the unit get a shrunken picture of the same shape, as 800x400 gives
    // 533x400.
    const Case cases[] = {
        {720, 400, false, {0, 0, 720, 400}},
        {1440, 800, false, {0, 0, 1440, 800}},
        {1920, 1080, false, {240, 140, 1440, 800}},
        {1439, 900, false, {359, 250, 720, 400}},
        {3840, 2160, false, {120, 80, 3600, 2000}},
        {360, 400, false, {0, 100, 360, 200}}, // smaller than the picture: shrinks
        {720, 540, true, {0, 0, 720, 540}},
        {1920, 1080, true, {240, 0, 1440, 1080}},
        {1000, 700, true, {140, 80, 720, 540}},
        {1920, 1200, true, {240, 60, 1440, 1080}},
        {800, 400, true, {133, 0, 533, 400}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlacePicture(c.w, c.h, c.aspect), c.rect)
            << c.w << "x" << c.h << (c.aspect ? " aspect" : "");
    }
}

// Plays the window's pixel memory. The fill value marks pixels nobody has drawn; it equals neither
// the border colour nor an entry of the fixture's table.
struct Canvas {
    Canvas(int w, int h) : w(w), h(h), pixels(static_cast<size_t>(w * h), 0xDEADBEEF) {}
    // The buffer points into pixels, so it must not outlive the canvas. The last value is the
    // length of a row in bytes.
    PixelBuffer Buffer() { return {reinterpret_cast<uint8_t*>(pixels.data()), w, h, w * 4}; }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * w + x)]; }
    int w, h;
    std::vector<uint32_t> pixels;
};

// A raster of distinct cells: every cell has its own attribute and every glyph row is
// 0xAA, so neighbouring dots differ; the table makes each DAC index a distinct pixel.
struct Fixture {
    // Members are built in the order they are declared, so font must stay declared before raster,
    // whose constructor receives it.
    Fixture() : raster(font)
    {
        font = BlankFont();
        for (int b = 1; b < 256; ++b) {
            font.glyphs[static_cast<size_t>(b)].fill(static_cast<uint8_t>(0xAA));
        }
        font.have.set();
        TextScreen s;
        // A visible cursor would paint over part of the dot pattern.
        s.cursor_shape = CursorHidden;
        for (int i = 0; i < ScreenCells; ++i) {
            // The remainder keeps bit 7, the blink bit, clear. Attributes repeat after 128 cells,
            // but with 80 cells to a row, neighbours to the side and above still differ.
            s.cells[static_cast<size_t>(i)] = Cell{'x', static_cast<uint8_t>(i % 128)};
        }
        raster.Compose(s, {});
        for (int i = 0; i < 256; ++i) {
            // The index goes into the top byte and the low 24 bits stay zero, so a table colour
            // can't be mistaken for the border or an untouched pixel.
            table[static_cast<size_t>(i)] = 0x01000000u * static_cast<uint32_t>(i);
        }
    }
    uint32_t Dot(int x, int y) const { return table[raster.DotAt(x, y)]; }
    Cp437Font font;
    VgaRaster raster;
    PixelTable table{};
};

TEST(PictureScaler, EveryPixelShowsTheDotUnderIt)
{
    Fixture f;
    struct Case {
        int w, h;
        bool aspect;
    };
    // The sizes cover a picture at its own size, a doubled one with borders, one stretched only in
    // height (400 rows to 540) and a shrunken one.
    for (const Case c : {Case{720, 400, false}, Case{1920, 1080, false}, Case{1000, 700, true},
                         Case{500, 300, false}}) {
        const auto at = testing::PrintToString(std::vector<int>{c.w, c.h, c.aspect});
        Canvas canvas(c.w, c.h);
        PictureScaler scaler;
        // SetLayout reports whether the layout changed, so repeating the same values gives false.
        EXPECT_TRUE(scaler.SetLayout(c.w, c.h, c.aspect)) << at;
        EXPECT_FALSE(scaler.SetLayout(c.w, c.h, c.aspect)) << at;
        scaler.DrawBorder(canvas.Buffer(), 0x00ABCDEF);
        const PixelRect drawn = scaler.DrawAll(f.raster, f.table, canvas.Buffer());
        const PictureRect r = scaler.rect();
        EXPECT_EQ(drawn.x, r.x) << at;
        EXPECT_EQ(drawn.w, r.w) << at;
        // Wrong pixels are counted and checked once, since a failure message for each of up to two
        // million pixels would be unreadable.
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                const uint32_t want =
                    inside ? f.Dot((x - r.x) * RasterWidth / r.w, (y - r.y) * RasterHeight / r.h)
                           : 0x00ABCDEF;
                wrong += canvas.At(x, y) != want;
            }
        }
        EXPECT_EQ(wrong, 0) << at;
    }
    // At twice the size every dot is a 2x2 block.
    Canvas canvas(1440, 800);
    PictureScaler scaler;
    scaler.SetLayout(1440, 800, false);
    scaler.DrawAll(f.raster, f.table, canvas.Buffer());
    // Dots 8 and 359 are each the ninth of their cell (359 = 39 * 9 + 8), where the glyph's own
    // eight dots have ended.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{8, 15}, std::pair{359, 200}}) {
        for (const auto& [dx, dy] :
             {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
            EXPECT_EQ(canvas.At(2 * x + dx, 2 * y + dy), f.Dot(x, y)) << x << "," << y;
        }
    }
}

TEST(PictureScaler, PartialDrawTouchesOnlyItsCells)
{
    Fixture f;
    Canvas canvas(700, 560);
    PictureScaler scaler;
    scaler.SetLayout(700, 560, true); // 700 x 525: no whole multiple in either direction
    // Cells 10-12 of row 5 (0-based columns 9-11, row 4).
    const PixelRect r = scaler.Draw(f.raster, f.table, canvas.Buffer(), 81, 64, 108, 80);
    const PictureRect p = scaler.rect();
    for (int y = 0; y < canvas.h; ++y) {
        for (int x = 0; x < canvas.w; ++x) {
            const bool in = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            if (!in) {
                ASSERT_EQ(canvas.At(x, y), 0xDEADBEEF) << x << "," << y;
                continue;
            }
            // Maps the pixel back to its dot to show that rounding did not spill into a
            // neighbouring cell. Column 78 shows dot 78 * 720 / 700 = 80 and column 79 shows dot
            // 81, so 79 is the first column the draw may touch.
            const int rx = (x - p.x) * RasterWidth / p.w;
            const int ry = (y - p.y) * RasterHeight / p.h;
            ASSERT_GE(rx, 81);
            ASSERT_LT(rx, 108);
            ASSERT_GE(ry, 64);
            ASSERT_LT(ry, 80);
            ASSERT_EQ(canvas.At(x, y), f.Dot(rx, ry)) << x << "," << y;
        }
    }
    // An empty rectangle would pass every check in the loop, so it is ruled out here.
    EXPECT_GT(r.w, 0);
    EXPECT_GT(r.h, 0);
}

} // namespace
} // namespace korveld
