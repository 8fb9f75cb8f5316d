// Keys and text of a desktop window turned into keystrokes of the enhanced keyboard.
//
// A window reports a key press (physical key, modifiers, Num Lock) and, separately and just
// after it, the text the press typed under the user's layout (dead keys and AltGr
// included). A key that types text, pressed without Ctrl or Alt, waits for that text: its
// character comes from the text, its scan code from the physical key. Every other key
// (navigation, function keys, the keypad, Ctrl or Alt combinations) takes its pair from the
// enhanced-keyboard table, and the text that the press may also bring is dropped. Text with
// no key before it (an input method) takes the usual scan code of its character.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "console/key_table.h"

namespace korveld {

// Modifier bits of a key press, as the window reports them.
namespace keymod {
inline constexpr uint16_t Shift = 1;
inline constexpr uint16_t Ctrl = 2;
inline constexpr uint16_t Alt = 4;   // left Alt
inline constexpr uint16_t AltGr = 8; // right Alt / AltGr: types text where the layout has any
inline constexpr uint16_t NumLock = 16;
} // namespace keymod

struct KeyPress {
    int scancode = 0;    // the window's physical key number (USB usage, as SDL reports it)
    char32_t letter = 0; // the layout's letter a-z on this key, 0 for other keys
    uint16_t mods = 0;
};

struct WindowInput {
    enum class Type {
        Key,              // `key` for the key queue
        Break,            // Ctrl+Break, Ctrl+Pause or Ctrl+C
        ToggleFullscreen, // Alt+Enter, F11
        PasteClipboard,   // Shift+Insert
        PasteSelection,   // the middle mouse button (the window's own, not a key)
    };
    Type type = Type::Key;
    KeyEvent key{};
    uint32_t paste = 0; // Key: the paste it belongs to (numbered from 1 up), 0 when typed
    friend bool operator==(const WindowInput&, const WindowInput&) = default;
};

// The key of the enhanced keyboard at the place of a window scancode; nullopt for keys it
// lacks, for the modifier and lock keys, and for the extra key of ISO keyboards (left of Z),
// which types text but has no entry in the table.
std::optional<KeyId> KeyOfScancode(int scancode);

class KeyTranslator {
  public:
    void KeyDown(const KeyPress& press, std::vector<WindowInput>& out);
    void Text(std::string_view utf8, std::vector<WindowInput>& out);
    // The window has no more events for now: a key still waiting for its text typed none
    // (a dead key, or AltGr on a key without a third level: then it is Alt+key).
    void EndOfEvents(std::vector<WindowInput>& out);

  private:
    std::optional<uint8_t> waiting_scan_;     // a text key's scan code, waiting for its text
    std::optional<KeyEvent> waiting_instead_; // what it is if no text comes
    bool drop_text_ = false;                  // the last press had its pair from the table
};

} // namespace korveld
