// Figures of the terminal front end:
//   - bytes per frame of the program's screens: full repaint, unchanged frame, and a step of
//     a palette fade, in each colour mode, and the renderer's CPU time per fade step;
//   - wall time of FadeOut(3) and FadeIn(4) through the real host on a pseudo-terminal,
//     against steps x pause (bound: 1.02 x steps x pause + 2 ms), with a terminal that reads
//     at once and one that reads slowly;
//   - CPU used while the program waits 10 s for a key.
// Two modes run inside a real terminal (bench/terminal_cost.sh drives them):
//   terminal_bench --cost MODE FILE   ten title fades out and in on this terminal; FILE gets
//                                     per fade the bytes written and the CPU time of the
//                                     processes named in KORVELD_BENCH_PIDS ("name:pid,...")
//                                     and of the tmux server, if any
//   terminal_bench --traits FILE      FILE gets the traits start-up decides here
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

#include "assets/images.h"
#include "console/console.h"
#include "stage/palette_fader.h"
#include "stage/unpack_screen.h"
#include "terminal/terminal_environment.h"
#include "terminal/terminal_host.h"
#include "tests/support/pty.h"
#include "vt/screen_writer.h"

using namespace korveld;

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A host on a virtual clock that renders every presented frame and keeps its size.
class RenderingHost final : public Host {
  public:
    explicit RenderingHost(ColourMode mode) : renderer_({mode, true, false}) {}
    int64_t NowMs() override { return now_ms_; }
    void Present(const TextScreen& screen) override
    {
        out_.clear();
        renderer_.Render(screen, out_);
        frames.push_back(out_.size());
    }
    void Poll(KeySink&) override {}
    void Wait(KeySink&, int64_t deadline_ms, bool) override
    {
        now_ms_ = std::max(now_ms_, deadline_ms);
    }
    void Bell() override {}

    std::vector<size_t> frames;

  private:
    ScreenWriter renderer_;
    std::string out_;
    int64_t now_ms_ = 0;
};

struct Image {
    const char* name;
    const PackedImage* image;
};
const Image Images[] = {{"title", &TitleImage},
                        {"info", &InfoImage},
                        {"general form", &GeneralFormImage},
                        {"dist form", &DistFormImage},
                        {"courier form", &CourierFormImage}};

void RendererFigures()
{
    std::printf("Bytes per frame (renderer; fade steps of FadeOut then FadeIn):\n");
    std::printf("  %-13s %-8s %8s %9s %10s %10s %11s %12s\n", "screen", "mode", "repaint",
                "unchanged", "step mean", "step max", "fade total", "us per step");
    for (const Image& img : Images) {
        for (const ColourMode mode :
             {ColourMode::Palette, ColourMode::TrueColour, ColourMode::Colour256}) {
            RenderingHost host(mode);
            Console con(host);
            PaletteFader fader;
            fader.CapturePalette(con);
            con.SetCursorShape(CursorHidden);
            UnpackScreen(*img.image, con.Cells());
            con.Present();
            const size_t repaint = host.frames.back();
            con.Present();
            const size_t unchanged = host.frames.back();
            const size_t first_step = host.frames.size();
            const auto t0 = std::chrono::steady_clock::now();
            fader.FadeOut(con, 3);
            fader.FadeIn(con, 4);
            const double fade_us =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count();
            size_t total = 0, worst = 0;
            for (size_t i = first_step; i < host.frames.size(); ++i) {
                total += host.frames[i];
                worst = std::max(worst, host.frames[i]);
            }
            const size_t steps = host.frames.size() - first_step;
            std::printf("  %-13s %-8s %8zu %9zu %10.0f %10zu %11zu %12.1f\n", img.name,
                        ColourModeName(mode), repaint, unchanged,
                        static_cast<double>(total) / static_cast<double>(steps), worst, total,
                        fade_us / static_cast<double>(steps));
        }
    }
}

// A child on a fresh 80x25 pseudo-terminal, the parent playing a terminal that reads the
// output at `read_bytes_per_10ms` (0: at once) and types "x" after `key_after_ms` (< 0:
// never). Returns the child's report; `output_bytes` gets what reached the terminal.
std::string RunOnPty(const std::function<void(int report)>& body, size_t read_bytes_per_10ms,
                     size_t& output_bytes, int key_after_ms = -1)
{
    test::PtyOptions options;
    options.read_bytes_per_10ms = read_bytes_per_10ms;
    test::PtyChild pty(
        [&body](int report) {
            body(report);
            return 0;
        },
        options);
    if (key_after_ms >= 0 && !pty.ReportUntil("\n", key_after_ms)) {
        pty.Type("x");
    }
    pty.ReportUntil("\n", 60000);
    pty.Wait(5000);
    output_bytes = pty.output().size();
    return pty.report();
}

