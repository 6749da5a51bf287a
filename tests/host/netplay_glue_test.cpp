#include "host/netplay_glue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/netplay_timing.h"

namespace {

TEST(NetplayGlue, ScriptedTestPad) {
    // Before the first tick nothing is pressed; with hold, button bit 14 from it on.
    EXPECT_EQ(netplay_test_input_pad(11, 100, false, 99).buttons, 0xFFFF);
    EXPECT_EQ(netplay_test_input_pad(11, 100, true, 99).buttons, 0xFFFF);
    EXPECT_EQ(netplay_test_input_pad(11, 100, true, 100).buttons, 0xBFFF);
    // The script presses one direction and one face button, or nothing, and holds it for 8 ticks.
    int pressed = 0;
    for (uint32_t t = 0; t < 800; t += 8) {
        const PsxNetPad p = netplay_test_input_pad(29, 0, false, t);
        EXPECT_EQ(p.mode, 1);
        EXPECT_EQ(p.normalized, 1);
        EXPECT_EQ(p.sticks[0], 0x80);
        for (uint32_t k = 1; k < 8; ++k) EXPECT_EQ(netplay_test_input_pad(29, 0, false, t + k).buttons, p.buttons);
        if (p.buttons == 0xFFFF) continue;
        ++pressed;
        const uint16_t down = uint16_t(~p.buttons);
        EXPECT_EQ(__builtin_popcount(down & 0x00F0), 1) << t;
        EXPECT_EQ(__builtin_popcount(down & 0xF000), 1) << t;
        EXPECT_EQ(down & 0x0F0F, 0) << t;
    }
    EXPECT_GT(pressed, 20);
    EXPECT_LT(pressed, 80);
    // Another seed is another script.
    int differ = 0;
    for (uint32_t t = 0; t < 800; t += 8)
        differ += netplay_test_input_pad(11, 0, false, t).buttons != netplay_test_input_pad(29, 0, false, t).buttons;
    EXPECT_GT(differ, 10);
}

TEST(NetplayGlue, AdmitStallLimit) {
    struct {
        const char* text;
        uint32_t ms;
    } cases[] = {{nullptr, 20000}, {"", 20000}, {"1000", 20000}, {"5000", 5000}, {"600000", 600000}, {"600001", 20000}};
    for (const auto& c : cases) EXPECT_EQ(netplay_admit_stall_limit_from_text(c.text), c.ms) << (c.text ? c.text : "null");
}

}  // namespace

namespace {

TEST(NetplayGlue, AspectCodesOfTheCommit) {
    struct Case {
        int64_t num, den;
        int code;
    };
    for (const Case& c : {Case{21, 9, 2}, Case{42, 18, 2}, Case{16, 9, 1}, Case{4, 3, 0}, Case{64, 27, 0},
                          Case{0, 9, 0}, Case{21, 0, 0}, Case{-21, -9, 0}})
        EXPECT_EQ(netplay_aspect_code(c.num, c.den), c.code) << c.num << ":" << c.den;
}

}  // namespace

