// The door host: moves bytes between the caller's line and the portable pieces (telnet
// codec, input decoder, renderer, limits) and keeps the program's timing whatever the line
// does.
//
// Start-up sends, in one write, the telnet greeting (on a socket) and three probes, and
// waits for an answer for at most the probe budget:
//   OSC 4;0;? ST   an answer before the others means the palette slots can be set
//   CSI 6n         a cursor report: every ANSI-BBS terminal sends one
//   CSI c          device attributes: every modern terminal sends them
// The first cursor report or device attributes end the wait, so a caller 300 ms away costs
// one round trip and a terminal that answers nothing the whole budget.
//
// Output never blocks and never piles up: frames go out non-blocking, and a new frame is
// drawn only once the line holds less than the queue limit unsent (SIOCOUTQ on a socket,
// TIOCOUTQ on a terminal, FIONREAD on a pipe). Frames presented meanwhile are skipped; the
// newest is drawn when the line has caught up, so the caller lags by at most one frame and
// the round trip.
//
// Hang-ups: SIGHUP, SIGTERM and SIGINT only set a flag and wake the loop; end of input,
// EIO, EPIPE and a reset connection do the same. The next Poll or Wait throws DoorEnded,
// so the program unwinds at once and main keeps the application.
//
// The caller's size: NAWS on a telnet socket; on a terminal line the size of the terminal,
// read again at every SIGWINCH (sshd and the boards' pseudo-terminals pass the caller's
// resizes on that way). A caller of 24 rows is shown rows 1-24; a smaller screen gets the
// renderer's notice instead, and keys typed while it shows are dropped, as they would act
// unseen.
#include "door/door_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/cp437.h"
#include "console/key_codes.h"
#include "console/raw_mode.h"

namespace korveld {

namespace {

constexpr std::string_view Probes = "\x1b]4;0;?\x1b\\\x1b[6n\x1b[c";
constexpr std::string_view PaletteReset = "\x1b]104\x1b\\";
constexpr int64_t CursorReportWaitMs = 10'000;
constexpr int QueuePollMs = 10; // how often a full line is looked at again

volatile sig_atomic_t hang_up_signal = 0;
volatile sig_atomic_t resized_signal = 0;
int wake_write = -1;
int wake_read = -1;

void Wake()
{
    if (wake_write >= 0) {
        const char byte = 'w';
        [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
    }
}

extern "C" void OnHangUpSignal(int)
{
    const int saved = errno;
    hang_up_signal = 1;
    Wake();
    errno = saved;
}

extern "C" void OnResizeSignal(int)
{
    const int saved = errno;
    resized_signal = 1;
    Wake();
    errno = saved;
}

constexpr int HangUpSignals[] = {SIGHUP, SIGTERM, SIGINT};
struct sigaction saved_actions[std::size(HangUpSignals)];
struct sigaction saved_pipe_action;
struct sigaction saved_resize_action;
bool resize_installed = false;

void InstallSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read = fds[0];
        wake_write = fds[1];
    }
    hang_up_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnHangUpSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(HangUpSignals); ++i) {
        ::sigaction(HangUpSignals[i], &action, &saved_actions[i]);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe_action);
}

// Only a terminal line has a size that changes by SIGWINCH.
void InstallResizeSignal()
{
    resized_signal = 0;
    struct sigaction action {};
    action.sa_handler = OnResizeSignal;
    sigemptyset(&action.sa_mask);
    resize_installed = ::sigaction(SIGWINCH, &action, &saved_resize_action) == 0;
}

void RemoveSignals()
{
    for (size_t i = 0; i < std::size(HangUpSignals); ++i) {
        ::sigaction(HangUpSignals[i], &saved_actions[i], nullptr);
    }
    ::sigaction(SIGPIPE, &saved_pipe_action, nullptr);
    if (resize_installed) {
        ::sigaction(SIGWINCH, &saved_resize_action, nullptr);
        resize_installed = false;
    }
    if (wake_read >= 0) {
        ::close(wake_read);
        ::close(wake_write);
        wake_read = wake_write = -1;
    }
}

