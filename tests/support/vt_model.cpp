// The terminal model of the tests and the screens they draw.
#include "tests/support/vt_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "console/cp437.h"
#include "console/utf8.h"

namespace korveld::test {

namespace {

// Interprets a byte stream the way a terminal would and builds the reference looks and a sample
// screen that tests can hold against the result. Feed is a state machine: glyphs go to Print and
// finished sequences to Csi or Osc, while Sgr only changes the current colours, which Print and
// the erases then stamp into cells. Cells keep colours as they were set, and At resolves them
// against the palette slots when it is read. At and ExpectedLook both end in Normalised, so their
// results compare with ==. Unexpected input lands in a list of errors, and parsing carries on.
std::vector<int> Params(std::string_view text)
{
    std::vector<int> out;
    size_t i = 0;
    // `<=` gives empty text and a trailing separator one more, omitted, entry: "" yields {-1} and
    // "1;;3" yields {1, -1, 3}. The result is therefore never empty, and Csi relies on that when
    // it takes element 0.
    while (i <= text.size()) {
        const size_t end = std::min(text.find_first_of(";:", i), text.size());
        int v = -1; // omitted
        if (end > i) {
            std::from_chars(text.data() + i, text.data() + end, v);
        }
        out.push_back(v);
        i = end + 1;
    }
    return out;
}

// Cells that look the same compare equal: a blank (or a glyph in its background colour)
// shows no foreground, a full block is a blank in its foreground colour, and a lower
// or right half block is the upper or left one in swapped colours.
VtModel::Look Normalised(VtModel::Look look)
{
    if (look.cp == ' ' || look.cp == 0xA0 || look.fg == look.bg) {
        return VtModel::Look{' ', 0, look.bg, false};
    }
    // A blinking block alternates between its two colours, which a blank or a swapped half does
    // not, so the foldings below hold for steady cells only. Blanks were handled above, where
    // blinking cannot be seen.
    if (look.blink) {
        return look;
    }
    if (look.cp == 0x2588) {
        return VtModel::Look{' ', 0, look.fg, false};
    }
    if (look.cp == 0x2584 || look.cp == 0x2590) { // lower and right half: swap
        return VtModel::Look{look.cp == 0x2584 ? U'\u2580' : U'\u258C', look.bg, look.fg, false};
    }
    return look;
}

// Needs n >= 16; Resolve sends lower numbers to the palette slots. From 232 on it is a grey ramp
// (232 is 8, 255 is 238); below that a 6x6x6 cube. For 196, n becomes 180 and the level indexes
// are 5, 0, 0, giving 0xFF0000.
uint32_t Xterm256(int n)
{
    if (n >= 232) {
        const uint32_t v = static_cast<uint32_t>(8 + 10 * (n - 232));
        return v << 16 | v << 8 | v;
    }
    static constexpr int Levels[] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    const auto r = static_cast<uint32_t>(Levels[n / 36]);
    const auto g = static_cast<uint32_t>(Levels[(n / 6) % 6]);
    const auto b = static_cast<uint32_t>(Levels[n % 6]);
    return r << 16 | g << 8 | b;
}

} // namespace

VtModel::VtModel(bool applies_palette) : applies_palette_(applies_palette)
{
    // A theme unlike any colour the screens use, so a cell drawn in a slot that was never
    // set shows up as wrong.
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i] = 0x0A0B00 + static_cast<uint32_t>(i);
    }
    // Osc leaves the slots alone on such a terminal, so these values stay for the life of the
    // object.
    if (!applies_palette) {
        slots_ = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                  0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    }
}

char32_t VtModel::Glyph(int col, int row) const
{
    return cells_[static_cast<size_t>(CellIndex(col, row))].cp;
}

void VtModel::Error(std::string what)
{
    // The cap keeps one early mistake from flooding the list; a list of 20 may mean that more
    // followed.
    if (errors_.size() < 20) {
        errors_.push_back(std::move(what));
    }
}

// Works at reading time, so a palette change also recolours cells drawn earlier through a slot, as
// on a terminal with a real palette. Kinds 2 (below 16) and 3 share the slots; 24-bit colours are
// unaffected by them.
uint32_t VtModel::Resolve(Colour c, bool background) const
{
    switch (c.kind) {
    case 1: return c.value;
    case 2: return c.value < 16 ? slots_[c.value] : Xterm256(static_cast<int>(c.value));
    case 3: return slots_[c.value & 15];
    default: return background ? DefaultBg : DefaultFg;
    }
}

