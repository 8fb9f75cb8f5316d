// The real program as a job of a small job-control shell on a pseudo-terminal, fed random
// input for a bounded time: key bytes, control bytes, escape sequences cut anywhere, UTF-8
// valid and not, pastes, resizes, the break keys and the suspend key at any moment, stops
// and resumes with the break keys typed around them, stray signals. After every run: no
// sanitizer report, the program always answered within a second, the job ended normally
// (or by the SIGTERM sent when the random input left it deep in a form), and `stty -a` and
// the terminal's modes are as before. The terminal is set to noflsh: with flushing on, a
// break key typed while the terminal's signal keys are on makes the kernel discard the
// output the test has not read yet, the program's restore included; a terminal emulator
// reads within a moment, the test between its actions.
//
// The suite plays a few fixed seeds; the soak below plays random ones for as long as asked
// (see tests/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <vector>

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
namespace fs = std::filesystem;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Figures {
    int runs = 0, inputs = 0, pastes = 0, resizes = 0, stops = 0, breaks = 0, signals = 0;
    int orderly_ends = 0, terminated = 0, breaks_after_end = 0;
    int64_t bytes = 0;
};

// Random input of every kind a terminal can send.
class MonkeyInput {
  public:
    explicit MonkeyInput(uint64_t seed) : rng_(seed) {}

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool Chance(int percent) { return Below(100) < percent; }

    std::string Key()
    {
        static const char* const sequences[] = {
            "\x1b[A",           "\x1b[B",        "\x1b[C",
            "\x1b[D",           "\x1bOA",        "\x1bOB",
            "\x1bOr",           "\x1bOM",        "\x1bOP",
            "\x1b[15~",         "\x1b[24~",      "\x1b[1;5A",
            "\x1b[1;3B",        "\x1b[57417u",   "\x1b[57414u",
            "\x1b[99;5u",       "\x1b[27u",      "\x1b[1;5R",
            "\x1b[2;1R",        "\x1b[?62;22c",  "\x1b]4;0;rgb:0000/0000/0000\x1b\\",
            "\x1b[200~",        "\x1b[201~",     "\x1b\x1b[A",
            "\xc2\x9b",         "\x1b[27;5;13~", "\x1b[<0;3;4M",
            "\x1bP1$r0 q\x1b\\"};
        switch (Below(8)) {
        case 0:
        case 1: return std::string(1, static_cast<char>(' ' + Below(95)));
        case 2: return std::string(1, static_cast<char>(Below(32)));
        case 3: return Below(4) == 0 ? "\x7f" : "\r";
        case 4: {
            const std::string s = sequences[Below(std::size(sequences))];
            return Chance(30) ? s.substr(0, 1 + Below(static_cast<int>(s.size()))) : s;
        }
        case 5: return Utf8(Chance(70) ? CommonCodePoint() : Below(0x10FFFF));
        case 6: return std::string(1, static_cast<char>(0x80 + Below(128))); // not UTF-8
        default:
            return "\x1b[" + std::to_string(Below(100000)) + (Chance(50) ? ";" : "") +
                   std::string(1, static_cast<char>(0x40 + Below(63)));
        }
    }

    std::string PasteText(int max_bytes)
    {
        std::string text;
        const int n = Below(max_bytes);
        while (static_cast<int>(text.size()) < n) {
            text += Chance(10) ? "\r\n" : Key();
        }
        return text;
    }

