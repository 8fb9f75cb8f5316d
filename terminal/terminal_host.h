// The default front end: the console shown in a real terminal. It owns the terminal for
// the whole run (raw mode, modes, palette; restored on every way out), asks the terminal
// at start-up what it can do, draws frames as diffs without ever blocking the program, and
// turns the bytes the terminal sends into keystrokes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "console/charset.h"
#include "console/host.h"
#include "console/unique_fd.h"
#include "terminal/terminal_session.h"
#include "vt/colour_decision.h"
#include "vt/input_decoder.h"
#include "vt/screen_writer.h"

namespace korveld {

struct TerminalOptions {
    using Colour = ColourChoice;
    Colour colour = Colour::Auto;    // Auto: decided from the terminal and the environment
    bool blink_as_bright = true;     // attribute bit 7: bright background (true) or SGR blink
    int esc_timeout_ms = 30;         // lone ESC becomes the Esc key after this idle time
    Charset charset = Charset::Utf8; // of the glyphs drawn and the text typed
    int in_fd = 0;
    int out_fd = 1;
    TerminalEnvironment env; // what the environment tells about the terminal
};

class TerminalHost final : public Host {
  public:
    // Raw mode, the modes of a full-screen program, the start-up probes. Throws
    // TerminalUnavailable when in_fd or out_fd is not a terminal.
    explicit TerminalHost(const TerminalOptions& options);
    ~TerminalHost() override; // restores if not yet done
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    // Normal end: shows `screen` one last time in 24-bit colour (so it keeps its look after
    // the palette is reset), then restores every mode and puts the terminal cursor on the
    // console cursor's cell (on the last row for one below the rows shown), visible or
    // hidden as the screen's cursor shape says.
    // Idempotent.
    void Finish(const TextScreen& screen);
    // File-error end: restores (cursor shown, colours reset, raw mode off) and leaves the
    // terminal cursor at column 1 of the line below the screen shown. Idempotent.
    void RestoreBelowScreen();

    const TerminalTraits& traits() const { return traits_; }

    int64_t NowMs() override;
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    void Bell() override { bell_ = true; }

  private:
    void RepaintInOwnColours();
    void Probe(const TerminalOptions& options);
    void TakeProbeReply(const TermEvent& event);
    void TakeCursorReport(const TermEvent& event);
    // Every event the decoder has ready: probe answers are taken, input goes to `sink`
    // (kept for later while there is none). Returns the input events delivered.
    int TakeEvents(KeySink* sink);
    void TakePaletteReply(std::string_view text);
    void Deliver(const TermEvent& event, KeySink& sink);
    int DeliverEvents(KeySink& sink);
    // The poll timeout for a wait until `deadline_ms` (-1: none) that also wakes when the
    // decoder's pending bytes time out.
    int InputWaitMs(int64_t now_ms, int64_t deadline_ms) const;
    void PollOnce(int timeout_ms);
    void ReadInput();
    [[noreturn]] void Gone();
    void HandleSignals();
    void SuspendNow();
    void RepaintAll();
    void ReadSize();
    void RenderLatest() noexcept;
    void Flush() noexcept;
    // Writes what the terminal takes; once everything pending is out, draws the newest
    // screen if it is not drawn yet and writes that too.
    void FlushFrames() noexcept;
    void DrainOutput(int64_t limit_ms) noexcept;
    void End(std::string_view extra);
    // Where the cursor goes when the program ends other than through Finish: column 1 of
    // the line below what the terminal shows.
    std::string BelowShown() const;

    std::unique_ptr<TerminalSession> session_;
    PaletteProbe palette_probe_ = PaletteProbe::None; // the palette probes sent
    InputDecoder decoder_;
    uint32_t paste_number_ = 0;    // of the last paste delivered
    bool paste_continues_ = false; // the decoder is inside that paste still
    ScreenWriter renderer_;
    TerminalTraits traits_;
    std::string modes_on_;
    std::string modes_again_;
    UniqueFd own_write_fd_; // our own non-blocking descriptor of the terminal, if it opened
    int write_fd_ = -1;     // own_write_fd_, or out_fd
    std::string pending_;   // bytes of frames not yet taken by the terminal
    size_t pending_at_ = 0;
    TextScreen latest_; // the screen last presented
    bool have_latest_ = false;
    bool dirty_ = false; // latest_ is not drawn yet
    bool bell_ = false;
    int rows_shown_ = ScreenRows; // of the screen: 24 in a terminal of 24 rows
    bool ended_ = false;          // handed back for good
    bool probing_ = false;        // start-up is waiting for the answers to its probes
    ProbeReplies replies_;        // what the probes were answered
    bool awaiting_cursor_report_ = false;
    int64_t cursor_report_until_ms_ = 0;
    std::deque<TermEvent> early_; // keys that arrived while start-up waited for answers
};

} // namespace korveld
