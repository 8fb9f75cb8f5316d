// The terminal renderer: a diff of the emulated screen against our copy of the terminal.
//
// Colours. A cell's colours are looked up through the VGA attribute map in the DAC at
// every frame, so a palette fade changes what is drawn. Palette mode instead draws cells
// in the terminal's 16 palette slots (SGR 30-37/90-97, 40-47/100-107), each VGA colour in
// the ANSI slot of its hue, and keeps the slots set from the DAC with OSC 4 ("ESC ] 4 ; 4 ;
// rgb:00/00/aa ESC \"), so a fade step costs only the changed slots. A terminal delays the
// repaint of an OSC 4 that ends a write, so another control sequence always follows it in
// the same frame. Every colour is set explicitly, black included: nothing is left to the
// terminal's default colours. Where erasing does not fill with the colour set (no
// back-colour erase, as in GNU screen), blank tails are written as spaces.
//
// Glyphs. Every byte is drawn as its code page 437 glyph; 0x00 and 0xFF as a blank, and a
// blank is always a space in its background colour. A terminal that draws East-Asian
// "ambiguous" glyphs two cells wide would push the rest of the row out of the grid, so
// there those glyphs become narrow ASCII look-alikes. A code page 437 terminal (a BBS
// caller's) gets the bytes themselves, except the control bytes a terminal may act on (NUL,
// ENQ, BEL, BS, HT, LF, VT, FF, CR, SO, SI, CAN, SUB, ESC, DEL), which become ASCII
// look-alikes. The other control bytes go raw, as most such terminals draw their glyphs;
// one that ignores them does not move its cursor, so after a run of them the cursor is
// placed again absolutely and the two kinds of terminal show the same.
//
// ANSI 16 colours. ESC [ 0 ; 1 ; 3f ; 4b ; 5 m: the whole state in every change (bold for
// a bright foreground, blink for a bright background as an ANSI-BBS terminal shows it),
// since not every such terminal knows the codes that turn one attribute off.
//
// Cursor. After a glyph in the last column the terminal's cursor waits to wrap; its
// position is then taken as unknown and the next move is absolute. The renderer never
// moves past row 25, so nothing can scroll.
#include "vt/screen_writer.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/utf8.h"

namespace korveld {

namespace {

using Ink = ScreenWriter::Ink;
using InkKind = ScreenWriter::InkKind;
using Shown = ScreenWriter::Shown;
using Pen = ScreenWriter::Pen;

constexpr Ink InkDefault{InkKind::Default, 0};
constexpr Ink InkAny{InkKind::Any, 0};

// Code page 437 bytes as sent to a code page 437 terminal.
struct Cp437Table {
    std::array<char, 256> bytes{};
    Cp437Table()
    {
        for (int b = 0; b < 256; ++b) {
            bytes[static_cast<size_t>(b)] = static_cast<char>(b);
        }
        // Glyph of each: NUL blank, ENQ club, BEL bullet, BS inverse bullet, HT circle,
        // LF inverse circle, VT male sign, FF female sign, CR note, SO notes, SI sun,
        // CAN up arrow, SUB right arrow, ESC left arrow, DEL house.
        constexpr std::pair<uint8_t, char> Controls[] = {
            {0x00, ' '}, {0x05, '*'}, {0x07, '*'}, {0x08, '#'}, {0x09, 'o'}, {0x0A, '#'},
            {0x0B, 'o'}, {0x0C, '+'}, {0x0D, 'd'}, {0x0E, 'd'}, {0x0F, '*'}, {0x18, '^'},
            {0x1A, '>'}, {0x1B, '<'}, {0x7F, '^'}, {0xFF, ' '}};
        for (const auto& [b, c] : Controls) {
            bytes[b] = c;
        }
    }
};

const Cp437Table& Cp437Bytes()
{
    static const Cp437Table table;
    return table;
}

// Bytes of one row at most: every cell with a cursor move, both colours, blinking and a
// glyph, and an erased tail.
constexpr size_t RowBytesMax = ScreenCols * 64;

constexpr uint8_t FullBlock = 0xDB;
constexpr uint8_t LowerHalf = 0xDC;
constexpr uint8_t LeftHalf = 0xDD;
constexpr uint8_t RightHalf = 0xDE;
constexpr uint8_t UpperHalf = 0xDF;

// Narrow stand-ins for the ambiguous-width glyphs, by byte; a space means the glyph is
// narrow everywhere and drawn as itself.
constexpr std::string_view NarrowStandIns = "   * *** o ***  "  // 0x00
                                            "  | PS  ^v><L-^v"  // 0x10
                                            "                "  // 0x20
                                            "                "  // 0x30
                                            "                "  // 0x40
                                            "                "  // 0x50
                                            "                "  // 0x60
                                            "                "  // 0x70
                                            " ue  a  e e  i  "  // 0x80
                                            " aA  o u        "  // 0x90
                                            "aiou  ao?  %%!  "  // 0xA0
                                            " :#|++++++|+++++"  // 0xB0
                                            "++++-++++++++=++"  // 0xC0
                                            "+++++++++++#_| \"" // 0xD0
                                            "aBGnEo tOOOd8oen"  // 0xE0
                                            "=+><  /~o .vn2# "; // 0xF0
static_assert(NarrowStandIns.size() == 256);

struct GlyphTable {
    struct Entry {
        std::array<char, 4> bytes{};
        uint8_t len = 0;
    };
    std::array<Entry, 256> narrow{};
    std::array<Entry, 256> wide{};

