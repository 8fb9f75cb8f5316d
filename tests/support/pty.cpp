// The pseudo-terminal harness of the tests.
#include "tests/support/pty.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/unique_fd.h"

namespace korveld::test {

namespace {

// Deadlines are built on the steady clock, so a change of the system's time during a test neither
// shortens nor stretches a wait.
int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Compares field by field, so line speeds and other remaining members of termios do not count as a
// difference.
bool SameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// If a step fails early, the descriptors not yet opened and pid_ stay -1, which is what the
// destructor tests before it waits or closes. The parent keeps slave_ open, so Current() can still
// read the settings once the child has gone.
PtyChild::PtyChild(const std::function<int(int)>& body, PtyOptions options) : options_(options)
{
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(options.cols);
    ws.ws_row = static_cast<unsigned short>(options.rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
        return;
    }
    ::tcgetattr(slave_, &original_);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return;
    }
    pid_ = ::fork();
    // The child's branch ends in _exit, so it never returns into the test's own code or runs its
    // exit handlers.
    if (pid_ == 0) {
        ::close(master_);
        ::close(pipe_fds[0]);
        ::setsid();
        // Only a session leader without a controlling terminal can take one, so this has to follow
        // setsid.
        if (options.controlling) {
            ::ioctl(slave_, TIOCSCTTY, 0);
        }
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        // A slave that already is descriptor 0, 1 or 2 must stay open, as it is then one of the
        // standard streams.
        if (slave_ > 2) {
            ::close(slave_);
        }
        ::setenv("TERM", options.term, 1);
        for (const char* name : {"COLORTERM", "TMUX", "STY", "SSH_CONNECTION"}) {
            ::unsetenv(name);
        }
        // The test runner's signal dispositions are not the program's.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGPIPE, SIGWINCH}) {
            ::signal(sig, SIG_DFL);
        }
        ::_exit(body(pipe_fds[1]));
    }
    ::close(pipe_fds[1]);
    // Both of the parent's ends are made non-blocking. For the master this is what lets Type see a
    // full input queue as EAGAIN and keep to its timeout.
    report_fd_ = pipe_fds[0];
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(report_fd_, F_SETFL, ::fcntl(report_fd_, F_GETFL) | O_NONBLOCK);
}

