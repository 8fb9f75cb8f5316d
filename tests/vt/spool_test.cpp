#include "vt/spool.h"

#include "apply/application_file.h"
#include "vt/call_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;

using test::TempDir;
using test::Tmpfs;

// The names of the files in `dir`.
std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

void Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The local time y-mo-d h:mi:s, broken down.
std::tm LocalTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return t;
}

std::time_t At(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t = LocalTime(y, mo, d, h, mi, s);
    return std::mktime(&t);
}

// Writes `bytes` as one part through the descriptor the spool gives; false when it gave none.
bool WritePart(Spool& spool, bool first, std::time_t now, const std::string& bytes)
{
    const int fd = spool.OpenPart(first, now);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

// Runs `body` in a child process that ends with _exit(0) when `body` returns, as a door that
// dies without cleaning up would. Returns its pid.
pid_t InChild(const std::function<void()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(SpoolStem, NamesTimeHostNodeAndUser)
{
    std::tm t = LocalTime(2026, 12, 24, 11, 35, 1);
    EXPECT_EQ(SpoolStem(t, "bbs1", 3, 42), "20261224-113501-bbs1-n3-u42");
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 0;
    EXPECT_EQ(SpoolStem(t, "x", 12, 0), "20260102-003501-x-n12-u0");
    EXPECT_EQ(SpoolStem(t, "x", SpoolCallerOfAddress("203.0.113.7")),
              "20260102-003501-x-t203.0.113.7");
    EXPECT_EQ(SpoolCallerOfAddress("2001:db8::1"), "t2001_db8__1");
    const std::string host = SpoolHostName();
    EXPECT_FALSE(host.empty());
    EXPECT_LE(host.size(), 32u);
    EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789-_"),
              std::string::npos)
        << host;
}

TEST(Spool, PublishesOnlyCompleteApplicationsAndNeverOverwrites)
{
    TempDir dir;
    Spool spool(dir.path, "bbs1", 3, 42);
    const std::time_t t = At(2026, 12, 24, 11, 35, 1);

    // A two-part application: after its first part only its work file is there, a new
    // regular file of this process.
    ASSERT_TRUE(WritePart(spool, true, t, "general")) << spool.error();
    EXPECT_EQ(spool.PartWritten(false), std::nullopt);
    const fs::path work = spool.WorkPath();
    EXPECT_EQ(Names(dir.path), std::set<std::string>{work.filename()});
    EXPECT_TRUE(work.filename().string().starts_with(".korveld-20261224-113501-bbs1-n3-u42-" +
                                                     std::to_string(::getpid()) + "-"))
        << work;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work)));
    ASSERT_TRUE(WritePart(spool, false, t + 40, "+form")) << spool.error();
    const auto first = spool.PartWritten(true);
    ASSERT_TRUE(first.has_value()) << spool.error();
    EXPECT_EQ(*first, (dir.path / "20261224-113501-bbs1-n3-u42.APP").string()); // when begun
    EXPECT_EQ(Read(*first), "general+form");
    EXPECT_TRUE(spool.WorkPath().empty());

    // Another application begun in the same second: a name of its own.
    ASSERT_TRUE(WritePart(spool, true, t, "member"));
    const auto second = spool.PartWritten(true);
    ASSERT_TRUE(second.has_value()) << spool.error();
    EXPECT_EQ(*second, (dir.path / "20261224-113501-bbs1-n3-u42-2.APP").string());
    EXPECT_EQ(Read(*first), "general+form");
    EXPECT_EQ(Read(*second), "member");
    EXPECT_EQ(spool.Abandon(), std::nullopt); // nothing open
    // A second part with no application open is refused as a missing file.
    EXPECT_EQ(spool.OpenPart(false, t), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"20261224-113501-bbs1-n3-u42.APP",
                                                      "20261224-113501-bbs1-n3-u42-2.APP"}));
}

