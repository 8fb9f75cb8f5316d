// Loading the AdPlug renderer plugin. It is looked for beside the running program (the build
// tree) and in the plugin folder of an installed program, given relative to the program's
// own folder so an installed tree can be moved. The handle is never closed: the audio
// device's thread runs the plugin's code until the process ends.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string>

#include "music/renderer_api.h"

#ifndef KORVELD_PLUGIN_DIR_FROM_BIN
#define KORVELD_PLUGIN_DIR_FROM_BIN "../libexec/korveld"
#endif

namespace korveld {
namespace {

constexpr const char* PluginFile = "korveld-adplug.so";

// The folder of the running program, or "" when it cannot be told.
std::string ProgramDir()
{
    std::array<char, 4096> path{};
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string dir(path.data(), static_cast<size_t>(n));
    const auto slash = dir.rfind('/');
    return slash == std::string::npos ? std::string() : dir.substr(0, slash);
}

const RendererApi* Load()
{
    const std::string dir = ProgramDir();
    if (dir.empty()) {
        return nullptr;
    }
    for (const std::string& folder : {dir, dir + "/" + KORVELD_PLUGIN_DIR_FROM_BIN}) {
        void* handle = dlopen((folder + "/" + PluginFile).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            continue;
        }
        using Entry = const RendererApi* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, RendererEntryName));
        const RendererApi* api = entry ? entry() : nullptr;
        if (api && api->create && api->destroy && api->start && api->stop && api->render) {
            return api;
        }
    }
    return nullptr;
}

} // namespace

const RendererApi* PluginAdplugRenderer()
{
    // A function-local static is initialised exactly once; other threads block until it is.
    static const RendererApi* const api = Load();
    return api;
}

} // namespace korveld