    GlyphTable()
    {
        for (int b = 0; b < 256; ++b) {
            const auto i = static_cast<size_t>(b);
            Entry& e = narrow[i];
            e.len = static_cast<uint8_t>(EncodeUtf8(Cp437ToUnicode[i], e.bytes.data()));
            const char stand_in = NarrowStandIns[i];
            if (stand_in != ' ') {
                wide[i].bytes[0] = stand_in;
                wide[i].len = 1;
            } else {
                wide[i] = e;
            }
        }
        // A blank is a space in both tables, whatever the byte.
        for (const int b : {0x00, 0xFF}) {
            narrow[static_cast<size_t>(b)] = Entry{{' '}, 1};
            wide[static_cast<size_t>(b)] = Entry{{' '}, 1};
        }
    }
};

const GlyphTable& Glyphs()
{
    static const GlyphTable table;
    return table;
}

constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// Decimal digits of `n` (0 or more) at `p`; returns the end.
char* PutNumber(char* p, unsigned n)
{
    char digits[10];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0) {
        *p++ = digits[--len];
    }
    return p;
}

void AppendNumber(std::string& out, int n)
{
    char buf[10];
    out.append(buf, PutNumber(buf, static_cast<unsigned>(n)));
}

void AppendHex2(std::string& out, uint8_t v)
{
    constexpr std::string_view Digits = "0123456789abcdef";
    out.push_back(Digits[v >> 4]);
    out.push_back(Digits[v & 15]);
}

// A cursor move: at most "ESC [ rr ; cc H".
struct MoveSeq {
    std::array<char, 12> bytes{};
    size_t len = 0;
    std::string_view view() const { return {bytes.data(), len}; }
};

// ESC [ then up to two numbers (a negative one is left out) and the final byte.
MoveSeq Csi(int a, int b, char final)
{
    MoveSeq m;
    char* p = m.bytes.data();
    *p++ = '\x1b';
    *p++ = '[';
    if (a >= 0) {
        p = PutNumber(p, static_cast<unsigned>(a));
    }
    if (b >= 0) {
        *p++ = ';';
        p = PutNumber(p, static_cast<unsigned>(b));
    }
    *p++ = final;
    m.len = static_cast<size_t>(p - m.bytes.data());
    return m;
}

// A relative move by `n` cells: the count is left out when it is 1.
MoveSeq CsiBy(int n, char final)
{
    return Csi(n == 1 ? -1 : n, -1, final);
}

MoveSeq Literal(std::string_view text)
{
    MoveSeq m;
    std::copy(text.begin(), text.end(), m.bytes.begin());
    m.len = text.size();
    return m;
}

// The shortest of the usual ways from (from_row, from_col) to (row, col). from_row 0:
// unknown, so absolute.
MoveSeq MoveBytes(int from_row, int from_col, int row, int col)
{
    MoveSeq best = row == 1 && col == 1 ? Literal("\x1b[H")
                   : col == 1           ? Csi(row, -1, 'H')
                                        : Csi(row, col, 'H');
    if (from_row == 0) {
        return best;
    }
    const auto consider = [&](const MoveSeq& alt) {
        if (alt.len < best.len) {
            best = alt;
        }
    };
    if (from_row == row) {
        if (col > from_col) {
            consider(CsiBy(col - from_col, 'C'));
        } else if (col == 1) {
            consider(Literal("\r"));
        } else {
            consider(CsiBy(from_col - col, 'D'));
            consider(Csi(col, -1, 'G'));
        }
    } else if (col == 1 && row == from_row + 1) {
        consider(Literal("\r\n"));
    } else if (col == from_col) {
        const int n = row - from_row;
        consider(n > 0 ? CsiBy(n, 'B') : CsiBy(-n, 'A'));
    }
    return best;
}

// DECSCUSR style of a cursor shape: a low cursor (two scan lines or fewer) is a blinking
// underline, anything taller a blinking block, as a VGA draws them; the steady forms (one
// more) when nothing may blink.
int CursorStyle(uint16_t shape, bool steady)
{
    const int start = (shape >> 8) & 0x1F;
    const int end = shape & 0x1F;
    return ((start <= end && end - start < 3) ? 3 : 1) + (steady ? 1 : 0);
}

} // namespace

