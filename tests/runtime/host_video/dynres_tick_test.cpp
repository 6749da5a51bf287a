/*
 * Checks the two calculations behind a dynamic resolution tick using hand-filled structures,
 * without a clock or a window. One decides whether a frame may be judged and for how long judging
 * pauses; the other turns measured times into the frame's busy time.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/video/dynres_tick.h"

namespace {

// A steady frame that causes no hold. Each case changes a copy of it, so its result comes from
// that change alone.
DynresTickFacts playing() {
    DynresTickFacts f{};
    f.game_started = f.game_started_before = true;
    f.window_w = f.seen_w = 1280;
    f.window_h = f.seen_h = 720;
    return f;
}

TEST(DynresTick, HoldsOnFramesThatMustNotBeJudged) {
    struct Case {
        const char* name;
        void (*change)(DynresTickFacts&);
        const char* reason;
        double hold;
        bool unstable;
    } cases[] = {
        {"playing", [](DynresTickFacts&) {}, "", 0.0, false},
        {"boot", [](DynresTickFacts& f) { f.game_started = false; }, "boot", 0.0, true},
        {"entry", [](DynresTickFacts& f) { f.game_started_before = false; }, "game entry", 5.0, false},
        {"entry, render thread", [](DynresTickFacts& f) { f.game_started_before = false, f.render_thread = true; },
         "game entry", 0.5, false},
        {"fast forward", [](DynresTickFacts& f) { f.fast_forward = true; }, "fast-forward", 1.0, true},
        {"movie", [](DynresTickFacts& f) { f.no_display_or_movie = true; }, "FMV or no display", 1.0, true},
        {"compile", [](DynresTickFacts& f) { f.compiling = true; }, "overlay compile", 1.0, true},
        {"resim", [](DynresTickFacts& f) { f.resim = true; }, "resim", 1.0, true},
        {"resize", [](DynresTickFacts& f) { f.window_w = 1920; }, "window resize", 1.0, false},
        {"resize in a movie", [](DynresTickFacts& f) { f.window_h = 1080, f.no_display_or_movie = true; },
         "window resize", 1.0, true},
        {"first look", [](DynresTickFacts& f) { f.seen_w = f.seen_h = 0; }, "", 0.0, false},
        {"state load", [](DynresTickFacts& f) { f.pending_hold_s = 2.0; }, "savestate load", 2.0, false},
        {"state load, render thread", [](DynresTickFacts& f) { f.pending_hold_s = 2.0, f.render_thread = true; },
         "savestate load", 0.5, false},
        {"state load at entry", [](DynresTickFacts& f) { f.pending_hold_s = 2.0, f.game_started_before = false; },
         "savestate load", 5.0, false},
    };
    // When causes overlap, one reason is named but the others still count: a resize in a movie is
    // reported as a resize yet stays unstable, and a state load at entry keeps the longer hold, 5
    // s over 2 s. A render thread shortens both to 0.5 s.
    for (const Case& c : cases) {
        DynresTickFacts f = playing();
        c.change(f);
        const DynresTickHold h = dynres_tick_hold(f);
        EXPECT_EQ(std::string(h.reason), c.reason) << c.name;
        EXPECT_DOUBLE_EQ(h.hold_s, c.hold) << c.name;
        EXPECT_EQ(h.unstable, c.unstable) << c.name;
    }
}

TEST(DynresTick, BusyTimeLeavesOutWaitsAndPresentCosts) {
    DynresTickCosts c{};
    c.period_s = 0.016;
    c.interval_s = 0.016;
    c.pass_s = 0.002;
    c.swap_s = 0.001;
    c.interp_s = 0.003;
    c.interp_count = 3;  // the first of three interpolated presents is the frame's own
    c.interp_wait_s = 0.0005;
    c.pace_wait_s = 0.004;
    c.step_s = 0.0005;
    DynresSample s = dynres_tick_sample(c, 1.1, false);
    EXPECT_DOUBLE_EQ(s.target_s, 0.016);
    EXPECT_DOUBLE_EQ(s.frame_s, 0.016);
    // Three interpolated presents took 3 ms, so the two extra ones account for 2 ms. In all 10 ms
    // come off the 16 ms interval, leaving 6 ms busy.
    EXPECT_NEAR(s.busy_s, 0.016 - 0.004 - 0.0005 - 0.001 - 0.002 - 0.002 - 0.0005, 1e-12);
    EXPECT_EQ(s.gap, 0);
    // A late frame without render passes keeps its swap as work.
    c.interval_s = 0.020;
    c.pass_s = 0.0;
    c.interp_count = 1;
    s = dynres_tick_sample(c, 1.1, true);
    // With a single present there is no extra one to take off, so 20 ms less 5 ms of waits and
    // stepping leaves 15 ms.
    EXPECT_NEAR(s.busy_s, 0.020 - 0.004 - 0.0005 - 0.0005, 1e-12);
    EXPECT_EQ(s.gap, 1);
}

}  // namespace