PtyChild::~PtyChild()
{
    // Wait sets pid_ to -1 once the child is reaped, so only a child nobody waited for is handled
    // here; it gets about a millisecond before it is killed. This comes before the closing because
    // Wait still reads from the descriptors.
    if (pid_ > 0) {
        Wait(1);
    }
    for (const int fd : {master_, slave_, report_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void PtyChild::PaletteSequence(std::string_view pairs)
{
    // "n;?" answers slot n; "n;rgb:rr/gg/bb" sets it, where the terminal applies palette
    // changes. A terminal that does not keeps answering with its theme.
    while (!pairs.empty()) {
        const size_t semi = pairs.find(';');
        if (semi == std::string_view::npos) {
            return;
        }
        // The mask keeps the index inside slots_: 17 becomes 1.
        const int slot = std::atoi(std::string(pairs.substr(0, semi)).c_str()) & 15;
        pairs.remove_prefix(semi + 1);
        const size_t end = std::min(pairs.find(';'), pairs.size());
        const std::string value(pairs.substr(0, end));
        // The last pair has no separator after it, so the count is capped at what is left.
        pairs.remove_prefix(std::min(end + 1, pairs.size()));
        if (value == "?") {
            // Each 8-bit part is written twice to make the 16-bit form: 0x1D1F21 is answered as
            // 1d1d/1f1f/2121.
            const uint32_t rgb = options_.palette_applies ? slots_[slot] : 0x1D1F21;
            char reply[48];
            std::snprintf(reply, sizeof reply, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x1b\\",
                          slot, rgb >> 16, rgb >> 16, (rgb >> 8) & 0xFF, (rgb >> 8) & 0xFF,
                          rgb & 0xFF, rgb & 0xFF);
            Type(reply);
        } else {
            unsigned r = 0, g = 0, b = 0;
            // Takes exactly two digits or fewer per part. A longer form such as rgb:ffff/0000/0000
            // stops matching at the third digit and leaves the slot unchanged.
            if (std::sscanf(value.c_str(), "rgb:%2x/%2x/%2x", &r, &g, &b) == 3) {
                slots_[slot] = r << 16 | g << 8 | b;
            }
        }
    }
}

// Works through output_ from answered_to_, the position up to which everything has been dealt
// with. A probe cut off by the end of a read leaves answered_to_ on its escape, so the next call
// looks at it again with more bytes.
void PtyChild::Answer()
{
    if (!options_.answer_probes) {
        answered_to_ = output_.size();
        return;
    }
    // Answers in the order the probes were sent, like a terminal does.
    for (;;) {
        const size_t esc = output_.find('\x1b', answered_to_);
        if (esc == std::string::npos) {
            answered_to_ = output_.size();
            return;
        }
        const std::string_view rest = std::string_view(output_).substr(esc);
        if (rest.starts_with("\x1b]4;")) {
            // Palette slots: set, or queried one at a time.
            const size_t st = rest.find("\x1b\\");
            if (st == std::string_view::npos) {
                answered_to_ = esc;
                return;
            }
            PaletteSequence(rest.substr(4, st - 4));
            answered_to_ = esc + st + 2;
            continue;
        }
        // Without a version the reply is empty: the probe is still consumed, but nothing is typed.
        const std::pair<std::string_view, std::string> probes[] = {
            {"\x1b[6n", "\x1b[1;" + std::to_string(options_.cursor_report_col) + "R"},
            {"\x1b[>0q", options_.version != nullptr
                             ? "\x1bP>|" + std::string(options_.version) + "\x1b\\"
                             : std::string()},
            {"\x1b[c", "\x1b[?62;22c"},
        };
        bool answered = false;
        // The limit of 12 keeps a "$p" from further on in the output from being taken as the end
        // of this sequence. In ESC [?2026$p it is at 7, and the mode is the 4 digits from offset
        // 3.
        if (rest.starts_with("\x1b[?") && rest.find("$p") != std::string_view::npos &&
            rest.find("$p") < 12) {
            // A mode's state: answered where the options give one, else not at all.
            const size_t end = rest.find("$p");
            const int mode = std::stoi(std::string(rest.substr(3, end - 3)));
            for (const auto& [m, state] : options_.mode_states) {
                if (m == mode) {
                    Type("\x1b[?" + std::to_string(m) + ";" + std::to_string(state) + "$y");
                }
            }
            answered_to_ = esc + end + 2;
            continue;
        }
        constexpr std::string_view StyleQuery = "\x1bP$q q\x1b\\";
        if (!options_.cursor_style_reply.empty() && rest.starts_with(StyleQuery)) {
            Type(options_.cursor_style_reply);
            answered_to_ = esc + StyleQuery.size();
            continue;
        }
        for (const auto& [probe, reply] : probes) {
            if (rest.size() < probe.size() && probe.starts_with(rest)) {
                answered_to_ = esc;
                return; // the rest of it has not arrived yet
            }
            if (rest.starts_with(probe)) {
                Type(reply);
                answered_to_ = esc + probe.size();
                answered = true;
                break;
            }
        }
        if (answered) {
            continue;
        }
        // No probe, so only the escape itself is skipped and the search goes on with the byte
        // after it.
        answered_to_ = esc + 1;
    }
}

// The one place that reads from the child. Answering right after each read means that every method
// waiting through here keeps the program's probes served.
void PtyChild::Pump(int timeout_ms)
{
    pollfd fds[2] = {{master_, POLLIN, 0}, {report_fd_, POLLIN, 0}};
    // A timeout and an interrupted poll look the same to the callers, which check their own
    // deadlines.
    if (::poll(fds, 2, timeout_ms) <= 0) {
        return;
    }
    char buf[65536];
    if (master_ >= 0 && (fds[0].revents & POLLIN) != 0) {
        // A limit of 100 gives at most about 10000 bytes a second, as each read is followed by a
        // 10 ms sleep.
        const size_t limit = options_.read_bytes_per_10ms;
        const ssize_t n =
            ::read(master_, buf, limit == 0 ? sizeof buf : std::min(limit, sizeof buf));
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
            Answer();
        }
        if (limit != 0) {
            ::usleep(10000);
        }
    }
    if ((fds[1].revents & POLLIN) != 0) {
        const ssize_t n = ::read(report_fd_, buf, sizeof buf);
        if (n > 0) {
            report_.append(buf, static_cast<size_t>(n));
        }
    }
}

// Searches the collected output again after each read, so a needle split over two reads is found,
// and one that is already there returns at once. Pass output().size() as `from` to accept only
// what is still to come.
bool PtyChild::ReadUntil(std::string_view needle, int timeout_ms, size_t from)
{
    const int64_t until = Now() + timeout_ms;
    while (output_.find(needle, from) == std::string::npos) {
        const int64_t now = Now();
        if (now >= until) {
            return false;
        }
        Pump(static_cast<int>(until - now));
    }
    return true;
}

std::string PtyChild::Settle(int quiet_ms, int max_ms)
{
    const size_t from = output_.size();
    const int64_t until = Now() + max_ms;
    for (;;) {
        const int64_t now = Now();
        if (now >= until || master_ < 0) {
            break;
        }
        const size_t before = output_.size();
        // Each arrival starts a new quiet period, cut to the time left before max_ms.
        Pump(static_cast<int>(std::min<int64_t>(quiet_ms, until - now)));
        if (output_.size() == before) {
            break; // quiet for quiet_ms
        }
    }
    return output_.substr(from);
}

// Pumping also drains the terminal, so a child that draws a lot is not stuck on a full terminal
// before it can report.
bool PtyChild::ReportUntil(std::string_view needle, int timeout_ms)
{
    const int64_t until = Now() + timeout_ms;
    while (report_.find(needle) == std::string::npos) {
        const int64_t now = Now();
        if (now >= until) {
            return false;
        }
        Pump(static_cast<int>(until - now));
    }
    return true;
}

size_t PtyChild::Type(std::string_view bytes, int timeout_ms)
{
    if (master_ < 0) {
        return 0;
    }
    if (timeout_ms < 0) {
        return WriteAll(master_, bytes) ? bytes.size() : 0;
    }
    const int64_t until = Now() + timeout_ms;
    size_t written = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        // The queue is full: wait in steps of up to 100 ms, then try again. With a timeout of 0
        // this writes what fits and gives up at the first refusal.
        if (n < 0 && errno == EAGAIN) {
            if (Now() >= until) {
                break;
            }
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        written += static_cast<size_t>(n);
    }
    return written;
}

// Setting the size on the master makes the kernel send SIGWINCH to the terminal's foreground
// process group when the size changes.
void PtyChild::Resize(int cols, int rows)
{
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &ws);
}

void PtyChild::CloseMaster()
{
    ::close(master_);
    // The other methods test for -1, and poll ignores a negative descriptor.
    master_ = -1;
}

int PtyChild::Wait(int timeout_ms)
{
    const int64_t until = Now() + timeout_ms;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Whatever the child wrote before it ended.
            for (int i = 0; i < 20; ++i) {
                // Up to 20 rounds of 10 ms, ending at the first that brings nothing.
                const size_t before = output_.size() + report_.size();
                Pump(10);
                if (output_.size() + report_.size() == before) {
                    break;
                }
            }
            pid_ = -1;
            return status;
        }
        // Checked after waitpid, so a child that has already ended gives its status even with a
        // timeout of 0. The killed child is reaped too and leaves no zombie.
        if (Now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        // Reading on lets a child blocked on a full terminal finish. With the master closed, the
        // report is collected once the child has ended.
        if (master_ >= 0) {
            Pump(5);
        } else {
            ::usleep(2000);
        }
    }
}

termios PtyChild::Current() const
{
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

} // namespace korveld::test
