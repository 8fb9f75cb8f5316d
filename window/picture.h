// From the raster of DAC indices to the pixels of a window: the 256-entry table that turns
// an index into a pixel (built from the 6-bit DAC whenever the palette changes), where the
// picture sits in the window (integer scale with letterbox, or the CRT's 4:3), and the
// nearest-dot scaling of any part of the raster into a 32-bit pixel buffer.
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
};

// DAC component (0-63) to 8 bits: 0, 21, 42, 63 become 0x00, 0x55, 0xAA, 0xFF.
constexpr uint32_t DacTo8(uint8_t v)
{
    return static_cast<uint32_t>(((v & 63) << 2) | ((v & 63) >> 4));
}

using PixelTable = std::array<uint32_t, 256>;
PixelTable BuildPixelTable(const Dac& dac, const PixelLayout& layout);

// The picture's place in a window of `window_w` x `window_h` pixels:
//   integer  the largest whole multiple of 720x400 that fits, centred; a window smaller
//            than 720x400 shrinks the picture to fit, keeping its shape
//   aspect   the 4:3 picture of a monitor (each dot 1.35 times as tall as wide), the
//            largest whole multiple of 720x540 that fits, or smaller to fit
struct PictureRect {
    int x = 0, y = 0, w = RasterWidth, h = RasterHeight;
    friend bool operator==(const PictureRect&, const PictureRect&) = default;
};
PictureRect PlacePicture(int window_w, int window_h, bool aspect);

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

// Scales the raster into a window-sized buffer. Nearest dot: every output pixel shows the
// raster dot under its top-left corner, so edges stay sharp at any size.
class PictureScaler {
  public:
    // Sets the window size and mode; returns true when the picture's place changed.
    bool SetLayout(int window_w, int window_h, bool aspect);
    const PictureRect& rect() const { return rect_; }

    // Fills the window outside the picture with `border`.
    void DrawBorder(const PixelBuffer& out, uint32_t border) const;
    // Draws raster dots [x0, x1) x [y0, y1) through `table`; returns the window pixels
    // drawn.
    PixelRect Draw(const VgaRaster& raster, const PixelTable& table, const PixelBuffer& out, int x0,
                   int y0, int x1, int y1) const;
    PixelRect DrawAll(const VgaRaster& raster, const PixelTable& table,
                      const PixelBuffer& out) const
    {
        return Draw(raster, table, out, 0, 0, RasterWidth, RasterHeight);
    }

  private:
    PictureRect rect_{};
    int window_w_ = RasterWidth;
    int window_h_ = RasterHeight;
    int whole_ = 1;                // pixels per dot across when that is a whole number, else 0
    std::vector<int> x_of_;        // raster column of each picture column
    std::vector<int> y_of_;        // raster row of each picture row
    std::vector<int> first_out_x_; // first picture column showing raster column x (x = 0..720)
    std::vector<int> first_out_y_;
};

} // namespace korveld
