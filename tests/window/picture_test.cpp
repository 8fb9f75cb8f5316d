// From raster to window pixels: the DAC table, where the picture sits in windows of many
// sizes, nearest-dot scaling (whole multiples and the 4:3 picture), and partial redraws.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "window/picture.h"

namespace korveld {
namespace {

// Uses two pixel layouts on the same DAC contents, so both the widening to eight bits and the
// placing of each channel are checked.
TEST(PixelTable, ExpandsSixBitComponentsIntoThePixelLayout)
{
    // Entry n holds red, green and blue at 3 * n, 3 * n + 1 and 3 * n + 2, each from 0 to 63.
    // Everything not set below stays zero, which is black.
    Dac dac{};
    dac[0] = 63; // entry 0: pure red
    dac[3 * 7 + 0] = 42;
    dac[3 * 7 + 1] = 42;
    dac[3 * 7 + 2] = 42;
    // Three different components, 42, 21 and 0, make a swap of channels visible, which the grey of
    // entry 7 could not.
    dac[3 * 20 + 0] = 42;
    dac[3 * 20 + 1] = 21;
    dac[3 * 255 + 2] = 1;
    // The layout gives the shifts of red, green and blue, then bits set in every pixel. The
    // expected values agree with (v << 2) | (v >> 4): 63 gives 0xFF, 42 gives 168 + 2 = 0xAA, 21
    // gives 84 + 1 = 0x55 and 1 gives 4.
    const PixelTable xrgb = BuildPixelTable(dac, {16, 8, 0, 0});
    EXPECT_EQ(xrgb[0], 0xFF0000u);
    EXPECT_EQ(xrgb[7], 0xAAAAAAu);
    EXPECT_EQ(xrgb[20], 0xAA5500u);
    EXPECT_EQ(xrgb[255], 0x000004u);
    EXPECT_EQ(xrgb[1], 0u);
    // Red now sits in the lowest byte and the top byte is filled, so entry 20 becomes 0xFF0055AA:
    // blue 0, green 0x55, red 0xAA.
    const PixelTable abgr = BuildPixelTable(dac, {0, 8, 16, 0xFF000000u});
    EXPECT_EQ(abgr[0], 0xFF0000FFu);
    EXPECT_EQ(abgr[20], 0xFF0055AAu);
}

TEST(PlacePicture, WholeMultiplesInAWindowTheScreenFilledInFullScreen)
{
    struct Case {
        int w, h;
        bool aspect, fill;
        // The expected place as x, y, width and height in window pixels.
        PictureRect rect;
    };
    // Without fill the largest whole multiple that fits is centred: 1920x1080 takes 1440x800 at
    // (1920 - 1440) / 2 = 240 and (1080 - 800) / 2 = 140. With aspect the base size is 720x540.
    // Halves and fractions round down, so a width of 1439 puts the picture at 359. With fill, 3840
    // across keeps five times, as 3600 / 3840 is 0.94, but 2560 is filled, as 2160 / 2560 is only
    // 0.84.
    const Case cases[] = {
        {720, 400, false, false, {0, 0, 720, 400}},
        {1440, 800, false, false, {0, 0, 1440, 800}},
        {1920, 1080, false, false, {240, 140, 1440, 800}},
        {1439, 900, false, false, {359, 250, 720, 400}},
        {3840, 2160, false, false, {120, 80, 3600, 2000}},
        {360, 400, false, false, {0, 100, 360, 200}}, // smaller than the picture: shrinks
        {720, 540, true, false, {0, 0, 720, 540}},
        {1920, 1080, true, false, {240, 0, 1440, 1080}},
        {1000, 700, true, false, {140, 80, 720, 540}},
        {1920, 1200, true, false, {240, 60, 1440, 1080}},
        {800, 400, true, false, {133, 0, 533, 400}},
        // Full screen: filled, unless a whole multiple is at least 9/10 of that across.
        {1280, 1024, false, true, {0, 156, 1280, 711}},
        {1920, 1080, false, true, {0, 7, 1920, 1066}},
        {2560, 1440, false, true, {0, 9, 2560, 1422}},
        {3840, 2160, false, true, {120, 80, 3600, 2000}},
        {1440, 900, false, true, {0, 50, 1440, 800}},
        {1280, 1024, true, true, {0, 32, 1280, 960}},
        {1920, 1080, true, true, {240, 0, 1440, 1080}},
        {3840, 2160, true, true, {480, 0, 2880, 2160}},
        {640, 480, true, true, {0, 0, 640, 480}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlacePicture(c.w, c.h, c.aspect, c.fill), c.rect)
            << c.w << "x" << c.h << (c.aspect ? " aspect" : "") << (c.fill ? " fill" : "");
    }
}

// A tap names the one or two dots that a pixel shows and the weight of the first out of 256. The
// exact cases are compared tap by tap; the uneven ones are checked by the properties that a fair
// scaling must have.
TEST(ScaleTaps, DotForPixelAtWholeMultiplesEqualSharesAndSharpEdgesBetween)
{
    for (const int k : {1, 2, 3, 5}) {
        const auto taps = ScaleTaps(400, 400 * k);
        for (int o = 0; o < 400 * k; ++o) {
            // Pixel 7 at three times shows dot 7 / 3 = 2 alone. A full weight of 256 leaves
            // nothing for the second dot, which is then the same as the first.
            const ScaleTap want{o / k, o / k, 256};
            ASSERT_EQ(taps[static_cast<size_t>(o)], want) << "x" << k << " pixel " << o;
        }
    }
    struct Case {
        int dots, out;
    };
    // The 4:3 picture's rows at one and two times, the full screen of 1280 and 1920 across,
    // 1024 high, and a shrunk window.
    for (const Case c : {Case{400, 540}, Case{400, 1080}, Case{720, 1280}, Case{720, 1920},
                         Case{400, 711}, Case{400, 1024}, Case{720, 1000}}) {
        const auto at = std::to_string(c.dots) + " to " + std::to_string(c.out);
        const auto taps = ScaleTaps(c.dots, c.out);
        // Collects, for each dot, how much pixel width it gets in total, and below it how many
        // mixed pixels have it as their first dot.
        std::vector<double> share(static_cast<size_t>(c.dots), 0.0);
        std::vector<int> mixed(static_cast<size_t>(c.dots), 0);
        for (const ScaleTap& t : taps) {
            ASSERT_GE(t.weight, 1) << at;
            ASSERT_LE(t.weight, 256) << at;
            share[static_cast<size_t>(t.first)] += t.weight / 256.0;
            // A weight below 256 leaves the rest to the second dot. With weight 192 the first dot
            // gains 0.75 of a pixel and its neighbour 0.25.
            if (t.weight < 256) {
                ASSERT_EQ(t.second, t.first + 1) << at << ": only neighbours mix";
                share[static_cast<size_t>(t.second)] += (256 - t.weight) / 256.0;
                ++mixed[static_cast<size_t>(t.first)];
            }
        }
        // The width each dot should get, such as 540 / 400 = 1.35 pixels. The tolerance below
        // leaves room for weights being rounded to 256ths.
        const double fair = static_cast<double>(c.out) / c.dots;
        for (int d = 0; d < c.dots; ++d) {
            EXPECT_NEAR(share[static_cast<size_t>(d)], fair, 0.02) << at << ", dot " << d;
            // The edge between dots d and d + 1 can fall inside one pixel at most, so a second
            // mixed pixel starting at d would mean a blurred edge.
            EXPECT_LE(mixed[static_cast<size_t>(d)], 1) << at << ": one soft pixel per edge";
        }
    }
    // Half the size: each pixel the mean of two dots.
    const auto half = ScaleTaps(720, 360);
    // Pixel 5 covers dots 10 and 11 equally, so each weighs 128.
    for (int o = 0; o < 360; ++o) {
        const ScaleTap want{2 * o, 2 * o + 1, 128};
        ASSERT_EQ(half[static_cast<size_t>(o)], want) << o;
    }
}

// The weight belongs to the first colour and 256 minus it to the second. All four bytes are mixed,
// the top one included, and equal colours come back unchanged at any weight.
TEST(MixPixels, MixesEachChannelByTheWeight)
{
    EXPECT_EQ(MixPixels(0xFF102030u, 0xFF405060u, 256), 0xFF102030u);
    EXPECT_EQ(MixPixels(0xFF102030u, 0xFF102030u, 77), 0xFF102030u);
    // Fractions are cut off: 255 * 128 / 256 is 127.5 and becomes 0x7F, not 0x80.
    EXPECT_EQ(MixPixels(0xFFFFFFFFu, 0xFF000000u, 128), 0xFF7F7F7Fu);
    // The channels stay apart: red is 255 * 64 / 256, cut to 0x3F, and blue is 255 * 192 / 256,
    // cut to 0xBF.
    EXPECT_EQ(MixPixels(0x00FF0000u, 0x000000FFu, 64), 0x003F00BFu);
    EXPECT_EQ(MixPixels(0x00000000u, 0xFFFFFFFFu, 1), 0xFEFEFEFEu);
}

// A window in memory. Its pixels start as 0xDEADBEEF, which marks those never drawn. That value
// cannot be a picture colour here, because the Fixture's table sets the top byte to 0xFF and
// mixing keeps it.
struct Canvas {
    Canvas(int w, int h) : w(w), h(h), pixels(static_cast<size_t>(w * h), 0xDEADBEEF) {}
    // The last value is the length of a row in bytes, four for each pixel. The buffer points into
    // the vector, so it must not be used after the canvas is gone.
    PixelBuffer Buffer() { return {reinterpret_cast<uint8_t*>(pixels.data()), w, h, w * 4}; }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y * w + x)]; }
    int w, h;
    std::vector<uint32_t> pixels;
};

