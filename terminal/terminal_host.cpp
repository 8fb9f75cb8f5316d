// The terminal host: moves bytes between the terminal and the portable pieces (renderer,
// input decoder, session) and keeps the program's timing whatever the terminal does.
//
// Start-up sends the modes and every probe in one write and waits for the answer to the
// last probe (device attributes, which every terminal sends) for at most ProbeWaitMs:
//   CSI H "─" CSI 6n     where the cursor lands after one ambiguous-width glyph: column 3
//                        means the terminal draws those glyphs wide
//   OSC 4;n;? ST         the 16 palette slots, to be written back at the end (only where
//                        palette mode is forced or may be chosen)
//   OSC 4;8;rgb:01/02/03 ST OSC 4;8;? ST
//                        where palette mode may be chosen: a slot set and read back; the
//                        terminal applies palette changes only if the colour comes back
//                        (some answer every query with their theme's colour)
//   CSI ? u              an answer means the kitty keyboard protocol
//   CSI > 0 q            the terminal's name and version
//   CSI ? 2026 $ p       whether synchronized output is known
//   DCS $ q SP q ST      the cursor style the user has, put back at the end (where the
//                        terminal does not say, CSI 0 q: its default)
//   CSI c                device attributes
// Keys typed meanwhile are kept for the program.
//
// Output never blocks: frames go through a descriptor of our own in non-blocking mode.
// While the terminal still has bytes of one frame to take, newer frames are not drawn;
// the newest is drawn as soon as the terminal has caught up.
#include "terminal/terminal_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/key_codes.h"

namespace korveld {

namespace {

constexpr int ProbeWaitMs = 100;
constexpr int CursorReportWaitMs = 2000;
constexpr int64_t DrainAtEndMs = 2000;

// Modes switched on at start-up, each with its undo. Pushed in this order, undone in the
// reverse: kitty keys, modifyOtherKeys, bracketed paste, Alt as ESC, keypad forms, cursor
// keys, keypad mode, cursor style, colours, cursor visible. `again` switches a mode on once
// more when the terminal was changed behind our back without our undo having been sent:
// the kitty keyboard mode is a stack, so then its flags are set, not pushed again.
struct Mode {
    std::string_view on;
    std::string_view undo;
    std::string_view again;
};
constexpr Mode Modes[] = {
    {"\x1b[?25l", "\x1b[?25h", "\x1b[?25l"},       // cursor hidden until the console shows it
    {"", "\x1b[0m", ""},                           // colours set by the frames
    {"", "\x1b[0 q", ""},                          // cursor style set by the frames
    {"\x1b=", "\x1b>", "\x1b="},                   // application keypad
    {"\x1b[?1h", "\x1b[?1l", "\x1b[?1h"},          // application cursor keys
    {"\x1b[?1035l", "\x1b[?1035h", "\x1b[?1035l"}, // keypad digits as SS3 p..y at any Num Lock
    {"\x1b[?1036h", "\x1b[?1036l", "\x1b[?1036h"}, // Alt+key as ESC key
    {"\x1b[?2004h", "\x1b[?2004l", "\x1b[?2004h"}, // bracketed paste
    {"\x1b[>4;1m", "\x1b[>4m", "\x1b[>4;1m"},      // modifyOtherKeys level 1
    {"\x1b[>25u", "\x1b[<u", "\x1b[=25;1u"},       // kitty keyboard protocol: 1 | 8 | 16
};
// Where in Modes the cursor style is: its undo becomes the style the terminal reports.
constexpr size_t CursorStyleMode = 2;
static_assert(Modes[CursorStyleMode].undo == "\x1b[0 q");

constexpr std::string_view PaletteReset = "\x1b]104\x1b\\";

constexpr std::string_view WideProbe = "\x1b[H\xe2\x94\x80\x1b[6n";
// The only answers the width probe can have: row 1, column 2 (narrow) or 3 (wide). Anything
// else that looks like a report is a key (Ctrl+F3 is "CSI 1;5R").
constexpr CursorArea WideProbeAnswers{.first_row = 1, .last_row = 1, .first_col = 2, .last_col = 3};
constexpr std::string_view OtherProbes = "\x1b[?u\x1b[>0q\x1b[?2026$p\x1bP$q q\x1b\\\x1b[c";

// A descriptor of the same terminal as `fd`, opened anew so that O_NONBLOCK stays ours and
// never reaches the shell's descriptor; none if the terminal cannot be opened by name.
UniqueFd OpenNonBlocking(int fd)
{
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0) {
        return {};
    }
    UniqueFd own(::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!own) {
        return {};
    }
    struct stat a {
    }, b{};
    if (::fstat(fd, &a) != 0 || ::fstat(own.get(), &b) != 0 || a.st_rdev != b.st_rdev) {
        return {};
    }
    return own;
}

// Queries of the 16 palette slots; to verify, then the probe colour set into the probe
// slot and that slot queried again.
std::string PaletteQueries(PaletteProbe probe)
{
    std::string out;
    if (probe == PaletteProbe::None) {
        return out;
    }
    for (int s = 0; s < 16; ++s) {
        out += "\x1b]4;" + std::to_string(s) + ";?\x1b\\";
    }
    if (probe == PaletteProbe::ReadAndVerify) {
        PaletteSlots set{};
        set[PaletteProbeSlot] = PaletteProbeRgb;
        AppendPaletteSet(set, out);
        out += "\x1b]4;" + std::to_string(PaletteProbeSlot) + ";?\x1b\\";
    }
    return out;
}

// Opens the session, unless the environment already shows that the terminal is unusable.
std::unique_ptr<TerminalSession> OpenSession(const TerminalOptions& options)
{
    if (const auto why = Unusable(options.env)) {
        throw TerminalUnavailable(*why);
    }
    return std::make_unique<TerminalSession>(options.in_fd, options.out_fd);
}

} // namespace

