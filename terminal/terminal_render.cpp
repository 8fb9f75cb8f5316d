// The terminal renderer: a diff of the emulated screen against our copy of the terminal.
//
// Colours. A cell's colours are looked up through the VGA attribute map in the DAC at
// every frame, so a palette fade changes what is drawn. Palette mode instead draws cells
// in the terminal's 16 palette slots (SGR 30-37/90-97, 40-47/100-107) and keeps the slots
// set from the DAC with one OSC 4 ("ESC ] 4 ; 1 ; rgb:00/00/aa ESC \"), so a fade step
// costs only the changed slots. A terminal delays the repaint of an OSC 4 that ends a
// write, so another control sequence always follows it in the same frame.
//
// Glyphs. Every byte is drawn as its code page 437 glyph; 0x00 and 0xFF as a blank. A
// terminal that draws East-Asian "ambiguous" glyphs two cells wide would push the rest of
// the row out of the grid, so there those glyphs become narrow ASCII look-alikes.
//
// Cursor. After a glyph in the last column the terminal's cursor waits to wrap; its
// position is then taken as unknown and the next move is absolute. The renderer never
// moves past row 25, so nothing can scroll.
#include "terminal/terminal_render.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string_view>

#include "console/cp437.h"

namespace korveld {

namespace {

using Ink = TerminalRenderer::Ink;
using Shown = TerminalRenderer::Shown;

constexpr Ink InkDefault = 0xFE000000; // the terminal's own colours after SGR 0
constexpr Ink InkAny = 0xFF000000;     // foreground of a blank: whatever is set
constexpr Ink RgbInk(uint32_t rgb)
{
    return 0x01000000 | rgb;
}
constexpr Ink Index256Ink(uint8_t n)
{
    return 0x02000000 | n;
}
constexpr Ink SlotInk(int slot)
{
    return 0x03000000 | static_cast<uint32_t>(slot);
}
constexpr uint32_t InkKind(Ink ink)
{
    return ink >> 24;
}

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

void AppendNumber(std::string& out, int n)
{
    char buf[12];
    const int len = std::snprintf(buf, sizeof buf, "%d", n);
    out.append(buf, static_cast<size_t>(len));
}

void AppendHex2(std::string& out, uint8_t v)
{
    constexpr std::string_view Digits = "0123456789abcdef";
    out.push_back(Digits[v >> 4]);
    out.push_back(Digits[v & 15]);
}

// The shortest of the usual ways from (from_row, from_col) to (row, col) as a terminal
// escape into `buf`; returns its length. from_row 0: unknown, so absolute.
int MoveBytes(int from_row, int from_col, int row, int col, char* buf)
{
    auto cup = [&](char* b) {
        if (row == 1 && col == 1) {
            return std::snprintf(b, 16, "\x1b[H");
        }
        if (col == 1) {
            return std::snprintf(b, 16, "\x1b[%dH", row);
        }
        return std::snprintf(b, 16, "\x1b[%d;%dH", row, col);
    };
    int len = cup(buf);
    if (from_row == 0) {
        return len;
    }
    char alt[16];
    auto consider = [&](int alt_len) {
        if (alt_len < len) {
            std::copy(alt, alt + alt_len, buf);
            len = alt_len;
        }
    };
    if (from_row == row) {
        if (col > from_col) {
            consider(col - from_col == 1 ? std::snprintf(alt, 16, "\x1b[C")
                                         : std::snprintf(alt, 16, "\x1b[%dC", col - from_col));
        } else if (col == 1) {
            consider(std::snprintf(alt, 16, "\r"));
        } else {
            consider(from_col - col == 1 ? std::snprintf(alt, 16, "\x1b[D")
                                         : std::snprintf(alt, 16, "\x1b[%dD", from_col - col));
            consider(std::snprintf(alt, 16, "\x1b[%dG", col));
        }
    } else if (col == 1 && row == from_row + 1) {
        consider(std::snprintf(alt, 16, "\r\n"));
    } else if (col == from_col) {
        const int n = row - from_row;
        if (n > 0) {
            consider(n == 1 ? std::snprintf(alt, 16, "\x1b[B")
                            : std::snprintf(alt, 16, "\x1b[%dB", n));
        } else {
            consider(n == -1 ? std::snprintf(alt, 16, "\x1b[A")
                             : std::snprintf(alt, 16, "\x1b[%dA", -n));
        }
    }
    return len;
}

// DECSCUSR style of a cursor shape: a low cursor (two scan lines or fewer) is a blinking
// underline, anything taller a blinking block, as a VGA draws them.
int CursorStyle(uint16_t shape)
{
    const int start = (shape >> 8) & 0x1F;
    const int end = shape & 0x1F;
    return (start <= end && end - start < 3) ? 3 : 1;
}

} // namespace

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

TerminalRenderer::TerminalRenderer(RenderOptions options) : options_(options)
{
    // A row's bytes at most: every cell with both colours and a glyph.
    in_order_.reserve(ScreenCols * 64);
    by_colour_.reserve(ScreenCols * 64);
}

void TerminalRenderer::SetColourMode(ColourMode mode)
{
    options_.mode = mode;
}

void TerminalRenderer::SetWideAmbiguous(bool wide)
{
    if (wide != options_.wide_ambiguous) {
        options_.wide_ambiguous = wide;
        clear_pending_ = true;
    }
}

void TerminalRenderer::SetTerminalSize(int cols, int rows)
{
    term_cols_ = cols;
    term_rows_ = rows;
}

bool TerminalRenderer::Fits() const
{
    return (term_cols_ <= 0 || term_cols_ >= ScreenCols) &&
           (term_rows_ <= 0 || term_rows_ >= ScreenRows);
}

void TerminalRenderer::Invalidate()
{
    clear_pending_ = true;
    slots_known_ = false;
}

void TerminalRenderer::ComputeInks(const Dac& dac)
{
    for (size_t s = 0; s < 16; ++s) {
        const size_t e = size_t{AttrToDac[s]} * 3;
        const uint8_t r = DacTo8Bit(dac[e]), g = DacTo8Bit(dac[e + 1]), b = DacTo8Bit(dac[e + 2]);
        slot_rgb_[s] = Rgb(r, g, b);
        switch (options_.mode) {
        case ColourMode::Palette: inks_[s] = SlotInk(static_cast<int>(s)); break;
        case ColourMode::TrueColour: inks_[s] = RgbInk(slot_rgb_[s]); break;
        case ColourMode::Colour256: inks_[s] = Index256Ink(Nearest256(r, g, b)); break;
        }
    }
}

Shown TerminalRenderer::Want(Cell cell) const
{
    int fg = cell.attr & 0x0F;
    int bg = (cell.attr >> 4) & 0x07;
    bool blink = (cell.attr & 0x80) != 0;
    if (blink && options_.blink_as_bright) {
        bg |= 8;
        blink = false;
    }
    Shown s{cell.ch, blink, inks_[static_cast<size_t>(fg)], inks_[static_cast<size_t>(bg)]};
    // Cells that look alike get one form, so the diff sees them as equal: a glyph in its
    // own background colour and every blank are a blank (no foreground, no blinking); a
    // full block is a blank in its foreground colour; a lower or right half block is the
    // upper or left one with the colours swapped.
    if (s.ch == 0x00 || s.ch == ' ' || s.ch == 0xFF || s.fg == s.bg) {
        return Shown{' ', false, InkAny, s.bg};
    }
    if (s.blink) {
        return s;
    }
    if (s.ch == FullBlock) {
        return Shown{' ', false, InkAny, s.fg};
    }
    if (!options_.wide_ambiguous && (s.ch == LowerHalf || s.ch == RightHalf)) {
        return Shown{s.ch == LowerHalf ? UpperHalf : LeftHalf, false, s.bg, s.fg};
    }
    return s;
}

Shown TerminalRenderer::Concrete(const Shown& look) const
{
    if (look.ch == ' ') {
        // A blank is a space in the background, or a full block in the foreground set.
        if (look.bg != sgr_bg_ && look.bg == sgr_fg_ && !sgr_blink_ && !options_.wide_ambiguous) {
            return Shown{FullBlock, false, look.bg, InkAny};
        }
        return look;
    }
    if (look.blink || options_.wide_ambiguous || (look.ch != UpperHalf && look.ch != LeftHalf)) {
        return look;
    }
    const Shown swapped{look.ch == UpperHalf ? LowerHalf : RightHalf, false, look.bg, look.fg};
    const auto changes = [&](const Shown& d) {
        return int{d.fg != sgr_fg_} + int{d.bg != sgr_bg_} + int{sgr_blink_};
    };
    return changes(swapped) < changes(look) ? swapped : look;
}

void TerminalRenderer::Clear(std::string& out)
{
    out.append("\x1b[0m\x1b[H\x1b[2J");
    shown_.fill(Shown{});
    cur_row_ = 1;
    cur_col_ = 1;
    sgr_fg_ = InkDefault;
    sgr_bg_ = InkDefault;
    sgr_blink_ = false;
    cursor_visible_ = -1;
    cursor_style_ = -1;
    clear_pending_ = false;
}

void TerminalRenderer::RenderTooSmall(std::string& out)
{
    if (notice_shown_) {
        return;
    }
    out.append("\x1b[0m\x1b[?25l\x1b[H\x1b[2J");
    char text[160];
    int len = std::snprintf(text, sizeof text, "Terminal too small (%dx%d): Korveld needs 80x25.",
                            term_cols_, term_rows_);
    len = std::clamp(len, 0, std::max(0, term_cols_ - 1));
    out.append(text, static_cast<size_t>(len));
    notice_shown_ = true;
    notice_cols_ = term_cols_;
    notice_rows_ = term_rows_;
    clear_pending_ = true;
    cursor_visible_ = 0;
    cur_row_ = 0;
}

void TerminalRenderer::RenderPalette(std::string& out)
{
    bool open = false;
    for (size_t s = 0; s < 16; ++s) {
        if (slots_known_ && slots_sent_[s] == slot_rgb_[s]) {
            continue;
        }
        if (!open) {
            out.append("\x1b]4");
            open = true;
        }
        out.push_back(';');
        AppendNumber(out, static_cast<int>(s));
        out.append(";rgb:");
        AppendHex2(out, static_cast<uint8_t>(slot_rgb_[s] >> 16));
        out.push_back('/');
        AppendHex2(out, static_cast<uint8_t>(slot_rgb_[s] >> 8));
        out.push_back('/');
        AppendHex2(out, static_cast<uint8_t>(slot_rgb_[s]));
        slots_sent_[s] = slot_rgb_[s];
    }
    if (open) {
        out.append("\x1b\\");
        palette_touched_ = true;
    }
    slots_known_ = true;
}

void TerminalRenderer::AppendInk(Ink ink, bool background, std::string& out) const
{
    switch (InkKind(ink)) {
    case 1:
        out.append(background ? "48;2;" : "38;2;");
        AppendNumber(out, static_cast<int>((ink >> 16) & 0xFF));
        out.push_back(';');
        AppendNumber(out, static_cast<int>((ink >> 8) & 0xFF));
        out.push_back(';');
        AppendNumber(out, static_cast<int>(ink & 0xFF));
        break;
    case 2:
        out.append(background ? "48;5;" : "38;5;");
        AppendNumber(out, static_cast<int>(ink & 0xFF));
        break;
    case 3: {
        const int slot = static_cast<int>(ink & 0x0F);
        const int base = background ? (slot < 8 ? 40 : 92) : (slot < 8 ? 30 : 82);
        AppendNumber(out, base + slot);
        break;
    }
    default: assert(false && "no such ink"); break;
    }
}

void TerminalRenderer::SetInk(const Shown& want, bool erase, std::string& out)
{
    const bool fg = !erase && want.fg != InkAny && want.fg != sgr_fg_;
    const bool bg = want.bg != InkAny && want.bg != sgr_bg_;
    const bool blink = !erase && want.ch != ' ' && want.blink != sgr_blink_;
    if (!fg && !bg && !blink) {
        return;
    }
    out.append("\x1b[");
    bool first = true;
    const auto sep = [&] {
        if (!first) {
            out.push_back(';');
        }
        first = false;
    };
    if (fg) {
        sep();
        AppendInk(want.fg, false, out);
        sgr_fg_ = want.fg;
    }
    if (bg) {
        sep();
        AppendInk(want.bg, true, out);
        sgr_bg_ = want.bg;
    }
    if (blink) {
        sep();
        out.append(want.blink ? "5" : "25");
        sgr_blink_ = want.blink;
    }
    out.push_back('m');
}

bool TerminalRenderer::GapRewritable(int row, int col) const
{
    // Cells between the terminal's cursor and `col` on the same row are unchanged; they can
    // be written again instead of moving when they need no colour change.
    const Shown& s = CellAt(shown_, col, row);
    if (s.fg == 0 || s.bg == 0) {
        return false; // not known
    }
    const Shown d = Concrete(s);
    return (d.fg == InkAny || d.fg == sgr_fg_) && (d.bg == InkAny || d.bg == sgr_bg_) &&
           (d.ch == ' ' || d.blink == sgr_blink_);
}

void TerminalRenderer::MoveTo(int row, int col, std::string& out)
{
    if (cur_row_ == row && cur_col_ == col) {
        return;
    }
    char move[16];
    const int move_len = MoveBytes(cur_row_, cur_col_, row, col, move);
    if (cur_row_ == row && cur_col_ < col && col - cur_col_ <= 4) {
        int bytes = 0;
        bool ok = true;
        for (int c = cur_col_; c < col && ok; ++c) {
            ok = GapRewritable(row, c);
            bytes += static_cast<int>(
                GlyphBytes(Concrete(CellAt(shown_, c, row)).ch, options_.wide_ambiguous).size());
        }
        if (ok && bytes <= move_len) {
            for (int c = cur_col_; c < col; ++c) {
                out.append(
                    GlyphBytes(Concrete(CellAt(shown_, c, row)).ch, options_.wide_ambiguous));
            }
            cur_col_ = col;
            return;
        }
    }
    out.append(move, static_cast<size_t>(move_len));
    cur_row_ = row;
    cur_col_ = col;
}

void TerminalRenderer::RenderRow(int row, std::string& out)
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
    if (end_cell.fg == InkAny) {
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
    const bool erase = tail_changes >= 4;
    const int draw_end = erase ? erase_from : last + 1;

    // Two ways to paint the row: left to right, or one colour after the other with the
    // cursor skipping the cells of other colours (cheaper where colours alternate, as a
    // cursor move is shorter than a colour). Both are tried; the shorter is sent.
    const Pen start = SavePen();
    std::copy_n(shown_.begin() + base, ScreenCols, row_before_.begin());
    in_order_.clear();
    for (int c = first; c < draw_end; ++c) {
        if (!(shown_[base + c] == want_[base + c])) {
            PaintCell(row, c, in_order_);
        }
    }
    if (erase) {
        EraseTail(row, erase_from, in_order_);
    }
    const Pen after_in_order = SavePen();

    LoadPen(start);
    std::copy_n(row_before_.begin(), ScreenCols, shown_.begin() + base);
    by_colour_.clear();
    PaintByColour(row, first, draw_end, by_colour_);
    if (erase) {
        EraseTail(row, erase_from, by_colour_);
    }
    if (by_colour_.size() < in_order_.size()) {
        out.append(by_colour_);
        return;
    }
    // Both leave the row's cells the same; only the cursor and colours differ.
    LoadPen(after_in_order);
    out.append(in_order_);
}

TerminalRenderer::Pen TerminalRenderer::SavePen() const
{
    return Pen{cur_row_, cur_col_, sgr_fg_, sgr_bg_, sgr_blink_};
}

void TerminalRenderer::LoadPen(const Pen& pen)
{
    cur_row_ = pen.row;
    cur_col_ = pen.col;
    sgr_fg_ = pen.fg;
    sgr_bg_ = pen.bg;
    sgr_blink_ = pen.blink;
}

void TerminalRenderer::PaintCell(int row, int c, std::string& out)
{
    const size_t at = static_cast<size_t>(CellIndex(c + 1, row));
    const Shown& want = want_[at];
    MoveTo(row, c + 1, out);
    Shown draw = Concrete(want);
    if (draw.ch == ' ' && draw.bg != sgr_bg_ && !sgr_blink_ && !options_.wide_ambiguous &&
        c + 1 < ScreenCols && want_[at + 1].ch != ' ') {
        // A lone blank in a new background between glyphs: a full block in the
        // foreground keeps the background the glyphs around it share.
        draw = Shown{FullBlock, false, want.bg, InkAny};
    }
    SetInk(draw, false, out);
    out.append(GlyphBytes(draw.ch, options_.wide_ambiguous));
    shown_[at] = want;
    if (++cur_col_ > ScreenCols) {
        cur_row_ = 0; // waiting to wrap: position unknown
    }
}

void TerminalRenderer::PaintByColour(int row, int first, int end, std::string& out)
{
    const size_t base = static_cast<size_t>(CellIndex(1, row));
    std::array<bool, ScreenCols> done{};
    int left = 0;
    for (int c = first; c < end; ++c) {
        done[static_cast<size_t>(c)] = shown_[base + c] == want_[base + c];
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
            const Shown d = Concrete(want_[base + c]);
            if ((d.fg == InkAny || d.fg == sgr_fg_) && (d.bg == InkAny || d.bg == sgr_bg_) &&
                (d.ch == ' ' || d.blink == sgr_blink_)) {
                pick = c;
                break;
            }
            if (pick < 0) {
                pick = c;
            }
        }
        const Shown key = want_[base + pick];
        for (int c = pick; c < end; ++c) {
            if (!done[static_cast<size_t>(c)] && same_colours(want_[base + c], key)) {
                PaintCell(row, c, out);
                done[static_cast<size_t>(c)] = true;
                --left;
            }
        }
    }
}

void TerminalRenderer::EraseTail(int row, int from, std::string& out)
{
    const size_t base = static_cast<size_t>(CellIndex(1, row));
    const Shown end_cell = want_[base + ScreenCols - 1];
    MoveTo(row, from + 1, out);
    SetInk(end_cell, true, out);
    out.append("\x1b[K");
    for (int c = from; c < ScreenCols; ++c) {
        shown_[base + c] = end_cell;
    }
}

void TerminalRenderer::RenderCursor(const TextScreen& screen, std::string& out)
{
    if (CursorIsHidden(screen.cursor_shape)) {
        if (cursor_visible_ != 0) {
            out.append("\x1b[?25l");
            cursor_visible_ = 0;
        }
        return;
    }
    MoveTo(std::clamp(screen.cursor_row, 1, ScreenRows),
           std::clamp(screen.cursor_col, 1, ScreenCols), out);
    const int style = CursorStyle(screen.cursor_shape);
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

void TerminalRenderer::Render(const TextScreen& screen, std::string& out)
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
    for (int row = 1; row <= ScreenRows; ++row) {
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
