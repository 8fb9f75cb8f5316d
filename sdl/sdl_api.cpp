// Resolving the SDL function table with dlopen/dlsym. The handle is never closed: SDL runs
// threads of its own (the audio device's) whose code must stay mapped for as long as the
// process lives.
#include "sdl/sdl_api.h"

#include <dlfcn.h>

#include <type_traits>

namespace korveld {

std::optional<SdlApi> LoadSdlApi(const char* library, std::string* why)
{
    const auto fail = [why](std::string reason) -> std::optional<SdlApi> {
        if (why) {
            *why = std::move(reason);
        }
        return std::nullopt;
    };
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        return fail(error ? error : library);
    }
    SdlApi api;
    std::string missing; // the functions not found, comma-separated
    const auto resolve = [&](auto& pointer, const char* name) {
        void* address = dlsym(handle, name);
        if (!address) {
            missing += missing.empty() ? name : std::string(", ") + name;
            return;
        }
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(address);
    };
#define KORVELD_SDL_RESOLVE(name) resolve(api.name, "SDL_" #name);
    KORVELD_SDL_FUNCTIONS(KORVELD_SDL_RESOLVE)
#undef KORVELD_SDL_RESOLVE
    if (!missing.empty()) {
        return fail(std::string(library) + " lacks " + missing);
    }
    return api;
}

namespace {

extern "C" int IgnoreXError(void*, void*)
{
    return 0;
}

} // namespace

void LetXErrorsPass()
{
    // Only the libX11 SDL has loaded already; never a load of our own.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return;
    }
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto* set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"))) {
        set(IgnoreXError);
    }
    dlclose(x11);
}

const SdlApi* LoadedSdl()
{
    // A function-local static is initialised exactly once; other threads block until it is.
    static const std::optional<SdlApi> api = LoadSdlApi(SdlLibraryName);
    return api ? &*api : nullptr;
}

} // namespace korveld
