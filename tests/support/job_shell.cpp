// The job-control shell of the tests.
#include "tests/support/job_shell.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace korveld::test {

namespace {

void Say(int fd, const std::string& text)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

// Runs `stty -a` on the terminal (standard input) with its output on `report`.
void ReportStty(int report)
{
    // The marker lines are what SttyReports searches for. Waiting for stty before the closing one
    // keeps its whole output between them.
    Say(report, "stty {\n");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(report, 1);
        ::execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Say(report, "} stty\n");
}

} // namespace

JobShell::JobShell(std::function<void()> exec_job, bool report_stty, bool no_flush)
    : exec_job_(std::move(exec_job)), report_stty_(report_stty), no_flush_(no_flush)
{
    // Made before PtyChild forks, so that the test and the shell both inherit the two ends; if the
    // call fails, both stay -1.
    int fds[2];
    if (::pipe(fds) == 0) {
        command_read_ = fds[0];
        command_write_ = fds[1];
    }
}

JobShell::~JobShell()
{
    for (const int fd : {command_read_, command_write_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void JobShell::Command(const std::string& line)
{
    Say(command_write_, line + "\n");
}

std::function<int(int)> JobShell::Body()
{
    // The lambda uses `this`, so the JobShell must still exist when PtyChild forks. Closing the
    // write end here leaves the test as its holder, so the read below sees end of file once the
    // JobShell is destroyed.
    return [this](int report) {
        ::close(command_write_);
        // An interactive shell ignores the keyboard's signals and job-control stops.
        for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
            ::signal(sig, SIG_IGN);
        }
        // Changed along with the terminal under `no_flush_`, so putting `own` back after a stop
        // keeps NOFLSH on and IXON off.
        termios own{};
        ::tcgetattr(0, &own);
        if (no_flush_) {
            // No output flow control either: a random Ctrl-S that reaches the line while the
            // shell has it would stop the shell's output until a Ctrl-Q, which a full input
            // queue no longer takes in.
            own.c_lflag |= NOFLSH;
            own.c_iflag &= ~static_cast<tcflag_t>(IXON);
            ::tcsetattr(0, TCSANOW, &own);
        }
        if (report_stty_) {
            ReportStty(report);
        }
        // Shell and job both set the process group and the foreground, so neither depends on which
        // runs first after the fork.
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(0, ::getpid());
            // Ignored signals stay ignored through exec, so the job needs the defaults back. This
            // comes after tcsetpgrp, which would stop a background process with SIGTTOU if that
            // were not ignored.
            for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
                ::signal(sig, SIG_DFL);
            }
            ::close(report);
            ::close(command_read_);
            exec_job_();
            ::_exit(127);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(0, job);
        Say(report, "job " + std::to_string(job) + "\n");
        std::string commands;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(job, &status, WNOHANG | WUNTRACED);
            if (r == job && (WIFEXITED(status) || WIFSIGNALED(status))) {
                ::tcsetpgrp(0, ::getpgrp());
                if (report_stty_) {
                    ReportStty(report);
                }
                // `status` is the raw wait status: exit code 3 is reported as `end 768`, death by
                // SIGKILL as `end 9`.
                Say(report, "end " + std::to_string(status) + "\n");
                return 0;
            }
            if (r == job && WIFSTOPPED(status)) {
                ::tcsetpgrp(0, ::getpgrp());
                ::tcsetattr(0, TCSADRAIN, &own);
                Say(1, "\r\n[1]+  Stopped\r\n$ ");
                // Sent last, so a test that has read it knows the shell already holds the terminal
                // with its own settings.
                Say(report, "stopped " + std::to_string(WSTOPSIG(status)) + "\n");
            }
            pollfd p{command_read_, POLLIN, 0};
            // The 5 ms timeout limits how long a stop or end of the job goes unnoticed between
            // commands.
            if (::poll(&p, 1, 5) <= 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = ::read(command_read_, buf, sizeof buf);
            if (n <= 0) {
                ::kill(-job, SIGKILL); // the test went away
                continue;
            }
            commands.append(buf, static_cast<size_t>(n));
            // A read may bring part of a line or several lines: with `fg`, a newline and `ki` in
            // hand, `fg` runs and `ki` waits for the rest.
            for (size_t eol; (eol = commands.find('\n')) != std::string::npos;) {
                const std::string line = commands.substr(0, eol);
                commands.erase(0, eol + 1);
                Say(report, "> " + line + "\n");
                // The terminal goes over before SIGCONT, so that a job continued by `fg` does not
                // wake in the background and stop again on reading.
                if (line == "fg" || line == "give") {
                    ::tcsetpgrp(0, job);
                }
                if (line == "fg" || line == "cont" || line == "bg") {
                    ::kill(-job, SIGCONT);
                }
                if (line.starts_with("kill ")) {
                    ::kill(job, std::atoi(line.c_str() + 5));
                }
            }
        }
    };
}

std::pair<std::string, std::string> SttyReports(const std::string& report)
{
    std::string found[2];
    size_t at = 0;
    for (std::string& text : found) {
        const size_t open = report.find("stty {\n", at);
        const size_t close = report.find("} stty\n", open);
        if (open == std::string::npos || close == std::string::npos) {
            break;
        }
        text = report.substr(open + 7, close - open - 7);
        at = close;
    }
    return {found[0], found[1]};
}

std::function<void()> ExecProgram(std::vector<std::string> args, std::string cwd,
                                  std::vector<std::string> env)
{
    return [args, cwd, env] {
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        ::setenv("TERM", "xterm-256color", 1);
        ::unsetenv("TMUX");
        // These point into the lambda's own copies, which live until exec; the list must end in a
        // null.
        std::vector<char*> argv{const_cast<char*>(KORVELD_PROGRAM)};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(KORVELD_PROGRAM, argv.data());
    };
}

} // namespace korveld::test
