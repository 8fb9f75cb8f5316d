// Fades on the headless host: every palette load and every pause is recorded, so the
// number of steps, what each step shows and how a waiting key cuts a fade-in short are
// checked exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/headless_host.h"
#include "console/key_codes.h"
#include "stage/palette_fader.h"

namespace korveld {
namespace {

// `orig` lowered by `k` units per component, not below 0.
Dac Lowered(const Dac& orig, int k)
{
    Dac out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // The subtraction is done in int, so 5 lowered by 7 gives -2 and is raised to 0. In
        // uint8_t it would wrap to 254.
        out[i] = static_cast<uint8_t>(std::max(0, orig[i] - k));
    }
    return out;
}

// `orig` with every component capped at `level`.
Dac Capped(const Dac& orig, int level)
{
    Dac out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // The explicit int is needed because the two arguments have different types. At level 10 a
        // component of 63 becomes 10 and one of 7 stays 7.
        out[i] = static_cast<uint8_t>(std::min<int>(orig[i], level));
    }
    return out;
}

// Components run from 0 to 63 in these tests, so 0 gives black and 63 full white.
Dac Filled(uint8_t value)
{
    Dac dac{};
    dac.fill(value);
    return dac;
}

// A palette whose brightest component is 5 and whose other components differ.
Dac Dim()
{
    Dac dac{};
    for (size_t i = 0; i < dac.size(); ++i) {
        // The values cycle through 0 to 5, so a fade of this palette takes 5 steps and its
        // components reach their ends at different steps.
        dac[i] = static_cast<uint8_t>(i % 6);
    }
    return dac;
}

// A console on a headless host with a fader that has already captured the launch palette. A test
// starts with WorkPalette equal to that palette, an empty load record and the clock at 0.
struct Rig {
    explicit Rig(const Dac& launch)
    {
        // The palette must be in force before CapturePalette reads it back from the console. This
        // write is itself recorded as a load, so the record is cleared last; otherwise the step
        // counts in the tests would be one too high.
        con.WriteDacBlock(launch);
        fader.CapturePalette(con);
        host.dac_loads().clear();
    }
    // The host is declared before con because members are constructed in order and con is built on
    // it.
    HeadlessHost host;
    Console con{host};
    PaletteFader fader;
};

TEST(PaletteFader, CaptureTakesThePaletteInForceAndSumsIt)
{
    struct Case {
        std::string name;
        Dac launch;
        // The sum of the 768 components. Full white gives 768 * 63 = 48384, which fits in 16
        // unsigned bits but not in 16 signed ones.
        uint16_t sum;
    };
    const Case cases[] = {
        {"black", Filled(0), 0},
        {"full white", Filled(63), 48384},
        {"one component",
         [] {
             Dac d{};
             // The last component, so a sum that stopped short of the end would miss it.
             d[767] = 40;
             return d;
         }(),
         40},
    };
    for (const auto& c : cases) {
        Rig rig(c.launch);
        EXPECT_EQ(rig.fader.OrigPalette, c.launch) << c.name;
        EXPECT_EQ(rig.fader.WorkPalette, c.launch) << c.name;
        EXPECT_EQ(rig.fader.OrigSum, c.sum) << c.name;
        EXPECT_TRUE(rig.host.dac_loads().empty()) << c.name << ": capturing loads nothing";
    }
}

// The number of steps equals the brightest component, since a step takes one unit off whatever is
// still above 0. A palette that is already black still gets one load and one pause.
TEST(PaletteFader, FadeOutStepsDownOneUnitToBlack)
{
    struct Case {
        std::string name;
        Dac launch;
        uint16_t ms;
        int steps;
    };
    const Case cases[] = {
        {"launch palette", StandardVgaDac(), 3, 63},
        {"full white", Filled(63), 1, 63},
        {"brightest 5", Dim(), 3, 5},
        {"already black", Filled(0), 3, 1},
        {"no pause", StandardVgaDac(), 0, 63},
    };
    for (const auto& c : cases) {
        Rig rig(c.launch);
        rig.fader.FadeOut(rig.con, c.ms);
        const auto& loads = rig.host.dac_loads();
        // This has to be an ASSERT: the loop below indexes loads up to c.steps and would read past
        // its end if there were fewer.
        ASSERT_EQ(static_cast<int>(loads.size()), c.steps) << c.name;
        for (int k = 0; k < c.steps; ++k) {
            // The first load is already one unit down; the palette on the screen is not loaded
            // again before the fade.
            EXPECT_EQ(loads[static_cast<size_t>(k)], Lowered(c.launch, k + 1))
                << c.name << ", step " << k + 1;
        }
        EXPECT_EQ(rig.fader.WorkPalette, Filled(0)) << c.name;
        // The last step is followed by a pause too, so 63 steps of 3 ms take 189 ms.
        EXPECT_EQ(rig.host.paused_ms(), c.steps * c.ms) << c.name;
        EXPECT_EQ(rig.host.NowMs(), c.steps * c.ms) << c.name;
    }
}

