// Runs the score compiler over arbitrary text: a score either ends in a ScoreError or gives a
// module of a size the player loads, whose order list starts with a pattern and ends in 0xFF,
// and which the renderer accepts and plays. The tool is one source file with its own main(),
// taken in here whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "music/adplug_renderer.h"

#define main compose_song_main
#include "tools/compose_song.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace korveld;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        Song song;
        ScoreParser parser(song);
        int line = 0;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            parser.Line(++line, text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
        const SlotMap slots =
            song.instruments.empty() || song.voices_line == 0 ? SlotMap{} : AssignSlots(song);
        Check(song, slots);
        const std::vector<uint8_t> module = Module(song, slots);
        if (module.size() < 2739 || module.size() > static_cast<size_t>(MaxLength) ||
            module[OrderOffset] >= 0x80 || module[OrderOffset + OrderBytes - 1] != EndOfSong) {
            std::abort();
        }
        static AdplugRenderer renderer(8000, OplEmulator::Mame);
        if (!renderer.Start(module)) {
            std::abort();
        }
        std::array<int16_t, 2 * 1024> block{};
        renderer.Render(block);
    } catch (const ScoreError& e) {
        if (e.message.empty()) {
            std::abort();
        }
    }
    return 0;
}
