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

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/cp437.h"
#include "console/text_screen.h"
#include "console/utf8.h"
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

namespace art_detail {

constexpr uint8_t Blank = ' ';
constexpr uint8_t GreyBlankAttr = 0x07; // what a cell the image does not write holds
constexpr size_t CommentWidth = 64;

inline void PutField(std::string& out, std::string_view text, size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    out += field;
}

inline void Put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline std::string Trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// UTF-8 text as code page 437 bytes; nullopt where a character has no glyph there.
inline std::optional<std::string> ToCp437(std::string_view text)
{
    const auto cps = pack_detail::DecodeUtf8Line(text);
    if (!cps) {
        return std::nullopt;
    }
    std::string out;
    for (const char32_t cp : *cps) {
        const auto b = UnicodeToCp437(cp);
        if (!b) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(*b));
    }
    return out;
}

inline std::string ToUtf8(std::string_view cp437)
{
    std::string out;
    for (const char c : cp437) {
        char buf[4];
        out.append(buf, static_cast<size_t>(EncodeUtf8(Cp437ToUnicode[static_cast<uint8_t>(c)], buf)));
    }
    return out;
}

// The full 80 x 25 cells of an image, cells it does not write as grey blanks.
inline std::array<Cell, ScreenCells> FullCells(const ScreenSource& source)
{
    std::array<Cell, ScreenCells> cells;
    cells.fill(Cell{Blank, GreyBlankAttr});
    for (int r = 0; r < ScreenRows; ++r) {
        const auto& row = source.rows[static_cast<size_t>(r)];
        for (size_t c = 0; c < row.size(); ++c) {
            cells[static_cast<size_t>(r * ScreenCols) + c] = row[c];
        }
    }
    return cells;
}

// The SAUCE comment lines of an image; nullopt when a comment has no code page 437 form.
inline std::optional<std::vector<std::string>> SauceComments(const ArtImage& image)
{
    std::vector<std::string> lines;
    for (const std::string& comment : image.comments) {
        const auto bytes = ToCp437(comment);
        if (!bytes) {
            return std::nullopt;
        }
        std::string_view rest = *bytes;
        bool first = true;
        do {
            // Break before a blank, not after one: blanks at the end of a comment line are
            // its padding.
            size_t n = std::min(rest.size(), first ? CommentWidth : CommentWidth - 1);
            while (n > 1 && n < rest.size() && rest[n - 1] == ' ') {
                --n;
            }
            lines.push_back((first ? "" : "+") + std::string(rest.substr(0, n)));
            rest.remove_prefix(n);
            first = false;
        } while (!rest.empty());
    }
    bool all_full = true;
    std::string rows = "rows:";
    for (const auto& row : image.source.rows) {
        all_full = all_full && row.size() == ScreenCols;
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02zu", row.size() % 100);
        rows += row.size() == ScreenCols ? "80" : buf;
    }
    if (!all_full) {
        lines.push_back(rows);
    }
    return lines;
}

} // namespace art_detail

// The SAUCE-terminated file of `image` in `format`. `date` is "CCYYMMDD". Nullopt when a
// comment cannot be written in code page 437, or for .ANS when a cell holds one of the
// glyphs whose byte ANSI text reads as a control (◙ 0x0A, ♪ 0x0D, → 0x1A, ← 0x1B).
inline std::optional<std::string> ExportArt(const ArtImage& image, ArtFormat format,
                                            std::string_view title, std::string_view group,
                                            std::string_view date)
{
    using namespace art_detail;
    const auto comments = SauceComments(image);
    if (!comments || comments->size() > 255) {
        return std::nullopt;
    }
    const std::array<Cell, ScreenCells> cells = FullCells(image.source);
    bool ice = false;
    for (const Cell& c : cells) {
        ice = ice || (c.attr & 0x80) != 0;
        const bool control = c.ch == 0x0A || c.ch == 0x0D || c.ch == 0x1A || c.ch == 0x1B;
        if (format == ArtFormat::Ans && control) {
            return std::nullopt;
        }
    }
    std::string art;
    if (format == ArtFormat::Bin) {
        for (const Cell& c : cells) {
            art.push_back(static_cast<char>(c.ch));
            art.push_back(static_cast<char>(c.attr));
        }
    } else {
        // ANSI colour numbers in VGA order: VGA 1 blue is ANSI 4, VGA 4 red is ANSI 1, ...
        static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        int shown = -1; // attribute in force; -1: none yet
        for (const Cell& c : cells) {
            if (c.attr != shown) {
                art += "\x1b[0";
                if ((c.attr & 0x08) != 0) {
                    art += ";1";
                }
                if ((c.attr & 0x80) != 0) {
                    art += ";5";
                }
                art += ";3" + std::to_string(Ansi[c.attr & 7]) + ";4" +
                       std::to_string(Ansi[(c.attr >> 4) & 7]) + "m";
                shown = c.attr;
            }
            art.push_back(static_cast<char>(c.ch));
        }
        art += "\x1b[0m";
    }
    std::string out = art;
    out.push_back('\x1a');
    if (!comments->empty()) {
        out += "COMNT";
        for (const std::string& line : *comments) {
            PutField(out, line, CommentWidth);
        }
    }
    out += "SAUCE00";
    PutField(out, title, 35);
    PutField(out, "", 20);
    PutField(out, group, 20);
    PutField(out, date, 8);
    const auto size = static_cast<uint32_t>(art.size());
    Put16(out, size & 0xFFFF);
    Put16(out, size >> 16);
    if (format == ArtFormat::Bin) {
        out.push_back(5);
        out.push_back(ScreenCols / 2);
        Put16(out, 0);
        Put16(out, 0);
    } else {
        out.push_back(1);
        out.push_back(1);
        Put16(out, ScreenCols);
        Put16(out, ScreenRows);
    }
    Put16(out, 0);
    Put16(out, 0);
    out.push_back(static_cast<char>(comments->size()));
    out.push_back(static_cast<char>((ice ? 1 : 0) | 2 << 1));
    std::string font = "IBM VGA";
    font.resize(22, '\0');
    out += font;
    return out;
}

