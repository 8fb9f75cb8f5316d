// The real program as a door: a stand-in board hands it each kind of line, a caller applies
// through it, and the spool, the log and the exit status are what a sysop expects.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/door/door_caller.h"
#include "tests/support/program.h"
#include "tests/support/pty.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vt_model.h"
#include "vt/spool.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;
using test::Caller;
using test::CallerOptions;
using test::ExitCode;
using test::HangUp;
using test::ReadAll;
using test::TempDir;
using test::Via;

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A DOOR32.SYS for node 3, user 42 "Hazard", 87 minutes, on `comm_type` / `handle`.
std::string Door32(int comm_type, int handle)
{
    return std::to_string(comm_type) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nStand-in BBS 1.0\r\n42\r\nJan Hazard\r\nHazard\r\n50\r\n87\r\n1\r\n3\r\n";
}

// The keys of a courier application, as steps; `written` marks the step after which each
// part of the file has been written.
struct Step {
    std::string line; // typed then Enter, or a raw key when `raw`
    bool raw = false;
    const char* after = nullptr; // typed only once this text is on the screen
};
// The handle holds an "ä": typed as UTF-8 on a terminal, as its code page 437 byte 0x84 by
// a door's caller.
std::vector<Step> CourierSteps(bool cp437 = true)
{
    std::vector<Step> steps = {
        {"\r", true}, {"\x1b[B", true}, {"\r", true}, {cp437 ? "H\x84zard" : "H\xc3\xa4zard"}};
    for (int i = 0; i < 6; ++i) {
        steps.push_back({""});
    }
    steps.push_back({"n"});
    for (int i = 0; i < 16; ++i) {
        steps.push_back({""}); // the last one writes the general part
    }
    for (int i = 0; i < 10; ++i) {
        steps.push_back({"LD board " + std::to_string(i)});
    }
    steps.push_back({"y"});                 // writes the second part
    steps.push_back({"x", true, "upload"}); // the notice drops keys typed before it shows
    steps.push_back({"\x1b", true});        // apply-as menu: back
    steps.push_back({"\x1b", true});        // main menu: the exit screen
    return steps;
}
constexpr size_t GeneralWrittenAfter = 4 + 6 + 1 + 16; // steps done
constexpr size_t FormWrittenAfter = GeneralWrittenAfter + 11;

// `marker`: the menus' marker as the line carries it, when not the line's own (a door on a
// UTF-8 line).
template <class Line>
void Play(Line& line, const std::vector<Step>& steps, size_t count, std::string_view marker = {})
{
    // The main menu is up, its marker drawn (the menus count only the last of the keys
    // queued before).
    line.ReadUntil(marker.empty() ? line.Marker() : marker, 5000);
    line.Settle(300);
    for (size_t i = 0; i < count && i < steps.size(); ++i) {
        if (steps[i].after != nullptr) {
            line.ReadUntil(steps[i].after, 5000);
            line.Settle(100);
        }
        if (steps[i].raw) {
            line.Type(steps[i].line);
            line.Settle(steps[i].line == "\x1b" ? 200 : 150);
        } else {
            // A field takes a burst of keys; the next field starts after the Enter.
            line.Type(steps[i].line + "\r");
            line.Settle(40);
        }
    }
}

// Adapts the pseudo-terminal harness of the other tests to Play().
struct PtyLine {
    test::PtyChild& pty;
    void Type(std::string_view k) { pty.Type(k); }
    void TypeLine(std::string_view t) { test::TypeLine(pty, t); }
    std::string Settle(int quiet) { return pty.Settle(quiet); }
    bool ReadUntil(std::string_view needle, int ms) { return pty.ReadUntil(needle, ms); }
    static std::string_view Marker() { return "\xcf\x86"; } // "φ" in UTF-8
};

