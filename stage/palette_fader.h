// Fades of the whole 256-entry palette to black and back, one unit per step.
#pragma once

#include <cstdint>

#include "console/console.h"

namespace korveld {

class PaletteFader {
  public:
    // Takes the palette in force as OrigPalette, copies it to WorkPalette, sums it.
    void CapturePalette(Console& con);
    // Lowers every component of WorkPalette by one per step until all are 0; loads and
    // pauses `ms` after every step. Does not look at the keyboard.
    void FadeOut(Console& con, uint16_t ms);
    // Raises WorkPalette towards OrigPalette by one per step until it is there or a key is
    // waiting (checked after each step's pause); then loads OrigPalette. Consumes no key.
    void FadeIn(Console& con, uint16_t ms);
    // Under the console's ReducedMotion() both fades load their end state (black, or
    // OrigPalette) once at the start and show no step between; their steps, pauses, key
    // checks and WorkPalette are as without it.

    Dac OrigPalette{};
    Dac WorkPalette{};
    uint16_t OrigSum = 0;
};

} // namespace korveld
