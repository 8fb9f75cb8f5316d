// Start-up of the real program on a pseudo-terminal that answers the start-up probes like a
// real terminal: wall time from fork to the first frame of the first fade, without music
// (--silent), with music on the machine's default audio driver, and with music on SDL's disk
// driver (a device that always opens). Beside it, in the same runs, the yardstick of a
// terminal program that starts fast: vim with no configuration, from fork until it has
// ended (`vim -u NONE -c q`). The four are run in turn, 20 rounds, so a busy moment of the
// machine falls on all of them alike. Prints median, min and max of each.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/pty.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Subject {
    const char* label;
    std::vector<const char*> argv;
    std::vector<std::pair<const char*, const char*>> env;
    bool is_korveld = true; // measured to the first frame; else to the end of the process
};

// One run of `s`, its time appended to `ms`; false when it misbehaved.
bool RunOnce(const Subject& s, std::vector<double>& ms)
{
    const auto start = Clock::now();
    korveld::test::PtyChild child([&s](int) {
        ::setenv("TERM", "xterm-256color", 1);
        ::unsetenv("TMUX");
        for (const auto& [name, value] : s.env) {
            ::setenv(name, value, 1);
        }
        std::vector<char*> argv;
        for (const char* a : s.argv) {
            argv.push_back(const_cast<char*>(a));
        }
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        return 127;
    });
    if (s.is_korveld) {
        // The first frame clears the screen and loads the first fade step's palette.
        if (!child.ReadUntil("\x1b[2J", 3000)) {
            std::printf("%s: no first frame\n", s.label);
            return false;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        child.Type("\x1b");
        const int status = child.Wait(5000);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Waits for the end without reaping, so the harness still reaps its own child.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT) != 0) {
        return false;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const int status = child.Wait(1000);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main()
{
    const Subject subjects[] = {
        {"korveld --silent, fork to first frame", {KORVELD_PROGRAM, "--silent"}, {}},
        {"korveld, music (default driver), fork to first frame", {KORVELD_PROGRAM}, {}},
        {"korveld, music (disk driver), fork to first frame",
         {KORVELD_PROGRAM},
         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}}},
        {"vim -u NONE -c q, fork to exit", {"vim", "-u", "NONE", "-c", "q"}, {}, false},
    };
    std::vector<double> ms[std::size(subjects)];
    for (int round = 0; round < 20; ++round) {
        for (size_t i = 0; i < std::size(subjects); ++i) {
            if (!RunOnce(subjects[i], ms[i])) {
                std::printf("%s: run %d failed\n", subjects[i].label, round);
                return 1;
            }
        }
    }
    for (size_t i = 0; i < std::size(subjects); ++i) {
        std::vector<double>& m = ms[i];
        std::sort(m.begin(), m.end());
        std::printf("%-54s median %5.2f ms, min %5.2f ms, max %5.2f ms (%zu runs)\n",
                    subjects[i].label, m[m.size() / 2], m.front(), m.back(), m.size());
    }
    return 0;
}
