// A page of the `vga` subprotocol in a test: what it shows after applying the program's
// messages.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "console/text_screen.h"
#include "web/vga_protocol.h"

namespace korveld::test {

// What a page knows after applying messages: the cells, the 16 colours, the cursor, bells.
struct PageModel {
    // Cells, colours and cursor build up over messages, and a record changes only what it names.
    // One model must therefore get all messages of a page, in order.
    std::array<Cell, ScreenCells> cells{};
    // Indexed by attribute colour, not by palette entry, with the values kept as they were sent.
    std::array<std::array<uint8_t, 3>, 16> colours{};
    int col = 0, row = 0;
    uint16_t shape = 0;
    int bells = 0;
    bool sized = false;

    // Applies one message; false at a malformed record.
    bool Apply(const std::string& m)
    {
        size_t i = 0;
        // at() throws std::out_of_range when a record is cut short, so that case leaves Apply by
        // exception and not with false.
        const auto u8 = [&](size_t at) { return static_cast<uint8_t>(m.at(at)); };
        const auto u16 = [&](size_t at) { return static_cast<unsigned>(u8(at) | u8(at + 1) << 8); };
        while (i < m.size()) {
            switch (u8(i)) {
            case vga::tag::Size:
                sized = u8(i + 1) == ScreenCols && u8(i + 2) == ScreenRows;
                i += 3;
                break;
            case vga::tag::Colours: {
                const unsigned mask = u16(i + 1);
                i += 3;
                for (int c = 0; c < 16; ++c) {
                    // Only colours whose bit is set have bytes in the record: a mask of 0x0005 is
                    // followed by six bytes, for colours 0 and 2.
                    if ((mask & (1u << c)) != 0) {
                        for (int k = 0; k < 3; ++k) {
                            colours[static_cast<size_t>(c)][static_cast<size_t>(k)] = u8(i++);
                        }
                    }
                }
                break;
            }
            case vga::tag::Cells: {
                const unsigned first = u16(i + 1), count = u16(i + 3);
                i += 5;
                // Checked before any cell is written, so a bad range leaves the cells as they
                // were. Both numbers have 16 bits, so the sum cannot overflow.
                if (count == 0 || first + count > ScreenCells) {
                    return false;
                }
                for (unsigned k = 0; k < count; ++k, i += 2) {
                    cells[first + k] = Cell{u8(i), u8(i + 1)};
                }
                break;
            }
            case vga::tag::Cursor:
                col = u8(i + 1);
                row = u8(i + 2);
                shape = static_cast<uint16_t>(u16(i + 3));
                i += 5;
                break;
            case vga::tag::Bell:
                ++bells;
                ++i;
                break;
            default: return false;
            }
        }
        return true;
    }

    // Compares the state built up so far with the screen, and `step` tells which message failed.
    // Bells are left to the caller.
    void ExpectShows(const TextScreen& s, int step) const
    {
        EXPECT_TRUE(sized) << step;
        EXPECT_TRUE(cells == s.cells) << step;
        for (int c = 0; c < 16; ++c) {
            for (int k = 0; k < 3; ++k) {
                // The screen keeps its palette by DAC entry, three values each, so the attribute
                // colour is first mapped to its entry.
                EXPECT_EQ(colours[c][k], s.dac[AttrToDac[c] * 3 + k]) << step << " colour " << c;
            }
        }
        EXPECT_EQ(col, s.cursor_col) << step;
        EXPECT_EQ(row, s.cursor_row) << step;
        EXPECT_EQ(shape, s.cursor_shape) << step;
    }
};

} // namespace korveld::test