void AppendPaletteSet(const PaletteSlots& slots, std::string& out)
{
    int pairs = 0;
    for (size_t s = 0; s < slots.size(); ++s) {
        if (!slots[s]) {
            continue;
        }
        if (pairs == MaxPairsPerPaletteSet) {
            out.append("\x1b\\");
            pairs = 0;
        }
        if (pairs == 0) {
            out.append("\x1b]4");
        }
        const uint32_t rgb = *slots[s];
        out.push_back(';');
        AppendNumber(out, static_cast<int>(s));
        out.append(";rgb:");
        AppendHex2(out, static_cast<uint8_t>(rgb >> 16));
        out.push_back('/');
        AppendHex2(out, static_cast<uint8_t>(rgb >> 8));
        out.push_back('/');
        AppendHex2(out, static_cast<uint8_t>(rgb));
        ++pairs;
    }
    if (pairs > 0) {
        out.append("\x1b\\");
    }
}

uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b)
{
    constexpr std::array<int, 6> Levels = {0, 95, 135, 175, 215, 255};
    const auto nearest_level = [&](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i) {
            if (std::abs(Levels[static_cast<size_t>(i)] - v) <
                std::abs(Levels[static_cast<size_t>(best)] - v)) {
                best = i;
            }
        }
        return best;
    };
    const auto dist = [&](int rr, int gg, int bb) {
        return (rr - r) * (rr - r) + (gg - g) * (gg - g) + (bb - b) * (bb - b);
    };
    const int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
    int best_index = 16 + 36 * ri + 6 * gi + bi;
    int best_dist = dist(Levels[static_cast<size_t>(ri)], Levels[static_cast<size_t>(gi)],
                         Levels[static_cast<size_t>(bi)]);
    for (int i = 0; i < 24; ++i) {
        const int v = 8 + 10 * i;
        const int d = dist(v, v, v);
        if (d < best_dist) {
            best_dist = d;
            best_index = 232 + i;
        }
    }
    return static_cast<uint8_t>(best_index);
}

std::string CursorTo(int row, int col)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string CursorToScreenCursor(const TextScreen& screen, int rows)
{
    return CursorTo(std::clamp(screen.cursor_row, 1, rows),
                    std::clamp(screen.cursor_col, 1, ScreenCols));
}

std::string_view GlyphBytes(uint8_t ch, bool wide_ambiguous)
{
    const auto& table = wide_ambiguous ? Glyphs().wide : Glyphs().narrow;
    const auto& e = table[ch];
    return {e.bytes.data(), e.len};
}

bool IsAmbiguousWidth(uint8_t ch)
{
    return NarrowStandIns[ch] != ' ';
}

ScreenWriter::ScreenWriter(RenderOptions options) : options_(options) {}

void ScreenWriter::SetColourMode(ColourMode mode)
{
    options_.mode = mode;
}

void ScreenWriter::SetWideAmbiguous(bool wide)
{
    if (wide != options_.wide_ambiguous) {
        options_.wide_ambiguous = wide;
        clear_pending_ = true;
    }
}

void ScreenWriter::SetTerminalSize(int cols, int rows)
{
    term_cols_ = cols;
    term_rows_ = rows;
}

bool ScreenWriter::Fits() const
{
    return (term_cols_ <= 0 || term_cols_ >= ScreenCols) &&
           (term_rows_ <= 0 || term_rows_ >= Rows());
}