VtModel::Look VtModel::At(int col, int row) const
{
    const Cell& c = CellAt(cells_, col, row);
    return Normalised(Look{c.cp, Resolve(c.fg, false), Resolve(c.bg, true), c.blink});
}

std::string VtModel::RowText(int row) const
{
    std::string out;
    for (int col = 1; col <= ScreenCols; ++col) {
        char buf[4];
        out.append(buf, static_cast<size_t>(EncodeUtf8(CellAt(cells_, col, row).cp, buf)));
    }
    return out;
}

// The wrap is deferred: a glyph in the last column leaves the cursor there, and only the next
// glyph moves to the following row. The bottom right cell can thus be filled without scrolling.
void VtModel::Print(char32_t cp)
{
    if (wrap_pending_) {
        if (row_ == ScreenRows) {
            // The glyph is dropped and the wrap stays pending, so each further glyph is an error
            // too until something moves the cursor or ends the wrap.
            Error("output would scroll the screen");
            return;
        }
        ++row_;
        col_ = 1;
        wrap_pending_ = false;
    }
    CellAt(cells_, col_, row_) = Cell{cp, fg_, bg_, blink_};
    if (col_ == ScreenCols) {
        wrap_pending_ = true;
    } else {
        ++col_;
    }
}

// All progress lives in `state_`, `seq_` and `utf8_`, so a sequence or a character may be split
// between two calls.
void VtModel::Feed(std::string_view bytes)
{
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        switch (state_) {
        case State::Ground:
            if (!utf8_.empty() || b >= 0x80) {
                utf8_ += ch;
                const Utf8Char u = DecodeUtf8(utf8_);
                if (u.status == Utf8Char::Status::Partial) {
                    continue;
                }
                if (u.status == Utf8Char::Status::Ok) {
                    Print(u.cp);
                    utf8_.clear();
                    continue;
                }
                Error("broken UTF-8");
                // A bad length shorter than what was gathered means the newest byte is not part of
                // the broken character. For 0xC3 followed by 'A', the error is recorded and 'A'
                // must still be printed.
                const bool starts_afresh = u.length < utf8_.size(); // the byte begins anew
                utf8_.clear();
                if (!starts_afresh) {
                    continue;
                }
                // A high byte may open the next character, so it is kept unless it is bad by
                // itself. An ASCII byte falls through to the handling below, so an ESC right after
                // a cut-off character still starts a sequence.
                if (b >= 0x80) {
                    utf8_ += ch;
                    if (DecodeUtf8(utf8_).status == Utf8Char::Status::Bad) {
                        Error("broken UTF-8");
                        utf8_.clear();
                    }
                    continue;
                }
            }
            if (b == 0x1B) {
                state_ = State::Esc;
                // The one place `seq_` is emptied; both CSI and OSC gather into it from here.
                seq_.clear();
            } else if (b == '\r') {
                col_ = 1;
                wrap_pending_ = false;
            } else if (b == '\n') {
                if (row_ == ScreenRows) {
                    Error("line feed on the last row scrolls");
                } else {
                    // The column stays as it is; only a carriage return goes back to column 1.
                    ++row_;
                }
                wrap_pending_ = false;
            } else if (b == 0x07) {
                ++bells_;
            } else if (b < 0x20 || b == 0x7F) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "raw control byte 0x%02X", b);
                Error(buf);
            } else {
                Print(b);
            }
            break;
        case State::Esc:
            if (b == '[') {
                state_ = State::Csi;
            } else if (b == ']') {
                state_ = State::Osc;
            } else if (b == '=' || b == '>') {
                // The keypad modes are accepted but not modelled.
                state_ = State::Ground;
            } else {
                Error(std::string("unknown ESC ") + static_cast<char>(b));
                state_ = State::Ground;
            }
            break;
        case State::Csi:
            // Bytes outside the final range, including intermediates, are gathered as they come:
            // "ESC [ 2 SP q" reaches Csi as "2 " with final 'q'.
            if (b >= 0x40 && b <= 0x7E) {
                Csi(seq_, static_cast<char>(b));
                state_ = State::Ground;
            } else {
                seq_.push_back(static_cast<char>(b));
            }
            break;
        case State::Osc:
            if (b == 0x07) {
                Osc(seq_);
                state_ = State::Ground;
            } else if (b == 0x1B) {
                state_ = State::OscEsc;
            } else {
                seq_.push_back(static_cast<char>(b));
            }
            break;
        case State::OscEsc:
            if (b == '\\') {
                Osc(seq_);
            } else {
                // The gathered payload is discarded, and the byte after ESC is consumed with it.
                Error("OSC not ended by ST");
            }
            state_ = State::Ground;
            break;
        }
    }
}

