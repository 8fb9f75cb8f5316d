// The terminal host: the session and the terminal's own line under the line host.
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
//   CSI ? n $ p          before the modes are switched on: the state of each private mode
//                        the program changes, put back at the end (else the default)
//   CSI c                device attributes
// Keys typed meanwhile are kept for the program.
//
// Output never blocks: frames go through a descriptor of our own in non-blocking mode.
#include "terminal/terminal_host.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// `decrqm`: the private mode's number where the terminal can say what it was (DECRQM);
// its undo then puts back that state, not the default.
struct Mode {
    std::string_view on;
    std::string_view undo;
    std::string_view again;
    int decrqm = 0;
};
constexpr Mode Modes[] = {
    {"\x1b[?25l", "\x1b[?25h", "\x1b[?25l", 25}, // cursor hidden until the console shows it
    {"", "\x1b[0m", ""},                         // colours set by the frames
    {"", "\x1b[0 q", ""},                        // cursor style set by the frames
    {"\x1b=", "\x1b>", "\x1b="},                 // application keypad
    {"\x1b[?1h", "\x1b[?1l", "\x1b[?1h", 1},     // application cursor keys
    {"\x1b[?1035l", "\x1b[?1035h", "\x1b[?1035l",
     1035}, // keypad digits as SS3 p..y at any Num Lock
    {"\x1b[?1036h", "\x1b[?1036l", "\x1b[?1036h", 1036}, // Alt+key as ESC key
    {"\x1b[?2004h", "\x1b[?2004l", "\x1b[?2004h", 2004}, // bracketed paste
    {"\x1b[>4;1m", "\x1b[>4m", "\x1b[>4;1m"},            // modifyOtherKeys level 1
    {"\x1b[>25u", "\x1b[<u", "\x1b[=25;1u"},             // kitty keyboard protocol: 1 | 8 | 16
};

// The queries of the modes' states before the program changes them.
std::string ModeQueries()
{
    std::string out;
    for (const Mode& m : Modes) {
        if (m.decrqm != 0) {
            out += "\x1b[?" + std::to_string(m.decrqm) + "$p";
        }
    }
    return out;
}
// Where in Modes the cursor style is: its undo becomes the style the terminal reports.
constexpr size_t CursorStyleMode = 2;
static_assert(Modes[CursorStyleMode].undo == "\x1b[0 q");

constexpr std::string_view PaletteReset = "\x1b]104\x1b\\";

constexpr std::string_view WideProbe = "\x1b[H\xe2\x94\x80\x1b[6n";
// The answers the width probe may have are on row 1: column 2 (narrow), 3 (wide), or
// another where the terminal does not take UTF-8 as one glyph (column 4: the bytes as three
// glyphs; column 1: nothing drawn). Anything else that looks like a report is a key (Ctrl+F3
// is "CSI 1;5R").
constexpr CursorArea WideProbeAnswers{.first_row = 1, .last_row = 1, .first_col = 1, .last_col = 4};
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

LineHostOptions LineOptionsOf(const TerminalOptions& options, const TerminalSession& session)
{
    return {.esc_timeout_ms = options.esc_timeout_ms,
            .cp437 = options.charset == Charset::Cp437,
            .bs_is_backspace = session.saved().c_cc[VERASE] == 0x08,
            .suspend_key = true,
            .blink_as_bright = options.blink_as_bright,
            .reduced_motion = options.reduced_motion,
            .notice_offers_esc = true,
            .wake_fd = session.wake_fd()};
}

} // namespace

TerminalLine::TerminalLine(const TerminalSession& session)
    : in_fd_(session.in_fd()), out_fd_(session.out_fd()),
      own_write_fd_(OpenNonBlocking(session.out_fd())),
      write_fd_(own_write_fd_ ? own_write_fd_.get() : session.out_fd())
{
}

Line::Io TerminalLine::Read(std::string& bytes)
{
    return ReadAvailable(in_fd_, bytes);
}

Line::Io TerminalLine::Write(std::string_view bytes, size_t& taken)
{
    taken = 0;
    if (!own_write_fd_) {
        // The shell's own descriptor blocks: write only what it takes at once.
        pollfd p{write_fd_, POLLOUT, 0};
        if (::poll(&p, 1, 0) <= 0) {
            return Io::Ok;
        }
    }
    const ssize_t n = ::write(write_fd_, bytes.data(), bytes.size());
    if (n > 0) {
        taken = static_cast<size_t>(n);
        return Io::Ok;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN) ? Io::Ok : Io::Gone;
}

std::optional<LineSize> TerminalLine::Size() const
{
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) {
        return std::nullopt;
    }
    return LineSize{ws.ws_col, ws.ws_row};
}

detail::TerminalParts::TerminalParts(const TerminalOptions& options)
    : session(OpenSession(options)), terminal_line(*session)
{
}

TerminalHost::TerminalHost(const TerminalOptions& options)
    : TerminalParts(options), LineHost(terminal_line, LineOptionsOf(options, *session))
{
    const int64_t start_ms = NowMs();
    for (const Mode& m : Modes) {
        session->PushUndo(m.undo);
        modes_on_ += m.on;
        modes_again_ += m.again;
    }
    if (const auto size = terminal_line.Size()) {
        SetSize(*size);
    }
    ProbeTerminal(options);
    traits_.startup_ms = NowMs() - start_ms;
}

TerminalHost::~TerminalHost()
{
    End(BelowShown());
}

