// Frame generation's switches and status on a hidden context: the status text of a fresh renderer,
// holds, rates, the method switch and source triangles reaching the render thread only when on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl_harness.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_present.h"

using namespace rendertest;

namespace {

std::string status() {
    char buf[4096];
    const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, int(sizeof buf));
    return buf;
}

bool has(const std::string& s, const std::string& member) { return s.find(member) != std::string::npos; }

double held_s() {
    const uint64_t until = s_fg_hold_until.load(), now = rt_now_ns();
    return until > now ? double(until - now) / 1e9 : 0.0;
}

class FrameGeneration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ready) << h.setup_log;
        display_320x240();
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_render_thread_stop();
        s_fg_hold_until.store(0);
        s_fg_hold_reason.store(nullptr);
        unsetenv("PSX_FRAME_GEN_FORCE");
    }
    GlHarness h;
};

TEST_F(FrameGeneration, FreshStatusReportsAnIdleRenderer) {
    const std::string s = status();
    for (const char* m : {"\"enabled\":0,\"active\":0,\"forced\":0,", "\"ceiling\":15,", "\"gen_samples\":0,",
                          "\"last_trip\":\"\",", "\"last_hold\":\"\",", "\"noplan_why\":\"\",", "\"reproject\":0,",
                          "\"np\":[0,0,0,0],", "\"rp_ms\":[0.000,0.000,0.000]", "\"end_phase\":0"})
        EXPECT_TRUE(has(s, m)) << m << "\n" << s;
    EXPECT_EQ(s.front(), '"');
    EXPECT_NE(s.back(), '}');
}

TEST_F(FrameGeneration, SwitchReadsTheForceVariableEachTime) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    EXPECT_TRUE(has(status(), "\"enabled\":1,\"active\":0,\"forced\":1,"));  // no render thread: not active
    setenv("PSX_FRAME_GEN_FORCE", "0", 1);
    gl_renderer_set_frame_generation(1);
    EXPECT_TRUE(has(status(), "\"forced\":0,"));
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
}

TEST_F(FrameGeneration, HoldsFollowTheMethodAndNeverShorten) {
    struct Case {
        int reproject, why;
        double seconds, lo, hi;
        const char* reason;
    };
    for (const Case& c : {Case{1, 1, 0.5, 0.0, 0.0, nullptr}, Case{0, 1, 0.5, 0.45, 0.5, "dynres over budget"},
                          Case{0, 1, 0.0, 0.05, 0.1, "dynres over budget"},
                          Case{0, 0, 0.25, 0.2, 0.25, "dynres stepped down"},
                          Case{1, 0, 0.25, 0.0, 0.05, "dynres stepped down"},
                          Case{1, 0, -1.0, 0.0, 0.0, "dynres stepped down"}}) {
        SCOPED_TRACE(testing::Message() << c.reproject << " " << c.why << " " << c.seconds);
        gl_renderer_set_frame_generation_method(c.reproject);
        gl_renderer_set_frame_generation(1);
        s_fg_hold_until.store(0);
        s_fg_hold_reason.store(nullptr);
        gl_renderer_frame_gen_hold(c.why, c.seconds);
        const double held = held_s();
        EXPECT_GE(held, c.lo);
        EXPECT_LE(held, c.hi);
        const char* reason = s_fg_hold_reason.load();
        EXPECT_STREQ(reason ? reason : "(none)", c.reason ? c.reason : "(none)");
    }
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_frame_gen_hold(0, 0.0);
    s_fg_hold_until.store(rt_now_ns() + 2000000000ull);
    gl_renderer_frame_gen_hold(0, 0.25);
    EXPECT_GT(held_s(), 1.5);  // an earlier, longer hold stays
    gl_renderer_set_frame_generation(0);
    s_fg_hold_until.store(0);
    gl_renderer_frame_gen_hold(1, 1.0);
    EXPECT_EQ(held_s(), 0.0);  // off: no hold
}

TEST_F(FrameGeneration, ConfigureIgnoresASlowGuestRate) {
    gl_renderer_frame_gen_configure(60.0, 50.0);
    gl_renderer_frame_gen_configure(144.0, 0.5);
    EXPECT_EQ(s_fg_refresh_hz.load(), 144.0);
    EXPECT_EQ(s_fg_guest_hz.load(), 50.0);
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

TEST_F(FrameGeneration, MethodSwitchResetsOnlyOnChange) {
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(2);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    s_fg_have_last = 1;
    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(s_fg_have_last, 1);  // unchanged method: nothing reset
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    EXPECT_EQ(s_fg_have_last, 0);
    EXPECT_TRUE(has(status(), "\"reproject\":1,"));
}

TEST_F(FrameGeneration, RealShareWithoutSlotsOrCostIsWhole) {
    gl_renderer_set_frame_generation(1);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // render thread off
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_frame_gen_configure(60.0, 60.0);
    s_fg_flip_vb = 1;
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // one slot
    s_fg_flip_vb = 2;
    s_fg_cost_ema_pub.store(0.0);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0);  // no estimate
    s_fg_cost_ema_pub.store(1.0);
    EXPECT_EQ(gl_renderer_frame_gen_real_share(), 0.35);  // generated frames use it all
    s_fg_cost_ema_pub.store(0.0);
    s_fg_flip_vb = 1;
    gl_renderer_frame_gen_configure(0.0, 59.94);
}

TEST_F(FrameGeneration, SourceTrianglesReachTheRenderThreadOnlyWhenOn) {
    const int32_t ids[3] = {1, 2, 3}, view[9] = {1, 2, 1000, 3, 4, 1000, 5, 6, 1000}, proj[3] = {256, 256, 256};
    const int32_t sx[3] = {10, 20, 30}, sy[3] = {40, 50, 60};
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const int before = s_fg_src_seen;
    gl_renderer_fg_source(ids, view, proj, sx, sy);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_src_seen, before);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_fg_source(ids, view, proj, sx, sy);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_src_seen, before + 1);
    EXPECT_EQ(s_fg_src.screen[2], 20);
    EXPECT_EQ(s_fg_src.screen[3], 50);
    EXPECT_EQ(s_fg_src.view[5], 1000);
    EXPECT_EQ(s_fg_src.proj[2], 256);
}

}  // namespace

namespace {

// A present of another displayed origin is a flip; the presents between two flips (at most 4) are
// the VBlanks per game frame; the first flip after a reset counts 1.
TEST_F(FrameGeneration, FlipsTeachTheVblanksPerGameFrame) {
    gl_renderer_set_frame_generation(1);
    const uint64_t flips = s_fg_flips, dups = s_fg_dups;
    const struct {
        int x, y, flip, flip_vb;
    } steps[] = {{0, 0, 1, 1},   {0, 0, 0, 1},   {320, 0, 1, 2}, {320, 0, 0, 2}, {0, 0, 1, 2},
                 {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},   {0, 0, 0, 2},
                 {0, 240, 1, 4}, {0, 0, 1, 1}};
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        EXPECT_EQ(fg_present_flip(s.x, s.y), s.flip);
        EXPECT_EQ(s_fg_flip_vb, s.flip_vb);
    }
    EXPECT_EQ(s_fg_flips - flips, 5u);
    EXPECT_EQ(s_fg_dups - dups, 7u);
    s_fg_broken = 1;  // a context hand-over: the next present starts afresh
    EXPECT_EQ(fg_present_flip(0, 0), 1);
    EXPECT_EQ(s_fg_flip_vb, 1);
    EXPECT_EQ(s_fg_partial, 1);
}

}  // namespace
