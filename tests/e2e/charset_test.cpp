// The character set of the terminal: a locale that is not UTF-8 is refused in one line before
// the terminal is touched, unless --charset=cp437 asks for code page 437 bytes, which are then
// what the screen is drawn in and what typed bytes are read as.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/program.h"

namespace korveld {
namespace {

using test::PtyChild;

TEST(Charset, LocaleThatIsNotUtf8IsRefusedInOneLine)
{
    struct Case {
        const char* env;
        const char* named; // the character set the message names
    };
    const Case cases[] = {
        {"LC_ALL=C", "ANSI_X3.4-1968"},
        {"LC_ALL=POSIX", "ANSI_X3.4-1968"},
        {"LANG=de_DE.ISO-8859-1", "ISO-8859-1"}, // not installed: taken by its name
    };
    for (const Case& c : cases) {
        test::ProgramOptions o;
        o.args = {"--silent"};
        o.env = {c.env};
        PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
        const int status = pty.Wait(5000);
        ASSERT_TRUE(WIFEXITED(status)) << c.env;
        EXPECT_EQ(WEXITSTATUS(status), 69) << c.env;
        const std::string& out = pty.output();
        EXPECT_EQ(out.rfind("korveld: the locale's character set is " + std::string(c.named) +
                                ", not UTF-8",
                            0),
                  0u)
            << c.env << ": " << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << c.env << ": " << out; // one line
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << c.env << ": " << out;
        EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original())) << c.env;
    }
}

TEST(Charset, Cp437DrawsTheScreenAndReadsTypedBytesInCodePage437)
{
    test::ProgramOptions o;
    o.args = {"--silent", "--charset=cp437"};
    o.env = {"LC_ALL=C"};
    PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
    pty.Settle(300);
    const std::string title = pty.output();
    // The title's blocks, shades and frame as their own bytes (░ B0, █ DB, ▄ DC, ═ CD), and
    // no UTF-8 of a box, block or shade glyph (E2 94.., E2 95.., E2 96..).
    for (const char b : {'\xB0', '\xDB', '\xDC'}) {
        EXPECT_NE(title.find(b), std::string::npos) << static_cast<int>(b & 0xFF);
    }
    for (const std::string_view utf8 : {"\xe2\x94", "\xe2\x95", "\xe2\x96"}) {
        EXPECT_EQ(title.find(utf8), std::string::npos);
    }
    EXPECT_NE(title.find("Apply for Korveld"), std::string::npos);

    // Typed bytes are code page 437 too: 0x82 is "é", echoed in the handle field as itself.
    test::OpenCourierForm(pty);
    const size_t before = pty.output().size();
    pty.Type("\x82");
    pty.Settle();
    EXPECT_NE(pty.output().find('\x82', before), std::string::npos);
    EXPECT_EQ(pty.output().find("\xc3\xa9", before), std::string::npos); // no UTF-8 "é"
    ::kill(pty.pid(), SIGTERM); // ends the program from the form, the terminal restored
    const int status = pty.Wait(10000);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original()));
}

} // namespace
} // namespace korveld
