#include <gtest/gtest.h>

#include <cstring>

#include "render/frame_generation_models.h"

namespace {

TEST(FgPlanning, SlotsAndPlannedRate) {
    struct Case {
        double interval, hz;
        int slots;
        double plan_hz;
    } cases[] = {
        {1.0 / 59.94, 60.0, 1, 59.94},
        {1.0 / 30.0, 60.0, 2, 60.0},
        {1.0 / 30.0, 144.0, 5, 150.0},
        {1.0 / 59.94, 144.0, 3, 3 * 59.94},
        {2.0, 240.0, 64, 32.0},
        {0.0, 60.0, 0, 60.0},
        {1.0 / 30.0, 0.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fg_slots(c.interval, c.hz), c.slots) << c.interval << " at " << c.hz;
        EXPECT_NEAR(fg_plan_hz(c.interval, c.hz), c.plan_hz, 1e-9) << c.interval << " at " << c.hz;
    }
}

TEST(FgPlanning, PlanCountsWhatTheRoomAllows) {
    struct Case {
        double interval, plan_hz, real, gen, fraction;
        int max, want;
    } cases[] = {
        {1.0 / 30, 60, 0.008, 0.004, 0.85, 15, 1},          // room for 5, capped by slots - 1
        {1.0 / 30, 150, 0.008, 0.004, 0.85, 15, 4},         // five slots: cap 4
        {1.0 / 30, 150, 0.008, 0.004, 0.85, 2, 2},          // the ceiling caps
        {1.0 / 30, 150, 0.008, 0.009, 0.85, 15, 2},         // room 0.0203 / 0.009
        {1.0 / 59.94, 59.94, 0.0, 0.001, 0.85, 15, 0},      // one slot: nothing to make
        {1.0 / 30, 60, 0.03, 0.001, 0.85, 15, 0},           // real cost above the budget
        {1.0 / 30, 60, -1.0, 0.004, 0.85, 15, 1},           // negative real cost counts as 0
        {0.5, 8, 0.25, 0.0, 0.75, 15, 1},                   // no cost: a room of exactly a third
        {0.5, 8, 0.2500001, 0.0, 0.75, 15, 0},              // no cost: just under a third
        {0.0, 60, 0.0, 0.0, 0.85, 15, 0},
        {1.0 / 30, 60, 0.0, 0.0, 0.85, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fg_plan(c.interval, c.plan_hz, c.real, c.gen, c.fraction, c.max), c.want)
            << c.plan_hz << " real " << c.real << " gen " << c.gen << " max " << c.max;
}

TEST(FgPlanning, StepDueAndPhase) {
    EXPECT_DOUBLE_EQ(fg_step_s(1.0 / 30, 120.0, 3), 1.0 / 120);
    EXPECT_DOUBLE_EQ(fg_step_s(0.04, 0.0, 0), 0.04);
    EXPECT_DOUBLE_EQ(fg_step_s(0.04, 0.0, 3), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(-1.0, 0.0, 3), 0.0);

    EXPECT_EQ(fg_next_due(0, 1000, 100), 1100u);     // first present
    EXPECT_EQ(fg_next_due(1000, 1049, 100), 1100u);  // on the grid
    EXPECT_EQ(fg_next_due(1000, 1050, 100), 1150u);  // exactly half a step late: re-anchor
    EXPECT_EQ(fg_next_due(1200, 1000, 100), 1100u);  // due time still ahead

    EXPECT_EQ(fg_clock_phase(10, 10, 0), 0.0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(250, 250, 1000), 0.5);
    EXPECT_EQ(fg_clock_phase(785, 200, 1000), 0.0);  // 0.985 ends the sequence
    EXPECT_DOUBLE_EQ(fg_clock_phase(784, 200, 1000), 0.984);
}

TEST(FgSafety, BreakerBacksOffFromTheEndOfTheLastBlock) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8.0, 2.0);  // draw-list replay
    EXPECT_EQ(fg_breaker_open(&b, 0.0), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.0, "a"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, 10.4), 0);
    EXPECT_EQ(fg_breaker_open(&b, 10.5), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 11.0, "b"), 1.0);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 11.5, "while blocked"), 12.0);  // counts, does not extend
    EXPECT_EQ(b.trips, 3u);
    EXPECT_STREQ(b.last_reason, "while blocked");
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 12.5, "c"), 2.0);
    // The block ended at 14.5: a trip more than 2 s later restarts at the base.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 16.6, "d"), 0.5);

    fg_breaker_init(&b, 0.1, 1.0, 1.0);  // depth reprojection: the maximum caps the doubling
    double t = 0.0, block = 0.0;
    for (int i = 0; i < 6; i++) {
        block = fg_breaker_trip(&b, t, "x");
        t += block;
    }
    EXPECT_DOUBLE_EQ(block, 1.0);
}

