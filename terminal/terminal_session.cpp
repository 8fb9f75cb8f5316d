// The terminal session: raw mode, the undo stack and the signal handlers.
//
// What a handler may do is limited to async-signal-safe calls: the emergency restore
// writes a byte string prepared in advance and calls tcsetattr, nothing else; a lock-free
// flag makes sure it runs once per time the terminal was taken. The string opens with CAN
// (0x18), which cancels an escape sequence a frame may have left half written, and ends
// with the cursor on the line below the 80x25 screen so a shell prompt does not land in it.
//
//   every signal whose default action ends the process (SIGTERM SIGHUP SIGINT SIGQUIT
//   SIGUSR1 SIGALRM SIGPIPE ..., the real-time signals, the crash signals SIGSEGV SIGBUS
//   SIGFPE SIGILL SIGABRT SIGTRAP SIGSYS), unless it was ignored when the session began:
//       on another thread than the main one: passed on to the main thread, which does
//       the rest (the other thread waits for the end)
//       restore, default action, unblock, raise again (the exit status shows the signal)
//   SIGINT SIGQUIT sent by the terminal itself (si_code SI_KERNEL) while the session
//       lasts: the break key typed in a moment when the terminal's signal keys were on
//       (around a suspend and resume, or after the last restore): swallowed, and the loop
//       told to check the terminal's settings
//   SIGTSTP SIGTTIN: the loop is told to suspend; the main thread then restores, stops,
//       and re-enters once continued in the foreground (Suspend)
//   SIGCONT: counted; outside a suspend of ours the loop checks the terminal's settings
//       and re-enters only if they changed (a stray SIGCONT changes nothing)
//   SIGWINCH: tell the loop to read the size again
//   SIGTTOU: ignored, so that tcsetattr from the background cannot stop the process
// The loop learns of a signal through a flag and one byte on a pipe it polls.
//
// A suspend runs on the main thread with SIGTSTP, SIGTTIN and SIGCONT blocked: restore,
// raise the stop signal with its default action and unblock it alone (the process stops
// there), and on continuing look whether a SIGCONT is pending (it really stopped) and
// whether the process is in the terminal's foreground; if it was continued in the
// background it stops again. Then raw mode (checked, retried), and the stop keys typed
// meanwhile are dropped.
#include "terminal/terminal_session.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "console/raw_mode.h"

