// What the terminal can do and how it is used, decided from what start-up learnt: the
// answers to the probes, the colour option and the environment (variables and the terminal
// database entry of TERM). Pure: the host gathers the inputs and applies the result; every
// rule lives here and is tested as a table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vt/screen_writer.h"

namespace korveld {

// The colour option of the command line.
enum class ColourChoice { Auto, Palette, TrueColour, Colour256, Ansi16 };

// What the terminal database says about TERM.
struct TerminfoFacts {
    bool found = false;             // TERM has an entry
    int colours = -1;               // "colors"; -1 none
    bool direct_colour = false;     // "RGB" or "Tc": 24-bit colour
    bool positions_cursor = false;  // "cup": the cursor can be positioned
    bool back_colour_erase = false; // "bce": erasing fills with the background colour set
};

// The environment of the process as far as it tells about the terminal; read once.
struct TerminalEnvironment {
    std::string term{};      // TERM
    std::string colorterm{}; // COLORTERM ("truecolor" or "24bit": 24-bit colour)
    bool tmux = false;       // TMUX is set: the terminal is a tmux pane
    bool screen = false;     // STY is set: a GNU screen window
    bool remote = false;     // SSH_CONNECTION is set: every byte crosses a link
    // The terminal of a door's or a web page's caller: nothing of it is known but its
    // answers, and every byte crosses a link.
    bool caller = false;
    TerminfoFacts terminfo{};
};

// The slot and the colour the palette probe sets and reads back: unlike any theme's
// colour, so reading it back proves the terminal applies palette changes.
constexpr int PaletteProbeSlot = 8;
constexpr uint32_t PaletteProbeRgb = 0x010203;

// Which palette probes are worth sending at start-up.
enum class PaletteProbe {
    None,          // palette mode is out of the question
    Read,          // palette mode is forced: read the 16 slots to write them back at the end
    ReadAndVerify, // palette mode may pay: read the slots, then set one and read it back
};

// The terminal's answers to the start-up probes.
struct ProbeReplies {
    bool device_attributes = false;    // answered CSI c
    bool kitty_flags = false;          // answered CSI ? u
    int cursor_col = 0;                // column of the cursor report after one "─"; 0: none
    bool cursor_reported = false;      // a cursor report came at all
    std::optional<int> cursor_style{}; // the DECSCUSR style the terminal reported
    int synchronized_state = -1;       // DECRQM state of mode 2026; -1: no answer
    // DECRQM states of other private modes asked about: (mode, state 0-4).
    std::vector<std::pair<int, int>> mode_states{};
    std::string version{}; // XTVERSION name, if any
    // The 16 palette slots as first read, before the device attributes.
    std::array<std::optional<uint32_t>, 16> slots{};
    // The probe slot as read after PaletteProbeRgb was set into it.
    std::optional<uint32_t> probe_read_back{};
};

// What start-up learnt about the terminal.
struct TerminalTraits {
    bool answered = false;         // the terminal answered the device-attributes probe
    bool palette_reply = false;    // it answered the palette query
    bool palette_applied = false;  // it showed a palette change when read back
    bool kitty_keyboard = false;   // it reports keys by the kitty keyboard protocol
    bool wide_ambiguous = false;   // it draws ambiguous-width glyphs two cells wide
    std::optional<bool> utf8{};    // the width probe showed it UTF-8 (or not); unknown: none
    bool synchronized = false;     // it knows synchronized output
    bool back_colour_erase = true; // erasing a row's tail fills it with the colour set
    std::string version;           // its XTVERSION name, if any
    ColourMode colour = ColourMode::TrueColour;
    int64_t startup_ms = 0; // time the host's start-up took
};

// The colour option's value by its name: "auto", "palette", "truecolor" (or "truecolour",
// "24bit"), "256", "ansi16"; nullopt for any other.
std::optional<ColourChoice> ColourChoiceNamed(std::string_view name);
// How a mode is told in a log line: "palette", "24-bit", "256 colours", "ANSI 16 colours".
std::string_view DescriptionOf(ColourMode mode);

// Why the program cannot run on this terminal (one line, no newline), or nullopt.
std::optional<std::string> Unusable(const TerminalEnvironment& env);

// The palette probes to send for `choice` in `env`.
PaletteProbe PaletteProbeFor(ColourChoice choice, const TerminalEnvironment& env);

// A palette reply "4;N;rgb:R/G/B" (each component 1-4 hex digits) as the slot N and the
// colour 0xRRGGBB; nullopt if malformed.
std::optional<std::pair<int, uint32_t>> ParsePaletteReply(std::string_view text);

// True when a cursor report of column `cursor_col` after one ambiguous-width glyph at
// column 1 shows that the terminal draws such glyphs two cells wide.
bool DrawsAmbiguousWide(int cursor_col);

// Whether the same report shows a UTF-8 terminal: the glyph's three bytes advanced the
// cursor one glyph (column 2, or 3 drawn wide), not three glyphs (column 4) or none (column
// 1); nullopt without a report (0).
std::optional<bool> ShowsUtf8(int cursor_col);

// The traits of a terminal that gave `replies`. A caller's terminal (env.caller) is in
// palette mode when it answered the palette query, else in ANSI 16 colours, unless the
// choice forces a mode.
TerminalTraits DecideTraits(const ProbeReplies& replies, ColourChoice choice,
                            const TerminalEnvironment& env);

} // namespace korveld
