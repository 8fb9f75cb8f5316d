// What the terminal can do and how it is used, decided from what start-up learnt: the
// answers to the probes, the colour option and the environment. Pure: the host gathers the
// inputs and applies the result; every rule lives here and is tested as a table.
#pragma once

#include <string>

#include "terminal/terminal_render.h"

namespace korveld {

// The colour option of the command line.
enum class ColourChoice { Auto, Palette, TrueColour, Colour256 };

// The environment of the process as far as it tells about the terminal; read once.
struct TerminalEnvironment {
    bool tmux = false; // TMUX is set: the terminal is a tmux pane
};

// The terminal's answers to the start-up probes.
struct ProbeReplies {
    bool device_attributes = false; // answered CSI c
    bool palette = false;           // answered OSC 4;0;? before the device attributes
    bool kitty_flags = false;       // answered CSI ? u
    int cursor_col = 0;             // column of the cursor report after one "─"; 0: none
    int synchronized_state = -1;    // DECRQM state of mode 2026; -1: no answer
    std::string version{};          // XTVERSION name, if any
};

// What start-up learnt about the terminal.
struct TerminalTraits {
    bool answered = false;       // the terminal answered the device-attributes probe
    bool palette_reply = false;  // it answered the palette query
    bool kitty_keyboard = false; // it reports keys by the kitty keyboard protocol
    bool wide_ambiguous = false; // it draws ambiguous-width glyphs two cells wide
    bool synchronized = false;   // it knows synchronized output
    std::string version;         // its XTVERSION name, if any
    ColourMode colour = ColourMode::TrueColour;
    int64_t startup_ms = 0; // time the host's start-up took
};

// True when a cursor report of column `cursor_col` after one ambiguous-width glyph at
// column 1 shows that the terminal draws such glyphs two cells wide.
bool DrawsAmbiguousWide(int cursor_col);

// True when the palette query is worth sending: the choice may end in palette mode and the
// terminal answers it for slots it has not been told (tmux answers only for those).
bool AskPalette(ColourChoice choice, const TerminalEnvironment& env);

// The traits of a terminal that gave `replies`.
TerminalTraits DecideTraits(const ProbeReplies& replies, ColourChoice choice,
                            const TerminalEnvironment& env);

} // namespace korveld
