// The line host's pump: one loop polls the line's input, the front end's wake descriptor and,
// while bytes wait, room on the line; every frame goes out without blocking.
//
// Frames: Present keeps the newest screen. It is drawn once everything drawn before has
// left our buffer and the line holds no more than the queue limit unsent (the kernel's queue
// of a socket or a terminal, as the line tells it); screens presented meanwhile are skipped,
// so a slow caller lags by at most one frame and the round trip. While a frame waits for
// the line's queue to drain, the loop looks again every QueuePollMs.
//
// Probes: the plan's bytes go out in one piece; the phase waits for the answer that ends it
// at most its budget. Keys typed meanwhile are kept and delivered first.
#include "vt/line_host.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "console/key_codes.h"
#include "console/typed_text.h"

namespace korveld {

namespace {

constexpr int QueuePollMs = 10;

int ClampTimeout(int64_t ms)
{
    return ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

} // namespace

Line::Io ReadAvailable(int fd, std::string& bytes)
{
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        bytes.append(buf, static_cast<size_t>(n));
        return Line::Io::Ok;
    }
    return n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) ? Line::Io::Gone
                                                                                 : Line::Io::Ok;
}

LineClock& SystemLineClock()
{
    struct System final : LineClock {
        int64_t NowMs() override { return MonotonicMs(); }
        int Poll(pollfd* fds, nfds_t count, int timeout_ms) override
        {
            return ::poll(fds, count, timeout_ms);
        }
    };
    static System clock;
    return clock;
}

LineHost::LineHost(Line& line, const LineHostOptions& options)
    : line_(line), clock_(options.clock != nullptr ? *options.clock : SystemLineClock()),
      filter_(options.filter), wake_fd_(options.wake_fd), queue_limit_(options.queue_limit),
      notice_offers_esc_(options.notice_offers_esc),
      decoder_(InputOptions{.bs_is_backspace = options.bs_is_backspace,
                            .ctrl_z_suspends = options.suspend_key,
                            .esc_timeout_ms = options.esc_timeout_ms,
                            .cp437 = options.cp437}),
      writer_(RenderOptions{.mode = ColourMode::Ansi16,
                            .blink_as_bright = options.blink_as_bright,
                            .cp437 = options.cp437,
                            .notice_offers_esc = options.notice_offers_esc,
                            .reduced_motion = options.reduced_motion}),
      encoder_(options.encoder != nullptr ? *options.encoder : writer_),
      reader_(options.reader != nullptr ? *options.reader : decoder_)
{
    pending_.reserve(2 * ScreenWriter::MaxFrameBytes);
    frame_.reserve(ScreenWriter::MaxFrameBytes);
    SetSize({0, options.rows});
}

int64_t LineHost::NowMs()
{
    return clock_.NowMs();
}

ProbeReplies LineHost::Probe(const ProbePlan& plan)
{
    const int64_t start = NowMs();
    if (filter_ != nullptr) {
        SendRaw(filter_->Greeting());
    }
    width_probe_ = plan.width_probe;
    awaiting_cursor_report_ = plan.cursor_report;
    cursor_report_until_ms_ = start + plan.cursor_report_ms;
    decoder_.ExpectCursorReport(plan.cursor_report, plan.cursor_area);
    Send(plan.bytes);
    replies_ = {};
    probing_ = true;
    const int64_t deadline = start + plan.budget_ms;
    const auto done = [&] {
        return replies_.device_attributes ||
               (plan.ends_on_cursor_report && replies_.cursor_reported);
    };
    while (!done() && !line_gone_ && !HangingUp()) {
        Flush();
        const int64_t now = NowMs();
        if (now >= deadline) {
            break;
        }
        PollOnce(InputWaitMs(now, deadline));
        TakeEvents(nullptr);
    }
    probing_ = false;
    return replies_;
}

void LineHost::Apply(const TerminalTraits& traits)
{
    writer_.SetColourMode(traits.colour);
    writer_.SetWideAmbiguous(traits.wide_ambiguous);
    writer_.SetSynchronized(traits.synchronized);
    writer_.SetBackColourErase(traits.back_colour_erase);
}