TerminalHost::TerminalHost(const TerminalOptions& options)
    : session_(OpenSession(options)),
      decoder_(InputOptions{.erase_is_ctrl_h = session_->saved().c_cc[VERASE] == 0x08,
                            .esc_timeout_ms = options.esc_timeout_ms,
                            .cp437 = options.charset == Charset::Cp437}),
      renderer_(RenderOptions{.mode = ColourMode::TrueColour,
                              .blink_as_bright = options.blink_as_bright,
                              .cp437 = options.charset == Charset::Cp437,
                              .notice_offers_esc = true})
{
    const int64_t start_ms = NowMs();
    own_write_fd_ = OpenNonBlocking(options.out_fd);
    write_fd_ = own_write_fd_ ? own_write_fd_.get() : options.out_fd;
    pending_.reserve(2 * ScreenWriter::MaxFrameBytes);
    for (const Mode& m : Modes) {
        session_->PushUndo(m.undo);
        modes_on_ += m.on;
        modes_again_ += m.again;
    }
    ReadSize();
    Probe(options);
    traits_.startup_ms = NowMs() - start_ms;
}

TerminalHost::~TerminalHost()
{
    End(BelowShown());
}

void TerminalHost::Probe(const TerminalOptions& options)
{
    palette_probe_ = PaletteProbeFor(options.colour, options.env);
    std::string probe = modes_on_;
    // A code page 437 terminal draws every glyph one cell wide, and "─" in UTF-8 is not
    // one of its glyphs.
    const bool ask_width = options.charset == Charset::Utf8;
    if (ask_width) {
        probe += WideProbe;
    }
    probe += PaletteQueries(palette_probe_);
    probe += OtherProbes;
    decoder_.ExpectCursorReport(ask_width, WideProbeAnswers);
    awaiting_cursor_report_ = ask_width;
    WriteAll(session_->out_fd(), probe);

    const int64_t deadline = NowMs() + ProbeWaitMs;
    cursor_report_until_ms_ = NowMs() + CursorReportWaitMs;
    probing_ = true;
    while (!replies_.device_attributes) {
        const int64_t now = NowMs();
        if (now >= deadline) {
            break;
        }
        PollOnce(InputWaitMs(now, deadline));
        TakeEvents(nullptr);
    }
    probing_ = false;

    traits_ = DecideTraits(replies_, options.colour, options.env);
    if (palette_probe_ == PaletteProbe::ReadAndVerify) {
        // The probe slot back as it was.
        std::string undo_probe;
        if (const auto& original = replies_.slots[PaletteProbeSlot]) {
            PaletteSlots slot{};
            slot[PaletteProbeSlot] = *original;
            AppendPaletteSet(slot, undo_probe);
        } else {
            undo_probe = "\x1b]104;" + std::to_string(PaletteProbeSlot) + "\x1b\\";
        }
        WriteAll(session_->out_fd(), undo_probe + "\x1b[0m");
    }
    if (traits_.colour == ColourMode::Palette) {
        // At the end the slots go back to what they were, then to the terminal's own
        // defaults: a terminal that ignores the reset still keeps the user's colours.
        std::string undo;
        AppendPaletteSet(replies_.slots, undo);
        undo += PaletteReset;
        session_->PushUndo(undo);
    }
    renderer_.SetColourMode(traits_.colour);
    renderer_.SetWideAmbiguous(traits_.wide_ambiguous);
    renderer_.SetSynchronized(traits_.synchronized);
    renderer_.SetBackColourErase(traits_.back_colour_erase);
}