bool IsSocket(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A descriptor of the same terminal as `fd`, opened anew so that O_NONBLOCK stays ours and
// never reaches the board's descriptor; -1 if it cannot be opened by name.
int OpenTerminalNonBlocking(int fd)
{
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0) {
        return -1;
    }
    const int own = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        return -1;
    }
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::fstat(own, &b) != 0 || a.st_rdev != b.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}

} // namespace

DoorClock& SystemDoorClock()
{
    struct System final : DoorClock {
        int64_t NowMs() override { return MonotonicMs(); }
        int Poll(pollfd* fds, nfds_t count, int timeout_ms) override
        {
            return ::poll(fds, count, timeout_ms);
        }
    };
    static System clock;
    return clock;
}

ColourMode DoorColourMode(bool palette_reply, ColourChoice choice)
{
    switch (choice) {
    case ColourChoice::Palette: return ColourMode::Palette;
    case ColourChoice::TrueColour: return ColourMode::TrueColour;
    case ColourChoice::Colour256: return ColourMode::Colour256;
    case ColourChoice::Ansi16: return ColourMode::Ansi16;
    case ColourChoice::Auto: break;
    }
    return palette_reply ? ColourMode::Palette : ColourMode::Ansi16;
}

int WarningRow(int rows)
{
    return rows >= ScreenRows ? ScreenRows : rows;
}

void LayWarning(TextScreen& screen, int row, std::string_view text)
{
    text = text.substr(0, ScreenCols);
    const int first = 1 + (ScreenCols - static_cast<int>(text.size())) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        screen.At(first + static_cast<int>(i), row) = Cell{static_cast<uint8_t>(text[i]), 0x4F};
    }
}

DoorHost::DoorHost(const DoorOptions& options)
    : in_fd_(options.in_fd), out_fd_(options.out_fd), telnet_(options.telnet),
      queue_limit_(options.queue_limit),
      clock_(options.clock != nullptr ? *options.clock : SystemDoorClock()),
      decoder_(InputOptions{false, options.esc_timeout_ms, options.cp437}),
      renderer_(RenderOptions{ColourMode::Ansi16, options.blink_as_bright, false, false,
                              options.cp437, ScreenRows}),
      limits_(clock_.NowMs(), options.time_left_ms, options.idle_limit_ms)
{
    InstallSignals();
    if (::isatty(out_fd_)) {
        line_ = Line::Terminal;
    } else if (IsSocket(out_fd_)) {
        line_ = Line::Socket;
    }
    if (::tcgetattr(in_fd_, &saved_termios_) == 0) {
        have_termios_ = true;
        const termios raw = RawMode(saved_termios_);
        ::tcsetattr(in_fd_, TCSANOW, &raw);
        decoder_ = InputDecoder(InputOptions{saved_termios_.c_cc[VERASE] == 0x08,
                                             options.esc_timeout_ms, options.cp437});
    }
    write_fd_ = out_fd_;
    if (line_ == Line::Terminal) {
        const int own = OpenTerminalNonBlocking(out_fd_);
        if (own >= 0) {
            write_fd_ = own;
            own_write_fd_ = true;
        }
    }
    if (line_ != Line::Socket && !own_write_fd_) {
        saved_flags_ = ::fcntl(out_fd_, F_GETFL);
        if (saved_flags_ >= 0) {
            ::fcntl(out_fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
        }
    }
    SetRows(options.rows > 0 ? std::max(options.rows, ScreenRows - 1) : ScreenRows);
    if (line_ == Line::Terminal) {
        InstallResizeSignal();
        ReadTerminalSize();
    }
    pending_.reserve(2 * ScreenWriter::MaxFrameBytes);
    frame_.reserve(ScreenWriter::MaxFrameBytes);
    Probe(options);
}

DoorHost::~DoorHost()
{
    if (!ended_) {
        Abandon(0);
    }
    if (own_write_fd_) {
        ::close(write_fd_);
    }
    RemoveSignals();
}

void DoorHost::ReadTerminalSize()
{
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        renderer_.SetTerminalSize(ws.ws_col, ws.ws_row);
        SetRows(ws.ws_row);
    }
}

