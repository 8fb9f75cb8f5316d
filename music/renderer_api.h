// The renderer as the real player drives it: a table of plain functions over an opaque
// renderer. The program takes the table from a plugin loaded at run time on the audio thread
// (korveld-adplug.so, which carries AdPlug), so neither AdPlug nor the libraries behind it
// are mapped when the program starts; tests and benchmarks may take the same table linked in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korveld {

struct RendererApi {
    // A renderer at `rate_hz` with nothing playing; nullptr when it cannot be made.
    void* (*create)(int rate_hz) = nullptr;
    void (*destroy)(void* renderer) = nullptr;
    // AdplugRenderer::Start, Stop and Render over `samples` interleaved 16-bit values.
    bool (*start)(void* renderer, const uint8_t* module, size_t size) = nullptr;
    void (*stop)(void* renderer) = nullptr;
    void (*render)(void* renderer, int16_t* interleaved, size_t samples) noexcept = nullptr;
};

// Where the real player gets its table; called once, on the audio thread. nullptr: no
// renderer, so no sound.
using RendererSource = const RendererApi* (*)();

// The table of the plugin korveld-adplug.so, loaded by the first call (from any thread; the
// others wait for it) from beside the program or from the installed plugin folder. nullptr
// when it is not found or not usable.
const RendererApi* PluginAdplugRenderer();

// The same table linked into the calling program (library korveld_adplug).
const RendererApi* LinkedAdplugRenderer();

// The name of the plugin's one exported function, which returns its table.
inline constexpr const char* RendererEntryName = "korveld_adplug_renderer";

} // namespace korveld
