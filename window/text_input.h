// Text that comes in from the desktop as UTF-8, typed (a key's text, a dead key's or an
// input method's result) or pasted, turned into code page 437 bytes the program can take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korveld {

// One code point decoded from the front of `s`; `length` 0 when `s` does not start with a
// whole, well-formed UTF-8 sequence (length 1 is then the byte to skip).
struct Utf8Char {
    char32_t cp = 0;
    int length = 0;
};
Utf8Char DecodeUtf8At(std::string_view s);

// Typed text: every character that has a code page 437 glyph, as its byte; characters
// without one and glyphs whose byte is a control code (it would act as Enter, Backspace or
// Esc) are dropped.
std::string TypedTextToCp437(std::string_view utf8);

// Pasted text, under the same rules as a paste into the terminal: line ends (CR, LF, CR LF)
// become one 0x0D each, tabs stay, other control characters are dropped, the rest as typed
// text.
std::string PastedTextToCp437(std::string_view utf8);

} // namespace korveld
