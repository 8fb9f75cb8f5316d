// The three-colour shade by text length, where the cursor and TextAttr are left, and the
// wrap into the next row.
#include <gtest/gtest.h>

#include <string_view>

#include "console/console.h"
#include "console/headless_host.h"
#include "stage/shade_write.h"

namespace korveld {
namespace {

const Cell& At(const Console& con, int col, int row)
{
    return con.Screen().At(col, row);
}

TEST(ShadeWrite, ColoursByLength)
{
    struct Case {
        std::string_view text;
        std::string_view shade; // colour of each character: '1', '2', '3' for c1, c2, c3
    };
    const Case cases[] = {
        {"", ""},
        {"A", "1"},
        {"AB", "21"},
        {"ABC", "121"},
        {"ABCD", "1221"},
        {"ABCDE", "12321"},
        {"ABCDEF", "123321"},
        {"ABCDEFG", "1233321"},
        {"Drop To Main", "123333333321"},
    };
    // The callers' colours, distinct so that a mix-up shows; the background and blink of
    // TextAttr before the call show what SetTextColor keeps.
    const uint8_t c1 = 15, c2 = 7, c3 = 8;
    const uint8_t before = 0x9E;
    for (const auto& c : cases) {
        const auto at = testing::PrintToString(c.text);
        HeadlessHost host;
        Console con(host);
        con.SetTextAttr(before);
        con.MoveCursor(10, 4);
        ShadeWrite(con, c.text, c1, c2, c3);

        const int n = static_cast<int>(c.text.size());
        for (int i = 0; i < n; ++i) {
            const uint8_t fg = c.shade[static_cast<size_t>(i)] == '1'   ? c1
                               : c.shade[static_cast<size_t>(i)] == '2' ? c2
                                                                        : c3;
            EXPECT_EQ(At(con, 10 + i, 4),
                      (Cell{static_cast<uint8_t>(c.text[static_cast<size_t>(i)]),
                            static_cast<uint8_t>(0x10 | fg)}))
                << at << ", position " << i + 1;
        }
        EXPECT_EQ(At(con, 10 + n, 4), Cell{}) << at << ": nothing written after the text";
        EXPECT_EQ(con.CursorCol(), 10 + n) << at;
        EXPECT_EQ(con.CursorRow(), 4) << at;
        EXPECT_EQ(con.TextAttr(), n == 0 ? before : 0x10 | c1) << at;
    }
}

TEST(ShadeWrite, WrapsAtColumn80)
{
    HeadlessHost host;
    Console con(host);
    con.MoveCursor(78, 3);
    ShadeWrite(con, "Hello");
    EXPECT_EQ(At(con, 78, 3), (Cell{'H', 15}));
    EXPECT_EQ(At(con, 79, 3), (Cell{'e', 7}));
    EXPECT_EQ(At(con, 80, 3), (Cell{'l', 8}));
    EXPECT_EQ(At(con, 1, 4), (Cell{'l', 7}));
    EXPECT_EQ(At(con, 2, 4), (Cell{'o', 15}));
    EXPECT_EQ(con.CursorCol(), 3);
    EXPECT_EQ(con.CursorRow(), 4);
}

} // namespace
} // namespace korveld
