// The five songs, the song-level operations and the song chooser.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "music/player.h"
#include "stage/stage.h"

namespace korveld {

// Entries 1-6 of the chooser at indexes 0-5; the sixth chooses silence. "°" is byte 0xF8.
inline constexpr std::array<std::string_view, 6> SongTitles = {"MiSta PiZZa KiCks aSS",
                                                               "A CooL 'laME' SoNG",
                                                               "Theme N\xF8"
                                                               "7 ChiLL OUt ZoNE",
                                                               "FliP oN LiQUid FeRTiLiZer",
                                                               "ZoRaK MeLLoViN RoCkS thE PlaCE",
                                                               "EnJoY tHa SiLeNcE"};

class Songs {
  public:
    Songs(Stage& stage, Player& player) : s_(stage), player_(player) {}

    // Starts song n (1-5) from its first position; any other n does nothing.
    void PlaySong(int16_t n);
    // Stops whatever plays.
    void StopSong() { player_.StopModule(); }
    // The song menu; returns with the display faded out. Enter restarts or switches the
    // song (entry 6: silence), Esc leaves and keeps what plays.
    void SongChooser();

    int16_t SongIndex = 1; // 1-6
    int16_t SongRow = 19;  // 19-24, always SongIndex + 18

  private:
    Stage& s_;
    Player& player_;
};

} // namespace korveld