  private:
    int CommonCodePoint()
    {
        static const int points[] = {0xE9,  0x2500, 0x2665,  0x263A, 0xC6, 0xF8,   0x142,
                                     0x3B2, 0x25B6, 0x1F600, 0x4E2D, 0xDF, 0x2192, 0x266A};
        return points[Below(std::size(points))];
    }
    static std::string Utf8(int cp)
    {
        std::string out;
        const auto b = [&](int v) { out.push_back(static_cast<char>(v)); };
        if (cp < 0x80) {
            b(cp);
        } else if (cp < 0x800) {
            b(0xC0 | (cp >> 6));
            b(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            b(0xE0 | (cp >> 12));
            b(0x80 | ((cp >> 6) & 0x3F));
            b(0x80 | (cp & 0x3F));
        } else {
            b(0xF0 | (cp >> 18));
            b(0x80 | ((cp >> 12) & 0x3F));
            b(0x80 | ((cp >> 6) & 0x3F));
            b(0x80 | (cp & 0x3F));
        }
        return out;
    }

    std::mt19937_64 rng_;
};

class MonkeyRun {
  public:
    MonkeyRun(MonkeyInput& monkey, Figures& figures, const TempDir& dir)
        : monkey_(monkey), figures_(figures),
          shell_(test::ExecProgram({"--silent"}, dir.path,
                                   {"ASAN_OPTIONS=log_path=" + (dir.path / "sanitizer").string(),
                                    "UBSAN_OPTIONS=log_path=" + (dir.path / "sanitizer").string() +
                                        ":print_stacktrace=1"}),
                 true, true),
          pty_(shell_.Body(), test::ProgramTerminal())
    {
        if (pty_.ReportUntil("job ")) {
            pid_ = std::stoi(pty_.report().substr(pty_.report().find("job ") + 4));
        }
        // Until the program has taken the terminal, the break key ends it as it would any
        // program: play only once its modes are on.
        started_ = pty_.ReadUntil("\x1b[?2004h", 5000);
    }
    bool started() const { return started_; }

    // Random input for `ms`; false with `failure` set when the program stopped answering.
    bool Play(int64_t ms, std::string& failure)
    {
        const int64_t until = NowMs() + ms;
        int64_t next_check = NowMs() + 300;
        while (NowMs() < until && !Ended()) {
            Act();
            FollowStops();
            pty_.Settle(2, 20);
            if (NowMs() >= next_check && !stopped_ && !Ended()) {
                if (!Answers()) {
                    failure = "no answer within 1 s: " + ProcState();
                    return false;
                }
                next_check = NowMs() + 200 + monkey_.Below(600);
            }
        }
        return true;
    }

    // Ends the job: the orderly way if the keys get it there, else SIGTERM. The job's wait
    // status, or -1 if it never ended.
    int End(bool& terminated)
    {
        terminated = false;
        Unfreeze();
        FollowStops();
        Resume();
        pty_.Resize(80, 25);
        const int64_t until = NowMs() + 4000;
        while (!Ended() && NowMs() < until) {
            for (const char* keys : {"\x1b", "y\r"}) {
                Type(keys);
                pty_.Settle(40, 150);
                FollowStops();
            }
        }
        if (!Ended()) {
            terminated = true;
            ::kill(pid_, SIGTERM);
            ::kill(pid_, SIGCONT); // as a shell kills a stopped job
        }
        const int64_t give_up = NowMs() + 5000;
        while (!pty_.ReportUntil("end ", 200)) {
            if (NowMs() >= give_up) {
                last_state_ = ProcState();
                return -1;
            }
            Unfreeze();
        }
        pty_.Settle(30, 1000);
        return std::stoi(pty_.report().substr(pty_.report().find("end ") + 4));
    }

    PtyChild& pty() { return pty_; }
    // What /proc said of the job when it did not end.
    const std::string& last_state() const { return last_state_; }

  private:
    bool Ended() const { return pty_.report().find("end ") != std::string::npos; }

    // What a stopped job's full input queue does not take is dropped, as a terminal does.
    void Type(std::string_view bytes)
    {
        figures_.bytes += static_cast<int64_t>(pty_.Type(bytes, 200));
    }