// Someone who may write the spool places symlinks at the names the door will write, aimed
// at a file of the door's user: every one is passed by, the file stays as it was.
TEST(Spool, WritesThroughNoSymlinkAtAnyNameItUses)
{
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere.path / "victim";
    Write(victim, "precious");
    const std::time_t t = At(2026, 12, 24, 11, 35, 1);
    const std::string stem = "20261224-113501-bbs1-n3-u42";
    for (const std::string& name : {stem + ".APP", stem + ".APP.incomplete",
                                    stem + "-2.APP.incomplete", std::string("korveld.log")}) {
        fs::create_symlink(victim, dir.path / name);
    }

    Spool spool(dir.path, "bbs1", 3, 42);
    ASSERT_TRUE(WritePart(spool, true, t, "complete"));
    const auto complete = spool.PartWritten(true);
    ASSERT_TRUE(complete.has_value()) << spool.error();
    EXPECT_EQ(fs::path(*complete).filename(), stem + "-2.APP");
    ASSERT_TRUE(WritePart(spool, true, t, "cut"));
    const auto cut = spool.Abandon();
    ASSERT_TRUE(cut.has_value()) << spool.error();
    EXPECT_EQ(fs::path(*cut).filename(), stem + "-3.APP.incomplete");
    EXPECT_EQ(Read(*cut), "cut");

    CallLog log((dir.path / "korveld.log").string(), 3);
    EXPECT_FALSE(log.is_open());
    log.Event("dropped");
    EXPECT_EQ(CheckSpoolDirectory(dir.path), std::nullopt);
    EXPECT_EQ(RecoverDeadWork(dir.path, "bbs1"), std::vector<std::string>{});

    EXPECT_EQ(Read(victim), "precious");
    for (const auto& e : fs::directory_iterator(dir.path)) {
        EXPECT_TRUE(fs::is_symlink(e.symlink_status()) || e.path() == *complete || e.path() == *cut)
            << "stray " << e.path();
    }
}

TEST(Spool, KeepsTheBytesWhenTheWorkFileIsRemovedMeanwhile)
{
    TempDir dir;
    Spool spool(dir.path, "bbs1", 3, 42);
    const std::time_t t = At(2026, 12, 24, 11, 35, 1);
    ASSERT_TRUE(WritePart(spool, true, t, "general"));
    fs::remove(spool.WorkPath()); // a cleaner of dot files
    ASSERT_TRUE(WritePart(spool, false, t, "+form"));
    const auto path = spool.PartWritten(true);
    ASSERT_TRUE(path.has_value()) << spool.error();
    EXPECT_EQ(Read(*path), "general+form");
    // Another file put at the work name meanwhile is left alone.
    ASSERT_TRUE(WritePart(spool, true, t, "cut"));
    const std::string work = spool.WorkPath();
    fs::remove(work);
    Write(work, "someone else's");
    const auto kept = spool.Abandon();
    ASSERT_TRUE(kept.has_value()) << spool.error();
    EXPECT_EQ(Read(*kept), "cut");
    EXPECT_EQ(Read(work), "someone else's");
    EXPECT_EQ(Names(dir.path).size(), 3u);
}

TEST(Spool, TakesALongerSuffixWhenEveryNumberedNameIsTaken)
{
    TempDir dir;
    const std::string stem = "20261224-113501-bbs1-n3-u42";
    Write(dir.path / (stem + ".APP"), "");
    for (int n = 2; n <= 999; ++n) {
        Write(dir.path / (stem + "-" + std::to_string(n) + ".APP"), "");
    }
    Spool spool(dir.path, "bbs1", 3, 42);
    ASSERT_TRUE(WritePart(spool, true, At(2026, 12, 24, 11, 35, 1), "complete"));
    const auto path = spool.PartWritten(true);
    ASSERT_TRUE(path.has_value()) << spool.error();
    const std::string name = fs::path(*path).filename();
    EXPECT_TRUE(name.starts_with(stem + "-") && name.ends_with(".APP")) << name;
    EXPECT_EQ(name.size(), stem.size() + 1 + 16 + 4) << name; // a random 16-digit suffix
    EXPECT_EQ(Read(*path), "complete");
    EXPECT_EQ(Names(dir.path).size(), 1000u);
}

