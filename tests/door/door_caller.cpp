// The stand-in board and caller.
#include "tests/door/door_caller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/unique_fd.h"

// The constructor copies this environment for the program it starts, leaving out the entries that
// describe the terminal the tests run in.
extern char** environ;

namespace korveld::test {

namespace {

// Telnet command bytes. The four option verbs are 251 to 254, so once 255 has been ruled out, a
// test for "at least Will" picks out exactly those four.
constexpr uint8_t Iac = 255, Sb = 250, Se = 240, Will = 251, Wont = 252, Do = 253, Dont = 254;
constexpr uint8_t Naws = 31;

// Steady time does not jump when the system clock is set, so deadlines stay correct. Its zero
// point is arbitrary: just differences between two readings mean anything.
int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The new flag is added to those already set, since F_SETFL replaces the whole set.
void NonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A connected loopback TCP pair: {caller's end, door's end}.
bool TcpPair(int& caller, int& door)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one at bind and getsockname reads it back into
    // addr for the connect below. Pairs made at the same time on different threads thus do not
    // collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    // The receive buffer has to be sized before connecting, because the handshake settles how the
    // window is scaled.
    caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window: bytes the caller has not read stay queued at the door, as on
    // a slow line.
    const int window = 8192;
    ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    // The kernel completes the connection into the listener's backlog, so one thread can connect
    // first and accept afterwards without blocking itself.
    if (::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return false;
    }
    door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    return door >= 0;
}

} // namespace

// Gives -1 for whatever is not a normal exit: a negative status, as Wait returns on a timeout, or
// a program ended by a signal. A program that called exit(3) gives 3.
int ExitCode(int wait_status)
{
    return wait_status >= 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Makes the line, then forks the program with its end of it as standard input and output, or as
// descriptor 5 for Via::Socket. The caller reads from line_ and writes to line_out_; these are one
// descriptor except with pipes, so closing code must compare them first.
Caller::Caller(Via via, std::vector<std::string> args, std::string cwd, CallerOptions options)
    : via_(via), options_(options)
{
    // A caller typing into a line the door has just closed gets EPIPE, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // A -1 left here after the switch means the program gets /dev/null in that place.
    int child_in = -1, child_out = -1, child_sock = -1, child_err = -1;
    // Off a pseudo-terminal, the program's stderr is a pipe of its own the test can read.
    int err_pipe[2] = {-1, -1};
    if (via != Via::Pty && ::pipe2(err_pipe, O_CLOEXEC) == 0) {
        child_err = err_pipe[1];
        stderr_ = err_pipe[0];
    }
    switch (via) {
    case Via::Pty: {
        // The size is given when the terminal is made, so the program finds the right rows at its
        // first query.
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = static_cast<unsigned short>(options.rows);
        int slave = -1;
        if (::openpty(&line_, &slave, nullptr, nullptr, &ws) != 0) {
            return;
        }
        ::fcntl(line_, F_SETFD, FD_CLOEXEC); // the door must not hold the caller's end
        child_in = child_out = slave;
        line_out_ = line_;
        break;
    }
    case Via::Pipes: {
        // Each pipe is named for the direction its bytes travel: the door reads to_door[0] and
        // writes from_door[1]. All four ends close on exec; the copies made by dup2 in the child
        // stay open.
        int to_door[2], from_door[2];
        if (::pipe2(to_door, O_CLOEXEC) != 0 || ::pipe2(from_door, O_CLOEXEC) != 0) {
            return;
        }
        child_in = to_door[0];
        child_out = from_door[1];
        line_out_ = to_door[1];
        line_ = from_door[0];
        break;
    }
    case Via::Socket:
    case Via::Telnet: {
        int door = -1;
        if (!TcpPair(line_, door)) {
            return;
        }
        line_out_ = line_;
        // Both socket kinds speak Telnet. They differ in where the program finds the connection:
        // as descriptor 5 with /dev/null for standard input and output, or as standard input and
        // output themselves.
        telnet_ = true;
        if (via == Via::Socket) {
            child_sock = door;
        } else {
            child_in = child_out = door;
        }
        break;
    }
    }
    // Everything the child needs is made before the fork: a benchmark runs callers on
    // many threads, and a forked child must not allocate.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        // The '=' belongs to the prefix, so a variable such as TERMINFO is kept. A fixed TERM is
        // added after the loop, which makes the result independent of the terminal running the
        // tests.
        if (!entry.starts_with("TERM=") && !entry.starts_with("TMUX=")) {
            env_strings.emplace_back(entry);
        }
    }
    env_strings.emplace_back("TERM=xterm-256color");
    // The pointers are taken after env_strings is complete: growing that vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(KORVELD_PROGRAM)};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    // The child first starts a session of its own. That drops the tests' terminal, and without it
    // the pseudo-terminal could not become the controlling terminal.
    if (pid_ == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (via == Via::Pty) {
            ::ioctl(child_in, TIOCSCTTY, 0);
        }
        ::dup2(child_in >= 0 ? child_in : null, 0);
        ::dup2(child_out >= 0 ? child_out : null, 1);
        ::dup2(via == Via::Pty ? child_in : child_err >= 0 ? child_err : null, 2);
        if (child_sock >= 0) {
            ::dup2(child_sock, 5);
            ::fcntl(5, F_SETFD, 0); // also when it already was 5
        }
        // An ignored signal stays ignored across exec. The constructor ignores SIGPIPE for the
        // caller's sake, and without this reset the program would start with it ignored too.
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH}) {
            ::signal(sig, SIG_DFL);
        }
        // The exit codes tell the two failures apart: 126 for a working directory that cannot be
        // entered, 127 for a program that cannot be run.
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(KORVELD_PROGRAM, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(child_in);
    // The parent must give up its copies of the door's ends, or the line would not reach end of
    // file when the program exits. One descriptor may serve both ways; a second close could hit a
    // descriptor another thread has just opened.
    if (child_out != child_in) {
        ::close(child_out);
    }
    if (child_sock >= 0) {
        ::close(child_sock);
    }
    if (child_err >= 0) {
        ::close(child_err);
        // Lets Stderr return what is there now instead of waiting for the program to write more or
        // end.
        NonBlocking(stderr_);
    }
    NonBlocking(line_);
    last_byte_ms_ = Now();
}

