// The five song modules as the build composes them: their layout, and how AdPlug's HSC
// player loads, sounds and loops each of them.
#include "assets/songs.h"

#include <adplug/fprovide.h>
#include <adplug/hsc.h>
#include <adplug/opl.h>
#include <adplug/wemuopl.h>
#include <binstr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korveld {
namespace {

constexpr size_t OrderOffset = 0x600;
constexpr size_t OrderBytes = 51;
constexpr size_t PatternOffset = 0x633;
constexpr size_t PatternBytes = 1152;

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

// Hands AdPlug the bytes of one module as if they were a file.
class MemoryProvider : public CFileProvider {
  public:
    explicit MemoryProvider(SongModule module) : module_(module) {}
    binistream* open(std::string) const override
    {
        return new binisstream(const_cast<uint8_t*>(module_.data()), module_.size());
    }
    void close(binistream* f) const override { delete f; }

  private:
    SongModule module_;
};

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
    return player.load("song.hsc", MemoryProvider(module));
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

// A small score the composer accepts; each case below breaks one line of it.
constexpr std::string_view GoodScore = R"(song "test"
length 2739
instrument beep fm feedback 3
  mod mult 1 level 20 attack 15 decay 4 sustain 6 release 6
  car mult 1 level 4 attack 15 decay 3 sustain 4 release 6 hold
instrument boop fm
  car mult 2 level 8
voices beep beep beep beep beep beep beep beep beep
pattern 0
00 | C-4 | E-4 | | | | | | | G-4
channels 1 2
32 | off | off
order 0
)";

struct ToolRun {
    int status;
    std::string output;
};

ToolRun Compose(const std::filesystem::path& score)
{
    const std::filesystem::path out = score.parent_path();
    std::string command = std::string(KORVELD_BINARY_DIR "/tools/compose_song --cpp ") +
                          (out / "songs.cpp").string() + " --hsc-dir " + out.string();
    for (int i = 0; i < 5; ++i) {
        command += " " + score.string();
    }
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    return {status, output};
}

TEST(ComposeSong, RefusesBrokenScoresWithTheFileAndLine)
{
    struct Case {
        std::string_view from, to; // replace the first `from` of GoodScore by `to`
        int line;
        std::string_view says;
    };
    const Case cases[] = {
        {"length 2739", "length 3000", 2, "the module is 2739 bytes, not 3000"},
        {"C-4", "H-4", 10, "bad note 'H-4'"},
        {"E-4 |", "E-4 q7 |", 10, "unknown effect 'q7'"},
        {"| G-4", "| @bop", 10, "no instrument named 'bop'"},
        {"32 | off | off", "32 | off | @boop", 12, "channel 2 loops with instrument 'boop'"},
        {"32 | off | off", "32 | off s3 | off", 12, "the song loops at 3 ticks per row"},
        {"32 | off | off", "32 | off | off a3", 12, "channel 2 loops with other levels"},
        {"order 0", "16 | C-4\norder 0", 13, "row 16 comes after row 32"},
        {"order 0", "order 0 1", 13, "order plays pattern 1, which is not defined"},
        {"pattern 0", "pattern 1", 9, "pattern 1 out of turn"},
    };
    const auto dir = std::filesystem::temp_directory_path() / "korveld_compose_song_test";
    std::filesystem::create_directories(dir);
    const auto score = dir / "bad.score";
    for (const Case& c : cases) {
        std::string text(GoodScore);
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        std::ofstream(score) << text;
        const ToolRun run = Compose(score);
        const std::string prefix = score.string() + ":" + std::to_string(c.line) + ": ";
        EXPECT_NE(run.status, 0) << c.to;
        EXPECT_EQ(run.output.rfind(prefix, 0), 0u) << c.to << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.to << "\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    std::ofstream(score) << GoodScore;
    const ToolRun good = Compose(score);
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(std::filesystem::file_size(dir / "bad.hsc"), 2739u);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace korveld
