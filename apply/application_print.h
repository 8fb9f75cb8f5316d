// Reading an application file back for a person: `korveld --print FILE` shows KORVELD.APP (or
// a door's spooled copy) in any UTF-8 terminal, each code page 437 byte as its glyph.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korveld {

// The lines of an application file as the screen showed them: every byte as the UTF-8 of
// its code page 437 glyph (the borders' 0x1E 0x1F as ▲ ▼, a typed tab 0x09 as ○, never
// expanded), each line of 80 glyphs ended by LF. Nullopt when `bytes` is not an
// application file: 1886 bytes (the general part) or 3196 bytes (with a second part), lines
// of 80 bytes and CR LF (the very last line of a two-part file without), the general part
// opening with its top border (▲▼ from column 1) and closing with its bottom border (▼▲),
// a second part closing with its border (▲▼).
std::optional<std::string> PrintApplication(std::string_view bytes);

// The whole command: reads `path`, writes the lines to standard output. Returns the exit
// status: 0; 65 when the file is not an application; 66 when it cannot be read; 74 when
// standard output fails. Errors are one line on standard error.
int PrintApplicationFile(const std::string& path);

} // namespace korveld
