// The image packer's core: reads the editable source of one screen image and packs it into
// the crunched format that UnpackScreen expands. Part of the image tools' library, shared by
// pack_image, render_icon and their tests.
//
// Source (UTF-8 text):
//   # comment lines, only before the first section
//   [glyphs]   25 lines: the glyphs of rows 1-25 in code page 437 shapes; short lines are
//              padded with blanks
//   [fg]       25 lines: one hex digit 0-9A-F per written cell; the line's length is the
//              number of cells written on that row, from column 1 (empty: nothing written)
//   [bg]       25 lines: one digit 0-7 per cell; missing digits are background 0
// Cells past a row's written length are left out of the image and keep what the screen held.
//
// Packed output, per row: a foreground code (0x00-0x0F) or background code (0x10-0x17)
// wherever the attribute changes (it starts at 0x00 for the image), 0x19 n for n + 1 blanks,
// 0x1A n c for n + 1 copies of c (and for single characters below 0x20, which would read as
// codes), plain character bytes otherwise, and 0x18 at the end of every row.
//
// Example: a row of 3 blanks in colour 0x0F and then "▄▄" in 0x01 packs to
//   0F 19 02 01 DC DC 18
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/text_screen.h"

namespace korveld {

// The cells an image writes: row r holds the cells of columns 1..size() of screen row r + 1.
struct ScreenSource {
    std::array<std::vector<Cell>, ScreenRows> rows;
};

// A fault in a source: the 1-based line it was found on and what is wrong.
struct SourceError {
    int line = 0;
    std::string message;
};

namespace pack_detail {

// Code points of one UTF-8 line, or nullopt for a malformed sequence.
std::optional<std::vector<char32_t>> DecodeUtf8Line(std::string_view text);

// One line of a text, numbered from 1, without its line end (LF or CR LF).
struct Line {
    int number;
    std::string_view text;
};
std::vector<Line> SplitLines(std::string_view text);

} // namespace pack_detail

// Parses a whole source file's text. On a fault returns the first one found.
std::variant<ScreenSource, SourceError> ParseScreenSource(std::string_view text);

// Packs the written cells of `source` row by row. The result holds exactly 25 codes 0x18,
// ends with one, never uses 0x1B-0x1F as codes and writes nothing past row 25.
std::vector<uint8_t> PackScreen(const ScreenSource& source);

} // namespace korveld
