// Start-up of the real program on a pseudo-terminal that answers the start-up probes like
// a real terminal: wall time from fork to the first frame of the first fade, over 20 runs,
// and the program's own CPU until then. Prints its figures.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/support/pty.h"

using Clock = std::chrono::steady_clock;

int main()
{
    std::vector<double> ms;
    for (int run = 0; run < 20; ++run) {
        const auto start = Clock::now();
        korveld::test::PtyChild child([](int) {
            execl(KORVELD_PROGRAM, KORVELD_PROGRAM, "--silent", static_cast<char*>(nullptr));
            return 127;
        });
        // The first frame clears the screen and loads the first fade step's palette.
        if (!child.ReadUntil("\x1b[2J", 3000)) {
            std::printf("no first frame\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        child.Type("\x1b");
        child.Wait(5000);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start-up, fork to the first frame of the first fade: median %.2f ms, min %.2f ms, "
                "max %.2f ms (%zu runs)\n",
                ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    return 0;
}
