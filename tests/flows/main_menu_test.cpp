// Start-up, the main menu, the information screen and the exit screen as whole flows.
#include <gtest/gtest.h>

#include <algorithm>

#include "assets/images.h"
#include "harness.h"

namespace korveld {
namespace {

using testing_support::Harness;
using testing_support::MarkersInColumn;
using testing_support::MenuKeysCase;

int MaxComponent(const Dac& dac)
{
    return *std::max_element(dac.begin(), dac.end());
}

TEST(MainMenu, StartUpInfoScreenAndExitInOrder)
{
    Harness h(7);
    bool outer_break_called = false;
    h.con.SetBreakHandler([&] { outer_break_called = true; });
    h.host.AddBreak(500); // during the main menu's fade-in: swallowed
    h.Keys({KeyDown, KeyEnter});
    h.Key(KeyOfChar('x')); // any key leaves the information screen
    h.Key(KeyEsc);

    ASSERT_EQ(h.Run(), 0);
    EXPECT_FALSE(outer_break_called);

    // The start song is song r+1 and the chooser's marker starts on it; the exit stops it.
    const int r = StartSongChoice(7);
    ASSERT_FALSE(h.player.calls.empty());
    EXPECT_EQ(h.player.calls.front(), "start " + std::to_string(r + 1) + " 0 1");
    EXPECT_EQ(h.player.calls.back(), "stop");
    EXPECT_EQ(h.program.songs.SongIndex, r + 1);
    EXPECT_EQ(h.program.songs.SongRow, r + 19);

    // The palette: start-up fades the launch palette (brightest 63) out in 63 steps; the
    // main menu fades in and ends on the original palette, and so does the exit screen.
    const auto& loads = h.host.dac_loads();
    ASSERT_GT(loads.size(), 63u);
    for (int i = 0; i < 63; ++i) {
        EXPECT_EQ(MaxComponent(loads[static_cast<size_t>(i)]), 62 - i) << "start-up step " << i;
    }
    EXPECT_EQ(loads.back(), StandardVgaDac());
    EXPECT_EQ(h.con.Screen().dac, StandardVgaDac());

    // The exit screen: the logo without the title box and bar, cursor shown at (1, 25).
    EXPECT_EQ(h.con.CursorCol(), 1);
    EXPECT_EQ(h.con.CursorRow(), 25);
    EXPECT_EQ(h.con.CursorShape(), CursorShown);
    TextScreen title;
    UnpackScreen(TitleImage, title.cells);
    for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            const bool cleared = row == 25 || (row <= 3 && col >= 50);
            const uint8_t want = cleared ? ' ' : title.At(col, row).ch;
            if (row < 19 || row == 25 || cleared) {
                EXPECT_EQ(h.Char(col, row), want) << col << "," << row;
            }
        }
    }

    // The break guard is gone: the break key reaches the handler in force before.
    h.host.AddBreak(h.host.NowMs());
    (void)h.con.KeyWaiting();
    EXPECT_TRUE(outer_break_called);
}

TEST(MainMenu, InformationScreenShowsItsImageAlone)
{
    Harness h;
    h.Keys({KeyDown, KeyEnter});
    ASSERT_EQ(h.Run(), std::nullopt); // waits on the information screen
    TextScreen info;
    info.cells.fill(Cell{' ', h.con.TextAttr()});
    UnpackScreen(InfoImage, info.cells);
    EXPECT_EQ(h.con.Screen().cells, info.cells);
    EXPECT_EQ(h.con.Screen().dac, StandardVgaDac());
}

TEST(MainMenu, KeysMoveTheMarkerByTheMenuRules)
{
    const MenuKeysCase cases[] = {
        {"Down", {KeyDown}, 2},
        {"Down wraps from item 4 to 1", {KeyDown, KeyDown, KeyDown, KeyDown}, 1},
        {"Up wraps from item 1 to 4", {KeyUp}, 4},
        {"keypad 8, Num Lock off, is Up", {{0x00, 0x48}}, 4},
        {"keypad 8, Num Lock on, is Up", {{'8', 0x48}}, 4},
        {"keypad 2 does nothing", {{0x00, 0x50}}, 1},
        {"keypad 2 with Num Lock does nothing", {{'2', 0x50}}, 1},
        {"keypad Enter is not Enter", {KeyDown, {0x0D, 0xE0}}, 2},
        {"the break keystroke is ignored", {KeyBreak}, 1},
        {"letters and function keys are ignored", {KeyOfChar('j'), {0x00, 0x3B}}, 1},
    };
    for (const MenuKeysCase& c : cases) {
        Harness h;
        h.Keys(c.keys);
        ASSERT_EQ(h.Run(), std::nullopt) << c.what;
        EXPECT_EQ(h.program.MainItem, c.item) << c.what;
        EXPECT_EQ(h.program.MainRow, c.item + 19) << c.what;
        EXPECT_EQ(h.Char(29, c.item + 19), MarkerChar) << c.what;
        EXPECT_EQ(h.Attr(29, c.item + 19) & 0x0F, 7) << c.what;
        EXPECT_EQ(MarkersInColumn(h, 29, 20, 23), 1) << c.what;
    }
}

TEST(MainMenu, KeysTypedAheadCountAsOneAndCutTheFadeIn)
{
    Harness h;
    // Three Downs in one burst while the menu fades in: the fade stops at once, the marker
    // moves one row.
    for (int i = 0; i < 3; ++i) {
        h.host.AddKey(KeyDown, 200);
    }
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.program.MainItem, 2);
    EXPECT_EQ(h.con.Screen().dac, StandardVgaDac());
    // Start-up fade-out (63 steps of 1 ms) ends at 63 ms; the fade-in is cut at the first
    // step whose pause ends past 200 ms, long before its 63 steps of 4 ms.
    EXPECT_LT(h.host.dac_loads().size(), 63u + 63u);
}

TEST(MainMenu, GetLostInSpaceEndsLikeEsc)
{
    Harness by_item;
    by_item.Keys({KeyUp, KeyEnter});
    Harness by_esc;
    by_esc.Key(KeyEsc);
    ASSERT_EQ(by_item.Run(), 0);
    ASSERT_EQ(by_esc.Run(), 0);
    EXPECT_EQ(by_item.con.Screen().cells, by_esc.con.Screen().cells);
    EXPECT_EQ(by_item.player.calls.back(), "stop");
}

TEST(MainMenu, SubScreensReturnWithTheSameItemMarked)
{
    Harness h;
    h.Keys({KeyDown, KeyEnter, KeyOfChar(' ')}); // information screen and back
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.program.MainItem, 2);
    EXPECT_EQ(h.Char(29, 21), MarkerChar);
    EXPECT_EQ(h.Text(31, 21, 18), "Info 'bout Korveld");
}

TEST(StartUp, EverySongCanBeTheStartSong)
{
    std::array<int, 5> seen{};
    for (uint32_t seed = 0; seed < 500; ++seed) {
        const int r = StartSongChoice(seed);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 4);
        ++seen[static_cast<size_t>(r)];
    }
    for (const int n : seen) {
        EXPECT_GT(n, 60); // 100 expected each
    }
}

} // namespace
} // namespace korveld
