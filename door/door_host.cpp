// The door host: the caller's line, telnet and the door's limits under the line host.
//
// Start-up sends, in one write, the telnet greeting (on a socket) and three probes, and
// waits for an answer for at most the probe budget:
//   OSC 4;0;? ST   an answer before the others means the palette slots can be set
//   CSI 6n         a cursor report: every ANSI-BBS terminal sends one
//   CSI c          device attributes: every modern terminal sends them
// Where the caller's character set is to be found, the cursor report follows one UTF-8
// glyph written at the top left, and the column it names tells the set.
// The first cursor report or device attributes end the wait, so a caller 300 ms away costs
// one round trip and a terminal that answers nothing the whole budget.
//
// Output is paced by the line's own queue: a new frame is drawn only once the line holds
// less than the queue limit unsent, so the caller lags by at most one frame and the round
// trip.
//
// Hang-ups: SIGHUP, SIGTERM and SIGINT, and every other signal whose default action ends
// the process, only wake the loop; end of input, EIO, EPIPE and a reset connection mark the
// line gone. The next Poll or Wait throws RunEnded, so the program unwinds at once and the
// door's run keeps the application.
//
// The caller's size: NAWS on a telnet socket; on a terminal line the size of the terminal,
// read again at every SIGWINCH (sshd and the boards' pseudo-terminals pass the caller's
// resizes on that way). A caller of 24 rows is shown rows 1-24; a smaller screen gets the
// writer's notice instead, and keys typed while it shows are dropped, as they would act
// unseen.
#include "door/door_host.h"

#include <algorithm>
#include <csignal>

