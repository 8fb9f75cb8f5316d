// A screen left on a terminal that the program did not run in: the pixel window's last
// screen shown on the terminal it was started from, drawn as the terminal front end draws
// its last frame, and the terminal's modes, colours and cursor left as they were.
#pragma once

#include <string>

#include "console/charset.h"
#include "console/text_screen.h"
#include "vt/colour_decision.h"
#include "vt/screen_writer.h"

namespace korveld {

struct LeftScreenTerminal {
    int cols = 0; // the terminal's size; 0: unknown (taken as large enough)
    int rows = 0;
    ColourMode colour = ColourMode::TrueColour; // palette mode is drawn in 24-bit colour
    bool blink_as_bright = true;
    bool back_colour_erase = true;
    Charset charset = Charset::Utf8;
};

// Where the cursor is left: on the screen cursor's cell (the exit screen, whose cursor
// stands where the prompt goes), or at the start of the line below the screen (for a line
// printed under it, as a file error's).
enum class LeftCursor { AtScreenCursor, BelowScreen };

// One frame of `screen` on a cleared terminal (row 25 left out on a terminal of 24 rows),
// then the colours reset and the cursor shown as `cursor` says, so whatever is printed next
// starts there. Empty when the terminal is smaller than the screen.
std::string LeftScreenBytes(const TextScreen& screen, const LeftScreenTerminal& terminal,
                            LeftCursor cursor = LeftCursor::AtScreenCursor);

// Leaves `screen` on the terminal `fd` with LeftScreenBytes, when `fd` is a terminal, this
// process is in its foreground (a program started in the background must not draw over
// the shell) and `env` names a terminal that can position the cursor; the colours as
// `colour` and `env` decide them without asking the terminal. The caller has checked that
// the terminal can show `charset`. Returns whether anything was written.
bool LeaveScreenOnTerminal(int fd, const TextScreen& screen, ColourChoice colour,
                           bool blink_as_bright, Charset charset, const TerminalEnvironment& env,
                           LeftCursor cursor = LeftCursor::AtScreenCursor);

} // namespace korveld