// A full fade-in makes one load more than it has steps. The closing load repeats the last step
// here, but it is what brings the screen to OrigPalette when a key cuts the fade.
TEST(PaletteFader, FadeInStepsUpToOrigPaletteThenLoadsIt)
{
    struct Case {
        std::string name;
        Dac launch;
        bool start_black; // faded out first; otherwise WorkPalette is already there
        uint16_t ms;
        int steps;
    };
    const Case cases[] = {
        {"launch palette", StandardVgaDac(), true, 3, 63},
        {"full white: 16-bit sums", Filled(63), true, 4, 63},
        {"brightest 5", Dim(), true, 3, 5},
        {"already there", StandardVgaDac(), false, 3, 1},
        {"no pause", StandardVgaDac(), true, 0, 63},
    };
    for (const auto& c : cases) {
        Rig rig(c.launch);
        if (c.start_black) {
            // Black is set directly, not by FadeOut, so that no loads or pauses of another fade
            // enter the record.
            rig.fader.WorkPalette = Filled(0);
        }
        rig.fader.FadeIn(rig.con, c.ms);
        const auto& loads = rig.host.dac_loads();
        ASSERT_EQ(static_cast<int>(loads.size()), c.steps + 1) << c.name;
        for (int k = 0; k < c.steps; ++k) {
            // A component rises by one per step until it meets its own level and then stays: one
            // of 20 is complete after step 20 while one of 63 goes on.
            const Dac want = c.start_black ? Capped(c.launch, k + 1) : c.launch;
            EXPECT_EQ(loads[static_cast<size_t>(k)], want) << c.name << ", step " << k + 1;
        }
        EXPECT_EQ(loads.back(), c.launch) << c.name << ": the final load";
        EXPECT_EQ(rig.fader.WorkPalette, c.launch) << c.name;
        // The closing load has no pause of its own, so the time is that of the steps alone.
        EXPECT_EQ(rig.host.paused_ms(), c.steps * c.ms) << c.name;
    }
}

// The key is looked for after a step, so even one that was waiting beforehand lets the first step
// and its pause through.
TEST(PaletteFader, WaitingKeyCutsFadeInAndStaysQueued)
{
    Rig rig(StandardVgaDac());
    rig.fader.FadeOut(rig.con, 3);
    rig.host.dac_loads().clear();
    rig.host.AddKey(KeyDown);
    ASSERT_TRUE(rig.con.KeyWaiting());

    rig.fader.FadeIn(rig.con, 3);
    const auto& loads = rig.host.dac_loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], Capped(StandardVgaDac(), 1));
    EXPECT_EQ(loads[1], StandardVgaDac());
    EXPECT_EQ(rig.con.Screen().dac, StandardVgaDac());
    // WorkPalette stays at the level the steps reached, although the screen already shows the full
    // palette. The next FadeOut starts from this level.
    EXPECT_EQ(rig.fader.WorkPalette, Capped(StandardVgaDac(), 1));
    // 189 ms for the whole fade-out and 3 ms for the single step of the fade-in.
    EXPECT_EQ(rig.host.paused_ms(), 63 * 3 + 3);
    ASSERT_TRUE(rig.con.KeyWaiting());
    EXPECT_EQ(rig.con.ReadKeyEvent(), KeyDown);
}

// Step n ends at n * ms, and the fade stops at the first step whose end is not before the key's
// time. With pauses of 3 ms, a key at 10 ms is seen after step 4, at 12 ms.
TEST(PaletteFader, KeyArrivingDuringFadeInCutsAfterThatStepsPause)
{
    struct Case {
        int64_t key_at_ms;
        uint16_t ms;
        int steps;
    };
    const Case cases[] = {
        {0, 3, 1},    // due before the first look
        {1, 3, 1},    // arrives in the first pause
        {9, 3, 3},    // arrives as the third pause ends
        {10, 3, 4},   // arrives in the fourth pause
        {30, 3, 10},  // arrives as the tenth pause ends
        {188, 3, 63}, // arrives in the last pause: the fade is complete anyway
        {500, 3, 63}, // arrives after the fade
        {5, 0, 63},   // without pauses the clock stands still and the key never comes
    };
    for (const auto& c : cases) {
        const auto at = testing::Message() << "key at " << c.key_at_ms << " ms, pause " << c.ms;
        Rig rig(StandardVgaDac());
        rig.fader.WorkPalette = Filled(0);
        rig.host.AddKey(KeyEnter, c.key_at_ms);
        rig.fader.FadeIn(rig.con, c.ms);

        const auto& loads = rig.host.dac_loads();
        ASSERT_EQ(static_cast<int>(loads.size()), c.steps + 1) << at;
        EXPECT_EQ(loads[static_cast<size_t>(c.steps - 1)], Capped(StandardVgaDac(), c.steps)) << at;
        EXPECT_EQ(loads.back(), StandardVgaDac()) << at;
        EXPECT_EQ(rig.fader.WorkPalette, Capped(StandardVgaDac(), c.steps)) << at;
        EXPECT_EQ(rig.host.NowMs(), c.steps * c.ms) << at;
    }
}

