// The SDL video functions the window uses, found at run time in libSDL2 with dlopen, so the
// program starts without SDL and a terminal user never loads it. Only window/*_sdl.cpp and
// the tests of the window use this.
#pragma once

#include <SDL.h>

#include <string>

namespace korveld {

#define KORVELD_SDL_VIDEO_FUNCTIONS(X)                                                          \
    X(SDL_SetHint)                                                                             \
    X(SDL_InitSubSystem)                                                                       \
    X(SDL_QuitSubSystem)                                                                       \
    X(SDL_GetError)                                                                            \
    X(SDL_GetCurrentVideoDriver)                                                               \
    X(SDL_GetDisplayUsableBounds)                                                              \
    X(SDL_CreateWindow)                                                                        \
    X(SDL_DestroyWindow)                                                                       \
    X(SDL_SetWindowMinimumSize)                                                                \
    X(SDL_GetWindowSize)                                                                       \
    X(SDL_GetWindowFlags)                                                                      \
    X(SDL_GetWindowID)                                                                         \
    X(SDL_SetWindowFullscreen)                                                                 \
    X(SDL_GetWindowSurface)                                                                    \
    X(SDL_UpdateWindowSurface)                                                                 \
    X(SDL_UpdateWindowSurfaceRects)                                                            \
    X(SDL_CreateRGBSurfaceWithFormat)                                                          \
    X(SDL_FreeSurface)                                                                         \
    X(SDL_UpperBlit)                                                                           \
    X(SDL_PollEvent)                                                                           \
    X(SDL_WaitEventTimeout)                                                                    \
    X(SDL_PushEvent)                                                                           \
    X(SDL_RegisterEvents)                                                                      \
    X(SDL_StartTextInput)                                                                      \
    X(SDL_StopTextInput)                                                                       \
    X(SDL_GetClipboardText)                                                                    \
    X(SDL_SetClipboardText)                                                                    \
    X(SDL_free)

struct SdlVideo {
#define KORVELD_SDL_POINTER(name) decltype(&::name) name = nullptr;
    KORVELD_SDL_VIDEO_FUNCTIONS(KORVELD_SDL_POINTER)
#undef KORVELD_SDL_POINTER
    // Optional: newer than the oldest SDL the window runs on.
    decltype(&::SDL_GetPrimarySelectionText) SDL_GetPrimarySelectionText = nullptr;
};

// The functions, loaded on first use; nullptr with `error` set when libSDL2 is missing or
// lacks one of them.
const SdlVideo* LoadSdlVideo(std::string& error);

} // namespace korveld