void VtModel::Osc(std::string_view payload)
{
    // A palette reset (OSC 104) also ends up here: it is recorded as unknown and the slots keep
    // their values.
    if (!payload.starts_with("4;")) {
        Error("unknown OSC " + std::string(payload));
        return;
    }
    // 4;slot;rgb:rr/gg/bb;slot;rgb:...
    std::string_view rest = payload.substr(2);
    int pairs = 0;
    while (!rest.empty()) {
        // Counted before the pair is checked, so a malformed pair counts too; the maximum runs
        // over all sequences fed so far.
        most_palette_pairs_ = std::max(most_palette_pairs_, ++pairs);
        const size_t semi = rest.find(';');
        if (semi == std::string_view::npos) {
            Error("OSC 4 without colour");
            return;
        }
        int slot = -1;
        std::from_chars(rest.data(), rest.data() + semi, slot);
        rest.remove_prefix(semi + 1);
        const size_t end = std::min(rest.find(';'), rest.size());
        const std::string_view entry = rest.substr(0, end);
        unsigned r = 0, g = 0, b = 0;
        // Twelve characters is exactly "rgb:" plus three two-digit values and two slashes, so
        // shorter forms are refused. A slot that did not parse is still -1 and fails here. Pairs
        // earlier in the same sequence stay applied.
        if (slot < 0 || slot > 15 || entry.size() != 12 ||
            std::sscanf(std::string(entry).c_str(), "rgb:%2x/%2x/%2x", &r, &g, &b) != 3) {
            Error("bad OSC 4 entry " + std::string(entry));
            return;
        }
        if (applies_palette_) {
            slots_[static_cast<size_t>(slot)] = r << 16 | g << 8 | b;
        }
        // The last entry has no semicolon after it, so `end + 1` would reach past the text; the
        // minimum stops at its end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

void VtModel::Sgr(std::string_view text)
{
    const std::vector<int> p = Params(text);
    for (size_t i = 0; i < p.size(); ++i) {
        // An omitted parameter counts as 0, so a bare "ESC [ m" resets everything.
        const int v = p[i] < 0 ? 0 : p[i];
        if (v == 0) {
            fg_ = {};
            bg_ = {};
            blink_ = false;
        } else if (v == 5) {
            blink_ = true;
        } else if (v == 25) {
            blink_ = false;
        } else if (v >= 30 && v <= 37) {
            fg_ = {3, static_cast<uint32_t>(v - 30)};
        } else if (v >= 90 && v <= 97) {
            // The bright colours are slots 8 to 15: 94 gives 94 - 90 + 8 = 12.
            fg_ = {3, static_cast<uint32_t>(v - 90 + 8)};
        } else if (v >= 40 && v <= 47) {
            bg_ = {3, static_cast<uint32_t>(v - 40)};
        } else if (v >= 100 && v <= 107) {
            bg_ = {3, static_cast<uint32_t>(v - 100 + 8)};
        } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
            Colour c;
            if (p[i + 1] == 2 && i + 4 < p.size()) {
                c = {1, static_cast<uint32_t>(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4])};
                // Skips the parameters just used, or they would be read as attributes of their
                // own: in "38;2;0;0;170" the zeros would reset the colours. The result there is
                // 0x0000AA.
                i += 4;
            } else if (p[i + 1] == 5 && i + 2 < p.size()) {
                c = {2, static_cast<uint32_t>(p[i + 2])};
                i += 2;
            } else {
                Error("bad extended colour");
                // How many parameters belong to the bad colour is unknown, so the rest of the
                // sequence is given up.
                return;
            }
            (v == 38 ? fg_ : bg_) = c;
        } else {
            Error("unknown SGR " + std::to_string(v));
        }
    }
}