TEST(Spool, KeepsACutApplicationWithBytesAndRemovesOneWithout)
{
    TempDir dir;
    Spool spool(dir.path, "bbs1", 1, 7);
    const std::time_t t = At(2026, 1, 2, 3, 4, 5);
    ASSERT_TRUE(WritePart(spool, true, t, "general only"));
    EXPECT_EQ(spool.PartWritten(false), std::nullopt);
    // A new application while one is open: the earlier one is kept, not lost.
    ASSERT_TRUE(WritePart(spool, true, t + 1, "second"));
    const auto kept = spool.Abandon();
    ASSERT_TRUE(kept.has_value()) << spool.error();
    EXPECT_EQ(*kept, (dir.path / "20260102-030406-bbs1-n1-u7.APP.incomplete").string());
    EXPECT_EQ(Read(*kept), "second");
    EXPECT_EQ(Read(dir.path / "20260102-030405-bbs1-n1-u7.APP.incomplete"), "general only");

    // The work file made, not a byte written to it: nothing stays.
    const int fd = spool.OpenPart(true, t + 2);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(spool.open());
    EXPECT_EQ(spool.Abandon(), std::nullopt);
    EXPECT_FALSE(spool.open());
    EXPECT_EQ(Names(dir.path),
              (std::set<std::string>{"20260102-030405-bbs1-n1-u7.APP.incomplete",
                                     "20260102-030406-bbs1-n1-u7.APP.incomplete"}));
}

TEST(Spool, AFullDiskLeavesNoEmptyFileBehind)
{
    Tmpfs disk("size=64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    {
        std::ofstream filler(disk.path() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler; ++i) {
            filler << block;
        }
    }
    ASSERT_EQ(CheckSpoolDirectory(disk.path()), std::nullopt); // an empty file still fits
    Spool spool(disk.path(), "bbs1", 1, 7);
    const ApplicationFile file = ApplicationFile::Opened(
        disk.path(), [&](FilePart part) { return spool.OpenPart(part == FilePart::General, 0); },
        {});
    TextScreen screen;
    try {
        file.WriteGeneralPart(screen);
        ADD_FAILURE() << "the general part fitted on a full disk";
    } catch (const FileError& e) {
        EXPECT_EQ(e.number, DiskFullError);
        EXPECT_EQ(e.step, FileStep::Write);
    }
    EXPECT_EQ(spool.Abandon(), std::nullopt);
    EXPECT_EQ(Names(disk.path()), std::set<std::string>{"filler"});
}