// A raster of distinct cells: every cell has its own attribute and every glyph row is
// 0xAA, so neighbouring dots differ; the table makes each DAC index a distinct colour.
struct Fixture {
    Fixture() : raster(font)
    {
        // The font is filled before Compose draws the cells with it.
        font = BlankFont();
        for (int b = 1; b < 256; ++b) {
            font.glyphs[static_cast<size_t>(b)].fill(static_cast<uint8_t>(0xAA));
        }
        font.have.set();
        TextScreen s;
        // A visible cursor would put dots of its own over the pattern.
        s.cursor_shape = CursorHidden;
        for (int i = 0; i < ScreenCells; ++i) {
            // Attributes run from 0 to 127 and start again. Bit 7 stays clear, as in VGA text it
            // stands for blinking or a bright background.
            s.cells[static_cast<size_t>(i)] = Cell{'x', static_cast<uint8_t>(i % 128)};
        }
        raster.Compose(s, {});
        for (int i = 0; i < 256; ++i) {
            // The low byte is i * 0x11 modulo 256, and as 0x11 is odd it differs for all 256
            // indices. The product can run into the top byte, but the OR sets that byte to 0xFF
            // anyway.
            table[static_cast<size_t>(i)] = 0xFF000000u | (static_cast<uint32_t>(i) * 0x00090D11u);
        }
    }
    uint32_t Dot(int x, int y) const { return table[raster.DotAt(x, y)]; }
    // What the pixel (x, y) of a picture of w x h must show: the dots under it mixed by
    // their share of it, across then down.
    uint32_t Expected(const std::vector<ScaleTap>& across, const std::vector<ScaleTap>& down, int x,
                      int y) const
    {
        const ScaleTap tx = across[static_cast<size_t>(x)];
        const ScaleTap ty = down[static_cast<size_t>(y)];
        // Mixes across within one raster row. This must come before mixing down, because each
        // MixPixels cuts off fractions and the other order could differ in the lowest bits, while
        // the tests compare exactly.
        const auto row = [&](int ry) {
            return MixPixels(Dot(tx.first, ry), Dot(tx.second, ry), tx.weight);
        };
        return MixPixels(row(ty.first), row(ty.second), ty.weight);
    }
    // Declared before the raster because members are built in this order and the raster's
    // constructor takes the font.
    Cp437Font font;
    VgaRaster raster;
    PixelTable table{};
};

