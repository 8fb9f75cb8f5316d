// Character boxes of colour text mode, as the card draws them:
//   dots 0-7 of a row  the glyph row, bit 7 leftmost: foreground where set, else background
//   dot 8              for the line-drawing bytes 0xC0-0xDF a copy of dot 7, so that
//                      horizontal lines run on into the next box; for every other byte
//                      background, the gap between characters (░▒▓ keep it too)
//   colours            foreground = attribute bits 0-3, background = bits 4-6, each through
//                      the attribute map to a DAC index; bit 7 blinks the character: while
//                      the blink phase is off the foreground shows as background
//   cursor             scan lines of the cursor shape, all 9 dots, in the foreground colour
#include "window/vga_raster.h"

#include <algorithm>

namespace korveld {

std::optional<CursorLines> CursorLinesOf(uint16_t shape)
{
    if (CursorIsHidden(shape)) {
        return std::nullopt;
    }
    int first = (shape >> 8) & 0x1F;
    int last = shape & 0x1F;
    if (first > last) {
        return std::nullopt;
    }
    if (last < 8) {
        first *= 2;
        last = last * 2 + 1;
    }
    if (first >= CellDotsHigh) {
        return std::nullopt;
    }
    return CursorLines{first, std::min(last, CellDotsHigh - 1)};
}

VgaRaster::VgaRaster(const Cp437Font& font) : font_(font) {}

void VgaRaster::Invalidate()
{
    shown_.fill(Look{});
}

bool VgaRaster::UsesTextBlink(const TextScreen& screen)
{
    return std::any_of(screen.cells.begin(), screen.cells.end(),
                       [](const Cell& c) { return (c.attr & 0x80) != 0; });
}

bool VgaRaster::UsesCursorBlink(const TextScreen& screen)
{
    return CursorLinesOf(screen.cursor_shape).has_value();
}

void VgaRaster::Draw(int index, const Look& look)
{
    const int col = index % ScreenCols;
    const int row = index / ScreenCols;
    const uint8_t attr = look.cell.attr;
    const uint8_t bg = AttrToDac[(attr >> 4) & 0x07];
    const uint8_t fg = look.hidden ? bg : AttrToDac[attr & 0x0F];
    const uint8_t cursor = AttrToDac[attr & 0x0F];
    CellColours colours{cursor, bg, 0, 0, 0, 0};
    const Glyph& glyph = font_.glyphs[look.cell.ch];
    const bool line_char = look.cell.ch >= 0xC0 && look.cell.ch <= 0xDF;
    uint8_t* dot =
        dots_.data() + static_cast<size_t>(row * CellDotsHigh * RasterWidth + col * CellDotsWide);
    constexpr unsigned AllColumns = (1u << CellDotsWide) - 1;
    for (int y = 0; y < CellDotsHigh; ++y, dot += RasterWidth) {
        const unsigned line = 1u << y;
        if (y >= look.cursor_first && y <= look.cursor_last) {
            std::fill(dot, dot + CellDotsWide, cursor);
            colours.fg_columns = AllColumns;
            colours.fg_lines = static_cast<uint16_t>(colours.fg_lines | line);
            continue;
        }
        const uint8_t bits = glyph[static_cast<size_t>(y)];
        unsigned shown = 0; // the columns of this line in the foreground
        for (int x = 0; x < 8; ++x) {
            const bool set = (bits & (0x80 >> x)) != 0;
            dot[x] = set ? fg : bg;
            shown |= set && !look.hidden ? 1u << x : 0u;
        }
        const bool ninth = line_char && (bits & 1) != 0;
        dot[8] = ninth ? fg : bg;
        shown |= ninth && !look.hidden ? 1u << 8 : 0u;
        colours.fg_columns = static_cast<uint16_t>(colours.fg_columns | shown);
        colours.fg_lines = static_cast<uint16_t>(colours.fg_lines | (shown != 0 ? line : 0u));
        colours.bg_columns = static_cast<uint16_t>(colours.bg_columns | (~shown & AllColumns));
        colours.bg_lines =
            static_cast<uint16_t>(colours.bg_lines | (shown != AllColumns ? line : 0u));
    }
    colours_[static_cast<size_t>(index)] = colours;
    ++cells_drawn_;
}

RasterSpan VgaRaster::Compose(const TextScreen& screen, BlinkPhases phases)
{
    RasterSpan span;
    span.first_col.fill(ScreenCols);
    span.last_col.fill(-1);
    const auto lines = CursorLinesOf(screen.cursor_shape);
    const int cursor_index = CellIndex(std::clamp(screen.cursor_col, 1, ScreenCols),
                                       std::clamp(screen.cursor_row, 1, ScreenRows));
    for (int i = 0; i < ScreenCells; ++i) {
        Look look;
        look.cell = screen.cells[static_cast<size_t>(i)];
        look.hidden = (look.cell.attr & 0x80) != 0 && !phases.text_on;
        if (i == cursor_index && lines && phases.cursor_on) {
            look.cursor_first = static_cast<int8_t>(lines->first);
            look.cursor_last = static_cast<int8_t>(lines->last);
        }
        look.valid = true;
        if (look == shown_[static_cast<size_t>(i)]) {
            continue;
        }
        shown_[static_cast<size_t>(i)] = look;
        Draw(i, look);
        const int row = i / ScreenCols;
        const int col = i % ScreenCols;
        span.first_cell_row = std::min(span.first_cell_row, row);
        span.last_cell_row = std::max(span.last_cell_row, row);
        span.first_col[static_cast<size_t>(row)] =
            std::min(span.first_col[static_cast<size_t>(row)], col);
        span.last_col[static_cast<size_t>(row)] =
            std::max(span.last_col[static_cast<size_t>(row)], col);
    }
    return span;
}

} // namespace korveld
