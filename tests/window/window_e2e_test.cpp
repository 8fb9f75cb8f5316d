// The real program in its window (SDL's dummy video driver stands in for a display): the
// refusals without a display or a usable font, and the end after SIGTERM, SIGINT or
// SIGHUP, which leaves the application file as it stands and the process ended by the
// signal. On an X server of the test's own (Xvfb, keys from xdotool): the orderly end
// leaves the exit screen on the terminal the program was started from, a file error its
// screen with the error line below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../flows/harness.h"
#include "console/key_codes.h"
#include "tests/support/program.h"
#include "tests/support/shell_run.h"
#include "tests/support/vt_model.h"
#include "tests/support/xvfb.h"

namespace korveld {
namespace {

// For the sanitizer build: what the X11 driver's libraries leave allocated at the end.
const std::string LeakSuppressions = std::string("LSAN_OPTIONS=suppressions=") +
                                     KORVELD_SOURCE_DIR +
                                     "/tests/window/x11_leaks.supp:print_suppressions=0";

TEST(WindowProgram, RefusesInOneLineWithoutDisplayOrFont)
{
    const std::string program = KORVELD_PROGRAM;
    struct Case {
        std::string command;
        const char* starts;
    };
    const Case cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " + program + " --window",
         "korveld: no display for the window"},
        // A display that does not answer: no fallback to a driver that shows nothing.
        {"timeout 5 env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:998 " + LeakSuppressions +
             " " + program + " --window",
         "korveld: no display for the window"},
        {"env SDL_VIDEODRIVER=dummy " + program + " --window --font=/nonexistent.psf",
         "korveld: cannot read the font /nonexistent.psf"},
        {"env SDL_VIDEODRIVER=dummy " + program + " --window --font=" + KORVELD_SOURCE_DIR +
             "/CMakeLists.txt",
         "korveld: "},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const test::ShellRun r = test::RunShell(c.command);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.command;
        EXPECT_EQ(r.status, 69) << c.command;
        EXPECT_EQ(r.output.rfind(c.starts, 0), 0u) << c.command << ": " << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

TEST(WindowProgram, SignalsEndItAndLeaveTheFileAsItStands)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        testing_support::TempDir dir;
        const auto app = dir.path / "KORVELD.APP";
        std::ofstream(app) << "earlier application\r\n";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.path.c_str()) != 0) {
                ::_exit(99);
            }
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            ::execl(KORVELD_PROGRAM, KORVELD_PROGRAM, "--silent", nullptr);
            ::_exit(98);
        }
        // Long enough to be in the main menu's fade-in or later.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::kill(pid, sig);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "signal " << sig << ", status " << status;
        EXPECT_LT(ms, 1000) << "signal " << sig;
        std::ifstream in(app, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        EXPECT_EQ(bytes, "earlier application\r\n");
    }
}

// Esc in the main menu of the program's window on `display`, once the window is there: the
// orderly end through the exit screen.
test::ShellRun EscInTheWindow(const std::string& display)
{
    return test::RunShell("DISPLAY=" + display +
                          " timeout 20 xdotool search --sync --name '^Korveld$' windowfocus --sync"
                          " key Escape");
}

// The program's window on `display`, started in `dir` from a terminal (a pty as its standard
// input, output and error).
test::PtyChild WindowFromTerminal(const std::string& display, const testing_support::TempDir& dir)
{
    return test::PtyChild(
        test::RunProgram({.args = {"--window", "--silent"},
                          .cwd = dir.path.string(),
                          .env = {"DISPLAY=" + display, "COLORTERM=truecolor", LeakSuppressions},
                          .in_child = {}}),
        test::ProgramTerminal());
}

