// The module player the program drives: start a module from its first order position,
// stop it. Once started a module plays by itself, looping forever, until stopped.
#pragma once

#include <cstdint>
#include <span>

namespace korveld {

class Player {
  public:
    virtual ~Player() = default;

    // Starts playing `module` (an HSC-Tracker module image, kept valid by the caller for
    // as long as it plays) from position 0. `polling` 0: the player does all its work on
    // its own tick; `chain` 1: it takes nothing from other users of the tick. The program
    // always passes 0 and 1. A module already playing is replaced.
    virtual void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) = 0;

    // Stops playing and silences every voice. Does nothing when nothing plays. After it
    // returns the player touches neither the module nor the sound output until the next
    // StartModule.
    virtual void StopModule() = 0;
};

// A player without sound output: accepts every call and plays nothing.
class SilentPlayer final : public Player {
  public:
    void StartModule(std::span<const uint8_t>, uint8_t, uint8_t) override {}
    void StopModule() override {}
};

} // namespace korveld
