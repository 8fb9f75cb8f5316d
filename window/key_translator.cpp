// Window key presses and text to enhanced-keyboard pairs. Scancodes are USB keyboard usage
// numbers (as SDL reports them): 4-29 letters a-z, 30-39 digits 1-0, 40 Enter, 41 Esc,
// 42 Backspace, 43 Tab, 44 Space, 45-56 punctuation, 58-69 F1-F12, 72 Pause, 73-82 the grey
// navigation keys, 84-99 the keypad, 100 the key left of Z on ISO keyboards.
#include "window/key_translator.h"

#include <SDL2/SDL_scancode.h>

#include "console/key_codes.h"
#include "console/typed_text.h"

namespace korveld {

namespace {

using K = KeyId;

// The extra key of ISO keyboards (left of Z) types text with this scan code.
constexpr uint8_t IsoKeyScan = 0x56;

// Keys of the main block that type text (letters, digits, punctuation, space).
bool TypesText(KeyId key)
{
    // The ranges rely on the order of KeyId: only text keys may lie between the two ends of each
    // pair. Another kind of key placed there would make KeyDown wait for text instead of sending
    // its table pair.
    return (key >= K::Digit1 && key <= K::Equals) || (key >= K::Q && key <= K::RightBracket) ||
           (key >= K::A && key <= K::Backslash) || (key >= K::Z && key <= K::Space);
}

// AltGr is left out, so a key pressed with AltGr alone still counts as plain in KeyDown and waits
// for the text of the layout's third level.
KeyMods ModsOf(uint16_t mods)
{
    KeyMods m;
    m.shift = (mods & keymod::Shift) != 0;
    m.ctrl = (mods & keymod::Ctrl) != 0;
    m.alt = (mods & keymod::Alt) != 0;
    m.num_lock = (mods & keymod::NumLock) != 0;
    return m;
}

// What a press asks of the window rather than of the program: Ctrl+Break (also Ctrl+Pause
// and Ctrl+C), Alt+Enter or F11 for full screen, Shift+Insert to paste the clipboard.
std::optional<WindowInput::Type> CommandOf(const KeyPress& press)
{
    const uint16_t mods = press.mods;
    const bool ctrl = (mods & keymod::Ctrl) != 0;
    const bool any_alt = (mods & (keymod::Alt | keymod::AltGr)) != 0;
    const bool is_c = press.letter != 0 ? press.letter == 'c' : press.scancode == SDL_SCANCODE_C;
    if (ctrl && (press.scancode == SDL_SCANCODE_PAUSE || (is_c && !any_alt))) {
        return WindowInput::Type::Break;
    }
    if ((press.scancode == SDL_SCANCODE_RETURN && any_alt && !ctrl) ||
        (press.scancode == SDL_SCANCODE_F11 && (mods & (keymod::Shift | keymod::Ctrl)) == 0 &&
         !any_alt)) {
        return WindowInput::Type::ToggleFullscreen;
    }
    if (press.scancode == SDL_SCANCODE_INSERT && (mods & keymod::Shift) != 0 && !ctrl && !any_alt) {
        return WindowInput::Type::PasteClipboard;
    }
    return std::nullopt;
}

// The pair of `key` from the enhanced-keyboard table under `mods`. Ctrl and Alt combinations
// follow the layout's letters, so that Ctrl+A is Ctrl+A on any layout; the scan code stays
// the physical key's (`physical`, the key's own pair).
std::optional<KeyEvent> TablePairOf(const KeyPress& press, KeyId key, const KeyMods& mods,
                                    const std::optional<KeyEvent>& physical)
{
    KeyId table_key = key;
    if (press.letter >= 'a' && press.letter <= 'z' && TypesText(key)) {
        if (const auto typed = KeyTyping(static_cast<uint8_t>(press.letter))) {
            table_key = typed->key;
        }
    }
    auto pair = PairOf(table_key, mods);
    if (pair && table_key != key && physical) {
        pair->scan = physical->scan;
    }
    return pair;
}

} // namespace

std::optional<KeyId> KeyOfScancode(int scancode)
{
    // Letters a-z in the table's order of keys.
    constexpr KeyId Letters[26] = {K::A, K::B, K::C, K::D, K::E, K::F, K::G, K::H, K::I,
                                   K::J, K::K, K::L, K::M, K::N, K::O, K::P, K::Q, K::R,
                                   K::S, K::T, K::U, K::V, K::W, K::X, K::Y, K::Z};
    // SDL numbers letters alphabetically while KeyId does not, so letters go through an array; the
    // digit and function key ranges below run in the same order on both sides and need only an
    // offset.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return Letters[scancode - SDL_SCANCODE_A];
    }
    // Digit 0 comes last, after 9: scancode 39 gives Digit1 + 9.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
        return static_cast<KeyId>(static_cast<int>(K::Digit1) + scancode - SDL_SCANCODE_1);
    }
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
        return static_cast<KeyId>(static_cast<int>(K::F1) + scancode - SDL_SCANCODE_F1);
    }
    switch (scancode) {
    case SDL_SCANCODE_RETURN: return K::Enter;
    case SDL_SCANCODE_ESCAPE: return K::Esc;
    case SDL_SCANCODE_BACKSPACE: return K::Backspace;
    case SDL_SCANCODE_TAB: return K::Tab;
    case SDL_SCANCODE_SPACE: return K::Space;
    case SDL_SCANCODE_MINUS: return K::Minus;
    case SDL_SCANCODE_EQUALS: return K::Equals;
    case SDL_SCANCODE_LEFTBRACKET: return K::LeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return K::RightBracket;
    case SDL_SCANCODE_BACKSLASH: return K::Backslash;
    case SDL_SCANCODE_NONUSHASH: return K::Backslash; // the same place on ISO keyboards
    case SDL_SCANCODE_SEMICOLON: return K::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return K::Quote;
    case SDL_SCANCODE_GRAVE: return K::Backquote;
    case SDL_SCANCODE_COMMA: return K::Comma;
    case SDL_SCANCODE_PERIOD: return K::Period;
    case SDL_SCANCODE_SLASH: return K::Slash;
    case SDL_SCANCODE_PAUSE: return K::Pause;
    case SDL_SCANCODE_INSERT: return K::Ins;
    case SDL_SCANCODE_HOME: return K::Home;
    case SDL_SCANCODE_PAGEUP: return K::PgUp;
    case SDL_SCANCODE_DELETE: return K::Del;
    case SDL_SCANCODE_END: return K::End;
    case SDL_SCANCODE_PAGEDOWN: return K::PgDn;
    case SDL_SCANCODE_RIGHT: return K::Right;
    case SDL_SCANCODE_LEFT: return K::Left;
    case SDL_SCANCODE_DOWN: return K::Down;
    case SDL_SCANCODE_UP: return K::Up;
    case SDL_SCANCODE_KP_DIVIDE: return K::KeypadSlash;
    case SDL_SCANCODE_KP_MULTIPLY: return K::KeypadStar;
    case SDL_SCANCODE_KP_MINUS: return K::KeypadMinus;
    case SDL_SCANCODE_KP_PLUS: return K::KeypadPlus;
    case SDL_SCANCODE_KP_ENTER: return K::KeypadEnter;
    case SDL_SCANCODE_KP_PERIOD: return K::KeypadDot;
    case SDL_SCANCODE_KP_0: return K::Keypad0;
    default: break;
    }
    // SDL numbers keypad 0 after keypad 9, so it has its own case above and only 1 to 9 are offset
    // here: scancode 93, keypad 5, gives Keypad1 + 4.
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) {
        return static_cast<KeyId>(static_cast<int>(K::Keypad1) + scancode - SDL_SCANCODE_KP_1);
    }
    return std::nullopt;
}

