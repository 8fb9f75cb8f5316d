// Areas of the window drawn band by band through the target's buffer.
#include "window/band_painter.h"

#include <algorithm>

namespace korveld {

// Cuts the area into bands of as many whole rows as still fit behind used_, which carries over
// between calls, and draws and puts each band in turn.
void BandPainter::Paint(PictureScaler& scaler, const VgaRaster& raster, const PixelTable& table,
                        uint32_t border, const PixelRect& area)
{
    if (area.w <= 0 || area.h <= 0) {
        return;
    }
    const size_t row_bytes = sizeof(uint32_t) * static_cast<size_t>(area.w);
    const size_t capacity = target_.Capacity();
    for (int y = area.y; y < area.y + area.h;) {
        // A tail shorter than one row is skipped: of 10000 bytes, three 2560-byte rows leave 2320,
        // so the fourth row waits for Reclaim.
        if (capacity - used_ < row_bytes) {
            target_.Reclaim();
            ++reclaims_;
            used_ = 0;
        }
        const int rows =
            std::min(area.y + area.h - y, static_cast<int>((capacity - used_) / row_bytes));
        const PixelBuffer band{target_.Memory() + used_, area.w, rows, static_cast<int>(row_bytes)};
        const PixelRect piece{area.x, y, area.w, rows};
        scaler.DrawArea(raster, table, border, band, piece);
        // Put needs the band's starting offset, so used_ advances only afterwards.
        target_.Put(used_, piece);
        used_ += row_bytes * static_cast<size_t>(rows);
        y += rows;
    }
}

} // namespace korveld
