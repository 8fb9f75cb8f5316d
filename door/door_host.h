// The door front end: the console shown to a BBS caller over the line the board hands over
// (a pseudo-terminal, a pipe pair or a telnet socket), on the line host. It adds what a
// caller's line needs: telnet on a raw socket, start-up probes that allow for a slow round
// trip, output paced by what the line really takes, the caller's time, idle and call-length
// limits, and hang-ups and killing signals from every direction turned into one orderly end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/signal_wake.h"
#include "door/door_line.h"
#include "vt/call_limits.h"
#include "vt/line_host.h"

namespace korveld {

struct DoorOptions {
    int in_fd = 0;
    int out_fd = 1;
    bool telnet = false; // the line is a raw telnet socket: negotiate and escape
    bool cp437 = true;   // code page 437 both ways; false: UTF-8
    // Ask the caller's terminal: one UTF-8 glyph among the probes, the cursor's advance read
    // back. UTF-8 where it advanced one glyph, else code page 437; `cp437` without an answer.
    bool detect_charset = false;
    ColourChoice colour = ColourChoice::Auto; // Auto: palette if answered, else ANSI 16
    bool blink_as_bright = true;
    bool reduced_motion = false; // nothing blinks: no SGR 5, a steady cursor
    int esc_timeout_ms = 60;     // lone ESC: longer than on a local terminal, packets split
    int probe_budget_ms = 1200;  // longest wait for the probe answers: four 300 ms round trips
    int rows = 0;                // the caller's rows from the drop file; 0: unknown
    int64_t time_left_ms = -1;   // the board's time limit; -1: none
    int64_t idle_limit_ms = 5 * 60'000;
    size_t queue_limit = 1024;  // bytes the line may hold unsent before frames are skipped
    LineClock* clock = nullptr; // nullptr: SystemLineClock()
};

// What start-up learnt about the caller's terminal.
struct DoorTraits {
    bool answered = false;      // it answered a probe at all
    bool palette_reply = false; // it answered the palette query
    ColourMode colour = ColourMode::Ansi16;
    bool cp437 = true;    // the character set in use, as told or as detected
    int64_t probe_ms = 0; // time the probes took
};

namespace detail {
// The parts of a door host that must exist before its line host does.
struct DoorParts {
    explicit DoorParts(const DoorOptions& options);
    SignalWake wake;
    DoorLine door_line;
    std::optional<TelnetFilter> telnet;
};
} // namespace detail

class DoorHost final : private detail::DoorParts, public LineHost {
  public:
    // Raw mode when the line is a terminal, the telnet greeting on a socket, the probes.
    // Throws RunEnded when the caller hangs up meanwhile.
    explicit DoorHost(const DoorOptions& options);
    ~DoorHost() override;

    // Orderly end: shows `screen` once more, waits (up to 30 s) until the line has taken
    // every byte, then resets what the door changed: colours, palette, cursor.
    void Finish(const TextScreen& screen) override;
    // End after a hang-up, a signal or a limit: the same without waiting for a line that is
    // gone (after a limit the line gets 3 s to take what it holds).
    void Abandon(EndReason why) override;
    // Sends `line` (the error line) below the screen, then ends as Finish does without a
    // further frame.
    void ShowError(std::string_view error_line) override;

    const DoorTraits& traits() const { return traits_; }

  private:
    void OnWake() override;
    void OnInput(int64_t now_ms) override { limits_.Key(now_ms); }
    void CheckEnd(int64_t now_ms) override;
    int64_t NextChangeMs(int64_t now_ms) override { return limits_.NextChangeMs(now_ms); }
    void Overlay(TextScreen& shown) override;
    bool HangingUp() override;
    void TakeSignals();
    void RestoreLine(std::string_view extra) noexcept;

    CallLimits limits_;
    DoorTraits traits_;
    std::string_view warning_; // the warning currently shown
    int ending_signal_ = 0;    // the first killing signal that arrived
};

} // namespace korveld
