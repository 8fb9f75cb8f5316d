// AdPlug's HSC player over an emulated OPL2 chip, rendered block by block with exact tick
// timing. The module is read from memory through a file provider that hands AdPlug a
// stream over the caller's bytes; nothing touches the disk.
#include "music/adplug_renderer.h"

#include <adplug/emuopl.h>
#include <adplug/hsc.h>
#include <adplug/kemuopl.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <numbers>
#include <string>

#include "music/adplug_memory.h"
#include "music/hsc_layout.h"

namespace korveld {
namespace {

// Corner of the output high-pass, in hertz: below the lowest note any song plays (an
// octave-1 C is 32.7 Hz), so only the DC and the slowest drift go.
constexpr double OutputHighPassHz = 5.0;

// AdPlug's HSC player, with a look at the order list it loaded. The player takes two kinds
// of entry as a pattern number without checking it: the entry at position 0 when play wraps
// round after the end of the list, and the entry a jump lands on. An end mark or a jump
// there makes it read far outside its pattern array, so such a module is refused.
class HscPlayer final : public ChscPlayer {
  public:
    using ChscPlayer::ChscPlayer;

    bool OrderListStaysInPatterns() const
    {
        const auto is_pattern = [this](uint8_t entry) { return entry < std::size(patterns); };
        if (!is_pattern(song[0])) {
            return false;
        }
        for (size_t p = 0; p < hsc::Positions; ++p) {
            const uint8_t entry = song[p];
            if (entry >= hsc::FirstEnd) {
                continue;
            }
            if (entry & hsc::JumpBit ? !is_pattern(song[entry & ~hsc::JumpBit])
                                     : !is_pattern(entry)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

std::unique_ptr<Copl> MakeOplChip(OplEmulator emulator, int rate_hz)
{
    switch (emulator) {
    case OplEmulator::Woody: return std::make_unique<CWemuopl>(rate_hz, true, true);
    case OplEmulator::Mame: {
        // Defaults to two OPL2s, one per side, leaving the right channel silent.
        auto chip = std::make_unique<CEmuopl>(rate_hz, true, true);
        chip->settype(Copl::TYPE_OPL2);
        return chip;
    }
    case OplEmulator::Ken: return std::make_unique<CKemuopl>(rate_hz, true, true);
    case OplEmulator::Nuked: break;
    }
    return std::make_unique<CNemuopl>(rate_hz);
}

TickPacer::TickPacer(int rate_hz, float refresh_hz)
    : rate_mhz_(int64_t{rate_hz} * 1000),
      refresh_mhz_(std::max<int64_t>(1, std::llround(double{refresh_hz} * 1000.0)))
{
    assert(rate_hz > 0);
}

int64_t TickPacer::NextTickFrames()
{
    carried_ += rate_mhz_;
    const int64_t frames = carried_ / refresh_mhz_;
    carried_ -= frames * refresh_mhz_;
    return std::max<int64_t>(frames, 1);
}

AdplugRenderer::AdplugRenderer(int rate_hz, OplEmulator emulator)
    : AdplugRenderer(rate_hz, MakeOplChip(emulator, rate_hz))
{
}

AdplugRenderer::AdplugRenderer(int rate_hz, std::unique_ptr<Copl> chip)
    : rate_hz_(rate_hz), chip_(std::move(chip)), player_(std::make_unique<HscPlayer>(chip_.get())),
      pacer_(rate_hz, player_->getrefresh()),
      dc_pole_(static_cast<float>(std::exp(-2.0 * std::numbers::pi * OutputHighPassHz / rate_hz)))
{
    // Let the emulator size its internal buffers for the largest block now, so that no
    // Render ever makes it allocate.
    std::array<int16_t, 2 * MaxChunkFrames> scratch{};
    chip_->update(scratch.data(), MaxChunkFrames);
    chip_->init();
}

AdplugRenderer::~AdplugRenderer() = default;

bool AdplugRenderer::Start(std::span<const uint8_t> module)
{
    playing_ = LoadHscFromMemory(*player_, module) &&
               static_cast<const HscPlayer&>(*player_).OrderListStaysInPatterns();
    if (playing_) {
        player_->rewind(0);
    } else {
        chip_->init();
    }
    pacer_ = TickPacer(rate_hz_, player_->getrefresh());
    dc_in_ = {};
    dc_out_ = {};
    frames_left_in_tick_ = 0;
    played_once_ = false;
    return playing_;
}

void AdplugRenderer::Stop()
{
    if (playing_) {
        playing_ = false;
        chip_->init();
    }
}

void AdplugRenderer::Render(std::span<int16_t> interleaved) noexcept
{
    assert(interleaved.size() % 2 == 0);
    if (!playing_) {
        std::fill(interleaved.begin(), interleaved.end(), int16_t{0});
        return;
    }
    int16_t* out = interleaved.data();
    int64_t frames = static_cast<int64_t>(interleaved.size() / 2);
    while (frames > 0) {
        if (frames_left_in_tick_ == 0) {
            // update() turning false means the order list ran out and play went back to
            // position 0: the song goes on.
            if (!player_->update()) {
                played_once_ = true;
            }
            frames_left_in_tick_ = pacer_.NextTickFrames();
        }
        const int64_t n = std::min({frames, frames_left_in_tick_, int64_t{MaxChunkFrames}});
        chip_->update(out, static_cast<int>(n));
        for (int64_t i = 0; i < 2 * n; ++i) {
            const size_t c = static_cast<size_t>(i & 1);
            const float x = out[i];
            const float y = x - dc_in_[c] + dc_pole_ * dc_out_[c];
            dc_in_[c] = x;
            dc_out_[c] = y;
            out[i] = static_cast<int16_t>(std::clamp(std::lround(y), -32768L, 32767L));
        }
        out += 2 * n;
        frames -= n;
        frames_left_in_tick_ -= n;
    }
}

} // namespace korveld