void TerminalHost::ProbeTerminal(const TerminalOptions& options)
{
    const PaletteProbe palette = PaletteProbeFor(options.colour, options.env);
    // A code page 437 terminal draws every glyph one cell wide, and "─" in UTF-8 is not
    // one of its glyphs.
    const bool ask_width = options.charset == Charset::Utf8;
    // The modes' states are asked before they change: the queries go first.
    ProbePlan plan{.bytes = ModeQueries() + modes_on_,
                   .budget_ms = ProbeWaitMs,
                   .cursor_report = ask_width,
                   .cursor_area = WideProbeAnswers,
                   .cursor_report_ms = CursorReportWaitMs,
                   .width_probe = ask_width};
    if (ask_width) {
        plan.bytes += WideProbe;
    }
    plan.bytes += PaletteQueries(palette);
    plan.bytes += OtherProbes;
    ProbeReplies replies = Probe(plan);
    if (palette != PaletteProbe::ReadAndVerify) {
        replies.probe_read_back.reset();
    }
    // Each mode goes back to the state the terminal said it had (1 set, 2 reset); where it
    // did not say, or its state cannot change (3, 4), to the default.
    for (const auto& [mode, state] : replies.mode_states) {
        for (size_t i = 0; i < std::size(Modes); ++i) {
            if (Modes[i].decrqm == mode && (state == 1 || state == 2)) {
                session->SetUndo(i, "\x1b[?" + std::to_string(mode) + (state == 1 ? "h" : "l"));
            }
        }
    }
    if (replies.cursor_style) {
        session->SetUndo(CursorStyleMode, "\x1b[" + std::to_string(*replies.cursor_style) + " q");
    }

    traits_ = DecideTraits(replies, options.colour, options.env);
    if (palette == PaletteProbe::ReadAndVerify) {
        // The probe slot back as it was.
        std::string undo_probe;
        if (const auto& original = replies.slots[PaletteProbeSlot]) {
            PaletteSlots slot{};
            slot[PaletteProbeSlot] = *original;
            AppendPaletteSet(slot, undo_probe);
        } else {
            undo_probe = "\x1b]104;" + std::to_string(PaletteProbeSlot) + "\x1b\\";
        }
        Send(undo_probe + "\x1b[0m");
    }
    if (traits_.colour == ColourMode::Palette) {
        // At the end the slots go back to what they were, then to the terminal's own
        // defaults: a terminal that ignores the reset still keeps the user's colours.
        std::string undo;
        AppendPaletteSet(replies.slots, undo);
        undo += PaletteReset;
        session->PushUndo(undo);
    }
    Apply(traits_);
}

void TerminalHost::OnWake()
{
    if (frames_ended()) {
        return;
    }
    session->DrainWake();
    bool repaint = session->TakeResized();
    if (session->TakeSuspendRequest()) {
        SuspendNow();
        repaint = false;
    }
    switch (session->RetakeIfChanged()) {
    case TerminalSession::Retake::Unchanged: break;
    case TerminalSession::Retake::Retaken:
        Send(modes_again_);
        repaint = true;
        break;
    case TerminalSession::Retake::Failed:
        EndFrames();
        session->Restore();
        throw RunEnded(EndReason::LineGone);
    }
    if (repaint) {
        if (const auto size = terminal_line.Size()) {
            SetSize(*size);
        }
        RepaintAll();
    }
}

void TerminalHost::SuspendNow()
{
    Drain(500);
    if (output_pending()) {
        // The rest of a frame the terminal did not take in time is dropped; cancel the
        // sequence it may have left half written before the restore.
        WriteAll(terminal_line.write_fd(), "\x18");
    }
    DropPending();
    if (!session->Suspend()) {
        EndFrames();
        throw RunEnded(EndReason::LineGone);
    }
    // Back from the stop: the terminal was handed back; take it again from scratch.
    Send(modes_on_);
    if (const auto size = terminal_line.Size()) {
        SetSize(*size);
    }
    RepaintAll();
}

void TerminalHost::End(std::string_view extra)
{
    if (frames_ended()) {
        return;
    }
    Drain(DrainAtEndMs);
    EndFrames();
    session->Restore(extra);
}

void TerminalHost::RepaintInOwnColours()
{
    // The last frame in colours of its own, so that resetting the palette slots leaves it
    // as it looks now.
    if (writer().colour_mode() == ColourMode::Palette) {
        writer().SetColourMode(ColourMode::TrueColour);
        MarkDirty();
    }
}

void TerminalHost::Finish(const TextScreen& screen)
{
    if (frames_ended()) {
        return;
    }
    RepaintInOwnColours();
    ShowLast(screen, DrainAtEndMs);
    std::string extra = CursorToScreenCursor(screen, rows());
    if (CursorIsHidden(screen.cursor_shape)) {
        extra += "\x1b[?25l";
    }
    EndFrames();
    session->Restore(extra);
}

void TerminalHost::Abandon(EndReason)
{
    End(BelowShown());
}

void TerminalHost::ShowError(std::string_view error_line)
{
    if (!frames_ended()) {
        RepaintInOwnColours();
    }
    End(BelowShown());
    WriteAll(session->out_fd(), error_line);
}

std::string TerminalHost::BelowShown() const
{
    const int notice = writer().notice_lines();
    return CursorTo(notice > 0 ? notice : rows(), 1) + "\r\n";
}

} // namespace korveld