TEST(WindowProgram, TheExitScreenStaysOnTheTerminalItWasStartedFrom)
{
    const test::Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    testing_support::Harness h;
    h.Key(KeyEsc);
    ASSERT_EQ(h.Run(), 0);
    const TextScreen& exit_screen = h.con.Screen();

    // Started from a terminal: the exit screen in its colours, the cursor below the logo.
    testing_support::TempDir dir;
    test::PtyChild pty = WindowFromTerminal(x.display, dir);
    EXPECT_EQ(EscInTheWindow(x.display).status, 0);
    const int status = pty.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    test::VtModel model;
    model.Feed(pty.output());
    EXPECT_TRUE(model.errors().empty()) << model.errors().front();
    int wrong = 0;
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            wrong += model.At(col, row) != test::ExpectedLook(exit_screen, col, row, true);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(model.cursor_visible());
    EXPECT_EQ(model.cursor_col(), 1);
    EXPECT_EQ(model.cursor_row(), 25);
    EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original()));

    // Started with stdout in a file: nothing is written there.
    const std::string out = (dir.path / "stdout.txt").string();
    const test::ShellRun run = test::RunShell(
        LeakSuppressions + " DISPLAY=" + x.display + " " + KORVELD_PROGRAM +
        " --window --silent >" + out + " 2>&1 & program=$!; DISPLAY=" + x.display +
        " timeout 20 xdotool search --sync --name '^Korveld$' windowfocus --sync key Escape;"
        " wait $program");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(std::filesystem::file_size(out), 0u);
}

TEST(WindowProgram, AFileErrorLeavesItsScreenAndTheErrorLineBelowOnTheTerminal)
{
    const test::Xvfb x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    testing_support::TempDir dir;
    ASSERT_EQ(::mkdir((dir.path / "KORVELD.APP").c_str(), 0755), 0); // cannot be created
    test::PtyChild pty = WindowFromTerminal(x.display, dir);
    // A courier's general form, every field but the handle empty and no sysop: its end
    // writes the general part.
    const std::string xdotool = "DISPLAY=" + x.display + " timeout 20 xdotool ";
    std::string fields = "Return Return Return Return Return Return n Return";
    for (int i = 0; i < 16; ++i) {
        fields += " Return";
    }
    const test::ShellRun keys = test::RunShell(
        xdotool +
        "search --sync --name '^Korveld$' windowfocus --sync key Return && sleep 1.5 && " +
        xdotool + "key Down && sleep 0.5 && " + xdotool + "key Return && sleep 1.5 && " + xdotool +
        "type --delay 30 handle && " + xdotool + "key --delay 30 Return " + fields);
    EXPECT_EQ(keys.status, 0) << keys.output;
    const int status = pty.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;

    // The form as the window last showed it, then a new line below it and the error line
    // there (the explanation on stderr follows, on the same terminal here).
    const std::string& out = pty.output();
    const size_t at = out.find("\x1b[?25hRuntime error 005 at 0001:0010.");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string last_row = "\x1b[25;1H";
    const size_t below = out.rfind(last_row, at);
    ASSERT_NE(below, std::string::npos) << out;
    EXPECT_EQ(out.substr(below + last_row.size(), at - below - last_row.size()), "\r\r\n")
        << "a new line (the terminal adds a CR to each LF)";
    test::VtModel model;
    model.Feed(out.substr(0, below + last_row.size()));
    EXPECT_TRUE(model.errors().empty()) << model.errors().front();
    const auto text = [&](int row, int from, int to) {
        std::u32string t;
        for (int col = from; col <= to; ++col) {
            t += model.Glyph(col, row);
        }
        return t;
    };
    EXPECT_EQ(text(1, 21, 58), U"≡( Korveld General Application Info )≡");
    EXPECT_EQ(text(6, 1, 26), U"Handle             ■handle");
    EXPECT_EQ(model.cursor_row(), 25);
    EXPECT_EQ(model.cursor_col(), 1);
    EXPECT_NE(out.find("Is a directory", at), std::string::npos);
    EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original()));
}

} // namespace
} // namespace korveld
