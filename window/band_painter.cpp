// Areas of the window drawn band by band through the target's buffer.
#include "window/band_painter.h"

#include <algorithm>

namespace korveld {

void BandPainter::Paint(PictureScaler& scaler, const VgaRaster& raster, const PixelTable& table,
                        uint32_t border, const PixelRect& area)
{
    if (area.w <= 0 || area.h <= 0) {
        return;
    }
    const PixelBuffer buffer = target_.Buffer();
    for (int y = area.y; y < area.y + area.h;) {
        if (row_ >= buffer.height) {
            target_.Reclaim();
            ++reclaims_;
            row_ = 0;
        }
        const int rows = std::min(area.y + area.h - y, buffer.height - row_);
        const PixelBuffer band{buffer.pixels + static_cast<size_t>(row_) * buffer.pitch, area.w,
                               rows, buffer.pitch};
        const PixelRect piece{area.x, y, area.w, rows};
        scaler.DrawArea(raster, table, border, band, piece);
        target_.Put(row_, piece);
        row_ += rows;
        y += rows;
    }
}

} // namespace korveld
