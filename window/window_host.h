// The pixel front end: the console shown as a VGA card shows colour text mode, 720x400 dots
// in 9x16 character boxes, in a desktop window. The raster of DAC indices is composed only
// where cells change and becomes pixels through a table rebuilt from the DAC, so fades are
// real and cheap; blinking follows the card's retrace count; keys come from the physical key
// and the layout's text. The host sleeps until input or the next blink change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/font.h"
#include "console/host.h"
#include "window/band_painter.h"
#include "window/blink_clock.h"
#include "window/key_translator.h"
#include "window/picture.h"
#include "window/vga_raster.h"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;

namespace korveld {

struct SdlApi;
class X11Bands;

struct WindowOptions {
    std::string font_file; // empty: the default fonts
    bool aspect = false;   // the 4:3 picture of a monitor instead of square dots
    bool fullscreen = false;
    int scale = 0; // whole-number size of the first window; 0: as large as fits the desktop
    bool reduced_motion = false; // blinking cells and the cursor steady, no bell flash
    // Draw into SDL's window surface, a pixel buffer of the window's size, also where the
    // window can be drawn in bands without one (X11): for comparisons of the two.
    bool window_sized_buffer = false;
    // Called once the window has gone at the end, with its last screen: to leave that screen
    // on the terminal the program was started from (`below`: a file error's, with the cursor
    // on the line below it). Unset: nothing is left.
    std::function<void(const TextScreen& screen, bool below)> leave_screen;
};

// No display, no SDL, no font: the window cannot be opened. what() is one line.
struct WindowUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Closing the window, or SIGTERM, SIGINT or SIGHUP, ends the run at once (RunEnded with
// WindowClosed and the signal, or 0), as SIGTERM does in a terminal.
class WindowHost final : public FrontEnd {
  public:
    explicit WindowHost(const WindowOptions& options);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // The orderly end: the last screen shown, the window closed, the screen left on the
    // terminal (WindowOptions::leave_screen). Idempotent, as the other two ends.
    void Finish(const TextScreen& screen) override;
    void Abandon(EndReason why) override;
    // Closes the window, leaves its last screen on the terminal and writes `line` below it.
    void ShowError(std::string_view line) override;

    int64_t NowMs() override;
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    // Rings `beep_` (the speaker's beep through the sound output); when there is none, or it
    // answers that no sound output is open, the picture flashes in inverse colours for
    // FlashMs instead. A bell while the picture flashes is the same flash.
    void Bell() override;

    // What sounds the bell: true when it sounded. Unset: every bell flashes.
    void SetBeep(std::function<bool()> beep) { beep_ = std::move(beep); }
    static constexpr int FlashMs = 100;

    // For tests and measurements.
    const VgaRaster& raster() const { return raster_; }
    const PictureScaler& scaler() const { return scaler_; }
    // The window's pixels as last presented (the surface SDL shows); none when the window
    // is drawn in bands.
    PixelBuffer Pixels() const;
    // The window is drawn in bands (X11), through memory shared with the X server or not.
    bool drawn_in_bands() const { return bands_ != nullptr; }
    bool bands_shared() const;
    // Times drawing in bands waited for the X server to give the band back.
    int64_t band_reclaims() const { return painter_ ? painter_->reclaims() : 0; }
    uint32_t PixelOf(uint8_t r8, uint8_t g8, uint8_t b8) const;
    int64_t pixel_table_builds() const { return table_builds_; }
    int64_t frames_shown() const { return frames_shown_; }
    bool flashing() const { return flash_shown_; }
    SDL_Window* window() const { return window_; }
    uint32_t signal_event() const { return signal_event_; }

  private:
    void Close();
    void Render(bool force_all);
    bool FlashDue(int64_t now_ms) const { return flash_until_ms_ > now_ms; }
    bool SetUpSurface();
    bool SetUpBands();
    // The picture laid out for a window of `w` x `h` (a new layout is drawn whole).
    void LayOut(int w, int h);
    // Pixels in `layout` from now on (a new one builds the colour table anew).
    void UsePixels(const PixelLayout& layout);
    // Draws the frame's changes, `force_all` as in Render, in bands.
    void RenderBands(bool force_all, bool new_layout, const PixelTable& table,
                     const RasterSpan& span);
    void HandleEvent(const SDL_Event& event);
    int Deliver(KeySink& sink);
    int PumpEvents(KeySink& sink);
    void ToggleFullscreen();
    void PasteText(const char* utf8);

    const SdlApi* sdl_ = nullptr;
    WindowOptions options_;
    Cp437Font font_;
    VgaRaster raster_;
    PictureScaler scaler_;
    BlinkClock clock_;
    KeyTranslator keys_;
    std::vector<WindowInput> inputs_;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;  // the window's surface (owned by SDL)
    SDL_Surface* staging_ = nullptr;  // 32-bit surface when the window's is not 32-bit
    std::unique_ptr<X11Bands> bands_; // set: the window is drawn in bands, without a surface
    std::unique_ptr<BandPainter> painter_;
    std::vector<PixelRect> band_areas_; // the areas of the frame being drawn in bands
    PixelLayout layout_{};
    PixelTable table_{};
    PixelTable flash_table_{}; // table_ in inverse colours
    PixelTable drawn_table_{}; // the table the picture in the window was drawn through
    Dac table_dac_{};
    bool table_valid_ = false;
    bool need_full_ = true;
    // The window's size on the X server, asked at each new size or exposure; 0: not known.
    int server_w_ = 0, server_h_ = 0;
    TextScreen latest_{};
    bool have_latest_ = false;
    BlinkPhases phases_{};
    uint32_t signal_event_ = 0;
    int64_t table_builds_ = 0;
    int64_t frames_shown_ = 0;
    uint32_t pastes_ = 0; // pastes delivered so far
    std::function<bool()> beep_;
    int64_t flash_until_ms_ = 0; // the picture is inverse until then
    bool flash_shown_ = false;   // the picture on the screen is the inverse one
    bool closed_ = false;
    bool video_up_ = false;
    struct SignalWatch;
    std::unique_ptr<SignalWatch> signals_;
};

} // namespace korveld
