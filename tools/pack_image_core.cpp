// The image packer's core: the source parser and the packer (format in pack_image_core.h).
#include "tools/pack_image_core.h"

#include <cstdio>

#include "console/cp437.h"
#include "console/utf8.h"

namespace korveld {

namespace {

// Pads to at least four hex digits and lets longer values grow: 0x41 gives "U+0041", 0x1F600 gives
// "U+1F600".
std::string CodePointName(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

// Returns -1 for a character that is no digit in `base`, so callers test for a negative value.
// Only upper-case letters count: with base 16, 'E' gives 14 and 'e' gives -1; with base 8, '9'
// first becomes 9 and is then turned down by the range check.
int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

} // namespace

namespace pack_detail {

// Code points of one UTF-8 line, or nullopt for a malformed sequence.
std::optional<std::vector<char32_t>> DecodeUtf8Line(std::string_view text)
{
    std::vector<char32_t> out;
    while (!text.empty()) {
        const Utf8Char u = DecodeUtf8(text);
        if (u.status != Utf8Char::Status::Ok) {
            return std::nullopt;
        }
        out.push_back(u.cp);
        // The loop ends only because an Ok character has a length of at least one byte. An empty
        // line skips the loop and gives an empty vector, not nullopt.
        text.remove_prefix(u.length);
    }
    return out;
}

// Numbers lines from 1 for use in error messages. A newline ends a line rather than starting
// another: "a\n" gives one line, "a\n\n" gives two, the second empty, and empty text gives none.
std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    int number = 1;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Drops the carriage return of a CRLF ending, which would otherwise defeat the exact
        // header comparisons and count as an extra cell in a row.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back({number++, line});
        // The last line may lack a newline. Without this break, `end + 1` would wrap round to 0,
        // nothing would be removed and the loop would never finish.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace pack_detail

namespace {

using pack_detail::Line;

// The order matters twice: FindSections expects the headers in this sequence, and
// ParseScreenSource picks glyphs, fg and bg by index 0, 1 and 2.
constexpr std::array<std::string_view, 3> Headers = {"[glyphs]", "[fg]", "[bg]"};
// The 25 lines of each section, in the order of `Headers`.
using Sections = std::array<std::vector<Line>, 3>;

// Comment lines, then each header line followed by exactly ScreenRows lines, then nothing
// but empty lines.
std::variant<Sections, SourceError> FindSections(const std::vector<Line>& lines)
{
    size_t at = 0;
    for (; at < lines.size() && lines[at].text != Headers[0]; ++at) {
        if (!lines[at].text.empty() && lines[at].text.front() != '#') {
            return SourceError{lines[at].number, "expected a comment or [glyphs]"};
        }
    }
    if (at == lines.size()) {
        return SourceError{lines.empty() ? 1 : lines.back().number, "no [glyphs] section"};
    }
    Sections sections;
    for (size_t s = 0; s < Headers.size(); ++s) {
        if (at == lines.size() || lines[at].text != Headers[s]) {
            return SourceError{at == lines.size() ? lines.back().number : lines[at].number,
                               "expected " + std::string(Headers[s])};
        }
        const int header_line = lines[at++].number;
        const bool last = s + 1 == Headers.size();
        // Stopping early at the next header lets a short section be reported with its own count,
        // such as "[glyphs] has 24 lines, want 25", instead of swallowing the header as a row.
        // `last` is tested first because [bg] has no following entry in `Headers`. A section that
        // is too long stops at ScreenRows, and its extra line then fails the header check of the
        // next round or the trailing-text check below.
        while (at < lines.size() && sections[s].size() < ScreenRows &&
               (last || lines[at].text != Headers[s + 1])) {
            sections[s].push_back(lines[at++]);
        }
        if (sections[s].size() != ScreenRows) {
            return SourceError{header_line, std::string(Headers[s]) + " has " +
                                                std::to_string(sections[s].size()) +
                                                " lines, want 25"};
        }
    }
    for (; at < lines.size(); ++at) {
        if (!lines[at].text.empty()) {
            return SourceError{lines[at].number, "text after the 25 lines of [bg]"};
        }
    }
    return sections;
}

// The code points of a row's glyph line: well-formed UTF-8, at most 80.
std::variant<std::vector<char32_t>, SourceError> RowCodePoints(const Line& line)
{
    auto code_points = pack_detail::DecodeUtf8Line(line.text);
    if (!code_points) {
        return SourceError{line.number, "malformed UTF-8"};
    }
    // Counts code points, not bytes, so 80 box-drawing characters of three bytes each still fit.
    if (code_points->size() > ScreenCols) {
        return SourceError{line.number, "glyph line longer than 80 cells"};
    }
    return std::move(*code_points);
}

// The glyphs as code page 437 bytes: each with a glyph there, and blanks only past the
// `written` cells.
std::variant<std::vector<uint8_t>, SourceError>
RowGlyphs(const Line& line, const std::vector<char32_t>& code_points, size_t written)
{
    std::vector<uint8_t> glyphs;
    for (size_t c = 0; c < code_points.size(); ++c) {
        const auto byte = UnicodeToCp437(code_points[c]);
        const std::string column = "column " + std::to_string(c + 1) + ": ";
        if (!byte) {
            return SourceError{line.number, column + CodePointName(code_points[c]) +
                                                " has no code page 437 glyph"};
        }
        // Spaces past the written cells are let through, so trailing blanks in the glyph line do
        // no harm. The result follows the glyph line's length, which may be shorter or longer than
        // `written`.
        if (c >= written && *byte != ' ') {
            return SourceError{line.number, column + "glyph outside the written cells"};
        }
        glyphs.push_back(*byte);
    }
    return glyphs;
}

// The written cells of one row from its three lines; the faults in the order a reader meets
// them: the glyph line's form, the lengths, the glyphs, then the colour digits by column.
std::variant<std::vector<Cell>, SourceError> ParseRow(const Line& glyph_line, const Line& fg_line,
                                                      const Line& bg_line)
{
    const auto code_points = RowCodePoints(glyph_line);
    if (const auto* error = std::get_if<SourceError>(&code_points)) {
        return *error;
    }
    // The fg line's length decides how many cells of the row are written. The other two lines may
    // be shorter: missing glyphs become spaces and missing bg digits become colour 0.
    const std::string_view fg = fg_line.text, bg = bg_line.text;
    if (fg.size() > ScreenCols) {
        return SourceError{fg_line.number, "fg line longer than 80 cells"};
    }
    if (bg.size() > fg.size()) {
        return SourceError{bg_line.number, "bg line longer than its fg line"};
    }
    const auto glyphs =
        RowGlyphs(glyph_line, std::get<std::vector<char32_t>>(code_points), fg.size());
    if (const auto* error = std::get_if<SourceError>(&glyphs)) {
        return *error;
    }
    const std::vector<uint8_t>& chars = std::get<std::vector<uint8_t>>(glyphs);
    std::vector<Cell> row;
    for (size_t c = 0; c < fg.size(); ++c) {
        const int f = DigitValue(fg[c], 16);
        const int b = c < bg.size() ? DigitValue(bg[c], 8) : 0;
        if (f < 0 || b < 0) {
            // When both digits of a column are bad, the fg one is reported.
            const Line& at = f < 0 ? fg_line : bg_line;
            return SourceError{at.number, "column " + std::to_string(c + 1) +
                                              (f < 0 ? ": bad colour digit, want 0-9 or A-F"
                                                     : ": bad colour digit, want 0-7")};
        }
        // Foreground goes in the low four bits and background in bits 4 to 6: fg 'E' over bg '1'
        // gives 1 << 4 | 14 = 0x1E. Bit 7 stays clear because a bg digit is at most 7.
        row.push_back(
            Cell{c < chars.size() ? chars[c] : uint8_t{' '}, static_cast<uint8_t>(b << 4 | f)});
    }
    return row;
}

} // namespace

// Checks the layout of the whole text before any row's content, then parses row by row, so a bad
// bg digit in the first row is reported before a bad glyph in the second. Indexing each section up
// to ScreenRows relies on FindSections having returned exactly that many lines.
std::variant<ScreenSource, SourceError> ParseScreenSource(std::string_view text)
{
    const auto found = FindSections(pack_detail::SplitLines(text));
    if (const auto* error = std::get_if<SourceError>(&found)) {
        return *error;
    }
    const Sections& sections = std::get<Sections>(found);
    ScreenSource source;
    for (size_t r = 0; r < ScreenRows; ++r) {
        auto row = ParseRow(sections[0][r], sections[1][r], sections[2][r]);
        if (auto* error = std::get_if<SourceError>(&row)) {
            return *error;
        }
        source.rows[r] = std::move(std::get<std::vector<Cell>>(row));
    }
    return source;
}

// Packs the written cells of `source` row by row. The result holds exactly 25 codes 0x18,
// ends with one, never uses 0x1B-0x1F as codes and writes nothing past row 25.
std::vector<uint8_t> PackScreen(const ScreenSource& source)
{
    constexpr uint8_t NextRow = 0x18;
    constexpr uint8_t Blanks = 0x19;
    constexpr uint8_t Repeat = 0x1A;
    std::vector<uint8_t> out;
    // The colour in force carries over from cell to cell and across rows, so a reader of the
    // stream must also start from 0x00 and keep its colour at a NextRow.
    uint8_t attr = 0x00;
    for (const std::vector<Cell>& row : source.rows) {
        size_t c = 0;
        while (c < row.size()) {
            const Cell cell = row[c];
            size_t run = 1;
            while (c + run < row.size() && row[c + run] == cell) {
                ++run;
            }
            // Codes 0x00-0x0F set the foreground and 0x10-0x17 the background, each sent only when
            // its half changes. Going from 0x00 to 0x1E sends 0x0E, then 0x11.
            if ((cell.attr & 0x0F) != (attr & 0x0F)) {
                out.push_back(static_cast<uint8_t>(cell.attr & 0x0F));
            }
            if ((cell.attr & 0x70) != (attr & 0x70)) {
                out.push_back(static_cast<uint8_t>(0x10 | (cell.attr & 0x70) >> 4));
            }
            attr = cell.attr;
            // Stores the run length less one. A run never crosses a row, so for parsed rows of at
            // most 80 cells the count is at most 79 and fits the byte.
            const auto count = static_cast<uint8_t>(run - 1);
            // Two bytes cover any run of blanks, so this is never longer than writing them out; a
            // single blank falls through to the literal case.
            if (cell.ch == ' ' && run >= 2) {
                out.insert(out.end(), {Blanks, count});
            } else if (cell.ch < 0x20 || run >= 4) {
                out.insert(out.end(), {Repeat, count, cell.ch});
            } else {
                out.insert(out.end(), run, cell.ch);
            }
            c += run;
        }
        // Sent for empty rows too, which keeps later rows in their place; cells past a row's
        // written ones produce no bytes. As an example, a first row of five 'A' in 0x1E packs to
        // 0E 11 1A 04 41 18.
        out.push_back(NextRow);
    }
    return out;
}

} // namespace korveld
