// The band target of a window on SDL's X11 video driver: the memory of an image of BandBytes,
// rows of the window's width, shared with the X server, put into the window with XShmPutImage;
// where the server cannot share memory with us (a display on another machine, a server without the
// extension), the same image sent over the connection with XPutImage. libX11 and libXext
// are loaded at run time, as SDL is; SDL's X11 driver has them loaded already.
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
    // The buffer's size: 68 rows at 3840 pixels across, 364 at 720.
    static constexpr size_t BandBytes = size_t{1} << 20;

    // Makes the buffer hold rows of `width` pixels; returns true when it was made anew
    // (nothing in it waits for the server then).
    virtual bool Fit(int width) = 0;
    // Where the window's visual keeps the colour components of a pixel.
    virtual PixelLayout Layout() const = 0;
    // The image is in memory shared with the server (else it goes over the connection).
    virtual bool Shared() const = 0;
};

// The band target of `window`, `width` pixels across, on the X connection SDL opened for it.
// nullptr, with the reason in `why`, when the window is not on X11, its visual has no 32-bit
// pixels of 8-bit red, green and blue, or libX11 or libXext lacks a function.
std::unique_ptr<X11Bands> OpenX11Bands(const SdlApi& sdl, SDL_Window* window, int width,
                                       std::string* why);

} // namespace korveld