int ScreenWriter::Rows() const
{
    return std::clamp(options_.rows, 1, ScreenRows);
}

void ScreenWriter::Invalidate()
{
    clear_pending_ = true;
    slots_known_ = false;
}

void ScreenWriter::ComputeInks(const Dac& dac)
{
    // ANSI 16: the palette is lit while its 16 colours keep at least half their standard
    // brightness taken together, so the whole screen switches at one step of a fade.
    static const Dac standard = StandardVgaDac();
    int now = 0, full = 0;
    for (size_t s = 0; s < 16; ++s) {
        const size_t e = size_t{AttrToDac[s]} * 3;
        now += dac[e] + dac[e + 1] + dac[e + 2];
        full += standard[e] + standard[e + 1] + standard[e + 2];
    }
    const bool lit = 2 * now >= full && now > 0;
    for (size_t c = 0; c < 16; ++c) {
        const size_t e = size_t{AttrToDac[c]} * 3;
        const uint8_t r = DacTo8Bit(dac[e]), g = DacTo8Bit(dac[e + 1]), b = DacTo8Bit(dac[e + 2]);
        const uint32_t rgb = Rgb(r, g, b);
        const uint8_t slot = AnsiSlotOf[c];
        slot_rgb_[slot] = rgb;
        switch (options_.mode) {
        case ColourMode::Palette: inks_[c] = Ink{InkKind::Slot, slot}; break;
        case ColourMode::TrueColour: inks_[c] = Ink{InkKind::Rgb, rgb}; break;
        case ColourMode::Colour256: inks_[c] = Ink{InkKind::Index256, Nearest256(r, g, b)}; break;
        case ColourMode::Ansi16: inks_[c] = Ink{InkKind::Ansi, lit ? uint32_t{slot} : 0}; break;
        }
    }
}

Shown ScreenWriter::Want(Cell cell) const
{
    int fg = cell.attr & 0x0F;
    int bg = (cell.attr >> 4) & 0x07;
    bool blink = (cell.attr & 0x80) != 0;
    if (blink && options_.blink_as_bright) {
        bg |= 8;
        blink = false;
    }
    if (options_.reduced_motion) {
        blink = false;
    }
    Shown s{cell.ch, blink, inks_[static_cast<size_t>(fg)], inks_[static_cast<size_t>(bg)]};
    // Cells that look alike get one form, so the diff sees them as equal: a glyph in its
    // own background colour and every blank are a blank (no foreground, no blinking); a
    // lower or right half block is the upper or left one with the colours swapped. A full
    // block stays a glyph, except where the terminal would draw it wide: there it is a
    // blank in its foreground colour.
    if (s.ch == 0x00 || s.ch == ' ' || s.ch == 0xFF || s.fg == s.bg) {
        return Shown{' ', false, InkAny, s.bg};
    }
    if (s.blink) {
        return s;
    }
    if (s.ch == FullBlock && options_.wide_ambiguous) {
        return Shown{' ', false, InkAny, s.fg};
    }
    if (!options_.wide_ambiguous && (s.ch == LowerHalf || s.ch == RightHalf)) {
        return Shown{s.ch == LowerHalf ? UpperHalf : LeftHalf, false, s.bg, s.fg};
    }
    return s;
}

// Paints the changed cells of one row into bytes of its own, starting from the terminal's
// state as the renderer knows it (pen and the row's cells). A value: two painters started
// alike try two orders and the renderer commits the one with fewer bytes, together with
// the pen and the row it leaves.
class ScreenWriter::RowPainter {
  public:
    // `shown` and `want` are the row's ScreenCols cells; `want` must outlive the painter.
    RowPainter(const Pen& pen, const Shown* shown, const Shown* want, int row,
               const RenderOptions& options)
        : pen_(pen), want_(want), row_(row), wide_(options.wide_ambiguous && !options.cp437),
          cp437_(options.cp437), ansi16_(options.mode == ColourMode::Ansi16),
          reduced_motion_(options.reduced_motion)
    {
        std::copy_n(shown, ScreenCols, cells_.begin());
    }

