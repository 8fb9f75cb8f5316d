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
// rows put since the last reclaim must stay as they were put until the next one.
class RecordingTarget final : public BandTarget {
  public:
    RecordingTarget(int window_w, int window_h, int rows)
        : window(static_cast<size_t>(window_w * window_h), 0xDEADBEEF), w_(window_w), rows_(rows),
          buffer_(static_cast<size_t>(window_w * rows))
    {
    }
    PixelBuffer Buffer() override
    {
        return {reinterpret_cast<uint8_t*>(buffer_.data()), w_, rows_, w_ * 4};
    }
    void Put(int row, const PixelRect& area) override
    {
        CheckInFlight();
        for (int y = 0; y < area.h; ++y) {
            ASSERT_LT(row + y, rows_);
            for (const auto& [r, pixels] : in_flight_) {
                ASSERT_NE(r, row + y) << "row " << r << " put twice before a reclaim";
            }
            const auto* src = &buffer_[static_cast<size_t>((row + y) * w_)];
            in_flight_.emplace_back(row + y, std::vector<uint32_t>(src, src + w_));
            for (int x = 0; x < area.w; ++x) {
                window[static_cast<size_t>((area.y + y) * w_ + area.x + x)] = src[x];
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
        for (const auto& [r, pixels] : in_flight_) {
            const auto* now = &buffer_[static_cast<size_t>(r * w_)];
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), now))
                << "row " << r << " written while the display may read it";
        }
    }
    int w_, rows_;
    std::vector<uint32_t> buffer_;
    std::vector<std::pair<int, std::vector<uint32_t>>> in_flight_;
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
        std::array<PixelRect, ScreenRows> areas;
        const int n = scaler.RecolouredAreas(f.raster, f.table, after, areas);
        ASSERT_GT(n, 0) << at;
        for (int i = 0; i < n; ++i) {
            painter.Paint(scaler, f.raster, after, Border, areas[static_cast<size_t>(i)]);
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
    // One cell at a time, a frame each: 16 rows a frame, four frames to a full buffer.
    const PixelRect cell = scaler.AreaOf(9, 16, 18, 32);
    ASSERT_EQ(cell.h, 16);
    for (int frame = 1; frame <= 9; ++frame) {
        painter.Paint(scaler, f.raster, f.table, 0, cell);
        painter.EndFrame();
        EXPECT_EQ(target.reclaims, (frame - 1) / 4) << "frame " << frame;
    }
    // A buffer made anew holds nothing the display still reads.
    target.Renew();
    painter.Restart();
    painter.Paint(scaler, f.raster, f.table, 0, {0, 0, 720, 64});
    EXPECT_EQ(target.reclaims, 2);
}

} // namespace
} // namespace korveld
