#include "terminal/terminal_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <sys/wait.h>
#include <unistd.h>

#include "console/console.h"
#include "console/key_codes.h"
#include "tests/support/pty.h"

namespace korveld {
namespace {

using test::PtyChild;
using test::PtyOptions;
using test::SameSettings;

constexpr std::string_view ModesUndone = "\x1b[<u\x1b[>4m\x1b[?2004l\x1b[?1036l\x1b[?1035h"
                                         "\x1b[?1l\x1b>\x1b[0 q\x1b[0m\x1b[?25h";
constexpr std::string_view PaletteReset = "\x1b]104\x1b\\";

void Report(int fd, const std::string& text)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

std::string Pair(KeyEvent k)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X ", k.ch, k.scan);
    return buf;
}

// The program in small: a screen with a line of text, then keys read until `keys` have
// come ('q' ends at once, 's' crashes, 't' terminates, 'w' crashes another thread while
// this one is busy with a frame); their pairs go to `report`.
int KeyLoop(int report, int keys, TerminalOptions options = {})
{
    try {
        TerminalHost host(options);
        Console con(host);
        con.SetBreakHandler([] {});
        con.MoveCursor(1, 2);
        con.PutText("korveld on a pseudo-terminal");
        con.PutChar(7);
        con.Present();
        const TerminalTraits& t = host.traits();
        Report(report, "ready " + std::to_string(t.startup_ms) + " ms, answered " +
                           std::to_string(t.answered) + ", palette " +
                           std::to_string(t.colour == ColourMode::Palette) + ", wide " +
                           std::to_string(t.wide_ambiguous) + ", utf8 " +
                           (t.utf8 ? std::to_string(*t.utf8) : std::string("?")) + "\n");
        std::string pairs;
        for (int i = 0; i < keys; ++i) {
            const KeyEvent k = con.ReadKeyEvent();
            if (k == KeyOfChar('q')) {
                break;
            }
            if (k == KeyOfChar('s')) {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            }
            if (k == KeyOfChar('t')) {
                std::terminate();
            }
            if (k == KeyOfChar('w')) {
                std::thread([] {
                    ::usleep(50'000);
                    volatile int* nowhere = nullptr;
                    *nowhere = 1;
                }).detach();
                // Busy for longer than the other thread takes to crash: the signal it
                // passes on waits, and the terminal is untouched until this frame is out.
                sigset_t fatal;
                sigemptyset(&fatal);
                sigaddset(&fatal, SIGSEGV);
                pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
                ::usleep(300'000);
                con.PutText(" frame done");
                con.Present();
                pthread_sigmask(SIG_UNBLOCK, &fatal, nullptr);
            }
            pairs += Pair(k);
        }
        host.Finish(con.Screen());
        Report(report, "pairs " + pairs + "\n");
        return 0;
    } catch (const RunEnded& e) { // the host, gone, has restored the terminal
        return e.reason == EndReason::UserQuit ? 3 : 129;
    }
}

bool ExitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
bool KilledBy(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

void ExpectNoAlternateScreen(const std::string& output, const std::string& at)
{
    for (const std::string_view alt : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"}) {
        EXPECT_EQ(output.find(alt), std::string::npos) << at;
    }
}

TEST(TerminalHost, KeyBytesReachTheConsoleAsEnhancedKeyboardPairs)
{
    struct Case {
        std::string_view bytes;
        std::string_view pairs;
    };
    const Case cases[] = {
        {"a", "611E "},
        {"Z", "5A2C "},
        {"\r", "0D1C "},
        {"\x7f", "080E "},
        {"\t", "090F "},
        {"\x1b[A", "E048 "},    // Up
        {"\x1bOB", "E050 "},    // Down in application cursor mode
        {"\x1bOr", "3250 "},    // keypad 2, Num Lock on
        {"\x1bOM", "0DE0 "},    // keypad Enter
        {"\x1bOP", "003B "},    // F1
        {"\x1b[1;5A", "E08D "}, // Ctrl+Up
        {"\x01", "011E "},      // Ctrl+A
        {"\x1b"
         "a",
         "001E "},                                             // Alt+A
        {"\xc3\xa9", "8200 "},                                 // é, code page 437 0x82
        {"\x03", "0000 "},                                     // Ctrl-C: the break key
        {"\x1b[99;5u", "0000 "},                               // Ctrl-C under the kitty protocol
        {"\x1b[200~ab\r\nc\x1b[201~", "611E 6230 0D1C 632E "}, // a paste, CR LF as Enter
        {"\x1b", "1B01 "},                                     // a lone Esc, after its timeout
    };
    std::string expected;
    int keys = 0;
    for (const Case& c : cases) {
        expected += c.pairs;
        keys += static_cast<int>(c.pairs.size() / 5);
    }
    PtyChild child([&](int report) { return KeyLoop(report, keys); });
    ASSERT_TRUE(child.ReportUntil("ready")) << child.report();
    for (const Case& c : cases) {
        child.Type(c.bytes);
        child.ReadUntil("\x7f\x7f", 40); // nothing to find: lets the bytes go one by one
    }
    ASSERT_TRUE(child.ReportUntil("pairs", 5000)) << child.report();
    const int status = child.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    const std::string got = child.report().substr(child.report().find("pairs ") + 6);
    EXPECT_EQ(got, expected + "\n");
    EXPECT_TRUE(SameSettings(child.Current(), child.original()));
}

TEST(TerminalHost, TerminalIsRestoredOnEveryWayOut)
{
    enum class How { Key, Signal, CloseMaster };
    struct Case {
        const char* name;
        How how;
        std::string_view key;
        int sig;
        int exit_code;                        // when the child is not killed by `sig`
        bool emergency;                       // restored by the signal-safe path
        std::string_view before_restore = {}; // drawn before the terminal is restored
    };
    const Case cases[] = {
        {"normal end", How::Key, "q", 0, 0, false},
        {"SIGTERM", How::Signal, "", SIGTERM, -1, true},
        {"SIGHUP", How::Signal, "", SIGHUP, -1, true},
        {"SIGINT from outside", How::Signal, "", SIGINT, -1, true},
        {"SIGQUIT", How::Signal, "", SIGQUIT, -1, true},
        {"crash", How::Key, "s", SIGSEGV, -1, true},
        {"std::terminate", How::Key, "t", SIGABRT, -1, true},
        {"crash on another thread", How::Key, "w", SIGSEGV, -1, true, "frame done"},
        {"SIGUSR1", How::Signal, "", SIGUSR1, -1, true},
        {"SIGPIPE", How::Signal, "", SIGPIPE, -1, true},
        {"SIGALRM", How::Signal, "", SIGALRM, -1, true},
        {"a real-time signal", How::Signal, "", SIGRTMIN + 1, -1, true},
        {"terminal closed", How::CloseMaster, "", 0, 129, false},
    };
    TerminalOptions palette;
    palette.colour = TerminalOptions::Colour::Palette;
    for (const Case& c : cases) {
        PtyChild child([&](int report) { return KeyLoop(report, 100, palette); });
        ASSERT_TRUE(child.ReportUntil("ready")) << c.name << ": " << child.report();
        ASSERT_TRUE(child.ReadUntil("korveld on a")) << c.name;
        const size_t ready_at = child.output().size();
        switch (c.how) {
        case How::Key: child.Type(c.key); break;
        case How::Signal: ::kill(child.pid(), c.sig); break;
        case How::CloseMaster: child.CloseMaster(); break;
        }
        const int status = child.Wait();
        if (c.exit_code >= 0) {
            EXPECT_TRUE(ExitedWith(status, c.exit_code)) << c.name << ": status " << status;
        } else {
            EXPECT_TRUE(KilledBy(status, c.sig)) << c.name << ": status " << status;
        }
        ExpectNoAlternateScreen(child.output(), c.name);
        if (c.how == How::CloseMaster) {
            continue; // the slave is hung up: there are no settings left to look at
        }
        EXPECT_TRUE(SameSettings(child.Current(), child.original())) << c.name;
        {
            // The palette slots go back to what they were read as, then are reset.
            const std::string after = child.output().substr(ready_at);
            const size_t restore = after.find(std::string(PaletteReset) + std::string(ModesUndone));
            const size_t written_back = after.find("\x1b]4;0;rgb:00/00/00;1;rgb:00/00/00;");
            EXPECT_NE(restore, std::string::npos) << c.name;
            EXPECT_LT(written_back, restore) << c.name;
            if (c.emergency) {
                EXPECT_EQ(after.rfind('\x18', written_back), written_back - 1) << c.name;
            }
            EXPECT_EQ(after.find(ModesUndone), after.rfind(ModesUndone))
                << c.name << ": restored twice";
            if (!c.before_restore.empty()) {
                EXPECT_LT(after.find(c.before_restore), after.find('\x18'))
                    << c.name << ": the terminal was touched off the main thread";
            }
        }
    }
}

TEST(TerminalHost, SuspendHandsTheTerminalBackAndResumeRepaints)
{
    // The child leads its own session, so the stop itself is discarded by the kernel (an
    // orphaned process group); what must happen around it still happens.
    for (const bool from_key : {true, false}) {
        const char* at = from_key ? "Ctrl-Z" : "SIGTSTP";
        TerminalOptions palette;
        palette.colour = TerminalOptions::Colour::Palette;
        PtyChild child([&](int report) { return KeyLoop(report, 100, palette); });
        ASSERT_TRUE(child.ReportUntil("ready")) << at;
        ASSERT_TRUE(child.ReadUntil("korveld on a")) << at;
        const size_t ready_at = child.output().size();
        if (from_key) {
            child.Type("\x1a");
        } else {
            ::kill(child.pid(), SIGTSTP);
        }
        ASSERT_TRUE(child.ReadUntil("korveld on a", 3000, ready_at)) << at << ": no repaint";
        const std::string after = child.output().substr(ready_at);
        const size_t restored = after.find(std::string(PaletteReset) + std::string(ModesUndone));
        const size_t modes_again = after.find("\x1b[?2004h");
        const size_t cleared = after.find("\x1b[2J");
        EXPECT_NE(restored, std::string::npos) << at;
        EXPECT_LT(restored, modes_again) << at;
        EXPECT_LT(modes_again, cleared) << at;
        EXPECT_NE(after.find("\x1b]4;0;rgb:", cleared), std::string::npos) << at << ": palette";
        EXPECT_FALSE(SameSettings(child.Current(), child.original())) << at << ": raw again";
        child.Type("q");
        EXPECT_TRUE(ExitedWith(child.Wait(), 0)) << at;
        EXPECT_TRUE(SameSettings(child.Current(), child.original())) << at;
    }
}

// The cursor style the terminal reports at start-up is the one the end puts back; where it
// does not say, its default.
TEST(TerminalHost, EndPutsBackTheModesTheTerminalHad)
{
    // The user has Alt sending ESC on already (1036 set) and the keypad digits of Num Lock
    // (1035 reset); cursor keys and bracketed paste unanswered: their defaults.
    PtyOptions options;
    options.mode_states = {{1036, 1}, {1035, 2}, {25, 1}};
    PtyChild child([](int report) { return KeyLoop(report, 100); }, options);
    ASSERT_TRUE(child.ReadUntil("korveld on a"));
    child.Type("q");
    EXPECT_TRUE(ExitedWith(child.Wait(), 0));
    const std::string& out = child.output();
    EXPECT_NE(out.find("\x1b[?2004l\x1b[?1036h\x1b[?1035l\x1b[?1l\x1b>"), std::string::npos)
        << testing::PrintToString(out.substr(out.size() > 200 ? out.size() - 200 : 0));
}

TEST(TerminalHost, EndPutsBackTheCursorStyleTheTerminalHad)
{
    struct Case {
        std::string reply;
        std::string_view style;
    };
    const Case cases[] = {
        {"", "\x1b[0 q"},
        {"\x1bP1$r2 q\x1b\\", "\x1b[2 q"}, // steady block
        {"\x1bP1$r5 q\x1b\\", "\x1b[5 q"}, // blinking bar
    };
    for (const Case& c : cases) {
        for (const bool suspend : {false, true}) {
            const std::string at =
                testing::PrintToString(c.reply) + (suspend ? " across a suspend" : "");
            PtyOptions options;
            options.cursor_style_reply = c.reply;
            PtyChild child([](int report) { return KeyLoop(report, 100); }, options);
            ASSERT_TRUE(child.ReportUntil("ready")) << at;
            ASSERT_TRUE(child.ReadUntil("korveld on a")) << at;
            const std::string undo = "\x1b[?1l\x1b>" + std::string(c.style) + "\x1b[0m\x1b[?25h";
            if (suspend) {
                // Handed back with the user's style while stopped, too.
                const size_t drawn = child.output().size();
                child.Type("\x1a");
                ASSERT_TRUE(child.ReadUntil("korveld on a", 3000, drawn)) << at;
                const size_t stopped = child.output().find(undo, drawn);
                EXPECT_LT(stopped, child.output().rfind("korveld on a")) << at;
            }
            child.Type("q");
            EXPECT_TRUE(ExitedWith(child.Wait(), 0)) << at;
            EXPECT_NE(child.output().find(undo), std::string::npos) << at;
        }
    }
}

TEST(TerminalHost, SmallTerminalShowsANoticeUntilItGrows)
{
    struct Case {
        int cols, rows;
        int grown_rows; // rows once it fits: 24 is enough
    };
    for (const Case c : {Case{60, 20, 25}, Case{79, 24, 24}, Case{80, 23, 24}, Case{79, 30, 26}}) {
        const std::string size = std::to_string(c.cols) + "x" + std::to_string(c.rows);
        PtyChild child([](int report) { return KeyLoop(report, 2); },
                       PtyOptions{.cols = c.cols, .rows = c.rows});
        ASSERT_TRUE(child.ReportUntil("ready")) << size;
        ASSERT_TRUE(
            child.ReadUntil("Terminal too small (" + size + "): Korveld needs at least 80x24."))
            << size;
        ASSERT_TRUE(child.ReadUntil("Esc quits.")) << size;
        EXPECT_EQ(child.output().find("korveld on a"), std::string::npos) << size;
        // Keys would act on a screen nobody sees: they are dropped until it shows.
        child.Type("x");
        child.Settle(100, 1000);
        const size_t notice_at = child.output().size();
        child.Resize(80, c.grown_rows);
        ::kill(child.pid(), SIGWINCH);
        EXPECT_TRUE(child.ReadUntil("korveld on a", 3000, notice_at)) << size;
        child.Type("yq");
        EXPECT_TRUE(ExitedWith(child.Wait(), 0)) << size;
        EXPECT_NE(child.report().find("pairs 7915 \n"), std::string::npos)
            << size << ": " << child.report();
    }
}

TEST(TerminalHost, EscOnTheNoticeOfASmallTerminalQuits)
{
    PtyChild child([](int report) { return KeyLoop(report, 2); },
                   PtyOptions{.cols = 79, .rows = 24});
    ASSERT_TRUE(child.ReadUntil("Esc quits."));
    child.Type("\x1b");
    EXPECT_TRUE(ExitedWith(child.Wait(), 3));
    EXPECT_TRUE(SameSettings(child.Current(), child.original()));
    // The shell's prompt comes on the line below the notice's three.
    const std::string& out = child.output();
    EXPECT_NE(out.rfind(std::string(ModesUndone) + "\x1b[3;1H\r\n"), std::string::npos);
}

TEST(TerminalHost, StartupProbesDoNotStall)
{
    struct Case {
        const char* name;
        bool answers;
        int cursor_col;
        bool remote;          // over SSH: palette mode where the terminal applies it
        bool palette_applies; // the terminal shows palette changes (else keeps its theme)
        std::string_view traits;
        int max_ms;
    };
    const Case cases[] = {
        {"answering terminal", true, 2, false, true, "answered 1, palette 0, wide 0, utf8 1", 20},
        {"wide ambiguous glyphs", true, 3, false, true, "answered 1, palette 0, wide 1", 20},
        {"over ssh", true, 2, true, true, "answered 1, palette 1, wide 0", 20},
        {"over ssh, palette ignored", true, 2, true, false, "answered 1, palette 0, wide 0", 20},
        {"silent terminal", false, 2, true, true, "answered 0, palette 0, wide 0, utf8 ?", 150},
        // A terminal that does not take UTF-8: its answer is no key (it would stop the first
        // fade as a key waiting does).
        {"not UTF-8, three glyphs", true, 4, false, true, "wide 0, utf8 0", 20},
        {"not UTF-8, nothing drawn", true, 1, false, true, "wide 0, utf8 0", 20},
    };
    for (const Case& c : cases) {
        TerminalOptions options;
        options.env.remote = c.remote;
        PtyChild child([&](int report) { return KeyLoop(report, 2, options); },
                       PtyOptions{.answer_probes = c.answers,
                                  .cursor_report_col = c.cursor_col,
                                  .palette_applies = c.palette_applies});
        // Keys typed ahead and while start-up waits for answers are kept for the program.
        child.Type("x");
        ASSERT_TRUE(child.ReadUntil("\x1b[c")) << c.name;
        child.Type("y");
        ASSERT_TRUE(child.ReportUntil("pairs")) << c.name << ": " << child.report();
        EXPECT_TRUE(ExitedWith(child.Wait(), 0)) << c.name;
        const std::string& r = child.report();
        EXPECT_NE(r.find(c.traits), std::string::npos) << c.name << ": " << r;
        EXPECT_NE(r.find("pairs 782D 7915"), std::string::npos) << c.name << ": " << r;
        const int ms = std::stoi(r.substr(r.find("ready ") + 6));
        EXPECT_LT(ms, c.max_ms) << c.name;
        EXPECT_NE(child.output().find('\a'), std::string::npos) << c.name << ": bell";
    }
}

TEST(TerminalHost, KeyLikeAWidthProbeAnswerStaysAKey)
{
    // The terminal never answers the width probe; Ctrl+F3 ("CSI 1;5R", a report of column 5
    // that the probe cannot produce) and Shift+Up arrive meanwhile.
    PtyChild child([](int report) { return KeyLoop(report, 3); },
                   PtyOptions{.answer_probes = false});
    ASSERT_TRUE(child.ReadUntil("\x1b[c"));
    child.Type("\x1b[1;5R\x1b[1;2A");
    child.Type("y");
    ASSERT_TRUE(child.ReportUntil("pairs")) << child.report();
    EXPECT_TRUE(ExitedWith(child.Wait(), 0));
    const std::string& r = child.report();
    EXPECT_NE(r.find("wide 0"), std::string::npos) << r;
    EXPECT_NE(r.find("pairs 0060 E048 7915"), std::string::npos) << r;
}

TEST(TerminalHost, RefusesWhatIsNotATerminal)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TerminalOptions options;
    options.in_fd = fds[0];
    options.out_fd = fds[1];
    try {
        TerminalHost host(options);
        ADD_FAILURE() << "a pipe taken for a terminal";
    } catch (const TerminalUnavailable& e) {
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("not a terminal"), std::string::npos) << e.what();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace korveld

namespace korveld {
namespace {

// Both ends leave the last screen in colours of its own: in palette mode it is repainted in
// 24-bit colour before the palette slots are reset, so blue stays blue in any theme.
TEST(TerminalHost, EndsRepaintTheLastScreenBeforeResettingThePalette)
{
    for (const bool file_error_end : {false, true}) {
        PtyChild child([&](int report) {
            TerminalOptions options;
            options.colour = TerminalOptions::Colour::Palette;
            TerminalHost host(options);
            Console con(host);
            con.SetTextColor(1); // blue: DAC 0, 0, 42
            con.PutText("Korveld");
            con.Present();
            Report(report, "drawn\n");
            (void)con.ReadKeyEvent();
            if (file_error_end) {
                host.ShowError("");
            } else {
                host.Finish(con.Screen());
            }
            return 0;
        });
        const std::string at = file_error_end ? "file-error end" : "orderly end";
        ASSERT_TRUE(child.ReportUntil("drawn")) << at;
        ASSERT_TRUE(child.ReadUntil("Korveld")) << at;
        const size_t drawn = child.output().size();
        child.Type("x");
        EXPECT_TRUE(ExitedWith(child.Wait(), 0)) << at;
        const std::string end = child.output().substr(drawn);
        const size_t blue = end.find("38;2;0;0;170");
        const size_t reset = end.find("\x1b]104");
        ASSERT_NE(blue, std::string::npos) << at;
        ASSERT_NE(reset, std::string::npos) << at;
        EXPECT_LT(blue, reset) << at;
        EXPECT_NE(end.find("Korveld"), std::string::npos) << at;
    }
}

} // namespace
} // namespace korveld
