// The five songs as HSC-Tracker modules, composed at build time from
// assets/songs/song*.score.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korveld {

// One song: the bytes of its module image, read in place by the player.
using SongModule = std::span<const uint8_t>;

// Songs 1-5 at indexes 0-4.
extern const std::array<SongModule, 5> SongModules;

} // namespace korveld
