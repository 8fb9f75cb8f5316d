// The desktop icon as the build draws it from the title image, read back with libpng.
#include <gtest/gtest.h>

#include "tests/tools/png_reader.h"

namespace korveld {
namespace {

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

} // namespace
} // namespace korveld