void LineHost::UseCharset(bool cp437)
{
    decoder_.SetCp437(cp437);
    writer_.SetCp437(cp437);
    RepaintAll();
}

void LineHost::TakeReply(const TermEvent& event)
{
    using T = TermEvent::Type;
    // An answer that comes after the one that ended the phase is late: the decision is made.
    if (replies_.device_attributes || (replies_.cursor_reported && !width_probe_)) {
        return;
    }
    switch (event.type) {
    case T::DeviceAttributes: replies_.device_attributes = true; break;
    case T::PaletteReply:
        if (const auto reply = ParsePaletteReply(event.text); reply && reply->first < 16) {
            auto& slot = replies_.slots[static_cast<size_t>(reply->first)];
            if (!slot) {
                slot = reply->second;
            } else if (reply->first == PaletteProbeSlot) {
                replies_.probe_read_back = reply->second;
            }
        }
        break;
    case T::KittyFlags: replies_.kitty_flags = true; break;
    case T::TerminalVersion: replies_.version = event.text; break;
    case T::CursorStyle: replies_.cursor_style = event.value; break;
    case T::ModeReport:
        if (event.mode == 2026) {
            replies_.synchronized_state = event.value;
        } else {
            replies_.mode_states.emplace_back(event.mode, event.value);
        }
        break;
    default: break;
    }
}

void LineHost::TakeCursorReport(const TermEvent& event)
{
    if (!awaiting_cursor_report_) {
        return;
    }
    awaiting_cursor_report_ = false;
    decoder_.ExpectCursorReport(false);
    if (probing_ || width_probe_) {
        replies_.cursor_reported = true;
        replies_.cursor_col = event.col;
    }
    if (width_probe_) {
        // Also after the phase: the width takes effect whenever its answer comes.
        writer_.SetWideAmbiguous(DrawsAmbiguousWide(event.col));
    }
}

void LineHost::SetSize(LineSize size)
{
    if (size.cols > 0 && size.rows > 0) {
        writer_.SetTerminalSize(size.cols, size.rows);
    }
    if (size.rows <= 0) {
        size.rows = ScreenRows;
    }
    rows_ = std::min(size.rows, ScreenRows);
    // Row 25 of every screen is border art only: a terminal of 24 rows shows rows 1-24. One
    // of fewer gets the writer's notice, which takes it as 25.
    writer_.SetRows(rows_ >= ScreenRows - 1 ? rows_ : ScreenRows);
    RepaintAll();
}

void LineHost::RepaintAll()
{
    encoder_.RepaintAll();
    MarkDirty();
}

void LineHost::MarkDirty()
{
    if (have_latest_) {
        dirty_ = true;
        Pump();
    }
}

void LineHost::Send(std::string_view data) noexcept
{
    if (line_gone_) {
        return;
    }
    if (filter_ != nullptr) {
        filter_->Encode(data, pending_);
    } else {
        pending_.append(data);
    }
    Flush();
}

void LineHost::SendRaw(std::string_view wire) noexcept
{
    if (!line_gone_) {
        pending_.append(wire);
        Flush();
    }
}

void LineHost::ServiceLine(bool in_wait) noexcept
{
    if (line_gone_) {
        return;
    }
    const int64_t due = line_.ServiceAtMs();
    const bool now_due = due >= 0 && NowMs() >= due;
    if (!now_due && (in_wait || !line_.HoldsOutput())) {
        return;
    }
    if (line_.Service() == Line::Io::Gone) {
        line_gone_ = true;
    } else if (in_wait) {
        // The line's own work may have taken input off the descriptor, which poll then no
        // longer reports.
        ReadInput();
    }
}