    // Moves the cursor to (row, col), 1-based; on the painter's own row it may rewrite
    // the unchanged cells in between instead when that is shorter.
    void MoveTo(int row, int col);
    // Paints the changed cells of columns [first, end) (0-based) left to right.
    void InOrder(int first, int end);
    // Paints them one colour after the other, the cursor skipping the cells of other
    // colours: cheaper where colours alternate, as a cursor move is shorter than a colour.
    void ByColour(int first, int end);
    // Erases columns [from, ScreenCols) (0-based) in the colour of the row's last cell.
    void EraseTail(int from);

    std::string_view bytes() const { return {bytes_.data(), len_}; }
    // Where the cursor is; after raw control glyphs not known.
    Pen pen() const
    {
        Pen pen = pen_;
        if (unsure_) {
            pen.row = 0;
        }
        return pen;
    }
    int row() const { return row_; }
    const std::array<Shown, ScreenCols>& cells() const { return cells_; }

  private:
    void Put(std::string_view text)
    {
        assert(len_ + text.size() <= bytes_.size());
        std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<ptrdiff_t>(len_));
        len_ += text.size();
    }
    void PutChar(char c) { Put(std::string_view(&c, 1)); }
    void PutNumber(unsigned n)
    {
        char buf[10];
        Put(std::string_view(buf, static_cast<size_t>(korveld::PutNumber(buf, n) - buf)));
    }
    bool Changed(int c) const { return !(cells_[static_cast<size_t>(c)] == want_[c]); }
    // A glyph sent as a control byte that a terminal may draw or ignore.
    bool RawControl(uint8_t ch) const
    {
        return cp437_ && static_cast<uint8_t>(Cp437Bytes().bytes[ch]) < 0x20;
    }
    // After raw control glyphs the cursor is where they put it on a terminal that draws
    // them, and where they started on one that ignores them: from here on it is unknown.
    void Settle()
    {
        if (unsure_) {
            pen_.row = 0;
            unsure_ = false;
        }
    }
    Shown Concrete(const Shown& look) const;
    bool GapRewritable(int col) const;
    void PaintCell(int c);
    void SetInk(const Shown& want, bool erase);
    void SetAnsiInk(const Shown& want, bool erase);
    void PutInk(Ink ink, bool background);
    std::string_view Glyph(uint8_t ch) const
    {
        return cp437_ ? std::string_view(&Cp437Bytes().bytes[ch], 1) : GlyphBytes(ch, wide_);
    }

    Pen pen_;
    bool unsure_ = false; // raw control glyphs sent since the cursor was last placed
    std::array<Shown, ScreenCols> cells_{};
    const Shown* want_;
    int row_;
    bool wide_;
    bool cp437_;
    bool ansi16_;
    bool reduced_motion_;
    std::array<char, RowBytesMax> bytes_;
    size_t len_ = 0;
};

Shown ScreenWriter::RowPainter::Concrete(const Shown& look) const
{
    // A blank is always a space in its background: a full block standing in for one would
    // show seams between cells in many fonts and be copied with the text.
    if (look.ch == ' ' || look.blink || wide_ || (look.ch != UpperHalf && look.ch != LeftHalf)) {
        return look;
    }
    const Shown swapped{look.ch == UpperHalf ? LowerHalf : RightHalf, false, look.bg, look.fg};
    const auto changes = [&](const Shown& d) {
        return int{d.fg != pen_.fg} + int{d.bg != pen_.bg} + int{pen_.blink};
    };
    return changes(swapped) < changes(look) ? swapped : look;
}

bool ScreenWriter::RowPainter::GapRewritable(int col) const
{
    // Cells between the terminal's cursor and `col` on the same row are unchanged; they can
    // be written again instead of moving when they need no colour change.
    const Shown& s = cells_[static_cast<size_t>(col - 1)];
    if (s.fg.kind == InkKind::Unknown || s.bg.kind == InkKind::Unknown) {
        return false;
    }
    return pen_.Suits(Concrete(s)) && !RawControl(Concrete(s).ch);
}

void ScreenWriter::RowPainter::MoveTo(int row, int col)
{
    if (pen_.row == row && pen_.col == col) {
        return;
    }
    const MoveSeq move = MoveBytes(pen_.row, pen_.col, row, col);
    if (row == row_ && pen_.row == row && pen_.col < col && col - pen_.col <= 4) {
        size_t bytes = 0;
        bool ok = true;
        for (int c = pen_.col; c < col && ok; ++c) {
            ok = GapRewritable(c);
            bytes += Glyph(Concrete(cells_[static_cast<size_t>(c - 1)]).ch).size();
        }
        if (ok && bytes <= move.len) {
            for (int c = pen_.col; c < col; ++c) {
                Put(Glyph(Concrete(cells_[static_cast<size_t>(c - 1)]).ch));
            }
            pen_.col = col;
            return;
        }
    }
    Put(move.view());
    pen_.row = row;
    pen_.col = col;
}

