// From the raster of DAC indices to the pixels of a window: the 256-entry table that turns
// an index into a pixel (built from the 6-bit DAC whenever the palette changes), where the
// picture sits in the window (whole multiples with a frame, the CRT's 4:3, the full screen
// filled), and the sharp scaling of any part of the raster into a 32-bit pixel buffer: dot
// for pixel at whole multiples, area-sampled between dots otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "console/text_screen.h"
#include "window/vga_raster.h"

namespace korveld {

// Where the colour components sit in a 32-bit pixel.
struct PixelLayout {
    int red_shift = 16;
    int green_shift = 8;
    int blue_shift = 0;
    uint32_t alpha_mask = 0; // set to opaque in every pixel
    friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// DAC component (0-63) to 8 bits: 0, 21, 42, 63 become 0x00, 0x55, 0xAA, 0xFF.
constexpr uint32_t DacTo8(uint8_t v)
{
    return static_cast<uint32_t>(((v & 63) << 2) | ((v & 63) >> 4));
}

using PixelTable = std::array<uint32_t, 256>;
PixelTable BuildPixelTable(const Dac& dac, const PixelLayout& layout);

// The picture's place in a window of `window_w` x `window_h` pixels. Its shape is that of
// the raster (square dots, 720x400) or, with `aspect`, the 4:3 picture of a monitor (each
// dot 1.35 times as tall as wide, 720x540).
//   window       the largest whole multiple of 720x400 (720x540) that fits, centred; a
//                window smaller than one picture shrinks it to fit, keeping its shape
//   full screen  (`fill`) the largest picture of that shape the screen holds, unless a
//                whole multiple fits that is at least 9/10 of it across: then that one, so
//                the picture stays dot for pixel where the frame around it would be thin
struct PictureRect {
    int x = 0, y = 0, w = RasterWidth, h = RasterHeight;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
PictureRect PlacePicture(int window_w, int window_h, bool aspect, bool fill = false);

// A pixel buffer the picture is drawn into: `pitch` bytes per row.
struct PixelBuffer {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// Pixel rectangle in window coordinates.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// How much of one output pixel, along one axis, each of the two raster dots under it covers:
// `first` covers `weight` / 256 of it, `second` the rest (`second` == `first` when weight is
// 256).
struct ScaleTap {
    int first = 0;
    int second = 0;
    int weight = 256;
    friend bool operator==(const ScaleTap&, const ScaleTap&) = default;
};

// The taps of `out` pixels showing `dots` raster dots: pixel o spans dots [o * dots / out,
// (o + 1) * dots / out) and takes each dot by the part of the span it covers (area
// sampling). At a whole multiple each pixel lies within one dot, so the picture is dot for
// pixel; otherwise only the pixels across an edge between two dots mix them, every dot gets
// the same share of the picture (all rows equally tall) and edges stay as sharp as the
// pixel grid allows: an integer prescale and a linear downscale, in one step. A pixel that
// spans more than two dots (a picture smaller than the raster) takes its first and last.
std::vector<ScaleTap> ScaleTaps(int dots, int out);

// Mixes two pixels channel by channel: `weight` / 256 of `a`, the rest of `b`.
constexpr uint32_t MixPixels(uint32_t a, uint32_t b, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    const uint32_t lo = ((a & 0x00FF00FFu) * w + (b & 0x00FF00FFu) * (256 - w)) >> 8;
    const uint32_t hi = ((a >> 8) & 0x00FF00FFu) * w + ((b >> 8) & 0x00FF00FFu) * (256 - w);
    return (lo & 0x00FF00FFu) | (hi & 0xFF00FF00u);
}

// Scales the raster into a window-sized buffer by the taps of ScaleTaps in both directions.
class PictureScaler {
  public:
    // Sets the window size and mode; returns true when the picture's place changed.
    bool SetLayout(int window_w, int window_h, bool aspect, bool fill = false);
    const PictureRect& rect() const { return rect_; }
    int window_width() const { return window_w_; }
    int window_height() const { return window_h_; }