void TerminalHost::TakePaletteReply(std::string_view text)
{
    const auto reply = ParsePaletteReply(text);
    if (replies_.device_attributes || !reply || reply->first >= 16) {
        return; // late, or not one of ours
    }
    auto& slot = replies_.slots[static_cast<size_t>(reply->first)];
    if (!slot) {
        slot = reply->second;
    } else if (palette_probe_ == PaletteProbe::ReadAndVerify && reply->first == PaletteProbeSlot) {
        replies_.probe_read_back = reply->second;
    }
}

void TerminalHost::TakeProbeReply(const TermEvent& event)
{
    using T = TermEvent::Type;
    switch (event.type) {
    case T::DeviceAttributes: replies_.device_attributes = true; break;
    case T::PaletteReply: TakePaletteReply(event.text); break;
    case T::KittyFlags: replies_.kitty_flags = true; break;
    case T::TerminalVersion: replies_.version = event.text; break;
    case T::CursorStyle:
        session_->SetUndo(CursorStyleMode, "\x1b[" + std::to_string(event.value) + " q");
        break;
    case T::ModeReport:
        if (event.mode == 2026) {
            replies_.synchronized_state = event.value;
        }
        break;
    default: break;
    }
}

void TerminalHost::TakeCursorReport(const TermEvent& event)
{
    if (!awaiting_cursor_report_) {
        return;
    }
    replies_.cursor_col = event.col;
    traits_.wide_ambiguous = DrawsAmbiguousWide(event.col);
    renderer_.SetWideAmbiguous(traits_.wide_ambiguous);
    awaiting_cursor_report_ = false;
    decoder_.ExpectCursorReport(false);
}

