// Runs the score compiler over arbitrary text: a score either ends in a ScoreError with a
// message or gives a module of a size the player loads, whose order list starts with a
// pattern and ends in 0xFF, and which the renderer accepts and plays.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "music/adplug_renderer.h"
#include "music/hsc_layout.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/compose_song_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korveld;
    const auto result = CompileScore(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto* error = std::get_if<ScoreError>(&result)) {
        fuzz::Require(!error->message.empty());
        return 0;
    }
    const std::vector<uint8_t>& module = std::get<ComposedSong>(result).module;
    fuzz::Require(module.size() >= hsc::MinLength && module.size() <= hsc::MaxLength &&
                  module[hsc::OrderOffset] < hsc::JumpBit &&
                  module[hsc::OrderOffset + hsc::OrderBytes - 1] == hsc::EndOfSong);
    static AdplugRenderer renderer(8000, OplEmulator::Mame);
    fuzz::Require(renderer.Start(module));
    std::array<int16_t, 2 * 1024> block{};
    renderer.Render(block);
    return 0;
}