void LineHost::Flush() noexcept
{
    ServiceLine(false);
    while (pending_at_ < pending_.size() && !line_gone_) {
        size_t taken = 0;
        const std::string_view rest = std::string_view(pending_).substr(pending_at_);
        if (line_.Write(rest, taken) == Line::Io::Gone) {
            line_gone_ = true;
            break;
        }
        if (taken == 0) {
            return; // full: the loop waits for room
        }
        pending_at_ += taken;
        bytes_sent_ += taken;
    }
    pending_.clear();
    pending_at_ = 0;
}

bool LineHost::MayRender() const noexcept
{
    return pending_.empty() && (queue_limit_ == SIZE_MAX || line_.Queued() <= queue_limit_);
}

void LineHost::RenderLatest() noexcept
{
    if (!have_latest_ || ended_) {
        return;
    }
    shown_ = latest_;
    Overlay(shown_);
    frame_.clear();
    encoder_.Encode(shown_, bell_, frame_);
    bell_ = false;
    dirty_ = false;
    Send(frame_);
}

void LineHost::Pump() noexcept
{
    Flush();
    if (dirty_ && MayRender()) {
        RenderLatest();
    }
}

void LineHost::Present(const TextScreen& screen)
{
    if (dirty_ && have_latest_) {
        ++frames_skipped_;
    }
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    Pump();
}

void LineHost::ReadInput()
{
    input_.clear();
    if (line_.Read(input_) == Line::Io::Gone) {
        line_gone_ = true;
    }
    if (input_.empty()) {
        return;
    }
    std::string_view data = input_;
    if (filter_ != nullptr) {
        data_.clear();
        std::string reply;
        filter_->Decode(input_, data_, reply);
        SendRaw(reply);
        if (const auto size = filter_->TakeSize()) {
            SetSize(*size);
        }
        data = data_;
    }
    reader_.Feed(data, NowMs());
}

