// Code page 437, the character set of the text screen: glyph of each byte as Unicode,
// and the byte of a Unicode glyph for text that comes in from outside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korveld {

// Unicode code point of the glyph of each byte 0x00-0xFF (0x00 maps to a blank).
extern const std::array<char32_t, 256> Cp437ToUnicode;

// Byte whose glyph is `cp`, or nullopt when code page 437 has no such glyph.
// Printable ASCII maps to itself; a few look-alike glyphs are accepted too.
std::optional<uint8_t> UnicodeToCp437(char32_t cp);

// The code page 437 bytes that typed or pasted text `cp` is taken as: its byte where code page
// 437 has the glyph; otherwise letters and punctuation it has that stand for it ("Ø" is "O",
// "ł" "l", "…" "...", "Œ" "OE"); otherwise nothing, and the character is dropped. Never a
// control byte (0x00-0x1F, 0x7F), since text must not act as a key (the glyph "♪" is byte
// 0x0D, which a field would take for Enter): such glyphs are dropped too.
std::string TextToCp437(char32_t cp);

} // namespace korveld
