// The media timeline of the rollback controller, driven tick by tick with its sources given: the
// windows a movie opens, their release when the cores confirm, and the desync hold when they never do.
#include <gtest/gtest.h>

#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"

namespace {

RbFmvInputs at(uint32_t sim, bool movie, bool confirms = false, uint32_t resolved = 0) {
    RbFmvInputs in{};
    in.sim = sim;
    in.depth24 = movie;
    in.mdec = movie;
    in.confirms_media_end = confirms;
    in.resolved_through = resolved;
    return in;
}

// A movie on ticks 100..199; it has stopped at 200.
void play_movie() {
    np_rb_fmv_reset();
    for (uint32_t t = 90; t < 200; ++t) {
        rb_fmv_update(at(t, t >= 100));
        if (t >= 100) {
            // With media keyframes an episode may load across the movie: rewinds need not wait.
            EXPECT_EQ(rb_fmv_defer_window(at(t, true)), !np_rb_media_kf_enabled()) << t;
            EXPECT_TRUE(rb_fmv_lockstep_window(at(t, true))) << t;
        }
    }
    rb_fmv_update(at(200, false));
}

TEST(RbFmv, WindowsOfAMovieAndAnEpisodeIntoIt) {
    play_movie();
    const RbFmvView v = rb_fmv_view();
    EXPECT_EQ(v.media_lo, 100u);
    EXPECT_EQ(v.media_end, 200u);
    EXPECT_EQ(v.settle_until, 224u);
    EXPECT_EQ(v.lockstep_until, 380u);
    EXPECT_TRUE(rb_fmv_defer_window(at(223, false)));
    EXPECT_FALSE(rb_fmv_defer_window(at(224, false)));
    EXPECT_TRUE(rb_fmv_lockstep_window(at(379, false)));
    EXPECT_FALSE(rb_fmv_tick_unsafe_for_episode(99));
    EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(100));
    EXPECT_TRUE(rb_fmv_tick_unsafe_for_episode(224));
    EXPECT_FALSE(rb_fmv_tick_unsafe_for_episode(225));
}

TEST(RbFmv, ConfirmedCoresReleaseAfterTheMinimumWithGrace) {
    play_movie();
    for (uint32_t t = 201; t <= 380; ++t) rb_fmv_update(at(t, false, true, t - 4));
    const RbFmvView v = rb_fmv_view();
    EXPECT_TRUE(v.released);
    EXPECT_FALSE(v.desync_hold);
    EXPECT_EQ(v.lockstep_until, 380u + 64u);
    EXPECT_TRUE(rb_fmv_lockstep_window(at(443, false)));
    EXPECT_FALSE(rb_fmv_lockstep_window(at(444, false)));
}

TEST(RbFmv, UnconfirmedCoresExtendToTheCapThenHold) {
    play_movie();
    for (uint32_t t = 201; t < 500; ++t) {
        rb_fmv_update(at(t, false));
        if (t >= 380) {
            EXPECT_TRUE(rb_fmv_lockstep_window(at(t, false))) << t;
        }
    }
    EXPECT_FALSE(rb_fmv_view().released);
    rb_fmv_update(at(500, false));
    const RbFmvView v = rb_fmv_view();
    EXPECT_TRUE(v.released);
    EXPECT_TRUE(v.desync_hold);
    EXPECT_EQ(v.desync_arm, 500u);
    EXPECT_EQ(v.lockstep_until, 628u);
    // The hold keeps invention off and rewinds waiting until the cores rematch.
    EXPECT_TRUE(rb_fmv_lockstep_window(at(900, false)));
    EXPECT_TRUE(rb_fmv_defer_window(at(900, false)));
    for (uint32_t t = 501; t <= 520; ++t) rb_fmv_update(at(t, false, true, t));
    EXPECT_FALSE(rb_fmv_view().desync_hold);
    EXPECT_FALSE(rb_fmv_lockstep_window(at(900, false)));
}

