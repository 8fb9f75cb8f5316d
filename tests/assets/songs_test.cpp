// The five song modules as the build composes them: their layout, and how AdPlug's HSC
// player loads, sounds and loops each of them.
#include "assets/songs.h"

#include <adplug/hsc.h>
#include <adplug/opl.h>
#include <adplug/wemuopl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "music/adplug_memory.h"
#include "music/hsc_layout.h"

namespace korveld {
namespace {

using hsc::OrderBytes;
using hsc::OrderOffset;
using hsc::PatternBytes;
using hsc::PatternOffset;

struct SongShape {
    int number;
    size_t patterns;
    size_t positions; // before the 0xFF that ends the order list
    size_t length;
    bool trailing_zero;
};

constexpr std::array<SongShape, 5> Shapes = {{
    {1, 3, 6, 5043, false},
    {2, 6, 6, 8500, true},
    {3, 12, 32, 15411, false},
    {4, 2, 2, 3892, true},
    {5, 5, 7, 7348, true},
}};

// An OPL chip that keeps only which channels were keyed on.
class KeyOnChip : public Copl {
  public:
    void write(int reg, int val) override
    {
        if (reg >= 0xB0 && reg <= 0xB8 && (val & 0x20) != 0) {
            keyed_on[static_cast<size_t>(reg - 0xB0)] = true;
        }
    }
    void init() override {}
    std::array<bool, 9> keyed_on{};
};

bool Load(ChscPlayer& player, SongModule module)
{
    return LoadHscFromMemory(player, module);
}

TEST(Songs, ModulesHaveTheirPatternsPositionsAndLengths)
{
    for (const SongShape& s : Shapes) {
        const SongModule m = SongModules[static_cast<size_t>(s.number - 1)];
        SCOPED_TRACE("song " + std::to_string(s.number));
        ASSERT_EQ(m.size(), s.length);
        EXPECT_EQ(PatternOffset + PatternBytes * s.patterns + (s.trailing_zero ? 1 : 0), s.length);
        if (s.trailing_zero) {
            EXPECT_EQ(m.back(), 0);
        }
        const auto order = m.subspan(OrderOffset, OrderBytes);
        std::vector<bool> played(s.patterns, false);
        for (size_t p = 0; p < s.positions; ++p) {
            // A plain pattern number of this module: no jumps, no early end.
            ASSERT_LT(order[p], s.patterns) << "position " << p;
            played[order[p]] = true;
        }
        EXPECT_EQ(order[s.positions], 0xFF);
        for (size_t p = 0; p < s.patterns; ++p) {
            EXPECT_TRUE(played[p]) << "pattern " << p << " is never played";
        }
    }
}

TEST(Songs, GeneratedModuleFilesMatchTheEmbeddedBytes)
{
    for (const SongShape& s : Shapes) {
        const std::string path =
            KORVELD_BINARY_DIR "/assets/song" + std::to_string(s.number) + ".hsc";
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        const SongModule m = SongModules[static_cast<size_t>(s.number - 1)];
        EXPECT_TRUE(std::equal(file.begin(), file.end(), m.begin(), m.end())) << path;
    }
}

// Plays each song once through, from a rewind until update() first reports that play has
// wrapped to position 0, and checks the order positions it went through on the way.
TEST(Songs, PlayEveryPositionInTurnThenLoopToTheFirst)
{
    for (const SongShape& s : Shapes) {
        SCOPED_TRACE("song " + std::to_string(s.number));
        KeyOnChip chip;
        ChscPlayer player(&chip);
        ASSERT_TRUE(Load(player, SongModules[static_cast<size_t>(s.number - 1)]));
        player.rewind(0);
        std::vector<unsigned> positions;
        int ticks = 0;
        while (player.update()) {
            if (positions.empty() || positions.back() != player.getorder()) {
                positions.push_back(player.getorder());
            }
            ASSERT_LT(++ticks, 20000) << "the song never loops";
        }
        // Positions 0 to n-1 in turn, then the end marker at n, where the next tick finds
        // 0xFF and goes back to position 0.
        std::vector<unsigned> expected;
        for (unsigned p = 0; p <= s.positions; ++p) {
            expected.push_back(p);
        }
        EXPECT_EQ(positions, expected);
        EXPECT_EQ(player.getorder(), 0u);
        EXPECT_LE(player.getrow(), 1u);
        for (size_t c = 0; c < chip.keyed_on.size(); ++c) {
            EXPECT_TRUE(chip.keyed_on[c]) << "channel " << c + 1 << " never plays a note";
        }
        // Play goes on from position 0 into position 1 of the second pass.
        while (player.getorder() == 0 && ticks < 40000) {
            player.update();
            ++ticks;
        }
        EXPECT_EQ(player.getorder(), s.positions > 1 ? 1u : 0u);
    }
}

TEST(Songs, SoundLoudWithoutClippingOverTheFirstPass)
{
    constexpr int RateHz = 22050;
    for (const SongShape& s : Shapes) {
        SCOPED_TRACE("song " + std::to_string(s.number));
        CWemuopl chip(RateHz, true, false);
        ChscPlayer player(&chip);
        ASSERT_TRUE(Load(player, SongModules[static_cast<size_t>(s.number - 1)]));
        player.rewind(0);
        std::vector<short> block;
        double frames_due = 0, sum = 0;
        long count = 0;
        int peak = 0;
        while (player.update()) {
            frames_due += RateHz / player.getrefresh();
            const int frames = static_cast<int>(frames_due);
            frames_due -= frames;
            block.assign(static_cast<size_t>(frames), 0);
            chip.update(block.data(), frames);
            for (const short v : block) {
                sum += double(v) * v;
                peak = std::max(peak, std::abs(int(v)));
            }
            count += frames;
        }
        const double rms = std::sqrt(sum / double(count));
        EXPECT_GT(rms, 800.0); // about -32 dB below full scale
        EXPECT_LT(peak, 32000);
    }
}

} // namespace
} // namespace korveld