namespace korveld {

namespace {

constexpr std::string_view Probes = "\x1b]4;0;?\x1b\\\x1b[6n\x1b[c";
// With the character set to find: the cursor report after one UTF-8 glyph ("─") at the top
// left, which a UTF-8 terminal draws as one glyph (column 2, or 3 drawn wide) and a code page
// 437 terminal as three (column 4).
constexpr std::string_view CharsetProbes = "\x1b]4;0;?\x1b\\\x1b[H\xe2\x94\x80\x1b[6n\x1b[c";
constexpr std::string_view PaletteReset = "\x1b]104\x1b\\";
constexpr int64_t CursorReportWaitMs = 10'000;
constexpr int64_t FinishDrainMs = 30'000;
constexpr int64_t LimitDrainMs = 3000;
constexpr int64_t ErrorDrainMs = 5000;
constexpr int64_t RestoreDrainMs = 2000;

bool IsHangUpSignal(int sig)
{
    return sig == SIGHUP || sig == SIGTERM || sig == SIGINT;
}

LineHostOptions LineOptionsOf(const DoorOptions& options, detail::DoorParts& parts)
{
    return {.esc_timeout_ms = options.esc_timeout_ms,
            .cp437 = options.cp437,
            // BS is Backspace unless the line's own settings make it Ctrl+Backspace.
            .bs_is_backspace = !parts.door_line.has_termios() || parts.door_line.erase_is_bs(),
            .blink_as_bright = options.blink_as_bright,
            .reduced_motion = options.reduced_motion,
            .rows = options.rows > 0 ? std::max(options.rows, ScreenRows - 1) : ScreenRows,
            .queue_limit = options.queue_limit,
            .wake_fd = parts.wake.fd(),
            .filter = parts.telnet ? &*parts.telnet : nullptr,
            .clock = options.clock};
}

} // namespace

detail::DoorParts::DoorParts(const DoorOptions& options) : door_line(options.in_fd, options.out_fd)
{
    for (const int sig : EndingSignalsFromOutside()) {
        wake.Catch(sig, nullptr, !IsHangUpSignal(sig));
    }
    wake.Ignore(SIGPIPE);
    if (door_line.kind() == DoorLine::Kind::Terminal) {
        wake.Catch(SIGWINCH);
    }
    if (options.telnet) {
        telnet.emplace();
    }
}

DoorHost::DoorHost(const DoorOptions& options)
    : DoorParts(options), LineHost(door_line, LineOptionsOf(options, *this)),
      limits_(NowMs(), options.time_left_ms, options.idle_limit_ms)
{
    if (const auto size = door_line.Size()) {
        SetSize(*size);
    }
    const int64_t start = NowMs();
    TerminalEnvironment caller;
    caller.caller = true;
    const ProbeReplies replies =
        Probe({.bytes = std::string(options.detect_charset ? CharsetProbes : Probes),
               .budget_ms = options.probe_budget_ms,
               .cursor_report = true,
               .cursor_report_ms = CursorReportWaitMs,
               .ends_on_cursor_report = true});
    TakeSignals();
    if (ending_signal_ != 0 || line_gone()) {
        RestoreLine({});
        throw RunEnded(line_gone() || IsHangUpSignal(ending_signal_) ? EndReason::HangUp
                                                                     : EndReason::Signal,
                       ending_signal_);
    }
    const TerminalTraits decided = DecideTraits(replies, options.colour, caller);
    Apply(decided);
    traits_.cp437 = options.cp437;
    if (options.detect_charset && decided.utf8) {
        traits_.cp437 = !*decided.utf8;
        UseCharset(traits_.cp437);
        // Drawn wide or not, as the glyph showed.
        writer().SetWideAmbiguous(*decided.utf8 && DrawsAmbiguousWide(replies.cursor_col));
    }
    traits_.answered = decided.answered;
    traits_.palette_reply = decided.palette_reply;
    traits_.colour = decided.colour;
    traits_.probe_ms = NowMs() - start;
}

DoorHost::~DoorHost()
{
    if (!frames_ended()) {
        Abandon(EndReason::LineGone);
    }
}

void DoorHost::TakeSignals()
{
    for (const int sig : wake.Take()) {
        if (sig == SIGWINCH) {
            if (const auto size = door_line.Size()) {
                SetSize(*size);
            }
        } else if (ending_signal_ == 0) {
            ending_signal_ = sig;
        }
    }
}

void DoorHost::OnWake()
{
    TakeSignals();
}

bool DoorHost::HangingUp()
{
    // After a hang-up the board sends SIGKILL soon: nothing waits for the line. Another
    // killing signal leaves the line up, so the end still gets its bytes out.
    TakeSignals();
    return IsHangUpSignal(ending_signal_);
}

void DoorHost::CheckEnd(int64_t now_ms)
{
    if (ending_signal_ != 0) {
        throw RunEnded(IsHangUpSignal(ending_signal_) ? EndReason::HangUp : EndReason::Signal,
                       ending_signal_);
    }
    switch (limits_.Due(now_ms)) {
    case CallEnd::None: break;
    case CallEnd::HangUp: throw RunEnded(EndReason::HangUp);
    case CallEnd::TimeUp: throw RunEnded(EndReason::TimeUp);
    case CallEnd::Idle: throw RunEnded(EndReason::Idle);
    }
    const std::string_view warning = limits_.Warning(now_ms);
    if (warning != warning_) {
        warning_ = warning;
        MarkDirty();
    }
}

void DoorHost::Overlay(TextScreen& shown)
{
    if (!warning_.empty()) {
        LayWarning(shown, WarningRow(rows()), warning_);
    }
}

void DoorHost::RestoreLine(std::string_view extra) noexcept
{
    if (frames_ended()) {
        return;
    }
    std::string bytes = "\x1b[0m";
    if (writer().palette_touched()) {
        bytes += PaletteReset;
    }
    bytes += extra;
    EndFrames();
    Send(bytes);
    Drain(RestoreDrainMs);
    door_line.Restore();
}

void DoorHost::Finish(const TextScreen& screen)
{
    if (frames_ended()) {
        return;
    }
    if (writer().colour_mode() == ColourMode::Palette) {
        // Colours of its own, so that resetting the palette slots leaves it as it looks.
        writer().SetColourMode(ColourMode::Ansi16);
    }
    warning_ = {};
    ShowLast(screen, FinishDrainMs);
    std::string extra = CursorToScreenCursor(screen, rows());
    extra += CursorIsHidden(screen.cursor_shape) ? "\x1b[?25l" : "\x1b[?25h";
    RestoreLine(extra);
}

void DoorHost::Abandon(EndReason why)
{
    if (frames_ended()) {
        return;
    }
    const bool limit =
        why == EndReason::TimeUp || why == EndReason::Idle || why == EndReason::CallTooLong;
    if (limit && !line_gone()) {
        Drain(LimitDrainMs);
    }
    RestoreLine(CursorTo(rows(), 1) + "\r\n\x1b[?25h");
}

void DoorHost::ShowError(std::string_view error_line)
{
    if (frames_ended()) {
        return;
    }
    Drain(ErrorDrainMs);
    RestoreLine(CursorTo(rows(), 1) + "\r\n\x1b[?25h" + std::string(error_line));
}

} // namespace korveld
