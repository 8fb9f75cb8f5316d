// The bell's square wave with its on/off ramps, added to samples already rendered.
#include "music/speaker_beep.h"

#include <algorithm>

namespace korveld {

void SpeakerBeep::MixInto(std::span<int16_t> interleaved, int rate_hz) noexcept
{
    if (rate_hz <= 0) {
        return;
    }
    // The exchange comes first so that a ring during a beep is used up here; with the tests
    // swapped it would start another beep afterwards.
    if (rung_.exchange(false, std::memory_order_acquire) && at_frame_ < 0) {
        at_frame_ = 0;
        length_frames_ = int64_t{rate_hz} * LengthMs / 1000;
        // At 48000 Hz the beep lasts 23232 frames and each ramp 96; the minimum of 1 keeps the end
        // frames silent at rates below 500 Hz.
        ramp_frames_ = std::max<int64_t>(1, int64_t{rate_hz} * RampMs / 1000);
        phase_ = 0;
        step_ = ToneHz / rate_hz;
    }
    for (size_t i = 0; at_frame_ >= 0 && i + 1 < interleaved.size(); i += 2) {
        // Distance to the nearer end of the beep: 0 on the first and last frame, 48 giving half
        // gain at 48000 Hz.
        const int64_t edge = std::min(at_frame_, length_frames_ - 1 - at_frame_);
        const double gain = edge >= ramp_frames_
                                ? 1.0
                                : static_cast<double>(edge) / static_cast<double>(ramp_frames_);
        const double level = (phase_ < 0.5 ? Amplitude : -Amplitude) * gain;
        for (size_t c = 0; c < 2; ++c) {
            const double mixed = interleaved[i + c] + level;
            interleaved[i + c] = static_cast<int16_t>(std::clamp(mixed, -32768.0, 32767.0));
        }
        phase_ += step_;
        if (phase_ >= 1) {
            phase_ -= 1;
        }
        if (++at_frame_ >= length_frames_) {
            at_frame_ = -1;
        }
    }
}

} // namespace korveld