// Compares every pixel of the window with a value worked out separately from the taps, for whole
// multiples, uneven scales and a shrunk picture.
TEST(PictureScaler, EveryPixelShowsTheDotsUnderIt)
{
    Fixture f;
    struct Case {
        int w, h;
        bool aspect, fill;
    };
    for (const Case c :
         {Case{720, 400, false, false}, Case{1920, 1080, false, false},
          Case{1000, 700, true, false}, Case{500, 300, false, false}, Case{1280, 1024, false, true},
          Case{1280, 1024, true, true}, Case{1440, 1080, true, false}}) {
        const auto at = testing::PrintToString(std::vector<int>{c.w, c.h, c.aspect, c.fill});
        Canvas canvas(c.w, c.h);
        PictureScaler scaler;
        // SetLayout returns true when the layout changes and false when the same one is set again.
        EXPECT_TRUE(scaler.SetLayout(c.w, c.h, c.aspect, c.fill)) << at;
        EXPECT_FALSE(scaler.SetLayout(c.w, c.h, c.aspect, c.fill)) << at;
        scaler.DrawBorder(canvas.Buffer(), 0x00ABCDEF);
        const PixelRect drawn = scaler.DrawAll(f.raster, f.table, canvas.Buffer());
        const PictureRect r = scaler.rect();
        EXPECT_EQ(drawn.x, r.x) << at;
        EXPECT_EQ(drawn.w, r.w) << at;
        const auto across = ScaleTaps(RasterWidth, r.w);
        const auto down = ScaleTaps(RasterHeight, r.h);
        // Mismatches are counted and reported once for each layout, since one error in the scaling
        // could otherwise print a message for each of a million pixels.
        int wrong = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                // The taps count from the picture's own corner, so the window position is moved by
                // r.x and r.y first. Outside the picture only the border colour may stand.
                const uint32_t want =
                    inside ? f.Expected(across, down, x - r.x, y - r.y) : 0x00ABCDEF;
                wrong += canvas.At(x, y) != want;
            }
        }
        EXPECT_EQ(wrong, 0) << at;
    }
    // At twice the size every dot is a 2x2 block, at five times a 5x5 one.
    for (const int k : {2, 5}) {
        Canvas canvas(720 * k, 400 * k);
        PictureScaler scaler;
        scaler.SetLayout(720 * k, 400 * k, false);
        scaler.DrawAll(f.raster, f.table, canvas.Buffer());
        int wrong = 0;
        for (int y = 0; y < canvas.h; ++y) {
            for (int x = 0; x < canvas.w; ++x) {
                // No taps are needed here: at five times, pixel 13 must show dot 13 / 5 = 2
                // exactly.
                wrong += canvas.At(x, y) != f.Dot(x / k, y / k);
            }
        }
        EXPECT_EQ(wrong, 0) << "x" << k;
    }
}

