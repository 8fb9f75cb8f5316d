// The image packer's core: the source parser and the packer (format in pack_image_core.h).
#include "tools/pack_image_core.h"

#include <cstdio>

#include "console/cp437.h"
#include "console/utf8.h"

namespace korveld {

namespace {

std::string CodePointName(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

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
        text.remove_prefix(u.length);
    }
    return out;
}

std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    int number = 1;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back({number++, line});
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace pack_detail

// Parses a whole source file's text. On a fault returns the first one found.
std::variant<ScreenSource, SourceError> ParseScreenSource(std::string_view text)
{
    using namespace pack_detail;
    const std::vector<Line> lines = SplitLines(text);
    constexpr std::array<std::string_view, 3> Headers = {"[glyphs]", "[fg]", "[bg]"};

    // Locate the three sections: each header line, then exactly ScreenRows lines.
    size_t at = 0;
    while (at < lines.size() && lines[at].text != Headers[0]) {
        if (!lines[at].text.empty() && lines[at].text.front() != '#') {
            return SourceError{lines[at].number, "expected a comment or [glyphs]"};
        }
        ++at;
    }
    if (at == lines.size()) {
        return SourceError{lines.empty() ? 1 : lines.back().number, "no [glyphs] section"};
    }
    std::array<std::vector<Line>, 3> sections;
    std::array<int, 3> header_lines{};
    for (size_t s = 0; s < Headers.size(); ++s) {
        if (at == lines.size() || lines[at].text != Headers[s]) {
            return SourceError{at == lines.size() ? lines.back().number : lines[at].number,
                               "expected " + std::string(Headers[s])};
        }
        header_lines[s] = lines[at].number;
        ++at;
        const bool last = s + 1 == Headers.size();
        while (at < lines.size() && sections[s].size() < ScreenRows &&
               (last || lines[at].text != Headers[s + 1])) {
            sections[s].push_back(lines[at++]);
        }
        if (sections[s].size() != ScreenRows) {
            return SourceError{header_lines[s], std::string(Headers[s]) + " has " +
                                                    std::to_string(sections[s].size()) +
                                                    " lines, want 25"};
        }
    }
    for (; at < lines.size(); ++at) {
        if (!lines[at].text.empty()) {
            return SourceError{lines[at].number, "text after the 25 lines of [bg]"};
        }
    }

    ScreenSource source;
    for (int r = 0; r < ScreenRows; ++r) {
        const Line& glyph_line = sections[0][static_cast<size_t>(r)];
        const Line& fg_line = sections[1][static_cast<size_t>(r)];
        const Line& bg_line = sections[2][static_cast<size_t>(r)];

        const auto code_points = DecodeUtf8Line(glyph_line.text);
        if (!code_points) {
            return SourceError{glyph_line.number, "malformed UTF-8"};
        }
        if (code_points->size() > ScreenCols) {
            return SourceError{glyph_line.number, "glyph line longer than 80 cells"};
        }
        if (fg_line.text.size() > ScreenCols) {
            return SourceError{fg_line.number, "fg line longer than 80 cells"};
        }
        if (bg_line.text.size() > fg_line.text.size()) {
            return SourceError{bg_line.number, "bg line longer than its fg line"};
        }
        std::vector<Cell>& row = source.rows[static_cast<size_t>(r)];
        for (size_t c = 0; c < code_points->size(); ++c) {
            const char32_t cp = (*code_points)[c];
            const auto byte = UnicodeToCp437(cp);
            if (!byte) {
                return SourceError{glyph_line.number, "column " + std::to_string(c + 1) + ": " +
                                                          CodePointName(cp) +
                                                          " has no code page 437 glyph"};
            }
            if (c >= fg_line.text.size() && *byte != ' ') {
                return SourceError{glyph_line.number, "column " + std::to_string(c + 1) +
                                                          ": glyph outside the written cells"};
            }
        }
        for (size_t c = 0; c < fg_line.text.size(); ++c) {
            const int fg = DigitValue(fg_line.text[c], 16);
            if (fg < 0) {
                return SourceError{fg_line.number, "column " + std::to_string(c + 1) +
                                                       ": bad colour digit, want 0-9 or A-F"};
            }
            int bg = 0;
            if (c < bg_line.text.size()) {
                bg = DigitValue(bg_line.text[c], 8);
                if (bg < 0) {
                    return SourceError{bg_line.number, "column " + std::to_string(c + 1) +
                                                           ": bad colour digit, want 0-7"};
                }
            }
            const uint8_t ch = c < code_points->size() ? *UnicodeToCp437((*code_points)[c]) : ' ';
            row.push_back(Cell{ch, static_cast<uint8_t>(bg << 4 | fg)});
        }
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
    uint8_t attr = 0x00;
    for (const std::vector<Cell>& row : source.rows) {
        size_t c = 0;
        while (c < row.size()) {
            const Cell cell = row[c];
            size_t run = 1;
            while (c + run < row.size() && row[c + run] == cell) {
                ++run;
            }
            if ((cell.attr & 0x0F) != (attr & 0x0F)) {
                out.push_back(static_cast<uint8_t>(cell.attr & 0x0F));
            }
            if ((cell.attr & 0x70) != (attr & 0x70)) {
                out.push_back(static_cast<uint8_t>(0x10 | (cell.attr & 0x70) >> 4));
            }
            attr = cell.attr;
            const auto count = static_cast<uint8_t>(run - 1);
            if (cell.ch == ' ' && run >= 2) {
                out.insert(out.end(), {Blanks, count});
            } else if (cell.ch < 0x20 || run >= 4) {
                out.insert(out.end(), {Repeat, count, cell.ch});
            } else {
                out.insert(out.end(), run, cell.ch);
            }
            c += run;
        }
        out.push_back(NextRow);
    }
    return out;
}

} // namespace korveld