// Media keyframes stay on unless the switch begins with "0".
TEST(RbFmv, MediaKeyframeSwitchIsOffOnlyForALeadingZero) {
    const struct {
        const char* value;
        bool on;
    } cases[] = {{nullptr, true}, {"", true}, {"1", true}, {"yes", true}, {" 0", true},
                 {"0", false},    {"00", false}, {"0ff", false}};
    for (const auto& c : cases) EXPECT_EQ(rb_media_kf_switch_on(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// The movie interval: 1..16 from the switch, else 2 with media keyframes and 4 without.
TEST(RbFmv, MovieSnapshotIntervalFromItsSwitch) {
    const struct {
        const char* text;
        bool media_kf;
        uint32_t interval;
    } cases[] = {{nullptr, true, 2}, {nullptr, false, 4}, {"", true, 2},   {"1", false, 1},  {"16", true, 16},
                 {"17", true, 2},    {"0", false, 4},     {"3x", true, 2}, {"-2", false, 4}, {"8", false, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(np_rb_fmv_snap_interval_from(c.text, c.media_kf), c.interval) << (c.text ? c.text : "(unset)");
}

// Which ticks live play snapshots: a movie every few ticks, every tick while the machines settle after
// it (until its lockstep window plus 32 or its end plus 332), else the interval and the dense ticks.
TEST(RbFmv, SnapshotCadenceAroundAMovie) {
    NpSnapCadenceInputs regular{};
    regular.fmv_interval = 2;
    regular.interval = 16;
    regular.dense = 8;
    regular.sim = 500;
    NpSnapCadenceInputs movie = regular;
    movie.fmv = true;
    // A movie that ended at 200: settle until 224, lockstep until 380.
    NpSnapCadenceInputs after = regular;
    after.media_end = 200;
    after.settle_until = 224;
    after.lockstep_until = 380;
    const auto with = [](NpSnapCadenceInputs in, uint32_t sim) {
        in.sim = sim;
        return in;
    };
    NpSnapCadenceInputs held = with(after, 900), nondet = with(after, 900), sparse = regular, movie4 = movie;
    held.desync_hold = true;
    nondet.platform_nondet = true;
    sparse.dense = 0;
    movie4.fmv_interval = 4;
    const struct {
        const char* what;
        NpSnapCadenceInputs in;
        uint32_t tick;
        NpSnapCadence want;
    } cases[] = {
        {"interval tick", regular, 32, np_snap_take},
        {"between intervals, dense", regular, 33, np_snap_take_dense},
        {"between intervals, no dense window", sparse, 33, np_snap_none},
        {"movie, even tick", movie, 34, np_snap_take_fmv},
        {"movie, odd tick", movie, 35, np_snap_none},
        {"movie, interval 4", movie4, 34, np_snap_none},
        {"movie, interval 4 multiple", movie4, 36, np_snap_take_fmv},
        {"settling", with(after, 210), 211, np_snap_take_fmv},
        {"lockstep window", with(after, 300), 301, np_snap_take_fmv},
        {"lockstep + 31", with(after, 411), 411, np_snap_take_fmv},
        {"lockstep + 32", with(after, 412), 413, np_snap_take_dense},
        {"desync hold", held, 901, np_snap_take_fmv},
        {"platform nondeterminism", nondet, 901, np_snap_take_fmv},
    };
    for (const auto& c : cases) EXPECT_EQ(np_rb_snap_cadence(c.in, c.tick), c.want) << c.what;
    // A lockstep window pushed past the end + 300 cap still ends the every-tick cadence at end + 332.
    NpSnapCadenceInputs long_hold = with(after, 531);
    long_hold.lockstep_until = 700;
    EXPECT_EQ(np_rb_snap_cadence(long_hold, 531), np_snap_take_fmv);
    EXPECT_EQ(np_rb_snap_cadence(with(long_hold, 532), 533), np_snap_take_dense);
}

}  // namespace
