// The menus' key step: it waits for a keystroke, then takes every queued one and keeps
// the last pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless_host.h"
#include "console/key_codes.h"
#include "stage/menu_keys.h"

namespace korveld {
namespace {

TEST(MenuKeys, WaitMenuKeyDrainsTheQueueAndKeepsTheLastPair)
{
    struct Case {
        std::string name;
        std::vector<KeyEvent> queued;
    };
    const Case cases[] = {
        {"one key", {KeyEnter}},
        {"three Downs", {KeyDown, KeyDown, KeyDown}},
        {"Down, Down, Up", {KeyDown, KeyDown, KeyUp}},
        {"letter then keypad Enter", {KeyOfChar('q'), {0x0D, scan::KeypadEnter}}},
        {"F1 then the break pair", {{0x00, scan::F1}, KeyBreak}},
        {"Esc then keypad 8, Num Lock on", {KeyEsc, {'8', scan::Up}}},
    };
    for (const auto& c : cases) {
        HeadlessHost host;
        Console con(host);
        MenuKeys keys;
        for (const KeyEvent& key : c.queued) {
            host.AddKey(key);
        }
        keys.WaitMenuKey(con);
        EXPECT_EQ(keys.LastKeyChar, c.queued.back().ch) << c.name;
        EXPECT_EQ(keys.LastKeyScan, c.queued.back().scan) << c.name;
        EXPECT_TRUE(keys.Is(c.queued.back())) << c.name;
        EXPECT_FALSE(con.KeyWaiting()) << c.name;
        // The keys before the last are gone: the next key step finds nothing to read.
        EXPECT_THROW(keys.WaitMenuKey(con), ScriptEnded) << c.name;
    }
}

TEST(MenuKeys, WaitMenuKeyWaitsForTheFirstKeyOnly)
{
    HeadlessHost host;
    Console con(host);
    MenuKeys keys;
    EXPECT_EQ(keys.LastKeyChar, 0);
    EXPECT_EQ(keys.LastKeyScan, 0);

    host.AddKey(KeyDown, 400);
    host.AddKey(KeyUp, 400);
    host.AddKey(KeyEnter, 700);
    keys.WaitMenuKey(con);
    EXPECT_EQ(host.NowMs(), 400);
    EXPECT_TRUE(keys.Is(KeyUp));
    EXPECT_EQ(host.keys_left(), 1u); // Enter has not arrived yet and is not waited for

    keys.WaitMenuKey(con);
    EXPECT_EQ(host.NowMs(), 700);
    EXPECT_TRUE(keys.Is(KeyEnter));
}

TEST(MenuKeys, ReadScanKeyTakesOneKeystroke)
{
    HeadlessHost host;
    Console con(host);
    MenuKeys keys;
    host.AddKey(KeyDown);
    host.AddKey(KeyEsc);
    keys.ReadScanKey(con);
    EXPECT_TRUE(keys.Is(KeyDown));
    EXPECT_FALSE(keys.Is(KeyUp));
    EXPECT_TRUE(con.KeyWaiting());
    keys.ReadScanKey(con);
    EXPECT_EQ(keys.LastKeyChar, 0x1B);
    EXPECT_EQ(keys.LastKeyScan, scan::Esc);
}

} // namespace
} // namespace korveld
