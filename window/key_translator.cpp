// Window key presses and text to enhanced-keyboard pairs. Scancodes are USB keyboard usage
// numbers (as SDL reports them): 4-29 letters a-z, 30-39 digits 1-0, 40 Enter, 41 Esc,
// 42 Backspace, 43 Tab, 44 Space, 45-56 punctuation, 58-69 F1-F12, 72 Pause, 73-82 the grey
// navigation keys, 84-99 the keypad, 100 the key left of Z on ISO keyboards.
#include "window/key_translator.h"

#include <SDL2/SDL_scancode.h>

#include "console/key_codes.h"
#include "window/text_input.h"

namespace korveld {

namespace {

// Make codes of the letters a-z.
constexpr uint8_t LetterMake[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

KeyLevel LevelOf(uint16_t mods)
{
    if ((mods & keymod::Alt) != 0) {
        return KeyLevel::Alt;
    }
    if ((mods & keymod::Ctrl) != 0) {
        return KeyLevel::Ctrl;
    }
    if ((mods & keymod::Shift) != 0) {
        return KeyLevel::Shift;
    }
    return KeyLevel::Normal;
}

// Keys of the main block that type text (letters, digits, punctuation, space).
bool TypesText(const PcKey& key)
{
    return !key.grey && !key.keypad &&
           ((key.make >= 0x02 && key.make <= 0x0D) || (key.make >= 0x10 && key.make <= 0x1B) ||
            (key.make >= 0x1E && key.make <= 0x29) || (key.make >= 0x2B && key.make <= 0x35) ||
            key.make == 0x39 || key.make == 0x56);
}

} // namespace

std::optional<PcKey> PcKeyOfScancode(int scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return PcKey{LetterMake[scancode - SDL_SCANCODE_A], false, false};
    }
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
        return PcKey{static_cast<uint8_t>(0x02 + scancode - SDL_SCANCODE_1), false, false};
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10) {
        return PcKey{static_cast<uint8_t>(0x3B + scancode - SDL_SCANCODE_F1), false, false};
    }
    switch (scancode) {
    case SDL_SCANCODE_RETURN: return PcKey{0x1C, false, false};
    case SDL_SCANCODE_ESCAPE: return PcKey{0x01, false, false};
    case SDL_SCANCODE_BACKSPACE: return PcKey{0x0E, false, false};
    case SDL_SCANCODE_TAB: return PcKey{0x0F, false, false};
    case SDL_SCANCODE_SPACE: return PcKey{0x39, false, false};
    case SDL_SCANCODE_MINUS: return PcKey{0x0C, false, false};
    case SDL_SCANCODE_EQUALS: return PcKey{0x0D, false, false};
    case SDL_SCANCODE_LEFTBRACKET: return PcKey{0x1A, false, false};
    case SDL_SCANCODE_RIGHTBRACKET: return PcKey{0x1B, false, false};
    case SDL_SCANCODE_BACKSLASH: return PcKey{0x2B, false, false};
    case SDL_SCANCODE_NONUSHASH: return PcKey{0x2B, false, false};
    case SDL_SCANCODE_SEMICOLON: return PcKey{0x27, false, false};
    case SDL_SCANCODE_APOSTROPHE: return PcKey{0x28, false, false};
    case SDL_SCANCODE_GRAVE: return PcKey{0x29, false, false};
    case SDL_SCANCODE_COMMA: return PcKey{0x33, false, false};
    case SDL_SCANCODE_PERIOD: return PcKey{0x34, false, false};
    case SDL_SCANCODE_SLASH: return PcKey{0x35, false, false};
    case SDL_SCANCODE_NONUSBACKSLASH: return PcKey{0x56, false, false};
    case SDL_SCANCODE_F11: return PcKey{0x57, false, false};
    case SDL_SCANCODE_F12: return PcKey{0x58, false, false};
    case SDL_SCANCODE_INSERT: return PcKey{0x52, true, false};
    case SDL_SCANCODE_HOME: return PcKey{0x47, true, false};
    case SDL_SCANCODE_PAGEUP: return PcKey{0x49, true, false};
    case SDL_SCANCODE_DELETE: return PcKey{0x53, true, false};
    case SDL_SCANCODE_END: return PcKey{0x4F, true, false};
    case SDL_SCANCODE_PAGEDOWN: return PcKey{0x51, true, false};
    case SDL_SCANCODE_RIGHT: return PcKey{0x4D, true, false};
    case SDL_SCANCODE_LEFT: return PcKey{0x4B, true, false};
    case SDL_SCANCODE_DOWN: return PcKey{0x50, true, false};
    case SDL_SCANCODE_UP: return PcKey{0x48, true, false};
    case SDL_SCANCODE_KP_DIVIDE: return PcKey{0x35, true, true};
    case SDL_SCANCODE_KP_MULTIPLY: return PcKey{0x37, false, true};
    case SDL_SCANCODE_KP_MINUS: return PcKey{0x4A, false, true};
    case SDL_SCANCODE_KP_PLUS: return PcKey{0x4E, false, true};
    case SDL_SCANCODE_KP_ENTER: return PcKey{0x1C, true, true};
    case SDL_SCANCODE_KP_1: return PcKey{0x4F, false, true};
    case SDL_SCANCODE_KP_2: return PcKey{0x50, false, true};
    case SDL_SCANCODE_KP_3: return PcKey{0x51, false, true};
    case SDL_SCANCODE_KP_4: return PcKey{0x4B, false, true};
    case SDL_SCANCODE_KP_5: return PcKey{0x4C, false, true};
    case SDL_SCANCODE_KP_6: return PcKey{0x4D, false, true};
    case SDL_SCANCODE_KP_7: return PcKey{0x47, false, true};
    case SDL_SCANCODE_KP_8: return PcKey{0x48, false, true};
    case SDL_SCANCODE_KP_9: return PcKey{0x49, false, true};
    case SDL_SCANCODE_KP_0: return PcKey{0x52, false, true};
    case SDL_SCANCODE_KP_PERIOD: return PcKey{0x53, false, true};
    default: return std::nullopt;
    }
}

