// The .BIN and .ANS formats both ways (layouts and SAUCE in ansi_art.h). Reading an .ANS
// file plays its bytes onto an 80 x 25 grid of cells the way a terminal would: printable
// bytes land at the cursor, CR and LF move it, CSI sequences colour or move it.
#include "tools/ansi_art.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "console/cp437.h"
#include "console/text_screen.h"
#include "console/utf8.h"

namespace korveld {

namespace {

constexpr uint8_t Blank = ' ';
constexpr uint8_t GreyBlankAttr = 0x07; // what a cell the image does not write holds
constexpr size_t CommentWidth = 64;

void PutField(std::string& out, std::string_view text, size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    out += field;
}

void Put16(std::string& out, unsigned v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::string Trimmed(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// UTF-8 text as code page 437 bytes; nullopt where a character has no glyph there.
std::optional<std::string> ToCp437(std::string_view text)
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

std::string ToUtf8(std::string_view cp437)
{
    std::string out;
    for (const char c : cp437) {
        char buf[4];
        out.append(buf,
                   static_cast<size_t>(EncodeUtf8(Cp437ToUnicode[static_cast<uint8_t>(c)], buf)));
    }
    return out;
}

// The full 80 x 25 cells of an image, cells it does not write as grey blanks.
std::array<Cell, ScreenCells> FullCells(const ScreenSource& source)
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
std::optional<std::vector<std::string>> SauceComments(const ArtImage& image)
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

using Cells = std::array<Cell, ScreenCells>;

Cells GreyCells()
{
    Cells cells;
    cells.fill(Cell{Blank, GreyBlankAttr});
    return cells;
}

// A CSI sequence (ESC [ ...): its numeric parameters, 0 where one is left out, and its
// final byte, at index `end` of the text.
struct Csi {
    std::vector<int> params{0};
    char final_byte = 0;
    size_t end = 0;
};

// The CSI sequence that starts at art[at]; nullopt when the text ends inside it.
std::optional<Csi> ReadCsi(std::string_view art, size_t at)
{
    Csi csi;
    size_t j = at + 2;
    for (; j < art.size(); ++j) {
        const char c = art[j];
        if (c == ';') {
            csi.params.push_back(0);
        } else if (c >= '0' && c <= '9') {
            csi.params.back() = std::min(9999, csi.params.back() * 10 + (c - '0'));
        } else if (c != '?') {
            break;
        }
    }
    if (j == art.size()) {
        return std::nullopt;
    }
    csi.final_byte = art[j];
    csi.end = j;
    return csi;
}

// An .ANS file played onto the cells: the cursor and the colours in force as a terminal
// keeps them.
class AnsPlayer {
  public:
    // Plays `art` (the text before the EOF byte); a message when it writes below row 25. A
    // sequence cut off by the end of the text is dropped.
    std::optional<std::string> Play(std::string_view art)
    {
        for (size_t i = 0; i < art.size(); ++i) {
            const auto b = static_cast<uint8_t>(art[i]);
            if (b == 0x1B && i + 1 < art.size() && art[i + 1] == '[') {
                const std::optional<Csi> csi = ReadCsi(art, i);
                if (!csi) {
                    break;
                }
                Apply(*csi);
                i = csi->end;
            } else if (!Put(b)) {
                return "more than 25 rows";
            }
        }
        return std::nullopt;
    }
    const Cells& cells() const { return cells_; }

  private:
    // One SGR parameter: the ANSI colours map to the VGA ones of the same hue.
    void Sgr(int p)
    {
        static constexpr uint8_t Vga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        switch (p) {
        case 0: fg_ = 7, bg_ = 0, bold_ = false, blink_ = false; break;
        case 1: bold_ = true; break;
        case 5: blink_ = true; break;
        case 22: bold_ = false; break;
        case 25: blink_ = false; break;
        case 39: fg_ = 7; break;
        case 49: bg_ = 0; break;
        default:
            if (p >= 30 && p <= 37) {
                fg_ = Vga[p - 30];
            } else if (p >= 40 && p <= 47) {
                bg_ = Vga[p - 40];
            }
        }
    }

    // Colours and cursor moves; other sequences change no cell.
    void Apply(const Csi& csi)
    {
        const std::vector<int>& p = csi.params;
        const int n = std::max(1, p[0]);
        switch (csi.final_byte) {
        case 'm': std::ranges::for_each(p, [this](int v) { Sgr(v); }); break;
        case 'C': col_ = std::min(ScreenCols - 1, col_ + n); break;
        case 'D': col_ = std::max(0, col_ - n); break;
        case 'A': row_ = std::max(0, row_ - n); break;
        case 'B': row_ += n; break;
        case 'H':
        case 'f':
            row_ = std::max(1, p[0]) - 1;
            col_ = std::min(ScreenCols, std::max(1, p.size() > 1 ? p[1] : 1)) - 1;
            break;
        default: break;
        }
    }

    // A byte of text: CR and LF move the cursor, anything else is a cell's character; a row
    // wraps after column 80. False when the cell would be below row 25.
    bool Put(uint8_t b)
    {
        if (b == '\r' || b == '\n') {
            row_ += b == '\n';
            col_ = 0;
            return true;
        }
        if (col_ >= ScreenCols) {
            col_ = 0;
            ++row_;
        }
        if (row_ >= ScreenRows) {
            return false;
        }
        const auto attr =
            static_cast<uint8_t>((blink_ ? 0x80 : 0) | bg_ << 4 | (bold_ ? 0x08 : 0) | fg_);
        cells_[static_cast<size_t>(row_ * ScreenCols + col_)] = Cell{b, attr};
        ++col_;
        return true;
    }

    Cells cells_ = GreyCells();
    int col_ = 0, row_ = 0;
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false;
};

std::variant<Cells, std::string> ReadAnsCells(std::string_view bytes)
{
    AnsPlayer player;
    if (auto error = player.Play(bytes.substr(0, bytes.find('\x1a')))) {
        return *error;
    }
    return player.cells();
}

// A .BIN holds 0x1A as a character too: its cells are taken by count.
std::variant<Cells, std::string> ReadBinCells(std::string_view bytes,
                                              const std::optional<Sauce>& sauce)
{
    if (sauce && sauce->data_type == 5 && sauce->file_type * 2 != ScreenCols) {
        return std::string("not 80 columns wide");
    }
    if (bytes.size() < size_t{ScreenCells * 2}) {
        return std::string("shorter than 80 x 25 cells");
    }
    Cells cells;
    for (size_t i = 0; i < ScreenCells; ++i) {
        cells[i] = Cell{static_cast<uint8_t>(bytes[2 * i]), static_cast<uint8_t>(bytes[2 * i + 1])};
    }
    return cells;
}

// What the SAUCE comments carry back: the source's comment lines and how many cells of each
// row it writes (all 80 unless a "rows:" line says otherwise).
struct SourceExtras {
    std::vector<std::string> comments;
    std::array<size_t, ScreenRows> written{};
};

// The row lengths of a "rows:" line, or nullopt when it is not 25 two-digit numbers.
std::optional<std::array<size_t, ScreenRows>> RowLengths(std::string_view line)
{
    if (!line.starts_with("rows:") || line.size() != 5 + 2 * ScreenRows) {
        return std::nullopt;
    }
    std::array<size_t, ScreenRows> lengths{};
    for (size_t r = 0; r < ScreenRows; ++r) {
        const char tens = line[5 + 2 * r], ones = line[6 + 2 * r];
        if (tens < '0' || tens > '9' || ones < '0' || ones > '9') {
            return std::nullopt;
        }
        lengths[r] =
            std::min<size_t>(ScreenCols, static_cast<size_t>((tens - '0') * 10 + ones - '0'));
    }
    return lengths;
}

SourceExtras ReadExtras(const std::optional<Sauce>& sauce)
{
    SourceExtras extras;
    extras.written.fill(ScreenCols);
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            extras.comments.push_back(ToUtf8(pending));
            pending.clear();
        }
    };
    for (const std::string& line : sauce ? sauce->comments : std::vector<std::string>{}) {
        if (line.starts_with("#")) {
            flush();
            pending = line;
        } else if (line.starts_with("+")) {
            pending += line.substr(1);
        } else if (const auto lengths = RowLengths(line)) {
            flush();
            extras.written = *lengths;
        }
    }
    flush();
    return extras;
}

// The image of `cells`: each row to its recorded length, or further where an editor drew
// something other than a grey blank beyond it.
std::variant<ArtImage, std::string> ImageOf(const Cells& cells, SourceExtras extras)
{
    ArtImage image;
    image.comments = std::move(extras.comments);
    for (size_t r = 0; r < ScreenRows; ++r) {
        const auto row = std::span(cells).subspan(r * ScreenCols, ScreenCols);
        const auto drawn = std::find_if(row.rbegin(), row.rend(), [](const Cell& c) {
            return !(c == Cell{Blank, GreyBlankAttr});
        });
        const size_t len = std::max(extras.written[r], static_cast<size_t>(row.rend() - drawn));
        if (std::any_of(row.begin(), row.begin() + static_cast<ptrdiff_t>(len),
                        [](const Cell& c) { return (c.attr & 0x80) != 0; })) {
            return "row " + std::to_string(r + 1) +
                   ": a blinking or bright background, which the images do not use";
        }
        image.source.rows[r].assign(row.begin(), row.begin() + static_cast<ptrdiff_t>(len));
    }
    return image;
}
} // namespace

namespace {

// The cells as .BIN bytes: character and attribute of each, row by row.
std::string BinText(const std::array<Cell, ScreenCells>& cells)
{
    std::string art;
    for (const Cell& c : cells) {
        art.push_back(static_cast<char>(c.ch));
        art.push_back(static_cast<char>(c.attr));
    }
    return art;
}

// The cells as ANSI text: an SGR sequence wherever the attribute changes, 80 characters a
// row with no line ends (a row wraps at column 80), and a reset at the end.
std::string AnsText(const std::array<Cell, ScreenCells>& cells)
{
    // ANSI colour numbers in VGA order: VGA 1 blue is ANSI 4, VGA 4 red is ANSI 1, ...
    static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string art;
    int shown = -1; // attribute in force; -1: none yet
    for (const Cell& c : cells) {
        if (c.attr != shown) {
            art += "\x1b[0";
            art += (c.attr & 0x08) != 0 ? ";1" : "";
            art += (c.attr & 0x80) != 0 ? ";5" : "";
            art += ";3" + std::to_string(Ansi[c.attr & 7]) + ";4" +
                   std::to_string(Ansi[(c.attr >> 4) & 7]) + "m";
            shown = c.attr;
        }
        art.push_back(static_cast<char>(c.ch));
    }
    return art + "\x1b[0m";
}

// The EOF byte, the comment block and the SAUCE record after `art` (layout at the top of
// ansi_art.h).
void AppendSauce(std::string& out, size_t art_size, ArtFormat format,
                 const std::vector<std::string>& comments, bool ice, std::string_view title,
                 std::string_view group, std::string_view date)
{
    out.push_back('\x1a');
    if (!comments.empty()) {
        out += "COMNT";
        for (const std::string& line : comments) {
            PutField(out, line, CommentWidth);
        }
    }
    out += "SAUCE00";
    PutField(out, title, 35);
    PutField(out, "", 20);
    PutField(out, group, 20);
    PutField(out, date, 8);
    const auto size = static_cast<uint32_t>(art_size);
    Put16(out, size & 0xFFFF);
    Put16(out, size >> 16);
    const bool bin = format == ArtFormat::Bin;
    out.push_back(bin ? 5 : 1);
    out.push_back(bin ? ScreenCols / 2 : 1);
    Put16(out, bin ? 0 : ScreenCols);
    Put16(out, bin ? 0 : ScreenRows);
    Put16(out, 0);
    Put16(out, 0);
    out.push_back(static_cast<char>(comments.size()));
    out.push_back(static_cast<char>((ice ? 1 : 0) | 2 << 1));
    std::string font = "IBM VGA";
    font.resize(22, '\0');
    out += font;
}

} // namespace

std::optional<std::string> ExportArt(const ArtImage& image, ArtFormat format,
                                     std::string_view title, std::string_view group,
                                     std::string_view date)
{
    const auto comments = SauceComments(image);
    if (!comments || comments->size() > 255) {
        return std::nullopt;
    }
    const std::array<Cell, ScreenCells> cells = FullCells(image.source);
    const auto is_control = [](const Cell& c) {
        return c.ch == 0x0A || c.ch == 0x0D || c.ch == 0x1A || c.ch == 0x1B;
    };
    if (format == ArtFormat::Ans && std::ranges::any_of(cells, is_control)) {
        return std::nullopt;
    }
    const bool ice = std::ranges::any_of(cells, [](const Cell& c) { return (c.attr & 0x80) != 0; });
    std::string out = format == ArtFormat::Bin ? BinText(cells) : AnsText(cells);
    AppendSauce(out, out.size(), format, *comments, ice, title, group, date);
    return out;
}

std::optional<Sauce> ReadSauce(std::string_view bytes)
{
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
        const std::string_view c =
            bytes.substr(bytes.size() - 128 - block + 5, lines * CommentWidth);
        for (size_t i = 0; i < lines; ++i) {
            s.comments.push_back(Trimmed(c.substr(i * CommentWidth, CommentWidth)));
        }
    }
    return s;
}

std::variant<ArtImage, std::string> ImportArt(std::string_view bytes, ArtFormat format)
{
    const std::optional<Sauce> sauce = ReadSauce(bytes);
    auto cells = format == ArtFormat::Bin ? ReadBinCells(bytes, sauce) : ReadAnsCells(bytes);
    if (const auto* error = std::get_if<std::string>(&cells)) {
        return *error;
    }
    return ImageOf(std::get<Cells>(cells), ReadExtras(sauce));
}
std::vector<std::string> SourceComments(std::string_view text)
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

std::string ScreenSourceText(const ArtImage& image)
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
