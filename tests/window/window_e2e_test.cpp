// The real program in its window (SDL's dummy video driver stands in for a display): the
// refusals without a display or a usable font, and the end after SIGTERM, SIGINT or
// SIGHUP, which leaves the application file as it stands and the process ended by the
// signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
#include "tests/support/shell_run.h"

namespace korveld {
namespace {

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
        {"env SDL_VIDEODRIVER=dummy " + program + " --window --font=/nonexistent.psf",
         "korveld: cannot read the font /nonexistent.psf"},
        {"env SDL_VIDEODRIVER=dummy " + program + " --window --font=" + KORVELD_SOURCE_DIR +
             "/CMakeLists.txt",
         "korveld: "},
    };
    for (const Case& c : cases) {
        const test::ShellRun r = test::RunShell(c.command);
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

} // namespace
} // namespace korveld
