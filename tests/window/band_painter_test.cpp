// The band painter against a display of our own: what it puts adds up to the picture a buffer
// of the window's size holds, it never writes rows the display may still be reading, and it
// waits for the display only when its buffer is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window/band_painter.h"

namespace korveld {
namespace {

// A display that keeps the window's pixels and checks the painter's use of the buffer: the
// bytes put since the last reclaim must stay as they were put until the next one.
class RecordingTarget final : public BandTarget {
  public:
    // A buffer of `rows` rows of the window's width.
    RecordingTarget(int window_w, int window_h, int rows)
        : window(static_cast<size_t>(window_w * window_h), 0xDEADBEEF), w_(window_w),
          buffer_(static_cast<size_t>(window_w * rows))
    {
    }
    uint8_t* Memory() override { return reinterpret_cast<uint8_t*>(buffer_.data()); }
    size_t Capacity() const override { return 4 * buffer_.size(); }
    void Put(size_t offset, const PixelRect& area) override
    {
        CheckInFlight();
        ASSERT_EQ(offset % 4, 0u);
        const size_t first = offset / 4;
        const size_t end = first + static_cast<size_t>(area.w * area.h);
        ASSERT_LE(end, buffer_.size());
        for (const auto& [at, pixels] : in_flight_) {
            ASSERT_TRUE(end <= at || first >= at + pixels.size())
                << "pixels at " << at << " put over before a reclaim";
        }
        in_flight_.emplace_back(
            first, std::vector<uint32_t>(buffer_.begin() + first, buffer_.begin() + end));
        for (int y = 0; y < area.h; ++y) {
            for (int x = 0; x < area.w; ++x) {
                window[static_cast<size_t>((area.y + y) * w_ + area.x + x)] =
                    buffer_[first + static_cast<size_t>(y * area.w + x)];
            }
        }
    }
    void Reclaim() override
    {
        CheckInFlight();
        in_flight_.clear();
        ++reclaims;
    }
    void Flush() override { ++flushes; }
    // The buffer made anew: nothing in it is read any more.
    void Renew() { in_flight_.clear(); }

    std::vector<uint32_t> window;
    int reclaims = 0;
    int flushes = 0;

  private:
    void CheckInFlight() const
    {
        for (const auto& [at, pixels] : in_flight_) {
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), buffer_.begin() + at))
                << "pixels at " << at << " written while the display may read them";
        }
    }
    int w_;
    std::vector<uint32_t> buffer_;
    std::vector<std::pair<size_t, std::vector<uint32_t>>> in_flight_;
};

// A raster of distinct cells, as in the scaler's tests.
struct Fixture {
    Fixture() : raster(font)
    {
        font = BlankFont();
        for (int b = 1; b < 256; ++b) {
            font.glyphs[static_cast<size_t>(b)].fill(static_cast<uint8_t>(0x5A));
        }
        font.have.set();
        TextScreen s;
        s.cursor_shape = CursorHidden;
        for (int i = 0; i < ScreenCells; ++i) {
            s.cells[static_cast<size_t>(i)] = Cell{'x', static_cast<uint8_t>((i * 5) % 128)};
        }
        raster.Compose(s, {});
        for (int i = 0; i < 256; ++i) {
            table[static_cast<size_t>(i)] = static_cast<uint32_t>(i) * 0x00070B13u;
        }
    }
    Cp437Font font;
    VgaRaster raster;
    PixelTable table{};
};

// The window as a buffer of its size shows it: frame and picture.
std::vector<uint32_t> WholeWindow(const VgaRaster& raster, const PixelTable& table, int w, int h,
                                  bool aspect, bool fill, uint32_t border)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h));
    const PixelBuffer out{reinterpret_cast<uint8_t*>(pixels.data()), w, h, w * 4};
    PictureScaler scaler;
    scaler.SetLayout(w, h, aspect, fill);
    scaler.DrawBorder(out, border);
    scaler.DrawAll(raster, table, out);
    return pixels;
}

TEST(BandPainter, PutsTheWholeWindowsPixelsAndReusesOnlyWhatTheDisplayGaveBack)
{
    Fixture f;
    constexpr uint32_t Border = 0x00102030;
    struct Case {
        int w, h;
        bool aspect, fill;
        int rows;
    };
    for (const Case c : {Case{720, 400, false, false, 64}, Case{1000, 700, true, false, 7},
                         Case{1280, 1024, false, true, 13}, Case{500, 300, false, false, 1}}) {
        const auto at = testing::PrintToString(std::vector<int>{c.w, c.h, c.aspect, c.rows});
        RecordingTarget target(c.w, c.h, c.rows);
        BandPainter painter(target);
        PictureScaler scaler;
        scaler.SetLayout(c.w, c.h, c.aspect, c.fill);
        painter.Paint(scaler, f.raster, f.table, Border, {0, 0, c.w, c.h});
        painter.EndFrame();
        EXPECT_EQ(target.window, WholeWindow(f.raster, f.table, c.w, c.h, c.aspect, c.fill, Border))
            << at;
        EXPECT_EQ(target.reclaims, (c.h - 1) / c.rows) << at;
        EXPECT_EQ(painter.reclaims(), target.reclaims) << at;

        // A palette change: its areas put over the old picture give the new one.
        PixelTable after = f.table;
        after[0x03] ^= 0x00FFFFFF;
        after[0x3C] ^= 0x0000FF00;
        std::vector<PixelRect> areas;
        scaler.RecolouredAreas(f.raster, f.table, after, areas);
        ASSERT_FALSE(areas.empty()) << at;
        for (const PixelRect& a : areas) {
            painter.Paint(scaler, f.raster, after, Border, a);
        }
        painter.EndFrame();
        EXPECT_EQ(target.window, WholeWindow(f.raster, after, c.w, c.h, c.aspect, c.fill, Border))
            << at;
        EXPECT_EQ(target.flushes, 2) << at;
    }
}

TEST(BandPainter, WaitsForTheDisplayOnlyWhenItsBufferIsFull)
{
    Fixture f;
    RecordingTarget target(720, 400, 64);
    BandPainter painter(target);
    PictureScaler scaler;
    scaler.SetLayout(720, 400, false);
    // One text row at a time, a frame each: 16 rows a frame, four frames to a full buffer.
    const PixelRect row = scaler.AreaOf(0, 16, 720, 32);
    ASSERT_EQ(row.h, 16);
    for (int frame = 1; frame <= 9; ++frame) {
        painter.Paint(scaler, f.raster, f.table, 0, row);
        painter.EndFrame();
        EXPECT_EQ(target.reclaims, (frame - 1) / 4) << "frame " << frame;
    }
    // A buffer made anew holds nothing the display still reads.
    target.Renew();
    painter.Restart();
    painter.Paint(scaler, f.raster, f.table, 0, {0, 0, 720, 64});
    EXPECT_EQ(target.reclaims, 2);
    // Narrow areas pack their rows tight: 64 rows of 720 pixels hold 64 * 720 / (9 * 16)
    // cells, 320 of them.
    painter.Restart();
    target.Renew();
    const PixelRect cell = scaler.AreaOf(9, 16, 18, 32);
    for (int i = 0; i < 320; ++i) {
        painter.Paint(scaler, f.raster, f.table, 0, cell);
    }
    EXPECT_EQ(target.reclaims, 2);
    painter.Paint(scaler, f.raster, f.table, 0, cell);
    EXPECT_EQ(target.reclaims, 3);
}

} // namespace
} // namespace korveld
