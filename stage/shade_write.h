// Text written with bright ends and a dark middle.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace korveld {

// Writes `text` at the cursor through PutChar, colouring position 1 and n in c1, 2 and
// n-1 in c2 and the rest in c3 (for n = 2: c2, c1). An empty text changes nothing.
void ShadeWrite(Console& con, std::string_view text, uint8_t c1, uint8_t c2, uint8_t c3);

// The shade every caller uses: white, light grey, dark grey.
inline void ShadeWrite(Console& con, std::string_view text)
{
    ShadeWrite(con, text, 15, 7, 8);
}

} // namespace korveld
