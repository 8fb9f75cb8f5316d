// The window on an X server of the test's own (Xvfb): drawn in bands, with the band in memory
// shared with the server or sent over the connection (a server without MIT-SHM), it shows
// pixel for pixel what the window surface shows, read back from the server, at whole
// multiples and with the sharp scaler in between, and through a fade step, a change of cells
// and the bell's flash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/console.h"
#include "sdl/sdl_api.h"
#include "tests/support/xvfb.h"
#include "window/window_host.h"

// Last: Xlib's macros (KeyPress, None) clash with names above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// For the sanitizer build, which reads it at the end: SDL's X11 video driver runs in this
// process here, and D-Bus under it keeps its connection data until the process ends (the
// same as tests/window/x11_leaks.supp says for the program).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

namespace korveld {
namespace {

const SdlApi& Sdl()
{
    const SdlApi* sdl = LoadedSdl();
    EXPECT_NE(sdl, nullptr);
    return *sdl;
}

struct Shot {
    int w = 0, h = 0;
    std::vector<uint32_t> pixels; // colour bits only
    bool operator==(const Shot&) const = default;
};

// The surface's pixels as the host last presented them.
Shot SurfaceShot(const WindowHost& host)
{
    const PixelBuffer p = host.Pixels();
    Shot s{p.width, p.height, {}};
    for (int y = 0; y < p.height; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(p.pixels + static_cast<size_t>(y) * p.pitch);
        for (int x = 0; x < p.width; ++x) {
            s.pixels.push_back(row[x] & 0xFFFFFFu);
        }
    }
    return s;
}

// The window's pixels as the X server has them, after everything the host sent.
Shot ServerShot(const WindowHost& host)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (Sdl().GetWindowWMInfo(host.window(), &info) != SDL_TRUE) {
        ADD_FAILURE() << "no X11 window";
        return {};
    }
    Display* d = info.info.x11.display;
    XSync(d, False);
    XWindowAttributes a{};
    XGetWindowAttributes(d, info.info.x11.window, &a);
    XImage* image = XGetImage(d, info.info.x11.window, 0, 0, static_cast<unsigned>(a.width),
                              static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        ADD_FAILURE() << "XGetImage failed";
        return {};
    }
    Shot s{a.width, a.height, {}};
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            s.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
        }
    }
    XDestroyImage(image);
    return s;
}

// Where two shots first differ, for the failure message.
std::string FirstDifference(const Shot& a, const Shot& b)
{
    if (a.w != b.w || a.h != b.h) {
        return std::to_string(a.w) + "x" + std::to_string(a.h) + " against " + std::to_string(b.w) +
               "x" + std::to_string(b.h);
    }
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            return "first at " + std::to_string(i % static_cast<size_t>(a.w)) + "," +
                   std::to_string(i / static_cast<size_t>(a.w));
        }
    }
    return "none";
}

// This test opens a dozen windows one after another on its own server, each with SDL's video
// started anew; on a heavily loaded machine SDL now and then finds the server not taking its
// connection yet ("x11 not available"). A window is tried again for up to 2 s.
void OpenWindow(std::optional<WindowHost>& host, const WindowOptions& options)
{
    for (int tries = 0; !host && tries < 40; ++tries) {
        try {
            host.emplace(options);
        } catch (const WindowUnavailable&) {
            ::usleep(50'000);
        }
    }
}

struct Layout {
    const char* what;
    int scale;
    bool aspect = false;
    int resize_w = 0, resize_h = 0; // a window made this size after it opened
};

// The shots of one window through the steps: the screen, a fade step, changed cells, the
// bell's flash.
std::vector<Shot> ShotsOf(const Layout& l, bool window_sized_buffer)
{
    WindowOptions options;
    options.scale = l.scale;
    options.aspect = l.aspect;
    options.window_sized_buffer = window_sized_buffer;
    std::optional<WindowHost> opened;
    OpenWindow(opened, options);
    if (!opened) {
        ADD_FAILURE() << l.what << ": the window never opened";
        return {};
    }
    WindowHost& host = *opened;
    EXPECT_EQ(host.drawn_in_bands(), !window_sized_buffer) << l.what;
    Console con(host);
    if (l.resize_w > 0) {
        // On the screen in full, so that the server has all of it to read back.
        Sdl().SetWindowSize(host.window(), l.resize_w, l.resize_h);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (Sdl().GetWindowWMInfo(host.window(), &info) == SDL_TRUE) {
            XMoveWindow(info.info.x11.display, info.info.x11.window, 0, 0);
        }
    }
    con.PauseMs(200); // the window mapped, exposed and at its size
    // Every character in every attribute without blink, across the screen.
    con.SetCursorShape(CursorHidden);
    for (int i = 0; i < ScreenCells - 80; ++i) {
        con.Screen().cells[static_cast<size_t>(i)] =
            Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>((i / 3) % 128)};
    }
    const auto shot = [&] { return window_sized_buffer ? SurfaceShot(host) : ServerShot(host); };
    std::vector<Shot> shots;
    con.Present();
    shots.push_back(shot());
    Dac dac{};
    con.ReadDacBlock(dac);
    for (auto& v : dac) {
        v = static_cast<uint8_t>(v * 3 / 4);
    }
    con.WriteDacBlock(dac);
    con.Present();
    shots.push_back(shot());
    con.MoveCursor(30, 12);
    con.SetTextAttr(0x4E);
    con.PutText("\xDB\xB0 bands \xC4\xC4");
    con.Present();
    shots.push_back(shot());
    con.PutChar(7); // no beep set: the picture flashes
    shots.push_back(shot());
    return shots;
}

