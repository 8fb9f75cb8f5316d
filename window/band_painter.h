// Showing a window without a pixel buffer of the window's size: each area to show is drawn
// into a smaller buffer, band after band, its rows packed one after another, and put to the
// screen from there. The buffer is filled from its start to its end across frames
// and reclaimed only when it is full, so a frame of small changes never waits for the display.
#pragma once

#include <cstddef>

#include "window/picture.h"
#include "window/vga_raster.h"

namespace korveld {

// The display side: a buffer the display reads from, and the calls that hand it pixels.
class BandTarget {
  public:
    virtual ~BandTarget() = default;
    // The buffer: Capacity() bytes, at least one row of the window's width.
    virtual uint8_t* Memory() = 0;
    virtual size_t Capacity() const = 0;
    // Shows the pixels at byte `offset` of the buffer, area.h rows of area.w pixels one after
    // another, at `area` of the window.
    virtual void Put(size_t offset, const PixelRect& area) = 0;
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
    void Restart() { used_ = 0; }

    // Times the painter waited for the display to give the buffer back.
    int64_t reclaims() const { return reclaims_; }

  private:
    BandTarget& target_;
    size_t used_ = 0; // bytes of the buffer put since the last reclaim
    int64_t reclaims_ = 0;
};

} // namespace korveld
