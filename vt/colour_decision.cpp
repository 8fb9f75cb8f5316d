// The rules that turn probe answers, the colour option and the environment into traits.
//
// Colour mode, when the option leaves it to us:
//   - GNU screen (STY, or TERM=screen* outside tmux; STY with TERM=screen* inside tmux)
//     drops 24-bit colour: 256 colours.
//   - 24-bit where the terminal is known to render it: tmux, COLORTERM=truecolor or 24bit,
//     a terminal database entry with direct colour, or a terminal that names itself in
//     answer to XTVERSION (the terminals that do all render 24-bit colour). Otherwise 256
//     colours, which every colour terminal of today shows.
//   - Palette mode only where it pays end to end and works: on a link where bytes are the
//     cost (SSH), not inside tmux (it answers every palette change with a full redraw of
//     the pane) and only when the terminal showed a palette change when read back (some
//     answer the query but keep their theme colours).
#include "vt/colour_decision.h"

namespace korveld {

namespace {

struct ChoiceName {
    ColourChoice choice;
    std::string_view name;
};
constexpr ChoiceName ChoiceNames[] = {
    {ColourChoice::Auto, "auto"},
    {ColourChoice::Palette, "palette"},
    {ColourChoice::TrueColour, "truecolor"},
    {ColourChoice::TrueColour, "truecolour"},
    {ColourChoice::TrueColour, "24bit"},
    {ColourChoice::Colour256, "256"},
    {ColourChoice::Ansi16, "ansi16"},
};

ColourMode ForcedMode(ColourChoice choice)
{
    switch (choice) {
    case ColourChoice::Palette: return ColourMode::Palette;
    case ColourChoice::Colour256: return ColourMode::Colour256;
    case ColourChoice::Ansi16: return ColourMode::Ansi16;
    case ColourChoice::Auto:
    case ColourChoice::TrueColour: break;
    }
    return ColourMode::TrueColour;
}

// The innermost multiplexer decides. Each one passes its variable (TMUX, STY) on to what runs
// inside it, so both may be set; the TERM the inner one sets tells which is inside. GNU
// screen sets TERM=screen*, which tmux may set as well: STY with such a TERM is taken as
// screen, which errs, at worst, towards 256 colours inside tmux, never towards none at all.
bool InScreen(const TerminalEnvironment& env)
{
    const bool screen_term = std::string_view(env.term).starts_with("screen");
    return (env.screen && screen_term) || (!env.tmux && (env.screen || screen_term));
}

bool InTmux(const TerminalEnvironment& env, std::string_view version)
{
    return !InScreen(env) && (env.tmux || version.starts_with("tmux"));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<std::string> Unusable(const TerminalEnvironment& env)
{
    if (env.term == "dumb") {
        return "the terminal (TERM=dumb) cannot position the cursor";
    }
    if (env.terminfo.found && !env.terminfo.positions_cursor) {
        return "the terminal (TERM=" + env.term + ") cannot position the cursor";
    }
    return std::nullopt;
}

std::optional<ColourChoice> ColourChoiceNamed(std::string_view name)
{
    for (const ChoiceName& n : ChoiceNames) {
        if (n.name == name) {
            return n.choice;
        }
    }
    return std::nullopt;
}

std::string_view DescriptionOf(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Palette: return "palette";
    case ColourMode::TrueColour: return "24-bit";
    case ColourMode::Colour256: return "256 colours";
    case ColourMode::Ansi16: return "ANSI 16 colours";
    }
    return "?";
}

PaletteProbe PaletteProbeFor(ColourChoice choice, const TerminalEnvironment& env)
{
    if (choice == ColourChoice::Palette) {
        return PaletteProbe::Read;
    }
    if (choice == ColourChoice::Auto && env.remote && !InTmux(env, {}) && !InScreen(env)) {
        return PaletteProbe::ReadAndVerify;
    }
    return PaletteProbe::None;
}

std::optional<std::pair<int, uint32_t>> ParsePaletteReply(std::string_view text)
{
    if (!text.starts_with("4;")) {
        return std::nullopt;
    }
    text.remove_prefix(2);
    int slot = 0;
    size_t i = 0;
    while (i < text.size() && i < 3 && text[i] >= '0' && text[i] <= '9') {
        slot = slot * 10 + (text[i++] - '0');
    }
    if (i == 0 || slot > 255 || !text.substr(i).starts_with(";rgb:")) {
        return std::nullopt;
    }
    text.remove_prefix(i + 5);
    uint32_t rgb = 0;
    for (int component = 0; component < 3; ++component) {
        int digits = 0;
        uint32_t v = 0;
        while (!text.empty() && HexDigit(text.front()) >= 0) {
            v = v << 4 | static_cast<uint32_t>(HexDigit(text.front()));
            text.remove_prefix(1);
            ++digits;
        }
        if (digits < 1 || digits > 4 || (component < 2 && !text.starts_with('/'))) {
            return std::nullopt;
        }
        if (component < 2) {
            text.remove_prefix(1);
        }
        // Scale the component to 8 bits: 1 digit repeats, 3 and 4 digits keep the top bits.
        const uint32_t eight = digits == 1 ? v * 0x11 : digits == 2 ? v : v >> (4 * digits - 8);
        rgb = rgb << 8 | eight;
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return std::pair{slot, rgb};
}

bool DrawsAmbiguousWide(int cursor_col)
{
    return cursor_col == 3;
}

std::optional<bool> ShowsUtf8(int cursor_col)
{
    if (cursor_col <= 0) {
        return std::nullopt;
    }
    return cursor_col == 2 || cursor_col == 3;
}

TerminalTraits DecideTraits(const ProbeReplies& replies, ColourChoice choice,
                            const TerminalEnvironment& env)
{
    TerminalTraits t;
    t.answered = replies.device_attributes;
    for (const auto& slot : replies.slots) {
        t.palette_reply = t.palette_reply || slot.has_value();
    }
    if (env.caller) {
        // Nothing of a caller's terminal is known: colour as it answered, and the writer's
        // safe defaults for everything else.
        t.answered = replies.device_attributes || replies.cursor_reported;
        t.utf8 = replies.cursor_reported ? ShowsUtf8(replies.cursor_col) : std::nullopt;
        t.colour = choice != ColourChoice::Auto ? ForcedMode(choice)
                   : t.palette_reply            ? ColourMode::Palette
                                                : ColourMode::Ansi16;
        return t;
    }
    t.palette_applied = replies.probe_read_back == PaletteProbeRgb;
    t.kitty_keyboard = replies.kitty_flags;
    t.wide_ambiguous = DrawsAmbiguousWide(replies.cursor_col);
    t.utf8 = ShowsUtf8(replies.cursor_col);
    // DECRQM: 1 set, 2 reset; 0 unknown, 3 and 4 permanently set or reset.
    t.synchronized = replies.synchronized_state == 1 || replies.synchronized_state == 2;
    t.version = replies.version;

    const bool tmux = InTmux(env, replies.version);
    const bool screen = InScreen(env);
    t.back_colour_erase =
        tmux || (!screen && (!env.terminfo.found || env.terminfo.back_colour_erase));
    if (choice != ColourChoice::Auto) {
        t.colour = ForcedMode(choice);
        return t;
    }
    const bool direct = tmux || env.colorterm == "truecolor" || env.colorterm == "24bit" ||
                        env.terminfo.direct_colour || env.terminfo.colours >= (1 << 24) ||
                        !replies.version.empty();
    if (screen) {
        t.colour = ColourMode::Colour256;
    } else if (env.remote && !tmux && t.palette_applied) {
        t.colour = ColourMode::Palette;
    } else {
        t.colour = direct ? ColourMode::TrueColour : ColourMode::Colour256;
    }
    return t;
}

} // namespace korveld
