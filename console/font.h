// The 8x16 glyphs of the 256 code page 437 bytes, read from bitmap font files: PSF1 and PSF2
// console fonts and X11 PCF fonts, each plain or gzip-compressed. A font file fills the bytes
// it has glyphs for; several files can be added in turn, the first one that draws a byte with
// a glyph of its own wins, and glyphs a file only stands in with come last.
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

// Where a byte's glyph came from: the position of its file among those added, or none.
inline constexpr int8_t NoSource = -1;

struct Cp437Font {
    std::array<Glyph, 256> glyphs{};
    std::bitset<256> have; // bytes that have a glyph (0x00, space and 0xFF count as blank)
    std::array<int8_t, 256> source = MakeNoSources(); // file of each glyph, NoSource for none

    bool Complete() const { return have.all(); }

  private:
    static constexpr std::array<int8_t, 256> MakeNoSources()
    {
        std::array<int8_t, 256> a{};
        a.fill(NoSource);
        return a;
    }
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

// Which glyphs of a file AddGlyphs takes:
//   Own        a byte's own code point, drawn with a glyph of its own
//   LookAlike  a code point that code page 437 takes as a look-alike of the byte ("β" for
//              "ß"), drawn with a glyph of its own
//   StandIn    what is left: a glyph the file gives several bytes (a face without double box
//              lines may draw "═" with its "─", or "▶" with its "→")
enum class GlyphPass { Own, LookAlike, StandIn };

// Fills every byte of `font` that has no glyph yet and that `file` draws in `pass`, noting
// `source` as where each came from. Returns the number of bytes filled.
int AddGlyphs(const FontFile& file, Cp437Font& font, GlyphPass pass, int8_t source = 0);
// All three passes of one file, in that order.
int AddGlyphs(const FontFile& file, Cp437Font& font, int8_t source = 0);

// A font with only the blank bytes (0x00, 0x20, 0xFF) present.
Cp437Font BlankFont();

// The font files tried in turn when no font is named, face by face. First the VGA face of
// the console fonts (console-setup's *-VGA16): its Latin file, then its Greek one, which has
// the double box lines, the block and shade characters and the symbols of bytes 0x01-0x1F
// that the Latin one lacks, drawn alike; between them they hold every byte of code page 437.
// Then Terminus, then Unifont for whatever is still missing.
struct DefaultFont {
    const char* path;
    int face; // files of one face share the number
};
std::span<const DefaultFont> DefaultFontFiles();

// Reads a whole file; nullopt if it cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path);

struct LoadedFont {
    Cp437Font font;
    std::vector<std::string> files; // the files tried, in order: font.source indexes these
    std::string error;              // empty on success
};

// The font of the window: `named` first (if not empty; an unreadable or unusable named file
// is an error), then the default faces until every byte has a glyph. A face gives the own
// glyphs of its files, then their look-alikes; the stand-ins of every file read come only
// after all faces, in the same order. An error if some byte is still missing at the end.
LoadedFont LoadCp437Font(const std::string& named);

} // namespace korveld
