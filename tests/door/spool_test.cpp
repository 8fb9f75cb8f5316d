/*
 * Checks how applications move from a work file to their final names in a spool directory, and how
 * door log lines are formed. The spool tests play the writer: they put bytes at WorkPath(), then
 * call PartWritten, which gives nullopt while parts are still to come and the final path after the
 * last one; Abandon closes an application that was cut short. Expected names hold local time, node
 * and user, so the time helpers work in the local zone too.
 */
#include "door/spool.h"

#include "door/door_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// The names of the files in `dir`.
std::set<std::string> Names(const TempDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// `name` in `dir`, as a path string.
std::string In(const TempDir& dir, const std::string& name)
{
    return (dir.path / name).string();
}

// The stream closes on return, so the bytes are in the file before the caller's next step.
void Write(const std::string& path, const std::string& bytes, bool append = false)
{
    std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    f << bytes;
}

std::string Read(const std::string& path)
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
    // -1 lets mktime work out whether daylight saving applies; a fixed value could shift the hour.
    t.tm_isdst = -1;
    return t;
}

std::time_t At(int y, int mo, int d, int h, int mi, int s)
{
    std::tm t = LocalTime(y, mo, d, h, mi, s);
    return std::mktime(&t);
}

TEST(SpoolStem, NamesTimeNodeAndUser)
{
    std::tm t = LocalTime(2026, 12, 24, 11, 35, 1);
    EXPECT_EQ(SpoolStem(t, 3, 42), "20261224-113501-n3-u42");
    // tm_mon counts from 0, so this is January. Month, day and hour are padded to two digits, node
    // and user are not.
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 0;
    EXPECT_EQ(SpoolStem(t, 12, 0), "20260102-003501-n12-u0");
}

TEST(Spool, MovesOnlyCompleteApplicationsToTheirNamesAndNeverOverwrites)
{
    TempDir dir;
    Spool spool(dir.path, 3, 42);
    const std::time_t t = At(2026, 12, 24, 11, 35, 1);

    // A two-part application: after its first part nothing carries a final name.
    Write(spool.WorkPath(), "general");
    EXPECT_EQ(spool.PartWritten(false, t), std::nullopt);
    EXPECT_EQ(Names(dir), std::set<std::string>{fs::path(spool.WorkPath()).filename()});
    Write(spool.WorkPath(), "+form", true);
    // Forty seconds on is 11:35:41, yet the name must keep the 113501 of the first part.
    const auto first = spool.PartWritten(true, t + 40);
    ASSERT_TRUE(first.has_value()) << spool.error();
    EXPECT_EQ(*first, In(dir, "20261224-113501-n3-u42.APP")); // named when begun
    EXPECT_EQ(Read(*first), "general+form");

    // Another application begun in the same second: a name of its own.
    Write(spool.WorkPath(), "member");
    // The stem is taken by now, so -2 goes in before the extension.
    const auto second = spool.PartWritten(true, t);
    ASSERT_TRUE(second.has_value()) << spool.error();
    EXPECT_EQ(*second, In(dir, "20261224-113501-n3-u42-2.APP"));
    EXPECT_EQ(Read(*first), "general+form");
    EXPECT_EQ(Read(*second), "member");
    EXPECT_EQ(spool.Abandon(), std::nullopt); // nothing open
    EXPECT_EQ(Names(dir), (std::set<std::string>{"20261224-113501-n3-u42.APP",
                                                 "20261224-113501-n3-u42-2.APP"}));
}

TEST(Spool, KeepsACutApplicationMarkedIncomplete)
{
    TempDir dir;
    Spool spool(dir.path, 1, 7);
    Write(spool.WorkPath(), "general only");
    EXPECT_EQ(spool.PartWritten(false, At(2026, 1, 2, 3, 4, 5)), std::nullopt);
    // The name comes from the time passed with the first part, since Abandon itself is given none.
    const auto kept = spool.Abandon();
    ASSERT_TRUE(kept.has_value()) << spool.error();
    EXPECT_EQ(*kept, In(dir, "20260102-030405-n1-u7.APP.incomplete"));
    EXPECT_EQ(Read(*kept), "general only");
    EXPECT_EQ(Names(dir), std::set<std::string>{"20260102-030405-n1-u7.APP.incomplete"});
}

TEST(Spool, AFailedMoveLeavesTheWorkFileAndSaysWhy)
{
    TempDir dir;
    Spool spool(dir.path, 1, 7);
    // The work file vanished (a sysop's cleaner): the move fails, the error names the file.
    EXPECT_EQ(spool.PartWritten(true, At(2026, 1, 2, 3, 4, 5)), std::nullopt);
    // nullopt is also the result while parts are still to come, so the error text is what tells a
    // failed move apart.
    EXPECT_NE(spool.error().find(spool.WorkPath()), std::string::npos) << spool.error();
}

TEST(LogLine, StampsEveryEventAndKeepsItOnOneLine)
{
    const std::tm t = LocalTime(2026, 12, 24, 9, 5, 7);
    EXPECT_EQ(LogLine(t, 3, 4711, "start: caller \"Hazard\" user 42"),
              "2026-12-24 09:05:07 node 3 pid 4711: start: caller \"Hazard\" user 42\n");
    // Newline, CR, DEL and ESC each become one '?', so the closing newline is the only line break;
    // the quotes stay.
    EXPECT_EQ(LogLine(t, 1, 1, "caller \"a\nb\r\x7f\x1b\""),
              "2026-12-24 09:05:07 node 1 pid 1: caller \"a?b???\"\n");
}

TEST(DoorLog, AppendsToTheFileAndIgnoresOneItCannotOpen)
{
    TempDir dir;
    const std::string path = In(dir, "door.log");
    Write(path, "earlier line\n");
    {
        // The inner scope destroys the log before the file is read, so the checks don't depend on
        // when Event flushes.
        DoorLog log(path, 2);
        ASSERT_TRUE(log.is_open());
        log.Event("start");
        log.Event("hang-up");
    }
    const std::string text = Read(path);
    EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
    // The pid differs from run to run, so only the text around it is matched.
    EXPECT_NE(text.find(" node 2 pid "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(": hang-up\n")) << text;
    DoorLog nowhere(In(dir, "missing/dir/door.log"), 1);
    EXPECT_FALSE(nowhere.is_open());
    nowhere.Event("dropped"); // must not fail
}

} // namespace
} // namespace korveld
