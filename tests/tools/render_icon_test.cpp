// The desktop icon as the build draws it from the title image, read back with libpng.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/png_reader.h"

namespace korveld {
namespace {

// The offsets 76 and 32 come from centring: 13 columns of 8 dots are 104 wide, leaving (256 - 104)
// / 2 = 76 at each side, and 12 rows of 16 dots are 192 high, leaving (256 - 192) / 2 = 32 above
// and below.
TEST(RenderIcon, DrawsTheTitleLettersInTheirColours)
{
    const auto icon = test::ReadPng(KORVELD_BINARY_DIR "/packaging/korveld.png");
    ASSERT_TRUE(icon.has_value());
    ASSERT_EQ(icon->width, 256);
    ASSERT_EQ(icon->height, 256);
    // Columns 1-13 of rows 5-16 at 8 x 16 dots a cell, centred: the cell (col, row) starts at
    // x = 76 + (col - 1) * 8, y = 32 + (row - 5) * 16.
    struct Case {
        const char* what;
        int x, y;
        uint32_t rgb;
    };
    // Each x and y is the corner of the picture's block, then the offset of the cell, then the dot
    // inside it: column 3 is 76 + (3 - 1) * 8, and the last + 4 is the middle of that cell. The
    // shade cases come in pairs of horizontal neighbours, because a shade drawn as one blended
    // colour would give both dots the same value.
    const Case cases[] = {
        {"margin", 10, 10, 0x000000},
        {"full block of column 3, row 5, colour 9", 76 + 16 + 4, 32 + 8, 0x5555FF},
        {"blank column 6, row 5", 76 + 40 + 4, 32 + 8, 0x000000},
        {"black upper half of column 9, row 5", 76 + 64 + 4, 32 + 2, 0x000000},
        {"light blue lower half of column 9, row 5", 76 + 64 + 4, 32 + 12, 0x5555FF},
        {"dark grey shade dot of column 5, row 6", 76 + 32 + 0, 32 + 16 + 0, 0x555555},
        {"black between the shade dots of column 5, row 6", 76 + 32 + 1, 32 + 16 + 0, 0x000000},
        {"blue background dot of the dark shade in column 3, row 7", 76 + 16 + 0, 32 + 32,
         0x0000AA},
        {"light blue dot of the dark shade in column 3, row 7", 76 + 16 + 1, 32 + 32, 0x5555FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(icon->At(c.x, c.y), c.rgb) << c.what << std::hex << " got " << icon->At(c.x, c.y);
    }
}

// Both refused runs share one output path, so the single check for a missing file covers them. It
// has to stand before the last run, which creates that file. That run also fixes the bound: rows
// 5-7 are 3 * 16 = 48 dots high, and a picture of exactly 48 takes them.
TEST(RenderIcon, RefusesCellsOfMoreDotsThanThePicture)
{
    const test::TempDir temp;
    const auto out = temp.path / "icon.png";
    const auto run = [&](const char* size, const char* cols, const char* rows) {
        return test::RunShell(std::string(KORVELD_BINARY_DIR "/tools/render_icon --out ") +
                              out.string() + " --size " + size + " --cols " + cols + " --rows " +
                              rows + " " KORVELD_SOURCE_DIR "/assets/images/title.screen");
    };
    const test::ShellRun wide = run("64", "1-80", "5-5");
    EXPECT_EQ(wide.status, 64);
    EXPECT_EQ(wide.output, "render_icon: the cells are 640 x 16 dots, more than 64 x 64\n");
    const test::ShellRun tall = run("32", "1-1", "5-7");
    EXPECT_EQ(tall.status, 64);
    EXPECT_EQ(tall.output, "render_icon: the cells are 8 x 48 dots, more than 32 x 32\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    const test::ShellRun fits = run("48", "1-1", "5-7");
    EXPECT_EQ(fits.status, 0) << fits.output;
    EXPECT_TRUE(std::filesystem::exists(out));
}

} // namespace
} // namespace korveld
