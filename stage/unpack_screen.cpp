// The crunched screen format, one code byte at a time, some with operand bytes:
//   0x20-0xFF  character: the cell at the position gets it in the current attribute;
//              the position advances one cell
//   0x00-0x0F  foreground: attribute bits 0-3 := the code
//   0x10-0x17  background: attribute bits 4-6 := code - 0x10 (foreground and blink kept)
//   0x18       next row: line start += 80 cells, position := line start
//   0x19 n     n + 1 blanks in the current attribute
//   0x1A n c   n + 1 copies of character c (any byte) in the current attribute
//   0x1B       blink: attribute bit 7 inverted
//   0x1C-0x1F  nothing
// The attribute starts at 0x00 for every image. Positions are linear: a run that passes
// column 80 goes on in column 1 of the next row.
//
// Example: 0F 10 19 19 01 DC DC 18 at (1, 1) puts 26 blanks in white on black in columns
// 1-26, two "▄" in blue in columns 27-28, and leaves the position at column 1 of row 2.
#include "stage/unpack_screen.h"

#include <algorithm>

namespace korveld {

void UnpackScreen(std::span<const uint8_t> source, std::span<Cell> screen, int destination,
                  uint16_t length)
{
    const size_t end = std::min<size_t>(length, source.size());
    const auto cells = static_cast<int64_t>(screen.size());
    uint8_t attr = 0x00;
    int64_t line_start = destination;
    int64_t pos = destination;

    const auto put = [&](uint8_t ch, int count) {
        for (int i = 0; i < count; ++i, ++pos) {
            if (pos >= 0 && pos < cells) {
                screen[static_cast<size_t>(pos)] = Cell{ch, attr};
            }
        }
    };

    size_t i = 0;
    while (i < end) {
        const uint8_t code = source[i++];
        if (code >= 0x20) {
            put(code, 1);
        } else if (code <= 0x0F) {
            attr = static_cast<uint8_t>((attr & 0xF0) | code);
        } else if (code <= 0x17) {
            attr = static_cast<uint8_t>((attr & 0x8F) | ((code - 0x10) << 4));
        } else if (code == 0x18) {
            line_start += ScreenCols;
            pos = line_start;
        } else if (code == 0x19) {
            if (i + 1 > end) {
                break;
            }
            put(' ', source[i++] + 1);
        } else if (code == 0x1A) {
            if (i + 2 > end) {
                break;
            }
            const int count = source[i] + 1;
            const uint8_t ch = source[i + 1];
            i += 2;
            put(ch, count);
        } else if (code == 0x1B) {
            attr ^= 0x80;
        }
        // 0x1C-0x1F: no effect.
        // Keep the position bounded so that a hostile image cannot overflow it.
        pos = std::min(pos, cells);
        line_start = std::min(line_start, cells);
    }
}

} // namespace korveld