int TerminalHost::InputWaitMs(int64_t now_ms, int64_t deadline_ms) const
{
    int timeout = -1;
    if (deadline_ms >= 0) {
        timeout = static_cast<int>(std::clamp<int64_t>(deadline_ms - now_ms, 0, INT_MAX));
    }
    const int pending_input = decoder_.MsUntilTimeout(now_ms);
    if (pending_input >= 0) {
        const int wait = std::max(pending_input, 1);
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    return timeout;
}

int64_t TerminalHost::NowMs()
{
    return MonotonicMs();
}

void TerminalHost::ReadSize()
{
    winsize ws{};
    if (::ioctl(session_->out_fd(), TIOCGWINSZ, &ws) == 0) {
        renderer_.SetTerminalSize(ws.ws_col, ws.ws_row);
        // Row 25 of every screen is border art only: a terminal of 24 rows shows rows 1-24.
        rows_shown_ = ws.ws_row == 0 || ws.ws_row >= ScreenRows ? ScreenRows : ScreenRows - 1;
        renderer_.SetRows(rows_shown_);
    }
}

void TerminalHost::RenderLatest() noexcept
{
    if (!have_latest_ || ended_) {
        return;
    }
    if (bell_) {
        pending_.push_back('\a');
        bell_ = false;
    }
    renderer_.Render(latest_, pending_);
    dirty_ = false;
}

void TerminalHost::Flush() noexcept
{
    while (pending_at_ < pending_.size()) {
        if (!own_write_fd_) {
            pollfd p{write_fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) <= 0) {
                return;
            }
        }
        const ssize_t n =
            ::write(write_fd_, pending_.data() + pending_at_, pending_.size() - pending_at_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        if (n <= 0) {
            pending_at_ = pending_.size(); // the terminal is gone; input will tell
            break;
        }
        pending_at_ += static_cast<size_t>(n);
    }
    pending_.clear();
    pending_at_ = 0;
}

void TerminalHost::FlushFrames() noexcept
{
    Flush();
    if (pending_.empty() && dirty_) {
        RenderLatest();
        Flush();
    }
}

void TerminalHost::DrainOutput(int64_t limit_ms) noexcept
{
    const int64_t until = NowMs() + limit_ms;
    for (;;) {
        FlushFrames();
        const int64_t now = NowMs();
        if (pending_.empty() || now >= until) {
            return;
        }
        pollfd p{write_fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(until - now));
    }
}

void TerminalHost::Present(const TextScreen& screen)
{
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    HandleSignals();
    FlushFrames();
}

void TerminalHost::HandleSignals()
{
    if (ended_) {
        return;
    }
    bool repaint = session_->TakeResized();
    if (session_->TakeSuspendRequest()) {
        SuspendNow();
        repaint = false;
    }
    switch (session_->RetakeIfChanged()) {
    case TerminalSession::Retake::Unchanged: break;
    case TerminalSession::Retake::Retaken:
        pending_ += modes_again_;
        repaint = true;
        break;
    case TerminalSession::Retake::Failed: Gone();
    }
    if (repaint) {
        RepaintAll();
    }
}

void TerminalHost::RepaintAll()
{
    ReadSize();
    renderer_.Invalidate();
    if (have_latest_) {
        dirty_ = true;
        FlushFrames();
    }
}

void TerminalHost::SuspendNow()
{
    DrainOutput(500);
    if (!pending_.empty()) {
        // The rest of a frame the terminal did not take in time is dropped; cancel the
        // sequence it may have left half written before the restore.
        WriteAll(write_fd_, "\x18");
    }
    if (!session_->Suspend()) {
        Gone();
    }
    // Back from the stop: the terminal was handed back; take it again from scratch.
    pending_.clear();
    pending_at_ = 0;
    pending_ += modes_on_;
    RepaintAll();
}

void TerminalHost::ReadInput()
{
    char buf[4096];
    const ssize_t n = ::read(session_->in_fd(), buf, sizeof buf);
    if (n > 0) {
        decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), NowMs());
        return;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        Gone();
    }
}

void TerminalHost::Gone()
{
    ended_ = true;
    session_->Restore();
    throw TerminalGone("the terminal went away");
}

void TerminalHost::Deliver(const TermEvent& event, KeySink& sink)
{
    using T = TermEvent::Type;
    switch (event.type) {
    case T::Key:
        if (!renderer_.Fits()) {
            // The screen is not shown: keys would act unseen. Esc quits, as the notice says.
            if (event.key == KeyEsc) {
                End(BelowShown());
                throw TerminalQuit{};
            }
            break;
        }
        sink.Key(event.key);
        for (const char c : event.text) {
            sink.Key(KeyOfChar(static_cast<uint8_t>(c)));
        }
        break;
    case T::Break: sink.Break(); break;
    case T::Paste:
        if (!paste_continues_) {
            ++paste_number_;
        }
        paste_continues_ = decoder_.InPaste();
        if (!renderer_.Fits()) {
            break; // unseen, like keys
        }
        for (const char c : event.paste) {
            const auto b = static_cast<uint8_t>(c);
            sink.PastedKey(b == 0x0D ? KeyEnter : KeyOfChar(b), paste_number_);
        }
        break;
    case T::Suspend: SuspendNow(); break;
    default: break; // answers to probes never come this way
    }
}

