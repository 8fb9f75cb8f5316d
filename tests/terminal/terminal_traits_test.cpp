/*
 * Checks how a terminal's traits are decided from its probe replies, the colour choice and the
 * environment. Two tables of cases run through DecideTraits: the first covers the colour mode, the
 * second the keyboard, glyph width and synchronized output. The first also checks AskPalette,
 * which gets the choice and environment but no replies.
 */
#include "terminal/terminal_traits.h"

#include <gtest/gtest.h>

namespace korveld {
namespace {

// Used just for the failure message; the switch has no default, so a compiler can warn when an
// enumerator is left out.
const char* ModeName(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Palette: return "palette";
    case ColourMode::TrueColour: return "24-bit";
    case ColourMode::Colour256: return "256";
    case ColourMode::Ansi16: return "ansi16";
    }
    return "?";
}

TEST(TerminalTraits, ColourModeFromRepliesOptionAndEnvironment)
{
    struct Case {
        const char* name;
        ProbeReplies replies;
        ColourChoice choice;
        TerminalEnvironment env;
        // "tmux by name" expects true and "tmux by TMUX" false: the name comes in a reply, which
        // AskPalette is not given, while the variable is in the environment.
        bool ask_palette;
        ColourMode mode;
    };
    const ProbeReplies silent{};
    const ProbeReplies xterm{.device_attributes = true, .palette = true, .version = "XTerm(379)"};
    const ProbeReplies no_palette{.device_attributes = true};
    const ProbeReplies tmux{.device_attributes = true, .version = "tmux 3.3a"};
    const TerminalEnvironment plain{};
    const TerminalEnvironment in_tmux{.tmux = true};
    // A forced choice outranks the replies both ways: xterm answered the palette query yet gets
    // TrueColour, and the silent terminal gets Palette.
    const Case cases[] = {
        {"silent terminal", silent, ColourChoice::Auto, plain, true, ColourMode::TrueColour},
        {"palette answered", xterm, ColourChoice::Auto, plain, true, ColourMode::Palette},
        {"no palette answer", no_palette, ColourChoice::Auto, plain, true, ColourMode::TrueColour},
        {"tmux by name", tmux, ColourChoice::Auto, plain, true, ColourMode::Palette},
        {"tmux by TMUX", no_palette, ColourChoice::Auto, in_tmux, false, ColourMode::Palette},
        {"forced 24-bit", xterm, ColourChoice::TrueColour, plain, false, ColourMode::TrueColour},
        {"forced 256", xterm, ColourChoice::Colour256, plain, false, ColourMode::Colour256},
        {"forced palette", silent, ColourChoice::Palette, plain, false, ColourMode::Palette},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AskPalette(c.choice, c.env), c.ask_palette) << c.name;
        const TerminalTraits t = DecideTraits(c.replies, c.choice, c.env);
        EXPECT_EQ(t.colour, c.mode) << c.name << ": " << ModeName(t.colour);
        // A silent terminal still gets a colour mode, but answered stays false.
        EXPECT_EQ(t.answered, c.replies.device_attributes) << c.name;
        EXPECT_EQ(t.version, c.replies.version) << c.name;
    }
}

TEST(TerminalTraits, KeyboardGlyphWidthAndSynchronizedOutputFromReplies)
{
    struct Case {
        const char* name;
        ProbeReplies replies;
        bool kitty, wide, synchronized;
    };
    // Synchronized output needs state 1 or 2, as either shows the mode can be switched; 4 is
    // recognised but permanently reset.
    const Case cases[] = {
        {"nothing answered", {}, false, false, false},
        {"kitty keyboard", {.kitty_flags = true}, true, false, false},
        {"narrow glyphs", {.cursor_col = 2}, false, false, false},
        {"wide glyphs", {.cursor_col = 3}, false, true, false},
        {"mode 2026 set", {.synchronized_state = 1}, false, false, true},
        {"mode 2026 reset", {.synchronized_state = 2}, false, false, true},
        {"mode 2026 unknown", {.synchronized_state = 0}, false, false, false},
        {"mode 2026 permanent", {.synchronized_state = 4}, false, false, false},
    };
    for (const Case& c : cases) {
        // Auto and an empty environment leave the replies as the sole input that varies.
        const TerminalTraits t = DecideTraits(c.replies, ColourChoice::Auto, {});
        EXPECT_EQ(t.kitty_keyboard, c.kitty) << c.name;
        EXPECT_EQ(t.wide_ambiguous, c.wide) << c.name;
        EXPECT_EQ(t.synchronized, c.synchronized) << c.name;
    }
}

} // namespace
} // namespace korveld