void KeyTranslator::KeyDown(const KeyPress& press, std::vector<WindowInput>& out)
{
    // A key that was still waiting for text typed none.
    EndOfEvents(out);
    drop_text_ = false;
    if (const auto command = CommandOf(press)) {
        out.push_back({*command, {}});
        drop_text_ = *command == WindowInput::Type::Break;
        return;
    }
    const KeyMods key_mods = ModsOf(press.mods);
    const bool plain = !key_mods.ctrl && !key_mods.alt;
    if (press.scancode == SDL_SCANCODE_NONUSBACKSLASH) {
        if (plain) {
            waiting_scan_ = IsoKeyScan;
            waiting_instead_.reset();
        }
        drop_text_ = !plain;
        return;
    }
    const auto key = KeyOfScancode(press.scancode);
    if (!key) {
        return;
    }
    const auto physical = PairOf(*key); // its scan code, for text typed on it
    if (TypesText(*key) && plain) {
        waiting_scan_ = physical ? physical->scan : uint8_t{0};
        waiting_instead_.reset();
        if ((press.mods & keymod::AltGr) != 0) {
            KeyMods alt;
            alt.alt = true;
            waiting_instead_ = PairOf(*key, alt);
        }
        return;
    }
    if (const auto pair = TablePairOf(press, *key, key_mods, physical)) {
        out.push_back({WindowInput::Type::Key, *pair});
    }
    drop_text_ = true;
}

void KeyTranslator::Text(std::string_view utf8, std::vector<WindowInput>& out)
{
    // The flag covers one text event: it is cleared here, and text after that is typed normally.
    // Nothing is waiting at this point, because KeyDown clears the waiting members before it sets
    // the flag.
    if (drop_text_) {
        drop_text_ = false;
        return;
    }
    const std::string bytes = TypedTextToCp437(utf8);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        // Only the first byte belongs to the pressed key. If one press brings two characters, the
        // second takes the usual scan code of its character.
        const uint8_t scan = i == 0 && waiting_scan_ ? *waiting_scan_ : ScanCodeOfChar(b);
        out.push_back({WindowInput::Type::Key, {b, scan}});
    }
    // Cleared even if no byte came out, for example for a character without a code page 437 glyph.
    // The text did arrive, so the Alt fallback must not be sent later.
    waiting_scan_.reset();
    waiting_instead_.reset();
}

// KeyDown also calls this first, so a pending Alt pair enters `out` ahead of the new key's input.
// A waiting key without a fallback, such as a dead key, vanishes without a keystroke.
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