void ScreenWriter::RowPainter::PutInk(Ink ink, bool background)
{
    switch (ink.kind) {
    case InkKind::Rgb:
        Put(background ? "48;2;" : "38;2;");
        PutNumber((ink.value >> 16) & 0xFF);
        PutChar(';');
        PutNumber((ink.value >> 8) & 0xFF);
        PutChar(';');
        PutNumber(ink.value & 0xFF);
        break;
    case InkKind::Index256:
        Put(background ? "48;5;" : "38;5;");
        PutNumber(ink.value & 0xFF);
        break;
    case InkKind::Slot: {
        const unsigned slot = ink.value & 0x0F;
        const unsigned base = background ? (slot < 8 ? 40 : 92) : (slot < 8 ? 30 : 82);
        PutNumber(base + slot);
        break;
    }
    case InkKind::Ansi:
    case InkKind::Unknown:
    case InkKind::Default:
    case InkKind::Any: assert(false && "not a colour to set"); break;
    }
}

void ScreenWriter::RowPainter::SetAnsiInk(const Shown& want, bool erase)
{
    Ink fg = erase || want.fg.kind == InkKind::Any ? pen_.fg : want.fg;
    if (fg.kind != InkKind::Ansi) {
        fg = Ink{InkKind::Ansi, 7};
    }
    Ink bg = want.bg.kind == InkKind::Any ? pen_.bg : want.bg;
    if (bg.kind != InkKind::Ansi) {
        bg = Ink{InkKind::Ansi, 0};
    }
    const bool blink = erase || want.ch == ' ' ? pen_.blink : want.blink;
    if (fg == pen_.fg && bg == pen_.bg && blink == pen_.blink) {
        return;
    }
    Put((fg.value & 8) != 0 ? "\x1b[0;1;3" : "\x1b[0;3");
    PutChar(static_cast<char>('0' + (fg.value & 7)));
    Put(";4");
    PutChar(static_cast<char>('0' + (bg.value & 7)));
    if (!reduced_motion_ && (blink || (bg.value & 8) != 0)) {
        Put(";5");
    }
    PutChar('m');
    pen_.fg = fg;
    pen_.bg = bg;
    pen_.blink = blink;
}

void ScreenWriter::RowPainter::SetInk(const Shown& want, bool erase)
{
    if (ansi16_) {
        SetAnsiInk(want, erase);
        return;
    }
    const bool fg = !erase && want.fg.kind != InkKind::Any && want.fg != pen_.fg;
    const bool bg = want.bg.kind != InkKind::Any && want.bg != pen_.bg;
    const bool blink = !erase && want.ch != ' ' && want.blink != pen_.blink;
    if (!fg && !bg && !blink) {
        return;
    }
    Put("\x1b[");
    bool first = true;
    const auto sep = [&] {
        if (!first) {
            PutChar(';');
        }
        first = false;
    };
    if (fg) {
        sep();
        PutInk(want.fg, false);
        pen_.fg = want.fg;
    }
    if (bg) {
        sep();
        PutInk(want.bg, true);
        pen_.bg = want.bg;
    }
    if (blink) {
        sep();
        Put(want.blink ? "5" : "25");
        pen_.blink = want.blink;
    }
    PutChar('m');
}

void ScreenWriter::RowPainter::PaintCell(int c)
{
    const Shown& want = want_[c];
    const Shown draw = Concrete(want);
    const bool raw = RawControl(draw.ch);
    if (!raw || pen_.row != row_ || pen_.col != c + 1) {
        Settle(); // a run of raw control glyphs goes on only in the next cell
    }
    MoveTo(row_, c + 1);
    SetInk(draw, false);
    Put(Glyph(draw.ch));
    unsure_ = unsure_ || raw;
    cells_[static_cast<size_t>(c)] = want;
    if (++pen_.col > ScreenCols) {
        pen_.row = 0; // waiting to wrap: position unknown
    }
}

void ScreenWriter::RowPainter::InOrder(int first, int end)
{
    for (int c = first; c < end; ++c) {
        if (Changed(c)) {
            PaintCell(c);
        }
    }
}