// Checks both directions: nothing outside the returned area is touched, and no pixel that shows a
// dot of the cells is left out of it.
TEST(PictureScaler, PartialDrawTouchesOnlyItsCellsAndTheirEdges)
{
    Fixture f;
    for (const bool fill : {false, true}) {
        Canvas canvas(700, 560);
        PictureScaler scaler;
        scaler.SetLayout(700, 560, true, fill); // 700 x 525: no whole multiple either way
        // Cells 10-12 of row 5 (0-based columns 9-11, row 4).
        const PixelRect r = scaler.Draw(f.raster, f.table, canvas.Buffer(), 81, 64, 108, 80);
        // AreaOf must name the same rectangle that Draw reports. The bounds are raster dots with
        // the end excluded: columns 9 to 11 of nine dots are 81 up to 108, and row 4 of sixteen is
        // 64 up to 80.
        const PixelRect area = scaler.AreaOf(81, 64, 108, 80);
        EXPECT_EQ(std::tie(r.x, r.y, r.w, r.h), std::tie(area.x, area.y, area.w, area.h));
        const PictureRect p = scaler.rect();
        const auto across = ScaleTaps(RasterWidth, p.w);
        const auto down = ScaleTaps(RasterHeight, p.h);
        for (int y = 0; y < canvas.h; ++y) {
            for (int x = 0; x < canvas.w; ++x) {
                const bool in = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                if (!in) {
                    ASSERT_EQ(canvas.At(x, y), 0xDEADBEEF) << x << "," << y;
                    continue;
                }
                // The taps are worked out for the whole picture, so the partial draw has to give
                // exactly the pixels a full draw would.
                const ScaleTap tx = across[static_cast<size_t>(x - p.x)];
                const ScaleTap ty = down[static_cast<size_t>(y - p.y)];
                // Every pixel drawn shows some dot of the cells...
                ASSERT_TRUE(tx.second >= 81 && tx.first < 108) << x << "," << y;
                ASSERT_TRUE(ty.second >= 64 && ty.first < 80) << x << "," << y;
                ASSERT_EQ(canvas.At(x, y), f.Expected(across, down, x - p.x, y - p.y))
                    << x << "," << y;
            }
        }
        // ... and every pixel that shows one is drawn.
        for (int x = 0; x < p.w; ++x) {
            const ScaleTap tx = across[static_cast<size_t>(x)];
            // A pixel that mixes dots 80 and 81 counts as showing the cells, though its first dot
            // lies outside them. Leaving it out would keep a stale colour along the edge.
            const bool shows = tx.second >= 81 && tx.first < 108;
            EXPECT_EQ(shows, p.x + x >= r.x && p.x + x < r.x + r.w) << x;
        }
        for (int y = 0; y < p.h; ++y) {
            const ScaleTap ty = down[static_cast<size_t>(y)];
            const bool shows = ty.second >= 64 && ty.first < 80;
            EXPECT_EQ(shows, p.y + y >= r.y && p.y + y < r.y + r.h) << y;
        }
    }
}

