// The palette fader. A step sum of 0 means black and a step sum equal to OrigSum means
// the original palette, because WorkPalette never exceeds OrigPalette component-wise.
// With the console's reduced motion a fade loads its end state once, before its first
// step, and then runs its steps unseen: the same pauses, the same key checks, the same
// WorkPalette left behind, so everything but the picture keeps its timing.
#include "stage/palette_fader.h"

namespace korveld {

void PaletteFader::CapturePalette(Console& con)
{
    con.ReadDacBlock(OrigPalette);
    WorkPalette = OrigPalette;
    OrigSum = 0;
    for (const uint8_t v : OrigPalette) {
        OrigSum = static_cast<uint16_t>(OrigSum + v);
    }
}

void PaletteFader::FadeOut(Console& con, uint16_t ms)
{
    const bool calm = con.ReducedMotion();
    if (calm) {
        con.WriteDacBlock(Dac{});
    }
    uint16_t sum = 0;
    do {
        sum = 0;
        for (uint8_t& v : WorkPalette) {
            if (v > 0) {
                --v;
            }
            sum = static_cast<uint16_t>(sum + v);
        }
        if (!calm) {
            con.WriteDacBlock(WorkPalette);
        }
        con.PauseMs(ms);
    } while (sum != 0);
}

void PaletteFader::FadeIn(Console& con, uint16_t ms)
{
    const bool calm = con.ReducedMotion();
    if (calm) {
        con.WriteDacBlock(OrigPalette);
    }
    for (;;) {
        uint16_t sum = 0;
        for (size_t i = 0; i < WorkPalette.size(); ++i) {
            if (WorkPalette[i] < OrigPalette[i]) {
                ++WorkPalette[i];
            }
            sum = static_cast<uint16_t>(sum + WorkPalette[i]);
        }
        if (!calm) {
            con.WriteDacBlock(WorkPalette);
        }
        con.PauseMs(ms);
        if (sum == OrigSum || con.KeyWaiting()) {
            break;
        }
    }
    if (!calm) {
        con.WriteDacBlock(OrigPalette);
    }
}

} // namespace korveld
