// The two limits on a caller's stay: the time the board gave them (no more than the door's
// longest call), and how long they may go without pressing a key. One minute before either
// runs out the bottom line warns the caller; when it has run out the door ends as on a
// hang-up. Pure: time is a parameter.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/text_screen.h"

namespace korveld {

enum class CallEnd {
    None,
    HangUp, // the line went away: SIGHUP, SIGTERM, end of input, EIO, EPIPE
    TimeUp, // the board's time limit
    Idle,   // no key for the idle limit
};

inline constexpr int64_t WarnBeforeMs = 60'000;

// The time limit of a call: the board's `time_left_ms` (< 0: none), no longer than
// `max_minutes` (<= 0: no longest call). -1 when neither limits it.
int64_t CallTimeLimitMs(int64_t time_left_ms, int max_minutes);

class CallLimits {
  public:
    // `time_left_ms` < 0: no time limit; `idle_limit_ms` <= 0: no idle limit.
    CallLimits(int64_t start_ms, int64_t time_left_ms, int64_t idle_limit_ms);

    // A key arrived at `now_ms`: the idle time starts again.
    void Key(int64_t now_ms) { last_key_ms_ = now_ms; }

    // The limit that has run out at `now_ms`, if any (the time limit first).
    CallEnd Due(int64_t now_ms) const;
    // The warning the bottom line shows at `now_ms`; empty when none.
    std::string_view Warning(int64_t now_ms) const;
    // The next moment after `now_ms` at which Due() or Warning() changes if no key comes;
    // -1 when never.
    int64_t NextChangeMs(int64_t now_ms) const;

  private:
    int64_t end_ms_;        // -1: none
    int64_t idle_limit_ms_; // 0: none
    int64_t last_key_ms_;
};

// The row the warnings appear on: the last one the caller sees of `rows`.
int WarningRow(int rows);

// Lays `text` centred over row `row` of `screen`, white on red.
void LayWarning(TextScreen& screen, int row, std::string_view text);

} // namespace korveld