void DoorHost::SetRows(int rows)
{
    rows_ = std::min(rows, ScreenRows);
    // A caller with fewer than 24 rows gets the renderer's notice (it takes them as 25).
    renderer_.SetRows(rows_ >= ScreenRows - 1 ? rows_ : ScreenRows);
    if (have_latest_) {
        renderer_.Invalidate();
        dirty_ = true;
    }
}

void DoorHost::Probe(const DoorOptions& options)
{
    const int64_t start = NowMs();
    cursor_report_until_ms_ = start + CursorReportWaitMs;
    if (telnet_) {
        pending_ += telnet_codec_.Greeting();
    }
    Queue(Probes);
    probing_ = true;
    awaiting_cursor_report_ = true;
    decoder_.ExpectCursorReport(true);
    const int64_t deadline = start + options.probe_budget_ms;
    bool done = false;
    while (!done) {
        Flush();
        const int64_t now = NowMs();
        if (now >= deadline || line_gone_ || hang_up_signal) {
            break;
        }
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {write_fd_, POLLOUT, 0}};
        const nfds_t count = pending_.empty() ? 1 : 2;
        int timeout = static_cast<int>(deadline - now);
        const int esc = decoder_.MsUntilTimeout(now);
        if (esc >= 0) {
            timeout = std::min(timeout, std::max(esc, 1));
        }
        if (clock_.Poll(fds, count, timeout) > 0 && fds[0].revents != 0) {
            ReadInput();
        }
        while (auto event = decoder_.Next(NowMs())) {
            using T = TermEvent::Type;
            switch (event->type) {
            case T::DeviceAttributes: done = true; break;
            case T::CursorReport:
                done = true;
                awaiting_cursor_report_ = false;
                decoder_.ExpectCursorReport(false);
                break;
            case T::PaletteReply: traits_.palette_reply = !traits_.answered; break;
            case T::KittyFlags:
            case T::TerminalVersion:
            case T::ModeReport: break;
            default: early_.push_back(std::move(*event)); break;
            }
            traits_.answered = traits_.answered || done;
        }
    }
    probing_ = false;
    traits_.colour = DoorColourMode(traits_.palette_reply, options.colour);
    renderer_.SetColourMode(traits_.colour);
    traits_.probe_ms = NowMs() - start;
}

int64_t DoorHost::NowMs()
{
    return clock_.NowMs();
}

void DoorHost::Queue(std::string_view data) noexcept
{
    if (line_gone_) {
        return;
    }
    if (telnet_) {
        telnet_codec_.Encode(data, pending_);
    } else {
        pending_.append(data);
    }
}