void Report(int fd, const char* format, double a, double b, double c)
{
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, format, a, b, c);
    [[maybe_unused]] const ssize_t w = ::write(fd, buf, static_cast<size_t>(n));
}

// Largest difference between a component of `from` and `to`: the steps of a fade.
int FadeSteps(const Dac& from, const Dac& to)
{
    int steps = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        steps = std::max(steps, std::abs(int{from[i]} - int{to[i]}));
    }
    return steps;
}

// The title image on a terminal host, the cursor hidden and the palette captured for fades.
struct TitleOnTerminal {
    explicit TitleOnTerminal(const TerminalOptions& options) : host(options), con(host)
    {
        con.SetCursorShape(CursorHidden);
        UnpackScreen(TitleImage, con.Cells());
        fader.CapturePalette(con);
    }
    TerminalHost host;
    Console con;
    PaletteFader fader;
};

void FadeTimes(TerminalOptions::Colour colour, const char* name, size_t read_rate)
{
    size_t output_bytes = 0;
    const std::string report = RunOnPty(
        [colour](int report) {
            TerminalOptions options;
            options.colour = colour;
            TitleOnTerminal t(options);
            t.con.Present();
            const int out_steps = FadeSteps(t.fader.OrigPalette, Dac{});
            double t0 = NowMs();
            t.fader.FadeOut(t.con, 3);
            const double out_ms = NowMs() - t0;
            t0 = NowMs();
            t.fader.FadeIn(t.con, 4);
            const double in_ms = NowMs() - t0;
            t.host.Finish(t.con.Screen());
            Report(report, "%.0f %.2f %.2f\n", out_steps, out_ms, in_ms);
        },
        read_rate, output_bytes);
    int steps = 0;
    double out_ms = 0, in_ms = 0;
    if (std::sscanf(report.c_str(), "%d %lf %lf", &steps, &out_ms, &in_ms) != 3) {
        std::printf("  %s: no report\n", name);
        return;
    }
    const double out_want = steps * 3.0, in_want = steps * 4.0;
    const bool within = out_ms <= 1.02 * out_want + 2 && in_ms <= 1.02 * in_want + 2;
    std::printf("  %-32s FadeOut(3) %6.1f ms for %5.0f ms (%.3fx); FadeIn(4) %6.1f ms for %5.0f ms "
                "(%.3fx); %s; %zu bytes reached the terminal\n",
                name, out_ms, out_want, out_ms / out_want, in_ms, in_want, in_ms / in_want,
                within ? "within bound" : "OVER BOUND", output_bytes);
}

void IdleCpu()
{
    size_t output_bytes = 0;
    const std::string report = RunOnPty(
        [](int report) {
            TerminalHost host(TerminalOptions{});
            Console con(host);
            UnpackScreen(TitleImage, con.Cells());
            con.SetCursorShape(CursorHidden);
            con.Present();
            rusage before{}, after{};
            ::getrusage(RUSAGE_SELF, &before);
            const double t0 = NowMs();
            con.ReadKeyEvent();
            const double wall = NowMs() - t0;
            ::getrusage(RUSAGE_SELF, &after);
            const auto ms = [](const timeval& tv) {
                return static_cast<double>(tv.tv_sec) * 1000.0 +
                       static_cast<double>(tv.tv_usec) / 1000.0;
            };
            const double cpu =
                ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime);
            host.Finish(con.Screen());
            Report(report, "%.3f %.1f %.0f\n", cpu, wall, 0);
        },
        0, output_bytes, 10000);
    double cpu = 0, wall = 0;
    if (std::sscanf(report.c_str(), "%lf %lf", &cpu, &wall) != 2) {
        std::printf("CPU while waiting for a key: no report\n");
        return;
    }
    std::printf("CPU while waiting for a key: %.3f ms in %.0f ms = %.4f %% of a core\n", cpu, wall,
                100.0 * cpu / wall);
}

// CPU time (user + system) of process `pid` in ms, or -1.
double ProcessCpuMs(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stod(field);
        } else if (i == 15) {
            stime = std::stod(field);
        }
    }
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A counter of /proc/PID/io ("self" for this process): "wchar:" bytes written, "rchar:"
// bytes read; -1 if unreadable.
long long IoCounter(const std::string& pid, std::string_view counter)
{
    std::ifstream in("/proc/" + pid + "/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == counter) {
            return value;
        }
    }
    return -1;
}

long long BytesWritten()
{
    return IoCounter("self", "wchar:");
}

