// The real program in a pseudo-terminal: applications typed key by key, failures of the
// application file (the error line, the exit status, the terminal given back), and
// bursts and pastes that must lose nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/read_all.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vt_model.h"

namespace korveld {
namespace {

using test::PtyChild;
using test::ReadAll;
using test::TypeLine;
namespace fs = std::filesystem;

// Open to everyone: the program may run as "nobody" (see WithoutPermissionOverride).
struct Dir : test::TempDir {
    Dir() { chmod(path.c_str(), 0777); }
    std::string File() const { return path / "KORVELD.APP"; }
};

// The program without music, working in `dir`; `in_child` runs in the child before it.
test::ProgramOptions SilentIn(const Dir& dir, std::function<void()> in_child = {})
{
    test::ProgramOptions o;
    o.cwd = dir.path;
    o.args = {"--silent"};
    o.in_child = std::move(in_child);
    return o;
}

// From the start to the general form of a Courier application.
void StartCourier(PtyChild& pty)
{
    pty.Settle(300);
    test::OpenCourierForm(pty);
}

// Every field of the general form after the handle, with sysop N.
void FinishGeneralForm(PtyChild& pty)
{
    for (int i = 0; i < 6; ++i) {
        TypeLine(pty, "");
    }
    TypeLine(pty, "n");
    for (int i = 0; i < 16; ++i) {
        TypeLine(pty, "");
    }
}

// From the upload notice of a finished application out of the program: a key for the
// notice, Esc from the apply-as menu, Esc from the main menu; the program must end with 0.
void LeaveAfterTheNotice(PtyChild& pty)
{
    pty.Type("x");
    pty.Settle();
    pty.Type("\x1b");
    pty.Settle(300);
    pty.Type("\x1b");
    const int status = pty.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The courier form from board `first` (1 to 10) on: the boards left empty, then the
// long-distance question answered `ld`.
void FinishCourierForm(PtyChild& pty, int first, std::string_view ld)
{
    for (int board = first; board <= 10; ++board) {
        TypeLine(pty, "");
    }
    TypeLine(pty, ld);
}

bool TerminalRestored(const PtyChild& pty)
{
    const std::string& out = pty.output();
    return test::SameSettings(pty.Current(), pty.original()) &&
           out.find("\x1b[?25h") != std::string::npos &&
           out.find("\x1b[?1049h") == std::string::npos;
}

// Makes the child unable to write a read-only file even as root: root loses the right to
// override file permissions (dropped from the bounding set, so the program cannot get it
// back at exec), or, where that is not allowed, becomes "nobody".
void WithoutPermissionOverride()
{
    if (geteuid() != 0) {
        return;
    }
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0) {
        return;
    }
    if (const struct passwd* pw = getpwnam("nobody")) {
        if (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
            _exit(125);
        }
    }
}

bool IsMountPoint(const fs::path& dir)
{
    struct stat here {
    }, parent{};
    return stat(dir.c_str(), &here) == 0 && stat(dir.parent_path().c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// Mounts a tmpfs of one page on `d` (where this may: as root) and fills it, so the first
// write of the file fails; left as it is elsewhere.
void FillDisk(const Dir& d)
{
    if (mount("tmpfs", d.path.c_str(), "tmpfs", 0, "size=4k,mode=0777") != 0) {
        return;
    }
    const int fd = open((d.path / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string page(4096, 'x');
    while (write(fd, page.data(), page.size()) > 0) {
    }
    close(fd);
}

// A failure of the application file: how it is brought about, and what the program must
// then show and leave.
struct FileErrorCase {
    const char* name; // the case's name in the test's name
    void (*prepare)(const Dir&);
    void (*child)();
    // Done once the general part is in the file, before the second form is typed;
    // returns a descriptor to keep open until the program has ended, or -1.
    int (*between_parts)(const Dir&);
    int status;
    const char* line;
    const char* explanation; // on stderr after the line: what failed on which path, why
    size_t bytes_left;       // size of KORVELD.APP afterwards (0: none expected)
    // Size of the copy kept of what was typed, or 0 with `kept` the line that says why
    // none could be kept.
    size_t kept_bytes;
    const char* kept = "";
};

void PrintTo(const FileErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileErrors : public testing::TestWithParam<FileErrorCase> {};

TEST_P(FileErrors, EndTheProgramWithTheErrorLineAndRestoreTheTerminal)
{
    const FileErrorCase& c = GetParam();
    Dir dir;
    const test::TempDir state; // the copy's place, off the disk the file is on
    c.prepare(dir);
    // A disk mounted by `prepare` goes before the directory does, however the test ends.
    struct Unmount {
        const Dir& dir;
        ~Unmount()
        {
            if (IsMountPoint(dir.path)) {
                umount2(dir.path.c_str(), MNT_DETACH);
            }
        }
    } unmount{dir};
    if (c.prepare == FillDisk && !IsMountPoint(dir.path)) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    test::ProgramOptions options = SilentIn(dir, c.child);
    options.env.push_back("XDG_STATE_HOME=" + state.path.string());
    // A copy the state directory refuses is tried in the home directory next.
    options.env.push_back("HOME=" + state.path.string());
    PtyChild pty(test::RunProgram(options), test::ProgramTerminal());
    StartCourier(pty);
    TypeLine(pty, "Handle");
    FinishGeneralForm(pty);
    int keep = -1;
    if (std::string_view(c.line).find(" 0002:") != std::string_view::npos) {
        if (c.between_parts) {
            // Once the general part is in the file (the program may lag behind the keys).
            for (int i = 0;
                 i < 500 && !(fs::exists(dir.File()) && fs::file_size(dir.File()) == 1886); ++i) {
                pty.Settle(10, 10);
            }
            keep = c.between_parts(dir);
        }
        FinishCourierForm(pty, 1, "y");
    }
    const int status = pty.Wait(10000);
    if (keep >= 0) {
        close(keep);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string& out = pty.output();
    const auto at = out.rfind("Runtime error");
    ASSERT_NE(at, std::string::npos);
    // The last things written, as they reach the terminal: the restored terminal's
    // output processing turns each LF into CR LF.
    std::string want = c.line;
    want.insert(want.size() - 1, "\r");
    std::string explanation = c.explanation;
    explanation.replace(explanation.find('@'), 1, fs::canonical(dir.path) / "KORVELD.APP");
    want += "korveld: " + explanation + "\r\n";
    // Then where the copy of what was typed is kept, or why it is not.
    const std::string kept_at = "korveld: what was typed is kept in " +
                                (fs::canonical(state.path) / "korveld/KORVELD-").string();
    want += c.kept_bytes ? kept_at : std::string(c.kept) + "\r\n";
    EXPECT_EQ(out.substr(at, want.size()), want);
    const std::string tail = out.substr(at + std::min(want.size(), out.size() - at));
    if (c.kept_bytes) {
        // KORVELD-YYYYMMDD-HHMMSS-XXXXXXXX.APP, the only file there.
        const std::string name = "KORVELD-" + tail.substr(0, tail.find('\r'));
        EXPECT_EQ(tail.size(), name.size() - 8 + 2) << tail;
        const std::string copy = ReadAll(state.path / "korveld" / name);
        EXPECT_EQ(copy.size(), c.kept_bytes) << name;
        EXPECT_EQ(copy.substr(3 * 82 + 20, 7), "Handle\xFA");
        EXPECT_EQ(std::distance(fs::directory_iterator(state.path / "korveld"), {}), 1);
    } else {
        EXPECT_EQ(tail, "");
        EXPECT_FALSE(fs::exists(state.path / "korveld") && !fs::is_empty(state.path / "korveld"));
    }
    EXPECT_TRUE(TerminalRestored(pty));
    if (c.bytes_left) {
        EXPECT_EQ(fs::file_size(dir.File()), c.bytes_left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailure, FileErrors,
    testing::Values(
        FileErrorCase{"ReadOnlyFile",
                      [](const Dir& d) {
                          std::ofstream(d.File()) << "old";
                          chmod(d.File().c_str(), 0444);
                      },
                      WithoutPermissionOverride, nullptr, 5, "Runtime error 005 at 0001:0010.\r\n",
                      "cannot create @: Permission denied", 3, 1886},
        FileErrorCase{"DirectoryOfTheSameName", [](const Dir& d) { mkdir(d.File().c_str(), 0755); },
                      nullptr, nullptr, 5, "Runtime error 005 at 0001:0010.\r\n",
                      "cannot create @: Is a directory", 0, 1886},
        FileErrorCase{"FifoWithoutAReader", [](const Dir& d) { mkfifo(d.File().c_str(), 0644); },
                      nullptr, nullptr, 5, "Runtime error 005 at 0001:0010.\r\n",
                      "cannot create @: Not a regular file", 0, 1886},
        FileErrorCase{"FileRemovedBetweenTheTwoParts", [](const Dir&) {}, nullptr,
                      [](const Dir& d) {
                          fs::remove(d.File());
                          return -1;
                      },
                      2, "Runtime error 002 at 0002:0010.\r\n",
                      "cannot open for appending @: No such file or directory", 0, 3196},
        FileErrorCase{"FifoWithAReaderSwappedInBetweenTheTwoParts", [](const Dir&) {}, nullptr,
                      [](const Dir& d) {
                          fs::remove(d.File());
                          mkfifo(d.File().c_str(), 0644);
                          return open(d.File().c_str(), O_RDONLY | O_NONBLOCK);
                      },
                      5, "Runtime error 005 at 0002:0010.\r\n",
                      "cannot open for appending @: Not a regular file", 0, 3196},
        FileErrorCase{"FileSizeLimitStopsTheSecondPart", [](const Dir&) {},
                      [] {
                          struct rlimit l {
                              2500, 2500
                          };
                          setrlimit(RLIMIT_FSIZE, &l);
                      },
                      nullptr, 101, "Runtime error 101 at 0002:0020.\r\n",
                      "cannot write @: File too large", 2500, 0,
                      // The limit holds for every file the program writes: the copy is refused
                      // as well.
                      "korveld: what was typed could not be kept either: File too large"},
        FileErrorCase{"FullDisk", FillDisk, nullptr, nullptr, 101,
                      "Runtime error 101 at 0001:0020.\r\n",
                      "cannot write @: No space left on device", 0, 1886}),
    [](const testing::TestParamInfo<FileErrorCase>& info) { return std::string(info.param.name); });

TEST(Typing, BurstsAndPastesLoseNothing)
{
    Dir dir;
    PtyChild pty(test::RunProgram(SilentIn(dir)), test::ProgramTerminal());
    StartCourier(pty);
    pty.Type("Zyx the Burst\r"); // one write: a fast burst of keys
    pty.Settle();
    pty.Type("\x1b[200~Jan Modaal, 19\x1b[201~\r"); // bracketed paste, then Enter
    pty.Settle();
    pty.Type("\x1b[200~Line one\r\nLine two\x1b[201~"); // a line break in a paste is Enter
    pty.Settle();
    for (int i = 0; i < 3; ++i) { // ends "Line two", then rows 10 and 11
        TypeLine(pty, "");
    }
    TypeLine(pty, "");  // year(s)
    TypeLine(pty, "N"); // sysop
    for (int i = 0; i < 16; ++i) {
        TypeLine(pty, "");
    }
    FinishCourierForm(pty, 1, "n");
    ASSERT_NO_FATAL_FAILURE(LeaveAfterTheNotice(pty));

    const std::string file = ReadAll(dir.File());
    ASSERT_EQ(file.size(), 3196u);
    const auto field = [&](int row) {
        return file.substr(static_cast<size_t>((row - 3) * 82 + 20), 25);
    };
    EXPECT_EQ(field(6).substr(0, 13), "Zyx the Burst");
    EXPECT_EQ(field(7).substr(0, 15), "Jan Modaal, 19\xFA");
    EXPECT_EQ(field(8).substr(0, 9), "Line one\xFA");
    EXPECT_EQ(field(9).substr(0, 9), "Line two\xFA");
    EXPECT_TRUE(TerminalRestored(pty));
}

// One paste holding the whole general form and more: it fills the general form only; the
// courier form waits for typed answers.
TEST(Typing, APasteEndsWithItsForm)
{
    Dir dir;
    PtyChild pty(test::RunProgram(SilentIn(dir)), test::ProgramTerminal());
    StartCourier(pty);
    std::string paste = "Pasted\r";
    paste += std::string(6, '\r') + "n\r" + std::string(16, '\r');
    paste += "Board one\r";
    pty.Type("\x1b[200~" + paste + "\x1b[201~");
    pty.Settle(300);
    TypeLine(pty, "Typed board");
    FinishCourierForm(pty, 2, "y");
    ASSERT_NO_FATAL_FAILURE(LeaveAfterTheNotice(pty));

    const std::string file = ReadAll(dir.File());
    ASSERT_EQ(file.size(), 3196u);
    EXPECT_EQ(file.substr(3 * 82 + 20, 7), "Pasted\xFA");              // handle, row 6
    EXPECT_EQ(file.substr(1886 + 2 * 82 + 14, 12), "Typed board\xFA"); // first board, row 9
}

} // namespace
} // namespace korveld

namespace korveld {
namespace {

// Row 25 of every screen is border art only: in a terminal of 24 rows the same application
// typed the same way gives the same file, byte for byte, and nothing is drawn below row 24.
// The two terminals are typed on side by side, the one of 24 rows on a thread of its own;
// both programs are started first, here.
TEST(Typing, TwentyFourRowsGiveTheSameFileAsTwentyFive)
{
    std::string files[2];
    const int rows[] = {25, 24};
    Dir dirs[2];
    std::optional<PtyChild> ptys[2];
    for (int i = 0; i < 2; ++i) {
        test::PtyOptions terminal = test::ProgramTerminal();
        terminal.rows = rows[i];
        ptys[i].emplace(test::RunProgram(SilentIn(dirs[i])), terminal);
    }
    const auto type = [&](int i) {
        PtyChild& pty = *ptys[i];
        StartCourier(pty);
        TypeLine(pty, "Ann of the Rows");
        FinishGeneralForm(pty);
        TypeLine(pty, "BBS One");
        FinishCourierForm(pty, 2, "y");
        ASSERT_NO_FATAL_FAILURE(LeaveAfterTheNotice(pty)) << rows[i] << " rows";
        files[i] = ReadAll(dirs[i].File());
        EXPECT_TRUE(TerminalRestored(pty)) << rows[i] << " rows";
        // What the terminal shows at the end, before the line that names the file: row 25
        // drawn only where there is one, and the cursor at column 1 of the last row.
        const std::string saved = "korveld: the application is saved in " +
                                  fs::canonical(dirs[i].File()).string() + "\r\n";
        ASSERT_TRUE(pty.output().ends_with(saved)) << rows[i] << " rows";
        test::VtModel vt;
        vt.Feed(pty.output().substr(0, pty.output().size() - saved.size()));
        EXPECT_EQ(vt.cursor_row(), rows[i]);
        EXPECT_EQ(vt.cursor_col(), 1);
        bool row_25_drawn = false;
        for (int col = 1; col <= 80; ++col) {
            row_25_drawn = row_25_drawn ||
                           vt.At(col, 25) != test::VtModel::Look{U' ', 0, test::VtModel::DefaultBg};
        }
        EXPECT_EQ(row_25_drawn, rows[i] == 25) << vt.RowText(25);
        if (rows[i] == 24) {
            // Until the end hands the terminal back, no cursor move reaches row 25.
            const std::string& out = pty.output();
            const size_t end = out.rfind("\x1b[?25h");
            EXPECT_EQ(out.substr(0, end).find("\x1b[25;"), std::string::npos);
            EXPECT_EQ(out.find("Terminal too small"), std::string::npos);
        }
    };
    auto rows24 = std::async(std::launch::async, type, 1);
    type(0);
    rows24.get();
    EXPECT_EQ(files[0].size(), 3196u);
    EXPECT_TRUE(files[0] == files[1]) << "24 rows gave a different KORVELD.APP";
}

} // namespace
} // namespace korveld

namespace korveld {
namespace {

// --output (-o) chooses the file, relative to the current directory; --documents (the
// desktop entry's) puts KORVELD.APP into the documents folder, made when missing. The end
// names the file.
struct OutputCase {
    const char* name; // the case's name in the test's name
    std::vector<std::string> args;
    const char* file; // relative to the directory of the run
};

void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class Output : public testing::TestWithParam<OutputCase> {};

TEST_P(Output, TheApplicationGoesWhereTheOptionsSayAndTheEndNamesIt)
{
    const OutputCase& c = GetParam();
    Dir dir;
    fs::create_directories(dir.path / "out");
    fs::create_directories(dir.path / "home");
    test::ProgramOptions options = SilentIn(dir);
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    options.env = {"HOME=" + (dir.path / "home").string(), "XDG_CONFIG_HOME="};
    PtyChild pty(test::RunProgram(options), test::ProgramTerminal());
    StartCourier(pty);
    TypeLine(pty, "Ann");
    FinishGeneralForm(pty);
    FinishCourierForm(pty, 1, "y");
    ASSERT_NO_FATAL_FAILURE(LeaveAfterTheNotice(pty)) << c.file;
    const fs::path file = fs::canonical(dir.path) / c.file;
    ASSERT_TRUE(fs::exists(file)) << c.file;
    EXPECT_EQ(fs::file_size(file), 3196u) << c.file;
    EXPECT_FALSE(fs::exists(dir.File())) << c.file;
    EXPECT_TRUE(pty.output().ends_with("\x1b[25;1Hkorveld: the application is saved in " +
                                       file.string() + "\r\n"))
        << pty.output().substr(pty.output().size() - 120);
    EXPECT_TRUE(TerminalRestored(pty)) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    EveryOption, Output,
    testing::Values(OutputCase{"OutputOption", {"-o", "out/ann.app"}, "out/ann.app"},
                    OutputCase{"DocumentsOption", {"--documents"}, "home/Documents/KORVELD.APP"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korveld
