/*
 * Checks how the replies of a terminal, its environment with the terminfo facts, and the user's
 * colour choice together become the traits used for drawing. PaletteProbeFor first says from
 * choice and environment which palette probe to send; DecideTraits then takes the replies as well.
 * Unusable turns away terminals by their environment alone, and ParsePaletteReply reads the text
 * of one palette answer. The tests use plain values and tables throughout, so no real terminal is
 * involved, and a new rule is best added as a new row.
 */
#include "vt/colour_decision.h"

#include <gtest/gtest.h>

namespace korveld {
namespace {

// Replies of a terminal that answers everything; `applies` says whether the probe colour
// came back after it was set.
ProbeReplies Answering(std::string version, bool applies)
{
    ProbeReplies r;
    r.device_attributes = true;
    r.version = std::move(version);
    for (auto& slot : r.slots) {
        slot = 0x123456;
    }
    // When the change does not apply, the read-back is the same colour the slots already hold, as
    // from a terminal that answers every query but keeps its own palette.
    r.probe_read_back = applies ? PaletteProbeRgb : 0x123456;
    return r;
}

// Each row states the probe to send and the traits that follow. The probe depends on choice and
// environment only, as it must be settled before there are replies. Rows that differ in a single
// input show which one decides: the same unnamed replies that apply a palette give 256 colours
// locally and palette mode over SSH.
TEST(TerminalTraits, ColourModeFromRepliesTerminfoAndEnvironment)
{
    struct Case {
        const char* name;
        ProbeReplies replies;
        ColourChoice choice;
        TerminalEnvironment env;
        PaletteProbe probe;
        ColourMode mode;
        bool erase; // back-colour erase
    };
    const TerminfoFacts xterm_256{.found = true,
                                  .colours = 256,
                                  .direct_colour = false,
                                  .positions_cursor = true,
                                  .back_colour_erase = true};
    const TerminfoFacts direct{.found = true,
                               .colours = 1 << 24,
                               .direct_colour = true,
                               .positions_cursor = true,
                               .back_colour_erase = true};
    const TerminfoFacts screen_info{.found = true,
                                    .colours = 8,
                                    .direct_colour = false,
                                    .positions_cursor = true,
                                    .back_colour_erase = false};
    // Members left out keep their defaults, so this environment is neither remote nor inside a
    // multiplexer. The others below vary it a little at a time.
    const TerminalEnvironment local{.term = "xterm-256color", .terminfo = xterm_256};
    const TerminalEnvironment ssh{.term = "xterm-256color", .remote = true, .terminfo = xterm_256};
    const TerminalEnvironment local_truecolor{
        .term = "xterm-256color", .colorterm = "truecolor", .terminfo = xterm_256};
    // TERM is "screen" here and its terminfo entry denies back-colour erase, yet the rows expect
    // tmux treatment with erase on: the tmux flag without the screen flag outweighs both the name
    // and the entry.
    const TerminalEnvironment tmux{.term = "screen", .tmux = true, .terminfo = screen_info};
    const TerminalEnvironment tmux_ssh{
        .term = "tmux-256color", .tmux = true, .remote = true, .terminfo = xterm_256};
    // COLORTERM claims 24-bit colour on purpose: the row for it still expects 256 colours, so the
    // claim must not count inside screen.
    const TerminalEnvironment screen{
        .term = "screen", .colorterm = "truecolor", .screen = true, .terminfo = screen_info};
    // No multiplexer flag is set, so only the start of TERM gives screen away. The terminfo entry
    // allows back-colour erase, and the row still expects it off.
    const TerminalEnvironment screen_by_term{.term = "screen.xterm-256color",
                                             .terminfo = xterm_256};
    const TerminalEnvironment screen_ssh{
        .term = "screen", .screen = true, .remote = true, .terminfo = screen_info};
    // Each multiplexer passes its variable on: the inner one's TERM tells which is inside.
    const TerminalEnvironment screen_in_tmux{
        .term = "screen", .tmux = true, .screen = true, .terminfo = screen_info};
    // The flags equal those of screen_in_tmux, so TERM alone separates the two: "tmux-256color"
    // gives 24-bit colour with erase, "screen" gives 256 colours without.
    const TerminalEnvironment tmux_in_screen{
        .term = "tmux-256color", .tmux = true, .screen = true, .terminfo = xterm_256};
    const TerminalEnvironment direct_entry{.term = "xterm-direct", .terminfo = direct};
    // With no terminfo entry found, the row expects 256 colours and back-colour erase on, so a
    // missing entry does not count as a denial.
    const TerminalEnvironment unknown{.term = "no-such-terminal"};

    const ProbeReplies xterm = Answering("XTerm(379)", true);
    const ProbeReplies kitty = Answering("kitty(0.26.5)", true);
    const ProbeReplies tmux_replies = Answering("tmux 3.3a", true);
    const ProbeReplies ignores_palette = Answering("", false); // answers, keeps its theme
    const ProbeReplies applies_unnamed = Answering("", true);
    // Nothing is filled in, not even device_attributes, so the traits must report the terminal as
    // not having answered.
    const ProbeReplies silent{};

    using C = ColourChoice;
    using M = ColourMode;
    using P = PaletteProbe;
    // Automatic choice verifies the palette only over SSH outside a multiplexer. Where it is not
    // applied, a known name such as Konsole still earns 24-bit colour and an unnamed terminal gets
    // 256. A forced choice sets the colour mode alone: 24-bit forced in screen leaves erase off.
    // Forced palette mode asks for a plain read without verifying, and holds even when the
    // terminal stays silent.
    const Case cases[] = {
        // Local terminals: 24-bit where known to render it, 256 colours otherwise.
        {"local xterm", xterm, C::Auto, local, P::None, M::TrueColour, true},
        {"local kitty", kitty, C::Auto, local, P::None, M::TrueColour, true},
        {"local, COLORTERM=truecolor", ignores_palette, C::Auto, local_truecolor, P::None,
         M::TrueColour, true},
        {"local, direct-colour entry", silent, C::Auto, direct_entry, P::None, M::TrueColour, true},
        {"local, nothing known", applies_unnamed, C::Auto, local, P::None, M::Colour256, true},
        {"silent terminal", silent, C::Auto, local, P::None, M::Colour256, true},
        {"unknown TERM", silent, C::Auto, unknown, P::None, M::Colour256, true},
        // tmux: 24-bit, never palette mode (each palette change redraws the whole pane).
        {"tmux", tmux_replies, C::Auto, tmux, P::None, M::TrueColour, true},
        {"tmux by name only", tmux_replies, C::Auto, local, P::None, M::TrueColour, true},
        {"tmux over ssh", tmux_replies, C::Auto, tmux_ssh, P::None, M::TrueColour, true},
        // GNU screen drops 24-bit colour and does not erase in the colour set.
        {"screen", silent, C::Auto, screen, P::None, M::Colour256, false},
        {"screen by TERM", silent, C::Auto, screen_by_term, P::None, M::Colour256, false},
        {"screen over ssh", xterm, C::Auto, screen_ssh, P::None, M::Colour256, false},
        // The innermost multiplexer wins, whatever answers from further out.
        {"screen inside tmux", silent, C::Auto, screen_in_tmux, P::None, M::Colour256, false},
        {"screen inside tmux, tmux answering", tmux_replies, C::Auto, screen_in_tmux, P::None,
         M::Colour256, false},
        {"tmux inside screen", tmux_replies, C::Auto, tmux_in_screen, P::None, M::TrueColour, true},
        // Over SSH palette mode, where the terminal really applies a palette change.
        {"ssh, palette applied", xterm, C::Auto, ssh, P::ReadAndVerify, M::Palette, true},
        {"ssh, palette applied, unnamed", applies_unnamed, C::Auto, ssh, P::ReadAndVerify,
         M::Palette, true},
        {"ssh, palette ignored, named", Answering("Konsole", false), C::Auto, ssh, P::ReadAndVerify,
         M::TrueColour, true},
        {"ssh, palette ignored, unnamed", ignores_palette, C::Auto, ssh, P::ReadAndVerify,
         M::Colour256, true},
        {"ssh, silent", silent, C::Auto, ssh, P::ReadAndVerify, M::Colour256, true},
        // The option wins.
        {"forced 24-bit in screen", silent, C::TrueColour, screen, P::None, M::TrueColour, false},
        {"forced 256", xterm, C::Colour256, local, P::None, M::Colour256, true},
        {"forced palette", ignores_palette, C::Palette, tmux, P::Read, M::Palette, true},
        {"forced palette, silent", silent, C::Palette, local, P::Read, M::Palette, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PaletteProbeFor(c.choice, c.env), c.probe) << c.name;
        const TerminalTraits t = DecideTraits(c.replies, c.choice, c.env);
        EXPECT_EQ(t.colour, c.mode) << c.name << ": " << ColourModeName(t.colour);
        EXPECT_EQ(t.back_colour_erase, c.erase) << c.name;
        EXPECT_EQ(t.answered, c.replies.device_attributes) << c.name;
        // No environment in this table may be refused, including the TERM that has no terminfo
        // entry.
        EXPECT_FALSE(Unusable(c.env)) << c.name;
    }
}

// Two separate grounds lead to refusal: the name "dumb", even without a terminfo entry, and an
// entry that was found but cannot position the cursor, as for "lpr". An unknown or empty TERM is
// let through.
TEST(TerminalTraits, TerminalsThatCannotPositionTheCursorAreRefused)
{
    struct Case {
        TerminalEnvironment env;
        bool refused;
    };
    // Having no colours (-1) is no ground for refusal: this entry differs from no_cup only in
    // positioning the cursor, and that alone decides.
    const TerminfoFacts vt100{.found = true,
                              .colours = -1,
                              .direct_colour = false,
                              .positions_cursor = true,
                              .back_colour_erase = false};
    const TerminfoFacts no_cup{.found = true,
                               .colours = -1,
                               .direct_colour = false,
                               .positions_cursor = false,
                               .back_colour_erase = false};
    const Case cases[] = {
        {{.term = "dumb"}, true},
        {{.term = "dumb", .terminfo = no_cup}, true},
        {{.term = "lpr", .terminfo = no_cup}, true},
        {{.term = "vt100", .terminfo = vt100}, false},
        {{.term = "no-such-terminal"}, false}, // not in the database: the probes decide
        {{}, false},
    };
    for (const Case& c : cases) {
        const auto why = Unusable(c.env);
        EXPECT_EQ(why.has_value(), c.refused) << c.env.term;
        if (why) {
            // The reason has to name the TERM value it is about, and the next check keeps it to a
            // single line.
            EXPECT_NE(why->find("TERM=" + c.env.term), std::string::npos) << *why;
            EXPECT_EQ(why->find('\n'), std::string::npos) << *why;
        }
    }
}

// Components of one to four hex digits are brought to 8 bits by scale, not by taking the digits as
// a number: "8" is 8 of 15, which is 136 of 255 or 0x88, and "abc" becomes 0xAB. A fifth digit, a
// missing component, trailing text, an empty slot number or a leading number other than 4 makes
// the whole reply malformed.
TEST(TerminalTraits, PaletteRepliesParseInEveryPrecision)
{
    struct Case {
        std::string_view text;
        int slot; // -1: malformed
        uint32_t rgb;
    };
    const Case cases[] = {
        {"4;0;rgb:0000/0000/0000", 0, 0x000000},
        {"4;8;rgb:0101/0202/0303", 8, 0x010203}, // xterm: 16 bits per component
        {"4;15;rgb:ff/80/00", 15, 0xFF8000},
        {"4;4;rgb:f/8/0", 4, 0xFF8800},
        {"4;1;rgb:abc/123/fff", 1, 0xAB12FF},
        {"4;200;rgb:00/00/00", 200, 0},
        {"4;1;rgb:00/00", -1, 0},
        {"4;1;rgb:00/00/00x", -1, 0},
        {"4;;rgb:00/00/00", -1, 0},
        {"4;1;#000000", -1, 0},
        {"10;rgb:00/00/00", -1, 0},
        {"4;1;rgb:00000/00/00", -1, 0},
    };
    for (const Case& c : cases) {
        const auto got = ParsePaletteReply(c.text);
        ASSERT_EQ(got.has_value(), c.slot >= 0) << c.text;
        // Malformed rows have passed the check above with no value, so there is no slot or colour
        // to compare.
        if (got) {
            EXPECT_EQ(got->first, c.slot) << c.text;
            EXPECT_EQ(got->second, c.rgb) << c.text;
        }
    }
}

// The cursor column after the test output tells two things. Column 2 means one cell was used and
// column 3 two cells, so the glyph is narrow or wide and UTF-8 works; column 4 or 1 means the
// bytes were not read as UTF-8, and then wide stays false. For synchronized output, states 1 and 2
// count as support, 0 and 4 do not.
TEST(TerminalTraits, KeyboardGlyphWidthAndSynchronizedOutputFromReplies)
{
    struct Case {
        const char* name;
        ProbeReplies replies;
        bool kitty, wide, synchronized;
        // Empty means the terminal never reported a cursor column, which is kept apart from false,
        // a report that shows UTF-8 is not in use.
        std::optional<bool> utf8 = std::nullopt;
    };
    const Case cases[] = {
        {"nothing answered", {}, false, false, false},
        {"kitty keyboard", {.kitty_flags = true}, true, false, false},
        {"narrow glyphs", {.cursor_col = 2}, false, false, false, true},
        {"wide glyphs", {.cursor_col = 3}, false, true, false, true},
        {"not UTF-8: three glyphs", {.cursor_col = 4}, false, false, false, false},
        {"not UTF-8: nothing drawn", {.cursor_col = 1}, false, false, false, false},
        {"mode 2026 set", {.synchronized_state = 1}, false, false, true},
        {"mode 2026 reset", {.synchronized_state = 2}, false, false, true},
        {"mode 2026 unknown", {.synchronized_state = 0}, false, false, false},
        {"mode 2026 permanent", {.synchronized_state = 4}, false, false, false},
    };
    for (const Case& c : cases) {
        // The environment is left empty, so these traits can come from the replies alone.
        const TerminalTraits t = DecideTraits(c.replies, ColourChoice::Auto, {});
        EXPECT_EQ(t.kitty_keyboard, c.kitty) << c.name;
        EXPECT_EQ(t.wide_ambiguous, c.wide) << c.name;
        EXPECT_EQ(t.synchronized, c.synchronized) << c.name;
        EXPECT_EQ(t.utf8, c.utf8) << c.name;
    }
}

} // namespace
} // namespace korveld