// Doors on several nodes (or hosts) finish applications begun in the same second at once:
// each keeps its own bytes under a name of its own.
TEST(Spool, ProcessesRacingForOneNameNeverOverwriteEachOther)
{
    constexpr int Doors = 8;
    constexpr int Rounds = 5;
    for (int round = 0; round < Rounds; ++round) {
        TempDir dir;
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> doors;
        for (int d = 0; d < Doors; ++d) {
            doors.push_back(InChild([&, d] {
                ::close(go[1]);
                Spool spool(dir.path, "bbs1", 3, 42);
                const std::string bytes = "application of door " + std::to_string(d);
                if (!WritePart(spool, true, At(2026, 12, 24, 11, 35, 1), bytes)) {
                    ::_exit(2);
                }
                char c;
                [[maybe_unused]] const ssize_t n = ::read(go[0], &c, 1); // all start together
                ::_exit(spool.PartWritten(true) ? 0 : 3);
            }));
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t pid : doors) {
            const int status = WaitFor(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        std::set<std::string> contents;
        for (const std::string& name : Names(dir.path)) {
            EXPECT_TRUE(name.starts_with("20261224-113501-bbs1-n3-u42") && name.ends_with(".APP"))
                << name;
            contents.insert(Read(dir.path / name));
        }
        EXPECT_EQ(contents.size(), static_cast<size_t>(Doors)) << "round " << round;
    }
}

// Doors that died with an application open (SIGKILL, a power cut): the next door on the same
// host keeps what they wrote. Work files of other hosts, and of doors still running, stay.
TEST(RecoverDeadWork, KeepsTheWorkOfThisHostsDeadDoorsExactlyOnce)
{
    TempDir dir;
    const std::time_t t = At(2026, 12, 24, 11, 35, 1);
    // `caller`: a board's node and user, or a telnet caller's address.
    const auto crash = [&](const std::string& host, const std::string& caller,
                           const std::string& bytes) {
        const pid_t pid = InChild([&] {
            Spool spool(dir.path, host, caller);
            if (bytes.empty()) {
                ::close(spool.OpenPart(true, t));
            } else {
                WritePart(spool, true, t, bytes);
            }
            ::_exit(0); // no Abandon, no destructor: as if killed
        });
        WaitFor(pid);
        return pid;
    };
    constexpr int Dead = 12;
    std::map<std::string, int> wanted; // contents of the dead doors' work
    for (int i = 0; i < Dead; ++i) {
        const std::string bytes = "general part of door " + std::to_string(i);
        crash("bbs1",
              i % 4 == 3 ? SpoolCallerOfAddress("2001:db8::7")
                         : "n" + std::to_string(1 + i % 3) + "-u42",
              bytes);
        ++wanted[bytes];
    }
    crash("bbs1", "n4-u42", "");           // died before the first byte
    crash("bbs2", "n5-u42", "other host"); // another host's: its own doors recover it
    crash("bbs2", SpoolCallerOfAddress("203.0.113.7"), "other host"); // a telnet caller's too
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t running = InChild([&] {
        ::close(hold[1]);
        Spool spool(dir.path, "bbs1", 6, 42);
        WritePart(spool, true, t, "still typing");
        char c;
        [[maybe_unused]] const ssize_t n = ::read(hold[0], &c, 1);
        ::_exit(0);
    });
    ::close(hold[0]);
    while (Names(dir.path).size() < Dead + 3 + 1) {
        ::usleep(1000); // the running door makes its work file
    }

    // Four doors start at once and recover together.
    std::vector<pid_t> doors;
    int logged[2];
    ASSERT_EQ(::pipe(logged), 0);
    for (int d = 0; d < 4; ++d) {
        doors.push_back(InChild([&] {
            ::close(logged[0]);
            for (const std::string& line : RecoverDeadWork(dir.path, "bbs1")) {
                const std::string l = line + "\n";
                [[maybe_unused]] const ssize_t n = ::write(logged[1], l.data(), l.size());
            }
        }));
    }
    ::close(logged[1]);
    std::string lines;
    char buf[4096];
    for (ssize_t n; (n = ::read(logged[0], buf, sizeof buf)) > 0;) {
        lines.append(buf, static_cast<size_t>(n));
    }
    ::close(logged[0]);
    for (const pid_t pid : doors) {
        WaitFor(pid);
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), Dead + 1) << lines;
    EXPECT_NE(lines.find("removed the empty work file of dead process "), std::string::npos)
        << lines;

    std::map<std::string, int> kept;
    int others = 0;
    for (const std::string& name : Names(dir.path)) {
        if (name.ends_with(".APP.incomplete")) {
            EXPECT_TRUE(name.starts_with("20261224-113501-bbs1-n") ||
                        name.starts_with("20261224-113501-bbs1-t2001_db8__7"))
                << name;
            ++kept[Read(dir.path / name)];
        } else {
            const std::string bytes = Read(dir.path / name);
            EXPECT_TRUE(bytes == "other host" || bytes == "still typing") << name;
            EXPECT_TRUE(name.starts_with(".korveld-") && name.ends_with(".part")) << name;
            ++others;
        }
    }
    EXPECT_EQ(kept, wanted);
    EXPECT_EQ(others, 3);
    ::close(hold[1]);
    WaitFor(running);
}

TEST(CheckSpoolDirectory, RefusesWhatCannotTakeAFile)
{
    TempDir dir;
    Write(dir.path / "file", "x");
    EXPECT_EQ(CheckSpoolDirectory(dir.path), std::nullopt);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {(dir.path / "missing").string(), ": No such file or directory"},
        {(dir.path / "file").string(), ": Not a directory"},
        {(dir.path / "file/below").string(), ": Not a directory"},
    };
    for (const auto& c : cases) {
        const auto problem = CheckSpoolDirectory(c.path);
        ASSERT_TRUE(problem.has_value()) << c.path;
        EXPECT_EQ(problem->exit_status, 73) << c.path;
        EXPECT_EQ(problem->line, "spool " + c.path + c.says);
    }
    Tmpfs read_only("size=64k", true);
    if (!read_only.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    }
    const auto problem = CheckSpoolDirectory(read_only.path());
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->exit_status, 73);
    EXPECT_NE(problem->line.find("Read-only file system"), std::string::npos) << problem->line;
}

