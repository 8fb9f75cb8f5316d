// Showing a window without a pixel buffer of the window's size: each area to show is drawn
// into a buffer of a few rows, band after band, and put to the screen from there. The buffer
// is filled from its top to its bottom across frames and reclaimed only when it is full, so a
// frame of small changes never waits for the display.
#pragma once

#include "window/picture.h"
#include "window/vga_raster.h"

namespace korveld {

// The display side: a buffer the display reads from, and the calls that hand it rows.
class BandTarget {
  public:
    virtual ~BandTarget() = default;
    // The buffer: at least as wide as the window, and at least one row.
    virtual PixelBuffer Buffer() = 0;
    // Shows buffer rows [row, row + area.h), columns [0, area.w), at `area` of the window.
    virtual void Put(int row, const PixelRect& area) = 0;
    // Returns once nothing put so far is read from the buffer any more.
    virtual void Reclaim() = 0;
    // Sends what was put to the display without waiting for it.
    virtual void Flush() = 0;
};

class BandPainter {
  public:
    explicit BandPainter(BandTarget& target) : target_(target) {}

    // Shows `area` (within the window) as the scaler draws it: the frame in `border`, the
    // picture through `table`.
    void Paint(PictureScaler& scaler, const VgaRaster& raster, const PixelTable& table,
               uint32_t border, const PixelRect& area);
    // The end of a frame: everything painted goes to the display.
    void EndFrame() { target_.Flush(); }
    // After the target's buffer was made anew: nothing in it is waiting for the display.
    void Restart() { row_ = 0; }

    // Times the painter waited for the display to give the buffer back.
    int64_t reclaims() const { return reclaims_; }

  private:
    BandTarget& target_;
    int row_ = 0; // the buffer's first row not yet put since the last reclaim
    int64_t reclaims_ = 0;
};

} // namespace korveld
