// Pairs of the enhanced keyboard, written as scan << 8 | character (0x1C0D is Enter):
//   key                  normal  Shift   Ctrl    Alt
//   letter a             1E61    1E41    1E01    1E00
//   digit 1 ... 0        0231    0221    -       7800 ... 8100 (Alt: 0x78 + n - 1)
//   Enter / Esc          1C0D    1C0D    1C0A    1C00  /  011B 011B 011B 0100
//   Tab / Backspace      0F09    0F00    9400    A500  /  0E08 0E08 0E7F 0E00
//   F1 ... F10           3B00    5400    5E00    6800  (each + n - 1)
//   F11 / F12            8500    8700    8900    8B00  /  8600 8800 8A00 8C00
//   grey Up              48E0    48E0    8DE0    9800  (and Down, Left, Right, Home, ...)
//   keypad 8, NumLk off  4800    4838    8D00    -
//   keypad Enter         E00D    E00D    E00A    A600
//   keypad / * - +       E02F 372A 4A2D 4E2B, Ctrl 9500 9600 8E00 9000, Alt A400 3700 4A00 4E00
#include "window/enhanced_keys.h"

#include <array>
#include <string_view>

namespace korveld {

namespace {

using namespace std::string_view_literals;

constexpr KeyEvent Pair(uint16_t scan_char)
{
    return {static_cast<uint8_t>(scan_char & 0xFF), static_cast<uint8_t>(scan_char >> 8)};
}

// Main-keyboard characters in make-code order from 0x02, plain and shifted (US layout).
constexpr std::string_view Plain = "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./"sv;
constexpr std::string_view Shifted = "!@#$%^&*()_+\0\0QWERTYUIOP{}\0\0ASDFGHJKL:\"~\0|ZXCVBNM<>?"sv;

// The grey navigation keys: make code, Ctrl scan, Alt scan.
struct Nav {
    uint8_t make, ctrl, alt;
};
constexpr Nav NavKeys[] = {
    {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
    {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};

// The keypad's digit keys: make code, digit, Ctrl scan (keypad 5 has no grey twin).
struct Pad {
    uint8_t make;
    char digit;
    uint8_t ctrl;
};
constexpr Pad PadKeys[] = {
    {0x47, '7', 0x77}, {0x48, '8', 0x8D}, {0x49, '9', 0x84}, {0x4B, '4', 0x73},
    {0x4C, '5', 0x8F}, {0x4D, '6', 0x74}, {0x4F, '1', 0x75}, {0x50, '2', 0x91},
    {0x51, '3', 0x76}, {0x52, '0', 0x92}, {0x53, '.', 0x93},
};

std::optional<KeyEvent> MainKey(uint8_t make, KeyLevel level)
{
    switch (make) {
    case 0x01: return Pair(std::array<uint16_t, 4>{0x011B, 0x011B, 0x011B, 0x0100}[int(level)]);
    case 0x0E: return Pair(std::array<uint16_t, 4>{0x0E08, 0x0E08, 0x0E7F, 0x0E00}[int(level)]);
    case 0x0F: return Pair(std::array<uint16_t, 4>{0x0F09, 0x0F00, 0x9400, 0xA500}[int(level)]);
    case 0x1C: return Pair(std::array<uint16_t, 4>{0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}[int(level)]);
    case 0x39: return KeyEvent{' ', 0x39};
    default: break;
    }
    if (make >= 0x3B && make <= 0x44) {
        constexpr uint8_t base[] = {0x3B, 0x54, 0x5E, 0x68};
        return KeyEvent{0, static_cast<uint8_t>(base[int(level)] + make - 0x3B)};
    }
    if (make == 0x57 || make == 0x58) { // F11, F12
        constexpr uint8_t base[] = {0x85, 0x87, 0x89, 0x8B};
        return KeyEvent{0, static_cast<uint8_t>(base[int(level)] + (make - 0x57))};
    }
    if (make < 0x02 || make >= 0x02 + Plain.size() || Plain[make - 0x02] == '\0') {
        return std::nullopt;
    }
    const char plain = Plain[make - 0x02];
    switch (level) {
    case KeyLevel::Normal: return KeyEvent{static_cast<uint8_t>(plain), make};
    case KeyLevel::Shift: return KeyEvent{static_cast<uint8_t>(Shifted[make - 0x02]), make};
    case KeyLevel::Ctrl:
        if (plain >= 'a' && plain <= 'z') {
            return KeyEvent{static_cast<uint8_t>(plain - 'a' + 1), make};
        }
        switch (plain) {
        case '[': return KeyEvent{0x1B, make};
        case '\\': return KeyEvent{0x1C, make};
        case ']': return KeyEvent{0x1D, make};
        case '6': return KeyEvent{0x1E, make};
        case '-': return KeyEvent{0x1F, make};
        case '2': return KeyEvent{0x00, 0x03};
        default: return std::nullopt;
        }
    case KeyLevel::Alt:
        if (make >= 0x02 && make <= 0x0D) { // digits, - and =
            return KeyEvent{0, static_cast<uint8_t>(0x78 + make - 0x02)};
        }
        return KeyEvent{0, make};
    }
    return std::nullopt;
}

} // namespace

std::optional<KeyEvent> EnhancedPair(PcKey key, KeyLevel level, bool num_lock)
{
    const int l = static_cast<int>(level);
    if (key.grey && key.make == 0x1C) { // keypad Enter
        return Pair(std::array<uint16_t, 4>{0xE00D, 0xE00D, 0xE00A, 0xA600}[l]);
    }
    if (key.grey && key.make == 0x35) { // keypad /
        return Pair(std::array<uint16_t, 4>{0xE02F, 0xE02F, 0x9500, 0xA400}[l]);
    }
    if (key.keypad && key.make == 0x37) {
        return Pair(std::array<uint16_t, 4>{0x372A, 0x372A, 0x9600, 0x3700}[l]);
    }
    if (key.keypad && key.make == 0x4A) {
        return Pair(std::array<uint16_t, 4>{0x4A2D, 0x4A2D, 0x8E00, 0x4A00}[l]);
    }
    if (key.keypad && key.make == 0x4E) {
        return Pair(std::array<uint16_t, 4>{0x4E2B, 0x4E2B, 0x9000, 0x4E00}[l]);
    }
    if (key.grey) {
        for (const Nav& n : NavKeys) {
            if (n.make == key.make) {
                switch (level) {
                case KeyLevel::Normal:
                case KeyLevel::Shift: return KeyEvent{0xE0, n.make};
                case KeyLevel::Ctrl: return KeyEvent{0xE0, n.ctrl};
                case KeyLevel::Alt: return KeyEvent{0, n.alt};
                }
            }
        }
        return std::nullopt;
    }
    if (key.keypad) {
        for (const Pad& p : PadKeys) {
            if (p.make == key.make) {
                switch (level) {
                case KeyLevel::Normal:
                case KeyLevel::Shift:
                    if ((level == KeyLevel::Shift) != num_lock) {
                        return KeyEvent{static_cast<uint8_t>(p.digit), p.make};
                    }
                    return KeyEvent{0, p.make};
                case KeyLevel::Ctrl: return KeyEvent{0, p.ctrl};
                case KeyLevel::Alt: return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }
    return MainKey(key.make, level);
}

} // namespace korveld
