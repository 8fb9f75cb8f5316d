// The song analyser's detectors on signals whose answer is known.
#include "tools/song_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "tools/compose_song_core.h"

namespace korveld {
namespace {

constexpr int RateHz = 44100;
constexpr size_t TickFrames = 2423; // 18.2 ticks a second

std::vector<float> Sine(double hz, double amplitude, size_t frames, double phase = 0)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(phase + 2.0 * std::numbers::pi * hz * double(i) / RateHz));
    }
    return out;
}

std::vector<size_t> Ticks(size_t frames)
{
    std::vector<size_t> ticks;
    for (size_t t = 0; t < frames; t += TickFrames) {
        ticks.push_back(t);
    }
    return ticks;
}

TEST(SongAnalysis, MeasuresIntegratedLoudnessWithItsGates)
{
    const size_t second = RateHz;
    const std::vector<float> silence(10 * second, 0.0f);
    const std::vector<float> loud = Sine(997, 32768.0 * 0.1, 10 * second); // -20 dBFS
    std::vector<float> loud_then_quiet = loud;
    const std::vector<float> quiet = Sine(997, 32768.0 * 0.001, 10 * second); // -60 dBFS
    loud_then_quiet.insert(loud_then_quiet.end(), quiet.begin(), quiet.end());
    const std::vector<float> quiet_padding(loud_then_quiet.size(), 0.0f);
    const std::vector<float> full = Sine(997, 32767.0, 5 * second);
    const std::vector<float> full_silence(full.size(), 0.0f);
    struct Case {
        const char* name;
        const std::vector<float>& left;
        const std::vector<float>& right;
        double lufs;
    };
    const Case cases[] = {
        {"full-scale 997 Hz sine in one channel", full, full_silence, -3.01},
        {"-20 dBFS sine in both channels", loud, loud, -20.0},
        // The -60 dBFS half lies more than 10 LU below the rest: the relative gate drops it.
        {"loud half, then a quiet half", loud_then_quiet, loud_then_quiet, -20.0},
        {"-20 dBFS sine in one channel", loud_then_quiet, quiet_padding, -23.0},
        {"silence", silence, silence, -200.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(IntegratedLoudness(c.left, c.right, RateHz), c.lufs, 0.1) << c.name;
    }
}

TEST(SongAnalysis, FindsJumpsOfWhatSoundsAtTickStartsOnly)
{
    const size_t frames = 12 * TickFrames;
    const std::vector<size_t> ticks = Ticks(frames);
    const std::vector<float> steady = Sine(220, 8000, frames);

    // The note is struck again at tick 5 mid-cycle: its phase starts over.
    std::vector<float> restruck = steady;
    const std::vector<float> again = Sine(220, 8000, frames - ticks[5]);
    std::copy(again.begin(), again.end(), restruck.begin() + long(ticks[5]));

    // Silence until tick 5, then a note from phase 0 at full level: an onset.
    std::vector<float> onset(frames, 0.0f);
    std::copy(again.begin(), again.end(), onset.begin() + long(ticks[5]));

    // The same phase jump half-way through a tick: no register is written there.
    std::vector<float> between = steady;
    const size_t mid = ticks[5] + TickFrames / 2;
    const std::vector<float> late = Sine(220, 8000, frames - mid);
    std::copy(late.begin(), late.end(), between.begin() + long(mid));

    // A quiet note restruck: the jump stays below hearing.
    std::vector<float> faint = restruck;
    for (float& v : faint) {
        v /= 400.0f;
    }

    // A bright tone whose own steps are as large as the jump.
    const std::vector<float> bright = Sine(9000, 8000, frames);

    struct Case {
        const char* name;
        const std::vector<float>& signal;
        std::vector<size_t> ticks;
    };
    const Case cases[] = {
        {"steady tone", steady, {}},         {"restruck mid-cycle", restruck, {5}},
        {"onset out of silence", onset, {}}, {"jump between ticks", between, {}},
        {"faint restrike", faint, {}},       {"bright tone", bright, {}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> found;
        for (const Click& k : FindClicks(c.signal, ticks, RateHz)) {
            found.push_back(k.tick);
        }
        EXPECT_EQ(found, c.ticks) << c.name;
    }
}

TEST(SongAnalysis, FindsDrumHitsAndTheirPeaks)
{
    const size_t frames = 8 * TickFrames;
    const std::vector<size_t> ticks = Ticks(frames);
    std::vector<float> hits(frames, 0.0f);
    // A decaying burst at tick 2 and a louder one at tick 6.
    for (const auto& [tick, level] :
         {std::pair{size_t{2}, 4000.0f}, std::pair{size_t{6}, 9000.0f}}) {
        for (size_t i = 0; i < 800; ++i) {
            hits[ticks[tick] + i] = level * std::exp(-float(i) / 200.0f) * (i % 2 ? 1.0f : -1.0f);
        }
    }
    const std::vector<float> peaks = OnsetPeaks(hits, ticks, RateHz);
    for (size_t t = 0; t < ticks.size(); ++t) {
        const float expected = t == 2 ? 4000.0f : t == 6 ? 9000.0f : 0.0f;
        EXPECT_NEAR(peaks[t], expected, 1.0f) << "tick " << t;
    }
}

TEST(SongAnalysis, MeasuresEnergyAboveTenKilohertz)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> white(-8000.0f, 8000.0f);
    std::vector<float> noise(RateHz);
    for (float& v : noise) {
        v = white(random);
    }
    // A second of a low tone, then a quarter second of the tone with noise above it.
    std::vector<float> tone_then_hiss = Sine(440, 8000, RateHz);
    const std::vector<float> hiss = Sine(14000, 8000, RateHz / 4);
    for (size_t i = 0; i < hiss.size(); ++i) {
        tone_then_hiss[tone_then_hiss.size() - hiss.size() + i] += hiss[i];
    }
    struct Case {
        const char* name;
        std::vector<float> signal;
        double whole_db_min, whole_db_max, worst_db_min, worst_db_max;
    };
    const Case cases[] = {
        {"1 kHz tone", Sine(1000, 8000, RateHz), -200, -60, -200, -60},
        {"15 kHz tone", Sine(15000, 8000, RateHz), -1, 0.1, -1, 0.1},
        // White noise: (22050 - 10000) / 22050 of its power lies above 10 kHz.
        {"white noise", noise, -3.2, -2.1, -3.2, -1.8},
        {"tone, then a hiss over its last quarter", tone_then_hiss, -8.5, -6.5, -3.5, -2.5},
    };
    for (const Case& c : cases) {
        const HighBand hb = HighBandEnergy(c.signal, RateHz);
        EXPECT_GE(hb.whole_db, c.whole_db_min) << c.name;
        EXPECT_LE(hb.whole_db, c.whole_db_max) << c.name;
        EXPECT_GE(hb.worst_db, c.worst_db_min) << c.name;
        EXPECT_LE(hb.worst_db, c.worst_db_max) << c.name;
    }
}

TEST(SongAnalysis, MeasuresEnergyAboveAnyCutoff)
{
    // An 8 kHz tone lies above a 5 kHz cutoff, a 2.5 kHz one an octave below it.
    EXPECT_GT(HighBandEnergy(Sine(8000, 8000, RateHz), RateHz, 5000.0).whole_db, -1.0);
    EXPECT_LT(HighBandEnergy(Sine(2500, 8000, RateHz), RateHz, 5000.0).whole_db, -20.0);
}

TEST(SongAnalysis, MeasuresBodyBelow250HzAndHowLongAVoiceIsHeard)
{
    EXPECT_GT(LowBandEnergy(Sine(100, 8000, RateHz), RateHz), -0.5);
    EXPECT_LT(LowBandEnergy(Sine(1000, 8000, RateHz), RateHz), -40.0);
    EXPECT_EQ(LowBandEnergy(std::vector<float>(RateHz, 0.0f), RateHz), -200.0);

    // Ten ticks: a tone in ticks 0-3, a whisper below -50 dBFS in 4-5, silence after.
    const size_t frames = 10 * TickFrames;
    const std::vector<size_t> ticks = Ticks(frames + TickFrames);
    std::vector<float> voice(frames + TickFrames, 0.0f);
    const std::vector<float> tone = Sine(440, 4000, 4 * TickFrames);
    const std::vector<float> whisper = Sine(440, 50, 2 * TickFrames);
    std::copy(tone.begin(), tone.end(), voice.begin());
    std::copy(whisper.begin(), whisper.end(), voice.begin() + long(4 * TickFrames));
    EXPECT_DOUBLE_EQ(SoundingShare(voice, ticks, 10), 0.4);
    EXPECT_DOUBLE_EQ(SoundingShare(voice, ticks, 4), 1.0);
}

TEST(SongAnalysis, MeasuresEachNotesPeakAndOnset)
{
    const size_t frames = 13 * TickFrames + 1000;
    const std::vector<size_t> ticks = Ticks(frames);
    std::vector<float> voice(frames, 0.0f);
    // A note of its own shape from `tick` for four ticks: a 220 Hz sine at `peak` under an
    // attack of `attack_ms`, with `snap` added to its first sample.
    const auto note = [&](size_t tick, float peak, double attack_ms, float snap) {
        const std::vector<float> tone = Sine(220, peak, 4 * TickFrames - 100);
        const double attack = attack_ms * RateHz / 1000.0;
        for (size_t i = 0; i < tone.size(); ++i) {
            const double envelope = attack > 0 ? std::min(1.0, double(i) / attack) : 1.0;
            voice[ticks[tick] + i] = float(tone[i] * envelope);
        }
        voice[ticks[tick]] += snap;
    };
    note(1, 8000, 0, 0);                              // instant attack
    note(5, 4000, 10, 0);                             // a soft attack over 10 ms
    note(9, 2000, 0, 1500);                           // a snap at its start
    const std::vector<size_t> struck = {1, 5, 9, 13}; // the last one is cut by the end
    const std::vector<NoteMeasure> notes = MeasureNotes(voice, ticks, struck, RateHz);
    ASSERT_EQ(notes.size(), 3u);
    struct Case {
        size_t tick;
        double level_db, onset_low, onset_high;
    };
    const Case cases[] = {
        {1, 20 * std::log10(8000 / 32768.0), -1.0, 1.0},
        {5, 20 * std::log10(4000 / 32768.0), -20.0, -10.0},
        {9, 20 * std::log10(2000 / 32768.0), 20.0, 30.0}, // a step of 1500 over one of 63
    };
    for (size_t n = 0; n < notes.size(); ++n) {
        const Case& c = cases[n];
        EXPECT_EQ(notes[n].tick, c.tick);
        EXPECT_NEAR(notes[n].level_db, c.level_db, 0.1) << "tick " << c.tick;
        EXPECT_GE(notes[n].onset_db, c.onset_low) << "tick " << c.tick;
        EXPECT_LE(notes[n].onset_db, c.onset_high) << "tick " << c.tick;
    }
}

// A bright lead (feedback 4) whose run changes notes with no key-off in between: the player
// keys each note off and on in one tick, so its phase starts over mid-cycle. The wave's own
// edges are nearly as steep as the jump, which a plain threshold over the wave before misses.
constexpr std::string_view LeadScore = R"(song "run"
length 2739
instrument lead fm feedback 4
  mod mult 1 level 20 attack 15 decay 3 sustain 4 release 10 hold
  car mult 1 level 5  attack 15 decay 2 sustain 2 release 10 hold vibrato
instrument rest fm
voices lead rest rest rest rest rest rest rest rest
pattern 0
channels 1
00 | B-5 = s2
02 | u6
03 | u6
04 | d6
05 | d6
06 | A-5
07 | G-5
08 | E-5
09 | off
10 | G-5
11 | off
12 | B-5
13 | off
14 | D-6
15 | off
16 | E-6 !
20 | off
48 | G-5 ,
50 | off
52 | A-5 ,
54 | off
56 | B-5 ,
58 | off
60 | E-5 ,
62 | off
order 0
)";