    // Fills the window outside the picture with `border`.
    void DrawBorder(const PixelBuffer& out, uint32_t border) const;
    // Draws every window pixel that shows raster dots of [x0, x1) x [y0, y1) through `table`
    // (where scaling mixes dots, also the pixels that mix them with their neighbours);
    // returns the window pixels drawn.
    PixelRect Draw(const VgaRaster& raster, const PixelTable& table, const PixelBuffer& out, int x0,
                   int y0, int x1, int y1);
    PixelRect DrawAll(const VgaRaster& raster, const PixelTable& table, const PixelBuffer& out)
    {
        return Draw(raster, table, out, 0, 0, RasterWidth, RasterHeight);
    }
    // After a palette change: the picture was drawn through `before` and is redrawn through
    // `table`, but only the pixels that show a dot whose colour differs between the two (a
    // fade leaves black alone). Writes the window areas drawn into `areas`, at most one per
    // text row; returns how many.
    int DrawRecoloured(const VgaRaster& raster, const PixelTable& before, const PixelTable& table,
                       const PixelBuffer& out, std::array<PixelRect, ScreenRows>& areas);

    // Drawing a window piece by piece, without a buffer of the window's size:
    // The window area that shows raster dots of [x0, x1) x [y0, y1): the pixels Draw would
    // draw for them in a buffer of the window's size.
    PixelRect AreaOf(int x0, int y0, int x1, int y1) const;
    // Sets `areas` to window areas that hold every pixel DrawRecoloured would draw for that
    // palette change: per text row, the runs of dot columns and the scan lines where its
    // cells show a colour it changes.
    void RecolouredAreas(const VgaRaster& raster, const PixelTable& before, const PixelTable& table,
                         std::vector<PixelRect>& areas) const;
    // Draws the window pixels of `area` (within the window) into `out`, whose first pixel is
    // the area's top left: the frame in `border` and the picture through `table`, the same
    // pixels DrawBorder and DrawAll put there in a buffer of the window's size.
    void DrawArea(const VgaRaster& raster, const PixelTable& table, uint32_t border,
                  const PixelBuffer& out, const PixelRect& area);

  private:
    // Adds to `areas` the runs of text row `row` that show a colour `changed` marks (a bool
    // per DAC index), from the cells' colours of `raster`.
    void AddRecolouredRuns(const VgaRaster& raster, const std::array<bool, 256>& changed, int row,
                           std::vector<PixelRect>& areas) const;
    // The output pixels that show dots [d0, d1) along one axis: [lo[d0], hi[d1]).
    struct Axis {
        std::vector<ScaleTap> taps;
        std::vector<int> lo; // per dot d (0..dots): first pixel whose taps reach dot d or beyond
        std::vector<int> hi; // per dot d: first pixel whose first dot is d or beyond
        int whole = 0;       // pixels per dot when that is a whole number, else 0
        void Build(int dots, int out);
    };
    // Draws picture columns [ox0, ox1) of the picture row of `tap` into `dst` (the pixel of
    // column ox0) from the raster rows of `tap`.
    void DrawRow(const VgaRaster& raster, const PixelTable& table, uint32_t* dst, ScaleTap tap,
                 int ox0, int ox1);
    // Picture columns [ox0, ox1) of the raster row at `src` into `dst` (the pixel of ox0).
    void ScaleRow(const uint8_t* src, const PixelTable& table, uint32_t* dst, int ox0,
                  int ox1) const;

    PictureRect rect_{};
    int window_w_ = RasterWidth;
    int window_h_ = RasterHeight;
    Axis x_;
    Axis y_;
    std::vector<uint32_t> upper_; // scratch rows for the pixels that mix two raster rows
    std::vector<uint32_t> lower_;
};

} // namespace korveld
