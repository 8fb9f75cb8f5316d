// Typing into a form of the real program in a pseudo-terminal: the time from a key's byte
// to the frame that echoes it, and whether a 52-character paste shows complete in the
// frame that follows it. Prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/program.h"

using korveld::test::PtyChild;
using korveld::test::TypeLine;
using Clock = std::chrono::steady_clock;

namespace {

// Reads until `needle` shows in what arrived since `from`; returns the milliseconds taken
// and the number of reads it took, or -1 ms after 2 s.
double WaitFor(PtyChild& pty, size_t from, const std::string& needle, int& reads)
{
    const auto start = Clock::now();
    reads = 0;
    while (Clock::now() - start < std::chrono::seconds(2)) {
        const std::string got = pty.Settle(0, 1);
        if (!got.empty()) {
            ++reads;
        }
        if (pty.output().find(needle, from) != std::string::npos) {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    return -1;
}

} // namespace

int main()
{
    korveld::test::ProgramOptions o;
    o.args = {"--silent"};
    o.cwd = "/tmp";
    PtyChild pty(korveld::test::RunProgram(o), korveld::test::ProgramTerminal());
    pty.Settle(300);
    pty.Type("\r");
    pty.Settle();
    pty.Type("\x1b[B"); // Courier
    pty.Settle();
    pty.Type("\r");
    pty.Settle();
    TypeLine(pty, "bench");
    for (int i = 0; i < 6; ++i) {
        TypeLine(pty, "");
    }
    TypeLine(pty, "n");
    for (int i = 0; i < 16; ++i) {
        TypeLine(pty, "");
    }
    pty.Settle(300); // the courier form, its first board field waiting

    // Latency: one letter at a time, echo seen in the output.
    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        // Letters that end no control sequence the program sends.
        const char c = "WXYZ"[i % 4];
        const size_t from = pty.output().size();
        pty.Type(std::string(1, c));
        int reads = 0;
        ms.push_back(WaitFor(pty, from, std::string(1, c), reads));
        pty.Settle(5, 50);
    }
    for (int i = 0; i < 50; ++i) {
        pty.Type("\x7f"); // Backspace back to an empty field
        pty.Settle(5, 50);
    }
    pty.Settle(100);
    if (std::getenv("KORVELD_BENCH_ALL")) {
        for (const double m : ms) {
            std::printf("%.2f ", m);
        }
        std::printf("\n");
    }
    std::sort(ms.begin(), ms.end());
    std::printf("typing latency, key byte to echo on the pty: median %.2f ms, max %.2f ms "
                "(50 keys)\n",
                ms[ms.size() / 2], ms.back());

    // A 52-character paste into the empty 52-cell field.
    const std::string text = "Paste-Board 52 chars: +1-555-0142/NUP deadbeef 42!!";
    std::string paste = text + std::string(52 - text.size(), '#');
    const size_t from = pty.output().size();
    pty.Type("\x1b[200~" + paste + "\x1b[201~");
    int reads = 0;
    // From the third character on the echo is one colour, so one unbroken run of text.
    const double waited = WaitFor(pty, from, paste.substr(2), reads);
    std::printf("52-character paste: complete on screen after %.2f ms, in %d read(s) of "
                "the program's output\n",
                waited, reads);
    return waited < 0 ? 1 : 0;
}
