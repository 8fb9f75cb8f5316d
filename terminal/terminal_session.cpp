// The terminal session: raw mode, the undo stack and the signal handlers.
//
// What a handler may do is limited to async-signal-safe calls: the emergency restore
// writes a byte string prepared in advance and calls tcsetattr, nothing else; a lock-free
// flag makes sure it runs once per time the terminal was taken. The string opens with CAN
// (0x18), which cancels an escape sequence a frame may have left half written, and ends
// with the cursor on the line below the 80x25 screen so a shell prompt does not land in it.
//
//   SIGTERM SIGHUP SIGINT SIGQUIT, SIGSEGV SIGBUS SIGFPE SIGILL SIGABRT:
//       restore, default action, unblock, raise again (the exit status shows the signal)
//   SIGTSTP: restore, default action, unblock, raise (the process stops here); on
//       continuing the handler is put back and the loop is told to re-enter
//   SIGCONT: tell the loop to re-enter (a stop by SIGSTOP leaves the terminal as it was,
//       but the shell may have changed it meanwhile)
//   SIGWINCH: tell the loop to read the size again
//   SIGTTOU: ignored, so that tcsetattr from the background cannot stop the process
// The loop learns of a signal through a flag and one byte on a pipe it polls.
#include "terminal/terminal_session.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace korveld {

namespace {

constexpr int FatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV,
                                SIGBUS,  SIGFPE, SIGILL, SIGABRT};
constexpr int OtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH, SIGTTOU};
constexpr size_t EmergencyCapacity = 1024;

// Everything a handler reads, set up before the handlers are installed.
struct Emergency {
    int in_fd = -1;
    int out_fd = -1;
    int wake_fd = -1;
    termios saved{};
    char bytes[EmergencyCapacity] = {};
    size_t length = 0;
};

Emergency g_emergency;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_active{false};
volatile sig_atomic_t g_resumed = 0;
volatile sig_atomic_t g_resized = 0;
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;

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
    if (g_emergency.wake_fd >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_emergency.wake_fd, &b, 1);
    }
}

void Unblock(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnFatalSignal(int sig)
{
    EmergencyRestore();
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig);
}

void OnStopSignal(int sig);

void InstallStopHandler()
{
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, nullptr);
}

void OnStopSignal(int sig)
{
    const int saved_errno = errno;
    const bool was_ours = EmergencyRestore();
    ::signal(sig, SIG_DFL);
    Unblock(sig);
    ::raise(sig); // stops here until SIGCONT
    InstallStopHandler();
    if (was_ours) {
        g_resumed = 1;
        Wake();
    }
    errno = saved_errno;
}

void OnContinue(int)
{
    const int saved_errno = errno;
    if (g_active.load()) {
        g_resumed = 1;
        Wake();
    }
    errno = saved_errno;
}

void OnWindowChange(int)
{
    const int saved_errno = errno;
    g_resized = 1;
    Wake();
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

void Install(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
}

// Blocks the handled signals while the emergency bytes change.
class SignalsBlocked {
  public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : FatalSignals) {
            sigaddset(&set, sig);
        }
        for (const int sig : OtherSignals) {
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

} // namespace

std::string RestoreBytes(const std::vector<std::string>& undo)
{
    std::string out;
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
        out += *it;
    }
    return out;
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
    if (::tcgetattr(in_fd, &saved_) != 0) {
        throw TerminalUnavailable(std::string("cannot read the terminal's settings: ") +
                                  std::strerror(errno));
    }
    assert(!g_active.load() && "one terminal session at a time");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw TerminalUnavailable(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    wake_read_.Reset(pipe_fds[0]);
    wake_write_.Reset(pipe_fds[1]);

    raw_ = saved_;
    raw_.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw_.c_cflag |= CS8;
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;

    {
        const SignalsBlocked blocked;
        g_emergency.in_fd = in_fd;
        g_emergency.out_fd = out_fd;
        g_emergency.wake_fd = wake_write_.get();
        g_emergency.saved = saved_;
        PrepareEmergency();
        g_resumed = 0;
        g_resized = 0;
        g_active = true;
        for (const int sig : FatalSignals) {
            Install(sig, OnFatalSignal);
        }
        Install(SIGTSTP, OnStopSignal);
        Install(SIGCONT, OnContinue);
        Install(SIGWINCH, OnWindowChange);
        Install(SIGTTOU, SIG_IGN);
        static const bool registered = [] {
            std::atexit(OnExit);
            return true;
        }();
        (void)registered;
        g_previous_terminate = std::set_terminate(OnTerminate);
    }
    if (::tcsetattr(in_fd, TCSADRAIN, &raw_) != 0) { // keys typed ahead stay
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
    if (!wake_read_) {
        return;
    }
    {
        const SignalsBlocked blocked;
        for (const int sig : FatalSignals) {
            sigaction(sig, &g_previous[sig], nullptr);
        }
        for (const int sig : OtherSignals) {
            sigaction(sig, &g_previous[sig], nullptr);
        }
        std::set_terminate(g_previous_terminate);
        g_active = false;
        g_emergency.wake_fd = -1;
    }
    wake_read_.Reset();
    wake_write_.Reset();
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
    const SignalsBlocked blocked;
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

bool TerminalSession::restored() const
{
    return !g_armed.load();
}

void TerminalSession::Suspend()
{
    ::raise(SIGTSTP);
}

bool TerminalSession::TakeResumed()
{
    if (g_resumed == 0) {
        return false;
    }
    g_resumed = 0;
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

void TerminalSession::DrainWake()
{
    char buf[64];
    while (::read(wake_read_.get(), buf, sizeof buf) > 0) {
    }
}

void TerminalSession::Reenter()
{
    ::tcsetattr(in_fd_, TCSADRAIN, &raw_);
    g_armed = true;
}

} // namespace korveld
