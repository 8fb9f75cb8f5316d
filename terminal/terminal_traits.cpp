// The rules that turn probe answers, the colour option and the environment into traits.
#include "terminal/terminal_traits.h"

namespace korveld {

namespace {

// Holds the decisions about colour mode, glyph width and feature flags as functions of their
// arguments alone. DecideTraits combines them, going through ForcedMode for explicit colour
// choices only. The Auto case ends in TrueColour here merely so that every value returns
// something.
ColourMode ForcedMode(ColourChoice choice)
{
    switch (choice) {
    case ColourChoice::Palette: return ColourMode::Palette;
    case ColourChoice::Colour256: return ColourMode::Colour256;
    case ColourChoice::Auto:
    case ColourChoice::TrueColour: break;
    }
    return ColourMode::TrueColour;
}

} // namespace

bool DrawsAmbiguousWide(int cursor_col)
{
    // The glyph starts at column 1, so a narrow one leaves the cursor at column 2 and a wide one
    // at 3. No report (0) counts as narrow.
    return cursor_col >= 3;
}

bool AskPalette(ColourChoice choice, const TerminalEnvironment& env)
{
    return choice == ColourChoice::Auto && !env.tmux;
}

TerminalTraits DecideTraits(const ProbeReplies& replies, ColourChoice choice,
                            const TerminalEnvironment& env)
{
    TerminalTraits t;
    t.answered = replies.device_attributes;
    t.palette_reply = replies.palette;
    t.kitty_keyboard = replies.kitty_flags;
    t.wide_ambiguous = DrawsAmbiguousWide(replies.cursor_col);
    // DECRQM: 1 set, 2 reset; 0 unknown, 3 and 4 permanently set or reset.
    t.synchronized = replies.synchronized_state == 1 || replies.synchronized_state == 2;
    t.version = replies.version;
    const bool tmux = env.tmux || replies.version.starts_with("tmux");
    if (choice == ColourChoice::Auto) {
        // Inside tmux the palette mode needs no reply, since AskPalette rules the query out there.
        t.colour = replies.palette || tmux ? ColourMode::Palette : ColourMode::TrueColour;
    } else {
        t.colour = ForcedMode(choice);
    }
    return t;
}

} // namespace korveld