// Calls a door that is already listening. No child is started, so Wait watches for the line to
// close and Hang's signal cases do nothing.
Caller::Caller(const std::string& address, int port, CallerOptions options)
    : via_(Via::Telnet), options_(options)
{
    ::signal(SIGPIPE, SIG_IGN);
    telnet_ = true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // inet_pton accepts a numeric IPv4 address; a host name ends in the failure branch.
    if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        // A failed call is kept as a closed line: Pump then just sleeps, and ReadUntil runs to its
        // timeout and returns false.
        closed_ = true;
        return;
    }
    line_ = line_out_ = fd;
    NonBlocking(line_);
    last_byte_ms_ = Now();
}

Caller::~Caller()
{
    // A negative status means the child has not been reaped. Once it has been, its number may
    // belong to another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (line_ >= 0) {
        ::close(line_);
    }
    if (line_out_ >= 0 && line_out_ != line_) {
        ::close(line_out_);
    }
    if (stderr_ >= 0) {
        ::close(stderr_);
    }
}

// Reading consumes the pipe, so a second call returns just what was written since the first. On a
// pseudo-terminal there is no separate pipe and the result is empty.
std::string Caller::Stderr() const
{
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    while (stderr_ >= 0 && (n = ::read(stderr_, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

void Caller::Send(std::string_view bytes)
{
    if (options_.delay_ms > 0) {
        // Delayed bytes leave when a later Pump finds them due, so a test that stops pumping sends
        // nothing more. With one delay for all, the queue stays in order of time.
        to_door_.push_back({Now() + options_.delay_ms, std::string(bytes)});
        return;
    }
    if (line_out_ >= 0) {
        WriteAll(line_out_, bytes);
    }
}

void Caller::Type(std::string_view keys)
{
    if (!telnet_) {
        Send(keys);
        return;
    }
    // Telnet reserves two bytes in the data: 255 is doubled, and a carriage return is followed by
    // a zero. "a\r" goes out as 61 0D 00. Negotiation replies must use Send, since doubling their
    // 255 would turn them into text.
    std::string line;
    for (const char c : keys) {
        line.push_back(c);
        if (static_cast<uint8_t>(c) == Iac) {
            line.push_back(c);
        } else if (c == '\r') {
            line.push_back('\0');
        }
    }
    Send(line);
}

void Caller::TypeLine(std::string_view text)
{
    // One key at a time, each waiting for 15 ms of quiet or 500 ms at most, so the program can
    // react before the next. What arrives meanwhile stays in output_, though Settle's result is
    // dropped.
    for (const char c : text) {
        Type(std::string_view(&c, 1));
        Settle(15, 500);
    }
    Type("\r");
    Settle(30, 2000);
}

void Caller::Take(std::string_view bytes)
{
    // Counts raw bytes, Telnet commands included, so this can exceed the growth of output_.
    line_bytes_ += bytes.size();
    last_byte_ms_ = Now();
    last_byte_us_ = NowUs();
    if (!telnet_) {
        output_.append(bytes);
        return;
    }
    std::string reply;
    for (const char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        // The state outlives the call, so a command split between two reads is still understood. 0
        // is text, 1 follows an Iac, 2 awaits the option byte, 3 is inside a subnegotiation and 4
        // follows an Iac within one.
        switch (iac_state_) {
        case 0:
            if (b == Iac) {
                iac_state_ = 1;
            } else if (after_cr_ && b == 0) {
                // The zero that Telnet puts after a carriage return is dropped: 0D 00 adds just 0D
                // to the output.
                after_cr_ = false;
            } else {
                output_.push_back(ch);
                after_cr_ = b == '\r';
            }
            break;
        case 1:
            if (b == Iac) {
                output_.push_back(ch);
                iac_state_ = 0;
            } else if (b >= Will) {
                iac_verb_ = b;
                iac_state_ = 2;
            } else if (b == Sb) {
                iac_state_ = 3;
            } else {
                // Other commands are a single byte after the Iac and carry nothing to keep.
                iac_state_ = 0;
            }
            break;
        case 2: {
            // A client that agrees to everything the door offers and asks.
            const auto cmd = [&](uint8_t verb, uint8_t opt) {
                reply.push_back(static_cast<char>(Iac));
                reply.push_back(static_cast<char>(verb));
                reply.push_back(static_cast<char>(opt));
            };
            if (iac_verb_ == Will) {
                cmd(Do, b);
            } else if (iac_verb_ == Do) {
                cmd(Will, b);
                if (b == Naws) {
                    // Width and height are two bytes each, high byte first: 0, 80 for the columns,
                    // then 0 and the rows. The rows must stay below 255, since a 255 inside the
                    // block would read as Iac.
                    reply += std::string{static_cast<char>(Iac),
                                         static_cast<char>(Sb),
                                         static_cast<char>(Naws),
                                         0,
                                         80,
                                         0,
                                         static_cast<char>(options_.rows),
                                         static_cast<char>(Iac),
                                         static_cast<char>(Se)};
                }
            } else if (iac_verb_ == Wont) {
                cmd(Dont, b);
            } else {
                cmd(Wont, b);
            }
            iac_state_ = 0;
            break;
        }
        case 3: iac_state_ = b == Iac ? 4 : 3; break;
        // Iac Se ends the block. Any other byte after an Iac, a doubled 255 included, belongs to
        // its contents, which are discarded.
        case 4: iac_state_ = b == Se ? 0 : 3; break;
        }
    }
    if (!reply.empty()) {
        Send(reply);
    }
}

// Looks for terminal queries in the output beyond answered_to_ and replies as a terminal would.
// That mark moves past each query handled, so none is answered twice.
void Caller::Answer()
{
    if (!options_.answer_probes) {
        answered_to_ = output_.size();
        return;
    }
    for (;;) {
        const size_t palette = output_.find("\x1b]4;0;?", answered_to_);
        const size_t cursor = output_.find("\x1b[6n", answered_to_);
        const size_t da = output_.find("\x1b[c", answered_to_);
        // npos is the largest size_t, so the minimum is the earliest query found, and npos only
        // when there is none. Replies thus go out in the order of the questions.
        const size_t first = std::min({palette, cursor, da});
        // The longest query is 7 bytes, so the last 8 cover a partial one. The max keeps the mark
        // from moving back: with 20 bytes of output and a query answered up to 18, it stays at 18
        // rather than 12.
        if (first == std::string::npos) {
            // Keep the tail that may be the start of a probe.
            answered_to_ = std::max(answered_to_, output_.size() > 8 ? output_.size() - 8 : 0);
            return;
        }
        if (first == palette) {
            // Without a palette answer the query is still passed over, which plays a terminal that
            // stays silent.
            if (options_.answer_palette) {
                Type("\x1b]4;0;rgb:0000/0000/0000\x1b\\");
            }
            answered_to_ = palette + 7;
        } else if (first == cursor) {
            Type("\x1b[1;1R");
            answered_to_ = cursor + 4;
        } else {
            Type("\x1b[?62;22c");
            answered_to_ = da + 3;
        }
    }
}

// One round of the caller's work: send what is due, wait up to the timeout, read once and answer.
// The waiting methods are loops around it.
void Caller::Pump(int timeout_ms)
{
    if (closed_) {
        // A closed line reads as ready for ever: wait instead of reading it again.
        ::poll(nullptr, 0, std::max(timeout_ms, 0));
        return;
    }
    const int64_t now = Now();
    // Keys whose delay has passed go out.
    if (!to_door_.empty()) {
        std::vector<Timed> later;
        const int delay = options_.delay_ms;
        // With the delay at zero, Send writes at once. Otherwise it would put the bytes back into
        // the queue this loop is walking.
        options_.delay_ms = 0;
        for (auto& t : to_door_) {
            if (t.at_ms <= now) {
                Send(t.bytes);
            } else {
                later.push_back(std::move(t));
            }
        }
        options_.delay_ms = delay;
        to_door_ = std::move(later);
        if (!to_door_.empty()) {
            timeout_ms = std::min<int>(timeout_ms, static_cast<int>(to_door_.front().at_ms - now));
        }
    }
    size_t budget = 65536;
    if (options_.rate_bytes_per_s > 0) {
        if (paced_until_ms_ > now) {
            ::poll(nullptr, 0, std::min<int>(timeout_ms, static_cast<int>(paced_until_ms_ - now)));
            return;
        }
        // At 2400 bytes a second the budget is 48, and reading 48 sets the next read 1000 * 48 /
        // 2400 = 20 ms later. The minimum of 1 matters below 50 bytes a second: a zero-length read
        // returns 0, which would be taken for a closed line.
        budget = static_cast<size_t>(std::max(1, options_.rate_bytes_per_s / 50)); // 20 ms
    }
    pollfd p{line_, POLLIN, 0};
    if (::poll(&p, 1, std::max(timeout_ms, 0)) <= 0) {
        return;
    }
    char buf[65536];
    const ssize_t n = ::read(line_, buf, std::min(budget, sizeof buf));
    // Zero is end of file. A pseudo-terminal instead fails with an error once the program's side
    // is gone, so errors other than "nothing yet" and "interrupted" also count as closed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
    }
    if (n > 0) {
        Take(std::string_view(buf, static_cast<size_t>(n)));
        Answer();
        if (options_.rate_bytes_per_s > 0) {
            paced_until_ms_ = Now() + 1000 * n / options_.rate_bytes_per_s;
        }
    }
}

bool Caller::ReadUntil(std::string_view needle, int timeout_ms, size_t from)
{
    const int64_t until = Now() + timeout_ms;
    for (;;) {
        // The search comes before the deadline check, so text already received succeeds even with
        // a zero timeout, and the last read is still looked at. Searching output_ from the same
        // place finds text split between reads.
        if (output_.find(needle, from) != std::string::npos) {
            return true;
        }
        const int64_t now = Now();
        if (now >= until) {
            return false;
        }
        Pump(static_cast<int>(std::min<int64_t>(until - now, 50)));
    }
}

std::string Caller::Settle(int quiet_ms, int max_ms)
{
    const size_t from = output_.size();
    const int64_t until = Now() + max_ms;
    int64_t last = Now();
    size_t seen = output_.size();
    for (;;) {
        const int64_t now = Now();
        // New output restarts the quiet time: with 15 ms of quiet asked, text at 10 ms moves the
        // end to about 25 ms. The maximum bounds a program that never falls silent.
        if (now >= until || now - last >= quiet_ms) {
            break;
        }
        Pump(static_cast<int>(std::min<int64_t>(quiet_ms, until - now)));
        if (output_.size() != seen) {
            seen = output_.size();
            last = Now();
        }
    }
    return output_.substr(from);
}

// The caller's own port, which is the peer port the door sees. It is 0 when the line is not a
// socket or has been closed.
int Caller::local_port() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (!telnet_ || line_ < 0 ||
        ::getsockname(line_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

int64_t Caller::NowMs()
{
    return Now();
}

int64_t Caller::NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Caller::QuietMs() const
{
    // Counts from the last raw bytes, so Telnet commands end the quiet here, while Settle notices
    // just growth of output_.
    return Now() - last_byte_ms_;
}

void Caller::Resize(int cols, int rows)
{
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // Resizing the terminal makes the kernel send SIGWINCH to its foreground process group. On the
    // other kinds of line this call does nothing.
    if (via_ == Via::Pty) {
        ::ioctl(line_, TIOCSWINSZ, &ws);
    }
}

void Caller::Hang(HangUp how)
{
    switch (how) {
    case HangUp::CloseLine:
        if (line_out_ != line_) {
            ::close(line_out_);
        }
        ::close(line_);
        // Cleared so that the destructor does not close them again and Wait stops pumping.
        line_ = line_out_ = -1;
        break;
    // A caller that connected has no process of the door to signal.
    case HangUp::Sighup:
        if (pid_ > 0) {
            ::kill(pid_, SIGHUP);
        }
        break;
    case HangUp::Sigterm:
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
        }
        break;
    }
}

// What the program wrote just before it ended may be unread when it is reaped (its last
// bytes can land between one read and the reaping): the line is read, unpaced, up to its end
// of file, which comes as soon as the program's side is closed.
void Caller::TakeTheRest()
{
    if (line_ < 0) {
        return;
    }
    // The one-second limit is for a line held open by some other process after the program has
    // ended.
    const int64_t until = Now() + 1000;
    char buf[65536];
    for (;;) {
        pollfd p{line_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(until - Now(), 0))) <= 0) {
            return;
        }
        const ssize_t n = ::read(line_, buf, sizeof buf);
        if (n <= 0) {
            return;
        }
        Take(std::string_view(buf, static_cast<size_t>(n)));
    }
}

// Returns the raw wait status, for ExitCode to decode, or -1 on a timeout. A status once known is
// kept and returned at once by later calls.
int Caller::Wait(int timeout_ms)
{
    if (status_ >= 0) {
        return status_;
    }
    const int64_t until = Now() + timeout_ms;
    if (pid_ < 0) { // connected: the door ends by closing the line
        while (!closed_ && line_ >= 0 && Now() < until) {
            Pump(static_cast<int>(std::min<int64_t>(50, until - Now())));
        }
        // A closed line counts as a clean exit. After a timeout the status stays negative, so a
        // later call waits again.
        status_ = closed_ ? 0 : -1;
        return status_;
    }
    for (;;) {
        int status = 0;
        if (::wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
            status_ = status;
            TakeTheRest();
            return status;
        }
        if (Now() >= until) {
            ::kill(pid_, SIGKILL);
            ::wait4(pid_, &status, 0, &usage_);
            // The killed program's status is kept although this call returns -1, which tells the
            // destructor that the child is already reaped.
            status_ = status;
            return -1;
        }
        if (line_ >= 0) {
            // Reading goes on while waiting, because a program blocked on a full line could not
            // finish.
            Pump(10);
        } else {
            ::poll(nullptr, 0, 5);
        }
    }
}

} // namespace korveld::test
