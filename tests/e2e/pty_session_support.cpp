/*
 * Runs the program under test as a child on its own pseudo-terminal, with the test holding the
 * master side. The constructor forks and execs, Send writes key bytes, and Settle is the one place
 * that reads, adding to output_. Wait and TypeLine are built on Settle, so output keeps draining
 * while they wait. The destructor kills and reaps a child that Wait has not already collected.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace korveld::testing_support {

namespace {

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

PtySession::PtySession(const Options& options)
{
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    // The child leaves only through exec or _exit, which skips the exit handlers and stdio buffers
    // copied from the test process. Status 126 means chdir failed, 127 that exec did.
    if (pid_ == 0) {
        if (chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        for (const auto& e : options.env) {
            // putenv keeps the pointer itself, so the strings in options.env must stay alive until
            // exec.
            putenv(const_cast<char*>(e.c_str()));
        }
        setenv("TERM", "xterm-256color", 1);
        unsetenv("TMUX");
        if (options.in_child) {
            options.in_child();
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KORVELD_PROGRAM));
        for (const auto& a : options.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(KORVELD_PROGRAM, argv.data());
        _exit(127);
    }
    // Non-blocking, so a full terminal queue makes write fail and Send poll for room instead of
    // hanging.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession()
{
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
        close(master_);
    }
}

void PtySession::Send(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else {
            struct pollfd p {
                master_, POLLOUT, 0
            };
            poll(&p, 1, 100);
        }
    }
}

std::string PtySession::Settle(int quiet_ms, int max_ms)
{
    std::string got;
    const int64_t end = NowMs() + max_ms;
    for (;;) {
        const int64_t now = NowMs();
        if (now >= end) {
            break;
        }
        struct pollfd p {
            master_, POLLIN, 0
        };
        // Each read restarts the quiet period, but max_ms caps the total: with quiet_ms 150 and 40
        // ms left, this polls for 40.
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(quiet_ms, end - now)));
        if (r <= 0) {
            break; // quiet
        }
        char buf[65536];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            break; // EIO: the program has ended and the slave is closed
        }
        got.append(buf, static_cast<size_t>(n));
    }
    output_ += got;
    return got;
}

int PtySession::Wait(int timeout_ms)
{
    const int64_t end = NowMs() + timeout_ms;
    int status = 0;
    while (NowMs() < end) {
        // Draining here keeps the child from blocking on a full terminal before it can exit.
        Settle(20, 50);
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Stops the destructor from signalling a pid the system may have reused.
            reaped_ = true;
            Settle(20, 200);
            return status;
        }
    }
    return -1;
}

void TypeLine(PtySession& pty, std::string_view text)
{
    for (const char c : text) {
        pty.Send(std::string_view(&c, 1));
        pty.Settle(15, 500);
    }
    pty.Send("\r");
    pty.Settle(30, 2000);
}

} // namespace korveld::testing_support
