// The last screen written once to a terminal the program does not own: no raw mode, no
// probes, no modes switched; the renderer's first frame from a cleared screen.
#include "terminal/terminal_leave_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "console/unique_fd.h"

namespace korveld {

std::string LeftScreenBytes(const TextScreen& screen, const LeftScreenTerminal& terminal,
                            LeftCursor cursor)
{
    const int rows =
        terminal.rows == 0 || terminal.rows >= ScreenRows ? ScreenRows : ScreenRows - 1;
    ScreenWriter renderer(RenderOptions{
        .mode = terminal.colour == ColourMode::Palette ? ColourMode::TrueColour : terminal.colour,
        .blink_as_bright = terminal.blink_as_bright,
        .cp437 = terminal.charset == Charset::Cp437,
        .rows = rows,
        .back_colour_erase = terminal.back_colour_erase});
    renderer.SetTerminalSize(terminal.cols, terminal.rows);
    if (!renderer.Fits()) {
        return {};
    }
    // Drawn without the cursor, whose shape the terminal's own would replace; it comes back
    // in the user's style.
    TextScreen frame = screen;
    frame.cursor_shape = CursorHidden;
    std::string out;
    renderer.Render(frame, out);
    out += "\x1b[0m";
    out += cursor == LeftCursor::AtScreenCursor ? CursorToScreenCursor(screen, rows)
                                                : CursorTo(rows, 1) + "\r\n";
    out += "\x1b[?25h";
    return out;
}

bool LeaveScreenOnTerminal(int fd, const TextScreen& screen, ColourChoice colour,
                           bool blink_as_bright, Charset charset, const TerminalEnvironment& env,
                           LeftCursor cursor)
{
    if (::isatty(fd) != 1 || ::tcgetpgrp(fd) != ::getpgrp() || Unusable(env)) {
        return false;
    }
    const TerminalTraits traits = DecideTraits(ProbeReplies{}, colour, env);
    LeftScreenTerminal terminal{.colour = traits.colour,
                                .blink_as_bright = blink_as_bright,
                                .back_colour_erase = traits.back_colour_erase,
                                .charset = charset};
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        terminal.cols = ws.ws_col;
        terminal.rows = ws.ws_row;
    }
    const std::string bytes = LeftScreenBytes(screen, terminal, cursor);
    return !bytes.empty() && WriteAll(fd, bytes);
}

} // namespace korveld