    void Breaks()
    {
        const int n = 1 + monkey_.Below(3);
        for (int i = 0; i < n; ++i) {
            Type(monkey_.Chance(60) ? "\x03" : "\x1c");
            ++figures_.breaks;
            if (monkey_.Chance(50)) {
                ::usleep(static_cast<useconds_t>(monkey_.Below(3000)));
            }
        }
    }

    void Act()
    {
        const int what = monkey_.Below(100);
        if (what < 55) {
            const int n = 1 + monkey_.Below(30);
            std::string burst;
            for (int i = 0; i < n; ++i) {
                burst += monkey_.Key();
            }
            figures_.inputs += n;
            // Sent in pieces cut anywhere, a moment apart.
            while (!burst.empty()) {
                const size_t cut =
                    1 + static_cast<size_t>(monkey_.Below(static_cast<int>(burst.size())));
                Type(burst.substr(0, cut));
                burst.erase(0, cut);
                if (monkey_.Chance(30)) {
                    ::usleep(static_cast<useconds_t>(monkey_.Below(40000)));
                }
            }
        } else if (what < 61) {
            const int max = monkey_.Chance(10) ? 262144 : 4096;
            const std::string body = monkey_.PasteText(max);
            Type("\x1b[200~" + body + (monkey_.Chance(90) ? "\x1b[201~" : ""));
            ++figures_.pastes;
            ++figures_.inputs;
        } else if (what < 71) {
            static const int sizes[][2] = {{80, 25}, {80, 24}, {80, 24}, {100, 30},
                                           {79, 25}, {60, 20}, {80, 23}, {132, 43}};
            const auto& s = sizes[monkey_.Below(std::size(sizes))];
            pty_.Resize(s[0], s[1]);
            ++figures_.resizes;
        } else if (what < 82) {
            Breaks();
        } else if (what < 87) {
            Type("\x1a"); // the suspend key
            ++figures_.inputs;
        } else if (what < 91) {
            const int sigs[] = {SIGCONT, SIGWINCH, SIGTSTP, SIGPIPE};
            ::kill(pid_, sigs[monkey_.Below(std::size(sigs))]);
            ++figures_.signals;
        } else {
            pty_.Settle(5, static_cast<int>(monkey_.Below(60)));
        }
    }

