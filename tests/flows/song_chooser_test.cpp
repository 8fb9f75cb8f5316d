// The song chooser with a recording player.
#include <gtest/gtest.h>

#include "harness.h"
#include "music/songs.h"

namespace korveld {
namespace {

using testing_support::Harness;

// Only queues the keys: two Downs take the marker from item 1 to item 3. Nothing happens until Run
// is called.
void OpenChooser(Harness& h)
{
    h.Keys({KeyDown, KeyDown, KeyEnter}); // main menu: "Choose other song"
}

TEST(SongChooser, EnterSwitchesRestartsOrSilences)
{
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;
        std::vector<std::string> calls_after_start;
        int index;
    };
    // Seed 1's start song decides the first marker row; the cases move from there.
    const int r = StartSongChoice(1);
    const std::string start = "start " + std::to_string(r + 1) + " 0 1";
    // r is 0 to 4, so the entry below the start song is 2 to 6, and 6 is silence: Enter there
    // stops the music and starts nothing.
    const int next = r + 2 > 6 ? 1 : r + 2;
    const auto start_of = [](int n) { return "start " + std::to_string(n) + " 0 1"; };
    std::vector<std::string> silence_calls = {"stop"};
    // In the Esc case two Ups go back two entries with wrap-around, and adding 6 keeps the
    // remainder from going negative: for r = 0, (0 + 6 - 2) % 6 + 1 = 5.
    const Case cases[] = {
        {"Enter on the playing song restarts it", {KeyEnter}, {"stop", start}, r + 1},
        {"Down then Enter switches",
         {KeyDown, KeyEnter},
         next == 6 ? silence_calls : std::vector<std::string>{"stop", start_of(next)},
         next},
        {"several Enters typed ahead switch once",
         {KeyDown, KeyEnter, KeyEnter},
         next == 6 ? silence_calls : std::vector<std::string>{"stop", start_of(next)},
         next},
        {"moving and Esc changes nothing heard", {KeyUp, KeyUp, KeyEsc}, {}, (r + 6 - 2) % 6 + 1},
        {"keypad arrows do nothing", {{0x00, 0x50}, {'8', 0x48}}, {}, r + 1},
    };
    for (const Case& c : cases) {
        Harness h(1);
        OpenChooser(h);
        // Both Enters need the same time so that the second is already waiting when the first is
        // read; Keys would space them a second apart.
        if (std::string_view(c.what).starts_with("several")) {
            h.Key(KeyDown);
            const int64_t at = h.NextStep();
            h.host.AddKey(KeyEnter, at);
            h.host.AddKey(KeyEnter, at);
        } else {
            h.Keys(c.keys);
        }
        // No script exits from the main menu, so each run ends by running out of keys.
        ASSERT_EQ(h.Run(), std::nullopt) << c.what;
        std::vector<std::string> want = {start};
        want.insert(want.end(), c.calls_after_start.begin(), c.calls_after_start.end());
        EXPECT_EQ(h.player.calls, want) << c.what;
        EXPECT_EQ(h.program.songs.SongIndex, c.index) << c.what;
        EXPECT_EQ(h.program.songs.SongRow, c.index + 18) << c.what;
    }
}

TEST(SongChooser, ScreenAndMarkerWrap)
{
    Harness h(1);
    OpenChooser(h);
    const int r = StartSongChoice(1);
    // The marker starts on entry r + 1, so 6 - r Downs carry it past entry 6 to entry 1: for r =
    // 2, through 4, 5 and 6.
    for (int i = 0; i < 6 - r; ++i) { // from the start song's row down past row 24
        h.Key(KeyDown);
    }
    ASSERT_EQ(h.Run(), std::nullopt);
    EXPECT_EQ(h.program.songs.SongRow, 19); // wrapped
    for (int entry = 1; entry <= 6; ++entry) {
        const auto title = SongTitles[static_cast<size_t>(entry - 1)];
        EXPECT_EQ(h.Text(30, 18 + entry, static_cast<int>(title.size())), std::string(title));
        EXPECT_EQ(h.Char(28, 18 + entry), entry == 1 ? MarkerChar : ' ') << entry;
    }
    // Entry 3 is on row 21, and the seven characters of "Theme N" put the sign in column 37.
    EXPECT_EQ(h.Char(30 + 7, 21), 0xF8); // "Theme N°7": the degree sign is byte 0xF8
}

TEST(SongChooser, SilenceThenExitStopsNothingMore)
{
    Harness h(1);
    OpenChooser(h);
    const int r = StartSongChoice(1);
    // From entry r + 1, 5 - r Downs reach entry 6, silence.
    for (int i = 0; i < 5 - r; ++i) {
        h.Key(KeyDown);
    }
    h.Keys({KeyEnter, KeyEsc, KeyEsc}); // silence, back to the main menu, exit
    ASSERT_EQ(h.Run(), 0);
    EXPECT_EQ(h.program.songs.SongIndex, 6);
    EXPECT_EQ(h.player.playing, 0);
    EXPECT_EQ(h.player.calls.size(), 3u); // start, stop for silence, the exit's stop
}

} // namespace
} // namespace korveld
