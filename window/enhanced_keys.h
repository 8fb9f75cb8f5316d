// The enhanced keyboard as the BIOS reports it: for a physical key (its make code, and
// whether it is one of the grey keys the enhanced keyboard added beside the keypad) and
// the modifier in force, the (character, scan code) pair of the keystroke.
#pragma once

#include <cstdint>
#include <optional>

#include "console/text_screen.h"

namespace korveld {

struct PcKey {
    uint8_t make = 0;      // make code of the key (set 1)
    bool grey = false;     // dedicated navigation keys, keypad Enter and keypad /
    bool keypad = false;   // a key of the numeric keypad
    friend bool operator==(const PcKey&, const PcKey&) = default;
};

// The modifier that decides the pair: Alt over Ctrl over Shift.
enum class KeyLevel { Normal, Shift, Ctrl, Alt };

// The pair of `key` at `level`; nullopt for combinations the BIOS drops (Alt with the keypad
// digits, Ctrl with some punctuation). With the keypad's digit keys Num Lock swaps Normal
// and Shift: with Num Lock on a plain press types the digit.
std::optional<KeyEvent> EnhancedPair(PcKey key, KeyLevel level, bool num_lock);

} // namespace korveld