void VtModel::Csi(std::string_view params, char final)
{
    if (params.starts_with('?')) {
        const std::vector<int> p = Params(params.substr(1));
        if (final == 'h' || final == 'l') {
            for (const int mode : p) {
                if (mode == 25) {
                    // The other modes accepted below have no effect on the model; one outside the
                    // list, such as 1049, is an error.
                    cursor_visible_ = final == 'h';
                } else if (mode != 2026 && mode != 1 && mode != 1035 && mode != 1036 &&
                           mode != 2004) {
                    Error("unknown private mode " + std::to_string(mode));
                }
            }
            return;
        }
        Error("unknown private CSI " + std::string(params) + final);
        return;
    }
    // Comes before the general parsing because the space is part of the command. "2 " gives style
    // 2, and no number gives -1.
    if (final == 'q' && params.ends_with(' ')) {
        cursor_style_ = Params(params.substr(0, params.size() - 1))[0];
        return;
    }
    const std::vector<int> p = Params(params);
    // Zero counts as omitted, so "ESC [ 0 A" moves up one row, like "ESC [ A".
    const auto arg = [&](size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
    // Every cursor move stops at the screen's edges and ends a pending wrap.
    const auto move_to = [&](int col, int row) {
        col_ = std::clamp(col, 1, ScreenCols);
        row_ = std::clamp(row, 1, ScreenRows);
        wrap_pending_ = false;
    };
    switch (final) {
    case 'H':
    // The sequence names the row first: "25;1H" is column 1 of row 25.
    case 'f': move_to(arg(1, 1), arg(0, 1)); break;
    case 'A': move_to(col_, row_ - arg(0, 1)); break;
    case 'B': move_to(col_, row_ + arg(0, 1)); break;
    case 'C': move_to(col_ + arg(0, 1), row_); break;
    case 'D': move_to(col_ - arg(0, 1), row_); break;
    case 'G': move_to(arg(0, 1), row_); break;
    case 'd': move_to(col_, arg(0, 1)); break;
    case 'm': Sgr(params); break;
    case 'K':
        if (arg(0, 0) != 0 && p[0] > 0) {
            Error("only erase to line end is expected");
        }
        // Starts at the cursor's own cell. While a wrap is pending that is the last column, so the
        // glyph just written there is erased as well. Blanks take the current background.
        for (int c = col_; c <= ScreenCols; ++c) {
            CellAt(cells_, c, row_) = Cell{' ', fg_, bg_, false};
        }
        break;
    case 'J':
        if (arg(0, 0) != 2) {
            Error("only erase of the whole display is expected");
        }
        // The cursor stays where it is. A mode other than 2 is recorded as an error, yet the whole
        // grid is still cleared.
        cells_.fill(Cell{' ', fg_, bg_, false});
        break;
    default: Error("unknown CSI " + std::string(params) + final); break;
    }
}

VtModel::Look ExpectedLook(const TextScreen& screen, int col, int row, bool blink_as_bright)
{
    const korveld::Cell cell = screen.At(col, row);
    const auto rgb = [&](int colour) {
        const size_t e = size_t{AttrToDac[static_cast<size_t>(colour)]} * 3;
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t c6 = screen.dac[e + k] & 0x3F;
            // Spreads 0-63 over 0-255: 42 becomes 168 | 2 = 170, and 63 becomes 252 | 3 = 255.
            v = v << 8 | (c6 << 2) | (c6 >> 4); // 6-bit to 8-bit, low bits repeated
        }
        return v;
    };
    int bg = (cell.attr >> 4) & 7;
    bool blink = (cell.attr & 0x80) != 0;
    // Attribute 0xCF has background 4 and bit 7 set: read as bright it is background 12 and
    // steady, otherwise background 4 and blinking.
    if (blink && blink_as_bright) {
        bg += 8;
        blink = false;
    }
    return Normalised(VtModel::Look{Cp437ToUnicode[cell.ch], rgb(cell.attr & 15), rgb(bg), blink});
}

