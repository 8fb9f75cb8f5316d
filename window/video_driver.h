// Which of SDL's video drivers the window may run on. SDL falls back to drivers that show
// nothing on any screen (`offscreen`, `dummy` and its `evdev` variant) when no display
// answers; a window there would run unseen, so they are taken only when asked for by name.
#pragma once

#include <string>
#include <string_view>

namespace korveld {

// True when the window may use the video driver SDL opened, `driver`, given the value of
// SDL_VIDEODRIVER (`requested`: empty when unset; a comma-separated list of names, in any
// case). A driver that draws on a screen is always taken; one that does not, only when
// `requested` names it.
bool VideoDriverAccepted(std::string_view driver, std::string_view requested);

// The drivers to offer SDL when SDL_VIDEODRIVER is unset, as SDL's comma-separated list:
// those of the display servers the environment names (`x11` for DISPLAY, `wayland` for
// WAYLAND_DISPLAY), so that SDL neither tries a server nobody named nor falls back to a
// stand-in. Empty when neither is set: SDL chooses.
std::string VideoDriversToTry(bool display_set, bool wayland_display_set);

} // namespace korveld