// The SAUCE record at the end of `bytes`, if there is one.
inline std::optional<Sauce> ReadSauce(std::string_view bytes)
{
    using namespace art_detail;
    if (bytes.size() < 128 || bytes.substr(bytes.size() - 128, 7) != "SAUCE00") {
        return std::nullopt;
    }
    const std::string_view r = bytes.substr(bytes.size() - 128);
    const auto u8 = [&](size_t at) { return static_cast<uint8_t>(r[at]); };
    Sauce s;
    s.title = Trimmed(r.substr(7, 35));
    s.author = Trimmed(r.substr(42, 20));
    s.group = Trimmed(r.substr(62, 20));
    s.date = Trimmed(r.substr(82, 8));
    s.data_type = u8(94);
    s.file_type = u8(95);
    s.width = static_cast<uint16_t>(u8(96) | u8(97) << 8);
    s.flags = u8(105);
    s.font = Trimmed(r.substr(106, 22));
    const size_t lines = u8(104);
    const size_t block = 5 + lines * CommentWidth;
    if (lines > 0 && bytes.size() >= 128 + block &&
        bytes.substr(bytes.size() - 128 - block, 5) == "COMNT") {
        const std::string_view c = bytes.substr(bytes.size() - 128 - block + 5, lines * CommentWidth);
        for (size_t i = 0; i < lines; ++i) {
            s.comments.push_back(Trimmed(c.substr(i * CommentWidth, CommentWidth)));
        }
    }
    return s;
}

