// The Debian package of the build: packed twice, without SOURCE_DATE_EPOCH, it is the same
// bytes, its files dated by the newest changelog entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/read_all.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

TEST(Package, PackingTwiceGivesTheSameBytes)
{
    const test::TempDir temp;
    std::string debs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string dir = (temp.path / std::to_string(i)).string();
        const test::ShellRun run =
            test::RunShell("env -u SOURCE_DATE_EPOCH cpack -G DEB --config " KORVELD_BINARY_DIR
                           "/CPackConfig.cmake -B " +
                           dir + " >/dev/null && ls " + dir + "/*.deb");
        ASSERT_EQ(run.status, 0) << run.output;
        debs[i] = test::ReadAll(run.output.substr(0, run.output.find('\n')));
        ASSERT_FALSE(debs[i].empty());
    }
    // The two packings lie more than a second apart (each installs, strips and compresses),
    // so file times taken from the clock would differ.
    EXPECT_TRUE(debs[0] == debs[1]) << "two packings differ";
    const test::ShellRun dated =
        test::RunShell("TZ=UTC date -d \"$(sed -n 's/^ -- .*>  //p' " KORVELD_SOURCE_DIR
                       "/packaging/changelog | head -n 1)\" '+%Y-%m-%d %H:%M'");
    ASSERT_EQ(dated.status, 0) << dated.output;
    const test::ShellRun listing =
        test::RunShell("TZ=UTC dpkg-deb -c " + (temp.path / "0").string() + "/*.deb");
    EXPECT_NE(listing.output.find(" " + dated.output.substr(0, 16) + " ./usr/bin/korveld\n"),
              std::string::npos)
        << dated.output << listing.output;
}

} // namespace
} // namespace korveld