    // The job's state, what it waits in, and what the shell waits in, as /proc says.
    std::string ProcState() const
    {
        std::string state, w, shell;
        std::ifstream("/proc/" + std::to_string(pid_) + "/stat") >> state >> state >> state;
        std::getline(std::ifstream("/proc/" + std::to_string(pid_) + "/wchan"), w);
        std::getline(std::ifstream("/proc/" + std::to_string(pty_.pid()) + "/wchan"), shell);
        std::string text = "job state " + state + " in " + w + ", shell in " + shell;
        // The system call each is in and, where readable, its kernel stack.
        for (const pid_t p : {pid_, pty_.pid()}) {
            for (const char* what : {"syscall", "stack"}) {
                std::ifstream in("/proc/" + std::to_string(p) + "/" + what);
                text += "\n" + std::to_string(p) + " " + what + ": " +
                        std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return text;
    }

    // A Ctrl-S typed while the shell had the terminal stops its output, and the shell
    // waits in its "Stopped" line until Ctrl-Q, as any shell would.
    void Unfreeze()
    {
        Type("\x11");
        pty_.Settle(5, 30);
        FollowStops();
    }

    // Answers every stop the shell reports: break keys while the shell has the terminal,
    // then back to the foreground in one of the ways a shell and a user do it, with break
    // keys around the hand-over.
    void FollowStops()
    {
        for (;;) {
            const size_t at = pty_.report().find("stopped ", report_at_);
            if (at == std::string::npos) {
                return;
            }
            report_at_ = at + 8;
            stopped_ = true;
            ++figures_.stops;
            if (monkey_.Chance(50)) {
                Breaks(); // to the shell
            }
            Resume();
        }
    }

    void Resume()
    {
        if (!stopped_) {
            return;
        }
        stopped_ = false;
        switch (monkey_.Below(4)) {
        case 0:
            shell_.Command("give");
            ::usleep(static_cast<useconds_t>(monkey_.Below(20000)));
            Breaks();
            ::usleep(static_cast<useconds_t>(monkey_.Below(20000)));
            shell_.Command("cont");
            break;
        case 1:
            shell_.Command("bg"); // stops again at once: the next report brings it back
            break;
        default: shell_.Command("fg"); break;
        }
        if (monkey_.Chance(70)) {
            ::usleep(static_cast<useconds_t>(monkey_.Below(15000)));
            Breaks();
        }
    }

    // True when the program redraws within 1 s after the terminal changed size, or stops
    // meanwhile. A stop is seen through the shell's report only: FollowStops resumes it at
    // once, and a resume in the background or one that only gives the terminal leaves the
    // job stopped again, with nothing to draw until the next resume.
    bool Answers()
    {
        const int stops = figures_.stops;
        Unfreeze();
        const size_t from = pty_.output().size();
        pty_.Resize(81, 25);
        pty_.Resize(80, 25);
        ++figures_.resizes;
        const int64_t until = NowMs() + 1000;
        while (NowMs() < until) {
            if (pty_.ReadUntil("\x1b[", 50, from)) {
                return true;
            }
            FollowStops();
            if (figures_.stops != stops || Ended()) {
                return true; // a stop it was asked for, not a hang
            }
        }
        return false;
    }

    MonkeyInput& monkey_;
    Figures& figures_;
    JobShell shell_;
    PtyChild pty_;
    pid_t pid_ = -1;
    bool started_ = false;
    std::string last_state_;
    size_t report_at_ = 0;
    bool stopped_ = false;
};

// True when the program's last word was the restore of its orderly end: the terminal's
// modes undone and the cursor placed for the shell (a restore for a suspend places no
// cursor, the emergency restore opens with CAN and undoes nothing before it), with the
// modes never taken again after it. A break key typed once the program has handed the
// terminal back for good ends it as it would any program (between its restore and its
// exit), also after a suspend key typed in that moment has stopped it once more.
bool HandedBackForGood(const std::string& out)
{
    const std::string_view undo = "\x1b[0m\x1b[?25h\x1b[";
    size_t after = std::string::npos;
    for (size_t at = out.find(undo); at != std::string::npos; at = out.find(undo, at + 1)) {
        size_t i = at + undo.size();
        const auto digits = [&] {
            const size_t from = i;
            while (i < out.size() && std::isdigit(static_cast<unsigned char>(out[i])) != 0) {
                ++i;
            }
            return i > from;
        };
        if (digits() && i < out.size() && out[i++] == ';' && digits() && i < out.size() &&
            out[i] == 'H') {
            after = i + 1;
        }
    }
    return after != std::string::npos && out.find("\x1b[?2004h", after) == std::string::npos;
}

std::string SanitizerReports(const TempDir& dir)
{
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.path().filename().string().starts_with("sanitizer")) {
            std::ifstream in(entry.path());
            text += std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return text;
}

// Runs the program on the monkey's input of `seed`, `runs` times one after another, or until
// `until_ms` on the test's clock when that is not negative; stops at the first run that
// fails.
void PlayMonkey(uint64_t seed, int runs, int64_t until_ms)
{
    MonkeyInput monkey(seed);
    Figures figures;
    const auto more = [&] { return until_ms >= 0 ? NowMs() < until_ms : figures.runs < runs; };
    while (more()) {
        const std::string at =
            "seed " + std::to_string(seed) + ", run " + std::to_string(figures.runs + 1);
        TempDir dir;
        MonkeyRun run(monkey, figures, dir);
        ++figures.runs;
        ASSERT_TRUE(run.started()) << at;
        std::string failure;
        int64_t play_ms = 1500 + monkey.Below(3000);
        if (until_ms >= 0) {
            play_ms = std::min<int64_t>(play_ms, std::max<int64_t>(until_ms - NowMs(), 500));
        }
        const bool answered = run.Play(play_ms, failure);
        EXPECT_TRUE(answered) << at << ": " << failure;
        bool terminated = false;
        const int status = run.End(terminated);
        (terminated ? figures.terminated : figures.orderly_ends) += 1;
        const bool break_after_end = WIFSIGNALED(status) &&
                                     (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT) &&
                                     HandedBackForGood(run.pty().output());
        figures.breaks_after_end += break_after_end ? 1 : 0;
        const bool normal = (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
                            (terminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                            break_after_end;
        EXPECT_TRUE(normal) << at << ": wait status " << status << " " << run.last_state();
        test::TerminalModes modes;
        modes.Feed(run.pty().output());
        EXPECT_EQ(modes.DifferencesFromStart(), "") << at;
        // The size is the test's doing, not the program's: it is left out.
        const auto [before, after] = test::SttyReports(run.pty().report());
        const std::regex size("rows [0-9]+; columns [0-9]+; ");
        EXPECT_FALSE(before.empty()) << at;
        EXPECT_EQ(std::regex_replace(before, size, ""), std::regex_replace(after, size, "")) << at;
        EXPECT_EQ(SanitizerReports(dir), "") << at;
        if (testing::Test::HasFailure()) {
            if (const char* keep = std::getenv("KORVELD_MONKEY_KEEP")) {
                std::ofstream(std::string(keep) + ".out", std::ios::binary) << run.pty().output();
                std::ofstream(std::string(keep) + ".report", std::ios::binary)
                    << run.pty().report();
            }
            break;
        }
    }
    std::printf("monkey: seed %llu, %d runs (%d orderly ends, %d of them ended by a break key "
                "after the end, %d by SIGTERM), %d inputs, %lld bytes, %d pastes, %d resizes, "
                "%d stops, %d break keys, %d signals\n",
                static_cast<unsigned long long>(seed), figures.runs, figures.orderly_ends,
                figures.breaks_after_end, figures.terminated, figures.inputs,
                static_cast<long long>(figures.bytes), figures.pastes, figures.resizes,
                figures.stops, figures.breaks, figures.signals);
}

// A few fixed seeds, each its own test so that they run side by side; KORVELD_MONKEY_ROUNDS
// sets the runs of each (2 unless told).
class Monkey : public testing::TestWithParam<uint64_t> {};

TEST_P(Monkey, RandomInputNeverEndsTheProgramNorBreaksTheTerminal)
{
    const char* rounds = std::getenv("KORVELD_MONKEY_ROUNDS");
    PlayMonkey(GetParam(), rounds != nullptr ? std::atoi(rounds) : 2, -1);
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, Monkey,
                         testing::Values(uint64_t{1}, uint64_t{2027}, uint64_t{65537},
                                         uint64_t{424242}, uint64_t{3916459876},
                                         uint64_t{0x5eed5eed5eed}),
                         [](const testing::TestParamInfo<uint64_t>& info) {
                             return "Seed" + std::to_string(info.param);
                         });

// The soak: a new random seed, or KORVELD_MONKEY_SEED's, for KORVELD_MONKEY_SECONDS. It runs
// only when that is set; the suite leaves it out.
TEST(MonkeySoak, RandomInputForAsLongAsAsked)
{
    const char* seconds = std::getenv("KORVELD_MONKEY_SECONDS");
    if (seconds == nullptr) {
        GTEST_SKIP() << "KORVELD_MONKEY_SECONDS is not set";
    }
    const char* seed = std::getenv("KORVELD_MONKEY_SEED");
    PlayMonkey(seed != nullptr ? std::strtoull(seed, nullptr, 10) : std::random_device{}(), 0,
               NowMs() + std::atoll(seconds) * 1000);
}

} // namespace
} // namespace korveld
