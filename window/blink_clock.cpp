// Frame counting on a millisecond clock: frame f begins at f * 1000000 / 70086 ms.
#include "window/blink_clock.h"

#include <algorithm>

namespace korveld {

int64_t BlinkClock::FrameAt(int64_t now_ms) const
{
    const int64_t t = std::max<int64_t>(0, now_ms - start_ms_);
    return t * FramesPer1000s / 1000000;
}

int64_t BlinkClock::FrameStartMs(int64_t frame) const
{
    return start_ms_ + (frame * 1000000 + FramesPer1000s - 1) / FramesPer1000s;
}

BlinkPhases BlinkClock::PhasesAt(int64_t now_ms) const
{
    if (steady_) {
        return {true, true};
    }
    const int64_t f = FrameAt(now_ms);
    return {(f / TextBlinkFrames) % 2 == 0, (f / CursorBlinkFrames) % 2 == 0};
}

int64_t BlinkClock::NextChangeMs(int64_t now_ms, bool text, bool cursor) const
{
    if (steady_ || (!text && !cursor)) {
        return -1;
    }
    // The text period is a multiple of the cursor's, so the cursor's edges cover both.
    const int64_t period = cursor ? CursorBlinkFrames : TextBlinkFrames;
    int64_t next = (FrameAt(now_ms) / period + 1) * period;
    int64_t at = FrameStartMs(next);
    while (at <= now_ms) { // rounding up can land on now_ms
        next += period;
        at = FrameStartMs(next);
    }
    return at;
}

} // namespace korveld
