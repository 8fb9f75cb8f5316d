// The band target of a window on SDL's X11 video driver: the memory of an image as wide as
// the window and a quarter of its height (at least MinBandBytes), shared with the X server,
// put into the window with XShmPutImage; where the server cannot share memory with us (a
// display on another machine, a server without the extension), the same image sent over the
// connection with XPutImage. libX11 and libXext are loaded at run time, as SDL is; SDL's X11
// driver has them loaded already.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "window/band_painter.h"

struct SDL_Window;

namespace korveld {

struct SdlApi;

class X11Bands : public BandTarget {
  public:
    // The smallest buffer: 364 rows at 720 pixels across.
    static constexpr size_t MinBandBytes = size_t{1} << 20;

    // Makes the buffer fit a window of `width` x `height`: rows of `width` pixels, a quarter
    // of `height` of them (8.3 MB at 3840x2160). A buffer of a few rows would do, but each
    // time it is full the program waits for the server, and that wait costs the program more
    // than drawing the pixels: with a quarter of the window a fade step waits once or not at
    // all. Returns true when the buffer was made anew (nothing in it waits for the server).
    virtual bool Fit(int width, int height) = 0;
    // Where the window's visual keeps the colour components of a pixel.
    virtual PixelLayout Layout() const = 0;
    // The image is in memory shared with the server (else it goes over the connection).
    virtual bool Shared() const = 0;
    // The window's size as the X server has it (one round trip). Without a window manager a
    // full-screen window keeps its size there, while SDL reports the display's.
    virtual bool ServerSize(int& width, int& height) const = 0;
};

// The band target of `window`, `width` x `height`, on the X connection SDL opened for it.
// nullptr, with the reason in `why`, when the window is not on X11, its visual has no 32-bit
// pixels of 8-bit red, green and blue, or libX11 or libXext lacks a function.
std::unique_ptr<X11Bands> OpenX11Bands(const SdlApi& sdl, SDL_Window* window, int width, int height,
                                       std::string* why);

} // namespace korveld
