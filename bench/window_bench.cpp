// Figures of the window front end under an X server (Xvfb of 3840x2160, started here unless
// DISPLAY is set): start-up to the window, CPU per fade step (the program's and, with our
// own Xvfb, the X server's) and the timing of whole fades at window sizes up to 3840x2160,
// square dots and 4:3, each drawn through SDL's window surface and in bands (the window's
// drawing on X11), CPU while the program waits at the main menu and in a form with the
// cursor blinking, and peak memory of the real program on screens of 1280x720, 1920x1080 and
// 3840x2160, resized to the screen's size and in full screen from the start, silent and with
// music.
// `window_bench [PROGRAM]`: the real program's figures for PROGRAM (default: this build's).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/images.h"
#include "console/console.h"
#include "stage/stage.h"
#include "window/window_host.h"

// Last: Xlib defines macros (KeyPress, CursorShape) that clash with names above.
#include <X11/Xlib.h>

namespace {

using namespace korveld;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU time of a process (user + system), in ms.
double ProcessCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 15 && in >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PeakKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

void Resize(int w, int h)
{
    const std::string cmd = "xdotool search --name '^Korveld$' windowsize " + std::to_string(w) +
                            " " + std::to_string(h) + " >/dev/null 2>&1";
    (void)std::system(cmd.c_str());
}

// One fade out and in of the title screen at the window's size: CPU per step (mean, max)
// and the wall time of FadeOut(3) and FadeIn(4) against 63 steps times the pause.
pid_t xvfb_pid = -1; // our own X server, when we started one

void Fades(const char* what, int w, int h, bool aspect, bool window_sized_buffer)
{
    WindowOptions options;
    options.scale = 1;
    options.aspect = aspect;
    options.window_sized_buffer = window_sized_buffer;
    WindowHost host(options);
    const std::string label = std::string(what) + (host.drawn_in_bands() ? ", bands" : ", surface");
    what = label.c_str();
    Console con(host);
    Stage stage(con);
    stage.fader.CapturePalette(con);
    if (w != 720 || aspect) {
        Resize(w, h);
        con.PauseMs(300); // takes in the new size
    }
    stage.ShowImage(TitleImage);
    con.SetCursorShape(CursorHidden);
    con.Present();
    // Steps one by one, each timed.
    Dac dac{};
    con.ReadDacBlock(dac);
    std::vector<double> cpu;
    const double server0 = xvfb_pid > 0 ? ProcessCpuMs(xvfb_pid) : 0;
    for (int step = 0; step < 63; ++step) {
        for (auto& v : dac) {
            v = static_cast<uint8_t>(v > 0 ? v - 1 : 0);
        }
        const double before = ThreadCpuMs();
        con.WriteDacBlock(dac);
        con.Present();
        cpu.push_back(ThreadCpuMs() - before);
    }
    con.WriteDacBlock(stage.fader.OrigPalette);
    con.Present();
    double sum = 0;
    for (const double c : cpu) {
        sum += c;
    }
    std::vector<double> sorted = cpu;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "%-26s window %dx%d, picture %dx%d: fade step CPU mean %.3f ms, median %.3f ms, "
        "max %.3f ms, %d of %zu over 1 ms\n",
        what, host.scaler().window_width(), host.scaler().window_height(), host.scaler().rect().w,
        host.scaler().rect().h, sum / static_cast<double>(cpu.size()), sorted[sorted.size() / 2],
        sorted.back(),
        static_cast<int>(std::count_if(cpu.begin(), cpu.end(), [](double c) { return c > 1.0; })),
        cpu.size());
    const int64_t reclaims = host.band_reclaims();
    const auto t0 = Clock::now();
    stage.FadeOut(3);
    const auto t1 = Clock::now();
    stage.FadeIn(4);
    const auto t2 = Clock::now();
    // The X server's CPU over the 63 steps and both fades, 189 frames: whole 10 ms ticks.
    if (xvfb_pid > 0) {
        std::printf("%-26s X server CPU per frame %.2f ms\n", what,
                    (ProcessCpuMs(xvfb_pid) - server0) / 189.0);
    }
    if (host.drawn_in_bands()) {
        std::printf("%-26s waits for the band per frame %.1f\n", what,
                    static_cast<double>(host.band_reclaims() - reclaims) / 126.0);
    }
    std::printf("%-26s FadeOut(3) %.1f ms (%.3fx of 189), FadeIn(4) %.1f ms (%.3fx of 252)\n", what,
                Ms(t1 - t0), Ms(t1 - t0) / 189.0, Ms(t2 - t1), Ms(t2 - t1) / 252.0);
}

void StartUpInProcess()
{
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        WindowHost host(WindowOptions{});
        Console con(host);
        con.Present();
        ms.push_back(Ms(Clock::now() - t0));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("window host constructed and first frame shown, in process: median %.1f ms "
                "(min %.1f, max %.1f)\n",
                ms[2], ms[0], ms[4]);
}

// An X server of `w` x `h` on a display number it picks itself (other runs may hold any
// fixed one), told back through a pipe once it accepts clients. Sets `display`; -1 when it
// did not start.
pid_t StartXvfb(int w, int h, std::string& display)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        freopen("/dev/null", "w", stderr);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    display = ":" + number;
    return pid;
}

void Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Starts `program` in its window on DISPLAY; returns its pid once the window is mapped, with
// the time from the fork in `mapped_ms` (-1: not within 5 s).
pid_t StartProgram(const char* program, bool silent, double& mapped_ms)
{
    Display* x = XOpenDisplay(nullptr);
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, True);
    const auto t0 = Clock::now();
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const char* args[] = {program, "--window", silent ? "--silent" : nullptr, nullptr};
        freopen("/dev/null", "r", stdin);
        freopen("/dev/null", "w", stdout);
        execv(program, const_cast<char**>(args));
        _exit(127);
    }
    mapped_ms = -1;
    while (mapped_ms < 0 && Ms(Clock::now() - t0) < 5000) {
        XEvent e;
        XNextEvent(x, &e);
        if (e.type == MapNotify) {
            mapped_ms = Ms(Clock::now() - t0);
        }
    }
    XCloseDisplay(x);
    return pid;
}

// The size of the program's window, as the X server has it.
std::string WindowSize()
{
    FILE* p = popen("xdotool search --name '^Korveld$' getwindowgeometry 2>/dev/null", "r");
    std::string size = "?";
    char line[256];
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        const std::string_view l(line);
        if (const size_t at = l.find("Geometry: "); at != std::string_view::npos) {
            size = std::string(l.substr(at + 10, l.find('\n') - at - 10));
        }
    }
    if (p != nullptr) {
        pclose(p);
    }
    return size;
}

// The real program on DISPLAY (3840x2160): fork to the window being mapped, then CPU while it
// waits at the main menu and in a form, at window sizes up to 3840x2160.
void Waiting(const char* program, bool silent)
{
    double mapped_ms = 0;
    const pid_t pid = StartProgram(program, silent, mapped_ms);
    const char* how = silent ? "silent" : "music";
    std::printf("%s: fork to window mapped %.1f ms\n", how, mapped_ms);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the main menu has faded in
    const auto measure = [&](const std::string& where) {
        const double c0 = ProcessCpuMs(pid);
        const auto w0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double c1 = ProcessCpuMs(pid);
        std::printf("%s: %s, 10 s: %.2f %% of a core\n", how, where.c_str(),
                    100.0 * (c1 - c0) / Ms(Clock::now() - w0));
    };
    measure("main menu, first window " + WindowSize());
    Resize(1920, 1080);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measure("main menu, 1920x1080 window");
    Resize(720, 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measure("main menu, 720x400 window");
    // Into the general form: the cursor blinks in the first field.
    (void)std::system("xdotool search --name '^Korveld$' windowfocus >/dev/null 2>&1;"
                      "xdotool key Return; sleep 0.6; xdotool key Down; sleep 0.2;"
                      "xdotool key Return");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure("form field, cursor blinking, 720x400 window");
    Resize(1920, 1080);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measure("form field, cursor blinking, 1920x1080 window");
    Resize(3840, 2160);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    measure("form field, cursor blinking, 3840x2160 window");
    Stop(pid);
}

// Peak memory of the real program on a screen of `w` x `h` of its own: at the main menu in
// the first window the program opens there, after the window is made `w` x `h`, and in full
// screen from the start.
void PeakMemory(const char* program, bool silent, int w, int h)
{
    std::string display;
    const pid_t xvfb = StartXvfb(w, h, display);
    if (xvfb < 0) {
        std::printf("no Xvfb of %dx%d\n", w, h);
        return;
    }
    const std::string outer = std::getenv("DISPLAY");
    setenv("DISPLAY", display.c_str(), 1);
    double mapped_ms = 0;
    const pid_t pid = StartProgram(program, silent, mapped_ms);
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the main menu has faded in
    const std::string first = WindowSize();
    const long started = PeakKb(pid);
    Resize(w, h);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::printf("%s, %dx%d screen: peak memory at the main menu %ld kB (first window %s), "
                "after a resize to %s %ld kB\n",
                silent ? "silent" : "music", w, h, started, first.c_str(), WindowSize().c_str(),
                PeakKb(pid));
    Stop(pid);
    // Started again, at the screen's size from the first second: full screen (F11) during
    // the title's fade-in. With no window manager the X server keeps the window's first
    // size, but SDL and the program take the screen's.
    const pid_t full = StartProgram(program, silent, mapped_ms);
    (void)std::system("xdotool search --name '^Korveld$' windowfocus >/dev/null 2>&1;"
                      "xdotool key F11");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("%s, %dx%d screen: peak memory at the main menu in full screen from the start "
                "%ld kB\n",
                silent ? "silent" : "music", w, h, PeakKb(full));
    Stop(full);
    Stop(xvfb);
    setenv("DISPLAY", outer.c_str(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argc > 1 ? argv[1] : KORVELD_PROGRAM;
    pid_t xvfb = -1;
    if (std::getenv("DISPLAY") == nullptr) {
        std::string display;
        xvfb = StartXvfb(3840, 2160, display);
        if (xvfb < 0) {
            std::fprintf(stderr, "window_bench: Xvfb did not start\n");
            return 1;
        }
        setenv("DISPLAY", display.c_str(), 1);
        xvfb_pid = xvfb;
    }
    std::printf("program %s\n", program);
    StartUpInProcess();
    struct Size {
        const char* what;
        int w, h;
        bool aspect;
    };
    for (const Size z :
         {Size{"720x400", 720, 400, false}, Size{"1920x1080", 1920, 1080, false},
          Size{"1920x1080 aspect", 1920, 1080, true}, Size{"3840x2160", 3840, 2160, false},
          Size{"3840x2160 aspect", 3840, 2160, true}, Size{"1280x1024", 1280, 1024, false}}) {
        Fades(z.what, z.w, z.h, z.aspect, true);
        Fades(z.what, z.w, z.h, z.aspect, false);
    }
    for (const bool silent : {true, false}) {
        for (const auto& [w, h] :
             {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
            PeakMemory(program, silent, w, h);
        }
    }
    Waiting(program, true);
    Waiting(program, false);
    if (xvfb > 0) {
        Stop(xvfb);
    }
}
