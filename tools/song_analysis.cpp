// The song analyser's renders and detectors. Every render goes through AdplugRenderer, the
// renderer the program plays with, on its default emulator; a channel is muted by keeping its
// key-on bit clear on the way to the chip, so it never starts a note.
#include "tools/song_analysis.h"

#include "music/adplug_memory.h"
#include "music/adplug_renderer.h"
#include "music/hsc_layout.h"

#include <adplug/hsc.h>
#include <adplug/opl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>

namespace korveld {
namespace {

constexpr float RefreshHz = 18.2f; // the HSC player's tick rate
// A note whose first 2 ms are as steep as its body, or nearly, starts at full level at once:
// an instant attack, heard as a tick.
constexpr double TickyOnsetDb = -3.0;
constexpr int SeamTailTicks = 64; // a bar of the second pass at 4 ticks a row

// Channel c (0-8) is keyed on by bit 5 of register 0xB0 + c.
class MutingChip final : public Copl {
  public:
    MutingChip(std::unique_ptr<Copl> chip, std::array<bool, SongChannels> muted)
        : chip_(std::move(chip)), muted_(muted)
    {
    }
    void write(int reg, int val) override
    {
        if (reg >= 0xB0 && reg < 0xB0 + SongChannels && muted_[static_cast<size_t>(reg - 0xB0)]) {
            val &= ~0x20;
        }
        chip_->write(reg, val);
    }
    void init() override { chip_->init(); }
    void update(short* buf, int samples) override { chip_->update(buf, samples); }