void ScreenWriter::RowPainter::ByColour(int first, int end)
{
    std::array<bool, ScreenCols> done{};
    int left = 0;
    for (int c = first; c < end; ++c) {
        done[static_cast<size_t>(c)] = !Changed(c);
        left += done[static_cast<size_t>(c)] ? 0 : 1;
    }
    const auto same_colours = [](const Shown& a, const Shown& b) {
        return a.fg == b.fg && a.bg == b.bg && a.blink == b.blink;
    };
    while (left > 0) {
        // The colours set now first, else those of the leftmost cell still to paint.
        int pick = -1;
        for (int c = first; c < end; ++c) {
            if (done[static_cast<size_t>(c)]) {
                continue;
            }
            if (pen_.Suits(Concrete(want_[c]))) {
                pick = c;
                break;
            }
            if (pick < 0) {
                pick = c;
            }
        }
        const Shown key = want_[pick];
        for (int c = pick; c < end; ++c) {
            if (!done[static_cast<size_t>(c)] && same_colours(want_[c], key)) {
                PaintCell(c);
                done[static_cast<size_t>(c)] = true;
                --left;
            }
        }
    }
}

void ScreenWriter::RowPainter::EraseTail(int from)
{
    const Shown end_cell = want_[ScreenCols - 1];
    Settle();
    MoveTo(row_, from + 1);
    SetInk(end_cell, true);
    Put("\x1b[K");
    std::fill(cells_.begin() + from, cells_.end(), end_cell);
}

void ScreenWriter::Clear(std::string& out)
{
    out.append("\x1b[0m\x1b[H\x1b[2J");
    shown_.fill(Shown{});
    pen_ = Pen{1, 1, InkDefault, InkDefault, false};
    cursor_visible_ = -1;
    cursor_style_ = -1;
    clear_pending_ = false;
}

std::vector<std::string> TooSmallNotice(int cols, int rows, bool esc_quits)
{
    std::vector<std::string> paragraphs = {
        "Terminal too small (" + std::to_string(cols) + "x" + std::to_string(rows) +
            "): Korveld needs at least " + std::to_string(ScreenCols) + "x" +
            std::to_string(ScreenRows - 1) + ".",
        "Make it larger and Korveld goes on where it left off.",
    };
    if (esc_quits) {
        paragraphs.emplace_back("Esc quits.");
    }
    // Words wrapped short of the last column, so that nothing waits to wrap or scrolls.
    const size_t width = static_cast<size_t>(std::max(1, cols - 1));
    std::vector<std::string> lines;
    for (const std::string& text : paragraphs) {
        std::string line;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = std::min(text.find(' ', at), text.size());
            std::string_view word(text.data() + at, end - at);
            at = end + 1;
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(std::move(line));
                line.clear();
            }
            for (; word.size() > width; word.remove_prefix(width)) {
                lines.emplace_back(word.substr(0, width));
            }
            line += line.empty() ? "" : " ";
            line += word;
        }
        lines.push_back(std::move(line));
    }
    if (rows > 0 && lines.size() > static_cast<size_t>(rows)) {
        lines.resize(static_cast<size_t>(rows));
    }
    return lines;
}

void ScreenWriter::RenderTooSmall(std::string& out)
{
    if (notice_shown_) {
        return;
    }
    out.append("\x1b[0m\x1b[?25l\x1b[H\x1b[2J");
    const auto lines = TooSmallNotice(term_cols_, term_rows_, options_.notice_offers_esc);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out.append("\x1b[");
            AppendNumber(out, static_cast<int>(i + 1));
            out.append(";1H");
        }
        out.append(lines[i]);
    }
    notice_shown_ = true;
    notice_cols_ = term_cols_;
    notice_rows_ = term_rows_;
    notice_lines_ = static_cast<int>(lines.size());
    clear_pending_ = true;
    cursor_visible_ = 0;
    pen_.row = 0;
}

void ScreenWriter::RenderPalette(std::string& out)
{
    PaletteSlots changed{};
    for (size_t s = 0; s < 16; ++s) {
        if (!slots_known_ || slots_sent_[s] != slot_rgb_[s]) {
            changed[s] = slot_rgb_[s];
            slots_sent_[s] = slot_rgb_[s];
            palette_touched_ = true;
        }
    }
    AppendPaletteSet(changed, out);
    slots_known_ = true;
}

