// The real program in a pseudo-terminal: how it takes the terminal and how it gives it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "assets/images.h"
#include "stage/unpack_screen.h"
#include "tests/support/pty.h"
#include "tests/support/vt_model.h"

namespace korveld {
namespace {

using test::PtyChild;
using test::SameSettings;

// The program in palette mode, whose ends differ most from a plain terminal's.
int RunProgram(int)
{
    ::execl(KORVELD_PROGRAM, KORVELD_PROGRAM, "--silent", "--colour=palette",
            static_cast<char*>(nullptr));
    return 127;
}

TEST(Program, WithoutATerminalSaysSoInOneLineAndExits69)
{
    int err[2], out[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::_exit(RunProgram(0));
    }
    ::close(err[1]);
    ::close(out[1]);
    std::string stderr_text, stdout_text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) {
        stderr_text.append(buf, static_cast<size_t>(n));
    }
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        stdout_text.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 69) << status;
    ASSERT_FALSE(stderr_text.empty());
    EXPECT_EQ(stderr_text.find('\n'), stderr_text.size() - 1) << stderr_text;
    EXPECT_EQ(stdout_text, "");
    ::close(err[0]);
    ::close(out[0]);
}

TEST(Program, EndsWithItsScreenKeptAndTheTerminalAsItWas)
{
    PtyChild child(RunProgram);
    // Drawing has begun once a palette slot is set; the menu takes keys once faded in.
    ASSERT_TRUE(child.ReadUntil("\x1b]4;"));
    child.ReadUntil("\x7f\x7f", 1500);
    child.Type("\x1b");
    const int status = child.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(SameSettings(child.Current(), child.original()));
    const std::string& out = child.output();
    // The last frame is drawn in 24-bit colour, then the palette slots are reset, and the
    // cursor is left visible on row 25.
    const size_t reset = out.rfind("\x1b]104\x1b\\");
    ASSERT_NE(reset, std::string::npos);
    EXPECT_GT(reset, out.rfind("\x1b]4;"));
    EXPECT_NE(out.rfind("38;2;", reset), std::string::npos);
    EXPECT_GT(out.rfind("\x1b[?25h"), reset);
    EXPECT_NE(out.find("\x1b[25;1H", reset), std::string::npos);
    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
}

TEST(Program, RefusesATerminalThatCannotPositionTheCursor)
{
    PtyChild child(
        [](int) {
            ::execl(KORVELD_PROGRAM, KORVELD_PROGRAM, "--silent", static_cast<char*>(nullptr));
            return 127;
        },
        test::PtyOptions{.term = "dumb"});
    const int status = child.Wait(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 69) << status;
    const std::string& out = child.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence reaches it";
    EXPECT_NE(out.find("TERM=dumb"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_TRUE(SameSettings(child.Current(), child.original()));
}

// With reduced motion a fade loads its end state once instead of stepping through the palette,
// and the cursor takes only the steady styles (even numbers).
TEST(Program, ReducedMotionLoadsEachFadeAtOnceAndHoldsTheCursorSteady)
{
    const auto run = [](bool reduced) {
        PtyChild child([reduced](int) {
            ::execl(KORVELD_PROGRAM, KORVELD_PROGRAM, "--silent", "--colour=palette",
                    "--blink=blink", reduced ? "--reduced-motion" : static_cast<char*>(nullptr),
                    static_cast<char*>(nullptr));
            return 127;
        });
        EXPECT_TRUE(child.ReadUntil("\x1b]4;"));
        child.ReadUntil("\x7f\x7f", 1500); // the title has faded in
        child.Type("\x1b");
        const int status = child.Wait(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return child.output();
    };
    const auto count = [](const std::string& out, std::string_view what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    const std::string moving = run(false);
    const std::string calm = run(true);
    // The title's fade-in: dozens of palette steps, or one load.
    EXPECT_GT(count(moving, "\x1b]4;"), 4 * count(calm, "\x1b]4;"));
    EXPECT_GT(count(moving, "\x1b[3 q"), 0u);
    for (const char odd : {'1', '3', '5'}) {
        EXPECT_EQ(count(calm, std::string("\x1b[") + odd + " q"), 0u) << odd;
    }
}

TEST(Program, ExitsWith129WhenTheTerminalGoesAway)
{
    PtyChild child(RunProgram);
    ASSERT_TRUE(child.ReadUntil("\x1b]4;"));
    child.CloseMaster();
    const int status = child.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 129) << status;
}

} // namespace
} // namespace korveld

namespace korveld {
namespace {

// What the terminal shows after the orderly end, read off a model of the terminal fed with
// every byte the program wrote: the title logo without its title box and bottom bar, the
// cursor visible at column 1 of row 25.
TEST(Program, ExitScreenAsTheTerminalShowsIt)
{
    PtyChild child(RunProgram);
    ASSERT_TRUE(child.ReadUntil("\x1b]4;"));
    child.ReadUntil("\x7f\x7f", 1500); // the main menu has faded in
    child.Type("\x1b");
    const int status = child.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    test::VtModel vt;
    vt.Feed(child.output());
    EXPECT_EQ(vt.cursor_col(), 1);
    EXPECT_EQ(vt.cursor_row(), 25);
    EXPECT_TRUE(vt.cursor_visible());

    TextScreen title;
    UnpackScreen(TitleImage, title.cells);
    const auto blank_black = [](const test::VtModel::Look& l) { return l.cp == U' ' && l.bg == 0; };
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const auto at = std::to_string(col) + "," + std::to_string(row);
            const Cell c = title.At(col, row);
            const bool cleared = row == 25 || (row <= 3 && col >= 50) || (row >= 19);
            const int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 0x07;
            const bool dark = (c.ch == ' ' || c.ch == 0 || c.ch == 0xFF || fg == bg) && bg == 0;
            EXPECT_EQ(blank_black(vt.At(col, row)), cleared || dark) << at;
        }
    }
}

} // namespace
} // namespace korveld
