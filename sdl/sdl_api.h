// libSDL2, loaded at run time. korveld is not linked against SDL, so the dynamic loader maps
// neither it nor the many libraries behind it when the program starts; the first user of SDL
// (the audio thread, a window host) loads it on its own thread with LoadedSdl(). SDL's
// headers are compiled in for the types and constants only.
// SDL's hints and its subsystem init and quit are not safe to call from two threads at once.
// The program keeps them apart by order, not by a lock (a lock held by an audio thread stuck
// in a driver would hang the end): a window host sets up SDL before the player starts its
// audio thread and quits only after the player has shut down.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>

// From SDL_syswm.h, whose other declarations bring in the window systems' own headers: the
// one function of it in the table, for a window's system handles (its X11 display and window).
struct SDL_SysWMinfo;
extern "C" DECLSPEC SDL_bool SDLCALL SDL_GetWindowWMInfo(SDL_Window* window, SDL_SysWMinfo* info);

namespace korveld {

// Every SDL function the program calls, by its name without the "SDL_" prefix. To call a new
// one, add it here: it is resolved with the others, and a library that lacks it counts as no
// SDL at all.
#define KORVELD_SDL_FUNCTIONS(X)                                                                   \
    /* hints, subsystems, errors, per-thread state */                                              \
    X(SetHint)                                                                                     \
    X(SetHintWithPriority)                                                                         \
    X(InitSubSystem)                                                                               \
    X(QuitSubSystem)                                                                               \
    X(WasInit)                                                                                     \
    X(GetError)                                                                                    \
    X(GetCurrentVideoDriver)                                                                       \
    X(TLSCleanup)                                                                                  \
    /* audio */                                                                                    \
    X(OpenAudioDevice)                                                                             \
    X(CloseAudioDevice)                                                                            \
    X(PauseAudioDevice)                                                                            \
    X(LockAudioDevice)                                                                             \
    X(UnlockAudioDevice)                                                                           \
    /* video: the window, its surface, events, text input, clipboard */                            \
    X(GetDisplayUsableBounds)                                                                      \
    X(CreateWindow)                                                                                \
    X(DestroyWindow)                                                                               \
    X(SetWindowMinimumSize)                                                                        \
    X(GetWindowFlags)                                                                              \
    X(GetWindowID)                                                                                 \
    X(SetWindowFullscreen)                                                                         \
    X(GetWindowSize)                                                                               \
    X(SetWindowSize)                                                                               \
    X(GetWindowWMInfo)                                                                             \
    X(GetWindowSurface)                                                                            \
    X(UpdateWindowSurface)                                                                         \
    X(UpdateWindowSurfaceRects)                                                                    \
    X(CreateRGBSurfaceWithFormat)                                                                  \
    X(FreeSurface)                                                                                 \
    X(UpperBlit)                                                                                   \
    X(PollEvent)                                                                                   \
    X(WaitEventTimeout)                                                                            \
    X(PushEvent)                                                                                   \
    X(RegisterEvents)                                                                              \
    X(StartTextInput)                                                                              \
    X(StopTextInput)                                                                               \
    X(GetClipboardText)                                                                            \
    X(SetClipboardText)                                                                            \
    X(GetPrimarySelectionText)                                                                     \
    X(free)

// The resolved functions, each a pointer of the SDL function's own type:
// `sdl.OpenAudioDevice(nullptr, 0, &want, &have, 0)`.
struct SdlApi {
#define KORVELD_SDL_POINTER(name) decltype(&::SDL_##name) name = nullptr;
    KORVELD_SDL_FUNCTIONS(KORVELD_SDL_POINTER)
#undef KORVELD_SDL_POINTER
};

// Where SDL's X11 video driver is up: an X protocol error (a request about a window that is
// already gone, as one may be at the end) is let pass instead of Xlib's default, which ends
// the process with status 1. Does nothing where libX11 is not loaded.
void LetXErrorsPass();

// The shared library LoadedSdl() opens.
inline constexpr const char* SdlLibraryName = "libSDL2-2.0.so.0";

// Opens the shared library `library` and resolves every function of SdlApi from it. Returns
// nullopt when the library cannot be opened or lacks any of them, with the reason in `why`
// (when given). The library stays loaded for the rest of the process, whatever the result.
std::optional<SdlApi> LoadSdlApi(const char* library, std::string* why = nullptr);

// The process's SDL: loaded from SdlLibraryName by the first call, on the caller's thread.
// Calls from other threads meanwhile wait for that one and get the same answer. nullptr
// when there is no usable SDL: the caller then goes without sound or window, quietly.
const SdlApi* LoadedSdl();

} // namespace korveld