namespace korveld {

namespace {

// Signals whose default action ends the process, apart from the real-time ones.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
constexpr int JobSignals[] = {SIGTSTP, SIGTTIN, SIGCONT, SIGWINCH, SIGTTOU};
constexpr size_t EmergencyCapacity = 1024;
constexpr int RawAttempts = 5;
constexpr int MainThreadWaitMs = 2000;

// Everything a handler reads, set up before the handlers are installed.
struct Emergency {
    int in_fd = -1;
    int out_fd = -1;
    pid_t main_tid = 0;
    termios saved{};
    char bytes[EmergencyCapacity] = {};
    size_t length = 0;
};

Emergency g_emergency;
std::atomic<bool> g_armed{false};       // the terminal is ours: raw, modes on
std::atomic<bool> g_active{false};      // a session exists
std::atomic<bool> g_handed_back{false}; // restored for a suspend, not yet taken again
std::atomic<unsigned> g_continues{0};
volatile sig_atomic_t g_suspend_asked = 0;
volatile sig_atomic_t g_check_settings = 0;
volatile sig_atomic_t g_resized = 0;
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);

std::terminate_handler g_previous_terminate = nullptr;

template <typename F> void ForEachEndingSignal(F f)
{
    for (const int sig : EndingSignals) {
        f(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        f(sig);
    }
}

// The handled signals that come from outside the thread. The faults (and SIGABRT, which
// abort() unblocks anyway) are left out: a fault while blocked ends the process at once,
// without the handler.
sigset_t AsyncSignals()
{
    sigset_t set;
    sigemptyset(&set);
    ForEachEndingSignal([&](int sig) { sigaddset(&set, sig); });
    for (const int sig : JobSignals) {
        sigaddset(&set, sig);
    }
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        sigdelset(&set, sig);
    }
    return set;
}

// Restores the terminal if it is still ours. Async-signal-safe.
bool EmergencyRestore()
{
    if (!g_armed.exchange(false)) {
        return false;
    }
    WriteAll(g_emergency.out_fd, std::string_view(g_emergency.bytes, g_emergency.length));
    ::tcsetattr(g_emergency.in_fd, TCSANOW, &g_emergency.saved);
    return true;
}

void Wake()
{
    SignalWake::Wake();
}

void Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool OnMainThread()
{
    return ::gettid() == g_emergency.main_tid;
}

void OnEndingSignal(int sig, siginfo_t* info, void*)
{
    const int saved_errno = errno;
    const bool from_terminal = info != nullptr && info->si_code == SI_KERNEL;
    if ((sig == SIGINT || sig == SIGQUIT) && from_terminal && g_active.load()) {
        g_check_settings = 1;
        Wake();
        errno = saved_errno;
        return;
    }
    if (!OnMainThread() && g_active.load()) {
        // Only the main thread touches the terminal. It ends the process; should it never
        // get to, this thread does after a while.
        ::tgkill(::getpid(), g_emergency.main_tid, sig);
        for (int waited_ms = 0; waited_ms < MainThreadWaitMs; waited_ms += 10) {
            const timespec step{0, 10'000'000};
            ::nanosleep(&step, nullptr);
        }
    }
    EmergencyRestore();
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);
    errno = saved_errno;
}

// A signal whose work waits for the main thread (a stop asked for, a resize): raises `flag`
// and wakes the wait.
template <volatile sig_atomic_t& flag> void RaiseAndWake(int, siginfo_t*, void*)
{
    const int saved_errno = errno;
    flag = 1;
    Wake();
    errno = saved_errno;
}

void OnContinue(int, siginfo_t*, void*)
{
    const int saved_errno = errno;
    g_continues.fetch_add(1);
    if (g_active.load() && !g_handed_back.load()) {
        g_check_settings = 1;
        Wake();
    }
    errno = saved_errno;
}

void OnExit()
{
    EmergencyRestore();
}

[[noreturn]] void OnTerminate()
{
    EmergencyRestore();
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

// Blocks signals in the calling thread for as long as it lives.
class Blocked {
  public:
    explicit Blocked(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &old_); }
    ~Blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

  private:
    sigset_t old_;
};

bool InForeground(int fd)
{
    const pid_t foreground = ::tcgetpgrp(fd);
    return foreground < 0 || foreground == ::getpgrp(); // no job control: always
}

// Takes a pending `sig` (blocked in this thread) without running its handler; its si_code
// in `code`. False when none is pending.
bool TakePending(int sig, int* code = nullptr)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    siginfo_t info{};
    const timespec now{0, 0};
    if (::sigtimedwait(&one, &info, &now) != sig) {
        return false;
    }
    if (code != nullptr) {
        *code = info.si_code;
    }
    return true;
}

// True when the process group has a member whose parent, in another group of the same
// session, can continue it: then the kernel keeps the group's stops (it discards them in
// an orphaned group). Only this process's parent is asked, which is the shell that
// started it as a job.
bool StopsAreKept()
{
    const pid_t parent = ::getppid();
    return ::getpgid(parent) != ::getpgrp() && ::getsid(parent) == ::getsid(0);
}

// Pre: `sig` and SIGCONT are blocked in this thread. Stops the process with `sig` and its
// default action; returns once continued, or at once where the kernel discards the stop
// (an orphaned process group). True if it was continued. A pending SIGCONT is the sign of
// a continue, but a stop signal sent just after the continue discards it; where the
// group's stops are kept, having come back is sign enough.
bool StopOnce(int sig)
{
    const unsigned continues = g_continues.load();
    struct sigaction dfl {
    }, old{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &old);
    ::raise(sig); // pending while blocked
    Unblock(sig); // stops here
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    sigaction(sig, &old, nullptr);
    const bool continued = TakePending(SIGCONT);
    return continued || g_continues.load() != continues || // another thread took it
           StopsAreKept();
}

