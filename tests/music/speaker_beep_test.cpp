// The bell's beep as the audio callback renders it, buffer by buffer: its pitch, length,
// height and edges at the usual device rates, mixing over music, and rings that come while
// it sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "music/speaker_beep.h"
#include "tests/support/beep_analysis.h"

namespace korveld {
namespace {

constexpr size_t BufferFrames = 1024;

// Renders `seconds` of output through `beep` in device-sized buffers of `fill`, calling
// `before(buffer)` ahead of each buffer.
std::vector<int16_t> Render(SpeakerBeep& beep, int rate_hz, double seconds, int16_t fill = 0,
                            const std::function<void(size_t)>& before = {})
{
    const auto frames = static_cast<size_t>(seconds * rate_hz);
    std::vector<int16_t> out(frames * 2, fill);
    for (size_t at = 0, n = 0; at < frames; at += BufferFrames, ++n) {
        if (before) {
            before(n);
        }
        const size_t len = std::min(BufferFrames, frames - at);
        beep.MixInto(std::span<int16_t>(out).subspan(at * 2, len * 2), rate_hz);
    }
    return out;
}

TEST(SpeakerBeep, IsTheSpeakersSquareWaveForHalfASecondWithoutClicks)
{
    EXPECT_NEAR(SpeakerBeep::ToneHz, 896.45, 0.01);
    for (const int rate_hz : {48000, 44100, 22050}) {
        SpeakerBeep beep;
        beep.Ring();
        const std::vector<int16_t> out = Render(beep, rate_hz, 1.0);
        const size_t ramp = static_cast<size_t>(rate_hz) * SpeakerBeep::RampMs / 1000;
        const test::BeepFacts f = test::AnalyseBeep(out, rate_hz, ramp / 4);
        ASSERT_TRUE(f.found) << rate_hz;
        EXPECT_LE(f.first_frame, 1u) << rate_hz;
        EXPECT_NEAR(static_cast<double>(f.Frames()) * 1000 / rate_hz, SpeakerBeep::LengthMs, 1)
            << rate_hz;
        EXPECT_NEAR(f.tone_hz, SpeakerBeep::ToneHz, 2) << rate_hz;
        EXPECT_EQ(f.peak, SpeakerBeep::Amplitude) << rate_hz;
        EXPECT_TRUE(f.channels_equal) << rate_hz;
        // It rises and falls within the ramp, and between the ramps it is the full square.
        EXPECT_LE(f.peak_at_start, SpeakerBeep::Amplitude / 4) << rate_hz;
        EXPECT_LE(f.peak_at_end, SpeakerBeep::Amplitude / 4) << rate_hz;
        for (size_t i = f.first_frame + ramp; i + ramp < f.end_frame; ++i) {
            ASSERT_EQ(std::abs(out[2 * i]), SpeakerBeep::Amplitude) << rate_hz << " frame " << i;
        }
        // Then silence, and nothing sounds.
        EXPECT_FALSE(beep.Sounding());
    }
}

TEST(SpeakerBeep, AddsToTheMusicAndClipsAtTheLimits)
{
    for (const int16_t music : {int16_t{1000}, int16_t{30000}, int16_t{-30000}}) {
        SpeakerBeep beep;
        beep.Ring();
        const std::vector<int16_t> out = Render(beep, 48000, 0.2, music);
        int low = 32767;
        int high = -32768;
        for (const int16_t s : out) {
            low = std::min<int>(low, s);
            high = std::max<int>(high, s);
        }
        EXPECT_EQ(high, std::min(32767, music + SpeakerBeep::Amplitude)) << music;
        EXPECT_EQ(low, std::max(-32768, music - SpeakerBeep::Amplitude)) << music;
    }
}

TEST(SpeakerBeep, RingsWhileItSoundsAreTheSameBeep)
{
    // Ctrl-G held down: ten rings before every buffer for the first 0.4 s. One beep of the
    // usual length comes out, not a queue of them, and not one that lasts as long as the key.
    constexpr int RateHz = 48000;
    SpeakerBeep beep;
    const size_t rings_until = static_cast<size_t>(0.4 * RateHz / BufferFrames);
    const std::vector<int16_t> held = Render(beep, RateHz, 2.0, 0, [&](size_t buffer) {
        if (buffer < rings_until) {
            for (int i = 0; i < 10; ++i) {
                beep.Ring();
            }
        }
    });
    const test::BeepFacts f = test::AnalyseBeep(held, RateHz, 0);
    ASSERT_TRUE(f.found);
    EXPECT_NEAR(static_cast<double>(f.Frames()) * 1000 / RateHz, SpeakerBeep::LengthMs, 1);

    // A ring after the beep has ended is a new beep.
    beep.Ring();
    const test::BeepFacts again = test::AnalyseBeep(Render(beep, RateHz, 1.0), RateHz, 0);
    EXPECT_TRUE(again.found);
    EXPECT_NEAR(static_cast<double>(again.Frames()) * 1000 / RateHz, SpeakerBeep::LengthMs, 1);
}

} // namespace
} // namespace korveld
