// AdPlug reading a module from memory instead of a file: a file provider that hands the
// player a stream over the caller's bytes. AdPlug only reads through that stream, so the
// const bytes are never written even though the stream's constructor takes a plain pointer.
#pragma once

#include <adplug/fprovide.h>
#include <adplug/hsc.h>
#include <libbinio/binstr.h>

#include <cstdint>
#include <span>
#include <string>

namespace korveld {

class AdplugMemoryProvider final : public CFileProvider {
  public:
    explicit AdplugMemoryProvider(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    binistream* open(std::string) const override
    {
        return new binisstream(const_cast<uint8_t*>(bytes_.data()), bytes_.size());
    }
    void close(binistream* stream) const override { delete stream; }

  private:
    std::span<const uint8_t> bytes_;
};

// Loads `module` into `player` from memory. AdPlug picks its loader by the name's extension,
// so the player is told the bytes are "song.hsc". False when AdPlug refuses them.
inline bool LoadHscFromMemory(ChscPlayer& player, std::span<const uint8_t> module)
{
    return player.load("song.hsc", AdplugMemoryProvider(module));
}

} // namespace korveld
