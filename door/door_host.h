// The door front end: the console shown to a BBS caller over the line the board hands over
// (a pseudo-terminal, a pipe pair or a telnet socket). It reuses the terminal front end's
// input decoder and renderer and adds what a remote line needs: telnet on a raw socket,
// code page 437 bytes, start-up probes that allow for a slow round trip, output paced by
// what the line really takes, the caller's time and idle limits, and hang-ups from every
// direction turned into one orderly end.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>

#include "console/host.h"
#include "door/door_limits.h"
#include "door/telnet.h"
#include "vt/colour_decision.h"
#include "vt/input_decoder.h"
#include "vt/screen_writer.h"

#include <poll.h>
#include <termios.h>

namespace korveld {

// Thrown from Poll and Wait when the door must end: hang-up, time limit or idle limit.
struct DoorEnded : std::runtime_error {
    explicit DoorEnded(DoorEnd why) : std::runtime_error("door ended"), reason(why) {}
    DoorEnd reason;
};

// The door host's clock and its one way of waiting: the steady clock and poll(2), unless a
// test runs the door on a clock of its own.
class DoorClock {
  public:
    virtual int64_t NowMs() = 0;
    // As poll(2): waits up to `timeout_ms` (< 0: no limit) for one of `fds` to be ready.
    virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;

  protected:
    ~DoorClock() = default;
};

// MonotonicMs() and poll(2).
DoorClock& SystemDoorClock();

struct DoorOptions {
    int in_fd = 0;
    int out_fd = 1;
    bool telnet = false; // the line is a raw telnet socket: negotiate and escape
    bool cp437 = true;   // code page 437 both ways; false: UTF-8
    ColourChoice colour = ColourChoice::Auto; // Auto: palette if answered, else ANSI 16
    bool blink_as_bright = true;
    int esc_timeout_ms = 60;    // lone ESC: longer than on a local terminal, packets split
    int probe_budget_ms = 1200; // longest wait for the probe answers: four 300 ms round trips
    int rows = 0;               // the caller's rows from the drop file; 0: unknown
    int64_t time_left_ms = -1;  // the board's time limit; -1: none
    int64_t idle_limit_ms = 5 * 60'000;
    size_t queue_limit = 1024;  // bytes the line may hold unsent before frames are skipped
    DoorClock* clock = nullptr; // nullptr: SystemDoorClock()
};

// What start-up learnt about the caller's terminal.
struct DoorTraits {
    bool answered = false;      // it answered a probe at all
    bool palette_reply = false; // it answered the palette query
    ColourMode colour = ColourMode::Ansi16;
    int64_t probe_ms = 0; // time the probes took
};

class DoorHost final : public Host {
  public:
    // Raw mode when the line is a terminal, the telnet greeting on a socket, the probes.
    explicit DoorHost(const DoorOptions& options);
    ~DoorHost() override;
    DoorHost(const DoorHost&) = delete;
    DoorHost& operator=(const DoorHost&) = delete;

    // Orderly end: shows `screen` once more, waits (up to `drain_ms`) until the line has
    // taken every byte, then resets what the door changed: colours, palette, cursor.
    void Finish(const TextScreen& screen, int64_t drain_ms = 30'000);
    // End after a hang-up or a limit: the same without waiting for the line beyond
    // `drain_ms` (0 after a hang-up: the line is gone).
    void Abandon(int64_t drain_ms);
    // Sends `text` as it stands (a closing line on the caller's screen), then ends as
    // Finish does without a further frame.
    void EndWithLine(std::string_view text, int64_t drain_ms = 5000);

    const DoorTraits& traits() const { return traits_; }
    uint64_t bytes_sent() const { return bytes_sent_; }
    uint64_t frames_skipped() const { return frames_skipped_; }

    int64_t NowMs() override;
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    void Bell() override { bell_ = true; }

  private:
    void Probe(const DoorOptions& options);
    void ReadInput();
    bool Deliver(const TermEvent& event, KeySink& sink); // whether `sink` got something
    int DeliverEvents(KeySink& sink);
    void Check(); // throws DoorEnded when the door must end
    void Queue(std::string_view data) noexcept;
    void Flush() noexcept;
    size_t LineQueued() const noexcept;
    bool MayRender() const noexcept;
    void RenderLatest() noexcept;
    void Pump() noexcept;
    void Drain(int64_t limit_ms) noexcept;
    void PollOnce(int timeout_ms);
    void SetRows(int rows);
    void ReadTerminalSize();
    void RestoreLine(std::string_view extra) noexcept;

    enum class Line { Terminal, Socket, Other };

    int in_fd_;
    int out_fd_;
    Line line_ = Line::Other;
    int write_fd_ = -1; // where frames go: out_fd_, or our own non-blocking open of the tty
    bool own_write_fd_ = false;
    int saved_flags_ = -1; // out_fd_'s file status flags before we set O_NONBLOCK
    bool telnet_ = false;
    size_t queue_limit_;
    bool have_termios_ = false;
    termios saved_termios_{};

    DoorClock& clock_;
    TelnetCodec telnet_codec_;
    InputDecoder decoder_;
    ScreenWriter renderer_;
    DoorLimits limits_;
    DoorTraits traits_;

    std::string pending_; // bytes for the line, telnet-encoded, not yet written
    size_t pending_at_ = 0;
    std::string frame_; // the renderer's bytes of one frame before encoding
    TextScreen latest_; // the screen last presented
    TextScreen shown_;  // latest_ with the warning line laid over it
    bool have_latest_ = false;
    bool dirty_ = false;
    bool bell_ = false;
    bool ended_ = false;
    bool line_gone_ = false;
    std::string_view warning_; // the warning currently shown
    int rows_ = ScreenRows;
    uint64_t bytes_sent_ = 0;
    uint64_t frames_skipped_ = 0;
    bool probing_ = false;
    bool awaiting_cursor_report_ = false;
    int64_t cursor_report_until_ms_ = 0;
    std::deque<TermEvent> early_; // keys typed while the probes were out
};

// The colour mode for a caller whose terminal did (or did not) answer the palette query.
ColourMode DoorColourMode(bool palette_reply, ColourChoice choice);

// The row the warnings appear on: the last one the caller sees.
int WarningRow(int rows);

// Lays `text` centred over row `row` of `screen`, white on red.
void LayWarning(TextScreen& screen, int row, std::string_view text);

} // namespace korveld
