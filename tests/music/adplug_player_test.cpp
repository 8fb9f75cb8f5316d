// The offline renderer behind the player: loading from memory, sound, looping, stopping and
// tick timing, with modules built here and a recording OPL chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/songs.h"
#include "hsc_module_builder.h"
#include "music/adplug_renderer.h"
#include "recording_chip.h"

namespace korveld {
namespace {

using testing_support::HscBreak;
using testing_support::HscModuleBuilder;
using testing_support::HscNote;
using testing_support::HscPluck;
using testing_support::HscSpeed;
using testing_support::RecordingChip;

constexpr int RateHz = 48000;

// Positions 0, 1, 2 play patterns that strike one note each (A4, C5, E5) and break at once
// to the next position, one tick per row: the song lasts six ticks, then starts over.
// `order` replaces that order list.
std::vector<uint8_t> ThreeNoteSong(const std::vector<uint8_t>& order = {0, 1, 2})
{
    HscModuleBuilder m(3);
    m.Order(order);
    m.Instrument(0, HscPluck);
    const int notes[] = {69, 72, 76};
    for (int p = 0; p < 3; ++p) {
        m.Cell(p, 0, 0, HscNote(notes[p]), p == 0 ? HscSpeed(1) : 0);
        m.Cell(p, 1, 0, 0, HscBreak);
    }
    return m.Bytes();
}

std::vector<int16_t> Render(AdplugRenderer& r, int64_t frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 1);
    r.Render(out);
    return out;
}

int Peak(const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (const int16_t s : samples) {
        peak = std::max(peak, std::abs(int{s}));
    }
    return peak;
}

TEST(AdplugRenderer, LoadsModulesFromMemoryAndSoundsThem)
{
    std::vector<uint8_t> stray_byte = ThreeNoteSong();
    stray_byte.push_back(0);
    std::vector<uint8_t> too_short = HscModuleBuilder(1).Bytes();
    too_short.pop_back();
    std::vector<uint8_t> too_long = HscModuleBuilder(50).Bytes();
    too_long.resize(too_long.size() + 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool plays;
    };
    const Case cases[] = {
        {"three patterns", ThreeNoteSong(), true},
        {"a stray byte after the last pattern", stray_byte, true},
        {"shorter than one pattern", too_short, false},
        {"longer than fifty patterns", too_long, false},
        {"nothing", {}, false},
        // Orders (0x80 | k jumps to position k) that would lead AdPlug's player outside its
        // patterns, and a jump that does not.
        {"only the end mark", ThreeNoteSong({}), false},
        {"a jump at position 0", ThreeNoteSong({0x81, 1}), false},
        {"a jump onto a jump", ThreeNoteSong({0, 0x82, 0x81}), false},
        {"a jump onto the end mark", ThreeNoteSong({0, 0x82}), false},
        {"a jump onto a pattern", ThreeNoteSong({0, 0x82, 1}), true},
    };
    for (const Case& c : cases) {
        AdplugRenderer r(RateHz);
        EXPECT_EQ(r.Start(c.bytes), c.plays) << c.what;
        EXPECT_EQ(r.Playing(), c.plays) << c.what;
        const int peak = Peak(Render(r, RateHz / 2));
        if (c.plays) {
            EXPECT_GT(peak, 2000) << c.what;
        } else {
            EXPECT_EQ(peak, 0) << c.what;
        }
    }
}

TEST(AdplugRenderer, PlaysPositionZeroAgainAfterItsLastPosition)
{
    auto chip = std::make_unique<RecordingChip>();
    RecordingChip& rec = *chip;
    AdplugRenderer r(RateHz, std::move(chip));
    ASSERT_TRUE(r.Start(ThreeNoteSong()));
    const int64_t tick = RateHz * 10 / 182 + 1;

    Render(r, 6 * tick - tick / 2); // six ticks: every position once
    EXPECT_FALSE(r.PlayedOnce());
    Render(r, 18 * tick);
    EXPECT_TRUE(r.PlayedOnce());

    // A4, C5, E5 as block/F-number (block 4: 0x10 << 8).
    const int a4 = 0x1000 | 577, c5 = 0x1000 | 686, e5 = 0x1400 | 432;
    std::vector<int> notes;
    for (const auto& k : rec.KeyOns()) {
        notes.push_back(k.note);
    }
    const std::vector<int> want = {a4, c5, e5, a4, c5, e5, a4, c5, e5, a4, c5, e5};
    EXPECT_EQ(notes, want);
}

TEST(AdplugRenderer, StopSilencesAndLeavesTheChipAloneUntilTheNextStart)
{
    auto chip = std::make_unique<RecordingChip>(MakeOplChip(OplEmulator::Nuked, RateHz));
    RecordingChip& rec = *chip;
    AdplugRenderer r(RateHz, std::move(chip));
    const int idle_inits = rec.inits;
    r.Stop(); // nothing plays: nothing happens
    EXPECT_EQ(rec.inits, idle_inits);

    ASSERT_TRUE(r.Start(ThreeNoteSong()));
    Render(r, RateHz / 10 + 100); // past the first note, into the tick before the second
    ASSERT_GT(Peak(Render(r, RateHz / 10)), 2000);
    r.Stop();
    const size_t writes = rec.writes.size();
    const int updates = rec.updates;
    EXPECT_EQ(Peak(Render(r, RateHz)), 0);
    EXPECT_EQ(rec.writes.size(), writes);
    EXPECT_EQ(rec.updates, updates);

    // Stopped at position 1 (C5); starting again begins at position 0 (A4).
    const size_t key_ons_before = rec.KeyOns().size();
    ASSERT_EQ(rec.KeyOns().back().note, 0x1000 | 686);
    ASSERT_TRUE(r.Start(ThreeNoteSong()));
    EXPECT_GT(Peak(Render(r, RateHz / 20)), 2000);
    const auto key_ons = rec.KeyOns();
    ASSERT_GT(key_ons.size(), key_ons_before);
    EXPECT_EQ(key_ons[key_ons_before].note, 0x1000 | 577);
}

TEST(AdplugRenderer, TicksAtExactlyTheRefreshRate)
{
    // A note on every row at one tick per row: every tick makes one key-on.
    HscModuleBuilder m(1);
    m.Instrument(0, HscPluck);
    for (int row = 0; row < 64; ++row) {
        m.Cell(0, row, 0, HscNote(48 + row % 12), row == 0 ? HscSpeed(1) : 0);
    }
    for (const int rate : {44100, 48000, 22050, 49716}) {
        auto chip = std::make_unique<RecordingChip>();
        RecordingChip& rec = *chip;
        AdplugRenderer r(rate, std::move(chip));
        const int64_t base = rec.frames;
        ASSERT_TRUE(r.Start(m.Bytes()));
        // Sixty seconds in blocks of a size unrelated to the tick length.
        std::vector<int16_t> block(2 * 941);
        int64_t rendered = 0;
        while (rendered < int64_t{rate} * 60) {
            const int64_t n = std::min<int64_t>(941, int64_t{rate} * 60 - rendered);
            r.Render(std::span(block).first(static_cast<size_t>(2 * n)));
            rendered += n;
        }
        const auto key_ons = rec.KeyOns();
        ASSERT_EQ(key_ons.size(), 1092u) << rate << " Hz"; // 60 s * 18.2 Hz
        for (size_t k = 0; k < key_ons.size(); ++k) {
            // Tick k starts at frame floor(k * rate / 18.2).
            const int64_t want = static_cast<int64_t>(k) * rate * 10 / 182;
            ASSERT_EQ(key_ons[k].frame - base, want) << rate << " Hz, tick " << k;
        }
    }
}

TEST(AdplugRenderer, PlaysEverySongAndGoesOnAfterItsEnd)
{
    for (size_t n = 0; n < SongModules.size(); ++n) {
        const std::string at = "song " + std::to_string(n + 1);
        // The cheapest emulator: this plays minutes of music.
        AdplugRenderer r(RateHz, OplEmulator::Mame);
        ASSERT_TRUE(r.Start(SongModules[n])) << at;
        EXPECT_GT(Peak(Render(r, RateHz * 2)), 1000) << at;
        // Every song is shorter than ten minutes; past its end it plays on, not silent.
        int64_t seconds = 2;
        while (!r.PlayedOnce() && seconds < 600) {
            Render(r, RateHz);
            ++seconds;
        }
        EXPECT_TRUE(r.PlayedOnce()) << at;
        EXPECT_GT(Peak(Render(r, RateHz * 2)), 1000) << at;
    }
}

// The output carries no DC, as a sound card's coupled output did not: FM voices on a half
// sine push the signal to one side, and a song stopped there would end in a click.
TEST(AdplugRenderer, OutputCarriesNoDc)
{
    for (size_t n = 0; n < SongModules.size(); ++n) {
        const std::string at = "song " + std::to_string(n + 1);
        AdplugRenderer r(RateHz);
        ASSERT_TRUE(r.Start(SongModules[n])) << at;
        Render(r, RateHz); // the high-pass settles within the first second
        const std::vector<int16_t> out = Render(r, RateHz * 10);
        double sum = 0, squares = 0;
        for (const int16_t v : out) {
            sum += v;
            squares += static_cast<double>(v) * v;
        }
        const double mean = sum / static_cast<double>(out.size());
        const double rms = std::sqrt(squares / static_cast<double>(out.size()));
        EXPECT_LT(std::abs(mean), 20.0) << at;
        EXPECT_GT(rms, 800.0) << at;
    }
}

} // namespace
} // namespace korveld
