// Text that comes in from the desktop as UTF-8, typed (a key's text, a dead key's or an
// input method's result) or pasted, turned into code page 437 bytes the program can take.
#pragma once

#include <string>
#include <string_view>

namespace korveld {

// Typed text: every character that has a code page 437 glyph, as its byte; characters
// without one and glyphs whose byte is a control code (it would act as Enter, Backspace or
// Esc) are dropped.
std::string TypedTextToCp437(std::string_view utf8);

// Pasted text, under the same rules as a paste into the terminal: line ends (CR, LF, CR LF)
// become one 0x0D each, tabs stay, other control characters are dropped, the rest as typed
// text.
std::string PastedTextToCp437(std::string_view utf8);

} // namespace korveld