void DoorHost::Flush() noexcept
{
    while (pending_at_ < pending_.size() && !line_gone_) {
        const char* at = pending_.data() + pending_at_;
        const size_t len = pending_.size() - pending_at_;
        const ssize_t n = line_ == Line::Socket
                              ? ::send(write_fd_, at, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(write_fd_, at, len);
        if (n > 0) {
            pending_at_ += static_cast<size_t>(n);
            bytes_sent_ += static_cast<uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        line_gone_ = true; // EPIPE, ECONNRESET, EIO: the caller is gone
    }
    pending_.clear();
    pending_at_ = 0;
}

size_t DoorHost::LineQueued() const noexcept
{
    int queued = 0;
    int request = FIONREAD;
    if (line_ == Line::Socket) {
        request = SIOCOUTQ;
    } else if (line_ == Line::Terminal) {
        request = TIOCOUTQ;
    }
    if (::ioctl(write_fd_, static_cast<unsigned long>(request), &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<size_t>(queued);
}

bool DoorHost::MayRender() const noexcept
{
    return pending_.empty() && LineQueued() <= queue_limit_;
}

void DoorHost::RenderLatest() noexcept
{
    if (!have_latest_ || ended_) {
        return;
    }
    shown_ = latest_;
    if (!warning_.empty()) {
        LayWarning(shown_, WarningRow(rows_), warning_);
    }
    frame_.clear();
    if (bell_) {
        frame_.push_back('\a');
        bell_ = false;
    }
    renderer_.Render(shown_, frame_);
    Queue(frame_);
    dirty_ = false;
}

void DoorHost::Pump() noexcept
{
    Flush();
    if (dirty_ && MayRender()) {
        RenderLatest();
        Flush();
    }
}

void DoorHost::Present(const TextScreen& screen)
{
    if (dirty_ && have_latest_) {
        ++frames_skipped_;
    }
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    Pump();
}

void DoorHost::ReadInput()
{
    char buf[4096];
    const ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n == 0) {
        line_gone_ = true;
        return;
    }
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            line_gone_ = true; // EIO: the board closed the pseudo-terminal
        }
        return;
    }
    std::string_view data(buf, static_cast<size_t>(n));
    std::string decoded;
    if (telnet_) {
        std::string reply;
        telnet_codec_.Decode(data, decoded, reply);
        pending_ += reply; // commands go out as they are
        if (const auto size = telnet_codec_.TakeSize(); size && size->rows > 0) {
            renderer_.SetTerminalSize(size->cols, size->rows);
            SetRows(size->rows);
        }
        data = decoded;
    }
    decoder_.Feed(data, NowMs());
}

bool DoorHost::Deliver(const TermEvent& event, KeySink& sink)
{
    using T = TermEvent::Type;
    switch (event.type) {
    case T::Key:
        if (!renderer_.Fits()) {
            return false; // the screen is not shown: keys would act unseen
        }
        sink.Key(event.key);
        return true;
    case T::Break: sink.Break(); return true;
    case T::Paste:
        if (!renderer_.Fits() || event.paste.empty()) {
            return false;
        }
        for (const char c : event.paste) {
            const auto b = static_cast<uint8_t>(c);
            sink.Key(b == 0x0D ? KeyEnter : KeyOfChar(b));
        }
        return true;
    case T::CursorReport:
        awaiting_cursor_report_ = false;
        decoder_.ExpectCursorReport(false);
        return false;
    default: return false; // late answers to the probes; a suspend key means nothing to a door
    }
}

int DoorHost::DeliverEvents(KeySink& sink)
{
    int delivered = 0;
    const auto deliver = [&](const TermEvent& event) {
        const bool input = event.type == TermEvent::Type::Key ||
                           event.type == TermEvent::Type::Break ||
                           (event.type == TermEvent::Type::Paste && !event.paste.empty());
        if (input) {
            limits_.Key(NowMs()); // the caller is there, also when the key is dropped
        }
        if (Deliver(event, sink)) {
            ++delivered;
        }
    };
    while (!early_.empty()) {
        const TermEvent event = std::move(early_.front());
        early_.pop_front();
        deliver(event);
    }
    if (awaiting_cursor_report_ && NowMs() >= cursor_report_until_ms_) {
        // Long past start-up: CSI r;c R is the modified F3 key again.
        awaiting_cursor_report_ = false;
        decoder_.ExpectCursorReport(false);
    }
    while (auto event = decoder_.Next(NowMs())) {
        deliver(*event);
    }
    return delivered;
}

void DoorHost::Check()
{
    if (hang_up_signal || line_gone_) {
        throw DoorEnded(DoorEnd::HangUp);
    }
    const int64_t now = NowMs();
    if (const DoorEnd due = limits_.Due(now); due != DoorEnd::None) {
        throw DoorEnded(due);
    }
    const std::string_view warning = limits_.Warning(now);
    if (warning != warning_) {
        warning_ = warning;
        if (have_latest_) {
            dirty_ = true;
            Pump();
        }
    }
}

void DoorHost::PollOnce(int timeout_ms)
{
    if (dirty_ && pending_.empty()) {
        // A frame waits for the line to drain: look again soon.
        timeout_ms = timeout_ms < 0 ? QueuePollMs : std::min(timeout_ms, QueuePollMs);
    }
    pollfd fds[3] = {{in_fd_, POLLIN, 0}, {wake_read, POLLIN, 0}, {write_fd_, POLLOUT, 0}};
    const nfds_t count = pending_.empty() ? 2 : 3;
    const int ready = clock_.Poll(fds, count, timeout_ms);
    if (resized_signal) {
        resized_signal = 0;
        ReadTerminalSize();
    }
    if (ready < 0) {
        Pump();
        return; // EINTR: a signal; Check() looks at it
    }
    if (fds[1].revents != 0) {
        char drain[16];
        while (::read(wake_read, drain, sizeof drain) > 0) {
        }
    }
    if ((fds[0].revents & POLLIN) != 0) {
        ReadInput();
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        line_gone_ = true;
    }
    Pump();
}

void DoorHost::Poll(KeySink& sink)
{
    PollOnce(0);
    DeliverEvents(sink);
    Check();
}

void DoorHost::Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input)
{
    int delivered = DeliverEvents(sink);
    Check();
    for (int64_t now = NowMs(); !WaitDone(delivered, wake_on_input, now, deadline_ms);
         now = NowMs()) {
        int64_t wait = deadline_ms >= 0 ? deadline_ms - now : -1;
        const auto at_most = [&](int64_t ms) {
            if (ms >= 0) {
                wait = wait < 0 ? ms : std::min(wait, ms);
            }
        };
        const int pending_input = decoder_.MsUntilTimeout(now);
        at_most(pending_input < 0 ? -1 : std::max(pending_input, 1));
        const int64_t change = limits_.NextChangeMs(now);
        at_most(change < 0 ? -1 : change - now);
        PollOnce(wait < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
        delivered += DeliverEvents(sink);
        Check();
    }
}

// Writes and draws until the line has taken everything or `limit_ms` pass; a line that has
// gone or a hang-up signal ends the wait at once (a board sends SIGKILL soon after SIGHUP).
void DoorHost::Drain(int64_t limit_ms) noexcept
{
    const int64_t until = NowMs() + limit_ms;
    for (;;) {
        Pump();
        if (line_gone_ || hang_up_signal || (!dirty_ && pending_.empty() && LineQueued() == 0)) {
            return;
        }
        const int64_t now = NowMs();
        if (now >= until) {
            return;
        }
        pollfd p{write_fd_, POLLOUT, 0};
        clock_.Poll(&p, pending_.empty() ? 0 : 1,
                    static_cast<int>(std::min<int64_t>(until - now, QueuePollMs)));
    }
}

void DoorHost::RestoreLine(std::string_view extra) noexcept
{
    if (ended_) {
        return;
    }
    std::string bytes = "\x1b[0m";
    if (renderer_.palette_touched()) {
        bytes += PaletteReset;
    }
    bytes += extra;
    Queue(bytes);
    Drain(2000);
    ended_ = true;
    if (have_termios_) {
        ::tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    }
    if (saved_flags_ >= 0) {
        ::fcntl(out_fd_, F_SETFL, saved_flags_);
    }
}

void DoorHost::Finish(const TextScreen& screen, int64_t drain_ms)
{
    if (ended_) {
        return;
    }
    if (renderer_.colour_mode() == ColourMode::Palette) {
        // Colours of its own, so that resetting the palette slots leaves it as it looks.
        renderer_.SetColourMode(ColourMode::Ansi16);
    }
    warning_ = {};
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    Drain(drain_ms);
    std::string extra = CursorToScreenCursor(screen, rows_);
    extra += CursorIsHidden(screen.cursor_shape) ? "\x1b[?25l" : "\x1b[?25h";
    RestoreLine(extra);
}

void DoorHost::Abandon(int64_t drain_ms)
{
    if (ended_) {
        return;
    }
    if (!line_gone_ && drain_ms > 0) {
        Drain(drain_ms);
    }
    RestoreLine(CursorTo(rows_, 1) + "\r\n\x1b[?25h");
}

void DoorHost::EndWithLine(std::string_view text, int64_t drain_ms)
{
    if (ended_) {
        return;
    }
    Drain(drain_ms);
    RestoreLine(CursorTo(rows_, 1) + "\r\n\x1b[?25h" + std::string(text));
}

} // namespace korveld
