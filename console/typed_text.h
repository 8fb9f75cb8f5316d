// Text that comes in as UTF-8, typed (a key's text, a dead key's or an input method's
// result) or pasted, turned into code page 437 bytes and the keys they are: one rule for
// every front end, so the same text gives the same application file wherever it is typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/host.h"

namespace korveld {

// Typed text: every character as TextToCp437 has it (its glyph's byte, else the letters that
// stand for it: "€" is "EUR", "…" "...", "Ø" "O"; else nothing). Never a control byte.
std::string TypedTextToCp437(std::string_view utf8);

// Pasted text, under the same rules: line ends (CR, LF, CR LF) become one 0x0D each, tabs
// stay, other control characters (C0, DEL, C1) are dropped, the rest as typed text.
std::string PastedTextToCp437(std::string_view utf8);

// Delivers code page 437 `text` to `sink` as the keys that type it: typed (paste 0) as Key,
// or as the PastedKey of paste number `paste`, where 0x0D is Enter.
void KeysOfText(std::string_view text, uint32_t paste, KeySink& sink);

} // namespace korveld
