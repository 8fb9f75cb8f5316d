// The field editor. What it leaves in the cells is the record written to the file, so the
// echo never leaves the field's own row: keys that would move the cursor or leave no glyph
// (bell, line feed) and keys without a character (arrows, function keys, Alt combinations)
// are not text. The bell still rings as its echo would ring it, while the field has room.
#include "apply/field_editor.h"

#include <cassert>

namespace korveld {

uint8_t FieldDotColour(int k, int width)
{
    uint8_t colour = 4;
    if (k == width - 1 || k == 2) {
        colour = 12;
    }
    if (k == width || k == 1) {
        colour = 15;
    }
    return colour;
}

std::string ReadField(Console& con, int width)
{
    assert(width >= 1 && width <= 254);
    const int start_col = con.CursorCol();
    const int start_row = con.CursorRow();
    std::string answer;
    int position = 1; // the cell the next character fills; width + 1 when full

    for (;;) {
        con.WaitForKey();
        while (con.KeyWaiting()) {
            const uint8_t key = con.ReadChar();
            if (key == 0) {
                (void)con.ReadChar(); // the scan code of a key without a character
                continue;
            }
            if (key == 13) {
                return answer;
            }
            if (key == 8) {
                if (position > 1) {
                    --position;
                    answer.resize(static_cast<size_t>(position - 1));
                    con.MoveCursor(start_col + position - 1, start_row);
                    con.SetTextColor(FieldDotColour(position, width));
                    con.PutChar(FieldDot);
                    con.MoveCursor(start_col + position - 1, start_row);
                }
                continue;
            }
            if (key == 7 && position <= width) {
                con.PutChar(key);
                continue;
            }
            if (key == 7 || key == 10 || position > width) {
                continue;
            }
            con.SetTextColor(position == 1 ? 15 : position == 2 ? 7 : 8);
            con.PutChar(key);
            answer.push_back(static_cast<char>(key));
            ++position;
        }
    }
}

} // namespace korveld
