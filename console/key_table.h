// The IBM enhanced keyboard as a table: for every key, the (character, scan code) pair it
// reports plain, with Shift, with Ctrl and with Alt. Every host turns what it receives into a
// key and its modifiers and asks this table for the pair, so all hosts report the same pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/text_screen.h"

namespace korveld {

// The keys of the keyboard, by what is printed on them (US layout). Main-keyboard keys are in
// scan-code order; the keypad keys are the ones of the numeric block.
enum class KeyId : uint8_t {
    // clang-format off
    Esc, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Digit0,
    Minus, Equals, Backspace, Tab,
    Q, W, E, R, T, Y, U, I, O, P, LeftBracket, RightBracket, Enter,
    A, S, D, F, G, H, J, K, L, Semicolon, Quote, Backquote, Backslash,
    Z, X, C, V, B, N, M, Comma, Period, Slash, Space,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    // The dedicated navigation block.
    Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
    // The numeric keypad: digits (navigation keys with Num Lock off), dot, Enter, operators.
    Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadDot, KeypadEnter, KeypadSlash, KeypadStar, KeypadMinus, KeypadPlus,
    Pause, // reports no pair; with Ctrl it is the break key, which hosts deliver as such
    // clang-format on
};

// The state of the modifier and lock keys with a keystroke. Alt outranks Ctrl, Ctrl outranks
// Shift, as on the keyboard. Num Lock inverts Shift on the keypad digits and dot, Caps Lock
// inverts it on the letters.
struct KeyMods {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool num_lock = false;
    bool caps_lock = false;
};

// The pair `key` reports with `mods`, or nullopt for a combination that reports nothing
// (Ctrl+1, Alt+keypad digits, which enter character codes instead, and Pause).
std::optional<KeyEvent> PairOf(KeyId key, const KeyMods& mods = {});

// The main-keyboard key that types character `ch`, with the Shift or Ctrl it needs: 'a' is A,
// 'A' is Shift+A, 0x01 is Ctrl+A, 0x1C is Ctrl+\. Backspace, Tab, Enter and Esc type 0x08,
// 0x09, 0x0D and 0x1B. nullopt for bytes no key types (NUL, 0x7F and above).
struct TypedKey {
    KeyId key = KeyId::Space;
    bool shift = false;
    bool ctrl = false;
};
std::optional<TypedKey> KeyTyping(uint8_t ch);

// The key a browser names by `KeyboardEvent.code` ("KeyA", "ArrowUp", "Numpad8"): the
// physical key, whatever the layout types on it. nullopt for names of keys the enhanced
// keyboard lacks (modifiers, lock keys, "IntlBackslash", media keys) and for unknown names.
std::optional<KeyId> KeyOfBrowserCode(std::string_view code);
// The `KeyboardEvent.code` of `key`, the inverse of KeyOfBrowserCode.
std::string_view BrowserCodeOf(KeyId key);

} // namespace korveld
