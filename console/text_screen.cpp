// The palette a VGA card loads when it sets 80x25 colour text mode.
//
// Entries 0-63 hold the 64 EGA colours: bits 0-2 of the index are blue, green and red at
// two thirds (42), bits 3-5 the same at one third (21). The text attribute map points the
// 16 text colours at entries 0-5, 20 (brown: red 42, green 21), 7 and 56-63 (the bright
// colours). Entries 64-255 are black; text mode never shows them.
#include "console/text_screen.h"

#include <cstddef>

namespace korveld {

Dac StandardVgaDac()
{
    Dac dac{};
    for (int i = 0; i < 64; ++i) {
        const auto component = [i](int hi_bit, int lo_bit) {
            return static_cast<uint8_t>(((i >> hi_bit) & 1) * 42 + ((i >> lo_bit) & 1) * 21);
        };
        dac[static_cast<size_t>(i * 3 + 0)] = component(2, 5);
        dac[static_cast<size_t>(i * 3 + 1)] = component(1, 4);
        dac[static_cast<size_t>(i * 3 + 2)] = component(0, 3);
    }
    return dac;
}

} // namespace korveld
