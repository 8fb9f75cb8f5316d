// The state of the emulated 80x25 colour text screen: cells, output attribute, cursor,
// the 256-entry DAC palette, and the keystroke pair of the enhanced keyboard.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace korveld {

inline constexpr int ScreenCols = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int ScreenCells = ScreenCols * ScreenRows;

// Attribute byte of a cell:
//   bits 0-3  foreground colour (0-15)
//   bits 4-6  background colour (0-7)
//   bit  7    blink
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07; // light grey on black

    friend bool operator==(const Cell&, const Cell&) = default;
};

// Linear index of cell (column, row), both counted from 1.
constexpr int CellIndex(int col, int row)
{
    return (row - 1) * ScreenCols + (col - 1);
}

// Cell (column, row), both counted from 1, of any grid laid out as the screen is: 80 cells
// of row 1, then row 2, and so on. Pre: 1 <= col <= 80, 1 <= row <= 25.
template <class Grid> constexpr auto& CellAt(Grid& grid, int col, int row)
{
    assert(col >= 1 && col <= ScreenCols && row >= 1 && row <= ScreenRows);
    return grid[static_cast<size_t>(CellIndex(col, row))];
}

// The DAC: 256 entries of red, green, blue, each a 6-bit value 0-63, 768 bytes in the
// order entry 0 red, entry 0 green, entry 0 blue, entry 1 red, ...
using Dac = std::array<uint8_t, 768>;

// The 16 text colours are shown through these DAC entries (the VGA attribute map).
inline constexpr std::array<uint8_t, 16> AttrToDac = {0,  1,  2,  3,  4,  5,  20, 7,
                                                      56, 57, 58, 59, 60, 61, 62, 63};

// The palette a VGA card loads when it sets colour text mode: the 64 EGA colours in entries
// 0-63 (the attribute map points into them), entries 64-255 black.
Dac StandardVgaDac();

// Cursor shape word: high byte start scan line, low byte end scan line; bit 5 of the high
// byte hides the cursor.
inline constexpr uint16_t CursorShown = 0x0506;
inline constexpr uint16_t CursorHidden = 0x2607;
constexpr bool CursorIsHidden(uint16_t shape)
{
    return (shape & 0x2000) != 0;
}

struct TextScreen {
    std::array<Cell, ScreenCells> cells{};
    uint8_t TextAttr = 0x07;
    int cursor_col = 1; // 1-80
    int cursor_row = 1; // 1-25
    uint16_t cursor_shape = CursorShown;
    Dac dac = StandardVgaDac();

    // Cell (column, row), both counted from 1.
    Cell& At(int col, int row) { return CellAt(cells, col, row); }
    const Cell& At(int col, int row) const { return CellAt(cells, col, row); }
};

// One keystroke as the enhanced keyboard reports it: character code and scan code.
// Dedicated arrows have ch 0xE0; keys without a character have ch 0x00; the break key
// leaves (0, 0).
struct KeyEvent {
    uint8_t ch = 0;
    uint8_t scan = 0;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

} // namespace korveld