// An image read from a .BIN or .ANS file; a message when it is not one that fits 80 x 25.
inline std::variant<ArtImage, std::string> ImportArt(std::string_view bytes, ArtFormat format)
{
    using namespace art_detail;
    const std::optional<Sauce> sauce = ReadSauce(bytes);
    std::string_view art = bytes;
    if (const size_t eof = art.find('\x1a'); eof != std::string_view::npos) {
        art = art.substr(0, eof);
    }
    std::array<Cell, ScreenCells> cells;
    cells.fill(Cell{Blank, GreyBlankAttr});
    if (format == ArtFormat::Bin) {
        if (sauce && sauce->data_type == 5 && sauce->file_type * 2 != ScreenCols) {
            return std::string("not 80 columns wide");
        }
        // A .BIN holds 0x1A as a character too: take its cells by count.
        art = bytes.substr(0, std::min(bytes.size(), size_t{ScreenCells * 2}));
        if (art.size() < size_t{ScreenCells * 2}) {
            return std::string("shorter than 80 x 25 cells");
        }
        for (size_t i = 0; i < ScreenCells; ++i) {
            cells[i] = Cell{static_cast<uint8_t>(art[2 * i]), static_cast<uint8_t>(art[2 * i + 1])};
        }
    } else {
        static constexpr uint8_t Vga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        int col = 0, row = 0;
        uint8_t fg = 7, bg = 0;
        bool bold = false, blink = false;
        for (size_t i = 0; i < art.size(); ++i) {
            const auto b = static_cast<uint8_t>(art[i]);
            if (b == 0x1B && i + 1 < art.size() && art[i + 1] == '[') {
                size_t j = i + 2;
                std::vector<int> params{0};
                while (j < art.size() && ((art[j] >= '0' && art[j] <= '9') || art[j] == ';' ||
                                          art[j] == '?')) {
                    if (art[j] == ';') {
                        params.push_back(0);
                    } else if (art[j] != '?') {
                        params.back() = std::min(9999, params.back() * 10 + (art[j] - '0'));
                    }
                    ++j;
                }
                if (j == art.size()) {
                    break;
                }
                const char final_byte = art[j];
                const int n = std::max(1, params[0]);
                switch (final_byte) {
                case 'm':
                    for (const int p : params) {
                        if (p == 0) {
                            fg = 7, bg = 0, bold = false, blink = false;
                        } else if (p == 1) {
                            bold = true;
                        } else if (p == 5) {
                            blink = true;
                        } else if (p == 22) {
                            bold = false;
                        } else if (p == 25) {
                            blink = false;
                        } else if (p >= 30 && p <= 37) {
                            fg = Vga[p - 30];
                        } else if (p == 39) {
                            fg = 7;
                        } else if (p >= 40 && p <= 47) {
                            bg = Vga[p - 40];
                        } else if (p == 49) {
                            bg = 0;
                        }
                    }
                    break;
                case 'C': col = std::min(ScreenCols - 1, col + n); break;
                case 'D': col = std::max(0, col - n); break;
                case 'A': row = std::max(0, row - n); break;
                case 'B': row += n; break;
                case 'H':
                case 'f':
                    row = std::max(1, params[0]) - 1;
                    col = std::min(ScreenCols, std::max(1, params.size() > 1 ? params[1] : 1)) - 1;
                    break;
                default: break; // other sequences change no cell
                }
                i = j;
                continue;
            }
            if (b == '\r') {
                col = 0;
                continue;
            }
            if (b == '\n') {
                ++row;
                col = 0;
                continue;
            }
            if (col >= ScreenCols) {
                col = 0;
                ++row;
            }
            if (row >= ScreenRows) {
                return std::string("more than 25 rows");
            }
            const uint8_t attr = static_cast<uint8_t>((blink ? 0x80 : 0) | bg << 4 |
                                                      (bold ? 0x08 : 0) | fg);
            cells[static_cast<size_t>(row * ScreenCols + col)] = Cell{b, attr};
            ++col;
        }
    }

    ArtImage image;
    std::array<size_t, ScreenRows> written{};
    written.fill(ScreenCols);
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            image.comments.push_back(ToUtf8(pending));
            pending.clear();
        }
    };
    for (const std::string& line : sauce ? sauce->comments : std::vector<std::string>{}) {
        if (line.starts_with("#")) {
            flush();
            pending = line;
        } else if (line.starts_with("+")) {
            pending += line.substr(1);
        } else if (line.starts_with("rows:") && line.size() == 5 + 2 * ScreenRows) {
            flush();
            for (size_t r = 0; r < ScreenRows; ++r) {
                written[r] = std::min<size_t>(ScreenCols, static_cast<size_t>(std::stoi(line.substr(5 + 2 * r, 2))));
            }
        }
    }
    flush();
    for (size_t r = 0; r < ScreenRows; ++r) {
        size_t len = written[r];
        for (size_t c = len; c < ScreenCols; ++c) {
            if (!(cells[r * ScreenCols + c] == Cell{Blank, GreyBlankAttr})) {
                len = c + 1; // drawn beyond the recorded length in an editor
            }
        }
        for (size_t c = 0; c < len; ++c) {
            Cell cell = cells[r * ScreenCols + c];
            if ((cell.attr & 0x80) != 0) {
                return std::string("row " + std::to_string(r + 1) +
                                   ": a blinking or bright background, which the images do not use");
            }
            image.source.rows[r].push_back(cell);
        }
    }
    return image;
}

// The comment lines of a source text: those before its [glyphs] line.
inline std::vector<std::string> SourceComments(std::string_view text)
{
    std::vector<std::string> comments;
    for (const auto& line : pack_detail::SplitLines(text)) {
        if (line.text == "[glyphs]") {
            break;
        }
        if (line.text.starts_with("#")) {
            comments.emplace_back(line.text);
        }
    }
    return comments;
}

// The .screen text of an image, written the one way the sources are kept: the comments,
// then per row the glyphs of the written cells without trailing blanks, their colour
// digits, and their background digits without trailing zeros.
inline std::string ScreenSourceText(const ArtImage& image)
{
    std::string out;
    for (const std::string& c : image.comments) {
        out += c + "\n";
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string glyphs = "[glyphs]\n", fg = "[fg]\n", bg = "[bg]\n";
    for (const auto& row : image.source.rows) {
        std::string g, f, b;
        size_t glyph_end = 0, bg_end = 0;
        for (size_t c = 0; c < row.size(); ++c) {
            char buf[4];
            g.append(buf, static_cast<size_t>(EncodeUtf8(Cp437ToUnicode[row[c].ch], buf)));
            if (row[c].ch != ' ') {
                glyph_end = g.size();
            }
            f.push_back(Hex[row[c].attr & 0x0F]);
            b.push_back(Hex[(row[c].attr >> 4) & 0x07]);
            if (((row[c].attr >> 4) & 0x07) != 0) {
                bg_end = b.size();
            }
        }
        glyphs += g.substr(0, glyph_end) + "\n";
        fg += f + "\n";
        bg += b.substr(0, bg_end) + "\n";
    }
    return out + glyphs + fg + bg;
}

} // namespace korveld