TEST(LogLine, StampsEveryEventAndMasksEveryControlCharacter)
{
    const std::tm t = LocalTime(2026, 12, 24, 9, 5, 7);
    EXPECT_EQ(LogLine(t, 3, 4711, "start: caller \"Hazard\" user 42"),
              "2026-12-24 09:05:07 node 3 pid 4711: start: caller \"Hazard\" user 42\n");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a\nb\r\x7f\x1b", "a?b???"}, // C0 and DEL
        {"\x9b"
         "31m\x85\x9f",
         "?31m??"}, // C1 as raw bytes
        {"\xc2\x9b"
         "2J\xc2\x80",
         "?2J?"},                                                             // C1 as UTF-8
        {"H\xc3\xa4zard \xc4\x9b\xc2\xa0", "H\xc3\xa4zard \xc4\x9b\xc2\xa0"}, // letters stay
        {"H\x84zard \xe0\xff", "H?zard \xe0\xff"}, // code page 437: 0x84 is a C1 byte there
        {"\xe2\x82", "\xe2?"},                     // a character cut short: its C1 byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskControls(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(CallLog, AppendsToARegularFileAndIgnoresOneItCannotOpen)
{
    TempDir dir;
    const fs::path path = dir.path / "door.log";
    Write(path, "earlier line\n");
    {
        CallLog log(path, 2);
        ASSERT_TRUE(log.is_open());
        log.Event("start");
        log.Event("hang-up");
    }
    const std::string text = Read(path);
    EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
    EXPECT_NE(text.find(" node 2 pid "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(": hang-up\n")) << text;
    CallLog nowhere((dir.path / "missing/dir/door.log").string(), 1);
    EXPECT_FALSE(nowhere.is_open());
    nowhere.Event("dropped"); // must not fail
    // A FIFO without a reader would hold the door: refused at once.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(CallLog((dir.path / "fifo").string(), 1).is_open());
    EXPECT_TRUE(CallLog("/dev/null", 1).is_open());
}

TEST(ReportRefusal, WritesOneLineUnlessTheFdIsTheCallersLine)
{
    int out[2], line[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(line), 0);
    const auto taken = [&] {
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ReportRefusal(out[1], "spool /x: No such file or directory\x1b[2J", {line[0], line[1]});
    EXPECT_EQ(taken(), "korveld: spool /x: No such file or directory?[2J\n");
    const int same = ::dup(out[1]); // the caller's line under another number
    ReportRefusal(out[1], "not shown", {line[0], same});
    EXPECT_EQ(taken(), "");
    ReportRefusal(-1, "nowhere", {}); // must not fail
    for (const int fd : {out[0], out[1], line[0], line[1], same}) {
        ::close(fd);
    }
}

} // namespace
} // namespace korveld
