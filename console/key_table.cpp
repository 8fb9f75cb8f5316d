// The enhanced-keyboard table. Each entry is written as the keyboard BIOS returns it, scan
// code in the high byte and character in the low byte: 0x1E61 is (0x61 'a', scan 0x1E).
// A dedicated navigation key reports character 0xE0, a key without a character 0x00, and
// keypad Enter and keypad / report scan code 0xE0 to tell them from their main-keyboard twins.
// 0x0000 (the break pair, never a key's) marks a combination that reports nothing.
#include "console/key_table.h"

#include <array>

namespace korveld {

namespace {

// Translates between a physical key, the character and scan code the BIOS reports for it, and the
// name a browser gives it. Two constant tables share the order of KeyId, so a key's number serves
// as its index in both. PairOf goes from a key with its modifiers to the reported pair, while
// KeyTyping searches the same table backwards from a character to a key. ScanCodeOfChar chains the
// two, feeding the key and modifiers found by KeyTyping into PairOf. Nothing here is modified at
// run time, so the functions can be called in any order.
constexpr uint16_t None = 0x0000;

// One key with one entry per modifier state. Combined modifiers have no column of their own;
// PairOf decides which single column answers for them.
struct Row {
    KeyId key;
    uint16_t plain, shift, ctrl, alt;
};

// clang-format off
constexpr Row Rows[] = {
    //  key                  plain   Shift   Ctrl    Alt
    {KeyId::Esc,           0x011B, 0x011B, 0x011B, 0x0100},
    {KeyId::Digit1,        0x0231, 0x0221, None,   0x7800},
    {KeyId::Digit2,        0x0332, 0x0340, 0x0300, 0x7900},
    {KeyId::Digit3,        0x0433, 0x0423, None,   0x7A00},
    {KeyId::Digit4,        0x0534, 0x0524, None,   0x7B00},
    {KeyId::Digit5,        0x0635, 0x0625, None,   0x7C00},
    {KeyId::Digit6,        0x0736, 0x075E, 0x071E, 0x7D00},
    {KeyId::Digit7,        0x0837, 0x0826, None,   0x7E00},
    {KeyId::Digit8,        0x0938, 0x092A, None,   0x7F00},
    {KeyId::Digit9,        0x0A39, 0x0A28, None,   0x8000},
    {KeyId::Digit0,        0x0B30, 0x0B29, None,   0x8100},
    {KeyId::Minus,         0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {KeyId::Equals,        0x0D3D, 0x0D2B, None,   0x8300},
    {KeyId::Backspace,     0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {KeyId::Tab,           0x0F09, 0x0F00, 0x9400, 0xA500},
    {KeyId::Q,             0x1071, 0x1051, 0x1011, 0x1000},
    {KeyId::W,             0x1177, 0x1157, 0x1117, 0x1100},
    {KeyId::E,             0x1265, 0x1245, 0x1205, 0x1200},
    {KeyId::R,             0x1372, 0x1352, 0x1312, 0x1300},
    {KeyId::T,             0x1474, 0x1454, 0x1414, 0x1400},
    {KeyId::Y,             0x1579, 0x1559, 0x1519, 0x1500},
    {KeyId::U,             0x1675, 0x1655, 0x1615, 0x1600},
    {KeyId::I,             0x1769, 0x1749, 0x1709, 0x1700},
    {KeyId::O,             0x186F, 0x184F, 0x180F, 0x1800},
    {KeyId::P,             0x1970, 0x1950, 0x1910, 0x1900},
    {KeyId::LeftBracket,   0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},
    {KeyId::RightBracket,  0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},
    {KeyId::Enter,         0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {KeyId::A,             0x1E61, 0x1E41, 0x1E01, 0x1E00},
    {KeyId::S,             0x1F73, 0x1F53, 0x1F13, 0x1F00},
    {KeyId::D,             0x2064, 0x2044, 0x2004, 0x2000},
    {KeyId::F,             0x2166, 0x2146, 0x2106, 0x2100},
    {KeyId::G,             0x2267, 0x2247, 0x2207, 0x2200},
    {KeyId::H,             0x2368, 0x2348, 0x2308, 0x2300},
    {KeyId::J,             0x246A, 0x244A, 0x240A, 0x2400},
    {KeyId::K,             0x256B, 0x254B, 0x250B, 0x2500},
    {KeyId::L,             0x266C, 0x264C, 0x260C, 0x2600},
    {KeyId::Semicolon,     0x273B, 0x273A, None,   0x2700},
    {KeyId::Quote,         0x2827, 0x2822, None,   0x2800},
    {KeyId::Backquote,     0x2960, 0x297E, None,   0x2900},
    {KeyId::Backslash,     0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},
    {KeyId::Z,             0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},
    {KeyId::X,             0x2D78, 0x2D58, 0x2D18, 0x2D00},
    {KeyId::C,             0x2E63, 0x2E43, 0x2E03, 0x2E00},
    {KeyId::V,             0x2F76, 0x2F56, 0x2F16, 0x2F00},
    {KeyId::B,             0x3062, 0x3042, 0x3002, 0x3000},
    {KeyId::N,             0x316E, 0x314E, 0x310E, 0x3100},
    {KeyId::M,             0x326D, 0x324D, 0x320D, 0x3200},
    {KeyId::Comma,         0x332C, 0x333C, None,   0x3300},
    {KeyId::Period,        0x342E, 0x343E, None,   0x3400},
    {KeyId::Slash,         0x352F, 0x353F, None,   0x3500},
    {KeyId::Space,         0x3920, 0x3920, 0x3920, 0x3920},
    {KeyId::F1,            0x3B00, 0x5400, 0x5E00, 0x6800},
    {KeyId::F2,            0x3C00, 0x5500, 0x5F00, 0x6900},
    {KeyId::F3,            0x3D00, 0x5600, 0x6000, 0x6A00},
    {KeyId::F4,            0x3E00, 0x5700, 0x6100, 0x6B00},
    {KeyId::F5,            0x3F00, 0x5800, 0x6200, 0x6C00},
    {KeyId::F6,            0x4000, 0x5900, 0x6300, 0x6D00},
    {KeyId::F7,            0x4100, 0x5A00, 0x6400, 0x6E00},
    {KeyId::F8,            0x4200, 0x5B00, 0x6500, 0x6F00},
    {KeyId::F9,            0x4300, 0x5C00, 0x6600, 0x7000},
    {KeyId::F10,           0x4400, 0x5D00, 0x6700, 0x7100},
    {KeyId::F11,           0x8500, 0x8700, 0x8900, 0x8B00},
    {KeyId::F12,           0x8600, 0x8800, 0x8A00, 0x8C00},
    {KeyId::Up,            0x48E0, 0x48E0, 0x8DE0, 0x9800},
    {KeyId::Down,          0x50E0, 0x50E0, 0x91E0, 0xA000},
    {KeyId::Left,          0x4BE0, 0x4BE0, 0x73E0, 0x9B00},
    {KeyId::Right,         0x4DE0, 0x4DE0, 0x74E0, 0x9D00},
    {KeyId::Home,          0x47E0, 0x47E0, 0x77E0, 0x9700},
    {KeyId::End,           0x4FE0, 0x4FE0, 0x75E0, 0x9F00},
    {KeyId::PgUp,          0x49E0, 0x49E0, 0x84E0, 0x9900},
    {KeyId::PgDn,          0x51E0, 0x51E0, 0x76E0, 0xA100},
    {KeyId::Ins,           0x52E0, 0x52E0, 0x92E0, 0xA200},
    {KeyId::Del,           0x53E0, 0x53E0, 0x93E0, 0xA300},
    // Keypad digits and dot: "plain" is Num Lock off, "Shift" the digit (Num Lock swaps them).
    {KeyId::Keypad0,       0x5200, 0x5230, 0x9200, None},
    {KeyId::Keypad1,       0x4F00, 0x4F31, 0x7500, None},
    {KeyId::Keypad2,       0x5000, 0x5032, 0x9100, None},
    {KeyId::Keypad3,       0x5100, 0x5133, 0x7600, None},
    {KeyId::Keypad4,       0x4B00, 0x4B34, 0x7300, None},
    {KeyId::Keypad5,       0x4C00, 0x4C35, 0x8F00, None},
    {KeyId::Keypad6,       0x4D00, 0x4D36, 0x7400, None},
    {KeyId::Keypad7,       0x4700, 0x4737, 0x7700, None},
    {KeyId::Keypad8,       0x4800, 0x4838, 0x8D00, None},
    {KeyId::Keypad9,       0x4900, 0x4939, 0x8400, None},
    {KeyId::KeypadDot,     0x5300, 0x532E, 0x9300, None},
    {KeyId::KeypadEnter,   0xE00D, 0xE00D, 0xE00A, 0xA600},
    {KeyId::KeypadSlash,   0xE02F, 0xE02F, 0x9500, 0xA400},
    {KeyId::KeypadStar,    0x372A, 0x372A, 0x9600, 0x3700},
    {KeyId::KeypadMinus,   0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {KeyId::KeypadPlus,    0x4E2B, 0x4E2B, 0x9000, 0x4E00},
    {KeyId::Pause,         None,   None,   None,   None},
};
// clang-format on

constexpr size_t KeyCount = static_cast<size_t>(KeyId::Pause) + 1;
// KeyCount is taken from Pause, so Pause has to stay the last KeyId. A key added before it without
// a row here stops the build.
static_assert(std::size(Rows) == KeyCount);

// The rows indexed by key, checked to be complete and in the order of KeyId at compile time.
constexpr std::array<Row, KeyCount> ByKey = [] {
    std::array<Row, KeyCount> rows{};
    for (size_t i = 0; i < KeyCount; ++i) {
        if (static_cast<size_t>(Rows[i].key) != i) {
            // Reaching a throw during constant evaluation is a compile error, so a misplaced row
            // never gets into a running program. With the Digit1 and Digit2 rows swapped, for
            // example, the row at index 1 would carry key 2 and the build would stop.
            throw "key table rows out of order";
        }
        rows[i] = Rows[i];
    }
    return rows;
}();

// The index is not checked: the key must be one of the enumerators up to Pause.
const Row& RowOf(KeyId key)
{
    return ByKey[static_cast<size_t>(key)];
}

// Decided by the unshifted character, because the letters are not contiguous in KeyId: brackets,
// Enter and punctuation lie between their rows. Q holds 0x1071, whose low byte 0x71 is 'q'; F1
// yields 0 and the arrows 0xE0, both outside the range.
bool IsLetter(KeyId key)
{
    const uint8_t ch = static_cast<uint8_t>(RowOf(key).plain & 0xFF);
    return ch >= 'a' && ch <= 'z';
}

// Relies on the eleven keys from Keypad0 to KeypadDot being adjacent in KeyId. Keypad Enter and
// the operators come after them and so are untouched by Num Lock.
bool IsKeypadDigitOrDot(KeyId key)
{
    return key >= KeyId::Keypad0 && key <= KeyId::KeypadDot;
}

// Limits the Ctrl search of KeyTyping to main-block keys, Space being the last of them. The four
// keys left out have characters of their own without Ctrl.
bool IsMainCharacterKey(KeyId key)
{
    return key <= KeyId::Space && key != KeyId::Esc && key != KeyId::Backspace &&
           key != KeyId::Tab && key != KeyId::Enter;
}

uint8_t CharOf(uint16_t entry)
{
    return static_cast<uint8_t>(entry & 0xFF);
}

// The browser's column: the `KeyboardEvent.code` of every key, in the order of KeyId.
// clang-format off
constexpr std::string_view BrowserCodes[] = {
    "Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9", "Digit0", "Minus", "Equal", "Backspace", "Tab",
    "KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP",
    "BracketLeft", "BracketRight", "Enter",
    "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon",
    "Quote", "Backquote", "Backslash",
    "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash", "Space",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown",
    "Insert", "Delete",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadDecimal", "NumpadEnter", "NumpadDivide", "NumpadMultiply",
    "NumpadSubtract", "NumpadAdd",
    "Pause",
};
// clang-format on
static_assert(std::size(BrowserCodes) == KeyCount);

} // namespace

// A linear search by exact, case-sensitive name; the position found is the KeyId, so "KeyA" at
// index 28 gives KeyId::A. The assertion above compares only the number of names, so their order
// has to be kept by hand. A name not in the list, such as "ShiftLeft", gives nullopt.
std::optional<KeyId> KeyOfBrowserCode(std::string_view code)
{
    for (size_t i = 0; i < KeyCount; ++i) {
        if (BrowserCodes[i] == code) {
            return static_cast<KeyId>(i);
        }
    }
    return std::nullopt;
}

// The view refers to a string literal and stays valid for the whole run. The key is an unchecked
// index, as in RowOf.
std::string_view BrowserCodeOf(KeyId key)
{
    return BrowserCodes[static_cast<size_t>(key)];
}

std::optional<KeyEvent> PairOf(KeyId key, const KeyMods& mods)
{
    const Row& row = RowOf(key);
    bool shift = mods.shift;
    if (IsKeypadDigitOrDot(key)) {
        // Shift and Num Lock cancel each other. Keypad7 gives 0x4737 ('7') with either one alone,
        // and 0x4700 with both or neither.
        shift = shift != mods.num_lock;
    } else if (IsLetter(key)) {
        // Caps Lock inverts Shift for letters only: A with both gives 0x1E61 ('a'), while Digit1
        // with Caps Lock alone remains '1'.
        shift = shift != mods.caps_lock;
    }
    // Alt outranks Ctrl, and Ctrl outranks Shift, so Ctrl+Alt+A reports 0x1E00 and Ctrl+Shift+A
    // the same 0x1E01 as Ctrl+A. The lock handling above therefore matters only when neither Alt
    // nor Ctrl is held.
    const uint16_t entry = mods.alt    ? row.alt
                           : mods.ctrl ? row.ctrl
                           : shift     ? row.shift
                                       : row.plain;
    // Ctrl+1, Alt with a keypad digit and Pause end here. Returning no pair keeps them from being
    // taken for the break key.
    if (entry == None) {
        return std::nullopt;
    }
    // Up is stored as 0x48E0 and becomes character 0xE0 with scan code 0x48.
    return KeyEvent{CharOf(entry), static_cast<uint8_t>(entry >> 8)};
}

// Searches the main block in three passes, plain, Shift, then Ctrl, and returns the first match,
// so a character that several combinations produce gets the one with the fewest modifiers.
std::optional<TypedKey> KeyTyping(uint8_t ch)
{
    // Without this test the Shift pass would match 0 to Shift+Tab, whose entry 0x0F00 has a zero
    // low byte.
    if (ch == 0) {
        return std::nullopt; // the character of keys that have none
    }
    // Plain and shifted characters first, so that 0x08 is Backspace and not Ctrl+H; the Ctrl
    // forms of Enter and Backspace (0x0A, 0x7F) yield to Ctrl+J and to no key at all.
    for (const Row& row : Rows) {
        // Stopping after Space depends on the rows being in KeyId order. It keeps the keypad out,
        // so '+' is found later as Shift+Equals rather than here as KeypadPlus, and it keeps byte
        // 0xE0 from matching an arrow key.
        if (row.key > KeyId::Space) {
            break;
        }
        if (CharOf(row.plain) == ch) {
            return TypedKey{row.key, false, false};
        }
    }
    for (const Row& row : Rows) {
        // Esc, Backspace, Enter and Space have the same character in both columns and were already
        // found by the plain pass. What matches here needs Shift, as 'A' does with 0x1E41.
        if (row.key <= KeyId::Space && CharOf(row.shift) == ch) {
            return TypedKey{row.key, true, false};
        }
    }
    for (const Row& row : Rows) {
        // Finds the control characters that no key types alone: 0x01 is Ctrl+A and 0x1E is Ctrl+6.
        // 0x09, 0x0D and 0x1B never get this far, since Tab, Enter and Esc matched in the first
        // pass.
        if (IsMainCharacterKey(row.key) && row.ctrl != None && CharOf(row.ctrl) == ch) {
            return TypedKey{row.key, false, true};
        }
    }
    // Reached for 0x7F and everything above it; ScanCodeOfChar turns this into scan code 0.
    return std::nullopt;
}

} // namespace korveld
