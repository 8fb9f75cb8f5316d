// Blink timing of the VGA card in colour text mode. The card counts vertical retraces, 70.086
// per second in the 720x400 mode; the cursor changes between shown and hidden every
// CursorBlinkFrames retraces and blinking characters every TextBlinkFrames. Time is a
// parameter (milliseconds on a monotonic clock), so the phases are pure functions of it.
// A steady clock (reduced motion) holds both phases "on" and never flashes the picture.
#pragma once

#include <cstdint>

#include "window/vga_raster.h"

namespace korveld {

// Retraces per second, as a fraction: 70086 per 1000 s.
inline constexpr int64_t FramesPer1000s = 70086;
inline constexpr int CursorBlinkFrames = 8;
inline constexpr int TextBlinkFrames = 16;

class BlinkClock {
  public:
    explicit BlinkClock(int64_t start_ms = 0, bool steady = false)
        : start_ms_(start_ms), steady_(steady)
    {
    }

    // Nothing blinks and the bell does not flash the picture.
    bool Steady() const { return steady_; }

    // Retraces counted from the start to `now_ms` (0 before the start).
    int64_t FrameAt(int64_t now_ms) const;
    // The phases at `now_ms`: both start in their "on" half; always "on" when steady.
    BlinkPhases PhasesAt(int64_t now_ms) const;
    // The first time after `now_ms` at which the text phase (text = true) or the cursor
    // phase (cursor = true) changes; -1 when neither is asked for or the clock is steady.
    int64_t NextChangeMs(int64_t now_ms, bool text, bool cursor) const;

  private:
    // The time at which frame `frame` begins, rounded up to whole milliseconds.
    int64_t FrameStartMs(int64_t frame) const;
    int64_t start_ms_;
    bool steady_;
};

} // namespace korveld
