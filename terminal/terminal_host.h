// The default front end: the console shown in a real terminal. It owns the terminal for
// the whole run (raw mode, modes, palette; restored on every way out), asks the terminal
// at start-up what it can do, and runs on the line host, which draws frames as diffs without
// ever blocking the program and turns the bytes the terminal sends into keystrokes. Ctrl-Z,
// SIGTSTP and SIGTTIN suspend it; a resize draws anew.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/charset.h"
#include "console/unique_fd.h"
#include "terminal/terminal_environment.h"
#include "terminal/terminal_session.h"
#include "vt/line_host.h"

namespace korveld {

struct TerminalOptions {
    using Colour = ColourChoice;
    Colour colour = Colour::Auto;    // Auto: decided from the terminal and the environment
    bool blink_as_bright = true;     // attribute bit 7: bright background (true) or SGR blink
    bool reduced_motion = false;     // nothing blinks: no SGR 5, a steady cursor
    int esc_timeout_ms = 30;         // lone ESC becomes the Esc key after this idle time
    Charset charset = Charset::Utf8; // of the glyphs drawn and the text typed
    int in_fd = 0;
    int out_fd = 1;
    TerminalEnvironment env; // what the environment tells about the terminal
};

// The local terminal as a line: the session's descriptors, frames through a descriptor of
// our own in non-blocking mode where the terminal can be opened by name.
class TerminalLine final : public Line {
  public:
    explicit TerminalLine(const TerminalSession& session);

    int read_fd() const override { return in_fd_; }
    int write_fd() const override { return write_fd_; }
    Io Read(std::string& bytes) override;
    Io Write(std::string_view bytes, size_t& taken) override;
    size_t Queued() const override { return 0; } // a local terminal reads as fast as it draws
    std::optional<LineSize> Size() const override;

  private:
    int in_fd_;
    int out_fd_;
    UniqueFd own_write_fd_; // our own non-blocking descriptor of the terminal, if it opened
    int write_fd_;          // own_write_fd_, or out_fd
};

namespace detail {
// The parts of a terminal host that must exist before its line host does.
struct TerminalParts {
    explicit TerminalParts(const TerminalOptions& options);
    std::unique_ptr<TerminalSession> session;
    TerminalLine terminal_line;
};
} // namespace detail

class TerminalHost final : private detail::TerminalParts, public LineHost {
  public:
    // Raw mode, the modes of a full-screen program, the start-up probes. Throws
    // TerminalUnavailable when in_fd or out_fd is not a terminal.
    explicit TerminalHost(const TerminalOptions& options);
    ~TerminalHost() override; // restores if not yet done

    // Normal end: shows `screen` one last time in 24-bit colour (so it keeps its look after
    // the palette is reset), then restores every mode and puts the terminal cursor on the
    // console cursor's cell (on the last row for one below the rows shown), visible or
    // hidden as the screen's cursor shape says. Idempotent.
    void Finish(const TextScreen& screen) override;
    // Restores and leaves the cursor at column 1 of the line below the screen shown.
    void Abandon(EndReason why) override;
    // File-error end: restores (cursor shown, colours reset, raw mode off), leaves the cursor
    // at column 1 of the line below the screen shown, and writes `line` there.
    void ShowError(std::string_view line) override;

    const TerminalTraits& traits() const { return traits_; }

  private:
    void ProbeTerminal(const TerminalOptions& options);
    void OnWake() override;
    void OnSuspendKey() override { SuspendNow(); }
    void SuspendNow();
    void RepaintInOwnColours();
    void End(std::string_view extra);
    // Where the cursor goes when the program ends other than through Finish: column 1 of
    // the line below what the terminal shows.
    std::string BelowShown() const;

    TerminalTraits traits_;
    std::string modes_on_;
    std::string modes_again_;
};

} // namespace korveld
