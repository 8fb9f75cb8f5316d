// The 8x16 glyphs of the 256 code page 437 bytes, read from bitmap font files: PSF1 and PSF2
// console fonts and X11 PCF fonts, each plain or gzip-compressed. A font file fills the bytes
// it has glyphs for; several files can be added in turn, the first one that has a glyph wins.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korveld {

inline constexpr int GlyphWidth = 8;
inline constexpr int GlyphHeight = 16;

// One glyph: 16 rows from the top, bit 7 of a row is its leftmost dot.
using Glyph = std::array<uint8_t, GlyphHeight>;

struct Cp437Font {
    std::array<Glyph, 256> glyphs{};
    std::bitset<256> have; // bytes that have a glyph (0x00, space and 0xFF count as blank)

    bool Complete() const { return have.all(); }
};

// A font file as read: its glyphs in file order and the Unicode code points each draws.
struct FontFile {
    std::vector<Glyph> glyphs;
    std::vector<std::pair<char32_t, uint32_t>> code_points; // code point, glyph index
    bool unicode = true; // false: no Unicode table, glyph i draws code page 437 byte i
};

enum class FontStatus {
    Ok,
    NotAFont,  // neither PSF1, PSF2 nor PCF, or a broken one
    WrongSize, // a font, but not one of 8x16 cells
};

// Parses a PSF1, PSF2 or PCF font (gzip-compressed or not). Glyphs that do not fit an 8x16
// cell (the double-width glyphs of a PCF font) are left out. Never throws on bad data.
FontStatus ReadFont(std::span<const uint8_t> bytes, FontFile& out);

// Fills every byte of `font` that has no glyph yet and that `file` draws: first by the
// byte's own code point, then by look-alike code points that map to the same byte.
// Returns the number of bytes filled.
int AddGlyphs(const FontFile& file, Cp437Font& font);

// A font with only the blank bytes (0x00, 0x20, 0xFF) present.
Cp437Font BlankFont();

// The font files tried in turn when no font is named: Terminus, then Unifont.
std::span<const char* const> DefaultFontFiles();

// Reads a whole file; nullopt if it cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

struct LoadedFont {
    Cp437Font font;
    std::string error; // empty on success
};

// The font of the window: `named` first (if not empty; an unreadable or unusable named file
// is an error), then the default files until every byte has a glyph. An error if some
// byte is still missing at the end.
LoadedFont LoadCp437Font(const std::string& named);

} // namespace korveld
