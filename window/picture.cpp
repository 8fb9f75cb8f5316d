// Palette table, picture placement and nearest-dot scaling.
#include "window/picture.h"

#include <algorithm>
#include <cstring>

namespace korveld {

// The DAC holds three bytes per entry in the order red, green, blue. With the default shifts and
// no alpha, an entry of 42, 0, 63 becomes 0xAA00FF.
PixelTable BuildPixelTable(const Dac& dac, const PixelLayout& layout)
{
    PixelTable table{};
    for (size_t i = 0; i < 256; ++i) {
        table[i] = (DacTo8(dac[3 * i]) << layout.red_shift) |
                   (DacTo8(dac[3 * i + 1]) << layout.green_shift) |
                   (DacTo8(dac[3 * i + 2]) << layout.blue_shift) | layout.alpha_mask;
    }
    return table;
}

PictureRect PlacePicture(int window_w, int window_h, bool aspect)
{
    // A size of 0 would give a picture of width or height 0, and SetLayout divides by both.
    window_w = std::max(window_w, 1);
    window_h = std::max(window_h, 1);
    const int base_w = RasterWidth;
    const int base_h = aspect ? RasterHeight * 135 / 100 : RasterHeight; // 540 or 400
    // The tighter direction sets the multiple. A 1920x1080 window gives 2 in both modes: 1440x800
    // at (240, 140), or 1440x1080 at (240, 0) with aspect.
    const int k = std::min(window_w / base_w, window_h / base_h);
    int w = base_w * k;
    int h = base_h * k;
    // Cross-multiplying compares the shapes without fractions. For 600x600 without aspect, 600 *
    // 400 <= 600 * 720, so the width limits: w = 600, h = 333. The floor of 1 keeps a very thin
    // window from losing a whole side.
    if (k == 0) {
        // Smaller than one picture: shrink to fit, keeping the shape.
        if (window_w * base_h <= window_h * base_w) {
            w = window_w;
            h = std::max(1, window_w * base_h / base_w);
        } else {
            h = window_h;
            w = std::max(1, window_h * base_w / base_h);
        }
    }
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

// Must run before Draw, which indexes the tables built here.
bool PictureScaler::SetLayout(int window_w, int window_h, bool aspect)
{
    const PictureRect rect = PlacePicture(window_w, window_h, aspect);
    // The first call reports a change even if the place equals the default rect_, because x_of_ is
    // still empty. A new window size counts too, since the border changes although the picture may
    // stay put.
    const bool changed =
        rect != rect_ || x_of_.empty() || window_w != window_w_ || window_h != window_h_;
    rect_ = rect;
    // Only the width matters here. With aspect, 1440x1080 has whole_ = 2 while rows repeat 2.7
    // times on average, which y_of_ takes care of.
    whole_ = rect.w % RasterWidth == 0 ? rect.w / RasterWidth : 0;
    window_w_ = window_w;
    window_h_ = window_h;
    x_of_.resize(static_cast<size_t>(rect.w));
    y_of_.resize(static_cast<size_t>(rect.h));
    for (int x = 0; x < rect.w; ++x) {
        x_of_[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * RasterWidth / rect.w);
    }
    for (int y = 0; y < rect.h; ++y) {
        y_of_[static_cast<size_t>(y)] = static_cast<int>(int64_t{y} * RasterHeight / rect.h);
    }
    // Column x is the first to show raster column r when x * 720 >= r * w.
    first_out_x_.resize(RasterWidth + 1);
    // Rounding up makes this the inverse of x_of_, and the extra entry at 720 equals rect.w, so an
    // exclusive end can be looked up too. When shrunk, dots can vanish: at w = 600, entries 5 and
    // 6 are both 5, so no column shows dot column 5.
    for (int r = 0; r <= RasterWidth; ++r) {
        first_out_x_[static_cast<size_t>(r)] =
            static_cast<int>((int64_t{r} * rect.w + RasterWidth - 1) / RasterWidth);
    }
    first_out_y_.resize(RasterHeight + 1);
    for (int r = 0; r <= RasterHeight; ++r) {
        first_out_y_[static_cast<size_t>(r)] =
            static_cast<int>((int64_t{r} * rect.h + RasterHeight - 1) / RasterHeight);
    }
    return changed;
}

// The picture's own pixels are left alone: rows above and below it are filled whole, the others
// only left and right of it. The std::min calls keep both strips inside a buffer narrower than the
// layout.
void PictureScaler::DrawBorder(const PixelBuffer& out, uint32_t border) const
{
    for (int y = 0; y < out.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.pixels + static_cast<size_t>(y) * out.pitch);
        if (y < rect_.y || y >= rect_.y + rect_.h) {
            std::fill(row, row + out.width, border);
            continue;
        }
        std::fill(row, row + std::min(rect_.x, out.width), border);
        std::fill(row + std::min(rect_.x + rect_.w, out.width), row + out.width, border);
    }
}

PixelRect PictureScaler::Draw(const VgaRaster& raster, const PixelTable& table,
                              const PixelBuffer& out, int x0, int y0, int x1, int y1) const
{
    const int ox0 = first_out_x_[static_cast<size_t>(x0)];
    const int ox1 = first_out_x_[static_cast<size_t>(x1)];
    const int oy0 = first_out_y_[static_cast<size_t>(y0)];
    const int oy1 = first_out_y_[static_cast<size_t>(y1)];
    // Clip to the buffer (a window may shrink before the next layout).
    const int cx0 = std::clamp(ox0, 0, std::max(0, out.width - rect_.x));
    // The lower limit of cx0 keeps std::clamp's bounds in order; a picture wholly outside the
    // buffer ends up as an empty range.
    const int cx1 = std::clamp(ox1, cx0, std::max(cx0, out.width - rect_.x));
    const int cy0 = std::clamp(oy0, 0, std::max(0, out.height - rect_.y));
    const int cy1 = std::clamp(oy1, cy0, std::max(cy0, out.height - rect_.y));
    const auto& dots = raster.dots();
    std::array<uint32_t, RasterWidth> line{};
    const uint32_t* previous = nullptr;
    int previous_row = -1;
    for (int oy = cy0; oy < cy1; ++oy) {
        auto* dst = reinterpret_cast<uint32_t*>(out.pixels +
                                                static_cast<size_t>(rect_.y + oy) * out.pitch) +
                    rect_.x;
        const int ry = y_of_[static_cast<size_t>(oy)];
        // When enlarged, neighbouring output rows often show the same raster row, so the finished
        // pixels are copied instead of being looked up again.
        if (ry == previous_row && previous != nullptr) {
            std::memcpy(dst + cx0, previous + cx0,
                        sizeof(uint32_t) * static_cast<size_t>(cx1 - cx0));
            continue;
        }
        const uint8_t* src = dots.data() + static_cast<size_t>(ry) * RasterWidth;
        // This path writes (x1 - x0) * whole_ pixels without checking the edge, so it is taken
        // only if clipping removed no columns.
        if (whole_ > 0 && cx0 == ox0 && cx1 == ox1) {
            // A whole multiple: each dot becomes `whole_` equal pixels.
            uint32_t* p = dst + cx0;
            for (int x = x0; x < x1; ++x) {
                const uint32_t pixel = table[src[x]];
                for (int k = 0; k < whole_; ++k) {
                    *p++ = pixel;
                }
            }
        } else {
            // Filling only [x0, x1) is enough, because the columns from ox0 up to ox1 map back
            // into that range through x_of_.
            for (int x = x0; x < x1; ++x) {
                line[static_cast<size_t>(x)] = table[src[x]];
            }
            for (int ox = cx0; ox < cx1; ++ox) {
                dst[ox] = line[static_cast<size_t>(x_of_[static_cast<size_t>(ox)])];
            }
        }
        previous = dst;
        previous_row = ry;
    }
    // Width or height is 0 when everything was clipped or the dots asked for have no output pixel.
    return {rect_.x + cx0, rect_.y + cy0, cx1 - cx0, cy1 - cy0};
}

} // namespace korveld
