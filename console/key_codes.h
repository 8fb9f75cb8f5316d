// Scan codes of the IBM enhanced keyboard and the keystroke pairs the program tests.
// A pair is (character code, scan code): dedicated navigation keys report character
// 0xE0, keys without a character 0x00, keypad Enter scan code 0xE0.
#pragma once

#include <cstdint>

#include "console/text_screen.h"

namespace korveld {

namespace scan {
inline constexpr uint8_t Esc = 0x01;
inline constexpr uint8_t Backspace = 0x0E;
inline constexpr uint8_t Tab = 0x0F;
inline constexpr uint8_t Enter = 0x1C;
inline constexpr uint8_t Space = 0x39;
inline constexpr uint8_t F1 = 0x3B; // F1-F10 are 0x3B-0x44
inline constexpr uint8_t F11 = 0x85;
inline constexpr uint8_t F12 = 0x86;
inline constexpr uint8_t Home = 0x47;
inline constexpr uint8_t Up = 0x48;
inline constexpr uint8_t PgUp = 0x49;
inline constexpr uint8_t Left = 0x4B;
inline constexpr uint8_t Centre = 0x4C; // keypad 5
inline constexpr uint8_t Right = 0x4D;
inline constexpr uint8_t End = 0x4F;
inline constexpr uint8_t Down = 0x50;
inline constexpr uint8_t PgDn = 0x51;
inline constexpr uint8_t Ins = 0x52;
inline constexpr uint8_t Del = 0x53;
inline constexpr uint8_t KeypadEnter = 0xE0;
} // namespace scan

inline constexpr KeyEvent KeyDown{0xE0, scan::Down};
inline constexpr KeyEvent KeyUp{0xE0, scan::Up};
inline constexpr KeyEvent KeyLeft{0xE0, scan::Left};
inline constexpr KeyEvent KeyRight{0xE0, scan::Right};
inline constexpr KeyEvent KeyEnter{0x0D, scan::Enter};
inline constexpr KeyEvent KeyEsc{0x1B, scan::Esc};
inline constexpr KeyEvent KeyBackspace{0x08, scan::Backspace};
inline constexpr KeyEvent KeyBreak{0x00, 0x00};

// Scan code of the main-keyboard key that types `ch` (US layout, shifted or not, or with
// Ctrl for the control characters); 0 for bytes no key types directly (NUL, 0x7F and code
// page 437 above it).
uint8_t ScanCodeOfChar(uint8_t ch);

// The keystroke that types `ch`: (ch, ScanCodeOfChar(ch)).
KeyEvent KeyOfChar(uint8_t ch);

} // namespace korveld
