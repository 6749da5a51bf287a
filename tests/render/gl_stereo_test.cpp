// The OpenGL half of stereo pairs (run through tests/support/with_x): eyes captured at the end of
// their passes, a pair published only when complete with the earlier one kept otherwise, the
// read-back of both eyes, and the presentation modes' effect on the published pair.
#include <gtest/gtest.h>

#include <vector>

#include "gl_harness.h"
#include "render/opengl/gl_stereo_internal.h"
#include "render/opengl_passes.h"
#include "render/opengl_stereo.h"

using namespace rendertest;

namespace {

uint32_t vx(int x, int y) { return uint32_t(y & 0xFFFF) << 16 | uint32_t(x & 0xFFFF); }

// One eye: a pass over 0,0,64,32 filled with colour, captured as the eye.
int eye(int n, uint32_t colour) {
    if (!gl_renderer_pass_begin(0, 0, 64, 32, 0, 2, 0)) return -1;
    gp0({0x02000000u | colour, vx(0, 0), vx(64, 32)});
    return gl_renderer_stereo_end(n, 1);
}

TEST(GlStereo, PairsPublishWhenCompleteAndReadBackBothEyes) {
    GlHarness h(2);
    ASSERT_TRUE(h.ready) << h.setup_log;
    display_320x240();
    gl_renderer_stereo_reset();
    const int32_t views[2][3] = {{-8, 0, 0}, {8, 0, 0}};

    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(eye(0, 0x0000FF), 1);
    ASSERT_EQ(eye(1, 0x00FF00), 1);
    std::vector<uint8_t> px(64 * 32 * 8, 0xAB);
    ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, px.data()), 1);
    EXPECT_EQ(px[0], 0xF8);  // eye 0 red first (15-bit colour)
    EXPECT_EQ(px[64 * 32 * 4 + 1], 0xF8);  // then eye 1 green
    EXPECT_EQ(px[64 * 32 * 4], 0x00);
    EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(0, 32, px.data()), 0);
    ASSERT_EQ(gl_renderer_stereo_publish(7, 100, views), 1);

    // Only eye 0 of the next pair: not published, pair 7 stays.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(eye(0, 0x0000FF), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(8, 200, views), 0);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, 7u);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.staged_mask, 1u);
    EXPECT_EQ(d.width, 128u);  // scale 2

    // A failed eye is restored without a capture.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 64, 32, 0, 2, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(1, 0), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.staged_mask, 1u);
}

TEST(GlStereo, LocalModesClearThePublishedPairStereoModeNever) {
    s_stereo_valid = 1;
    EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(s_stereo_valid, 1);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    EXPECT_EQ(s_stereo_mode, 2);
    EXPECT_EQ(s_stereo_valid, 0);
    s_stereo_valid = 1;
    EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
    EXPECT_EQ(s_stereo_valid, 1) << "the same mode again keeps the pair";
    EXPECT_EQ(gl_renderer_local_grid_set_presentation(1), 1);
    EXPECT_EQ(s_stereo_mode, 3);
    EXPECT_EQ(s_stereo_valid, 0);
    EXPECT_EQ(gl_renderer_local_triple_set_presentation(0), 1);
    EXPECT_EQ(s_stereo_mode, 0);
    EXPECT_EQ(gl_renderer_local_grid_publish(1, 1, nullptr, 5), 0);
}

}  // namespace
