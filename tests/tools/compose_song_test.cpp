// The song composer: CompileScore refuses a broken score with the line of the fault, and the
// compose_song tool reports it as "file:line: message" and writes nothing.
#include "tools/compose_song_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "music/hsc_layout.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"

namespace korveld {
namespace {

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

// GoodScore with the first `from` replaced by `to`.
std::string Broken(std::string_view from, std::string_view to)
{
    std::string text(GoodScore);
    const auto at = text.find(from);
    // A missing `from` is only recorded as a failure here, since ASSERT macros can't be used in a
    // function that returns a value; the text then comes back unchanged, so a stale case shows up
    // by name.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(ComposeSong, RefusesBrokenScoresWithTheLine)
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
        {"E-4 |", "E-4 ! u3 |", 10, "a level shares its cell with a speed only"},
        {"E-4 |", "E-4 v16 |", 10, "a volume must be 0-15, not '16'"},
        {"E-4 |", "E-4 ! , |", 10, "a cell holds one note, one effect and one level"},
        {"order 0", "groove ! loud\norder 0", 13, "'loud' is not a level"},
        {"00 | C-4 | E-4 | | | | | | | G-4",
         "00 | C-4 ! s3 | E-4 = | = | = | = | = | = | = | G-4 =", 10,
         "no free cell in row 0 for its speed"},
    };
    for (const Case& c : cases) {
        const auto result = CompileScore(Broken(c.from, c.to));
        const auto* error = std::get_if<ScoreError>(&result);
        ASSERT_NE(error, nullptr) << c.to;
        EXPECT_EQ(error->line, c.line) << c.to << ": " << error->message;
        EXPECT_NE(error->message.find(c.says), std::string::npos) << c.to << ": " << error->message;
        EXPECT_EQ(error->message.find('\n'), std::string::npos) << error->message;
    }
    const auto good = CompileScore(GoodScore);
    const auto* song = std::get_if<ComposedSong>(&good);
    ASSERT_NE(song, nullptr) << std::get<ScoreError>(good).message;
    EXPECT_EQ(song->title, "test");
    EXPECT_EQ(song->module.size(), 2739u);
    EXPECT_EQ(song->module[hsc::OrderOffset], 0);
    EXPECT_EQ(song->module[hsc::OrderOffset + 1], hsc::EndOfSong);
}

TEST(ComposeSong, CompilesLevelsIntoAttenuationEffectsOfTheChannelsInstrument)
{
    // beep's carrier level 4 is its normal level, one attenuation step of 3 dB: accent 0,
    // normal 1, soft 3, ghost 5; boop's level 8 makes them 1, 2, 4, 6.
    const std::string score = Broken("00 | C-4 | E-4 | | | | | | | G-4", R"(channels 1 2 3 4
00 | C-4 ! s3 | @boop  | ... = | C-4 =
01 | D-4 v12  | E-4 ,  | C-4   | D-4 s3
02 | off ~    | E-4 !  | C-4 ! | E-4
03 | ...      | E-4 v0 | u2    | F-4 u1
channels 3 4
groove 1-3 = ~ ,)");
    const auto result = CompileScore(score);
    const auto* song = std::get_if<ComposedSong>(&result);
    ASSERT_NE(song, nullptr) << std::get<ScoreError>(result).message;
    struct Case {
        size_t row, channel; // counted from 0
        uint8_t note, effect;
    };
    const Case cases[] = {
        {0, 0, 48, 0xC0},   // accent
        {0, 2, 0, 0xC1},    // a level alone: normal, for the notes that follow
        {0, 4, 0, 0xF2},    // the speed of channel 1's accented note, in the row's first free cell
        {1, 0, 50, 0xC3},   // volume 12 of 15
        {1, 1, 52, 0xC6},   // a ghost of boop, the instrument in force
        {2, 0, 0x7F, 0xC3}, // a soft level on a key off, for what follows
        {2, 1, 52, 0xC1},   // boop accented
        {3, 1, 52, 0xCF},   // volume 0
        {3, 2, 0, 0x12},    // a slide alone
        {1, 3, 50, 0xC3},   // the groove: row 1 gets its second level (soft), and the speed...
        {1, 4, 0, 0xF2},    // ...moves to the row's first free cell
        {2, 3, 52, 0xC5},   // ghost
        {2, 2, 48, 0xC5},   // a level the groove replaces
        {3, 3, 53, 0x11},   // a note with another effect keeps it
        {1, 2, 48, 0xC3},   // a note the groove reaches in another channel (soft)
    };
    for (const Case& c : cases) {
        const size_t at = hsc::CellOffset(0, c.row, c.channel);
        EXPECT_EQ(song->module[at], c.note) << "row " << c.row << ", channel " << c.channel;
        EXPECT_EQ(song->module[at + 1], c.effect) << "row " << c.row << ", channel " << c.channel;
    }
}

TEST(ComposeSong, AcceptsALoopLevelThatNoNoteHearsOrThatEqualsTheStart)
{
    // Channel 2 ends at another level than it starts with, but its first note sets its own.
    std::string score = Broken("32 | off | off", "32 | off | off a3");
    score.replace(score.find("E-4 |"), 5, "E-4 = |");
    const auto result = CompileScore(score);
    EXPECT_TRUE(std::holds_alternative<ComposedSong>(result))
        << std::get<ScoreError>(result).message;

    // Channel 2 ends at attenuation 1, TL 4: beep's own carrier level, the level it starts at.
    const auto same = CompileScore(Broken("32 | off | off", "32 | off | off a1"));
    EXPECT_TRUE(std::holds_alternative<ComposedSong>(same)) << std::get<ScoreError>(same).message;
}

// Runs the compose_song tool on five copies of `score`, writing next to it.
test::ShellRun Compose(const std::filesystem::path& score)
{
    const std::filesystem::path out = score.parent_path();
    std::string command = std::string(KORVELD_BINARY_DIR "/tools/compose_song --cpp ") +
                          (out / "songs.cpp").string() + " --hsc-dir " + out.string();
    for (int i = 0; i < 5; ++i) {
        command += " " + score.string();
    }
    return test::RunShell(command);
}

TEST(ComposeSong, ToolReportsTheFileAndLineAndWritesNothingOnAFault)
{
    const test::TempDir temp;
    const auto& dir = temp.path;
    const auto score = dir / "bad.score";
    // The temporary stream is closed at the end of the statement, so the whole score is on disk
    // before the tool runs.
    std::ofstream(score) << Broken("C-4", "H-4");
    const test::ShellRun bad = Compose(score);
    EXPECT_NE(bad.status, 0);
    // Compared whole: the broken score is passed five times, yet exactly one report may appear.
    EXPECT_EQ(bad.output, score.string() + ":10: bad note 'H-4' (C-4 is middle C, C#0 to C-8)\n");
    // These two checks have to precede the good run, which creates both files in the same
    // directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.hsc"));
    EXPECT_FALSE(std::filesystem::exists(dir / "songs.cpp"));

    // Opening truncates the file, so the good score replaces the broken one under the same name
    // and its module is again bad.hsc.
    std::ofstream(score) << GoodScore;
    const test::ShellRun good = Compose(score);
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(std::filesystem::file_size(dir / "bad.hsc"), 2739u);
    EXPECT_TRUE(std::filesystem::exists(dir / "songs.cpp"));
}

} // namespace
} // namespace korveld
