// Palette table, picture placement and sharp scaling.
#include "window/picture.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstring>

namespace korveld {

namespace {

using ColourChanges = std::array<bool, 256>; // per DAC index: its pixel differs

// Notes in `changed` which entries of `table` differ from `before`; false when none does.
bool FindColourChanges(const PixelTable& before, const PixelTable& table, ColourChanges& changed)
{
    bool any = false;
    for (size_t i = 0; i < 256; ++i) {
        changed[i] = before[i] != table[i];
        any = any || changed[i];
    }
    return any;
}

// The two raster rows that a picture row shows, seen through the colours that change.
struct ChangingDots {
    const ColourChanges& changed;
    const uint8_t* upper;
    const uint8_t* lower;

    // Whether dot x changes colour in either row.
    bool At(int x) const { return changed[upper[x]] || changed[lower[x]]; }

    // The first dot from x on that changes colour; RasterWidth when none does.
    int Next(int x) const
    {
        while (x < RasterWidth) {
            // Eight dots of index 0 at once, when index 0 keeps its colour (the black
            // background of most screens in a fade).
            if (!changed[0] && x + 8 <= RasterWidth && EightBlank(x)) {
                x += 8;
                continue;
            }
            if (At(x)) {
                return x;
            }
            ++x;
        }
        return x;
    }

    // The end of the run of changing dots that starts at x (a changing dot). Steady gaps of
    // fewer than eight dots join it: drawing a few pixels again as they are costs less than
    // a new run.
    int RunEnd(int x) const
    {
        int end = x + 1;
        for (int steady = 0; end < RasterWidth && steady < 8; ++end) {
            steady = At(end) ? 0 : steady + 1;
        }
        while (!At(end - 1)) {
            --end;
        }
        return end;
    }

  private:
    bool EightBlank(int x) const
    {
        uint64_t u = 0, l = 0;
        std::memcpy(&u, upper + x, 8);
        std::memcpy(&l, lower + x, 8);
        return (u | l) == 0;
    }
};

// Picture column ranges [first, second), in order and apart.
using ColumnSpans = std::vector<std::pair<int, int>>;

// Adds columns [c0, c1) after the last span, joining it when they touch or overlap.
void AddSpan(ColumnSpans& spans, int c0, int c1)
{
    if (c0 >= c1) {
        return;
    }
    if (!spans.empty() && spans.back().second >= c0) {
        spans.back().second = c1;
    } else {
        spans.emplace_back(c0, c1);
    }
}

// Sets `spans` to the picture columns, below `width`, that show the changing dots: those of
// dots [d0, d1) are [lo[d0], hi[d1]).
void FindChangingSpans(const ChangingDots& dots, const std::vector<int>& lo,
                       const std::vector<int>& hi, int width, ColumnSpans& spans)
{
    spans.clear();
    for (int x = dots.Next(0); x < RasterWidth;) {
        const int end = dots.RunEnd(x);
        AddSpan(spans, std::min(lo[static_cast<size_t>(x)], width),
                std::min(hi[static_cast<size_t>(end)], width));
        x = dots.Next(end);
    }
}

// The picture columns and rows redrawn within one text row.
struct Band {
    int x0 = INT_MAX, x1 = -1, y0 = INT_MAX, y1 = -1;

