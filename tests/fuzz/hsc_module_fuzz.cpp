// Loads arbitrary module bytes. Every input goes through AdplugRenderer::Start and a few
// rendered ticks. Whatever the renderer accepts is also played for many ticks by an HSC player
// of its own that lies at the very end of its memory with unmapped pages behind it: the
// library is not built with the sanitizer, so this is how a read past its pattern array shows,
// as a fault. A module the renderer accepts must play without one.
#include <sys/mman.h>
#include <unistd.h>

#include <adplug/hsc.h>
#include <adplug/silentopl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "music/adplug_memory.h"
#include "music/adplug_renderer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Room for one player, ending at a page boundary, followed by enough unmapped pages to catch
// a pattern index up to 255.
class GuardedPlayer {
  public:
    GuardedPlayer()
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        object_pages_ = (sizeof(ChscPlayer) + page - 1) / page * page;
        const size_t guard = (256 * 64 * 9 * 2 + page - 1) / page * page;
        void* base = mmap(nullptr, object_pages_ + guard, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            std::abort();
        }
        auto* bytes = static_cast<uint8_t*>(base);
        mprotect(bytes + object_pages_, guard, PROT_NONE);
        place_ = bytes + object_pages_ - sizeof(ChscPlayer);
        place_ -= reinterpret_cast<uintptr_t>(place_) % alignof(ChscPlayer);
    }
    // A fresh player over `opl`.
    ChscPlayer& Fresh(Copl* opl)
    {
        if (player_) {
            player_->~ChscPlayer();
        }
        player_ = new (place_) ChscPlayer(opl);
        return *player_;
    }

  private:
    size_t object_pages_ = 0;
    uint8_t* place_ = nullptr;
    ChscPlayer* player_ = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static korveld::AdplugRenderer renderer(8000, korveld::OplEmulator::Mame);
    static GuardedPlayer guarded;
    static CSilentopl silent;

    const std::vector<uint8_t> module(data, data + size);
    if (!renderer.Start(module)) {
        return 0;
    }
    std::array<int16_t, 2 * 1024> block{};
    for (int i = 0; i < 8; ++i) {
        renderer.Render(block);
    }

    ChscPlayer& player = guarded.Fresh(&silent);
    korveld::fuzz::Require(korveld::LoadHscFromMemory(player, module)); // the renderer took it
    player.rewind(0);
    for (int tick = 0; tick < 4000; ++tick) {
        player.update();
    }
    return 0;
}