TextScreen TitleLikeScreen()
{
    TextScreen s;
    s.cursor_shape = CursorHidden;
    const auto put = [&](int col, int row, uint8_t ch, uint8_t attr) {
        s.At(col, row) = Cell{ch, attr};
    };
    // Brightest at both ends and darker inwards: in "korveld", k and d get 0x0F, o and l 0x07, and
    // the middle 0x08.
    const auto shaded = [&](int col, int row, std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const size_t from_end = text.size() - 1 - i;
            const uint8_t attr = (i == 0 || from_end == 0)   ? 0x0F
                                 : (i == 1 || from_end == 1) ? 0x07
                                                             : 0x08;
            put(col + static_cast<int>(i), row, static_cast<uint8_t>(text[i]), attr);
        }
    };
    // A fixed seed and unsigned wrap-around give the same screen on every run. Adding, removing or
    // reordering calls of `next` changes the picture from that point on.
    uint32_t seed = 12345;
    const auto next = [&](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return ((seed >> 16) & 0x7FFF) % n;
    };
    // A logo of large letters on rows 1-16: runs of blocks in blue, light blue and dark
    // grey on black, shades on a blue background, gaps between the letters. About 450
    // glyphs and 80 colour changes: as much as the program's packed title of 896 bytes
    // can hold.
    constexpr uint8_t Blocks[] = {0xDB, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE, 0xFE};
    constexpr uint8_t BlockAttrs[] = {0x01, 0x09, 0x08};
    constexpr uint8_t Shades[] = {0xB0, 0xB1, 0xB2};
    constexpr uint8_t ShadeAttrs[] = {0x19, 0x18};
    for (int row = 1; row <= 16; ++row) {
        // Rows 1 to 3 stop short of column 53, where the title box begins.
        const int last_col = row <= 3 ? 52 : 80;
        int col = 1;
        while (col <= last_col) {
            const int run = 2 + static_cast<int>(next(7));
            const uint32_t kind = next(8); // 0-4 gap, 5 shade, 6-7 blocks
            const uint8_t shade_attr = ShadeAttrs[next(2)];
            const uint8_t block_attr = BlockAttrs[next(3)];
            // `col` advances here for the outer loop as well, and a run is cut off at the last
            // column.
            for (int k = 0; k < run && col <= last_col; ++k, ++col) {
                if (kind <= 4) {
                    put(col, row, ' ', 0x07);
                } else if (kind == 5) {
                    put(col, row, Shades[next(3)], shade_attr);
                } else {
                    put(col, row, Blocks[next(7)], block_attr);
                }
            }
        }
    }
    for (int col = 1; col <= 80; ++col) {
        put(col, 17, col % 3 ? 0xDF : 0xFE, 0x09);
        put(col, 18, 0xDF, 0x01);
    }
    // Written after the loop above, which would otherwise overwrite these two cells.
    put(79, 17, 'k', 0x08);
    put(80, 17, 'v', 0x08);
    // The title box at the top right.
    for (int row = 1; row <= 3; ++row) {
        // The shade gets lighter going down: 0xB2, 0xB1, 0xB0.
        put(53, row, static_cast<uint8_t>(0xB3 - row), 0x08);
        put(78, row, static_cast<uint8_t>(0xB3 - row), 0x08);
    }
    shaded(55, 1, "korveld");
    put(61, 2, 0xF0, 0x08);
    put(71, 2, 0xF0, 0x08);
    shaded(55, 3, "application generator");
    // Menu items in the shade, the marker in light grey.
    constexpr std::string_view Items[] = {"Apply for Korveld", "Korveld Info", "Change Song",
                                          "Exit to DOS"};
    for (int i = 0; i < 4; ++i) {
        shaded(33, 20 + i, Items[i]);
    }
    put(31, 20, 0xED, 0x07);
    // The bar at the bottom, and a blinking mark in it.
    for (int col = 1; col <= 76; ++col) {
        const bool gap = col == 58 || col == 65 || col == 70 || (col >= 72 && col <= 75);
        put(col, 25, gap ? ' ' : 0xDC, 0x01);
    }
    // Replaces two cells of the bar. With bit 7 set, 0xCF makes the result depend on
    // `blink_as_bright` in ExpectedLook.
    put(60, 25, 0x10, 0xCF);
    put(61, 25, 'x', 0xCF);
    return s;
}

} // namespace korveld::test
