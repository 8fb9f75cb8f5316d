/*
 * Drives CallLimits with made-up clock values, so no case waits for real time. An object gets a
 * start time, the time left and the idle allowance, is told of key presses, and is then asked for
 * its warning, for the reason the call is due to end and for the moment of its next change. All
 * times are milliseconds on one clock. The two limits run side by side, and a key moves only the
 * idle one.
 */
#include "vt/call_limits.h"

#include <gtest/gtest.h>

namespace korveld {
namespace {

TEST(CallLimits, WarnsAMinuteBeforeEitherLimitAndThenEnds)
{
    struct Case {
        const char* what;
        // A time left of -1 means no time limit, while an idle allowance of 0 means no idle limit.
        int64_t time_left_ms, idle_ms;
        int64_t key_at_ms; // -1: no key
        int64_t now_ms;
        bool warns;
        CallEnd due;
    };
    constexpr int64_t Min = 60'000;
    const Case cases[] = {
        {"no limits at all", -1, 0, -1, 100 * Min, false, CallEnd::None},
        {"time: well before", 10 * Min, 0, -1, 8 * Min, false, CallEnd::None},
        {"time: the last minute", 10 * Min, 0, -1, 9 * Min, true, CallEnd::None},
        {"time: run out", 10 * Min, 0, -1, 10 * Min, true, CallEnd::TimeUp},
        {"time: keys do not extend it", 10 * Min, 0, 10 * Min - 1, 10 * Min, true, CallEnd::TimeUp},
        {"time of less than a minute warns at once", 30'000, 0, -1, 0, true, CallEnd::None},
        {"idle: well before", -1, 5 * Min, -1, 3 * Min, false, CallEnd::None},
        {"idle: the last minute", -1, 5 * Min, -1, 4 * Min, true, CallEnd::None},
        {"idle: run out", -1, 5 * Min, -1, 5 * Min, true, CallEnd::Idle},
        {"idle: a key starts it again", -1, 5 * Min, 4 * Min + 30'000, 5 * Min, false,
         CallEnd::None},
        {"idle after a key: run out", -1, 5 * Min, 2 * Min, 7 * Min, true, CallEnd::Idle},
        {"both run out: the time limit is named", 5 * Min, 5 * Min, -1, 5 * Min, true,
         CallEnd::TimeUp},
    };
    for (const auto& c : cases) {
        CallLimits limits(0, c.time_left_ms, c.idle_ms);
        // The key has to be reported before the questions are asked, since it moves the idle
        // deadline: with 5 minutes allowed, a key at 4:30 puts the end at 9:30 and the warning at
        // 8:30, so nothing shows at 5:00.
        if (c.key_at_ms >= 0) {
            limits.Key(c.key_at_ms);
        }
        EXPECT_EQ(!limits.Warning(c.now_ms).empty(), c.warns) << c.what;
        EXPECT_EQ(limits.Due(c.now_ms), c.due) << c.what;
    }
}

TEST(CallLimits, NextChangeIsTheNextWarningOrEnd)
{
    constexpr int64_t Min = 60'000;
    // The clock starts at 1000 rather than 0, so an answer counted from the start instead of given
    // as an absolute time would not match.
    CallLimits limits(1000, 10 * Min, 5 * Min);
    EXPECT_EQ(limits.NextChangeMs(1000), 1000 + 4 * Min); // idle warning
    limits.Key(1000 + 3 * Min);
    EXPECT_EQ(limits.NextChangeMs(1000 + 3 * Min), 1000 + 7 * Min); // idle warning again
    // Asked at the very moment of a warning, the answer is the change after it and not the same
    // moment again.
    EXPECT_EQ(limits.NextChangeMs(1000 + 7 * Min), 1000 + 8 * Min); // idle end
    // A key one millisecond before the idle end pushes the idle warning to just under 12 minutes,
    // behind both the time warning at 9 and the time end at 10.
    limits.Key(1000 + 8 * Min - 1);
    EXPECT_EQ(limits.NextChangeMs(1000 + 8 * Min), 1000 + 9 * Min); // time warning
    EXPECT_EQ(limits.NextChangeMs(1000 + 9 * Min), 1000 + 10 * Min);
    EXPECT_EQ(CallLimits(0, -1, 0).NextChangeMs(0), -1);
}

} // namespace
} // namespace korveld
