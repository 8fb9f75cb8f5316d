// Loads libSDL2 with dlopen and looks up the video functions by name.
#include "window/sdl_video.h"

#include <dlfcn.h>

namespace korveld {

// The first call's outcome is final: later calls return the same table or the same error without
// trying again. The library is never closed, so the pointers stay valid.
const SdlVideo* LoadSdlVideo(std::string& error)
{
    static SdlVideo video;
    static bool loaded = false;
    static std::string load_error;
    if (!loaded) {
        loaded = true;
        // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL
        // keeps SDL's names out of global lookup.
        void* lib = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            load_error = "cannot load libSDL2-2.0.so.0";
        }
// Once load_error is set the remaining lookups are skipped, so the message names the first missing
// function.
#define KORVELD_SDL_RESOLVE(name)                                                               \
    if (lib != nullptr && load_error.empty()) {                                                \
        video.name = reinterpret_cast<decltype(video.name)>(::dlsym(lib, #name));              \
        if (video.name == nullptr) {                                                           \
            load_error = "libSDL2 has no " #name;                                              \
        }                                                                                      \
    }
        KORVELD_SDL_VIDEO_FUNCTIONS(KORVELD_SDL_RESOLVE)
#undef KORVELD_SDL_RESOLVE
        if (lib != nullptr) {
            // A null result here is no error, so callers must test this pointer before use.
            video.SDL_GetPrimarySelectionText =
                reinterpret_cast<decltype(video.SDL_GetPrimarySelectionText)>(
                    ::dlsym(lib, "SDL_GetPrimarySelectionText"));
        }
    }
    if (!load_error.empty()) {
        error = load_error;
        return nullptr;
    }
    return &video;
}

} // namespace korveld
