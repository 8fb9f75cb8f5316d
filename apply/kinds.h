// The nine application kinds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korveld {

// Kinds 1-9 at indexes 1-9 (index 0 unused): seven member functions, then the courier and
// the Dist/HQ site. Every name fits the general form's 25-cell "Apply As" field.
inline constexpr std::array<std::string_view, 10> KindNames = {
    "",           "Coder", "PPe Coder", "Text Writer", "Musician", "Ansi Artist",
    "VGa Artist", "Other", "COURIER",   "DIST/HQ"};

inline constexpr int16_t KindOther = 7;
inline constexpr int16_t KindCourier = 8;
inline constexpr int16_t KindDistHq = 9;

} // namespace korveld