// One canvas gets the full picture in the new colours and the other only what the recolouring
// writes, so the two can be compared pixel by pixel.
TEST(PictureScaler, ARecolouringDrawsOnlyWhereColoursChanged)
{
    Fixture f;
    // Only DAC indices 1 and 56 change colour (those of text colours 1 and 8): the dots of
    // the cells that show them change, and where dots mix, the pixels beside them.
    PixelTable after = f.table;
    // The XOR always changes the colour but leaves the top byte at 0xFF, so the new colours cannot
    // be taken for undrawn pixels either.
    after[1] ^= 0x00FFFFFFu;
    after[56] ^= 0x00F0F0F0u;
    for (const auto& [w, h, aspect] :
         {std::tuple{1440, 800, false}, std::tuple{1280, 1024, true}, std::tuple{700, 560, true}}) {
        const auto at = std::to_string(w) + "x" + std::to_string(h);
        Canvas want(w, h), canvas(w, h);
        PictureScaler scaler;
        scaler.SetLayout(w, h, aspect, true);
        scaler.DrawAll(f.raster, after, want.Buffer());
        // The canvas was never drawn: what the recolouring writes shows as written.
        std::array<PixelRect, ScreenRows> areas;
        // Returns how many entries of areas it filled, so only the first n are read below. The
        // array has room for one area for each screen row.
        const int n = scaler.DrawRecoloured(f.raster, f.table, after, canvas.Buffer(), areas);
        ASSERT_GT(n, 0) << at;
        const PictureRect p = scaler.rect();
        const auto across = ScaleTaps(RasterWidth, p.w);
        const auto down = ScaleTaps(RasterHeight, p.h);
        // Counts pixels drawn at all, pixels that needed drawing but were not, pixels drawn in a
        // colour the full picture lacks, and pixels drawn outside the reported areas.
        int written = 0, missed = 0, wrong = 0, outside = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t got = canvas.At(x, y);
                const bool drawn = got != 0xDEADBEEF;
                written += drawn;
                wrong += drawn && got != want.At(x, y);
                bool in_area = false;
                for (int i = 0; i < n; ++i) {
                    const PixelRect& a = areas[static_cast<size_t>(i)];
                    in_area = in_area || (x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h);
                }
                outside += drawn && !in_area;
                // The border has no taps, so indexing them there would run out of range. The
                // checks above still cover it.
                if (x < p.x || x >= p.x + p.w || y < p.y || y >= p.y + p.h) {
                    continue;
                }
                const ScaleTap tx = across[static_cast<size_t>(x - p.x)];
                const ScaleTap ty = down[static_cast<size_t>(y - p.y)];
                bool shows_recoloured = false;
                // Looks at all four dots that can take part in the pixel, since one changed dot is
                // enough to change the mix.
                for (const int dy : {ty.first, ty.second}) {
                    for (const int dx : {tx.first, tx.second}) {
                        const uint8_t i = f.raster.DotAt(dx, dy);
                        shows_recoloured = shows_recoloured || i == 1 || i == 56;
                    }
                }
                missed += shows_recoloured && !drawn;
            }
        }
        EXPECT_EQ(missed, 0) << at;
        EXPECT_EQ(wrong, 0) << at;
        EXPECT_EQ(outside, 0) << at << ": drawn outside the areas given";
        // Without this limit a full redraw would pass the checks above.
        EXPECT_LT(written, p.w * p.h / 4) << at << ": the steady cells are left alone";
        // The areas of a window drawn piece by piece: holding every pixel drawn here, and
        // not all others (the cells that show a changing colour, joined across single cells).
        std::vector<PixelRect> pieces;
        scaler.RecolouredAreas(f.raster, f.table, after, pieces);
        int64_t piece_pixels = 0, uncovered = 0;
        for (const PixelRect& a : pieces) {
            // The width is widened before multiplying so that the sum is kept in 64 bits. Pieces
            // that overlap are counted for each piece.
            piece_pixels += int64_t{a.w} * a.h;
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                bool in_piece = false;
                for (const PixelRect& a : pieces) {
                    in_piece = in_piece || (x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h);
                }
                // The pieces may hold more than was drawn, but never less, or a window updated
                // from them would keep old colours.
                uncovered += canvas.At(x, y) != 0xDEADBEEF && !in_piece;
            }
        }
        EXPECT_EQ(uncovered, 0) << at;
        EXPECT_LT(piece_pixels, int64_t{p.w} * p.h / 2) << at;
        // Nothing recoloured: nothing drawn.
        EXPECT_EQ(scaler.DrawRecoloured(f.raster, after, after, canvas.Buffer(), areas), 0) << at;
    }
}