void ScreenWriter::Commit(const RowPainter& painter, std::string& out)
{
    out.append(painter.bytes());
    pen_ = painter.pen();
    std::copy(painter.cells().begin(), painter.cells().end(),
              shown_.begin() + CellIndex(1, painter.row()));
}

void ScreenWriter::RenderRow(int row, std::string& out)
{
    const size_t base = static_cast<size_t>(CellIndex(1, row));
    int first = ScreenCols, last = -1; // 0-based columns of the damage span
    for (int c = 0; c < ScreenCols; ++c) {
        if (!(shown_[base + c] == want_[base + c])) {
            first = std::min(first, c);
            last = c;
        }
    }
    if (first > last) {
        return;
    }
    // The blank tail of the row in one background: erased in one go when that saves bytes.
    const Shown& end_cell = want_[base + ScreenCols - 1];
    int tail = ScreenCols;
    if (end_cell.fg.kind == InkKind::Any) {
        while (tail > 0 && want_[base + tail - 1] == end_cell) {
            --tail;
        }
    }
    int erase_from = -1;
    int tail_changes = 0;
    for (int c = std::max(tail, first); c <= last; ++c) {
        if (!(shown_[base + c] == want_[base + c])) {
            if (erase_from < 0) {
                erase_from = c;
            }
            ++tail_changes;
        }
    }
    const bool erase = options_.back_colour_erase && tail_changes >= 4;
    const int draw_end = erase ? erase_from : last + 1;

    // Both ways of painting the row leave its cells the same; the shorter is sent.
    RowPainter in_order(pen_, &shown_[base], &want_[base], row, options_);
    in_order.InOrder(first, draw_end);
    RowPainter by_colour(pen_, &shown_[base], &want_[base], row, options_);
    by_colour.ByColour(first, draw_end);
    if (erase) {
        in_order.EraseTail(erase_from);
        by_colour.EraseTail(erase_from);
    }
    Commit(by_colour.bytes().size() < in_order.bytes().size() ? by_colour : in_order, out);
}

void ScreenWriter::RenderCursor(const TextScreen& screen, std::string& out)
{
    if (CursorIsHidden(screen.cursor_shape)) {
        if (cursor_visible_ != 0) {
            out.append("\x1b[?25l");
            cursor_visible_ = 0;
        }
        return;
    }
    const int row = std::clamp(screen.cursor_row, 1, Rows());
    const size_t base = static_cast<size_t>(CellIndex(1, row));
    RowPainter move(pen_, &shown_[base], &want_[base], row, options_);
    move.MoveTo(row, std::clamp(screen.cursor_col, 1, ScreenCols));
    Commit(move, out);
    const int style = CursorStyle(screen.cursor_shape, options_.reduced_motion);
    if (style != cursor_style_) {
        out.append("\x1b[");
        AppendNumber(out, style);
        out.append(" q");
        cursor_style_ = style;
    }
    if (cursor_visible_ != 1) {
        out.append("\x1b[?25h");
        cursor_visible_ = 1;
    }
}

void ScreenWriter::Render(const TextScreen& screen, std::string& out)
{
    if (!Fits()) {
        if (notice_shown_ && (notice_cols_ != term_cols_ || notice_rows_ != term_rows_)) {
            notice_shown_ = false;
        }
        RenderTooSmall(out);
        return;
    }
    notice_shown_ = false;
    const size_t start = out.size();
    ComputeInks(screen.dac);
    if (clear_pending_) {
        Clear(out);
    }
    size_t after_palette = out.size();
    if (options_.mode == ColourMode::Palette) {
        RenderPalette(out);
    }
    const bool palette_sent = out.size() != after_palette;
    after_palette = out.size();
    for (size_t i = 0; i < want_.size(); ++i) {
        want_[i] = Want(screen.cells[i]);
    }
    for (int row = 1; row <= Rows(); ++row) {
        RenderRow(row, out);
    }
    RenderCursor(screen, out);
    if (palette_sent && out.size() == after_palette) {
        out.append(cursor_visible_ == 1 ? "\x1b[?25h" : "\x1b[?25l");
    }
    if (options_.synchronized && out.size() - start > 512) {
        out.insert(start, "\x1b[?2026h");
        out.append("\x1b[?2026l");
    }
}

} // namespace korveld
