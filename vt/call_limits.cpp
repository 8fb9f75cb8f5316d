/*
 * Works out when a call must end and puts the advance warning on the screen. Both limits are kept
 * as absolute milliseconds, so each query just compares the passed time with them. Due() and
 * Warning() test the time limit before the idle one, and NextChangeMs() gives the moment to ask
 * them again.
 */
#include "vt/call_limits.h"

#include <algorithm>

namespace korveld {

namespace {

constexpr std::string_view TimeWarning =
    " One minute of your time left: then the door closes and your application is kept. ";
constexpr std::string_view IdleWarning =
    " Still there? Press a key: without one this door closes in a minute. ";

} // namespace

int64_t CallTimeLimitMs(int64_t time_left_ms, int max_minutes)
{
    if (max_minutes <= 0) {
        return time_left_ms < 0 ? -1 : time_left_ms;
    }
    // Widened before multiplying, so a large minute count can't overflow int.
    const int64_t max_ms = int64_t{max_minutes} * 60'000;
    return time_left_ms < 0 ? max_ms : std::min(time_left_ms, max_ms);
}

// A `time_left_ms` of 0 is a real limit that is up at once; only a negative one turns it off. The
// start counts as the first key press.
CallLimits::CallLimits(int64_t start_ms, int64_t time_left_ms, int64_t idle_limit_ms)
    : end_ms_(time_left_ms < 0 ? -1 : start_ms + time_left_ms),
      idle_limit_ms_(std::max<int64_t>(idle_limit_ms, 0)), last_key_ms_(start_ms)
{
}

CallEnd CallLimits::Due(int64_t now_ms) const
{
    if (end_ms_ >= 0 && now_ms >= end_ms_) {
        return CallEnd::TimeUp;
    }
    if (idle_limit_ms_ > 0 && now_ms >= last_key_ms_ + idle_limit_ms_) {
        return CallEnd::Idle;
    }
    return CallEnd::None;
}

std::string_view CallLimits::Warning(int64_t now_ms) const
{
    if (end_ms_ >= 0 && now_ms >= end_ms_ - WarnBeforeMs) {
        return TimeWarning;
    }
    if (idle_limit_ms_ > 0 && now_ms >= last_key_ms_ + idle_limit_ms_ - WarnBeforeMs) {
        return IdleWarning;
    }
    return {};
}

int64_t CallLimits::NextChangeMs(int64_t now_ms) const
{
    int64_t next = -1;
    const auto consider = [&](int64_t at) {
        // Strictly later, since a moment equal to `now_ms` already shows in Due() and Warning().
        // With 300000 ms left, an idle limit of 120000 and the last key at 0, asking at 60000
        // gives 120000.
        if (at > now_ms && (next < 0 || at < next)) {
            next = at;
        }
    };
    if (end_ms_ >= 0) {
        consider(end_ms_ - WarnBeforeMs);
        consider(end_ms_);
    }
    if (idle_limit_ms_ > 0) {
        consider(last_key_ms_ + idle_limit_ms_ - WarnBeforeMs);
        consider(last_key_ms_ + idle_limit_ms_);
    }
    return next;
}

int WarningRow(int rows)
{
    return rows >= ScreenRows ? ScreenRows : rows;
}

void LayWarning(TextScreen& screen, int row, std::string_view text)
{
    // The cut keeps `first` at 1 or more: a full-width text starts in column 1, one ten characters
    // shorter in column 6.
    text = text.substr(0, ScreenCols);
    const int first = 1 + (ScreenCols - static_cast<int>(text.size())) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        screen.At(first + static_cast<int>(i), row) = Cell{static_cast<uint8_t>(text[i]), 0x4F};
    }
}

} // namespace korveld
