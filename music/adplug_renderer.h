// Offline rendering of an HSC-Tracker module: AdPlug's HSC player driving an emulated OPL2
// chip, ticked at the player's refresh rate between blocks of 16-bit stereo samples. The
// audio callback of the real player uses it as it is; tests and benchmarks use it directly,
// without any device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

class Copl;
class ChscPlayer;

namespace korveld {

// The OPL emulators AdPlug offers. Woody is the default: its output is the closest to Nuked's
// (the most exact model of the chip) without clipping, at a third of Nuked's cost, which keeps
// the whole program near 1 % of a core while music plays. The others stay for measurement.
enum class OplEmulator : uint8_t {
    Nuked = 0, // Nuked OPL3 in its OPL2-compatible mode
    Woody = 1, // DOSBox's OPL3 emulator
    Mame = 2,  // MAME's YM3812 (run as a single OPL2)
    Ken = 3,   // Ken Silverman's: one instance per process (global state)
};

// Makes a chip that renders 16-bit stereo at `rate_hz`.
std::unique_ptr<Copl> MakeOplChip(OplEmulator emulator, int rate_hz);

// Splits the sample stream into ticks so that tick k starts at frame floor(k * rate / refresh)
// exactly: the fraction of a frame left over by one tick is carried into the next, so the
// tempo never drifts. Example at 44100 Hz and 18.2 Hz, 2423 1/13 frames per tick: twelve
// ticks of 2423 frames, then one of 2424, and 1092 ticks in 60 s.
class TickPacer {
  public:
    // `refresh_hz` is taken to a thousandth of a hertz (AdPlug reports 18.2 as a float).
    TickPacer(int rate_hz, float refresh_hz);

    // Frames of the next tick (at least one).
    int64_t NextTickFrames();

  private:
    int64_t rate_mhz_ = 1;    // frames per 1000 s: what one tick adds, in 1/refresh_mhz_ frames
    int64_t refresh_mhz_ = 1; // ticks per 1000 s
    int64_t carried_ = 0;     // fraction of a frame left by earlier ticks, in 1/refresh_mhz_
};

class AdplugRenderer {
  public:
    // A renderer over the given emulator at `rate_hz`, with nothing playing.
    explicit AdplugRenderer(int rate_hz, OplEmulator emulator = OplEmulator::Woody);
    // Over a chip of the caller's (a recording chip in tests). Pre: the chip's update() writes
    // `samples` interleaved 16-bit stereo frames.
    AdplugRenderer(int rate_hz, std::unique_ptr<Copl> chip);
    ~AdplugRenderer();
    AdplugRenderer(const AdplugRenderer&) = delete;
    AdplugRenderer& operator=(const AdplugRenderer&) = delete;

    // Loads `module` from memory and plays it from order position 0; the next Render begins
    // with its first tick. Returns false, and plays nothing, when AdPlug rejects the bytes or
    // when its order list holds an end mark or a jump at position 0 or where a jump lands:
    // AdPlug's player would read outside its patterns there.
    // Allocates: call it outside the audio callback (under the device lock).
    bool Start(std::span<const uint8_t> module);

    // Stops playing and silences every voice of the chip. From here until the next Start,
    // Render writes silence and touches neither the player nor the chip.
    void Stop();

    // Fills `interleaved` (left, right, left, right, ...) with the next frames of the song,
    // or with silence when nothing plays. Pre: the size is even. Allocates nothing.
    void Render(std::span<int16_t> interleaved) noexcept;

    bool Playing() const { return playing_; }
    // The song has gone past its last order position at least once (it plays on from 0).
    bool PlayedOnce() const { return played_once_; }
    int RateHz() const { return rate_hz_; }

    // Largest block handed to the chip in one update(): keeps emulators with growing
    // internal mix buffers from allocating after construction.
    static constexpr int MaxChunkFrames = 512;

  private:
    int rate_hz_;
    std::unique_ptr<Copl> chip_;
    std::unique_ptr<ChscPlayer> player_;
    TickPacer pacer_;
    // The sound card's output coupling: a first-order high-pass at a few hertz keeps the DC
    // that FM waveforms such as the half sine carry from reaching the listener, as the
    // capacitor on the card's output did. State per channel (left, right); reset at Start.
    float dc_pole_ = 1.0f;
    std::array<float, 2> dc_in_{};
    std::array<float, 2> dc_out_{};
    int64_t frames_left_in_tick_ = 0;
    bool playing_ = false;
    bool played_once_ = false;
};

} // namespace korveld