// KORVELD.APP as the program writes it on a terminal for the courier steps, typed once per
// process. Typing it takes as long as a door run, so a test starts it first (StartReference)
// and it types on a thread of its own while the test's caller types on the door's line. The
// program is started here, on the calling thread, before the test forks its door: the
// reference's child then holds none of the door's descriptors.
const std::shared_future<std::string>& ReferenceRun()
{
    static const std::shared_future<std::string> run = [] {
        auto dir = std::make_shared<TempDir>();
        test::ProgramOptions o;
        o.cwd = dir->path;
        o.args = {"--silent"};
        auto pty = std::make_shared<test::PtyChild>(test::RunProgram(o), test::ProgramTerminal());
        return std::async(std::launch::async,
                          [dir, pty] {
                              PtyLine line{*pty};
                              const auto steps = CourierSteps(false);
                              Play(line, steps, steps.size());
                              pty->Wait(10000);
                              return ReadAll(dir->path / "KORVELD.APP");
                          })
            .share();
    }();
    return run;
}

void StartReference()
{
    ReferenceRun();
}

const std::string& Reference()
{
    return ReferenceRun().get();
}

// "20261224-113501" + `rest`: a spool name stamped with a date and time ("-bbs1-n3-u42.APP").
bool IsSpoolName(const std::string& name, const std::string& rest)
{
    if (name.size() != 15 + rest.size() || name[8] != '-' || name.substr(15) != rest) {
        return false;
    }
    for (size_t i = 0; i < 15; ++i) {
        if (i != 8 && (name[i] < '0' || name[i] > '9')) {
            return false;
        }
    }
    return true;
}

// True when `out` sets a 24-bit foreground colour in some SGR sequence.
bool SetsTrueColour(const std::string& out)
{
    for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';')) {
            if (out.compare(i, 5, "38;2;") == 0 && (i == at + 2 || out[i - 1] == ';')) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

struct Spool {
    std::vector<std::string> complete, incomplete, other;
};
Spool ListSpool(const std::string& dir)
{
    Spool s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "door32.sys" || name == "korveld.log") {
            continue;
        }
        if (name.ends_with(".APP")) {
            s.complete.push_back(name);
        } else if (name.ends_with(".APP.incomplete")) {
            s.incomplete.push_back(name);
        } else {
            s.other.push_back(name);
        }
    }
    return s;
}