// The processes whose CPU is measured: KORVELD_BENCH_PIDS and the tmux server of $TMUX.
std::vector<std::pair<std::string, long>> WatchedProcesses()
{
    std::vector<std::pair<std::string, long>> out;
    if (const char* list = std::getenv("KORVELD_BENCH_PIDS")) {
        std::istringstream in(list);
        std::string item;
        while (std::getline(in, item, ',')) {
            const size_t colon = item.find(':');
            if (colon != std::string::npos) {
                out.emplace_back(item.substr(0, colon), std::stol(item.substr(colon + 1)));
            }
        }
    }
    if (const char* tmux = std::getenv("TMUX")) {
        // socket,pid,session
        std::string t = tmux;
        const size_t a = t.find(','), b = t.find(',', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
            out.emplace_back("tmux", std::stol(t.substr(a + 1, b - a - 1)));
        }
    }
    return out;
}

TerminalOptions::Colour ParseMode(std::string_view mode)
{
    if (mode == "palette") {
        return TerminalOptions::Colour::Palette;
    }
    if (mode == "256") {
        return TerminalOptions::Colour::Colour256;
    }
    if (mode == "auto") {
        return TerminalOptions::Colour::Auto;
    }
    return TerminalOptions::Colour::TrueColour;
}

int CostRun(std::string_view mode, const char* file)
{
    TerminalOptions options;
    options.colour = ParseMode(mode);
    options.env = ReadTerminalEnvironment();
    TitleOnTerminal t(options);
    TerminalHost& host = t.host;
    Console& con = t.con;
    PaletteFader& fader = t.fader;
    con.PauseMs(700); // drawn and settled
    const auto watched = WatchedProcesses();
    std::vector<double> before;
    std::vector<long long> read_before;
    for (const auto& [name, pid] : watched) {
        before.push_back(ProcessCpuMs(pid));
        read_before.push_back(IoCounter(std::to_string(pid), "rchar:"));
    }
    const long long bytes_before = BytesWritten();
    // Ten fades, so the CPU figures are well above the clock tick of 10 ms.
    constexpr int Fades = 10;
    const double t0 = NowMs();
    for (int i = 0; i < Fades; ++i) {
        fader.FadeOut(con, 3);
        fader.FadeIn(con, 4);
    }
    const double fade_ms = (NowMs() - t0) / Fades;
    con.PauseMs(700); // the terminal catches up
    const long long bytes = (BytesWritten() - bytes_before) / Fades;
    char line[160];
    std::snprintf(line, sizeof line, "%-8s %7lld bytes, %5.1f ms",
                  ColourModeName(host.traits().colour), bytes, fade_ms);
    std::string report = line;
    for (size_t i = 0; i < watched.size(); ++i) {
        std::snprintf(line, sizeof line, ", %s %4.1f ms CPU", watched[i].first.c_str(),
                      (ProcessCpuMs(watched[i].second) - before[i]) / Fades);
        report += line;
        if (watched[i].first != "xvfb" && watched[i].first != "tmux") {
            // What the terminal itself read: under tmux, what tmux sent it.
            const long long read = IoCounter(std::to_string(watched[i].second), "rchar:");
            std::snprintf(line, sizeof line, " reading %lld bytes",
                          (read - read_before[i]) / Fades);
            report += line;
        }
    }
    host.Finish(con.Screen());
    std::ofstream(file) << report << "\n";
    return 0;
}

int TraitsRun(const char* file)
{
    TerminalOptions options;
    options.env = ReadTerminalEnvironment();
    std::string report;
    {
        TerminalHost host(options);
        const TerminalTraits& t = host.traits();
        report = "mode " + std::string(ColourModeName(t.colour)) + " answered " +
                 std::to_string(t.answered) + " palette_reply " + std::to_string(t.palette_reply) +
                 " palette_applied " + std::to_string(t.palette_applied) + " erase " +
                 std::to_string(t.back_colour_erase) + " version '" + t.version + "' TERM " +
                 options.env.term + " COLORTERM '" + options.env.colorterm + "'";
        Console con(host);
        host.Finish(con.Screen());
    }
    std::ofstream(file) << report << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--cost") {
        return CostRun(argv[2], argv[3]);
    }
    if (argc == 3 && std::string_view(argv[1]) == "--traits") {
        return TraitsRun(argv[2]);
    }
    RendererFigures();
    std::printf("Fades of the title through the host on a pseudo-terminal:\n");
    FadeTimes(TerminalOptions::Colour::Palette, "palette, terminal reads at once", 0);
    FadeTimes(TerminalOptions::Colour::TrueColour, "24-bit, terminal reads at once", 0);
    FadeTimes(TerminalOptions::Colour::Colour256, "256, terminal reads at once", 0);
    FadeTimes(TerminalOptions::Colour::TrueColour, "24-bit, terminal takes 100 KB/s", 1024);
    IdleCpu();
    return 0;
}