  private:
    std::unique_ptr<Copl> chip_;
    std::array<bool, SongChannels> muted_;
};

// A chip that follows the player's writes: which channels it keys on in a tick (bit 5 of
// register 0xB0 + c going on), and what it tells the chip in that tick: every write, and for
// each note struck the channel's whole patch as it stands then, levels carried over from
// earlier patterns included.
class KeyChip final : public Copl {
  public:
    void write(int reg, int val) override
    {
        reg &= 0xFF;
        events.push_back(static_cast<uint16_t>(reg << 8 | (val & 0xFF)));
        if (reg >= 0xB0 && reg < 0xB0 + SongChannels) {
            const auto c = static_cast<size_t>(reg - 0xB0);
            const bool on = (val & 0x20) != 0;
            if (on && !keyed_[c]) {
                struck[c] = true;
                static constexpr std::array<int, SongChannels> Operators = {
                    0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
                for (const int base : {0x20, 0x40, 0x60, 0x80, 0xE0}) {
                    for (const int op : {Operators[c], Operators[c] + 3}) {
                        events.push_back(registers_[size_t(base + op)]);
                    }
                }
                events.push_back(registers_[0xC0 + c]);
            }
            keyed_[c] = on;
        }
        registers_[size_t(reg)] = static_cast<uint8_t>(val);
    }
    void init() override {}
    std::array<bool, SongChannels> struck{};
    std::vector<uint16_t> events;

  private:
    std::array<bool, SongChannels> keyed_{};
    std::array<uint8_t, 256> registers_{};
};

// What each of the first `ticks` ticks plays: the order position and row before the tick,
// the channels whose key went on in it (a note struck), and what the chip was told.
struct TickPlace {
    unsigned position = 0, row = 0;
    std::array<bool, SongChannels> struck{};
    std::vector<uint16_t> events;
};

std::vector<TickPlace> TickPlaces(std::span<const uint8_t> module, size_t ticks)
{
    KeyChip chip;
    ChscPlayer player(&chip);
    std::vector<TickPlace> places;
    if (!LoadHscFromMemory(player, module)) {
        return places;
    }
    player.rewind(0);
    for (size_t t = 0; t < ticks; ++t) {
        TickPlace place{player.getorder(), player.getrow(), {}, {}};
        chip.struck = {};
        chip.events.clear();
        player.update();
        place.struck = chip.struck;
        place.events = chip.events;
        places.push_back(std::move(place));
    }
    return places;
}

// Bars of the first pass that differ in what the chip is told: the writes of each tick and the
// patch of every note struck (so one pattern played after another may sound another way).
int HeardBars(std::span<const TickPlace> places, size_t first_pass_ticks, int rows_per_bar)
{
    std::set<std::vector<uint16_t>> bars;
    std::vector<uint16_t> bar;
    int current = -1;
    // A tick plays the row its place names when play moves on after it; a tick that waits
    // belongs to the row played before it.
    unsigned position = 0, row = 0;
    for (size_t t = 0; t < first_pass_ticks && t + 1 < places.size(); ++t) {
        if (places[t + 1].position != places[t].position || places[t + 1].row != places[t].row) {
            position = places[t].position;
            row = places[t].row;
        }
        const int index = int(position) * 1000 + int(row) / rows_per_bar;
        if (index != current) {
            if (current >= 0) {
                bars.insert(bar);
            }
            bar.clear();
            current = index;
        }
        bar.push_back(static_cast<uint16_t>(0xF000 | row % unsigned(rows_per_bar)));
        bar.insert(bar.end(), places[t].events.begin(), places[t].events.end());
    }
    if (current >= 0) {
        bars.insert(bar);
    }
    return static_cast<int>(bars.size());
}

struct Render {
    std::vector<float> left, right;
    std::vector<size_t> tick_starts; // first frame of every tick
    size_t first_pass_frames = 0;    // frames before the tick that starts the second pass
};

// Plays the module with the `muted` channels silent, tick by tick, through the first pass
// and SeamTailTicks of the second.
std::optional<Render> RenderSong(std::span<const uint8_t> module, int rate_hz,
                                 std::array<bool, SongChannels> muted)
{
    AdplugRenderer renderer(
        rate_hz, std::make_unique<MutingChip>(MakeOplChip(OplEmulator::Woody, rate_hz), muted));
    if (!renderer.Start(module)) {
        return std::nullopt;
    }
    // The same pacing as the renderer's, so every block below is exactly one tick.
    TickPacer pacer(rate_hz, RefreshHz);
    Render out;
    std::vector<int16_t> block;
    constexpr size_t MaxTicks = 40000; // an hour: no song of ours is that long
    int tail = -1;
    while (out.tick_starts.size() < MaxTicks && tail != 0) {
        const auto frames = static_cast<size_t>(pacer.NextTickFrames());
        out.tick_starts.push_back(out.left.size());
        block.assign(2 * frames, 0);
        renderer.Render(block);
        if (tail < 0 && renderer.PlayedOnce()) {
            out.first_pass_frames = out.tick_starts.back();
            tail = SeamTailTicks;
        }
        if (tail > 0) {
            --tail;
        }
        for (size_t i = 0; i < frames; ++i) {
            out.left.push_back(block[2 * i]);
            out.right.push_back(block[2 * i + 1]);
        }
    }
    if (out.first_pass_frames == 0) {
        out.first_pass_frames = out.left.size();
    }
    return out;
}

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double operator()(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The two stages of the K weighting (a high shelf of +4 dB above about 1.7 kHz, then a
// high-pass at 38 Hz), designed for any sample rate from their analogue prototypes.
std::array<Biquad, 2> KWeighting(int rate_hz)
{
    std::array<Biquad, 2> k{};
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347;
        const double q = 0.7071752369554196;
        const double kk = std::tan(std::numbers::pi * f0 / rate_hz);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + kk / q + kk * kk;
        k[0].b0 = (vh + vb * kk / q + kk * kk) / a0;
        k[0].b1 = 2.0 * (kk * kk - vh) / a0;
        k[0].b2 = (vh - vb * kk / q + kk * kk) / a0;
        k[0].a1 = 2.0 * (kk * kk - 1.0) / a0;
        k[0].a2 = (1.0 - kk / q + kk * kk) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double kk = std::tan(std::numbers::pi * f0 / rate_hz);
        const double a0 = 1.0 + kk / q + kk * kk;
        k[1].b0 = 1.0;
        k[1].b1 = -2.0;
        k[1].b2 = 1.0;
        k[1].a1 = 2.0 * (kk * kk - 1.0) / a0;
        k[1].a2 = (1.0 - kk / q + kk * kk) / a0;
    }
    return k;
}

// A second-order high-pass section at `f0` with quality `q`.
Biquad HighPass(double f0, double q, int rate_hz)
{
    const double w = 2.0 * std::numbers::pi * f0 / rate_hz;
    const double alpha = std::sin(w) / (2.0 * q);
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    Biquad h;
    h.b0 = (1.0 + cw) / 2.0 / a0;
    h.b1 = -(1.0 + cw) / a0;
    h.b2 = (1.0 + cw) / 2.0 / a0;
    h.a1 = -2.0 * cw / a0;
    h.a2 = (1.0 - alpha) / a0;
    return h;
}

double Db(double ratio)
{
    return ratio > 0 ? 10.0 * std::log10(ratio) : -200.0;
}

// A bar of one channel: its note and effect bytes, speed changes left out (they belong to
// the song's tempo, whatever channel carries them).
using Bar = std::vector<uint8_t>;

Bar BarOf(std::span<const uint8_t> module, size_t pattern, int bar, int channel, int rows_per_bar)
{
    Bar cells;
    for (int r = bar * rows_per_bar; r < (bar + 1) * rows_per_bar && r < 64; ++r) {
        const size_t at = hsc::CellOffset(pattern, size_t(r), size_t(channel));
        const uint8_t effect = module[at + 1];
        cells.push_back(module[at]);
        cells.push_back((effect & 0xF0) == 0xF0 && module[at] < 0x80 ? 0 : effect);
    }
    return cells;
}

// The patterns the order list plays, in play order, those past the module's end left out.
std::vector<size_t> PlayedPatterns(std::span<const uint8_t> module)
{
    using hsc::OrderOffset, hsc::Positions, hsc::PatternOffset, hsc::PatternBytes;
    const size_t patterns = (module.size() - PatternOffset) / PatternBytes;
    std::vector<size_t> order;
    for (size_t p = 0; p < Positions && module[OrderOffset + p] < 0x80; ++p) {
        if (module[OrderOffset + p] < patterns) {
            order.push_back(module[OrderOffset + p]);
        }
    }
    return order;
}

// Every bar one channel plays, in play order.
std::vector<Bar> BarSequence(std::span<const uint8_t> module, std::span<const size_t> order,
                             int channel, int rows_per_bar)
{
    const int bars_per_pattern = (64 + rows_per_bar - 1) / rows_per_bar;
    std::vector<Bar> sequence;
    for (const size_t pattern : order) {
        for (int b = 0; b < bars_per_pattern; ++b) {
            sequence.push_back(BarOf(module, pattern, b, channel, rows_per_bar));
        }
    }
    return sequence;
}

// The longest run of one bar in `sequence`, the loop back to the start included.
int LongestRun(std::span<const Bar> sequence)
{
    const size_t n = sequence.size();
    int longest = 0;
    for (size_t start = 0; start < n; ++start) {
        size_t run = 1;
        while (run < n && sequence[(start + run) % n] == sequence[start]) {
            ++run;
        }
        longest = std::max(longest, static_cast<int>(run));
    }
    return longest;
}

// Whether one channel plays a single bar, not a rest, over the whole of `pattern` (its last bar,
// which may be short, left out).
bool HoldsOneBar(std::span<const uint8_t> module, size_t pattern, int channel, int rows_per_bar)
{
    const int bars_per_pattern = (64 + rows_per_bar - 1) / rows_per_bar;
    std::set<Bar> own;
    for (int b = 0; b + 1 < bars_per_pattern; ++b) {
        own.insert(BarOf(module, pattern, b, channel, rows_per_bar));
    }
    if (own.size() != 1) {
        return false;
    }
    const Bar& only = *own.begin();
    return !std::all_of(only.begin(), only.end(), [](uint8_t v) { return v == 0; });
}

void CountBars(std::span<const uint8_t> module, int rows_per_bar, SongReport& report)
{
    const std::vector<size_t> order = PlayedPatterns(module);
    const std::set<size_t> played(order.begin(), order.end());
    for (int c = 0; c < SongChannels; ++c) {
        ChannelReport& ch = report.channels[size_t(c)];
        const std::vector<Bar> sequence = BarSequence(module, order, c, rows_per_bar);
        ch.bars += static_cast<int>(sequence.size());
        ch.distinct_bars = static_cast<int>(std::set<Bar>(sequence.begin(), sequence.end()).size());
        ch.longest_run = std::max(ch.longest_run, LongestRun(sequence));
        ch.patterns_with_one_bar +=
            static_cast<int>(std::count_if(played.begin(), played.end(), [&](size_t pattern) {
                return HoldsOneBar(module, pattern, c, rows_per_bar);
            }));
    }
}

// Loudness of the first bar after the loop seam minus that of the last bar before it, in LU.
// A bar is as many ticks as the song's first bar takes.
double LoopStep(const Render& mix, std::span<const TickPlace> places, size_t seam_tick,
                int rows_per_bar, int rate_hz)
{
    size_t bar_ticks = 0;
    while (bar_ticks < places.size() &&
           !(places[bar_ticks].position == 0 && places[bar_ticks].row >= unsigned(rows_per_bar))) {
        ++bar_ticks;
    }
    if (bar_ticks == 0 || seam_tick < bar_ticks ||
        seam_tick + bar_ticks >= mix.tick_starts.size()) {
        return 0;
    }
    const auto loudness = [&](size_t first_tick) {
        const size_t from = mix.tick_starts[first_tick];
        const size_t to = mix.tick_starts[first_tick + bar_ticks];
        return IntegratedLoudness(std::span(mix.left).subspan(from, to - from),
                                  std::span(mix.right).subspan(from, to - from), rate_hz);
    };
    return loudness(seam_tick) - loudness(seam_tick - bar_ticks);
}

// Momentary loudness (one 400 ms block) just after the loop seam minus just before it, in LU:
// what the ear hears at the seam itself.
double SeamStep(const Render& mix, size_t seam_tick, int rate_hz)
{
    const size_t block = static_cast<size_t>(rate_hz) * 2 / 5;
    if (seam_tick >= mix.tick_starts.size()) {
        return 0;
    }
    const size_t seam = mix.tick_starts[seam_tick];
    if (seam < block || seam + block > mix.left.size()) {
        return 0;
    }
    const auto loudness = [&](size_t from) {
        return IntegratedLoudness(std::span(mix.left).subspan(from, block),
                                  std::span(mix.right).subspan(from, block), rate_hz);
    };
    return loudness(seam) - loudness(seam - block);
}

} // namespace

double IntegratedLoudness(std::span<const float> left, std::span<const float> right, int rate_hz)
{
    // Mean squares of K-weighted 100 ms segments; a gating block is four of them.
    const size_t segment = static_cast<size_t>(rate_hz / 10);
    std::vector<double> segments;
    std::array<std::array<Biquad, 2>, 2> k = {KWeighting(rate_hz), KWeighting(rate_hz)};
    const size_t n = std::min(left.size(), right.size());
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double l = k[0][1](k[0][0](left[i] / 32768.0));
        const double r = k[1][1](k[1][0](right[i] / 32768.0));
        acc += l * l + r * r;
        if ((i + 1) % segment == 0) {
            segments.push_back(acc / double(segment));
            acc = 0;
        }
    }
    std::vector<double> blocks;
    for (size_t s = 0; s + 4 <= segments.size(); ++s) {
        blocks.push_back((segments[s] + segments[s + 1] + segments[s + 2] + segments[s + 3]) / 4);
    }
    const auto lufs = [](double z) { return -0.691 + 10.0 * std::log10(z); };
    const auto gated_mean = [&](double gate_lufs) {
        double sum = 0;
        int count = 0;
        for (const double z : blocks) {
            if (z > 0 && lufs(z) > gate_lufs) {
                sum += z;
                ++count;
            }
        }
        return count > 0 ? sum / count : 0.0;
    };
    const double absolute = gated_mean(-70.0);
    if (absolute <= 0) {
        return -200.0;
    }
    return lufs(gated_mean(lufs(absolute) - 10.0));
}

std::vector<Click> FindClicks(std::span<const float> signal, std::span<const size_t> tick_starts,
                              int rate_hz)
{
    // A step this many times the steepest step of the 20 ms before and of the 20 ms after
    // (a whole period of any note above 50 Hz, so the waveform's own sharp edges are measured
    // on both sides, the new note's as well as the old one's) is a discontinuity of what was
    // sounding. A bright wave's own edges reach about the size of its swing, and a note
    // struck again mid-cycle jumps by up to twice the swing: the ratio must stay below 2.5 to
    // find those. Below the floor (about -54 dBFS) nobody hears it. A note that starts out of
    // silence (nothing before at even half the step) is an onset, not a click.
    constexpr float Ratio = 2.0f;
    constexpr float Floor = 64.0f;
    constexpr size_t Window = 3; // frames after the tick start where a jump can land
    const size_t span = static_cast<size_t>(rate_hz / 50);
    const auto step = [&](size_t i) { return std::fabs(signal[i] - signal[i - 1]); };
    std::vector<Click> clicks;
    for (size_t t = 1; t < tick_starts.size(); ++t) {
        const size_t b = tick_starts[t];
        if (b < span + 1 || b + Window + span >= signal.size()) {
            continue;
        }
        float jump = 0, own = 0;
        for (size_t i = b; i <= b + Window; ++i) {
            jump = std::max(jump, step(i));
        }
        float low = signal[b - span], high = low;
        for (size_t i = b - span; i < b; ++i) {
            own = std::max(own, step(i));
            low = std::min(low, signal[i]);
            high = std::max(high, signal[i]);
        }
        for (size_t i = b + Window + 1; i <= b + Window + span; ++i) {
            own = std::max(own, step(i));
        }
        // Half the swing, not the level: the slow offset that the output high-pass leaves
        // after a lopsided wave is not a sounding note.
        const float sounding = (high - low) / 2.0f;
        if (jump > Floor && jump > Ratio * own && 2.0f * sounding >= jump) {
            clicks.push_back({t, jump});
        }
    }
    return clicks;
}

std::vector<float> OnsetPeaks(std::span<const float> signal, std::span<const size_t> tick_starts,
                              int rate_hz)
{
    constexpr float Rise = 2.0f; // 6 dB above what sounded just before
    const size_t span = static_cast<size_t>(rate_hz / 50);
    std::vector<float> peaks(tick_starts.size(), 0.0f);
    for (size_t t = 0; t < tick_starts.size(); ++t) {
        const size_t b = tick_starts[t];
        float before = 0, after = 0;
        for (size_t i = b >= span ? b - span : 0; i < b; ++i) {
            before = std::max(before, std::fabs(signal[i]));
        }
        for (size_t i = b; i < std::min(signal.size(), b + span); ++i) {
            after = std::max(after, std::fabs(signal[i]));
        }
        if (after > Rise * before) {
            peaks[t] = after;
        }
    }
    return peaks;
}

std::vector<NoteMeasure> MeasureNotes(std::span<const float> signal,
                                      std::span<const size_t> tick_starts,
                                      std::span<const size_t> note_ticks, int rate_hz)
{
    const size_t longest = static_cast<size_t>(rate_hz / 2);
    const size_t head = static_cast<size_t>(rate_hz / 500); // 2 ms
    const size_t body_from = static_cast<size_t>(rate_hz / 100),
                 body_to = 4 * body_from; // 10-40 ms
    std::vector<NoteMeasure> notes;
    for (size_t n = 0; n < note_ticks.size(); ++n) {
        if (note_ticks[n] >= tick_starts.size()) {
            break;
        }
        const size_t start = tick_starts[note_ticks[n]];
        size_t end = std::min(signal.size(), start + longest);
        if (n + 1 < note_ticks.size() && note_ticks[n + 1] < tick_starts.size()) {
            end = std::min(end, tick_starts[note_ticks[n + 1]]);
        }
        if (start < 1 || end <= start + body_to) {
            continue; // too short to be heard as a note of its own
        }
        float peak = 0, head_step = 0, body_step = 0;
        for (size_t i = start; i < end; ++i) {
            peak = std::max(peak, std::fabs(signal[i]));
            const float step = std::fabs(signal[i] - signal[i - 1]);
            if (i < start + head) {
                head_step = std::max(head_step, step);
            } else if (i >= start + body_from && i < start + body_to) {
                body_step = std::max(body_step, step);
            }
        }
        if (peak <= 0) {
            continue;
        }
        NoteMeasure m;
        m.tick = note_ticks[n];
        m.level_db = 20.0 * std::log10(peak / 32768.0);
        m.onset_db = body_step > 0 && head_step > 0 ? 20.0 * std::log10(head_step / body_step) : 0;
        notes.push_back(m);
    }
    return notes;
}

HighBand HighBandEnergy(std::span<const float> signal, int rate_hz, double cutoff_hz)
{
    // Fourth-order Butterworth high-pass at the cutoff: two sections.
    Biquad h1 = HighPass(cutoff_hz, 0.5411961, rate_hz);
    Biquad h2 = HighPass(cutoff_hz, 1.3065630, rate_hz);
    const size_t window = static_cast<size_t>(rate_hz / 4);
    std::vector<std::pair<double, double>> windows; // (whole, high) energy per quarter second
    double whole = 0, high = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        if (i % window == 0) {
            windows.emplace_back(0.0, 0.0);
        }
        const double x = signal[i];
        const double y = h2(h1(x));
        windows.back().first += x * x;
        windows.back().second += y * y;
        whole += x * x;
        high += y * y;
    }
    HighBand out;
    if (whole <= 0) {
        return out;
    }
    out.whole_db = Db(high / whole);
    double loudest = 0;
    for (const auto& w : windows) {
        loudest = std::max(loudest, w.first);
    }
    double worst = 0;
    for (const auto& w : windows) {
        if (w.first >= loudest * 1e-3) {
            worst = std::max(worst, w.second / w.first);
        }
    }
    out.worst_db = Db(worst);
    return out;
}

double LowBandEnergy(std::span<const float> signal, int rate_hz)
{
    // Fourth-order Butterworth low-pass at 250 Hz: two sections.
    const auto low_pass = [rate_hz](double q) {
        const double w = 2.0 * std::numbers::pi * 250.0 / rate_hz;
        const double alpha = std::sin(w) / (2.0 * q);
        const double cw = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad h;
        h.b0 = (1.0 - cw) / 2.0 / a0;
        h.b1 = (1.0 - cw) / a0;
        h.b2 = (1.0 - cw) / 2.0 / a0;
        h.a1 = -2.0 * cw / a0;
        h.a2 = (1.0 - alpha) / a0;
        return h;
    };
    Biquad l1 = low_pass(0.5411961), l2 = low_pass(1.3065630);
    double whole = 0, low = 0;
    for (const float v : signal) {
        const double y = l2(l1(v));
        whole += double(v) * v;
        low += y * y;
    }
    return whole > 0 ? Db(low / whole) : -200.0;
}

double SoundingShare(std::span<const float> signal, std::span<const size_t> tick_starts,
                     size_t end_tick)
{
    const double threshold = 32768.0 * std::pow(10.0, -50.0 / 20.0);
    size_t heard = 0, ticks = 0;
    for (size_t t = 0; t < end_tick && t + 1 < tick_starts.size(); ++t) {
        double sum = 0;
        for (size_t i = tick_starts[t]; i < tick_starts[t + 1]; ++i) {
            sum += double(signal[i]) * signal[i];
        }
        const double frames = double(tick_starts[t + 1] - tick_starts[t]);
        heard += std::sqrt(sum / frames) > threshold ? 1 : 0;
        ++ticks;
    }
    return ticks > 0 ? double(heard) / double(ticks) : 0.0;
}

std::vector<int16_t> RenderFirstPass(std::span<const uint8_t> module, int rate_hz, int solo)
{
    std::array<bool, SongChannels> muted{};
    if (solo >= 0 && solo < SongChannels) {
        muted.fill(true);
        muted[size_t(solo)] = false;
    }
    const auto render = RenderSong(module, rate_hz, muted);
    std::vector<int16_t> out;
    if (!render) {
        return out;
    }
    for (size_t i = 0; i < render->first_pass_frames; ++i) {
        out.push_back(static_cast<int16_t>(render->left[i]));
        out.push_back(static_cast<int16_t>(render->right[i]));
    }
    return out;
}

namespace {

// The loudest sample of both sides, in dBFS, and how many samples reach the 16-bit limits.
void MeasurePeak(const Render& mix, SongReport& report)
{
    float peak = 0;
    for (const auto* side : {&mix.left, &mix.right}) {
        for (const float v : *side) {
            peak = std::max(peak, std::fabs(v));
            if (v >= 32767.0f || v <= -32768.0f) {
                ++report.clipped_samples;
            }
        }
    }
    report.peak_dbfs = peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -200.0;
}

// One stem per channel: the left side carries everything (the chip plays in mono). Beside them,
// the loudest onset of any drum channel in each tick. Nothing when a stem cannot be rendered.
struct Stems {
    std::array<std::vector<float>, SongChannels> channels;
    std::vector<float> drum_onset;
};

std::optional<Stems> RenderStems(std::span<const uint8_t> module, const AnalysisOptions& options,
                                 std::span<const size_t> tick_starts)
{
    Stems stems;
    stems.drum_onset.assign(tick_starts.size(), 0.0f);
    for (int c = 0; c < SongChannels; ++c) {
        std::array<bool, SongChannels> muted{};
        muted.fill(true);
        muted[size_t(c)] = false;
        auto stem = RenderSong(module, options.rate_hz, muted);
        if (!stem) {
            return std::nullopt;
        }
        stems.channels[size_t(c)] = std::move(stem->left);
        if (options.drums[size_t(c)]) {
            const auto peaks = OnsetPeaks(stems.channels[size_t(c)], tick_starts, options.rate_hz);
            for (size_t t = 0; t < peaks.size(); ++t) {
                stems.drum_onset[t] = std::max(stems.drum_onset[t], peaks[t]);
            }
        }
    }
    return stems;
}

// The ticks of the first pass in which channel `c` strikes a note.
std::vector<size_t> NoteTicks(std::span<const TickPlace> places, size_t first_pass_ticks, int c)
{
    std::vector<size_t> note_ticks;
    for (size_t t = 0; t < first_pass_ticks && t < places.size(); ++t) {
        if (places[t].struck[size_t(c)]) {
            note_ticks.push_back(t);
        }
    }
    return note_ticks;
}

// The softest and loudest of a channel's measured notes and the median of their onset figures.
void SummariseNotes(ChannelReport& ch)
{
    if (ch.notes.empty()) {
        return;
    }
    const auto [soft, loud] = std::minmax_element(
        ch.notes.begin(), ch.notes.end(),
        [](const NoteMeasure& a, const NoteMeasure& b) { return a.level_db < b.level_db; });
    ch.softest_note_db = soft->level_db;
    ch.loudest_note_db = loud->level_db;
    std::vector<double> onsets;
    for (const NoteMeasure& m : ch.notes) {
        onsets.push_back(m.onset_db);
        ch.ticky_onsets += m.onset_db > TickyOnsetDb ? 1 : 0;
    }
    std::nth_element(onsets.begin(), onsets.begin() + long(onsets.size() / 2), onsets.end());
    ch.onset_db = onsets[onsets.size() / 2];
}

// The clicks of channel `c`: those a drum covers (or on a drum channel) are only counted, the
// others are counted and listed with where they play.
void CountClicks(std::span<const float> stem, std::span<const size_t> tick_starts,
                 std::span<const TickPlace> places, std::span<const float> drum_onset, int c,
                 const AnalysisOptions& options, SongReport& report)
{
    ChannelReport& ch = report.channels[size_t(c)];
    for (const Click& k : FindClicks(stem, tick_starts, options.rate_hz)) {
        if (options.drums[size_t(c)] || drum_onset[k.tick] >= k.step) {
            ++ch.masked_clicks;
        } else {
            ++ch.clicks;
            const TickPlace at = k.tick < places.size() ? places[k.tick] : TickPlace{};
            report.clicks.push_back({c, at.position, at.row, k.step});
        }
    }
}

// Everything measured on the stem of channel `c` alone.
void MeasureStem(std::span<const float> stem, const Render& mix, std::span<const TickPlace> places,
                 size_t first_pass_ticks, int c, int rate, ChannelReport& ch)
{
    ch.silent = std::all_of(stem.begin(), stem.end(), [](float v) { return v == 0.0f; });
    const HighBand hb = HighBandEnergy(stem, rate);
    ch.high_db = hb.whole_db;
    ch.worst_high_db = hb.worst_db;
    ch.low_db = LowBandEnergy(stem, rate);
    ch.sounding = SoundingShare(stem, mix.tick_starts, first_pass_ticks);
    ch.above_5k_db = HighBandEnergy(stem, rate, 5000.0).whole_db;
    ch.notes = MeasureNotes(stem, mix.tick_starts, NoteTicks(places, first_pass_ticks, c), rate);
    SummariseNotes(ch);
}

} // namespace

SongReport AnalyseSong(std::span<const uint8_t> module, const AnalysisOptions& options)
{
    SongReport report;
    const int rate = options.rate_hz;
    const auto mix = RenderSong(module, rate, {});
    if (!mix) {
        return report;
    }
    report.loaded = true;
    const size_t pass = mix->first_pass_frames;
    report.seconds = double(pass) / rate;
    report.loudness_lufs = IntegratedLoudness(std::span(mix->left).first(pass),
                                              std::span(mix->right).first(pass), rate);
    MeasurePeak(*mix, report);
    CountBars(module, options.rows_per_bar, report);
    const auto places = TickPlaces(module, mix->tick_starts.size());
    const auto first_pass_ticks = static_cast<size_t>(
        std::lower_bound(mix->tick_starts.begin(), mix->tick_starts.end(), pass) -
        mix->tick_starts.begin());
    report.loop_step_lu = LoopStep(*mix, places, first_pass_ticks, options.rows_per_bar, rate);
    report.seam_step_lu = SeamStep(*mix, first_pass_ticks, rate);
    report.heard_bars = HeardBars(places, first_pass_ticks, options.rows_per_bar);
    if (!options.stems) {
        return report;
    }
    const auto stems = RenderStems(module, options, mix->tick_starts);
    if (!stems) {
        return report;
    }
    for (int c = 0; c < SongChannels; ++c) {
        const std::vector<float>& stem = stems->channels[size_t(c)];
        MeasureStem(stem, *mix, places, first_pass_ticks, c, rate, report.channels[size_t(c)]);
        CountClicks(stem, mix->tick_starts, places, stems->drum_onset, c, options, report);
    }
    return report;
}

} // namespace korveld
