// The PC speaker's bell: the beep a PC gave for character 7, a square wave from channel 2 of
// the programmable interval timer, mixed into the music's samples on the audio thread.
//
// Data sheet:
//   timer input clock   1,193,182 Hz (the 14.318 MHz crystal / 12)
//   bell divisor        1331: 1,193,182 / 1331 = 896.5 Hz, a symmetric square wave
//   bell length         31 ticks of 1/64 s = 484 ms, the time the BIOS keeps the speaker on
// The speaker is either on or off; here its edges get a ramp of RampMs so that switching on
// and off does not click.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace korveld {

class SpeakerBeep {
  public:
    static constexpr double TimerHz = 1193182.0;
    static constexpr int BellDivisor = 1331;
    static constexpr double ToneHz = TimerHz / BellDivisor;
    static constexpr int LengthMs = 31 * 1000 / 64; // 484
    static constexpr int RampMs = 2;
    // The square wave's height: a quarter of full scale, so that music at its loudest and
    // the beep together rarely reach the limit (samples that would are clipped).
    static constexpr int Amplitude = 8192;

    // Asks for a beep; safe from any thread, never blocks. A ring while a beep sounds (or
    // before the next MixInto has taken the last ring) is the same beep: rings never queue.
    void Ring() noexcept { rung_.store(true, std::memory_order_release); }

    // Adds the beep, if one sounds, to `interleaved` stereo samples at `rate_hz`, clipping at
    // the 16-bit limits. Called by the one thread that fills the sound output.
    void MixInto(std::span<int16_t> interleaved, int rate_hz) noexcept;

    // A beep sounds (for the filling thread and tests).
    bool Sounding() const noexcept { return at_frame_ >= 0; }

  private:
    std::atomic<bool> rung_{false};
    int64_t at_frame_ = -1; // frames of the beep done; -1: silent
    int64_t length_frames_ = 0;
    int64_t ramp_frames_ = 1;
    double phase_ = 0; // of the square wave, in periods [0, 1)
    double step_ = 0;  // periods per frame
};

} // namespace korveld
