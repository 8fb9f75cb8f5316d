// The window host: SDL events in, pixels out. No renderer and no GPU: the picture is scaled
// here. On X11 it goes to the window in bands through a small image of our own, so no pixel
// buffer of the window's size is ever held (at 3840x2160 one would be 33 MB); on other video
// drivers it is handed to the window system as SDL's window surface, a plain framebuffer (the
// framebuffer-acceleration hint is off, so SDL never routes it through OpenGL, and a machine
// with only a software OpenGL never starts its rasterizer threads).
//
// Signals: SIGTERM, SIGINT and SIGHUP end the program like closing the window. The signal
// wake records them; a watcher thread turns each into an SDL event, which wakes the
// program's thread from its wait.
#include "window/window_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "console/key_codes.h"
#include "console/signal_wake.h"
#include "console/typed_text.h"
#include "console/unique_fd.h"
#include "sdl/sdl_api.h"
#include "window/video_driver.h"
#include "window/x11_bands.h"

namespace korveld {

namespace {

// Keeps the latest text screen and turns it into window pixels: the raster composes the cells, a
// table gives their colours, and the scaler draws them into the band image or the SDL surface.
// Events travel the other way: PumpEvents drains SDL's queue into inputs_, and Deliver hands that
// batch to the caller's sink. need_full_, table_valid_ and drawn_table_ carry between frames what
// has to be redrawn, so an ordinary frame touches just the changed cells. Wait ties both paths
// together, sleeping until an event, a blink change, the end of a flash or the deadline. Close
// ends it all, and closed_ turns later calls such as Present and Wait into no-ops.
constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs in the constructor's initializer list, so a bad font throws before SDL is touched and there
// is nothing to tear down.
Cp437Font LoadFontOrThrow(const std::string& named)
{
    LoadedFont loaded = LoadCp437Font(named);
    if (!loaded.error.empty()) {
        throw WindowUnavailable(loaded.error);
    }
    return loaded.font;
}

uint16_t ModsOf(uint16_t sdl_mod)
{
    uint16_t mods = 0;
    mods |= (sdl_mod & KMOD_SHIFT) != 0 ? keymod::Shift : 0;
    mods |= (sdl_mod & KMOD_CTRL) != 0 ? keymod::Ctrl : 0;
    mods |= (sdl_mod & KMOD_LALT) != 0 ? keymod::Alt : 0;
    // Right Alt counts as AltGr, never as Alt, so a character typed with it is not mistaken for an
    // Alt combination.
    mods |= (sdl_mod & (KMOD_RALT | KMOD_MODE)) != 0 ? keymod::AltGr : 0;
    mods |= (sdl_mod & KMOD_NUM) != 0 ? keymod::NumLock : 0;
    return mods;
}

// `table` in inverse colours: `white` holds the colour bits of a pixel.
PixelTable InvertedTable(const PixelTable& table, uint32_t white)
{
    PixelTable inverted{};
    for (size_t i = 0; i < table.size(); ++i) {
        // XOR with all colour bits set turns each component c into 255 - c: 0xAA0000 with white
        // 0xFFFFFF becomes 0x55FFFF. Bits outside `white` stay as they are.
        inverted[i] = table[i] ^ white;
    }
    return inverted;
}

// The window areas drawn in one frame: at most two per text row (its recoloured band and
// its changed cells).
struct DrawnAreas {
    std::array<SDL_Rect, 2 * ScreenRows> rects{};
    int count = 0;
    // Add does not check the bound; it relies on DrawRecoloured and DrawChangedCells each giving
    // at most one area per row. Another source of areas in a frame needs a larger array.
    void Add(const PixelRect& r) { rects[static_cast<size_t>(count++)] = {r.x, r.y, r.w, r.h}; }
};

// Draws the cells of `span` (those the raster redrew) through `table` and notes the window
// area of each row drawn.
void DrawChangedCells(PictureScaler& scaler, const VgaRaster& raster, const PixelTable& table,
                      const PixelBuffer& out, const RasterSpan& span, DrawnAreas& drawn)
{
    for (int row = span.first_cell_row; row <= span.last_cell_row; ++row) {
        const int c0 = span.first_col[static_cast<size_t>(row)];
        const int c1 = span.last_col[static_cast<size_t>(row)];
        // A first column beyond the last marks a row without changes. Both columns are inclusive,
        // hence the + 1 for the right edge below: columns 3 to 5 cover the dots from 3 *
        // CellDotsWide up to 6 * CellDotsWide.
        if (c0 > c1) {
            continue;
        }
        const PixelRect r = scaler.Draw(raster, table, out, c0 * CellDotsWide, row * CellDotsHigh,
                                        (c1 + 1) * CellDotsWide, (row + 1) * CellDotsHigh);
        if (r.w > 0 && r.h > 0) {
            drawn.Add(r);
        }
    }
}

} // namespace

// Owns the thread that carries signals over to SDL's queue. The thread uses `wake`, `stop` and the
// SDL functions by reference, so it starts only once the signals are caught and is joined before
// those members go.
struct WindowHost::SignalWatch {
    SignalWatch(const SdlApi& sdl, uint32_t event_type)
    {
        for (const int sig : EndSignals) {
            wake.Catch(sig);
        }
        watcher = std::thread([this, &sdl, event_type] {
            pollfd p{wake.fd(), POLLIN, 0};
            while (!stop.load()) {
                // A poll interrupted by a signal is no failure: the loop goes on to Take, while
                // any other error ends the thread.
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
                    return;
                }
                for (const int sig : wake.Take()) {
                    SDL_Event e{};
                    e.type = event_type;
                    // The signal's number travels in user.code, and HandleEvent passes it on in
                    // RunEnded. SDL copies the event into its queue, so a local one will do.
                    e.user.code = sig;
                    sdl.PushEvent(&e);
                }
            }
        });
    }
    ~SignalWatch()
    {
        // `stop` must be set before the wake. The other way round, the thread could use up the
        // wake, still read false and block in poll without a timeout, and join would never return.
        stop = true;
        SignalWake::Wake();
        watcher.join();
    }
    SignalWake wake;
    std::atomic<bool> stop{false};
    std::thread watcher;
};

