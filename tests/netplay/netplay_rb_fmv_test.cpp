// The media timeline of the rollback controller, driven tick by tick with its sources given: the
// windows a movie opens, their release when the cores confirm, and the desync hold when they never do.
#include <gtest/gtest.h>

#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"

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

}  // namespace
