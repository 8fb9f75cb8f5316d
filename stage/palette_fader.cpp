// The palette fader. A step sum of 0 means black and a step sum equal to OrigSum means
// the original palette, because WorkPalette never exceeds OrigPalette component-wise.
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
    uint16_t sum = 0;
    do {
        sum = 0;
        for (uint8_t& v : WorkPalette) {
            if (v > 0) {
                --v;
            }
            sum = static_cast<uint16_t>(sum + v);
        }
        con.WriteDacBlock(WorkPalette);
        con.PauseMs(ms);
    } while (sum != 0);
}

void PaletteFader::FadeIn(Console& con, uint16_t ms)
{
    for (;;) {
        uint16_t sum = 0;
        for (size_t i = 0; i < WorkPalette.size(); ++i) {
            if (WorkPalette[i] < OrigPalette[i]) {
                ++WorkPalette[i];
            }
            sum = static_cast<uint16_t>(sum + WorkPalette[i]);
        }
        con.WriteDacBlock(WorkPalette);
        con.PauseMs(ms);
        if (sum == OrigSum || con.KeyWaiting()) {
            break;
        }
    }
    con.WriteDacBlock(OrigPalette);
}

} // namespace korveld