TEST(PaletteFader, FadeOutAfterACutFadeInStartsFromTheLevelReached)
{
    Rig rig(StandardVgaDac());
    rig.fader.FadeOut(rig.con, 3);
    // The time is absolute, so the 189 ms that the fade-out used must be added. Ten steps of 3 ms
    // end exactly when the key falls due.
    rig.host.AddKey(KeyEnter, rig.host.NowMs() + 30); // during the tenth step's pause
    rig.fader.FadeIn(rig.con, 3);
    ASSERT_EQ(rig.fader.WorkPalette, Capped(StandardVgaDac(), 10));

    rig.host.dac_loads().clear();
    const int64_t start = rig.host.NowMs();
    rig.fader.FadeOut(rig.con, 3);
    const auto& loads = rig.host.dac_loads();
    ASSERT_EQ(loads.size(), 10u);
    // The screen was at full brightness after the cut, yet the first load peaks at 9: FadeOut goes
    // on from WorkPalette, at level 10, and not from what is shown.
    EXPECT_EQ(*std::max_element(loads[0].begin(), loads[0].end()), 9);
    for (size_t k = 0; k < loads.size(); ++k) {
        EXPECT_EQ(loads[k], Lowered(Capped(StandardVgaDac(), 10), static_cast<int>(k) + 1))
            << "step " << k + 1;
    }
    EXPECT_EQ(rig.host.NowMs() - start, 30);
}

// One key waits from the start and one falls due at 50 ms, well inside the 189 ms. Both must still
// be queued afterwards, in their order.
TEST(PaletteFader, KeyDuringFadeOutDoesNotShortenIt)
{
    Rig rig(StandardVgaDac());
    rig.host.AddKey(KeyEsc);
    rig.host.AddKey(KeyEnter, 50);
    rig.fader.FadeOut(rig.con, 3);
    EXPECT_EQ(rig.host.dac_loads().size(), 63u);
    EXPECT_EQ(rig.host.NowMs(), 63 * 3);
    EXPECT_EQ(rig.fader.WorkPalette, Filled(0));
    EXPECT_EQ(rig.con.ReadKeyEvent(), KeyEsc);
    EXPECT_EQ(rig.con.ReadKeyEvent(), KeyEnter);
}

TEST(PaletteFader, ReducedMotionLoadsTheEndStateOnceAndKeepsTheFadesTime)
{
    enum class Fade { Out, In };
    struct Case {
        const char* name;
        Fade fade;
        Dac work; // WorkPalette before the fade
        uint16_t ms;
        int64_t key_at_ms; // -1: no key
    };
    const Case cases[] = {
        {"out from the launch palette", Fade::Out, StandardVgaDac(), 3, -1},
        {"out, already black", Fade::Out, Filled(0), 3, -1},
        {"out, a key waiting", Fade::Out, StandardVgaDac(), 3, 0},
        {"in from black", Fade::In, Filled(0), 3, -1},
        {"in, already there", Fade::In, StandardVgaDac(), 4, -1},
        {"in, a key waiting", Fade::In, Filled(0), 3, 0},
        {"in, a key in the fourth pause", Fade::In, Filled(0), 3, 10},
        {"in without pauses", Fade::In, Filled(0), 0, -1},
    };
    for (const auto& c : cases) {
        const auto at = testing::Message() << c.name;
        // The same fade twice, without and with reduced motion.
        Rig plain(StandardVgaDac());
        Rig calm(StandardVgaDac());
        // The setting is made on the console; the fader gets no call of its own and meets it
        // through con.
        calm.con.SetReducedMotion(true);
        // Pointers, because a list of Rig values would hold copies and the checks below would see
        // untouched rigs.
        for (Rig* rig : {&plain, &calm}) {
            rig->fader.WorkPalette = c.work;
            // 0 is a real arrival time, so only a negative value can mean no key.
            if (c.key_at_ms >= 0) {
                rig->host.AddKey(KeyEnter, c.key_at_ms);
            }
            if (c.fade == Fade::Out) {
                rig->fader.FadeOut(rig->con, c.ms);
            } else {
                rig->fader.FadeIn(rig->con, c.ms);
            }
        }
        const Dac end = c.fade == Fade::Out ? Filled(0) : StandardVgaDac();
        ASSERT_EQ(calm.host.dac_loads().size(), 1u) << at;
        EXPECT_EQ(calm.host.dac_loads()[0], end) << at;
        EXPECT_EQ(calm.con.Screen().dac, end) << at;
        // The time must match even when a key cuts the fade: with the key at 10 ms both rigs stop
        // at 12 ms.
        EXPECT_EQ(calm.host.NowMs(), plain.host.NowMs()) << at;
        EXPECT_EQ(calm.host.paused_ms(), plain.host.paused_ms()) << at;
        // The single load shows the end state, but WorkPalette must still hold the level the plain
        // fade reached, 4 in the cut case. A later FadeOut then lasts equally long in both modes.
        EXPECT_EQ(calm.fader.WorkPalette, plain.fader.WorkPalette) << at;
        EXPECT_EQ(calm.con.KeyWaiting(), c.key_at_ms >= 0 && c.key_at_ms <= calm.host.NowMs())
            << at;
    }
}

} // namespace
} // namespace korveld
