// The signal wake: one byte on a pipe per signal, a lock-free set of caught signals.
#include "console/signal_wake.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace korveld {

namespace {

// Turns signals into something a loop can poll: a handler sets a bit in a mask and writes a byte
// to a pipe, and Take later empties both. Handlers get no object, so the mask and the pipe's write
// end are globals, shared through lock-free atomics. Actions replaced along the way are stacked,
// and the destructor unwinds them.
std::atomic<int> g_write_fd{-1};
std::atomic<uint64_t> g_caught{0}; // bit sig-1 for signals 1-64
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int sig, siginfo_t*, void*)
{
    SignalWake::Notify(sig);
}

bool SameAction(const struct sigaction& a, const struct sigaction& b)
{
    return (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO) &&
           ((a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction
                                           : a.sa_handler == b.sa_handler);
}

} // namespace

SignalWake::SignalWake()
{
    assert(g_write_fd.load() < 0 && "one signal wake at a time");
    int fds[2];
    // Non-blocking, so that Drain stops at an empty pipe and a handler never hangs on a full one,
    // which is readable anyway.
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    }
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
    g_caught = 0;
    g_write_fd = write_.get();
}

SignalWake::~SignalWake()
{
    // Newest first: for a signal caught twice, undoing the second entry puts the first handler
    // back, which then matches its own entry and gives way to the original action.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        struct sigaction now {};
        if (::sigaction(it->sig, nullptr, &now) == 0 && SameAction(now, it->installed)) {
            ::sigaction(it->sig, &it->before, nullptr);
        }
    }
    // Cleared before the members close the pipe, so a later Wake cannot write to a closed or
    // reused descriptor.
    g_write_fd = -1;
}

bool SignalWake::Catch(int sig, Handler handler, bool keep_ignored)
{
    struct sigaction action {};
    action.sa_sigaction = handler != nullptr ? handler : OnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) != 0 ||
        (keep_ignored && (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN)) {
        return false;
    }
    if (::sigaction(sig, &action, &before) != 0) {
        return false;
    }
    saved_.push_back({sig, before, action});
    return true;
}

bool SignalWake::Ignore(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    if (::sigaction(sig, &action, &before) != 0) {
        return false;
    }
    saved_.push_back({sig, before, action});
    return true;
}

std::vector<int> SignalWake::Take()
{
    // Pipe before mask: a signal landing in between leaves at worst a spare byte and a wake with
    // nothing to report. The other way round, its byte could be drained while its bit stays
    // unread.
    Drain();
    const uint64_t caught = g_caught.exchange(0);
    std::vector<int> sigs;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((caught & (uint64_t{1} << (sig - 1))) != 0) {
            sigs.push_back(sig);
        }
    }
    return sigs;
}

void SignalWake::Drain()
{
    char buf[64];
    while (::read(read_.get(), buf, sizeof buf) > 0) {
    }
}

void SignalWake::Notify(int sig) noexcept
{
    if (sig >= 1 && sig <= 64) {
        g_caught.fetch_or(uint64_t{1} << (sig - 1));
    }
    Wake();
}

void SignalWake::Wake() noexcept
{
    const int saved = errno;
    if (const int fd = g_write_fd.load(); fd >= 0) {
        const char b = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
    }
    // A handler can interrupt code that is about to read errno, so a failed write must not show
    // there.
    errno = saved;
}

std::vector<int> EndingSignalsFromOutside()
{
    std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2, SIGALRM,
                             SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigs.push_back(sig);
    }
    return sigs;
}

} // namespace korveld
