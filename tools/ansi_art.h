// The screen images in the two formats ANSI art editors open, and back:
//   .BIN  80 x 25 pairs (character, attribute), 160 bytes a row, 4000 bytes;
//   .ANS  code page 437 text with ANSI colour sequences (SGR), 80 columns, rows wrapping at
//         column 80; read back also with cursor moves, line ends and the usual SGR codes.
// Both end with a SAUCE record naming the image, its group, width 80 and the font "IBM VGA".
// What only the .screen source knows travels in the SAUCE comments, so that .screen ->
// .BIN/.ANS -> .screen gives the same text: its comment lines, and how many cells of each row
// it writes (cells it leaves out are exported as grey blanks; on the way back a row ends at
// its recorded length, or later where an editor drew something other than a grey blank).
//
// SAUCE (at the very end of the file, after an EOF byte 0x1A and the comment block):
//   "COMNT" then n lines of 64 bytes (code page 437, padded with blanks)
//   128-byte record, numbers little-endian:
//     0 "SAUCE" "00"   7 title (35)   42 author (20)   62 group (20)   82 date "CCYYMMDD"
//     90 file size (4, the art before the EOF byte)   94 data type   95 file type
//     96 TInfo1-4 (2 each)   104 comment lines   105 flags   106 TInfoS (22, "IBM VGA")
//   .BIN: data type 5 (binary text), file type 40 (width / 2), TInfo all 0.
//   .ANS: data type 1 (character), file type 1 (ANSi), TInfo1 80 (width), TInfo2 25 (rows).
//   Flags: bit 0 iCE colours (attribute bit 7 is a bright background, not blink), bits 1-2
//   letter spacing 2 (9-dot cells, as in VGA text mode).
// Comment lines: "#..." starts a comment line of the source ("+..." continues one longer
// than 64 bytes); "rows:" then 25 two-digit numbers gives each row's written length (left
// out when every row is written in full).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/pack_image_core.h"

namespace korveld {

// An image between the formats: the source's comment lines ("# ...") and its cells.
struct ArtImage {
    ScreenSource source;
    std::vector<std::string> comments;
};

// What a SAUCE record names, as read back.
struct Sauce {
    std::string title, author, group, date, font;
    uint8_t data_type = 0, file_type = 0;
    uint16_t width = 0;
    uint8_t flags = 0;
    std::vector<std::string> comments;
};

enum class ArtFormat { Bin, Ans };

// The SAUCE-terminated file of `image` in `format`. `date` is "CCYYMMDD". Nullopt when a
// comment cannot be written in code page 437, or for .ANS when a cell holds one of the
// glyphs whose byte ANSI text reads as a control (◙ 0x0A, ♪ 0x0D, → 0x1A, ← 0x1B).
std::optional<std::string> ExportArt(const ArtImage& image, ArtFormat format,
                                     std::string_view title, std::string_view group,
                                     std::string_view date);

// The SAUCE record at the end of `bytes`, if there is one.
std::optional<Sauce> ReadSauce(std::string_view bytes);

// An image read from a .BIN or .ANS file; a message when it is not one that fits 80 x 25.
std::variant<ArtImage, std::string> ImportArt(std::string_view bytes, ArtFormat format);

// The comment lines of a source text: those before its [glyphs] line.
std::vector<std::string> SourceComments(std::string_view text);

// The .screen text of an image, written the one way the sources are kept: the comments,
// then per row the glyphs of the written cells without trailing blanks, their colour
// digits, and their background digits without trailing zeros.
std::string ScreenSourceText(const ArtImage& image);

} // namespace korveld
