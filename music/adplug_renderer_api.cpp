// AdplugRenderer behind the plain function table of renderer_api.h, and the entry point the
// plugin exports (korveld-adplug.so is built from this file and adplug_renderer.cpp). Nothing
// here lets an exception out.
#include <new>
#include <span>

#include "music/adplug_renderer.h"
#include "music/renderer_api.h"

namespace korveld {
namespace {

AdplugRenderer& Of(void* renderer)
{
    return *static_cast<AdplugRenderer*>(renderer);
}

constexpr RendererApi Table = {
    .create = [](int rate_hz) -> void* {
        try {
            return new AdplugRenderer(rate_hz);
        } catch (...) {
            return nullptr;
        }
    },
    .destroy = [](void* renderer) { delete static_cast<AdplugRenderer*>(renderer); },
    .start =
        [](void* renderer, const uint8_t* module, size_t size) {
            try {
                return Of(renderer).Start(std::span<const uint8_t>(module, size));
            } catch (...) {
                Of(renderer).Stop();
                return false;
            }
        },
    .stop = [](void* renderer) { Of(renderer).Stop(); },
    .render =
        [](void* renderer, int16_t* interleaved, size_t samples) noexcept {
            Of(renderer).Render(std::span<int16_t>(interleaved, samples));
        },
};

} // namespace

const RendererApi* LinkedAdplugRenderer()
{
    return &Table;
}

} // namespace korveld

// The plugin's entry point: the only symbol korveld-adplug.so exports.
extern "C" __attribute__((visibility("default"))) const korveld::RendererApi*
korveld_adplug_renderer()
{
    return korveld::LinkedAdplugRenderer();
}
