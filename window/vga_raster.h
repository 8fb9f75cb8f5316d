// The picture of colour text mode as the VGA card scans it out: 720x400 dots, each a DAC
// index, built from the 80x25 cells with 9x16-dot character boxes. Cells are redrawn only
// when what they show changes (character, attribute, blink phase, cursor), so a palette
// change never recomposes the picture: it only changes how its indices become pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "console/font.h"
#include "console/text_screen.h"

namespace korveld {

inline constexpr int CellDotsWide = 9;
inline constexpr int CellDotsHigh = 16;
inline constexpr int RasterWidth = ScreenCols * CellDotsWide;  // 720
inline constexpr int RasterHeight = ScreenRows * CellDotsHigh; // 400

// Scan lines [first, last] of the cursor within its 16-line character box for a cursor
// shape word, or nullopt when the shape shows no cursor (bit 5 of the high byte set, or a
// start line after the end line). A shape written for 8-line boxes (both lines 0-7), as
// programs set it through the BIOS, is stretched to the 16-line box the way the card's
// BIOS does: each line becomes two (0x0506 -> lines 10-13, 0x0607 -> 12-15).
struct CursorLines {
    int first = 0;
    int last = 0;
};
std::optional<CursorLines> CursorLinesOf(uint16_t shape);

// What blinks is on or off: attribute bit 7 cells show their character while `text_on`;
// the cursor shows while `cursor_on`.
struct BlinkPhases {
    bool text_on = true;
    bool cursor_on = true;
    friend bool operator==(const BlinkPhases&, const BlinkPhases&) = default;
};

// The cells that changed in one Compose: text rows [first_cell_row, last_cell_row] (0-based;
// first > last: none) and, per row, the columns between the first and the last change.
struct RasterSpan {
    int first_cell_row = ScreenRows; // 0-based text rows
    int last_cell_row = -1;
    std::array<int, ScreenRows> first_col{}; // 0-based; first_col > last_col: row unchanged
    std::array<int, ScreenRows> last_col{};
    bool Empty() const { return first_cell_row > last_cell_row; }
};

class VgaRaster {
  public:
    explicit VgaRaster(const Cp437Font& font);

    // Redraws every cell whose look differs from what the raster holds. Returns the cells
    // that changed, by row.
    RasterSpan Compose(const TextScreen& screen, BlinkPhases phases);
    // Forgets what the raster holds: the next Compose redraws every cell.
    void Invalidate();

    // True when Compose would show something different at other phases: the screen has a
    // blinking cell, or a visible cursor.
    static bool UsesTextBlink(const TextScreen& screen);
    static bool UsesCursorBlink(const TextScreen& screen);

    const std::array<uint8_t, RasterWidth * RasterHeight>& dots() const { return dots_; }
    uint8_t DotAt(int x, int y) const { return dots_[static_cast<size_t>(y * RasterWidth + x)]; }
    // Cells drawn since construction.
    int64_t cells_drawn() const { return cells_drawn_; }
    // The DAC indices a cell's dots show as last drawn, and where: its foreground (that of
    // its character, also blinked away, and of its cursor) and its background, each with the
    // cell's dot columns (bit 0 the leftmost of 9) and scan lines (bit 0 the top one of 16)
    // that show it somewhere. None drawn yet: all 0.
    struct CellColours {
        uint8_t fg = 0;
        uint8_t bg = 0;
        uint16_t fg_columns = 0;
        uint16_t fg_lines = 0;
        uint16_t bg_columns = 0;
        uint16_t bg_lines = 0;
    };
    const std::array<CellColours, ScreenCells>& cell_colours() const { return colours_; }

  private:
    // What one cell shows: its cell, whether its character is blinked away, cursor lines.
    struct Look {
        Cell cell{};
        bool hidden = false;
        int8_t cursor_first = -1;
        int8_t cursor_last = -1;
        bool valid = false;
        friend bool operator==(const Look&, const Look&) = default;
    };
    void Draw(int index, const Look& look);

    const Cp437Font& font_;
    std::array<uint8_t, RasterWidth * RasterHeight> dots_{};
    std::array<Look, ScreenCells> shown_{};
    std::array<CellColours, ScreenCells> colours_{};
    int64_t cells_drawn_ = 0;
};

} // namespace korveld