WindowHost::WindowHost(const WindowOptions& options)
    : options_(options), font_(LoadFontOrThrow(options.font_file)), raster_(font_)
{
    sdl_ = LoadedSdl();
    if (sdl_ == nullptr) {
        std::string why;
        // LoadedSdl gives only a null pointer, so the load is tried once more to get a reason for
        // the message.
        LoadSdlApi(SdlLibraryName, &why);
        throw WindowUnavailable("no SDL for the window: " + why);
    }
    // The hints are set before InitSubSystem because SDL reads them while it starts. This one
    // keeps SDL from installing its own SIGINT and SIGTERM handlers beside those of SignalWatch.
    sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl_->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    sdl_->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    const char* requested = std::getenv("SDL_VIDEODRIVER");
    // An empty SDL_VIDEODRIVER counts as unset. A driver the user did name is left to SDL, and no
    // list of ours is set.
    if (requested == nullptr || *requested == '\0') {
        const auto set = [](const char* name) {
            const char* v = std::getenv(name);
            return v != nullptr && *v != '\0';
        };
        const std::string drivers = VideoDriversToTry(set("DISPLAY"), set("WAYLAND_DISPLAY"));
        if (!drivers.empty()) {
            sdl_->SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
    }
    if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw WindowUnavailable(std::string("no display for the window: ") + sdl_->GetError());
    }
    video_up_ = true;
    const char* driver = sdl_->GetCurrentVideoDriver();
    if (!VideoDriverAccepted(driver != nullptr ? driver : "",
                             requested != nullptr ? requested : "")) {
        const std::string why = std::string("no display for the window (SDL found only its ") +
                                (driver != nullptr ? driver : "unknown") + " video driver)";
        // A constructor that throws never gets its destructor run, so from here on each failure
        // calls Close itself to shut the video subsystem down again.
        Close();
        throw WindowUnavailable(why);
    }
    if (driver != nullptr && std::string_view(driver) == "x11") {
        LetXErrorsPass();
    }
    // With the aspect option, rows are stretched by 1.35 in whole numbers: 400 rows become 540,
    // which at 720 across is a 4:3 picture.
    const int picture_h = options.aspect ? RasterHeight * 135 / 100 : RasterHeight;
    int scale = options.scale;
    // A scale of zero or less asks for the largest whole factor that fits nine tenths of the
    // usable display, held between 1 and 4. For a 720x540 picture on 3840x2160 that is min(3456 /
    // 720, 1944 / 540) = min(4, 3) = 3.
    if (scale <= 0) {
        SDL_Rect usable{0, 0, RasterWidth, picture_h};
        if (sdl_->GetDisplayUsableBounds(0, &usable) != 0) {
            // Without bounds the picture's own size stands in; nine tenths of it divides to 0,
            // which the clamp raises to 1.
            usable = {0, 0, RasterWidth, picture_h};
        }
        scale = std::clamp(std::min(usable.w * 9 / 10 / RasterWidth, usable.h * 9 / 10 / picture_h),
                           1, 4);
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (options.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window_ = sdl_->CreateWindow("Korveld", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 RasterWidth * scale, picture_h * scale, flags);
    if (window_ == nullptr) {
        // The error text is copied before Close, whose SDL calls could replace it.
        const std::string why = sdl_->GetError();
        Close();
        throw WindowUnavailable("cannot open the window: " + why);
    }
    sdl_->SetWindowMinimumSize(window_, RasterWidth / 2, RasterHeight / 2);
    if (driver != nullptr && std::string_view(driver) == "x11" && !options.window_sized_buffer) {
        // Without a band image (a visual of other pixels, say) the window surface it is.
        int w = 0, h = 0;
        sdl_->GetWindowSize(window_, &w, &h);
        // The size is kept at 1 or more because the band image divides by the bytes of a row to
        // find its number of rows.
        bands_ = OpenX11Bands(*sdl_, window_, std::max(w, 1), std::max(h, 1), nullptr);
        if (bands_ != nullptr) {
            painter_ = std::make_unique<BandPainter>(*bands_);
        }
    }
    signal_event_ = sdl_->RegisterEvents(1);
    // Started after the last step that can throw WindowUnavailable, and after the event type it
    // pushes has been registered.
    signals_ = std::make_unique<SignalWatch>(*sdl_, signal_event_);
    sdl_->StartTextInput();
    clock_ = BlinkClock(NowMs(), options.reduced_motion);
}

WindowHost::~WindowHost()
{
    Close();
}

// The order matters. The watcher pushes SDL events, so it is joined first; the painter refers to
// the bands, so it goes before them; the bands use SDL's X connection and window, so they go
// before both. Parts not yet made are skipped, which lets the constructor call this at any stage,
// and closed_ makes a second call do nothing.
void WindowHost::Close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    signals_.reset();
    painter_.reset();
    bands_.reset();
    if (staging_ != nullptr) {
        sdl_->FreeSurface(staging_);
        staging_ = nullptr;
    }
    if (window_ != nullptr) {
        sdl_->StopTextInput();
        sdl_->DestroyWindow(window_);
        window_ = nullptr;
    }
    if (video_up_) {
        sdl_->QuitSubSystem(SDL_INIT_VIDEO);
        video_up_ = false;
    }
}

void WindowHost::Finish(const TextScreen& screen)
{
    if (closed_) {
        return;
    }
    Present(screen);
    // The window is gone before leave_screen runs. The flag is false here and true when ShowError
    // ends the display.
    Close();
    if (options_.leave_screen) {
        options_.leave_screen(screen, false);
    }
}

void WindowHost::Abandon(EndReason)
{
    Close();
}

void WindowHost::ShowError(std::string_view line)
{
    if (closed_) {
        return;
    }
    Close();
    // No screen is passed in, so the last one presented is used, if there was one. The line is
    // written afterwards and thus follows whatever the callback puts out.
    if (options_.leave_screen && have_latest_) {
        options_.leave_screen(latest_, true);
    }
    WriteAll(STDOUT_FILENO, line);
}

int64_t WindowHost::NowMs()
{
    return MonotonicMs();
}

bool WindowHost::SetUpSurface()
{
    // Fetched again for each frame, since SDL discards the window surface when the window changes
    // size. SDL owns it; only staging_ is ours to free.
    surface_ = sdl_->GetWindowSurface(window_);
    if (surface_ == nullptr) {
        return false;
    }
    const SDL_PixelFormat* f = surface_->format;
    LayOut(surface_->w, surface_->h);
    if (f->BytesPerPixel == 4) {
        UsePixels({f->Rshift, f->Gshift, f->Bshift, f->Amask});
        // Render and Pixels choose their target by whether staging_ exists, so one left from
        // another pixel depth has to go.
        if (staging_ != nullptr) {
            sdl_->FreeSurface(staging_);
            staging_ = nullptr;
        }
        return true;
    }
    // A window of 16 or 24 bits per pixel: draw into a 32-bit surface and let SDL convert.
    if (staging_ == nullptr || staging_->w != surface_->w || staging_->h != surface_->h) {
        if (staging_ != nullptr) {
            sdl_->FreeSurface(staging_);
        }
        staging_ = sdl_->CreateRGBSurfaceWithFormat(0, surface_->w, surface_->h, 32,
                                                    SDL_PIXELFORMAT_XRGB8888);
        // The new surface holds no picture yet, so everything is drawn again. The default
        // PixelLayout has to agree with the XRGB8888 format requested above, and the colour table
        // is rebuilt for it.
        need_full_ = true;
        layout_ = PixelLayout{};
        table_valid_ = false;
    }
    return staging_ != nullptr;
}

bool WindowHost::SetUpBands()
{
    int w = 0, h = 0;
    sdl_->GetWindowSize(window_, &w, &h);
    // ServerSize costs a round trip, so it is asked only when a full redraw is due; other frames
    // use the stored answer. A failed query stores 0, which leaves SDL's size in force.
    if (need_full_ && !bands_->ServerSize(server_w_, server_h_)) {
        server_w_ = server_h_ = 0;
    }
    if (server_w_ > 0 && server_h_ > 0) {
        // Drawn for the window the server shows, not cut off where SDL believes it larger.
        w = std::min(w, server_w_);
        h = std::min(h, server_h_);
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    LayOut(w, h);
    // A buffer made anew holds none of the painter's earlier bands, so the painter has to start
    // over in it.
    if (bands_->Fit(w, h)) {
        painter_->Restart();
    }
    UsePixels(bands_->Layout());
    return bands_->Memory() != nullptr;
}

void WindowHost::LayOut(int w, int h)
{
    // SDL_WINDOW_FULLSCREEN is also one of the bits of SDL_WINDOW_FULLSCREEN_DESKTOP, so this test
    // holds in either mode.
    const bool full_screen = (sdl_->GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    if (scaler_.SetLayout(w, h, options_.aspect, full_screen)) {
        need_full_ = true;
    }
}

void WindowHost::UsePixels(const PixelLayout& layout)
{
    // Called for each frame, so the table is dropped only when the layout really differs; Render
    // builds the new one.
    if (layout != layout_) {
        layout_ = layout;
        table_valid_ = false;
    }
}

bool WindowHost::bands_shared() const
{
    return bands_ != nullptr && bands_->Shared();
}

PixelBuffer WindowHost::Pixels() const
{
    // With bands there is no whole picture in memory to hand out. Otherwise the result points into
    // the surface Render last drew to and is valid only until that surface is replaced.
    if (bands_ != nullptr) {
        return {};
    }
    const SDL_Surface* s = staging_ != nullptr ? staging_ : surface_;
    if (s == nullptr) {
        return {};
    }
    return {static_cast<uint8_t*>(s->pixels), s->w, s->h, s->pitch};
}

uint32_t WindowHost::PixelOf(uint8_t r8, uint8_t g8, uint8_t b8) const
{
    // With shifts 16, 8 and 0, the components 0x12, 0x34 and 0x56 give 0x123456. The alpha bits,
    // where the layout has them, are set to make the pixel opaque.
    return (uint32_t{r8} << layout_.red_shift) | (uint32_t{g8} << layout_.green_shift) |
           (uint32_t{b8} << layout_.blue_shift) | layout_.alpha_mask;
}

void WindowHost::Render(bool force_all)
{
    // The set-up comes first because it can raise need_full_ or drop the table, which the steps
    // below depend on. When it fails, nothing has been composed, so no change is lost.
    if (!have_latest_ || closed_ || !(bands_ != nullptr ? SetUpBands() : SetUpSurface())) {
        return;
    }
    const int64_t now = NowMs();
    // Kept so that Wait can tell when the blink phases have moved on from those drawn.
    phases_ = clock_.PhasesAt(now);
    const RasterSpan span = raster_.Compose(latest_, phases_);
    // A new pixel layout redraws every dot; a new palette only the dots it recolours.
    const bool new_layout = !table_valid_;
    if (!table_valid_ || latest_.dac != table_dac_) {
        table_ = BuildPixelTable(latest_.dac, layout_);
        // The alpha bits are taken out of white so that inverting leaves the pixels opaque.
        flash_table_ = InvertedTable(table_, PixelOf(0xFF, 0xFF, 0xFF) & ~layout_.alpha_mask);
        table_dac_ = latest_.dac;
        table_valid_ = true;
        ++table_builds_;
        force_all = true;
    }
    // True both when a flash starts and when it runs out; either way the other table applies to
    // the whole picture.
    if (FlashDue(now) != flash_shown_) {
        flash_shown_ = !flash_shown_;
        force_all = true;
    }
    const PixelTable& table = flash_shown_ ? flash_table_ : table_;
    if (bands_ != nullptr) {
        RenderBands(force_all, new_layout, table, span);
        return;
    }
    SDL_Surface* target = staging_ != nullptr ? staging_ : surface_;
    const PixelBuffer out{static_cast<uint8_t*>(target->pixels), target->w, target->h,
                          target->pitch};
    if (need_full_) {
        // A new size or an exposure: the border too, and the whole window to the screen.
        scaler_.DrawBorder(out, PixelOf(0, 0, 0));
        scaler_.DrawAll(raster_, table, out);
        if (staging_ != nullptr) {
            sdl_->UpperBlit(staging_, nullptr, surface_, nullptr);
        }
        sdl_->UpdateWindowSurface(window_);
        drawn_table_ = table;
        need_full_ = false;
        ++frames_shown_;
        return;
    }
    DrawnAreas drawn;
    // After a layout change drawn_table_ holds pixels of the old format, so comparing it with the
    // new table would say nothing about colours; the whole picture is drawn instead.
    if (force_all && new_layout) {
        drawn.Add(scaler_.DrawAll(raster_, table, out));
    } else if (force_all) {
        // A palette change or a flash: the dots whose colour it changes, the border stays.
        std::array<PixelRect, ScreenRows> areas;
        const int n = scaler_.DrawRecoloured(raster_, drawn_table_, table, out, areas);
        for (int i = 0; i < n; ++i) {
            drawn.Add(areas[static_cast<size_t>(i)]);
        }
    }
    // Updated only after DrawRecoloured, which finds the dots to redraw by comparing the old table
    // with the new.
    drawn_table_ = table;
    DrawChangedCells(scaler_, raster_, table, out, span, drawn);
    for (int i = 0; i < drawn.count && staging_ != nullptr; ++i) {
        // A copy, because SDL writes the clipped rectangle back through the destination pointer,
        // and drawn.rects is still needed for the update below.
        SDL_Rect area = drawn.rects[static_cast<size_t>(i)];
        sdl_->UpperBlit(staging_, &area, surface_, &area);
    }
    if (drawn.count > 0) {
        sdl_->UpdateWindowSurfaceRects(window_, drawn.rects.data(), drawn.count);
        ++frames_shown_;
    }
}

void WindowHost::RenderBands(bool force_all, bool new_layout, const PixelTable& table,
                             const RasterSpan& span)
{
    // The window areas to show: all of it after a new size or an exposure, else those of
    // the palette's change and of the cells the raster redrew.
    std::vector<PixelRect>& areas = band_areas_;
    // The vector is a member so that its storage is reused from frame to frame. Areas may overlap
    // where recoloured dots and changed cells meet; those pixels are then painted twice, with the
    // same result.
    areas.clear();
    if (need_full_) {
        areas.push_back({0, 0, scaler_.window_width(), scaler_.window_height()});
    } else {
        if (force_all && new_layout) {
            areas.push_back(scaler_.AreaOf(0, 0, RasterWidth, RasterHeight));
        } else if (force_all) {
            scaler_.RecolouredAreas(raster_, drawn_table_, table, areas);
        }
        for (int row = span.first_cell_row; row <= span.last_cell_row; ++row) {
            const int c0 = span.first_col[static_cast<size_t>(row)];
            const int c1 = span.last_col[static_cast<size_t>(row)];
            if (c0 <= c1) {
                areas.push_back(scaler_.AreaOf(c0 * CellDotsWide, row * CellDotsHigh,
                                               (c1 + 1) * CellDotsWide, (row + 1) * CellDotsHigh));
            }
        }
    }
    need_full_ = false;
    drawn_table_ = table;
    bool drawn = false;
    for (const PixelRect& area : areas) {
        if (area.w > 0 && area.h > 0) {
            painter_->Paint(scaler_, raster_, table, PixelOf(0, 0, 0), area);
            drawn = true;
        }
    }
    // A frame without visible areas sends nothing and is not counted.
    if (drawn) {
        painter_->EndFrame();
        ++frames_shown_;
    }
}

void WindowHost::Present(const TextScreen& screen)
{
    if (closed_) {
        return;
    }
    // The host keeps its own copy, so Wait can redraw for a blink or an exposure without the
    // caller.
    latest_ = screen;
    have_latest_ = true;
    Render(false);
}

void WindowHost::Bell()
{
    // The flash is the fallback: it is skipped when beep_ reports success or when the clock is
    // steady.
    if (closed_ || (beep_ && beep_()) || clock_.Steady()) {
        return;
    }
    const int64_t now = NowMs();
    // A bell during a flash does not prolong it, so a run of bells cannot push its end back.
    if (!FlashDue(now)) {
        flash_until_ms_ = now + FlashMs;
        Render(false);
    }
}

void WindowHost::ToggleFullscreen()
{
    const bool full = (sdl_->GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    sdl_->SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Only marks the window; the drawing is left to the next Render.
    need_full_ = true;
}

void WindowHost::HandleEvent(const SDL_Event& event)
{
    switch (event.type) {
    // The exception passes through PumpEvents to the caller of Poll or Wait. Inputs still queued
    // at that point are not delivered.
    case SDL_QUIT: throw RunEnded(EndReason::WindowClosed);
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: throw RunEnded(EndReason::WindowClosed);
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        // Only noted here, so a burst of resize events drained together leads to one redraw.
        case SDL_WINDOWEVENT_RESTORED: need_full_ = true; break;
        default: break;
        }
        return;
    case SDL_KEYDOWN: {
        const SDL_Keysym& k = event.key.keysym;
        KeyPress press;
        press.scancode = k.scancode;
        // SDL's key symbol ignores Shift, so Shift+A still arrives as 'a', with the shift told by
        // `mods`.
        press.letter = k.sym >= 'a' && k.sym <= 'z' ? static_cast<char32_t>(k.sym) : 0;
        press.mods = ModsOf(k.mod);
        keys_.KeyDown(press, inputs_);
        return;
    }
    case SDL_TEXTINPUT: keys_.Text(event.text.text, inputs_); return;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_MIDDLE) {
            inputs_.push_back({WindowInput::Type::PasteSelection, {}});
        }
        return;
    default:
        if (event.type == signal_event_ && signal_event_ != 0) {
            throw RunEnded(EndReason::WindowClosed, event.user.code);
        }
        return;
    }
}

void WindowHost::PasteText(const char* utf8)
{
    if (utf8 == nullptr) {
        return;
    }
    const std::string bytes = PastedTextToCp437(utf8);
    if (bytes.empty()) {
        return;
    }
    // The keys of one paste share a number, raised before use because Deliver takes 0 to mean a
    // typed key. Text that converts to nothing uses up no number.
    ++pastes_;
    for (const char c : bytes) {
        // Through uint8_t, so that CP437 codes above 0x7F do not turn negative where char is
        // signed.
        const auto b = static_cast<uint8_t>(c);
        inputs_.push_back({WindowInput::Type::Key, b == 0x0D ? KeyEnter : KeyOfChar(b), pastes_});
    }
}

int WindowHost::Deliver(KeySink& sink)
{
    std::vector<WindowInput> inputs;
    // Taking the queue leaves inputs_ empty, so what PasteText adds during the loop can be told
    // apart from this batch.
    inputs.swap(inputs_);
    int delivered = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The insert below may move the vector's storage, so `in` must not be used after it; for
        // the same reason the loop counts by index.
        const WindowInput& in = inputs[i];
        using T = WindowInput::Type;
        switch (in.type) {
        case T::Key:
            if (in.paste != 0) {
                sink.PastedKey(in.key, in.paste);
            } else {
                sink.Key(in.key);
            }
            ++delivered;
            break;
        case T::Break:
            ++delivered;
            sink.Break();
            break;
        case T::ToggleFullscreen: ToggleFullscreen(); break;
        case T::PasteClipboard:
        case T::PasteSelection: {
            char* text = in.type == T::PasteClipboard ? sdl_->GetClipboardText()
                                                      : sdl_->GetPrimarySelectionText();
            PasteText(text);
            sdl_->free(text);
            // The pasted keys go out after the inputs still in this batch.
            std::vector<WindowInput> pasted;
            pasted.swap(inputs_);
            // Inserted straight after the paste request: with a, paste, b in the batch and xy on
            // the clipboard, the sink gets a, x, y, b.
            inputs.insert(inputs.begin() + static_cast<std::ptrdiff_t>(i) + 1, pasted.begin(),
                          pasted.end());
            break;
        }
        }
    }
    // Counts keys and breaks only; a full-screen toggle or a paste request by itself does not
    // count as input for Wait.
    return delivered;
}

int WindowHost::PumpEvents(KeySink& sink)
{
    if (closed_) {
        return 0;
    }
    SDL_Event event;
    while (sdl_->PollEvent(&event) == 1) {
        HandleEvent(event);
    }
    // Told before Deliver runs, so that inputs keys_ adds at this point still go out in the same
    // batch.
    keys_.EndOfEvents(inputs_);
    return Deliver(sink);
}

void WindowHost::Poll(KeySink& sink)
{
    PumpEvents(sink);
    // Unlike Wait, this draws only for a size change or an exposure; a blink change alone is left
    // alone here.
    if (need_full_) {
        Render(true);
    }
}

void WindowHost::Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input)
{
    int delivered = PumpEvents(sink);
    // closed_ is tested on each pass because the sink runs inside PumpEvents and may have closed
    // the host.
    for (int64_t now = NowMs(); !closed_ && !WaitDone(delivered, wake_on_input, now, deadline_ms);
         now = NowMs()) {
        // Blink changes, the end of a flash and exposure are drawn while waiting.
        if (need_full_ || (have_latest_ && clock_.PhasesAt(now) != phases_) ||
            FlashDue(now) != flash_shown_) {
            Render(false);
        }
        // The sleep lasts until the earliest moment that matters, a negative value meaning none.
        // With now 800, deadline 1000, flash end 900 and blink change 850, the timeout is 50 ms.
        int64_t until = deadline_ms;
        if (flash_shown_ && (until < 0 || flash_until_ms_ < until)) {
            until = flash_until_ms_;
        }
        if (have_latest_) {
            const int64_t blink = clock_.NextChangeMs(now, VgaRaster::UsesTextBlink(latest_),
                                                      VgaRaster::UsesCursorBlink(latest_));
            if (blink >= 0 && (until < 0 || blink < until)) {
                until = blink;
            }
        }
        // Drawing above took time, so the clock is read again. A moment already past gives 0, and
        // a distant one is cut to what an int holds.
        now = NowMs();
        const int timeout =
            until < 0 ? -1 : static_cast<int>(std::clamp<int64_t>(until - now, 0, INT_MAX));
        SDL_Event event;
        if (sdl_->WaitEventTimeout(&event, timeout) == 1) {
            // WaitEventTimeout has already taken this event off the queue, so it is handled here
            // before PumpEvents drains the rest.
            HandleEvent(event);
            delivered += PumpEvents(sink);
        }
    }
}

} // namespace korveld