namespace {

// The timing line's figures: per-frame milliseconds, replayed ticks per 100 frames, and the 95th
// percentile and largest of the present gaps (index (n - 1) * 95 / 100 of the sorted gaps).
TEST(NetplayGlue, TimingFigures) {
    struct Case {
        uint64_t guest_ns, admit_ns, frames, replay;
        std::vector<uint32_t> gaps;
        double guest_ms, admit_ms, replay_pct;
        uint32_t p95, max;
    };
    const Case cases[] = {
        {40000000, 6000000, 4, 2, {30, 10, 20}, 10.0, 1.5, 50.0, 20, 30},
        {16700000, 0, 1, 0, {}, 16.7, 0.0, 0.0, 0, 0},
        {0, 0, 0, 5, {17}, 0.0, 0.0, 0.0, 17, 17},
        {100000000, 100000000, 100, 300, {}, 1.0, 1.0, 300.0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> gaps = c.gaps;
        const NetplayTimingFigures f =
            netplay_timing_figures(c.guest_ns, c.admit_ns, c.frames, c.replay, gaps.data(), uint32_t(gaps.size()));
        EXPECT_NEAR(f.guest_ms, c.guest_ms, 1e-9) << c.frames;
        EXPECT_NEAR(f.admit_ms, c.admit_ms, 1e-9) << c.frames;
        EXPECT_NEAR(f.replay_pct, c.replay_pct, 1e-9) << c.frames;
        EXPECT_EQ(f.gap_p95_ms, c.p95) << c.frames;
        EXPECT_EQ(f.gap_max_ms, c.max) << c.frames;
        EXPECT_EQ(f.frames, c.frames);
    }
    // Twenty gaps: the 95th percentile is the 19th smallest, not the largest.
    std::vector<uint32_t> twenty;
    for (uint32_t g = 20; g >= 1; --g) twenty.push_back(g);
    const NetplayTimingFigures f = netplay_timing_figures(0, 0, 1, 0, twenty.data(), 20);
    EXPECT_EQ(f.gap_p95_ms, 19u);
    EXPECT_EQ(f.gap_max_ms, 20u);
}

}  // namespace

namespace {

// A wait repeats the last picture once the next one, the tick's work away, would come later than a
// period after it; never in the first half of the period, and never without a picture or a period.
TEST(NetplayGlue, TheHeldPictureIsRepeatedWhenTheNextOneWouldComeLate) {
    struct Case {
        const char* what;
        uint64_t now, last, period, next;
        bool due;
    };
    const uint64_t ms = 1000000;
    const Case cases[] = {
        {"just shown", 100 * ms, 100 * ms, 16 * ms, 6 * ms, false},
        {"the work still fits", 109 * ms, 100 * ms, 16 * ms, 6 * ms, false},
        {"the work would end past the period", 110 * ms, 100 * ms, 16 * ms, 6 * ms, true},
        {"the period has passed", 117 * ms, 100 * ms, 16 * ms, 0, true},
        {"a tick longer than a period: not before half of it", 107 * ms, 100 * ms, 16 * ms, 30 * ms, false},
        {"a tick longer than a period: from half of it", 108 * ms, 100 * ms, 16 * ms, 30 * ms, true},
        {"no picture yet", 117 * ms, 0, 16 * ms, 0, false},
        {"no period", 117 * ms, 100 * ms, 0, 0, false},
        {"a clock behind the picture", 99 * ms, 100 * ms, 16 * ms, 30 * ms, false},
    };
    for (const Case& c : cases) EXPECT_EQ(netplay_hold_due(c.now, c.last, c.period, c.next), c.due) << c.what;
}

// A wait sleeps to the moment its repeat falls due: the first nanosecond the rule above holds.
TEST(NetplayGlue, AWaitKnowsWhenItsRepeatFallsDue) {
    struct Case {
        const char* what;
        uint64_t last, period, next;
    };
    const uint64_t ms = 1000000;
    const Case cases[] = {
        {"live play: the period's end", 100 * ms, 16 * ms, 0},
        {"a tick's work before the period's end", 100 * ms, 16 * ms, 6 * ms},
        {"a tick longer than a period: half of it", 100 * ms, 16 * ms, 30 * ms},
        {"an odd period: half of it, rounded down", 100 * ms, 16 * ms + 1, 30 * ms},
    };
    for (const Case& c : cases) {
        const uint64_t at = netplay_hold_due_at(c.last, c.period, c.next);
        EXPECT_FALSE(netplay_hold_due(at - 1, c.last, c.period, c.next)) << c.what;
        EXPECT_TRUE(netplay_hold_due(at, c.last, c.period, c.next)) << c.what;
    }
    EXPECT_EQ(netplay_hold_due_at(0, 16 * ms, 0), UINT64_MAX);
    EXPECT_EQ(netplay_hold_due_at(100 * ms, 0, 0), UINT64_MAX);
}

// Gaps are counted between presents' ends, so a repeat starts its own present's time before the
// period ends; a present longer than half a period still waits half of it.
TEST(NetplayGlue, ARepeatIsAimedToEndWhenThePeriodDoes) {
    struct Case {
        uint64_t period, present, aim;
    };
    const uint64_t us = 1000;
    const Case cases[] = {
        {16683 * us, 900 * us, 15783 * us},
        {16683 * us, 0, 16683 * us},
        {16682 * us, 9000 * us, 8341 * us},
        {0, 900 * us, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(netplay_hold_aim(c.period, c.present), c.aim) << c.present;
    // A pacer wait released after the period repeats at the aim, once it falls within the next poll.
    const uint64_t last = 100000 * us, aim = netplay_hold_aim(16683 * us, 900 * us);
    uint64_t wait = 0;
    EXPECT_FALSE(netplay_period_hold_due(last + 14000 * us, last, aim, 20000 * us, 1100 * us, &wait));
    EXPECT_TRUE(netplay_period_hold_due(last + 15000 * us, last, aim, 20000 * us, 1100 * us, &wait));
    EXPECT_EQ(last + 15000 * us + wait + 900 * us, last + 16683 * us);
}

// The tick's work is a high water mark: a costly tick raises it at once, cheaper ones lower it an
// eighth of the difference a tick.
TEST(NetplayGlue, TheTickWorkEstimateRisesAtOnceAndSinksSlowly) {
    struct Case {
        uint64_t estimate, tick, next;
    };
    const Case cases[] = {{0, 4000, 4000}, {4000, 9000, 9000}, {9000, 1000, 8000}, {8000, 8000, 8000}, {9, 1, 8}};
    for (const Case& c : cases) EXPECT_EQ(netplay_tick_work_step(c.estimate, c.tick), c.next) << c.estimate;
}

// The work at a replay's tip comes once a correction and takes many ticks' time: kept apart, it
// leaves the replayed ticks' estimate (and so how often a replay repeats its picture) as it was.
TEST(NetplayGlue, TheTipsWorkIsEstimatedApartFromTheTicks) {
    const uint64_t ms = 1000000;
    netplay_timing_session_reset();
    EXPECT_EQ(netplay_tip_work_estimate_ns(), 0u);
    netplay_note_tick_work(true, 1 * ms);
    netplay_note_tip_work(12 * ms);
    EXPECT_EQ(netplay_tick_work_estimate_ns(), 1 * ms);
    EXPECT_EQ(netplay_tip_work_estimate_ns(), 12 * ms);
    netplay_note_tip_work(4 * ms);
    EXPECT_EQ(netplay_tip_work_estimate_ns(), 11 * ms);
    // A tip held far longer than a frame (a stalled link) says nothing of its work.
    netplay_note_tip_work(500 * ms);
    EXPECT_EQ(netplay_tip_work_estimate_ns(), 11 * ms);
    netplay_timing_session_reset();
    EXPECT_EQ(netplay_tip_work_estimate_ns(), 0u);
    EXPECT_EQ(netplay_tick_work_estimate_ns(), 0u);
}

}  // namespace

namespace {

// A catching-up tick leaves its picture out only while the next one still comes within the period.
TEST(NetplayGlue, ACatchUpTickLeavesItsPictureOutWhileTheNextOneComesInTime) {
    struct Case {
        const char* what;
        uint64_t now, last, period, next;
        bool skip;
    };
    const uint64_t ms = 1000000;
    const Case cases[] = {
        {"a third of a period after the last picture", 105 * ms, 100 * ms, 16 * ms, 6 * ms, true},
        {"the next one would just miss the period", 110 * ms, 100 * ms, 16 * ms, 6 * ms, false},
        {"the period is over", 116 * ms, 100 * ms, 16 * ms, 0, false},
        {"no picture yet", 105 * ms, 0, 16 * ms, 6 * ms, false},
        {"no period", 105 * ms, 100 * ms, 0, 6 * ms, false},
        {"a clock behind the picture", 99 * ms, 100 * ms, 16 * ms, 6 * ms, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netplay_catchup_present_skippable(c.now, c.last, c.period, c.next), c.skip) << c.what;
}

}  // namespace

namespace {

// The pacer's wait knows its release: a release later than a period after the last picture shows
// that picture again at the period's end, once that end is within the wait's next poll.
TEST(NetplayGlue, APacerWaitPastThePeriodRepeatsThePictureAtItsEnd) {
    struct Case {
        const char* what;
        uint64_t now, last, left;
        bool due;
        uint64_t wait;
    };
    const uint64_t ms = 1000000, period = 16 * ms, slice = ms;
    const Case cases[] = {
        {"the release comes within the period", 105 * ms, 100 * ms, 10 * ms, false, 0},
        {"a release a period late, early in the wait", 105 * ms, 100 * ms, 27 * ms, false, 0},
        {"a release a period late, the end within a poll", 115 * ms + ms / 2, 100 * ms, 17 * ms, true, ms / 2},
        {"the period's end already passed", 117 * ms, 100 * ms, 5 * ms, true, 0},
        {"no picture yet", 117 * ms, 0, 5 * ms, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t wait = 0;
        EXPECT_EQ(netplay_period_hold_due(c.now, c.last, period, c.left, slice, &wait), c.due) << c.what;
        EXPECT_EQ(wait, c.wait) << c.what;
    }
}

}  // namespace
