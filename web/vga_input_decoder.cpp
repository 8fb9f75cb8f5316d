// A browser reports each key press as the physical key (`code`, the same on every layout), the
// text or name the layout gives it (`key`: "a", "é", "Enter", "Dead") and the modifiers. A
// press that types one character without Ctrl or Alt is that character, as a terminal would
// send it; every other press takes its pair from the key table by its physical key, except
// that Ctrl and Alt combinations follow the layout's letter (Ctrl+A is Ctrl+A on AZERTY).
// Ctrl+C and Ctrl+Break are the break key. Ctrl+Z is the key it is on a PC, (0x1A, 0x2C).
#include "web/vga_input_decoder.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/key_codes.h"
#include "console/key_table.h"
#include "console/typed_text.h"
#include "console/utf8.h"
#include "web/vga_protocol.h"

namespace korveld {

namespace {

constexpr size_t PastePieceBytes = 64 * 1024;

TermEvent KeyEventOf(KeyEvent key)
{
    TermEvent e;
    e.key = key;
    return e;
}

TermEvent BreakEvent()
{
    TermEvent e;
    e.type = TermEvent::Type::Break;
    return e;
}

// The one code point `text` consists of, or nullopt (a named key such as "Enter", or more).
std::optional<char32_t> SingleCodePoint(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const Utf8Char u = DecodeUtf8(text);
    if (u.status != Utf8Char::Status::Ok || u.length != text.size()) {
        return std::nullopt;
    }
    return u.cp;
}

// The event of a typed character, as the character line's decoder makes it: ASCII by the key
// that types it, anything else by the shared text rule, the first byte as the key and the
// rest as text typed with it. Control characters type nothing.
std::optional<TermEvent> TypedCharEvent(char32_t cp)
{
    if (cp < 0x20 || cp == 0x7F) {
        return std::nullopt;
    }
    if (cp < 0x7F) {
        const auto typed = KeyTyping(static_cast<uint8_t>(cp));
        if (!typed) {
            return std::nullopt;
        }
        const auto pair = PairOf(typed->key, KeyMods{.shift = typed->shift});
        return pair ? std::optional(KeyEventOf(*pair)) : std::nullopt;
    }
    const std::string text = TextToCp437(cp);
    if (text.empty()) {
        return std::nullopt;
    }
    TermEvent e = KeyEventOf(KeyOfChar(static_cast<uint8_t>(text[0])));
    e.text = text.substr(1);
    return e;
}

bool IsKeypad(KeyId key)
{
    return key >= KeyId::Keypad0 && key <= KeyId::KeypadPlus;
}

void DecodeKey(uint8_t mods, std::string_view code, std::string_view key_name,
               std::vector<TermEvent>& out)
{
    if ((mods & vga::keymod::Meta) != 0 || key_name == "Dead" || key_name == "Process") {
        return; // the system's keys; dead keys and input methods send their text later
    }
    const bool third_level = (mods & vga::keymod::AltGraph) != 0;
    KeyMods m;
    m.shift = (mods & vga::keymod::Shift) != 0;
    m.ctrl = !third_level && (mods & vga::keymod::Ctrl) != 0;
    m.alt = !third_level && (mods & vga::keymod::Alt) != 0;
    m.num_lock = (mods & vga::keymod::NumLock) != 0;
    m.caps_lock = (mods & vga::keymod::CapsLock) != 0;
    const auto physical = KeyOfBrowserCode(code);
    const auto ch = SingleCodePoint(key_name);
    if ((physical == KeyId::Pause && m.ctrl) || key_name == "Cancel") {
        out.push_back(BreakEvent());
        return;
    }
    const bool text_key = ch && !(physical && IsKeypad(*physical));
    if (text_key && !m.ctrl && !m.alt) {
        if (auto e = TypedCharEvent(*ch)) {
            out.push_back(std::move(*e));
        }
        return;
    }
    if (!physical) {
        return;
    }
    KeyId table_key = *physical;
    if (ch && *ch < 0x80) {
        // The layout's letter decides which letter a Ctrl or Alt combination is.
        const char32_t lower = *ch >= 'A' && *ch <= 'Z' ? *ch + ('a' - 'A') : *ch;
        if (lower >= 'a' && lower <= 'z') {
            table_key = KeyTyping(static_cast<uint8_t>(lower))->key;
        }
    }
    if (m.ctrl && !m.alt && table_key == KeyId::C) {
        out.push_back(BreakEvent());
        return;
    }
    if (const auto pair = PairOf(table_key, m)) {
        out.push_back(KeyEventOf(*pair));
    }
}

void DecodeText(std::string_view utf8, std::vector<TermEvent>& out)
{
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8(utf8);
        utf8.remove_prefix(std::min(u.length, utf8.size()));
        if (u.status != Utf8Char::Status::Ok) {
            continue;
        }
        if (auto e = TypedCharEvent(u.cp)) {
            out.push_back(std::move(*e));
        }
    }
}

// The paste rules of every front end; a long paste in pieces, as the character line's
// decoder gives it.
void DecodePaste(std::string_view utf8, std::vector<TermEvent>& out)
{
    const std::string paste = PastedTextToCp437(utf8);
    for (size_t at = 0; at < paste.size(); at += PastePieceBytes) {
        TermEvent e;
        e.type = TermEvent::Type::Paste;
        e.paste = paste.substr(at, PastePieceBytes);
        out.push_back(std::move(e));
    }
}

} // namespace

void DecodeVgaInput(std::string_view message, std::vector<TermEvent>& out)
{
    if (message.empty()) {
        return;
    }
    const auto tag = static_cast<uint8_t>(message[0]);
    const std::string_view body = message.substr(1);
    switch (tag) {
    case vga::tag::Key: {
        if (body.size() < 2) {
            return;
        }
        const auto mods = static_cast<uint8_t>(body[0]);
        const auto code_length = static_cast<uint8_t>(body[1]);
        if (body.size() < 2u + code_length) {
            return;
        }
        DecodeKey(mods, body.substr(2, code_length), body.substr(2u + code_length), out);
        return;
    }
    case vga::tag::Text: DecodeText(body, out); return;
    case vga::tag::Paste: DecodePaste(body, out); return;
    default: return;
    }
}

namespace {

// The setting of a two-byte switch record with `tag`: its second byte, 0 or 1.
std::optional<bool> DecodeSwitch(std::string_view message, uint8_t tag)
{
    if (message.size() != 2 || static_cast<uint8_t>(message[0]) != tag ||
        static_cast<uint8_t>(message[1]) > 1) {
        return std::nullopt;
    }
    return message[1] == 1;
}

} // namespace

std::optional<bool> DecodeMotion(std::string_view message)
{
    return DecodeSwitch(message, vga::tag::Motion);
}

std::optional<bool> DecodeListen(std::string_view message)
{
    return DecodeSwitch(message, vga::tag::Listen);
}

} // namespace korveld
