// The single-line field editor of every form.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace korveld {

// Colour of the dot in cell k (1-based) of a field of width w: 15 at the ends, 12 next to
// them, 4 in between (width 3: 15 12 15; width 1: 15).
uint8_t FieldDotColour(int k, int width);

inline constexpr uint8_t FieldDot = 0xFA;   // "·"
inline constexpr uint8_t FieldFrame = 0xFE; // "■"

// Lets the applicant type into the field of `width` (1-254) cells that starts at the
// cursor, and returns the text when Enter is pressed. The caller places and shows the
// cursor. Typed characters are echoed in 15, 7, then 8; Backspace puts back the field's
// dot. Every queued keystroke is taken in order (a paste or a burst loses nothing); keys
// that stop after the Enter stay queued for the next field. Keys without a character,
// the bell (7) and line feed (10) are not text; the bell rings the console's bell while the
// field has room. A full field ignores further characters.
std::string ReadField(Console& con, int width);

} // namespace korveld