    // Takes in picture row `oy`, redrawn in `spans` (not empty).
    void Add(const ColumnSpans& spans, int oy)
    {
        x0 = std::min(x0, spans.front().first);
        x1 = std::max(x1, spans.back().second);
        y0 = std::min(y0, oy);
        y1 = std::max(y1, oy + 1);
    }
};

// The window areas of the bands that were redrawn, in order, for a picture at (x, y);
// returns how many.
int AreasOfBands(const std::array<Band, ScreenRows>& bands, int x, int y,
                 std::array<PixelRect, ScreenRows>& areas)
{
    int count = 0;
    for (const Band& b : bands) {
        if (b.x1 > b.x0) {
            areas[static_cast<size_t>(count++)] = {x + b.x0, y + b.y0, b.x1 - b.x0, b.y1 - b.y0};
        }
    }
    return count;
}

} // namespace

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

PictureRect PlacePicture(int window_w, int window_h, bool aspect, bool fill)
{
    window_w = std::max(window_w, 1);
    window_h = std::max(window_h, 1);
    const int base_w = RasterWidth;
    const int base_h = aspect ? RasterHeight * 135 / 100 : RasterHeight; // 540 or 400
    // The largest picture of the shape that the window holds.
    int fill_w = window_w;
    int fill_h = window_h;
    if (int64_t{window_w} * base_h <= int64_t{window_h} * base_w) {
        fill_h = std::max(1, static_cast<int>(int64_t{window_w} * base_h / base_w));
    } else {
        fill_w = std::max(1, static_cast<int>(int64_t{window_h} * base_w / base_h));
    }
    const int k = std::min(window_w / base_w, window_h / base_h);
    int w = fill_w;
    int h = fill_h;
    if (k > 0 && (!fill || 10 * k * base_w >= 9 * fill_w)) {
        w = base_w * k;
        h = base_h * k;
    }
    return {(window_w - w) / 2, (window_h - h) / 2, w, h};
}

std::vector<ScaleTap> ScaleTaps(int dots, int out)
{
    std::vector<ScaleTap> taps(static_cast<size_t>(std::max(out, 0)));
    for (int o = 0; o < out; ++o) {
        // The pixel spans [o * dots, (o + 1) * dots) in units of 1/out dot.
        const int64_t start = int64_t{o} * dots;
        const int64_t end = start + dots;
        const auto first = static_cast<int>(start / out);
        const auto last = static_cast<int>((end - 1) / out);
        ScaleTap& tap = taps[static_cast<size_t>(o)];
        tap = {first, first, 256};
        if (last != first) {
            const int64_t covered = int64_t{first + 1} * out - start;
            const auto weight = static_cast<int>((covered * 256 + dots / 2) / dots);
            if (weight < 1) {
                tap = {last, last, 256};
            } else if (weight < 256) {
                tap = {first, last, weight};
            }
        }
    }
    return taps;
}

void PictureScaler::Axis::Build(int dots, int out)
{
    taps = ScaleTaps(dots, out);
    whole = out % dots == 0 ? out / dots : 0;
    lo.assign(static_cast<size_t>(dots) + 1, out);
    hi.assign(static_cast<size_t>(dots) + 1, out);
    // Both dots of the taps grow with the pixel, so one sweep finds each.
    size_t o = 0;
    for (int d = 0; d <= dots; ++d) {
        while (o < taps.size() && taps[o].second < d) {
            ++o;
        }
        lo[static_cast<size_t>(d)] = static_cast<int>(o);
    }
    o = 0;
    for (int d = 0; d <= dots; ++d) {
        while (o < taps.size() && taps[o].first < d) {
            ++o;
        }
        hi[static_cast<size_t>(d)] = static_cast<int>(o);
    }
}

bool PictureScaler::SetLayout(int window_w, int window_h, bool aspect, bool fill)
{
    const PictureRect rect = PlacePicture(window_w, window_h, aspect, fill);
    const bool changed =
        rect != rect_ || x_.taps.empty() || window_w != window_w_ || window_h != window_h_;
    if (!changed) {
        return false;
    }
    rect_ = rect;
    window_w_ = window_w;
    window_h_ = window_h;
    x_.Build(RasterWidth, rect.w);
    y_.Build(RasterHeight, rect.h);
    upper_.assign(static_cast<size_t>(rect.w), 0);
    lower_.assign(static_cast<size_t>(rect.w), 0);
    return true;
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

void PictureScaler::ScaleRow(const uint8_t* src, const PixelTable& table, uint32_t* dst, int ox0,
                             int ox1) const
{
    if (x_.whole == 1) {
        for (int ox = ox0; ox < ox1; ++ox) {
            *dst++ = table[src[ox]];
        }
        return;
    }
    if (x_.whole > 1) {
        const int k = x_.whole;
        int d = ox0 / k;
        for (int ox = ox0; ox < ox1; ++d) {
            const uint32_t pixel = table[src[d]];
            for (const int end = std::min(ox1, (d + 1) * k); ox < end; ++ox) {
                *dst++ = pixel;
            }
        }
        return;
    }
    for (int ox = ox0; ox < ox1; ++ox) {
        const ScaleTap& t = x_.taps[static_cast<size_t>(ox)];
        const uint8_t a = src[t.first];
        const uint8_t b = src[t.second];
        *dst++ = a == b ? table[a] : MixPixels(table[a], table[b], t.weight);
    }
}

void PictureScaler::DrawRow(const VgaRaster& raster, const PixelTable& table, uint32_t* dst,
                            ScaleTap tap, int ox0, int ox1)
{
    const uint8_t* dots = raster.dots().data();
    const uint8_t* upper = dots + static_cast<size_t>(tap.first) * RasterWidth;
    if (tap.weight == 256) {
        ScaleRow(upper, table, dst, ox0, ox1);
        return;
    }
    const uint8_t* lower = dots + static_cast<size_t>(tap.second) * RasterWidth;
    if (x_.whole > 0) {
        // Whole dots across: each dot's mix of the two rows, `whole` pixels wide.
        const int k = x_.whole;
        int d = ox0 / k;
        for (int ox = ox0; ox < ox1; ++d) {
            const uint32_t a = table[upper[d]];
            const uint32_t b = table[lower[d]];
            const uint32_t pixel = a == b ? a : MixPixels(a, b, tap.weight);
            for (const int end = std::min(ox1, (d + 1) * k); ox < end; ++ox) {
                *dst++ = pixel;
            }
        }
        return;
    }
    ScaleRow(upper, table, upper_.data(), ox0, ox1);
    ScaleRow(lower, table, lower_.data(), ox0, ox1);
    for (size_t i = 0, n = static_cast<size_t>(ox1 - ox0); i < n; ++i) {
        const uint32_t a = upper_[i];
        const uint32_t b = lower_[i];
        dst[i] = a == b ? a : MixPixels(a, b, tap.weight);
    }
}

PixelRect PictureScaler::Draw(const VgaRaster& raster, const PixelTable& table,
                              const PixelBuffer& out, int x0, int y0, int x1, int y1)
{
    const int ox0 = x_.lo[static_cast<size_t>(x0)];
    const int ox1 = x_.hi[static_cast<size_t>(x1)];
    const int oy0 = y_.lo[static_cast<size_t>(y0)];
    const int oy1 = y_.hi[static_cast<size_t>(y1)];
    // Clip to the buffer (a window may shrink before the next layout).
    const int cx0 = std::clamp(ox0, 0, std::max(0, out.width - rect_.x));
    const int cx1 = std::clamp(ox1, cx0, std::max(cx0, out.width - rect_.x));
    const int cy0 = std::clamp(oy0, 0, std::max(0, out.height - rect_.y));
    const int cy1 = std::clamp(oy1, cy0, std::max(cy0, out.height - rect_.y));
    const uint32_t* previous = nullptr;
    ScaleTap previous_tap{-1, -1, 0};
    for (int oy = cy0; oy < cy1 && cx0 < cx1; ++oy) {
        auto* dst = reinterpret_cast<uint32_t*>(out.pixels +
                                                static_cast<size_t>(rect_.y + oy) * out.pitch) +
                    rect_.x;
        const ScaleTap tap = y_.taps[static_cast<size_t>(oy)];
        if (tap == previous_tap) {
            std::memcpy(dst + cx0, previous + cx0,
                        sizeof(uint32_t) * static_cast<size_t>(cx1 - cx0));
        } else {
            DrawRow(raster, table, dst + cx0, tap, cx0, cx1);
        }
        previous = dst;
        previous_tap = tap;
    }
    return {rect_.x + cx0, rect_.y + cy0, cx1 - cx0, cy1 - cy0};
}

PixelRect PictureScaler::AreaOf(int x0, int y0, int x1, int y1) const
{
    const int ox0 = std::min(x_.lo[static_cast<size_t>(x0)], std::max(0, window_w_ - rect_.x));
    const int ox1 =
        std::clamp(x_.hi[static_cast<size_t>(x1)], ox0, std::max(ox0, window_w_ - rect_.x));
    const int oy0 = std::min(y_.lo[static_cast<size_t>(y0)], std::max(0, window_h_ - rect_.y));
    const int oy1 =
        std::clamp(y_.hi[static_cast<size_t>(y1)], oy0, std::max(oy0, window_h_ - rect_.y));
    return {rect_.x + ox0, rect_.y + oy0, ox1 - ox0, oy1 - oy0};
}

void PictureScaler::DrawArea(const VgaRaster& raster, const PixelTable& table, uint32_t border,
                             const PixelBuffer& out, const PixelRect& area)
{
    assert(area.x >= 0 && area.y >= 0 && area.x + area.w <= window_w_ &&
           area.y + area.h <= window_h_ && area.w <= out.width && area.h <= out.height);
    // The columns of the area that show the picture: [px0, px1) in window coordinates.
    const int px0 = std::clamp(rect_.x, area.x, area.x + area.w);
    const int px1 = std::clamp(rect_.x + rect_.w, px0, area.x + area.w);
    const uint32_t* previous = nullptr;
    ScaleTap previous_tap{-1, -1, 0};
    for (int y = 0; y < area.h; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(out.pixels + static_cast<size_t>(y) * out.pitch);
        const int oy = area.y + y - rect_.y;
        if (oy < 0 || oy >= rect_.h || px0 == px1) {
            std::fill(dst, dst + area.w, border);
            continue;
        }
        std::fill(dst, dst + (px0 - area.x), border);
        std::fill(dst + (px1 - area.x), dst + area.w, border);
        uint32_t* picture = dst + (px0 - area.x);
        const ScaleTap tap = y_.taps[static_cast<size_t>(oy)];
        if (tap == previous_tap) {
            std::memcpy(picture, previous, sizeof(uint32_t) * static_cast<size_t>(px1 - px0));
        } else {
            DrawRow(raster, table, picture, tap, px0 - rect_.x, px1 - rect_.x);
        }
        previous = picture;
        previous_tap = tap;
    }
}

int PictureScaler::DrawRecoloured(const VgaRaster& raster, const PixelTable& before,
                                  const PixelTable& table, const PixelBuffer& out,
                                  std::array<PixelRect, ScreenRows>& areas)
{
    ColourChanges changed{};
    if (!FindColourChanges(before, table, changed)) {
        return 0;
    }
    const int cw = std::clamp(out.width - rect_.x, 0, rect_.w);
    const int ch = std::clamp(out.height - rect_.y, 0, rect_.h);
    std::array<Band, ScreenRows> bands{};
    // Column ranges of the dots that change colour in the rows of the current tap.
    ColumnSpans spans;
    spans.reserve(RasterWidth / 2);
    const uint8_t* dots = raster.dots().data();
    const uint32_t* previous = nullptr;
    ScaleTap previous_tap{-1, -1, 0};
    for (int oy = 0; oy < ch; ++oy) {
        auto* dst = reinterpret_cast<uint32_t*>(out.pixels +
                                                static_cast<size_t>(rect_.y + oy) * out.pitch) +
                    rect_.x;
        const ScaleTap tap = y_.taps[static_cast<size_t>(oy)];
        if (tap == previous_tap) {
            for (const auto& [c0, c1] : spans) {
                std::memcpy(dst + c0, previous + c0,
                            sizeof(uint32_t) * static_cast<size_t>(c1 - c0));
            }
        } else {
            const ChangingDots rows{changed, dots + static_cast<size_t>(tap.first) * RasterWidth,
                                    dots + static_cast<size_t>(tap.second) * RasterWidth};
            FindChangingSpans(rows, x_.lo, x_.hi, cw, spans);
            for (const auto& [c0, c1] : spans) {
                DrawRow(raster, table, dst + c0, tap, c0, c1);
            }
        }
        previous = dst;
        previous_tap = tap;
        if (!spans.empty()) {
            bands[static_cast<size_t>(tap.first / CellDotsHigh)].Add(spans, oy);
        }
    }
    return AreasOfBands(bands, rect_.x, rect_.y, areas);
}

void PictureScaler::RecolouredAreas(const VgaRaster& raster, const PixelTable& before,
                                    const PixelTable& table, std::vector<PixelRect>& areas) const
{
    areas.clear();
    ColourChanges changed{};
    if (!FindColourChanges(before, table, changed)) {
        return;
    }
    for (int row = 0; row < ScreenRows; ++row) {
        AddRecolouredRuns(raster, changed, row, areas);
    }
}

void PictureScaler::AddRecolouredRuns(const VgaRaster& raster, const ColourChanges& changed,
                                      int row, std::vector<PixelRect>& areas) const
{
    // Runs of dot columns that show a colour that changed, each with the scan lines that show
    // it; runs fewer than JoinDots apart are joined (drawing a few pixels again costs less
    // than another area). Found from what each cell shows where, not from its dots, so this
    // costs next to nothing.
    constexpr int JoinDots = 4;
    const auto& colours = raster.cell_colours();
    int run0 = -1, run1 = -1; // the run's dots: [run0, run1)
    uint16_t lines = 0;       // the run's scan lines
    const auto add_run = [&] {
        const int top = row * CellDotsHigh + std::countr_zero(lines);
        const int bottom = row * CellDotsHigh + 16 - std::countl_zero(lines);
        const PixelRect a = AreaOf(run0, top, run1, bottom);
        if (a.w > 0 && a.h > 0) {
            areas.push_back(a);
        }
    };
    for (int col = 0; col < ScreenCols; ++col) {
        const auto& c = colours[static_cast<size_t>(row * ScreenCols + col)];
        const bool fg = changed[c.fg], bg = changed[c.bg];
        const uint16_t columns = (fg ? c.fg_columns : 0) | (bg ? c.bg_columns : 0);
        if (columns == 0) {
            continue;
        }
        const uint16_t cell_lines = (fg ? c.fg_lines : 0) | (bg ? c.bg_lines : 0);
        const int x = col * CellDotsWide;
        const int first = x + std::countr_zero(columns);
        const int last = x + 15 - std::countl_zero(columns); // of 16 bits
        if (run0 >= 0 && first - run1 >= JoinDots) {
            add_run();
            run0 = -1;
            lines = 0;
        }
        run0 = run0 < 0 ? first : run0;
        run1 = last + 1;
        lines |= cell_lines;
    }
    if (run0 >= 0) {
        add_run();
    }
}

} // namespace korveld