void KeyTranslator::KeyDown(const KeyPress& press, std::vector<WindowInput>& out)
{
    using T = WindowInput::Type;
    // A key that was still waiting for text typed none.
    EndOfEvents(out);
    drop_text_ = false;
    const uint16_t mods = press.mods;
    const bool ctrl = (mods & keymod::Ctrl) != 0;
    const bool any_alt = (mods & (keymod::Alt | keymod::AltGr)) != 0;
    const bool is_c = press.letter != 0 ? press.letter == 'c' : press.scancode == SDL_SCANCODE_C;
    if (ctrl && (press.scancode == SDL_SCANCODE_PAUSE || (is_c && !any_alt))) {
        out.push_back({T::Break, {}});
        drop_text_ = true;
        return;
    }
    if ((press.scancode == SDL_SCANCODE_RETURN && any_alt && !ctrl) ||
        (press.scancode == SDL_SCANCODE_F11 && (mods & (keymod::Shift | keymod::Ctrl)) == 0 &&
         !any_alt)) {
        out.push_back({T::ToggleFullscreen, {}});
        return;
    }
    if (press.scancode == SDL_SCANCODE_INSERT && (mods & keymod::Shift) != 0 && !ctrl &&
        !any_alt) {
        out.push_back({T::PasteClipboard, {}});
        return;
    }
    auto key = PcKeyOfScancode(press.scancode);
    if (!key) {
        return;
    }
    // Ctrl and Alt combinations follow the layout's letters, so Ctrl+A is Ctrl+A on any
    // layout; the scan code stays the physical key's.
    const KeyLevel level = LevelOf(mods);
    if (TypesText(*key) && (level == KeyLevel::Normal || level == KeyLevel::Shift)) {
        waiting_scan_ = key->make;
        waiting_instead_.reset();
        if ((mods & keymod::AltGr) != 0) {
            waiting_instead_ = EnhancedPair(*key, KeyLevel::Alt, false);
        }
        return;
    }
    PcKey table_key = *key;
    if (press.letter >= 'a' && press.letter <= 'z' && TypesText(*key)) {
        table_key.make = LetterMake[press.letter - 'a'];
    }
    auto pair = EnhancedPair(table_key, level, (mods & keymod::NumLock) != 0);
    if (pair && table_key.make != key->make) {
        pair->scan = key->make;
    }
    if (pair) {
        out.push_back({T::Key, *pair});
    }
    drop_text_ = true;
}

void KeyTranslator::Text(std::string_view utf8, std::vector<WindowInput>& out)
{
    if (drop_text_) {
        drop_text_ = false;
        return;
    }
    const std::string bytes = TypedTextToCp437(utf8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        const uint8_t scan = i == 0 && waiting_scan_ ? *waiting_scan_ : ScanCodeOfChar(b);
        out.push_back({WindowInput::Type::Key, {b, scan}});
    }
    waiting_scan_.reset();
    waiting_instead_.reset();
}

void KeyTranslator::EndOfEvents(std::vector<WindowInput>& out)
{
    if (waiting_scan_ && waiting_instead_) {
        out.push_back({WindowInput::Type::Key, *waiting_instead_});
    }
    waiting_scan_.reset();
    waiting_instead_.reset();
    drop_text_ = false;
}

} // namespace korveld
