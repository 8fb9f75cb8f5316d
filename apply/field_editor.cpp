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

namespace {

// A field being typed into: where it starts, how wide it is, what it holds so far.
struct Field {
    Console& con;
    int start_col;
    int start_row;
    int width;
    std::string answer;
    int position = 1; // the cell the next character fills; width + 1 when full
};

// Backspace: the last character taken back and its cell dotted again.
void EraseLast(Field& f)
{
    if (f.position <= 1) {
        return;
    }
    --f.position;
    f.answer.resize(static_cast<size_t>(f.position - 1));
    f.con.MoveCursor(f.start_col + f.position - 1, f.start_row);
    f.con.SetTextColor(FieldDotColour(f.position, f.width));
    f.con.PutChar(FieldDot);
    f.con.MoveCursor(f.start_col + f.position - 1, f.start_row);
}

// Any other character: the bell rung where there is room, line feeds and a full field
// ignored, the rest drawn and kept.
void TypeChar(Field& f, uint8_t key)
{
    if (key == 7 && f.position <= f.width) {
        f.con.PutChar(key);
        return;
    }
    if (key == 7 || key == 10 || f.position > f.width) {
        return;
    }
    f.con.SetTextColor(f.position == 1 ? 15 : f.position == 2 ? 7 : 8);
    f.con.PutChar(key);
    f.answer.push_back(static_cast<char>(key));
    ++f.position;
}

} // namespace

std::string ReadField(Console& con, int width)
{
    assert(width >= 1 && width <= 254);
    Field f{con, con.CursorCol(), con.CursorRow(), width, {}};
    for (;;) {
        con.WaitForKey();
        while (con.KeyWaiting()) {
            const uint8_t key = con.ReadChar();
            if (key == 0) {
                (void)con.ReadChar(); // the scan code of a key without a character
            } else if (key == 13) {
                return f.answer;
            } else if (key == 8) {
                EraseLast(f);
            } else {
                TypeChar(f, key);
            }
        }
    }
}

} // namespace korveld