// Pre: as StopOnce. Stops with `sig` until continued in the foreground of `fd`; false if
// the process is in the background and cannot stop.
bool StopUntilForeground(int fd, int sig)
{
    for (;;) {
        const bool continued = StopOnce(sig);
        if (InForeground(fd)) {
            return true;
        }
        if (!continued) {
            return false;
        }
        sig = SIGTTOU; // continued in the background: wait for the foreground
    }
}

bool SameRawSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & (CSIZE | PARENB)) == (b.c_cflag & (CSIZE | PARENB)) &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

} // namespace

std::string RestoreBytes(const std::vector<std::string>& undo)
{
    std::string out;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        out += *it;
    }
    return out;
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads()
{
    const sigset_t set = AsyncSignals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads()
{
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

TerminalSession::TerminalSession(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd)
{
    if (::isatty(in_fd) == 0) {
        throw TerminalUnavailable(in_fd == 0 ? "standard input is not a terminal"
                                             : "the input is not a terminal");
    }
    if (::isatty(out_fd) == 0) {
        throw TerminalUnavailable(out_fd == 1 ? "standard output is not a terminal"
                                              : "the output is not a terminal");
    }
    assert(!g_active.load() && "one terminal session at a time");
    if (!InForeground(in_fd)) {
        // Started in the background: wait to be brought to the foreground, as a program
        // that writes to the terminal from the background is stopped.
        sigset_t stop_and_continue;
        sigemptyset(&stop_and_continue);
        sigaddset(&stop_and_continue, SIGTTOU);
        sigaddset(&stop_and_continue, SIGCONT);
        const Blocked blocked(stop_and_continue);
        if (!StopUntilForeground(in_fd, SIGTTOU)) {
            throw TerminalUnavailable("the terminal belongs to another job; run korveld in "
                                      "the foreground");
        }
    }
    if (::tcgetattr(in_fd, &saved_) != 0) {
        throw TerminalUnavailable(std::string("cannot read the terminal's settings: ") +
                                  std::strerror(errno));
    }
    try {
        wake_.emplace();
    } catch (const std::system_error& e) {
        throw TerminalUnavailable(e.what());
    }

    raw_ = RawMode(saved_);

    {
        const Blocked blocked(AsyncSignals());
        g_emergency.in_fd = in_fd;
        g_emergency.out_fd = out_fd;
        g_emergency.main_tid = ::gettid();
        g_emergency.saved = saved_;
        PrepareEmergency();
        g_suspend_asked = 0;
        g_check_settings = 0;
        g_resized = 0;
        g_handed_back = false;
        g_active = true;
        // A signal the parent chose to ignore (SIGHUP under nohup) stays ignored.
        ForEachEndingSignal([this](int sig) { wake_->Catch(sig, OnEndingSignal, true); });
        wake_->Catch(SIGTSTP, RaiseAndWake<g_suspend_asked>);
        wake_->Catch(SIGTTIN, RaiseAndWake<g_suspend_asked>);
        wake_->Catch(SIGCONT, OnContinue);
        wake_->Catch(SIGWINCH, RaiseAndWake<g_resized>);
        wake_->Ignore(SIGTTOU);
        static const bool registered = [] {
            std::atexit(OnExit);
            return true;
        }();
        (void)registered;
        g_previous_terminate = std::set_terminate(OnTerminate);
    }
    if (!EnterRaw()) { // keys typed ahead stay
        const int err = errno;
        TearDown();
        throw TerminalUnavailable(std::string("cannot set the terminal to raw mode: ") +
                                  std::strerror(err));
    }
    g_armed = true;
}

TerminalSession::~TerminalSession()
{
    Restore();
    TearDown();
}

void TerminalSession::TearDown()
{
    if (!wake_) {
        return;
    }
    const Blocked blocked(AsyncSignals());
    wake_.reset();
    std::set_terminate(g_previous_terminate);
    g_active = false;
}

void TerminalSession::PrepareEmergency()
{
    constexpr std::string_view Cancel = "\x18";
    constexpr std::string_view BelowScreen = "\x1b[25;1H\r\n";
    const std::string bytes = std::string(Cancel) + RestoreBytes(undo_) + std::string(BelowScreen);
    assert(bytes.size() <= EmergencyCapacity);
    g_emergency.length = std::min(bytes.size(), EmergencyCapacity);
    std::memcpy(g_emergency.bytes, bytes.data(), g_emergency.length);
}

void TerminalSession::PushUndo(std::string_view undo)
{
    undo_.emplace_back(undo);
    const Blocked blocked(AsyncSignals());
    PrepareEmergency();
}

void TerminalSession::Restore(std::string_view extra)
{
    if (!g_armed.exchange(false)) {
        return;
    }
    const std::string bytes = RestoreBytes(undo_) + std::string(extra);
    WriteAll(out_fd_, bytes);
    ::tcsetattr(in_fd_, TCSADRAIN, &saved_);
}

void TerminalSession::SetUndo(size_t index, std::string_view undo)
{
    assert(index < undo_.size());
    undo_[index] = undo;
    const Blocked blocked(AsyncSignals());
    PrepareEmergency();
}

bool TerminalSession::restored() const
{
    return !g_armed.load();
}

bool TerminalSession::EnterRaw()
{
    for (int attempt = 0; attempt < RawAttempts; ++attempt) {
        if (::tcsetattr(in_fd_, TCSADRAIN, &raw_) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // tcsetattr succeeds when any of the settings took; look that all did.
        termios now{};
        if (::tcgetattr(in_fd_, &now) == 0 && SameRawSettings(now, raw_)) {
            return true;
        }
    }
    errno = EIO;
    return false;
}

bool TerminalSession::Suspend()
{
    sigset_t job;
    sigemptyset(&job);
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
        sigaddset(&job, sig);
    }
    const Blocked blocked(job);
    g_handed_back = true;
    Restore();
    const bool foreground = StopUntilForeground(in_fd_, SIGTSTP);
    const bool taken = foreground && EnterRaw();
    if (taken) {
        g_armed = true;
    }
    // A stop key typed while the terminal's signal keys were on was meant for the stop
    // just made; one sent from outside asks for another.
    for (const int sig : {SIGTSTP, SIGTTIN}) {
        int code = 0;
        while (TakePending(sig, &code)) {
            if (code != SI_KERNEL) {
                g_suspend_asked = 1;
            }
        }
    }
    g_check_settings = 0;
    g_handed_back = false;
    return taken;
}

bool TerminalSession::TakeSuspendRequest()
{
    if (g_suspend_asked == 0) {
        return false;
    }
    g_suspend_asked = 0;
    return true;
}

bool TerminalSession::TakeResized()
{
    if (g_resized == 0) {
        return false;
    }
    g_resized = 0;
    return true;
}

TerminalSession::Retake TerminalSession::RetakeIfChanged()
{
    if (g_check_settings == 0) {
        return Retake::Unchanged;
    }
    g_check_settings = 0;
    if (!g_armed.load()) {
        return Retake::Unchanged; // handed back for good
    }
    termios now{};
    if (::tcgetattr(in_fd_, &now) != 0) {
        return Retake::Failed;
    }
    if (SameRawSettings(now, raw_)) {
        return Retake::Unchanged;
    }
    return EnterRaw() ? Retake::Retaken : Retake::Failed;
}

void TerminalSession::DrainWake()
{
    wake_->Drain();
}

} // namespace korveld
