/*
 * Checks the arithmetic that spaces presents between guest frames, with made-up tick counts in
 * place of a real clock. A schedule is begun once per guest frame, then emptied either by next,
 * which hands out a tick and a blend per slot, or by due, which picks a slot by the current time
 * and leaves it pending until consume. The struct carries its planned end into the following
 * begin, so a second begin on it tests that carried state. The flip tracker and the sleep helper
 * are tested apart from it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/frame_interpolation.h"

namespace {
// One tick is 100 ns, so a 60 Hz frame is 166,666.67 ticks and the fraction exposes lost rounding.
constexpr uint64_t kFreq = 10'000'000;

// 144 / 60 = 2.4 presents per guest frame on one grid: a fresh start presents one step after now,
// so the frames carry 2, 2 and then 3 slots, each inside its own interval.
TEST(InterpolationSchedule, SixtyOnOneFortyFourKeepsOneGrid) {
    FrameInterpolationSchedule s{};
    uint64_t now = 1'000'000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 60.0, 144.0), 1);
    EXPECT_NEAR(s.interval_end - s.interval_start, 166'666.67, 0.01);
    EXPECT_NEAR(s.present_step, 69'444.44, 0.01);
    const int want_slots[] = {2, 2, 3};
    // Kept across frames, so ticks must also rise over an interval boundary. The first slots fall
    // near 1,069,444 and 1,138,889; the next, 1,208,333, lies past the end at 1,166,667 and so
    // belongs to frame 1.
    uint64_t previous = 0;
    for (int frame = 0; frame < 3; frame++) {
        if (frame > 0) {
            // The end comes back in whole ticks while the schedule keeps the fraction. An interval
            // restarted from now would be off by at least a third of a tick, which the 0.01
            // tolerance below catches.
            now = frame_interpolation_schedule_end(&s);
            ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 60.0, 144.0), 1);
            EXPECT_NEAR(s.interval_start, 1'000'000 + frame * 166'666.67, 0.01);  // continues seamlessly
        }
        int slots = 0;
        uint64_t tick = 0;
        float blend = -1.0f;
        while (frame_interpolation_schedule_next(&s, now, &tick, &blend)) {
            slots++;
            EXPECT_GT(tick, previous);
            EXPECT_LE(tick, frame_interpolation_schedule_end(&s));
            EXPECT_GT(blend, 0.0f);
            EXPECT_LE(blend, 1.0f);
            previous = tick;
            // An assertion that returns, so a schedule that never runs dry cannot loop forever.
            ASSERT_LE(slots, 3);
        }
        EXPECT_EQ(slots, want_slots[frame]) << "frame " << frame;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, now, &tick, &blend), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 1'500'000u);
}

TEST(InterpolationSchedule, RefusedRatesClearTheSchedule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In order: guest faster than host, guest too slow, host too fast, no tick rate, two values
    // that are not finite, and a counter so coarse that a 144 Hz step is 0.07 tick.
    struct Case {
        uint64_t freq;
        double guest, host;
    } cases[] = {{kFreq, 120, 60}, {kFreq, 0.5, 60}, {kFreq, 60, 2000}, {0, 60, 144}, {kFreq, nan, 144},
                 {kFreq, 60, INFINITY}, {10, 5, 144}};
    for (const Case& c : cases) {
        FrameInterpolationSchedule s{};
        // A good begin first fills the fields, so the zeros below come from the refusal and not
        // from the initialiser.
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 500, kFreq, 60.0, 144.0), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 600, c.freq, c.guest, c.host), 0) << c.guest << "/" << c.host;
        EXPECT_EQ(s.present_step, 0.0);
        EXPECT_EQ(s.anchor_end, 0.0);
        EXPECT_EQ(s.interval_end, 0.0);
        uint64_t tick;
        float blend;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 600, &tick, &blend), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kFreq, 60, 144), 0);
}

TEST(InterpolationSchedule, LateBeginRestartsAndPhasesClamp) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1'000'000, kFreq, 60.0, 144.0), 1);
    const double frame = kFreq / 60.0;
    // About 1,833,343: just over four guest frames past the planned end of 1,166,667. The old grid
    // is dropped and the interval starts at now.
    const uint64_t late = uint64_t(s.anchor_end + 4 * frame) + 10;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 60.0, 144.0), 1);
    EXPECT_EQ(s.interval_start, double(late));
    EXPECT_DOUBLE_EQ(s.next_present, double(late) + kFreq / 144.0);

    // A high phase below the low one is raised to it; the later call shows both held to 0..1.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kFreq, 60.0, 144.0, 0.5, 0.25), 1);
    EXPECT_EQ(s.phase_low, 0.5);
    EXPECT_EQ(s.phase_high, 0.5);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late, kFreq, 60.0, 144.0, -1.0, 7.0), 1);
    EXPECT_EQ(s.phase_low, 0.0);
    EXPECT_EQ(s.phase_high, 1.0);
}

TEST(InterpolationSchedule, DueSkipsOverdueSlotsUpToTheLimit) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0 + 1, 1000, 10.0, 100.0), 1);  // step 10, frame 100
    uint64_t tick = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 5, 1000, &tick), 0);  // next slot at 11
    // Slots lie at 11, 21, 31, 41 and 51. At 45 the latest one already due is 41, and the earlier
    // three are skipped.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 45, 1000, &tick), 1);
    EXPECT_EQ(tick, 41u);
    frame_interpolation_schedule_consume(&s);
    // By time alone 71 would be due, but the limit of 60 stops the skipping at 51.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 80, 60, &tick), 1);  // never past the limit
    EXPECT_EQ(tick, 51u);
    frame_interpolation_schedule_reset(&s);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 80, 1000, &tick), 0);
}

TEST(FlipTracker, LearnsVBlanksPerFrame) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    float phase = -1, next = -1;
    // Nothing is learned before a second flip, so one VBlank is taken to span the whole frame.
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &phase, &next), 0u);
    EXPECT_EQ(phase, 0.0f);
    EXPECT_EQ(next, 1.0f);
    frame_flip_tracker_vblank(&t, 0, &phase, &next);
    frame_flip_tracker_vblank(&t, 0, &phase, &next);
    // Second flip after three VBlanks: phases 0, 1/3, 2/3.
    const float want[] = {0.0f, 1.0f / 3, 2.0f / 3};
    for (int i = 0; i < 6; i++) {
        frame_flip_tracker_vblank(&t, i % 3 == 0, &phase, &next);
        EXPECT_FLOAT_EQ(phase, want[i % 3]) << i;
        EXPECT_FLOAT_EQ(next, want[i % 3] + 1.0f / 3) << i;
    }
    EXPECT_EQ(t.vblanks_per_frame, 3u);
    EXPECT_EQ(t.flips, 3u);
    // A game that stops flipping stays at phase 1 and the index stops at 0xFFFF.
    for (int i = 0; i < 70000; i++) frame_flip_tracker_vblank(&t, 0, &phase, &next);
    EXPECT_EQ(phase, 1.0f);
    EXPECT_EQ(t.vblank_index, 0xFFFFu);
    // A long gap is learned as 4 at most.
    frame_flip_tracker_vblank(&t, 1, &phase, &next);
    EXPECT_EQ(t.vblanks_per_frame, 4u);
    EXPECT_FLOAT_EQ(next, 0.25f);

    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &phase, &next), 0u);
    EXPECT_EQ(phase, 0.0f);
    EXPECT_EQ(next, 1.0f);
    // Equal number pairs mean no new frame; a set second argument, or 7 against 6, is enough to
    // report one.
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 6), 1);
}

TEST(FramePacing, SleepLeavesAMargin) {
    EXPECT_EQ(frame_pacing_sleep_ms(100, 100, 1000, 1000), 0u);
    EXPECT_EQ(frame_pacing_sleep_ms(100, 200, 0, 1000), 0u);
    // One second is 1000 ms, less 1 ms of margin. Likewise 50,000 ticks are 5 ms and give 4, and
    // 1.5 ms leaves no whole millisecond to sleep.
    EXPECT_EQ(frame_pacing_sleep_ms(0, 10'000'000, kFreq, kFreq), 999u);
    EXPECT_EQ(frame_pacing_sleep_ms(0, 10'000'000, kFreq, 50'000), 4u);  // held to max_ticks
    EXPECT_EQ(frame_pacing_sleep_ms(0, 15'000, kFreq, kFreq), 0u);
}

}  // namespace
