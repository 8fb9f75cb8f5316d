// The real program as a job of a job-control shell on a pseudo-terminal, and every signal
// that may reach it: the ones that end it leave the terminal as it was, the ones that must
// not end it don't, and stop, continue and the break keys around a resume neither end it
// nor leave a mode on twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/job_shell.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal_modes.h"

namespace korveld {
namespace {

using test::JobShell;
using test::PtyChild;
using test::TempDir;

// The program started by the shell, its first frame drawn (a key then ends the fade-in).
struct Job {
    explicit Job(const TempDir& dir)
        : shell(test::ExecProgram({"--silent"}, dir.path, {})),
          pty(shell.Body(), test::ProgramTerminal())
    {
        if (pty.ReportUntil("job ")) {
            pid = std::stoi(pty.report().substr(pty.report().find("job ") + 4));
        }
        drawn = pty.ReadUntil("\x1b[2J", 5000); // the first frame
        pty.Settle(20, 100);
    }
    // The shell's "end" report: the job's raw wait status, or -1.
    int End(int timeout_ms = 10000)
    {
        if (!pty.ReportUntil("end ", timeout_ms)) {
            return -1;
        }
        pty.Settle(30, 1000); // what it wrote last may still be on its way
        return std::stoi(pty.report().substr(pty.report().find("end ") + 4));
    }
    // Waits for the shell to report the job's stop number `n` (1-based).
    bool Stopped(int n, int timeout_ms = 3000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            size_t count = 0;
            for (size_t at = 0; (at = pty.report().find("stopped", at)) != std::string::npos;
                 ++at) {
                ++count;
            }
            if (count >= static_cast<size_t>(n)) {
                return true;
            }
            pty.ReportUntil("\x01", 20);
        }
        return false;
    }
    // True when the program redraws after a change of size within `timeout_ms`.
    bool Answers(int timeout_ms = 1000)
    {
        const size_t from = pty.output().size();
        pty.Resize(81, 25);
        pty.Resize(80, 25);
        return pty.ReadUntil("\x1b[", timeout_ms, from);
    }

