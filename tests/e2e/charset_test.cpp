// The character set of the terminal: a locale of another character set is refused in one line
// before the terminal is touched, a locale that names none leaves it to the terminal, and
// --charset=cp437 asks for code page 437 bytes, which are then what the screen is drawn in and
// what typed bytes are read as.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "tests/support/program.h"

namespace korveld {
namespace {

using test::PtyChild;

TEST(Charset, LocaleOfAnotherCharacterSetIsRefusedInOneLine)
{
    test::ProgramOptions o;
    o.args = {"--silent"};
    o.env = {"LANG=de_DE.ISO-8859-1"}; // not installed: taken by its name
    PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
    const int status = pty.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 69);
    const std::string& out = pty.output();
    EXPECT_EQ(out.rfind("korveld: the locale's character set is ISO-8859-1, not UTF-8", 0), 0u)
        << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out; // one line
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original()));
}

// Without a locale that names a character set, the terminal decides: it runs in UTF-8 where
// the width probe shows one glyph's advance (or the terminal does not answer), and is
// refused, the terminal handed back as it was, where it shows three glyphs or none.
TEST(Charset, WithoutALocaleTheTerminalShowsWhetherItIsUtf8)
{
    struct Case {
        const char* env;
        int cursor_col; // the width probe's answer; 0: none
        bool runs;
    };
    const Case cases[] = {
        {"LC_ALL=C", 2, true},  {"LC_ALL=POSIX", 3, true}, {"LANG=", 0, true},
        {"LC_ALL=C", 4, false}, {"LANG=", 1, false},
    };
    for (const Case& c : cases) {
        const std::string at = std::string(c.env) + ", column " + std::to_string(c.cursor_col);
        test::ProgramOptions o;
        o.args = {"--silent"};
        o.env = {c.env};
        test::PtyOptions terminal = test::ProgramTerminal();
        terminal.answer_probes = c.cursor_col != 0;
        terminal.cursor_report_col = c.cursor_col;
        PtyChild pty(test::RunProgram(o), terminal);
        if (c.runs) {
            EXPECT_TRUE(pty.ReadUntil("Get lost in space", 5000)) << at;
            pty.Type("\x1b");
            pty.Settle(300);
            pty.Type("\r");
        }
        const int status = pty.Wait(10000);
        ASSERT_TRUE(WIFEXITED(status)) << at << " status " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.runs ? 0 : 69) << at;
        const std::string& out = pty.output();
        if (!c.runs) {
            EXPECT_NE(out.find("korveld: the terminal does not show UTF-8"), std::string::npos)
                << at << ": " << out;
        }
        EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original())) << at;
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