// One line a board hands the door and the caller's terminal on it.
struct LineCase {
    const char* name; // the case's name in the test's name
    Via via;
    bool drop_file;
    int comm_type, handle;
    const char* spool; // the spool name's pattern after the time stamp
    bool palette;      // palette mode expected
    CallerOptions caller;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class DoorE2eCourier : public testing::TestWithParam<LineCase> {};

TEST_P(DoorE2eCourier, SpoolsExactlyWhatTheTerminalWrites)
{
    const LineCase& c = GetParam();
    StartReference();
    TempDir board, cwd;
    std::vector<std::string> args;
    if (c.drop_file) {
        WriteFile(board.path / "door32.sys", Door32(c.comm_type, c.handle));
        args = {"--door", (board.path / "door32.sys").string()};
    } else {
        args = {"--telnet", "--outdir", board.path};
    }
    Caller caller(c.via, args, cwd.path, c.caller);
    const auto steps = CourierSteps();
    Play(caller, steps, steps.size());
    const int status = caller.Wait(15000);
    EXPECT_EQ(ExitCode(status), 0) << "status " << status << ", log:\n"
                                   << ReadAll(board.path / "korveld.log");
    const std::string& reference = Reference();
    ASSERT_EQ(reference.size(), 3196u);
    ASSERT_NE(reference.find("H\x84zard"), std::string::npos);

    const Spool spool = ListSpool(board.path);
    ASSERT_EQ(spool.complete.size(), 1u);
    EXPECT_TRUE(spool.incomplete.empty() && spool.other.empty());
    EXPECT_TRUE(IsSpoolName(spool.complete[0], "-" + SpoolHostName() + c.spool + ".APP"))
        << spool.complete[0];
    EXPECT_EQ(ReadAll(board.path / spool.complete[0]), reference);
    EXPECT_TRUE(fs::is_empty(cwd.path)) << "wrote into the current directory";
    EXPECT_EQ(caller.Stderr(), ""); // stderr may be the caller's line

    const std::string log = ReadAll(board.path / "korveld.log");
    for (const char* event : {"start: caller ", "application saved: ", "end: "}) {
        EXPECT_NE(log.find(event), std::string::npos) << log;
    }
    if (c.drop_file) {
        EXPECT_NE(log.find("node 3 pid "), std::string::npos) << log;
        EXPECT_NE(log.find("\"Hazard\" user 42"), std::string::npos) << log;
    }

    const std::string& out = caller.output();
    // Code page 437 bytes, never UTF-8; colours as the terminal answered.
    EXPECT_NE(out.find('\xdb'), std::string::npos);
    EXPECT_EQ(out.find("\xe2\x96"), std::string::npos) << "UTF-8 block glyphs";
    EXPECT_FALSE(SetsTrueColour(out));
    EXPECT_EQ(out.find("\x1b]4;1;") != std::string::npos, c.palette);
    if (!c.palette) {
        EXPECT_NE(out.find("\x1b[0;1;3"), std::string::npos) << "ANSI 16";
    }
    if (c.caller.rows == 24) {
        EXPECT_EQ(out.find("\x1b[25;"), std::string::npos) << "drew row 25";
        EXPECT_EQ(out.find("\x1b[25H"), std::string::npos) << "drew row 25";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryLine, DoorE2eCourier,
    testing::Values(LineCase{"PseudoTerminal", Via::Pty, true, 0, -1, "-n3-u42", false, {}},
                    LineCase{"PipePairOfATerminalThatAnswersNothing",
                             Via::Pipes,
                             true,
                             0,
                             -1,
                             "-n3-u42",
                             false,
                             {.answer_probes = false}},
                    LineCase{"InheritedSocketWithThePaletteAnswered",
                             Via::Socket,
                             true,
                             2,
                             5,
                             "-n3-u42",
                             true,
                             {.answer_palette = true}},
                    LineCase{"TelnetOverLoopbackWith24Rows",
                             Via::Telnet,
                             false,
                             0,
                             -1,
                             "-t127.0.0.1",
                             false,
                             {.rows = 24}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A hang-up after some of the courier's steps, on one kind of line, in one way.
struct HangUpCase {
    const char* name;
    size_t steps; // done before the hang-up
    Via via;
    HangUp how;
};

void PrintTo(const HangUpCase& c, std::ostream* os)
{
    *os << c.name;
}

class DoorE2eHangUp : public testing::TestWithParam<HangUpCase> {};

TEST_P(DoorE2eHangUp, EndsWithinASecondAndKeepsTheApplication)
{
    const HangUpCase& c = GetParam();
    StartReference();
    TempDir board, cwd;
    std::vector<std::string> args;
    if (c.via == Via::Telnet) {
        args = {"--telnet", "--outdir", board.path, "--log", (board.path / "korveld.log").string()};
    } else {
        WriteFile(board.path / "door32.sys",
                  Door32(c.via == Via::Socket ? 2 : 0, c.via == Via::Socket ? 5 : -1));
        args = {"--door", (board.path / "door32.sys").string()};
    }
    Caller caller(c.via, args, cwd.path);
    Play(caller, CourierSteps(), c.steps);
    const auto start = std::chrono::steady_clock::now();
    caller.Hang(c.how);
    const int status = caller.Wait(5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(ExitCode(status), 129) << "status " << status;
    const std::string& reference = Reference();
    ASSERT_EQ(reference.size(), 3196u);
    const std::string general = reference.substr(0, 1886);

    const Spool spool = ListSpool(board.path);
    EXPECT_TRUE(spool.other.empty()) << spool.other.size() << " stray files";
    const size_t want_complete = c.steps >= FormWrittenAfter ? 1 : 0;
    const size_t want_incomplete =
        c.steps >= GeneralWrittenAfter && c.steps < FormWrittenAfter ? 1 : 0;
    ASSERT_EQ(spool.complete.size(), want_complete);
    ASSERT_EQ(spool.incomplete.size(), want_incomplete);
    if (want_complete) {
        EXPECT_EQ(ReadAll(board.path / spool.complete[0]), reference);
    }
    if (want_incomplete) {
        EXPECT_EQ(ReadAll(board.path / spool.incomplete[0]), general);
    }
    const std::string log = ReadAll(board.path / "korveld.log");
    EXPECT_NE(log.find(": hang-up\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("application kept incomplete") != std::string::npos, want_incomplete == 1)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    AtAnyStep, DoorE2eHangUp,
    testing::Values(HangUpCase{"AtTheMainMenuPtySighup", 0, Via::Pty, HangUp::Sighup},
                    HangUpCase{"InTheGeneralFormSocketClosed", 5, Via::Socket, HangUp::CloseLine},
                    HangUpCase{"GeneralPartWrittenPtyClosed", GeneralWrittenAfter, Via::Pty,
                               HangUp::CloseLine},
                    HangUpCase{"InTheCourierFormTelnetSigterm", GeneralWrittenAfter + 4,
                               Via::Telnet, HangUp::Sigterm},
                    HangUpCase{"InTheCourierFormPipesClosed", GeneralWrittenAfter + 6, Via::Pipes,
                               HangUp::CloseLine},
                    HangUpCase{"AtTheUploadNoticeTelnetClosed", FormWrittenAfter, Via::Telnet,
                               HangUp::CloseLine},
                    HangUpCase{"BackAtTheMainMenuSocketSighup", FormWrittenAfter + 2, Via::Socket,
                               HangUp::Sighup}),
    [](const testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// A killing signal other than a hang-up: the door restores the line, keeps the application,
// logs the signal, and then ends by that signal.
TEST(DoorE2e, AnotherKillingSignalEndsTheDoorByItAfterKeepingTheApplication)
{
    StartReference();
    TempDir board, cwd;
    WriteFile(board.path / "door32.sys", Door32(0, -1));
    Caller caller(Via::Pty, {"--door", (board.path / "door32.sys").string()}, cwd.path);
    Play(caller, CourierSteps(), GeneralWrittenAfter + 2);
    ASSERT_EQ(::kill(caller.pid(), SIGUSR1), 0);
    const int status = caller.Wait(5000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << "status " << status;
    const std::string general = Reference().substr(0, 1886);
    const Spool spool = ListSpool(board.path);
    ASSERT_EQ(spool.incomplete.size(), 1u);
    EXPECT_EQ(ReadAll(board.path / spool.incomplete[0]), general);
    EXPECT_TRUE(spool.other.empty() && spool.complete.empty());
    const std::string log = ReadAll(board.path / "korveld.log");
    EXPECT_NE(log.find(": ended by SIGUSR1\n"), std::string::npos) << log;
    // The caller's screen got the door's closing bytes: colours reset, cursor shown.
    EXPECT_NE(caller.output().rfind("\x1b[0m"), std::string::npos);
    EXPECT_EQ(caller.output().substr(caller.output().size() - 6), "\x1b[?25h");
}

// Under sshd or a board's pseudo-terminal a caller's resize reaches the door as SIGWINCH.
// (UTF-8 here, so that the terminal model can read the screen.)
TEST(DoorE2e, APseudoTerminalCallersNewSizeIsFollowed)
{
    TempDir board, cwd;
    WriteFile(board.path / "door32.sys", Door32(0, -1));
    Caller caller(Via::Pty, {"--door", (board.path / "door32.sys").string(), "--charset=utf8"},
                  cwd.path);
    const std::string_view marker = "\xcf\x86";  // the menus' "φ"
    ASSERT_TRUE(caller.ReadUntil(marker, 5000)); // the main menu
    caller.Settle(300);
    // What the caller's terminal shows after the resize: every cell is drawn anew.
    const auto resize = [&](int cols, int rows, std::string_view until) {
        const size_t from = caller.output().size();
        caller.Resize(cols, rows);
        EXPECT_TRUE(caller.ReadUntil(until, 3000, from)) << cols << "x" << rows;
        caller.Settle(200);
        const std::string out = caller.output().substr(from);
        EXPECT_NE(out.find("\x1b[2J"), std::string::npos) << cols << "x" << rows;
        test::VtModel vt;
        vt.Feed(out);
        return vt;
    };
    const auto blank = [](const test::VtModel& vt, int row) {
        return vt.RowText(row).find_first_not_of(' ') == std::string::npos;
    };

    // 24 rows: the menu without row 25.
    const test::VtModel rows24 = resize(80, 24, marker);
    EXPECT_NE(rows24.RowText(20).find("Apply for Korveld"), std::string::npos);
    EXPECT_TRUE(blank(rows24, 25)) << rows24.RowText(25);
    // Too small: the notice, and keys typed meanwhile are dropped (this Enter would open
    // the apply-as menu, and the Esc below would not end the program).
    const test::VtModel small = resize(60, 20, "Terminal too small (60x20)");
    EXPECT_TRUE(blank(small, 20)) << small.RowText(20);
    caller.Type("\r");
    caller.Settle(300);
    // 25 rows again: the menu and its bottom row.
    const test::VtModel rows25 = resize(80, 25, marker);
    EXPECT_NE(rows25.RowText(20).find("Apply for Korveld"), std::string::npos);
    EXPECT_FALSE(blank(rows25, 25));

    caller.Type("\x1b"); // the main menu's Esc: the exit screen
    EXPECT_EQ(ExitCode(caller.Wait(5000)), 0);
}

// A caller who presses no key for the idle limit is warned on the bottom line a minute
// before the end. The shortest limit, one minute, warns at once; the end itself, a minute
// later, is the clock-driven door run's to show (it passes there in no time). (UTF-8 here,
// so that the terminal model can read the screen.)
TEST(DoorE2e, AnIdleCallerIsWarnedOnTheBottomLine)
{
    StartReference();
    TempDir board, cwd;
    WriteFile(board.path / "door32.sys", Door32(0, -1));
    Caller caller(Via::Pty,
                  {"--door", (board.path / "door32.sys").string(), "--idle", "1", "--charset=utf8"},
                  cwd.path);
    // In the courier form.
    Play(caller, CourierSteps(false), GeneralWrittenAfter, PtyLine::Marker());
    const std::string warning =
        " Still there? Press a key: without one this door closes in a minute. ";
    caller.Settle(300);
    test::VtModel vt;
    vt.Feed(caller.output());
    EXPECT_NE(vt.RowText(8).find("10 boards you call"), std::string::npos) << vt.RowText(8);
    EXPECT_NE(vt.RowText(25).find(warning), std::string::npos) << vt.RowText(25);

    caller.Hang(HangUp::Sighup);
    EXPECT_EQ(ExitCode(caller.Wait(5000)), 129);
    const Spool spool = ListSpool(board.path);
    ASSERT_EQ(spool.incomplete.size(), 1u);
    EXPECT_EQ(ReadAll(board.path / spool.incomplete[0]), Reference().substr(0, 1886));
    EXPECT_TRUE(fs::is_empty(cwd.path));
}

TEST(DoorE2e, TheTimeLimitWarnsOnTheBottomLineThenEnds)
{
    TempDir board, cwd;
    // DOOR.SYS with 5 seconds left (line 18) and 0 minutes (line 19).
    std::string drop = "COM0:\r\n38400\r\n8\r\n2\r\n19200\r\nY\r\nN\r\nY\r\nY\r\nEva Lind\r\n"
                       "Oslo\r\n-\r\n-\r\n\r\n10\r\n3\r\n12/20/26\r\n5\r\n0\r\nGR\r\n25\r\n";
    for (int line = 22; line <= 52; ++line) {
        drop += line == 26 ? "8\r\n" : line == 36 ? "Elk\r\n" : "0\r\n";
    }
    WriteFile(board.path / "DOOR.SYS", drop);
    Caller caller(Via::Pty, {"--door", (board.path / "DOOR.SYS").string()}, cwd.path);
    EXPECT_TRUE(caller.ReadUntil("One minute of your time left", 3000));
    const int status = caller.Wait(8000);
    EXPECT_EQ(ExitCode(status), 0) << status;
    const std::string log = ReadAll(board.path / "korveld.log");
    EXPECT_NE(log.find("node 2 pid "), std::string::npos) << log;
    EXPECT_NE(log.find("\"Elk\" user 8"), std::string::npos) << log;
    EXPECT_NE(log.find("time-out: the caller's time ran out"), std::string::npos) << log;
}

TEST(DoorE2e, AFileErrorShowsTheDosLineToTheCallerAndLogsTheCause)
{
    TempDir board, cwd;
    WriteFile(board.path / "door32.sys", Door32(0, -1));
    const fs::path spool = board.path / "spool";
    fs::create_directory(spool);
    Caller caller(Via::Pty,
                  {"--door", (board.path / "door32.sys").string(), "--outdir", spool.string(),
                   "--log", (board.path / "korveld.log").string()},
                  cwd.path);
    caller.ReadUntil(Caller::Marker(), 5000);
    fs::remove(spool); // taken away while the caller fills in the form
    const std::string missing = spool.string();
    Play(caller, CourierSteps(), GeneralWrittenAfter);
    const int status = caller.Wait(5000);
    EXPECT_EQ(ExitCode(status), 2) << status;
    EXPECT_NE(caller.output().find("Runtime error 002 at 0001:0010.\r\n"), std::string::npos);
    const std::string log = ReadAll(board.path / "korveld.log");
    EXPECT_NE(log.find("file error: Runtime error 002 at 0001:0010. "), std::string::npos) << log;
    EXPECT_NE(log.find(missing), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(cwd.path));
}

// Every refusal to start is one log line and, where stderr is not the caller's line, one line
// there; the caller's line gets nothing, and it comes at once, before anyone types.
TEST(DoorE2e, ARefusedStartIsOneLineInTheLogAndOnStderr)
{
    struct Case {
        const char* what;
        std::string drop; // the drop file's content; empty: no drop file at all
        const char* make; // "fifo": a FIFO at the drop file's name; "spool-file": --outdir
                          // names a file; "no-spool": --outdir names nothing
        int status;
        const char* logged;
    };
    const Case cases[] = {
        {"no drop file", "", "", 64, "refused: cannot read drop file "},
        {"too short", "2\r\n5\r\n", "", 64, "refused: DOOR32.SYS: 2 lines, 11 expected"},
        {"not numbers", Door32(2, 5).replace(0, 1, "x"), "", 64, "refused: DOOR32.SYS line 1: "},
        {"a FIFO without a writer", "", "fifo", 64, " is not a regular file"},
        {"no spool directory", Door32(0, -1), "no-spool", 73, ": No such file or directory"},
        {"a file for the spool", Door32(0, -1), "spool-file", 73, ": Not a directory"},
    };
    for (const Via via : {Via::Pty, Via::Pipes}) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (via == Via::Pty ? ", pty" : ", pipes");
            TempDir board, cwd;
            const std::string path = (board.path / "door32.sys").string();
            if (!c.drop.empty()) {
                WriteFile(path, c.drop);
            }
            const std::string make = c.make;
            if (make == "fifo") {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            }
            std::vector<std::string> args = {"--door", path};
            if (make == "no-spool" || make == "spool-file") {
                const fs::path spool = board.path / "spool";
                if (make == "spool-file") {
                    WriteFile(spool, "");
                }
                args.insert(args.end(), {"--outdir", spool.string()});
            }
            const int64_t start = Caller::NowMs();
            Caller caller(via, args, cwd.path, CallerOptions{.answer_probes = false});
            const int status = caller.Wait(5000);
            EXPECT_LT(Caller::NowMs() - start, 2000) << what;
            EXPECT_EQ(ExitCode(status), c.status) << what;
            EXPECT_EQ(caller.output(), "") << what << ": wrote to the caller's line";
            const std::string log = ReadAll(board.path / "korveld.log");
            EXPECT_NE(log.find(c.logged), std::string::npos) << what << ": " << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            if (via == Via::Pipes) {
                const std::string err = caller.Stderr();
                EXPECT_TRUE(err.starts_with("korveld: ")) << what << ": " << err;
                std::string_view said = c.logged;
                if (said.starts_with("refused: ")) {
                    said.remove_prefix(9);
                }
                EXPECT_NE(err.find(said), std::string::npos) << what << ": " << err;
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
            }
        }
    }
    // A telnet server without a spool it can use: the same.
    TempDir board, cwd;
    const std::string missing = (board.path / "spool").string();
    Caller caller(Via::Telnet,
                  {"--telnet", "--outdir", missing, "--log", (board.path / "korveld.log").string()},
                  cwd.path, CallerOptions{.answer_probes = false});
    EXPECT_EQ(ExitCode(caller.Wait(5000)), 73);
    EXPECT_EQ(caller.output(), "");
    EXPECT_EQ(caller.Stderr(), "korveld: spool " + missing + ": No such file or directory\n");
    EXPECT_NE(ReadAll(board.path / "korveld.log").find("refused: spool " + missing),
              std::string::npos);
}

} // namespace
} // namespace korveld