std::vector<uint8_t> Compiled(const std::string& score)
{
    const auto result = CompileScore(score);
    const auto* song = std::get_if<ComposedSong>(&result);
    EXPECT_NE(song, nullptr) << std::get<ScoreError>(result).message;
    return song != nullptr ? song->module : std::vector<uint8_t>{};
}

TEST(SongAnalysis, FindsTheClicksOfALegatoRunAndTheLevelsAndLoopStepOfASong)
{
    const SongReport legato = AnalyseSong(Compiled(std::string(LeadScore)));
    ASSERT_TRUE(legato.loaded);
    std::vector<unsigned> rows;
    for (const SongReport::Place& k : legato.clicks) {
        EXPECT_EQ(k.channel, 0);
        rows.push_back(k.row);
    }
    EXPECT_FALSE(rows.empty());
    for (const unsigned row : rows) {
        EXPECT_TRUE(row >= 6 && row <= 8) << "row " << row;
    }

    // The same run with a key-off a row before each note: no clicks.
    std::string lifted(LeadScore);
    const std::string_view run = "05 | d6\n06 | A-5\n07 | G-5\n08 | E-5";
    lifted.replace(lifted.find(run), run.size(), "05 | off\n06 | A-5\n07 | off\n08 | E-5");
    const SongReport separate = AnalyseSong(Compiled(lifted));
    ASSERT_TRUE(separate.loaded);
    EXPECT_EQ(separate.channels[0].clicks, 0);
    EXPECT_EQ(separate.channels[0].masked_clicks, 0);

    // The accent is 15 dB above the ghosts of the last bar (5 steps of 3 dB), and the song's
    // first bar, at normal level, follows that soft bar about 12 LU louder.
    const ChannelReport& lead = separate.channels[0];
    EXPECT_NEAR(lead.loudest_note_db - lead.softest_note_db, 15.0, 1.0);
    EXPECT_GT(separate.loop_step_lu, 9.0);
    EXPECT_LT(separate.loop_step_lu, 15.0);
    // At the seam itself the ghost note of the last 400 ms has been lifted at row 62: the
    // first note after it rises further above what sounds before.
    EXPECT_GT(separate.seam_step_lu, separate.loop_step_lu);
    EXPECT_GE(lead.onset_db, -1.0); // instant attacks
    EXPECT_EQ(lead.ticky_onsets, int(lead.notes.size()));
}

