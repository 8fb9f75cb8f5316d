// What every screen of the program works with: the console, the palette fader and the
// menus' last keystroke.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "stage/menu_keys.h"
#include "stage/palette_fader.h"
#include "stage/shade_write.h"
#include "stage/unpack_screen.h"

namespace korveld {

// The menu marker "φ", drawn in colour 7.
inline constexpr uint8_t MarkerChar = 0xED;

// The row of a menu's marker after one step down (or up) among the rows first..last: from
// the last row down wraps to the first, from the first up to the last.
constexpr int16_t MenuRowStep(int16_t row, bool down, int16_t first, int16_t last)
{
    if (down) {
        return row == last ? first : static_cast<int16_t>(row + 1);
    }
    return row == first ? last : static_cast<int16_t>(row - 1);
}

struct Stage {
    explicit Stage(Console& console) : con(console) {}

    void FadeOut(uint16_t ms) { fader.FadeOut(con, ms); }
    void FadeIn(uint16_t ms) { fader.FadeIn(con, ms); }
    void ShowCursor() { con.SetCursorShape(CursorShown); }
    void HideCursor() { con.SetCursorShape(CursorHidden); }
    // ClearScreen, then the image over the whole screen.
    void ShowImage(const PackedImage& image)
    {
        con.ClearScreen();
        UnpackScreen(image, con.Cells());
    }
    // ShadeWrite in the usual shade at (col, row).
    void ShadeAt(int col, int row, std::string_view text)
    {
        con.MoveCursor(col, row);
        ShadeWrite(con, text);
    }
    // PutChar of `ch` in colour `colour` at (col, row).
    void PutAt(int col, int row, uint8_t colour, uint8_t ch)
    {
        con.MoveCursor(col, row);
        con.SetTextColor(colour);
        con.PutChar(ch);
    }

    Console& con;
    PaletteFader fader;
    MenuKeys keys;
};

} // namespace korveld
