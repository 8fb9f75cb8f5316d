// The five songs as a listener hears them through the program's renderer: even loudness, no
// clipping, no clicks outside the drums, tones where tones are meant, and bars that change.
#include "assets/songs.h"
#include "tools/song_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_P(EverySong, HasNoClicksTonalVoicesAndChangingBars)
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
        }
    }
    for (const SongReport::Place& k : r.clicks) {
        ADD_FAILURE() << "click on channel " << k.channel + 1 << " at position " << k.position
                      << ", row " << k.row;
    }
}

INSTANTIATE_TEST_SUITE_P(Songs, EverySong, testing::Range(1, 6),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Song" + std::to_string(info.param);
                         });

} // namespace
} // namespace korveld
