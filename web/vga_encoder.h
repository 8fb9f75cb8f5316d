// The program's side of the `vga` subprotocol: successive screens turned into the messages
// that bring the page from what it shows to what the screen holds. Pure: the host sends the
// bytes. The page draws the cells itself, so a palette change (a fade step) costs only the
// colours that changed, never a redraw.
#pragma once

#include <string>

#include "console/font.h"
#include "console/text_screen.h"

namespace korveld {

class VgaEncoder {
  public:
    // Everything the page needs to show `screen` from nothing (a new or renewed connection):
    // size, the 16 colours, every cell, the cursor. What is shown is then `screen`.
    std::string FullState(const TextScreen& screen);

    // The records that bring the page from the screen last encoded to `screen`: the cells
    // that changed as runs, the colours that changed, the cursor if it moved or changed shape,
    // and the bells rung since. Empty when nothing changed. The first call is FullState.
    std::string Update(const TextScreen& screen);

    // A bell goes out with the next Update.
    void Bell() { ++bells_; }

    // Forgets what the page shows: the next Update is a full state.
    void Reset() { shown_valid_ = false; }

  private:
    void AppendCells(const TextScreen& screen, std::string& out) const;
    void AppendColours(const TextScreen& screen, std::string& out) const;
    void AppendCursor(const TextScreen& screen, std::string& out) const;

    TextScreen shown_{};
    bool shown_valid_ = false;
    int bells_ = 0;
};

// The Glyphs message: the 256 glyphs of `font` and the code point of each byte.
std::string GlyphsMessage(const Cp437Font& font);

} // namespace korveld
