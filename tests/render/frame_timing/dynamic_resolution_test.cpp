/*
 * Drives two resolution controllers with made-up timing samples and checks the scale they choose,
 * the reason text and the counters. Each harness owns a controller and a simulated clock, so no
 * test waits for real time: a frame moves the clock on, then hands over one sample, and two frames
 * fill a window. Controller state carries over between windows, so the number and order of calls
 * in a test decide when a step falls. The interval tests vary load and lateness; the render-thread
 * tests also vary the number of frames rendered and the queue share.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/dynamic_resolution.h"

namespace {

// The frame-interval controller fed on a clock of its own: each window is two quarter-second
// frames (0.5 s), so loads are exact.
struct IntervalRun {
    DynresController c{};
    double now = 100.0;
    explicit IntervalRun(int start, int min_scale = 1, int max_scale = 8) {
        dynres_init(&c, nullptr, min_scale, max_scale, start);
    }
    // The load is a share of the target: 0.95 at 0.25 s reports 0.2375 s of work. A late frame
    // reports an interval of 0.3 s, yet the clock still advances by the plain 0.25 s, so late
    // frames do not shift the window boundaries.
    int frame(double load, bool late = false, double target = 0.25) {
        const DynresSample s{target, late ? target * 1.2 : target, load * target, 0};
        now += target;
        return dynres_sample(&c, now, &s);
    }
    // The late argument counts late frames: 1 marks only the first frame, 2 marks both. The
    // decision is read from the second frame, the one that completes the window.
    int window(double load, int late = 0) {
        frame(load, late > 0);
        return frame(load, late > 1);
    }
    std::string reason() const { return c.reason; }
};

TEST(DynresInterval, BusyWindowsStepDown) {
    {
        IntervalRun r(4);
        EXPECT_EQ(r.window(0.95), 4);  // one busy window without late frames: stays
        EXPECT_EQ(r.window(0.95), 3);  // 0.95 x (9/16 x 0.6 + 0.4) = 0.70
        EXPECT_EQ(r.reason(), "busy for two windows");
        EXPECT_EQ(r.c.downs, 1u);
    }
    {
        IntervalRun r(4);
        EXPECT_EQ(r.window(0.9, 2), 3);
        EXPECT_EQ(r.reason(), "busy with late frames");
    }
    {
        IntervalRun r(4);
        EXPECT_EQ(r.window(0.9, 1), 4);  // one late frame is not enough
        EXPECT_EQ(r.window(0.5), 4);
    }
}

TEST(DynresInterval, GapHoldsAndDiscards) {
    IntervalRun r(4);
    // Half a window is pending when the gap arrives, which gives the gap something to discard.
    r.frame(0.95);
    const DynresSample gap{0.25, 0.25 * 4.5, 0.2, 0};
    r.now += 1.125;
    EXPECT_EQ(dynres_sample(&r.c, r.now, &gap), 4);
    EXPECT_EQ(r.reason(), "gap");
    EXPECT_DOUBLE_EQ(r.c.hold_until, r.now + 1.0);
    EXPECT_EQ(r.c.discards, 1u);
    // Four frames of 0.25 s end exactly at the end of the 1 s hold.
    for (int i = 0; i < 4; i++) r.frame(0.95);  // inside the hold: nothing counts
    EXPECT_EQ(r.c.windows, 0u);
    // Two full busy windows are needed again, so the busy frame from before the gap has not been
    // carried over.
    EXPECT_EQ(r.window(0.95), 4);
    EXPECT_EQ(r.window(0.95), 3);
}

TEST(DynresInterval, UselessDownStepIsUndoneAndBlocksDownSteps) {
    IntervalRun r(4);
    r.window(0.95);
    ASSERT_EQ(r.window(0.95), 3);
    r.window(0.94);  // the first window after a step is not judged
    // The load went only from 0.95 to 0.94 after the step from 4 to 3, so the step is judged
    // useless here. The scale stays at 3 for now; the undo follows two windows later.
    EXPECT_EQ(r.window(0.94), 3);
    EXPECT_EQ(r.reason(), "down step did not lower the load (not resolution-bound)");
    const double failed_at = r.now;
    EXPECT_DOUBLE_EQ(r.c.nb_block_until, failed_at + 30.0);
    EXPECT_EQ(r.window(0.94), 3);
    EXPECT_EQ(r.window(0.94), 4);  // 1 s later
    EXPECT_EQ(r.reason(), "undo");
    EXPECT_EQ(r.c.undos, 1u);
    // Busy at 4, but down steps wait out the block; the next failure blocks for 60 s.
    while (r.now + 0.5 < failed_at + 30.0 - 1e-9) ASSERT_EQ(r.window(0.95), 4) << r.now - failed_at;
    // The loop above stops after the window that ends at 29.5 s, its 1e-9 absorbing rounding in
    // the clock. This window ends at 30 s, when the block has run out.
    EXPECT_EQ(r.window(0.95), 3);
    r.window(0.94);
    r.window(0.94);
    EXPECT_EQ(r.reason(), "down step did not lower the load (not resolution-bound)");
    EXPECT_DOUBLE_EQ(r.c.nb_block_until, r.now + 60.0);
}

TEST(DynresInterval, UpBlocksDoubleAtEachOscillation) {
    IntervalRun r(3);
    const double want[] = {10, 20, 40, 80, 160, 160};
    for (double block : want) {
        // One deadline covers both loops of a round. It lies well beyond the longest block of 160
        // s, so a controller that stops stepping fails the assertions instead of hanging the test.
        const double give_up = r.now + 400.0;
        while (r.c.scale != 4 && r.now < give_up) r.frame(0.3);
        ASSERT_EQ(r.c.scale, 4) << "never stepped up before the " << block << " s block";
        EXPECT_EQ(r.reason(), "headroom");
        while (r.c.scale == 4 && r.now < give_up) r.frame(0.95);
        ASSERT_EQ(r.c.scale, 3);
        // Reading the block at the very frame of the down step gives its full length. The repeated
        // 160 in the table checks that the doubling is capped.
        EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&r.c, 4, r.now), block);
    }
    EXPECT_EQ(r.c.osc_blocks, 6u);
}

TEST(DynresInterval, InitClampsAndForceHolds) {
    // The rows cover a maximum cut to 32, a minimum raised to 1, a start below and above the
    // range, and a minimum above the maximum, which collapses the range to 4..4.
    struct Case {
        int min, max, start;
        int want_min, want_max, want_scale;
    } cases[] = {{1, 40, 4, 1, 32, 4}, {0, 8, 4, 1, 8, 4}, {2, 8, 1, 2, 8, 2}, {1, 8, 20, 1, 8, 8}, {9, 4, 6, 4, 4, 4}};
    for (const Case& k : cases) {
        DynresController c;
        EXPECT_STREQ(dynres_init(&c, nullptr, k.min, k.max, k.start), "start");
        EXPECT_EQ(c.min_scale, k.want_min);
        EXPECT_EQ(c.max_scale, k.want_max);
        EXPECT_EQ(c.scale, k.want_scale);
        EXPECT_EQ(c.last_step_s, -1e9);
    }
    IntervalRun r(4);
    EXPECT_EQ(dynres_force(&r.c, 12), 8);
    EXPECT_EQ(r.reason(), "forced");
    // A forced scale ignores even overload with late frames. Releasing it below keeps the scale at
    // 8 and only lets the controller decide again.
    for (int i = 0; i < 6; i++) EXPECT_EQ(r.window(1.5, 2), 8);
    EXPECT_EQ(dynres_force(&r.c, 0), 8);
    EXPECT_EQ(r.reason(), "force released");
    // Scale 6 predicts 0.95 x (36/64 x 0.6 + 0.4) = 0.70, so one decision can skip a scale.
    EXPECT_EQ(r.window(0.95, 2), 6);  // 7 would predict 0.82

    double cost = 0.0;
    EXPECT_EQ(dynres_note_step_cost(&cost, 10.0), 0.0);
    EXPECT_DOUBLE_EQ(dynres_note_step_cost(&cost, -1.0), 3.0);
    EXPECT_DOUBLE_EQ(cost, 3.0);
}

// The render-thread controller: windows of two eighth-second frames (0.25 s).
struct RenderRun {
    DynrtController c{};
    double now = 100.0;
    explicit RenderRun(int start, bool fast = true) {
        DynrtParams p;
        dynrt_default_params(&p);
        if (!fast) p.fast_window_s = 0.0;
        dynrt_init(&c, &p, 1, 16, start);
    }
    // The load is the cost per rendered frame as a share of the 0.125 s interval, and it is
    // multiplied by the frame count: with zero frames the reported cost is 0 whatever the load.
    // The queue share is taken of the elapsed time, which the last argument stretches.
    int frame(double load, double bp_share = 0.0, int frames = 1, double elapsed = 1.0) {
        const double t = 0.125;
        const DynrtSample s{t, t * elapsed, frames, load * t * frames, bp_share * t * elapsed, 0, 0.0};
        now += t * elapsed;
        return dynrt_sample(&c, now, &s);
    }
    int window(double load, double bp_share = 0.0, int frames = 1, double elapsed = 1.0) {
        frame(load, bp_share, frames, elapsed);
        return frame(load, bp_share, frames, elapsed);
    }
    std::string reason() const { return c.reason; }
};

TEST(DynresRenderThread, OverBudgetAndQueueFull) {
    {
        RenderRun r(8);
        EXPECT_EQ(r.window(2.0), 4);  // 25/64 x 2.0 = 0.781 is above 0.78, 16/64 x 2.0 is not
        EXPECT_EQ(r.reason(), "fast descent (predicted from area)");
        EXPECT_EQ(r.c.fast_descents, 1u);
    }
    for (bool fast : {true, false}) {
        RenderRun r(8, fast);
        EXPECT_EQ(r.window(0.9), 8);  // over budget, but under the interval: wait a window
        EXPECT_EQ(r.reason(), "render cost over budget");
        EXPECT_EQ(r.window(0.9), 7);
    }
    {
        RenderRun r(8, false);
        EXPECT_EQ(r.window(1.2), 7);  // over the interval: at once, one scale without fast descent
        EXPECT_EQ(r.reason(), "render cost over the interval");
    }
    {
        RenderRun r(8);
        // A load of 0.4 alone is no reason to step down; 5% of the time on the full queue is
        // enough.
        EXPECT_EQ(r.window(0.4, 0.05), 7);
        EXPECT_EQ(r.reason(), "queue full (render thread behind)");
    }
    {
        RenderRun r(1);
        EXPECT_EQ(r.window(1.5), 1);
        EXPECT_EQ(r.reason(), "over budget at the floor");
    }
}

TEST(DynresRenderThread, ThinAndGuestBoundWindowsNeverStepDown) {
    RenderRun r(8);
    EXPECT_EQ(r.window(3.0, 0.0, 0), 8);  // nothing rendered
    EXPECT_EQ(r.c.thin_windows, 1u);
    EXPECT_EQ(r.c.have_window, 0);
    // Slow frames with a free queue and rendering cheaper than the frame: the guest is slow.
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.window(0.95, 0.0, 1, 1.2), 8);
    // The same load without the stretched frames would count as over budget, since 0.9 already
    // does in the tests above. At 1.2 times the interval a frame lasts 0.15 s against about 0.119
    // s of rendering.
    EXPECT_EQ(r.reason(), "guest-bound (no step)");
    EXPECT_EQ(r.c.guest_bound, 1);
    EXPECT_EQ(r.c.guest_windows, 8u);
    EXPECT_EQ(r.c.downs, 0u);
}

TEST(DynresRenderThread, TwoFailedDownStepsAreUndoneAndBlocked) {
    RenderRun r(8, false);
    r.window(0.9);
    ASSERT_EQ(r.window(0.9), 7);
    r.window(0.89);  // the first window after the step is not judged
    EXPECT_EQ(r.window(0.89), 6);  // one strike, and the second over-budget window steps again
    EXPECT_EQ(r.c.strike, 1);
    r.window(0.88);
    // The second strike takes back both steps at once, from 6 to 8 rather than to 7.
    EXPECT_EQ(r.window(0.88), 8);
    EXPECT_EQ(r.reason(), "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_DOUBLE_EQ(r.c.nb_block_until, r.now + 20.0);
    EXPECT_EQ(r.c.undos, 1u);
    // Twenty windows cover 5 s, well inside the 20 s block.
    for (int i = 0; i < 20; i++) EXPECT_EQ(r.window(0.9), 8);  // blocked
}

TEST(DynresRenderThread, HeadroomStepsUpAndDescentTargetIsPureArea) {
    RenderRun r(4);
    int scale = 4;
    for (int i = 0; i < 40 && scale == 4; i++) scale = r.window(0.2);
    EXPECT_EQ(scale, 5);
    EXPECT_EQ(r.reason(), "headroom");
    EXPECT_EQ(r.c.ups, 1u);
    // The scale to descend from is an argument, so the controller's own scale of 5 plays no part.
    // With no fixed share in the prediction, scale 4 gives 16/64 x 2.0 = 0.5. At a load of 100
    // even scale 1 predicts 1.56, and the floor is returned.
    EXPECT_EQ(dynrt_descent_target(&r.c, 2.0, 8), 4);
    EXPECT_EQ(dynrt_descent_target(&r.c, 100.0, 8), 1);
    EXPECT_EQ(dynrt_force(&r.c, 2), 2);
    EXPECT_EQ(r.window(3.0), 2);
}

}  // namespace
