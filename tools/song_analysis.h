// Measures a composed song the way a listener hears it: the module is played through the
// program's own renderer, once as the full mix and once per channel with every other channel
// muted, and the renders are measured for loudness, peak, clicks and noise; the module's
// patterns are read for how much each channel's bars vary. A development tool only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korveld {

constexpr int SongChannels = 9;

struct AnalysisOptions {
    int rate_hz = 44100;
    int rows_per_bar = 16;
    // Channels (0-8) that carry drums: their onsets mask clicks of the other channels, and
    // their own hits are not counted as clicks.
    std::array<bool, SongChannels> drums = {false, false, false, false, false,
                                            false, true,  true,  true};
    // Off: the mix alone is rendered (loudness, peak, clipping); no stems, no clicks.
    bool stems = true;
};

// Each struck note of one channel: `note_ticks` are the ticks (rising) in which the channel's
// key went on; a note lasts to the next one, half a second at most, and one shorter than 40 ms
// is left out. Level: its peak in dBFS. Onset: the steepest sample step of its first 2 ms
// over the steepest of 10-40 ms in, in dB: about 0 for an instant attack, which is heard as a
// tick (above -3 dB the analyser counts one), well below for a soft attack, above 0 for a
// start sharper than the note (a drum's snap).
struct NoteMeasure {
    size_t tick = 0;
    double level_db = -200;
    double onset_db = 0;
};

struct ChannelReport {
    int clicks = 0;              // clicks in the first pass and at the loop seam, not under a drum
    int masked_clicks = 0;       // clicks at a tick where a drum starts at least as loud
    double high_db = -200;       // energy above 10 kHz relative to the channel's whole energy
    double worst_high_db = -200; // the same over its worst quarter second that is not quiet
    double low_db = -200;        // energy below 250 Hz relative to the whole (a drum's body)
    double sounding = 0;         // share of the first pass's ticks in which the channel is heard
    int distinct_bars = 0;
    int bars = 0;
    // Patterns in which this channel plays one bar over and over, not a rest, up to the last
    // bar (where a fill may differ).
    int patterns_with_one_bar = 0;
    // The most times one bar plays in a row, counted round the loop (the bars of every pass).
    int longest_run = 0;
    bool silent = true;        // the channel never sounds
    double above_5k_db = -200; // energy above 5 kHz relative to the whole (buzz)
    // The notes struck in the first pass, their loudest and softest peak (dBFS), the median
    // onset figure and how many notes start with a tick, above -3 dB (see MeasureNotes).
    std::vector<NoteMeasure> notes;
    double loudest_note_db = -200, softest_note_db = -200;
    double onset_db = 0;
    int ticky_onsets = 0;
};

struct SongReport {
    bool loaded = false;
    double seconds = 0;       // the first pass
    double loudness_lufs = 0; // integrated loudness of the first pass
    double peak_dbfs = -200;  // highest sample of the mix
    int clipped_samples = 0;  // samples of the mix at full scale
    // Loudness of the first bar after the loop point minus the last bar before it (LU), and
    // the same over the 400 ms on either side of the point.
    double loop_step_lu = 0;
    double seam_step_lu = 0;
    // Bars of the first pass that differ in what the chip is told (notes, effects, and the
    // patch and levels each note is struck with), of the bars of the first pass.
    int heard_bars = 0;
    std::array<ChannelReport, SongChannels> channels{};
    // Where the clicks not under a drum are: channel 0-8, order position, row, step.
    struct Place {
        int channel = 0;
        unsigned position = 0, row = 0;
        float step = 0;
    };
    std::vector<Place> clicks;
};

// Renders `module` (HSC-Tracker bytes) and measures it. The renders cover the first pass and
// one second of the second, so that the loop seam is heard as well. A module the renderer
// refuses gives a report with `loaded` false.
SongReport AnalyseSong(std::span<const uint8_t> module, const AnalysisOptions& options = {});

// The first pass of `module` as interleaved 16-bit stereo, for listening; empty if refused.
// With `solo` 0-8, that channel alone.
std::vector<int16_t> RenderFirstPass(std::span<const uint8_t> module, int rate_hz, int solo = -1);

// The detectors, on one mono signal whose ticks begin at `tick_starts` (frame indexes).

// BS.1770-4 integrated loudness of a stereo signal (gated, K-weighted), in LUFS; -200 when
// every block is below the absolute gate.
double IntegratedLoudness(std::span<const float> left, std::span<const float> right, int rate_hz);

// Ticks where what sounds is cut: the largest sample step within a few frames of the tick's
// start is twice the largest step of the 20 ms before and of the 20 ms after, something swung
// before by half the step or more, and the step is not tiny. Returns the tick and the step
// per click.
struct Click {
    size_t tick = 0;
    float step = 0;
};
std::vector<Click> FindClicks(std::span<const float> signal, std::span<const size_t> tick_starts,
                              int rate_hz);

// Peak of the first 20 ms of each tick when it starts well above the 20 ms before (a hit),
// else 0.
std::vector<float> OnsetPeaks(std::span<const float> signal, std::span<const size_t> tick_starts,
                              int rate_hz);

// Energy above 10 kHz relative to the whole, in dB: over the signal, and over its worst
// quarter second among those within 30 dB of its loudest.
struct HighBand {
    double whole_db = -200;
    double worst_db = -200;
};
HighBand HighBandEnergy(std::span<const float> signal, int rate_hz, double cutoff_hz = 10000.0);

// The notes of one channel, measured by MeasureNotes below.
std::vector<NoteMeasure> MeasureNotes(std::span<const float> signal,
                                      std::span<const size_t> tick_starts,
                                      std::span<const size_t> note_ticks, int rate_hz);

// Energy below 250 Hz relative to the whole, in dB (-200 for silence).
double LowBandEnergy(std::span<const float> signal, int rate_hz);

// Share (0-1) of the ticks before `end_tick` whose RMS is above -50 dBFS.
double SoundingShare(std::span<const float> signal, std::span<const size_t> tick_starts,
                     size_t end_tick);

} // namespace korveld
