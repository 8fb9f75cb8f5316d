// What a run of interleaved stereo samples holds of a square-wave beep: where the sound
// starts and ends, its frequency from the zero crossings, its height and how it rises and
// falls, for tests that listen to the bell.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace korveld::test {

struct BeepFacts {
    bool found = false;
    size_t first_frame = 0; // first frame that is not silent
    size_t end_frame = 0;   // one past the last frame that is not silent
    double tone_hz = 0;     // from the sign changes between first_frame and end_frame
    int peak = 0;           // largest magnitude
    bool channels_equal = true;
    // The largest magnitude within `edge_frames` of the start and of the end.
    int peak_at_start = 0;
    int peak_at_end = 0;
    size_t Frames() const { return end_frame - first_frame; }
};

inline BeepFacts AnalyseBeep(std::span<const int16_t> interleaved, int rate_hz, size_t edge_frames)
{
    BeepFacts f;
    const size_t frames = interleaved.size() / 2;
    const auto left = [&](size_t frame) { return int{interleaved[2 * frame]}; };
    size_t first = frames;
    size_t last = 0;
    for (size_t i = 0; i < frames; ++i) {
        f.channels_equal = f.channels_equal && interleaved[2 * i] == interleaved[2 * i + 1];
        if (left(i) != 0) {
            first = std::min(first, i);
            last = i;
        }
        f.peak = std::max(f.peak, std::abs(left(i)));
    }
    if (first == frames) {
        return f;
    }
    f.found = true;
    f.first_frame = first;
    f.end_frame = last + 1;
    int crossings = 0;
    int sign = 0;
    for (size_t i = first; i <= last; ++i) {
        const int s = left(i) > 0 ? 1 : left(i) < 0 ? -1 : 0;
        if (s != 0) {
            crossings += sign != 0 && s != sign;
            sign = s;
        }
    }
    f.tone_hz = crossings / 2.0 * rate_hz / static_cast<double>(f.Frames());
    for (size_t i = 0; i < edge_frames && first + i <= last; ++i) {
        f.peak_at_start = std::max(f.peak_at_start, std::abs(left(first + i)));
        f.peak_at_end = std::max(f.peak_at_end, std::abs(left(last - i)));
    }
    return f;
}

} // namespace korveld::test