// Draws a full window once as the reference, then single areas of it into small buffers, which
// must match the reference including any border they take in.
TEST(PictureScaler, AnAreaDrawnAloneHoldsWhatTheWholeWindowHasThere)
{
    Fixture f;
    constexpr uint32_t Border = 0x00ABCDEF;
    struct Case {
        int w, h;
        bool aspect, fill;
    };
    for (const Case c : {Case{1920, 1080, false, false}, Case{1000, 700, true, false},
                         Case{1280, 1024, true, true}, Case{500, 300, false, false}}) {
        Canvas whole(c.w, c.h);
        PictureScaler scaler;
        scaler.SetLayout(c.w, c.h, c.aspect, c.fill);
        scaler.DrawBorder(whole.Buffer(), Border);
        scaler.DrawAll(f.raster, f.table, whole.Buffer());
        // The areas are placed from this rectangle. At 500x300 the picture starts at x = 0, and
        // the max in the third area keeps it from starting at -3.
        const PictureRect p = scaler.rect();
        // The whole window; frame only; across the picture's left edge and its bottom; one
        // pixel at the picture's top left; a strip inside the picture.
        const PixelRect areas[] = {
            {0, 0, c.w, c.h},
            {0, 0, c.w, std::max(1, p.y)},
            {std::max(0, p.x - 3), p.y + p.h - 5, 40, std::min(9, c.h - (p.y + p.h - 5))},
            {p.x, p.y, 1, 1},
            {p.x + 17, p.y + 11, p.w / 3, 23}};
        for (const PixelRect& a : areas) {
            const auto at = testing::PrintToString(std::vector<int>{c.w, c.h, a.x, a.y, a.w, a.h});
            // A buffer wider than the area, as a band is.
            Canvas band(a.w + 5, a.h);
            // The area's top left corner lands at the buffer's (0, 0), so band pixel (x, y) stands
            // for window pixel (a.x + x, a.y + y).
            scaler.DrawArea(f.raster, f.table, Border, band.Buffer(), a);
            int wrong = 0, untouched = 0;
            for (int y = 0; y < a.h; ++y) {
                for (int x = 0; x < band.w; ++x) {
                    if (x >= a.w) {
                        // The five spare columns on the right must keep their starting value,
                        // which shows that rows end at the area's width and not at the buffer's.
                        untouched += band.At(x, y) == 0xDEADBEEF;
                        continue;
                    }
                    wrong += band.At(x, y) != whole.At(a.x + x, a.y + y);
                }
            }
            EXPECT_EQ(wrong, 0) << at;
            EXPECT_EQ(untouched, 5 * a.h) << at << ": drawn beyond the area";
        }
    }
}

} // namespace
} // namespace korveld
