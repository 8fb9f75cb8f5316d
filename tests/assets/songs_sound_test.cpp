// The five songs as a listener hears them through the program's renderer: even loudness, no
// clipping, no clicks outside the drums, tones where tones are meant, bars that change, notes
// played with dynamics, loops that land; and what sets three of the songs apart.
#include "assets/songs.h"
#include "tools/song_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace korveld {
namespace {

// Channels 7-9 carry the drums in every song.
constexpr int FirstDrumChannel = 6;

TEST(SongSound, AllSongsPlayWithinOneLoudnessUnitOfEachOther)
{
    AnalysisOptions mix_only;
    mix_only.stems = false;
    double loudest = -200, softest = 0;
    for (size_t n = 0; n < SongModules.size(); ++n) {
        const SongReport r = AnalyseSong(SongModules[n], mix_only);
        ASSERT_TRUE(r.loaded) << "song " << n + 1;
        EXPECT_EQ(r.clipped_samples, 0) << "song " << n + 1;
        EXPECT_LT(r.peak_dbfs, -1.0) << "song " << n + 1;
        loudest = std::max(loudest, r.loudness_lufs);
        softest = std::min(softest, r.loudness_lufs);
        RecordProperty("song" + std::to_string(n + 1) + "_lufs", std::to_string(r.loudness_lufs));
    }
    EXPECT_LE(loudest - softest, 1.0) << "from " << softest << " to " << loudest << " LUFS";
    EXPECT_GT(softest, -24.0);
}

class EverySong : public testing::TestWithParam<int> {};

TEST_P(EverySong, HasNoClicksTonalVoicesChangingBarsDynamicsAndALoopThatLands)
{
    const int song = GetParam();
    const SongReport r = AnalyseSong(SongModules[size_t(song - 1)]);
    ASSERT_TRUE(r.loaded);
    for (int c = 0; c < SongChannels; ++c) {
        const ChannelReport& ch = r.channels[size_t(c)];
        SCOPED_TRACE("channel " + std::to_string(c + 1));
        EXPECT_FALSE(ch.silent);
        EXPECT_EQ(ch.clicks, 0);
        EXPECT_EQ(ch.patterns_with_one_bar, 0);
        if (c < FirstDrumChannel) {
            // Tones, not noise: little energy above 10 kHz, even at the brightest moment.
            EXPECT_LT(ch.high_db, -20.0);
            EXPECT_LT(ch.worst_high_db, -10.0);
            // Played with dynamics: the loudest struck note at least 6 dB over the softest.
            ASSERT_FALSE(ch.notes.empty());
            EXPECT_GE(ch.loudest_note_db - ch.softest_note_db, 6.0);
        }
    }
    for (const SongReport::Place& k : r.clicks) {
        ADD_FAILURE() << "click on channel " << k.channel + 1 << " at position " << k.position
                      << ", row " << k.row;
    }
    // The first bar after the loop point follows the last one before it as the next bar of
    // the song, not as a restart.
    EXPECT_LE(std::abs(r.loop_step_lu), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Songs, EverySong, testing::Range(1, 6),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Song" + std::to_string(info.param);
                         });

TEST(SongSound, TheLongSongChangesMostOfItsBars)
{
    AnalysisOptions mix_only;
    mix_only.stems = false;
    const SongReport r = AnalyseSong(SongModules[2], mix_only);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.channels[0].bars, 128);
    EXPECT_GE(r.heard_bars, 60);
}

TEST(SongSound, TheAcidStartsSoftlyAndNoDrumBarPlaysThreeTimesInARow)
{
    const SongReport r = AnalyseSong(SongModules[3]);
    ASSERT_TRUE(r.loaded);
    for (const int c : {0, 1}) { // the acid line and its echo
        const ChannelReport& ch = r.channels[size_t(c)];
        EXPECT_LE(ch.onset_db, -6.0) << "channel " << c + 1;
        EXPECT_LE(ch.ticky_onsets * 10, int(ch.notes.size())) << "channel " << c + 1;
    }
    for (int c = FirstDrumChannel; c < SongChannels; ++c) {
        EXPECT_LE(r.channels[size_t(c)].longest_run, 2) << "channel " << c + 1;
    }
}

TEST(SongSound, TheRockGuitarsAreThreeVoicesWithoutBuzz)
{
    const SongModule m = SongModules[4];
    // Channels 3-5 start with instruments 2-4 (channel N with instrument N): three patches.
    const auto patch = [&](size_t n) { return m.subspan(n * 12, 12); };
    EXPECT_FALSE(std::ranges::equal(patch(2), patch(3)));
    EXPECT_FALSE(std::ranges::equal(patch(3), patch(4)));
    EXPECT_FALSE(std::ranges::equal(patch(2), patch(4)));
    const SongReport r = AnalyseSong(m);
    ASSERT_TRUE(r.loaded);
    for (const int c : {2, 3, 4}) {
        // The pulsed guitar these replace measured -17 to -22 dB above 5 kHz.
        EXPECT_LT(r.channels[size_t(c)].above_5k_db, -28.0) << "channel " << c + 1;
    }
}

} // namespace
} // namespace korveld
