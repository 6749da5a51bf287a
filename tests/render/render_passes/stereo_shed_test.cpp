// The stereo shed policy: streaks, probes, the hysteresis band and the environment clamps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "render/render_passes/stereo_shed.h"

namespace {

StereoShedPolicy over_budget(double avg, double budget) {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, budget);
    // The first pair sets the average outright, so each test starts at exactly the given cost,
    // with the last pair at time 0.
    stereo_shed_policy_note_pair(&p, avg, 0, 1);
    return p;
}

TEST(StereoShed, EightShedThenAProbeThatEndsTheStreak) {
    StereoShedPolicy p = over_budget(20.0, 13.3);
    for (int i = 0; i < 8; i++) EXPECT_EQ(stereo_shed_policy_should_shed(&p, 100 + i), 1) << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    // The ninth call lets a pair through to measure it again. The streak stays open until that
    // pair's cost is noted.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 108), 0);
    EXPECT_EQ(p.probe, 1u);
    EXPECT_EQ(p.shedding, 1u);
    EXPECT_EQ(p.total_shed, 8u);
    // A probe replaces the average of 20 instead of being blended in. At 12.0 it is under the
    // budget of 13.3 though above 0.9 of it (11.97), so a probe can end a streak inside the band.
    stereo_shed_policy_note_pair(&p, 12.0, 109, 1);
    EXPECT_EQ(p.shedding, 0u);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 12.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 110), 0);
}

TEST(StereoShed, ProbeAfterProbeTimeAndCostlyProbeKeepsShedding) {
    StereoShedPolicy p = over_budget(20.0, 13.3);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 1100), 100u);
    // A clock reading before the streak began gives 0, not a wrapped unsigned difference.
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 999), 0u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1250), 0);  // 250 ms old: probe
    stereo_shed_policy_note_pair(&p, 30.0, 1251, 1);
    EXPECT_EQ(p.shedding, 1u);
    // 252 ms after the streak began but only 2 ms after the probe: the costly probe restarted the
    // wait.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1252), 1);
}

TEST(StereoShed, BandNeitherStartsNorEndsAStreak) {
    StereoShedPolicy p = over_budget(12.5, 13.3);  // between 0.9 and 1.0 of the budget
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 5), 0);
    EXPECT_EQ(p.shedding, 0u);
    // Set by hand because an average of 12.5 cannot open a streak. The start time keeps the streak
    // 1 ms old, so no probe is due.
    p.shedding = 1;
    p.streak_start_ms = 5;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 6), 1);
    EXPECT_EQ(p.shedding, 1u);
}

TEST(StereoShed, DisabledAndNullAndPairAge) {
    StereoShedPolicy p = over_budget(20.0, 13.3);
    p.enabled = 0;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 5), 0);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 40), 40u);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 5), 0);
    EXPECT_EQ(stereo_shed_policy_streak_ms(nullptr, 5), 0u);
    // Reset drops the cost samples but keeps the time of the last pair, so its age can still be
    // told.
    stereo_shed_policy_reset(&p);
    EXPECT_EQ(p.samples, 0u);
    EXPECT_EQ(p.has_last_pair, 1u);
}

TEST(StereoShed, EnvironmentClamps) {
    struct Case {
        const char *probe, *streak, *hyst;
        double probe_ms;
        uint32_t max_streak;
        double hysteresis;
    } cases[] = {
        {"5", "0", "0.2", 10.0, 1, 0.5},
        {"99999", "0x10", "1.5", 5000.0, 16, 1.0},
        {"junk", "1000", "nan", 10.0, 240, 0.5},
    };
    // Text that is no number reads as 0 and is then clamped, so junk gives the minimum of 10 and
    // not the default of 250. The streak length also takes hexadecimal: 0x10 is 16.
    for (const Case& c : cases) {
        setenv("PSX_STEREO_SHED_PROBE_MS", c.probe, 1);
        setenv("PSX_STEREO_SHED_MAX_STREAK", c.streak, 1);
        setenv("PSX_STEREO_SHED_HYSTERESIS", c.hyst, 1);
        setenv("PSX_STEREO_SHED", "0", 1);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        EXPECT_EQ(p.probe_ms, c.probe_ms) << c.probe;
        EXPECT_EQ(p.max_streak, c.max_streak) << c.streak;
        EXPECT_EQ(p.hysteresis, c.hysteresis) << c.hyst;
        EXPECT_EQ(p.enabled, 0u);
    }
    // The environment belongs to the whole process, so values left here would reach later tests.
    unsetenv("PSX_STEREO_SHED_PROBE_MS");
    unsetenv("PSX_STEREO_SHED_MAX_STREAK");
    unsetenv("PSX_STEREO_SHED_HYSTERESIS");
    unsetenv("PSX_STEREO_SHED");
}

}  // namespace
