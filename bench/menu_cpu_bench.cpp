// The whole program waiting at the main menu for 10 s in a pseudo-terminal, with the music
// playing through SDL's disk audio driver at real-time pace and without music: CPU share
// of one core, and peak memory. Prints its figures.
//
//   menu_cpu_bench [--seconds N]   (how long each run waits at the menu; default 10)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/program.h"

using korveld::test::PtyChild;

namespace {

// utime + stime of `pid` in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return utime + stime;
}

long PeakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

int WaitSeconds = 10;

void Measure(const char* what, const std::vector<std::string>& args,
             const std::vector<std::string>& env)
{
    korveld::test::ProgramOptions o;
    o.args = args;
    o.env = env;
    o.cwd = "/tmp";
    PtyChild pty(korveld::test::RunProgram(o), korveld::test::ProgramTerminal());
    pty.Settle(500, 3000); // start-up and the menu's fade-in are over
    const long t0 = CpuTicks(pty.pid());
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(WaitSeconds));
    const long t1 = CpuTicks(pty.pid());
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const double cpu = static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const long peak = PeakKb(pty.pid());
    pty.Type("\x1b");
    pty.Wait(10000);
    std::printf("%-34s CPU %.2f %% of one core over %.1f s, peak memory %.1f MB\n", what,
                100.0 * cpu / wall, wall, static_cast<double>(peak) / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--seconds") {
        WaitSeconds = std::max(1, std::atoi(argv[2]));
    }
    Measure("main menu, no music:", {"--silent"}, {});
    Measure("main menu, music (disk driver):", {},
            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null"});
    return 0;
}
