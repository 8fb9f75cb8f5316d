// The door under load and on slow lines, through the tests' stand-in board and caller:
//   - bytes the line carries to a caller for a whole courier and member application;
//   - display lag on a line of 1 KB/s and of 100 KB/s with a 300 ms round trip: from a
//     key press to the last byte of the screen it leads to, and at the end how long the door
//     waits for the line and whether the last screen got out whole;
//   - N callers at once (default 50) over loopback telnet, each its own process applying as
//     a member by scripted typing: every spooled file checked, time per caller, peak
//     memory per caller, total CPU.
//   door_bench [--callers N] [--skip-lag]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

#include "bench/caller_script.h"
#include "tests/door/door_caller.h"

namespace {

using korveld::bench::Script;
using korveld::bench::Step;

namespace fs = std::filesystem;
using korveld::test::Caller;
using korveld::test::CallerOptions;
using korveld::test::ExitCode;
using korveld::test::Via;

// The menus' marker "φ" as a code page 437 byte.
constexpr const char* MarkerChar = "\xed";

std::string TempDir()
{
    char name[] = "/tmp/korveld-door-bench-XXXXXX";
    return ::mkdtemp(name);
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Play(Caller& c, const std::vector<Step>& steps)
{
    c.ReadUntil(MarkerChar, 20000); // the main menu's marker: the menu is up
    c.Settle(200, 5000);
    size_t from = c.output().size();
    for (const Step& s : steps) {
        if (s.after != nullptr) {
            c.ReadUntil(s.after, 20000, from);
            c.Settle(100, 5000);
        }
        from = c.output().size();
        c.Type(s.keys);
        c.Settle(s.menu ? 150 : 40, 20000);
    }
}

void BytesPerFlow()
{
    for (const bool member : {false, true}) {
        const std::string dir = TempDir();
        Caller c(Via::Telnet, {"--telnet", "--outdir", dir}, dir);
        Play(c, Script(member, "Bytes"));
        const int status = c.Wait(20000);
        std::printf("bytes to the caller, whole %s application (telnet, ANSI 16): %llu "
                    "(exit %d)\n",
                    member ? "member" : "courier", static_cast<unsigned long long>(c.line_bytes()),
                    ExitCode(status));
        if (ExitCode(status) != 0) {
            std::printf("  log: %s\n", ReadAll(dir + "/korveld.log").c_str());
            const std::string& out = c.output();
            std::string tail = out.substr(out.size() > 1500 ? out.size() - 1500 : 0);
            for (char& ch : tail) {
                if (static_cast<unsigned char>(ch) < 32 && ch != '\n')
                    ch = '.';
                if (static_cast<unsigned char>(ch) >= 128)
                    ch = '#';
            }
            std::printf("  output tail: %s\n", tail.c_str());
        }
        fs::remove_all(dir);
    }
}

void Lag(Via via, int rate, int rtt_ms)
{
    const std::string dir = TempDir();
    CallerOptions o;
    o.rate_bytes_per_s = rate;
    o.delay_ms = rtt_ms / 2;
    std::vector<std::string> args = {"--telnet", "--outdir", dir};
    if (via == Via::Pty) {
        std::ofstream(dir + "/door32.sys")
            << "0\r\n-1\r\n0\r\nBench\r\n1\r\nA\r\nA\r\n1\r\n60\r\n1\r\n1\r\n";
        args = {"--door", dir + "/door32.sys"};
    }
    Caller c(via, args, dir, o);
    const char* line = via == Via::Pty ? "pty" : "telnet";
    if (!c.ReadUntil(MarkerChar, 120000)) {
        std::printf("%s %d B/s: no main menu\n", line, rate);
        return;
    }
    c.Settle(1500, 120000);
    const int half = rtt_ms / 2;
    // A screen change: Enter on the main menu fades to the apply-as menu; the screen is
    // whole when the line has been quiet for a second.
    int64_t press = Caller::NowMs();
    c.Type("\r");
    c.Settle(1000, 120000);
    const int64_t settled = c.last_byte_ms() + half;
    std::printf("%s %6d B/s, RTT %3d ms: key to the new screen's last byte %5lld ms\n", line, rate,
                rtt_ms, static_cast<long long>(settled - press));
    // Keys typed quickly into the first field of the general form: lag of the last echo.
    c.Type("\x1b[B\x1b[B\r");
    c.Settle(1000, 120000);
    c.Type("\r");
    c.Settle(1000, 120000);
    const size_t from = c.output().size();
    press = Caller::NowMs();
    c.Type("qqqqqqqqqZ");
    c.ReadUntil("Z", 120000, from);
    std::printf("%s %6d B/s, RTT %3d ms: ten typed keys to the last echo %5lld ms\n", line, rate,
                rtt_ms, static_cast<long long>(Caller::NowMs() + half - press));
    c.Hang(korveld::test::HangUp::Sighup);
    c.Wait(5000);
    const std::string log = ReadAll(dir + "/korveld.log");
    const size_t t = log.find("terminal: ");
    const size_t end = log.find("end: ");
    if (end != std::string::npos) {
        std::printf("%s %6d B/s: %s\n", line, rate,
                    log.substr(end, log.find('\n', end) - end).c_str());
    }
    std::printf("%s %6d B/s, RTT %3d ms: %s\n", line, rate, rtt_ms,
                t == std::string::npos ? "no terminal line"
                                       : log.substr(t, log.find('\n', t) - t).c_str());
    fs::remove_all(dir);
}

void EndOfLine(int rate)
{
    // The end on a slow line: from the last Esc to the door's exit, and whether every byte
    // of the exit screen had been taken by the line by then.
    const std::string dir = TempDir();
    CallerOptions o;
    o.rate_bytes_per_s = rate;
    o.delay_ms = 150;
    Caller c(Via::Telnet, {"--telnet", "--outdir", dir}, dir, o);
    c.ReadUntil(MarkerChar, 120000);
    c.Settle(1500, 120000);
    const int64_t press = Caller::NowMs();
    c.Type("\x1b");
    const int status = c.Wait(120000);
    const int64_t ended = Caller::NowMs();
    const uint64_t at_exit = c.line_bytes();
    c.Settle(2000, 60000);
    const bool restored =
        c.output().find("\x1b[?25h", c.output().size() > 64 ? c.output().size() - 64 : 0) !=
        std::string::npos;
    std::printf("telnet %6d B/s, RTT 300 ms: Esc to the door's end %5lld ms (exit %d); the "
                "exit screen %s, %llu bytes still reached the caller after the end\n",
                rate, static_cast<long long>(ended - press), ExitCode(status),
                restored ? "arrived whole, cursor restored" : "was CUT",
                static_cast<unsigned long long>(c.line_bytes() - at_exit));
    fs::remove_all(dir);
}

void ManyCallers(int n)
{
    const std::string dir = TempDir();
    // The reference: the same member application by one caller alone.
    std::string reference;
    {
        const std::string ref_dir = TempDir();
        Caller c(Via::Telnet, {"--telnet", "--outdir", ref_dir}, ref_dir);
        Play(c, Script(true, "Caller"));
        c.Wait(20000);
        for (const auto& e : fs::directory_iterator(ref_dir)) {
            if (e.path().extension() == ".APP") {
                reference = ReadAll(e.path());
            }
        }
        fs::remove_all(ref_dir);
    }
    std::vector<std::thread> threads;
    std::vector<double> seconds(static_cast<size_t>(n)), cpu(static_cast<size_t>(n));
    std::vector<long> maxrss_kb(static_cast<size_t>(n));
    std::vector<int> exits(static_cast<size_t>(n));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            const auto t0 = std::chrono::steady_clock::now();
            Caller c(Via::Telnet, {"--telnet", "--outdir", dir, "--log", dir + "/korveld.log"},
                     dir);
            Play(c, Script(true, "Caller"));
            exits[static_cast<size_t>(i)] = ExitCode(c.Wait(60000));
            seconds[static_cast<size_t>(i)] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const rusage& u = c.usage();
            cpu[static_cast<size_t>(i)] =
                static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            maxrss_kb[static_cast<size_t>(i)] = u.ru_maxrss;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int correct = 0, files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".APP") {
            ++files;
            correct += ReadAll(e.path()) == reference ? 1 : 0;
        }
    }
    double cpu_total = 0;
    for (const double c : cpu) {
        cpu_total += c;
    }
    const int ok_exits = static_cast<int>(std::count(exits.begin(), exits.end(), 0));
    std::printf("%d callers at once over loopback telnet, each applying as a member:\n", n);
    std::printf("  wall %.1f s; per caller %.1f s min, %.1f s max\n", wall,
                *std::min_element(seconds.begin(), seconds.end()),
                *std::max_element(seconds.begin(), seconds.end()));
    std::printf("  spooled files %d, equal to the reference (%zu bytes) %d; exit 0: %d\n", files,
                reference.size(), correct, ok_exits);
    std::printf("  peak memory per caller %.1f MB max, %.1f MB min\n",
                static_cast<double>(*std::max_element(maxrss_kb.begin(), maxrss_kb.end())) / 1024,
                static_cast<double>(*std::min_element(maxrss_kb.begin(), maxrss_kb.end())) / 1024);
    std::printf("  CPU of all callers %.2f s in %.1f s: %.2f cores\n", cpu_total, wall,
                cpu_total / wall);
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv)
{
    int callers = 50;
    bool lag = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--callers" && i + 1 < argc) {
            callers = std::atoi(argv[++i]);
        } else if (arg == "--skip-lag") {
            lag = false;
        }
    }
    BytesPerFlow();
    if (lag) {
        for (const int rate : {1000, 100000}) {
            Lag(Via::Telnet, rate, 300);
            Lag(Via::Pty, rate, 0);
            EndOfLine(rate);
        }
    }
    if (callers > 0) {
        ManyCallers(callers);
    }
}