// Two patterns of one bar of four notes, four times: the notes carry no level, and pattern 0
// leaves level v10 for what follows, pattern 1 leaves v14.
constexpr std::string_view ContextScore = R"(song "context"
length 3891
instrument beep fm
  mod mult 1 level 30 attack 15 decay 4 sustain 6 release 6
  car mult 1 level 4 attack 15 decay 3 sustain 4 release 6 hold
voices beep beep beep beep beep beep beep beep beep
pattern 0
channels 1
00 | C-4
02 | off
04 | E-4
06 | off
08 | G-4
10 | off
12 | E-4
14 | off
copy 0-15 to 16 32 48
63 | v10
pattern 1 from 0
channels 1
63 | v14
order 0 0 0 1
)";

TEST(SongAnalysis, CountsRunsOfOneBarAndTheBarsThatSoundApart)
{
    const SongReport r = AnalyseSong(Compiled(std::string(ContextScore)));
    ASSERT_TRUE(r.loaded);
    // In bytes: the plain bar three times, then the one that sets v10 (or v14 in pattern 1).
    EXPECT_EQ(r.channels[0].longest_run, 3);
    EXPECT_EQ(r.channels[0].distinct_bars, 3);
    // Heard: at the first position the notes sound at the instrument's own level (TL 4),
    // later at v10's TL 20: the plain bar and the v10 bar at each level, and pattern 1's last
    // bar, which sets v14.
    EXPECT_EQ(r.heard_bars, 5);
}

} // namespace
} // namespace korveld