TEST(WindowBands, ShowWhatTheWindowSurfaceShows)
{
    for (const bool shared : {true, false}) {
        test::Xvfb x("3840x2160x24", shared ? std::vector<std::string>{}
                                            : std::vector<std::string>{"-extension", "MIT-SHM"});
        ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", x.display.c_str(), 1);
        ::unsetenv("SDL_VIDEODRIVER");
        ::unsetenv("WAYLAND_DISPLAY");
        {
            std::optional<WindowHost> probe;
            OpenWindow(probe, WindowOptions{});
            ASSERT_TRUE(probe.has_value()) << "the window never opened on " << x.display;
            EXPECT_TRUE(probe->drawn_in_bands());
            EXPECT_EQ(probe->bands_shared(), shared);
        }
        const Layout layouts[] = {
            {"1x", 1},
            {"2x", 2},
            {"3840x2160: 3600x2000 framed", 1, false, 3840, 2160},
            {"4:3 in 1000x700: rows mixed", 1, true, 1000, 700},
            {"shrunk to 500x300: both ways mixed", 1, false, 500, 300},
            {"4:3 in 3000x2000: 2160x1620, rows mixed", 1, true, 3000, 2000},
        };
        for (const Layout& l : layouts) {
            const std::string at = std::string(l.what) + (shared ? ", shared" : ", sent");
            const std::vector<Shot> want = ShotsOf(l, true);
            const std::vector<Shot> got = ShotsOf(l, false);
            ASSERT_EQ(want.size(), 4u) << at;
            ASSERT_EQ(got.size(), want.size()) << at;
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_GT(want[i].w, 0) << at;
                EXPECT_TRUE(got[i] == want[i])
                    << at << ", step " << i << ": " << FirstDifference(got[i], want[i]);
            }
            // The steps change what is shown.
            EXPECT_FALSE(want[0] == want[1]) << at;
            EXPECT_FALSE(want[1] == want[2]) << at;
            EXPECT_FALSE(want[2] == want[3]) << at;
        }
    }
}

// On a server without a window manager a full-screen window keeps its size, while SDL takes
// the display's: the picture is drawn for the window the server shows, never cut off.
TEST(WindowBands, FullScreenWithoutAWindowManagerShowsTheWholePicture)
{
    test::Xvfb x("1920x1080x24");
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", x.display.c_str(), 1);
    ::unsetenv("SDL_VIDEODRIVER");
    ::unsetenv("WAYLAND_DISPLAY");
    WindowOptions options;
    options.scale = 2;
    WindowHost host(options);
    ASSERT_TRUE(host.drawn_in_bands());
    Console con(host);
    con.PauseMs(200);
    con.SetCursorShape(CursorHidden);
    for (int i = 0; i < ScreenCells; ++i) {
        con.Screen().cells[static_cast<size_t>(i)] =
            Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>((i / 3) % 128)};
    }
    con.Present();
    const Shot windowed = ServerShot(host);
    ASSERT_EQ(windowed.w, 1440);
    Sdl().SetWindowFullscreen(host.window(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    con.PauseMs(300); // SDL's new size reported
    con.Screen().cells[0] = Cell{'A', 0x1F};
    con.Present();
    const Shot full = ServerShot(host);
    ASSERT_EQ(full.w, 1440) << "the server's window kept its size";
    // Everything but the first cell, which changed, is as it was: the same 2x picture.
    const auto outside_first_cell = [](const Shot& s) {
        std::vector<uint32_t> rest;
        for (int y = 0; y < s.h; ++y) {
            for (int px = 0; px < s.w; ++px) {
                if (px >= 18 || y >= 32) {
                    rest.push_back(s.pixels[static_cast<size_t>(y * s.w + px)]);
                }
            }
        }
        return rest;
    };
    EXPECT_TRUE(outside_first_cell(full) == outside_first_cell(windowed))
        << FirstDifference(full, windowed);
    EXPECT_FALSE(full == windowed) << "the changed cell is shown";
}

} // namespace
} // namespace korveld