TEST(FgSafety, CostModelAveragesClipsAndProbes) {
    FgCostModel m;
    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_cold(&m, 2);
    fg_cost_add(&m, 0.005, 0.01);
    fg_cost_add(&m, 0.005, 0.01);
    EXPECT_EQ(m.cold_skipped, 2u);
    EXPECT_EQ(m.average, 0.0);
    fg_cost_add(&m, 0.002, 0.01);
    EXPECT_DOUBLE_EQ(m.average, 0.002);  // the first sample becomes the average
    m.clip = 1;
    fg_cost_add(&m, 0.020, 0.01);  // 10x counts as 4x
    EXPECT_DOUBLE_EQ(m.average, 0.8 * 0.002 + 0.2 * 0.008);
    m.clip = 0;
    m.average = 0.002;
    fg_cost_add(&m, 0.020, 0.01);
    EXPECT_DOUBLE_EQ(m.average, 0.8 * 0.002 + 0.2 * 0.020);

    // Over budget: the average blocks until the hold has passed, then one probe goes through.
    fg_cost_init(&m, 2.0, 16.0);
    fg_cost_add(&m, 0.02, 0.01);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 100.0, 0.01), 0.02);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 101.9, 0.01), 0.02);
    EXPECT_EQ(fg_cost_estimate(&m, 102.0, 0.01), 0.0);
    EXPECT_EQ(m.probes, 1u);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 102.5, 0.01), 0.02);  // the probe is in flight
    EXPECT_DOUBLE_EQ(fg_cost_add(&m, 0.03, 0.01), 4.0);         // failed probe: the hold doubles
    EXPECT_DOUBLE_EQ(m.hold, 4.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 103.0, 0.01), 0.03);
    EXPECT_EQ(fg_cost_estimate(&m, 107.0, 0.01), 0.0);
    fg_cost_add(&m, 0.005, 0.01);  // passed probe: back to the base hold
    EXPECT_DOUBLE_EQ(m.hold, 2.0);
    EXPECT_EQ(m.over_since, -1.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, 108.0, 0.01), 0.005);
}

TEST(FgSafety, CeilingLowersAndRecovers) {
    struct Case {
        int failed, want;
    } cases[] = {{3, 2}, {2, 1}, {1, 1}, {0, 15}, {-4, 15}};
    for (const Case& c : cases) {
        FgCeiling ceiling;
        fg_ceiling_init(&ceiling, 15, 2.0);
        fg_ceiling_trip(&ceiling, c.failed, 10.0);
        EXPECT_EQ(ceiling.current, c.want) << c.failed;
    }
    FgCeiling ceiling;
    fg_ceiling_init(&ceiling, 15, 2.0);
    EXPECT_EQ(fg_ceiling_get(&ceiling, 0.0), 15);
    fg_ceiling_trip(&ceiling, 1, 10.0);
    EXPECT_EQ(fg_ceiling_get(&ceiling, 11.9), 1);
    EXPECT_EQ(fg_ceiling_get(&ceiling, 12.0), 2);
    EXPECT_EQ(fg_ceiling_get(&ceiling, 17.0), 4);
    EXPECT_EQ(fg_ceiling_get(&ceiling, 1000.0), 15);
}

TEST(FgSafety, PacerReportsLateBoundaries) {
    FgPacer p{};
    const double period = 1.0 / 30, tol = 2.0 / 30;
    EXPECT_EQ(fg_pace_note(&p, 5.0, period, tol), 0);  // the first note is never late
    EXPECT_EQ(fg_pace_note(&p, 5.0 + period, period, tol), 0);
    EXPECT_EQ(fg_pace_note(&p, 5.0 + 5 * period, period, tol), 1);  // more than two periods late
    EXPECT_DOUBLE_EQ(p.next_due, 5.0 + 6 * period);
    EXPECT_EQ(fg_pace_note(&p, 0.0, period, tol), 0);  // far early: re-anchors quietly
    EXPECT_DOUBLE_EQ(p.next_due, period);
    EXPECT_EQ(fg_pace_note(&p, 100.0, 0.0, tol), 0);
    EXPECT_DOUBLE_EQ(p.next_due, period);
}

}  // namespace