int LineHost::InputWaitMs(int64_t now_ms, int64_t deadline_ms)
{
    int64_t wait = deadline_ms >= 0 ? std::max<int64_t>(deadline_ms - now_ms, 0) : -1;
    const auto at_most = [&](int64_t ms) {
        if (ms >= 0) {
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
    };
    const int pending_input = reader_.MsUntilTimeout(now_ms);
    at_most(pending_input < 0 ? -1 : std::max(pending_input, 1));
    const int64_t service = line_.ServiceAtMs();
    at_most(service < 0 ? -1 : std::max<int64_t>(service - now_ms, 0));
    const int64_t change = NextChangeMs(now_ms);
    at_most(change < 0 ? -1 : std::max<int64_t>(change - now_ms, 0));
    return ClampTimeout(wait);
}

void LineHost::PollOnce(int timeout_ms)
{
    if (dirty_ && pending_.empty() && have_latest_ && !ended_) {
        // A frame waits for the line's queue to drain: look again soon.
        timeout_ms = timeout_ms < 0 ? QueuePollMs : std::min(timeout_ms, QueuePollMs);
    }
    pollfd fds[3] = {
        {line_.read_fd(), POLLIN, 0}, {line_.write_fd(), POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
    const bool writing = !pending_.empty() || line_.HoldsOutput();
    // The wake descriptor last, so that the others keep their places without it.
    pollfd* wake = &fds[2];
    if (!writing) {
        fds[1] = fds[2];
        wake = &fds[1];
    }
    const nfds_t count = (writing ? 2 : 1) + (wake_fd_ >= 0 ? 1 : 0);
    const int ready = clock_.Poll(fds, count, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) {
            OnWake();
        }
        ServiceLine(true);
        Pump();
        return;
    }
    if (wake_fd_ >= 0 && wake->revents != 0) {
        OnWake();
    }
    if ((fds[0].revents & POLLIN) != 0) {
        ReadInput();
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        line_gone_ = true;
    }
    ServiceLine(true);
    Pump();
}

bool LineHost::Deliver(const TermEvent& event, KeySink& sink)
{
    using T = TermEvent::Type;
    switch (event.type) {
    case T::Key:
        OnInput(NowMs());
        if (!encoder_.ShowsScreen()) {
            // The screen is not shown: keys would act unseen. Esc ends the run where the
            // notice says so.
            if (event.key == KeyEsc && notice_offers_esc_) {
                throw RunEnded(EndReason::UserQuit);
            }
            return false;
        }
        sink.Key(event.key);
        KeysOfText(event.text, 0, sink);
        return true;
    case T::Break:
        OnInput(NowMs());
        sink.Break();
        return true;
    case T::Paste:
        if (!paste_continues_) {
            ++paste_number_;
        }
        paste_continues_ = reader_.InPaste();
        if (event.paste.empty()) {
            return false;
        }
        OnInput(NowMs());
        if (!encoder_.ShowsScreen()) {
            return false; // unseen, like keys
        }
        KeysOfText(event.paste, paste_number_, sink);
        return true;
    case T::Suspend: OnSuspendKey(); return false;
    case T::CursorReport: TakeCursorReport(event); return false;
    default: return false; // a late answer to a probe
    }
}

int LineHost::TakeEvents(KeySink* sink)
{
    int delivered = 0;
    while (auto event = reader_.Next(NowMs())) {
        using T = TermEvent::Type;
        switch (event->type) {
        case T::CursorReport: TakeCursorReport(*event); continue;
        case T::DeviceAttributes:
        case T::PaletteReply:
        case T::KittyFlags:
        case T::TerminalVersion:
        case T::ModeReport:
        case T::CursorStyle:
            if (probing_) {
                TakeReply(*event);
            }
            continue;
        case T::Key:
        case T::Break:
        case T::Suspend:
        case T::Paste: break;
        }
        if (sink == nullptr) {
            early_.push_back(std::move(*event));
            continue;
        }
        delivered += Deliver(*event, *sink) ? 1 : 0;
    }
    return delivered;
}

int LineHost::DeliverEvents(KeySink& sink)
{
    int delivered = 0;
    while (!early_.empty()) {
        const TermEvent event = std::move(early_.front());
        early_.pop_front();
        delivered += Deliver(event, sink) ? 1 : 0;
    }
    if (awaiting_cursor_report_ && NowMs() >= cursor_report_until_ms_) {
        // Long past start-up: CSI r;c R is the modified F3 key again.
        awaiting_cursor_report_ = false;
        decoder_.ExpectCursorReport(false);
    }
    return delivered + TakeEvents(&sink);
}

void LineHost::Check()
{
    if (line_gone_) {
        throw RunEnded(EndReason::LineGone);
    }
    CheckEnd(NowMs());
}

void LineHost::Poll(KeySink& sink)
{
    PollOnce(0);
    DeliverEvents(sink);
    Check();
}

void LineHost::Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input)
{
    int delivered = DeliverEvents(sink);
    Check();
    for (int64_t now = NowMs(); !WaitDone(delivered, wake_on_input, now, deadline_ms);
         now = NowMs()) {
        PollOnce(InputWaitMs(now, deadline_ms));
        delivered += DeliverEvents(sink);
        Check();
    }
}

void LineHost::Drain(int64_t limit_ms) noexcept
{
    const int64_t until = NowMs() + limit_ms;
    for (;;) {
        Pump();
        // Once frames have ended an undrawn one never will be: it does not hold the end up.
        const bool drawn = !dirty_ || ended_;
        if (line_gone_ || HangingUp() ||
            (drawn && pending_.empty() && !line_.HoldsOutput() &&
             (queue_limit_ == SIZE_MAX || line_.Queued() == 0))) {
            return;
        }
        const int64_t now = NowMs();
        if (now >= until) {
            return;
        }
        pollfd p{line_.write_fd(), POLLOUT, 0};
        clock_.Poll(&p, pending_.empty() && !line_.HoldsOutput() ? 0 : 1,
                    static_cast<int>(std::min<int64_t>(until - now, QueuePollMs)));
    }
}

void LineHost::ShowLast(const TextScreen& screen, int64_t limit_ms) noexcept
{
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    Drain(limit_ms);
}

} // namespace korveld