int TerminalHost::TakeEvents(KeySink* sink)
{
    int delivered = 0;
    while (auto event = decoder_.Next(NowMs())) {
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
                TakeProbeReply(*event);
            }
            continue; // a late answer: start-up has decided without it
        case T::Key:
        case T::Break:
        case T::Suspend:
        case T::Paste: break;
        }
        if (sink == nullptr) {
            early_.push_back(std::move(*event));
            continue;
        }
        const bool input =
            event->type != T::Suspend && (event->type != T::Paste || !event->paste.empty());
        Deliver(*event, *sink);
        delivered += input ? 1 : 0;
    }
    return delivered;
}

int TerminalHost::DeliverEvents(KeySink& sink)
{
    int delivered = 0;
    while (!early_.empty()) {
        const TermEvent event = std::move(early_.front());
        early_.pop_front();
        Deliver(event, sink);
        ++delivered;
    }
    if (awaiting_cursor_report_ && NowMs() >= cursor_report_until_ms_) {
        awaiting_cursor_report_ = false;
        decoder_.ExpectCursorReport(false);
    }
    return delivered + TakeEvents(&sink);
}

void TerminalHost::PollOnce(int timeout_ms)
{
    pollfd fds[3] = {
        {session_->in_fd(), POLLIN, 0}, {session_->wake_fd(), POLLIN, 0}, {write_fd_, POLLOUT, 0}};
    const nfds_t count = pending_.empty() ? 2 : 3;
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) {
            HandleSignals();
        }
        return;
    }
    if (fds[1].revents != 0) {
        session_->DrainWake();
        HandleSignals();
    }
    if (count == 3 && fds[2].revents != 0) {
        FlushFrames();
    }
    if ((fds[0].revents & POLLIN) != 0) {
        ReadInput();
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        Gone();
    }
}

void TerminalHost::Poll(KeySink& sink)
{
    HandleSignals();
    PollOnce(0);
    DeliverEvents(sink);
}

void TerminalHost::Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input)
{
    int delivered = DeliverEvents(sink);
    for (int64_t now = NowMs(); !WaitDone(delivered, wake_on_input, now, deadline_ms);
         now = NowMs()) {
        PollOnce(InputWaitMs(now, deadline_ms));
        delivered += DeliverEvents(sink);
    }
}

void TerminalHost::End(std::string_view extra)
{
    if (ended_) {
        return;
    }
    DrainOutput(DrainAtEndMs);
    ended_ = true;
    session_->Restore(extra);
}

void TerminalHost::RepaintInOwnColours()
{
    // The last frame in colours of its own, so that resetting the palette slots leaves it
    // as it looks now.
    if (renderer_.colour_mode() == ColourMode::Palette) {
        renderer_.SetColourMode(ColourMode::TrueColour);
        dirty_ = have_latest_;
    }
}

void TerminalHost::Finish(const TextScreen& screen)
{
    if (ended_) {
        return;
    }
    RepaintInOwnColours();
    latest_ = screen;
    have_latest_ = true;
    dirty_ = true;
    DrainOutput(DrainAtEndMs);
    std::string extra = CursorToScreenCursor(screen, rows_shown_);
    if (CursorIsHidden(screen.cursor_shape)) {
        extra += "\x1b[?25l";
    }
    ended_ = true;
    session_->Restore(extra);
}

void TerminalHost::RestoreBelowScreen()
{
    if (!ended_) {
        RepaintInOwnColours();
    }
    End(BelowShown());
}

std::string TerminalHost::BelowShown() const
{
    const int notice = renderer_.notice_lines();
    return CursorTo(notice > 0 ? notice : rows_shown_, 1) + "\r\n";
}

} // namespace korveld