    JobShell shell;
    PtyChild pty;
    pid_t pid = -1;
    bool drawn = false;
};

// Sends `signals` to `pid` one after the other before it can run in between: meanwhile it
// shares this thread's processor at idle priority, which never takes the processor from
// a running thread.
void KillInARow(pid_t pid, const std::vector<int>& signals)
{
    cpu_set_t own{}, its{}, here{};
    const bool pinned = ::sched_getaffinity(0, sizeof own, &own) == 0 &&
                        ::sched_getaffinity(pid, sizeof its, &its) == 0;
    CPU_SET(std::max(::sched_getcpu(), 0), &here);
    const int policy = ::sched_getscheduler(pid);
    sched_param param{};
    ::sched_getparam(pid, &param);
    if (pinned) {
        ::sched_setaffinity(0, sizeof here, &here);
        ::sched_setaffinity(pid, sizeof here, &here);
    }
    const sched_param idle{};
    ::sched_setscheduler(pid, SCHED_IDLE, &idle);
    for (const int sig : signals) {
        ::kill(pid, sig);
    }
    ::sched_setscheduler(pid, policy, &param);
    if (pinned) {
        ::sched_setaffinity(pid, sizeof its, &its);
        ::sched_setaffinity(0, sizeof own, &own);
    }
}

std::string Describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

TEST(Signals, EveryEndingSignalRestoresTheTerminalAndEndsWithIt)
{
    const int cases[] = {SIGHUP,    SIGINT,    SIGQUIT, SIGTERM,  SIGUSR1,      SIGUSR2,
                         SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU,  SIGIO,        SIGPWR,
                         SIGSTKFLT, SIGSYS,    SIGTRAP, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
    for (const int sig : cases) {
        const std::string at = strsignal(sig);
        TempDir dir;
        Job job(dir);
        ASSERT_TRUE(job.drawn) << at;
        ::kill(job.pid, sig);
        const int status = job.End();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << at << ": " << Describe(status);
        test::TerminalModes modes;
        modes.Feed(job.pty.output());
        EXPECT_EQ(modes.DifferencesFromStart(), "") << at;
        EXPECT_TRUE(test::SameSettings(job.pty.Current(), job.pty.original())) << at;
    }
}

// What happens to the job, step by step; then the program must still answer and end
// normally with every mode undone once.
TEST(Signals, StopContinueAndBreakKeysNeverEndTheProgram)
{
    enum class Step { Kill, KillInARow, Type, Shell, Stopped, Pause };
    struct Do {
        Step step;
        std::string what; // signal number (numbers, comma-separated), bytes, shell command
    };
    struct Case {
        const char* name;
        std::vector<Do> steps;
        int pushes; // kitty keyboard pushes over the whole run
    };
    const std::string pipe = std::to_string(SIGPIPE), cont = std::to_string(SIGCONT);
    const Case cases[] = {
        {"SIGPIPE is ignored", {{Step::Kill, pipe}}, 1},
        {"SIGXFSZ is ignored", {{Step::Kill, std::to_string(SIGXFSZ)}}, 1},
        {"SIGWINCH and SIGURG",
         {{Step::Kill, std::to_string(SIGWINCH)}, {Step::Kill, std::to_string(SIGURG)}},
         1},
        {"three stray SIGCONT", {{Step::Kill, cont}, {Step::Kill, cont}, {Step::Kill, cont}}, 1},
        {"Ctrl-C and Ctrl-\\ as keys", {{Step::Type, "\x03\x1c\x03"}}, 1},
        {"Ctrl-Z, fg", {{Step::Type, "\x1a"}, {Step::Stopped, "1"}, {Step::Shell, "fg"}}, 2},
        {"SIGTSTP from outside, fg",
         {{Step::Kill, std::to_string(SIGTSTP)}, {Step::Stopped, "1"}, {Step::Shell, "fg"}},
         2},
        {"break keys to the shell while stopped",
         {{Step::Type, "\x1a"},
          {Step::Stopped, "1"},
          {Step::Type, "\x03\x1c"},
          {Step::Pause, ""},
          {Step::Shell, "fg"}},
         2},
        {"break keys after the terminal is handed back, before the continue",
         {{Step::Type, "\x1a"},
          {Step::Stopped, "1"},
          {Step::Shell, "give"},
          {Step::Pause, ""},
          {Step::Type, "\x03\x1c\x03"},
          {Step::Pause, ""},
          {Step::Shell, "cont"}},
         2},
        {"break keys right after the continue",
         {{Step::Type, "\x1a"},
          {Step::Stopped, "1"},
          {Step::Shell, "fg"},
          {Step::Type, "\x03\x1c"},
          {Step::Type, "\x03"}},
         2},
        {"continued in the background, twice: stops again until fg",
         {{Step::Type, "\x1a"},
          {Step::Stopped, "1"},
          {Step::Shell, "bg"},
          {Step::Stopped, "2"},
          {Step::Shell, "bg"},
          {Step::Stopped, "3"},
          {Step::Shell, "fg"}},
         2},
        // Stopped in the background, continued there and sent SIGTSTP before it runs: the
        // stop signal discards the pending continue, so having come back is the only sign
        // of it (and the continue of the fg discards the stop signal in turn).
        {"continued in the background and sent SIGTSTP at once: stops again until fg",
         {{Step::Type, "\x1a"},
          {Step::Stopped, "1"},
          {Step::Shell, "bg"},
          {Step::Stopped, "2"},
          {Step::KillInARow, cont + "," + std::to_string(SIGTSTP)},
          {Step::Stopped, "3"},
          {Step::Shell, "fg"}},
         2},
        {"SIGSTOP from outside, a shell that took the terminal back, a break key, fg",
         {{Step::Kill, std::to_string(SIGSTOP)},
          {Step::Stopped, "1"},
          {Step::Shell, "fg"},
          {Step::Type, "\x03"}},
         1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Job job(dir);
        ASSERT_TRUE(job.drawn) << c.name;
        for (const Do& d : c.steps) {
            switch (d.step) {
            case Step::Kill: ::kill(job.pid, std::stoi(d.what)); break;
            case Step::KillInARow: {
                std::vector<int> signals;
                std::istringstream list(d.what);
                for (std::string sig; std::getline(list, sig, ',');) {
                    signals.push_back(std::stoi(sig));
                }
                KillInARow(job.pid, signals);
                break;
            }
            case Step::Type: job.pty.Type(d.what); break;
            case Step::Shell: job.shell.Command(d.what); break;
            case Step::Stopped: EXPECT_TRUE(job.Stopped(std::stoi(d.what))) << c.name; break;
            case Step::Pause: job.pty.Settle(50, 200); break;
            }
        }
        job.pty.Settle(50, 3000);
        EXPECT_TRUE(job.Answers()) << c.name << ": no answer within 1 s";
        job.pty.Type("\x1b"); // Esc in the main menu: the orderly end
        const int status = job.End();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.name << ": " << Describe(status);
        test::TerminalModes modes;
        modes.Feed(job.pty.output());
        EXPECT_EQ(modes.DifferencesFromStart(), "") << c.name;
        EXPECT_EQ(modes.kitty_pushes, c.pushes) << c.name;
        EXPECT_TRUE(test::SameSettings(job.pty.Current(), job.pty.original())) << c.name;
    }
}

} // namespace
} // namespace korveld
