// Depth reprojection on a hidden context: real frames recorded and captured as the present step
// does, then warped into the generation surface and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_harness.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"

using namespace rendertest;

namespace {

void capture(uint16_t op, const std::vector<int32_t>& words) {
    fg_capture(op, 0, reinterpret_cast<const uint8_t*>(words.data()), uint32_t(words.size() * 4));
}

// A picture filled with `fill` (GP0 colour) and a flat triangle in `tri` drawn over it, recorded as a
// list with a rectangle and the triangle, closed and captured; the list's index.
int record_frame(uint32_t fill, uint32_t tri, const int32_t (&xy)[6]) {
    gp0({0x02000000u | fill, 0u, (240u << 16) | 320u});
    gp0({0x20000000u | tri, uint32_t(xy[1] << 16 | xy[0]), uint32_t(xy[3] << 16 | xy[2]), uint32_t(xy[5] << 16 | xy[4])});
    capture(13, {200, 180, 40, 20, 0x7FFF});
    capture(9, {xy[0], xy[1], xy[2], xy[3], xy[4], xy[5], 0x03E0});
    fg_rotate();
    rp_capture_take(s_fg_newer);
    return s_fg_newer;
}

// The generation surface's 320x240 rectangle at 0,0, RGBA.
std::vector<uint32_t> target_pixels() {
    std::vector<uint32_t> px(320 * 240);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_hr_fbo);
    glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

std::vector<uint32_t> capture_pixels(int li) {
    std::vector<uint32_t> px(320 * 240);
    const int slot = rp_capture_slot(li);
    if (slot < 0) return {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_rp_ls_fbo[slot]);
    glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

class Reprojection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.ready) << h.setup_log;
        display_320x240();
        gl_renderer_set_frame_generation_method(1);
        gl_renderer_set_frame_generation(1);
        s_fg_nbuf = 0;
        s_fg_src_valid = 0;
        fg_buffers_note(0, 0, 320, 240);
        s_fg_fit = FgCamFit{};
        s_fg_verts = nullptr;
        s_fg_verts_cap = 0;
        ASSERT_TRUE(fg_surfaces_ensure(0));
        ASSERT_TRUE(rp_resources());
    }
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        std::free(s_fg_verts);
        s_fg_verts = nullptr;
        s_fg_verts_cap = 0;
        s_fg_fit = FgCamFit{};
    }
    GlHarness h;
};

const int32_t kSmall[6] = {20, 20, 40, 20, 20, 40};

// A 2D-only pair (a rectangle and a small sourceless triangle, no fitted view): the background is
// one capture unchanged: the older at t <= 0.001, the newer otherwise; the older is ignored from
// t >= 0.999.
TEST_F(Reprojection, TwoDimensionalFramesResolveToTheCaptureNearestInTime) {
    const int older = record_frame(0x0000FF, 0x00FF00, kSmall);
    const int newer = record_frame(0xFF0000, 0x00FFFF, kSmall);
    ASSERT_NE(older, newer);
    const std::vector<uint32_t> o = capture_pixels(older), n = capture_pixels(newer);
    ASSERT_FALSE(o.empty());
    ASSERT_FALSE(n.empty());
    ASSERT_NE(o, n);
    const struct {
        double t;
        bool older_shown, older_used;
    } cases[] = {{0.0005, true, true}, {0.3, true, true}, {0.5, false, true}, {0.9995, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const uint64_t frames = s_rp_frames, used = s_rp_older_frames;
        ASSERT_EQ(fg_reproject(&s_fg_l[newer], &s_fg_l[older], c.t, s_fg_hr_fbo, 0, 0, 320, 240, 0.0f, s_hr_scale), 1);
        EXPECT_EQ(s_rp_frames, frames + 1);
        EXPECT_EQ(s_rp_older_frames, used + (c.older_used ? 1 : 0));
        EXPECT_GT(s_rp_zn, 0u);
        EXPECT_TRUE(target_pixels() == (c.older_shown ? o : n));
    }
}

// A capture taken at another scale is a fallback, never a stretched picture.
TEST_F(Reprojection, ACaptureAtAnotherScaleFallsBack) {
    const int older = record_frame(0x0000FF, 0x00FF00, kSmall);
    const int newer = record_frame(0xFF0000, 0x00FFFF, kSmall);
    const uint64_t fallback = s_rp_fallback;
    EXPECT_EQ(fg_reproject(&s_fg_l[newer], &s_fg_l[older], 0.5, s_fg_hr_fbo, 0, 0, 320, 240, 0.0f, s_hr_scale + 1), 0);
    EXPECT_EQ(s_rp_fallback, fallback + 1);
    EXPECT_EQ(fg_reproject(&s_fg_l[newer], &s_fg_l[older], 0.5, s_fg_hr_fbo, 0, 0, 320, 200, 0.0f, s_hr_scale), 0);
    EXPECT_EQ(s_rp_fallback, fallback + 2);
    const int slot = rp_capture_slot(newer);
    ASSERT_GE(slot, 0);
    s_rp_ls_li[slot] = -1;
    EXPECT_EQ(fg_reproject(&s_fg_l[newer], &s_fg_l[older], 0.5, s_fg_hr_fbo, 0, 0, 320, 240, 0.0f, s_hr_scale), 0);
    EXPECT_EQ(s_rp_fallback, fallback + 3);
}

// A triangle wider than 96 pixels whose vertices carry sources none of which is usable, in a fitted
// view, is taken as infinitely far: the view's rotation moves it, its translation does not. A small
// camera-placed triangle gives the view its projection.
TEST_F(Reprojection, AFarTriangleMovesByRotationOnly) {
    const int32_t big[6] = {60, 30, 260, 30, 60, 130};
    const int newer = record_frame(0x202020, 0x00FFFF, big);
    // A second, camera-placed triangle for the projection estimate.
    FgDrawList& l = s_fg_l[newer];
    ASSERT_EQ(l.prims.count, 1u);
    FgPrim extra = l.prims.items[0];
    const float f = 200.0f, cx = 160.0f, cy = 120.0f, z = 500.0f;
    const float ex[3] = {150.0f, 170.0f, 150.0f}, ey[3] = {200.0f, 200.0f, 220.0f};
    for (int k = 0; k < 3; k++) {
        extra.src_id[k] = 100 + k;
        extra.sx[k] = ex[k];
        extra.sy[k] = ey[k];
        extra.view[k][0] = (ex[k] - cx) * z / f;
        extra.view[k][1] = (ey[k] - cy) * z / f;
        extra.view[k][2] = z;
        extra.proj[k] = f;
    }
    ASSERT_TRUE(fg_prims_add(&l.prims, &extra));
    FgPrim& far = l.prims.items[0];
    for (int k = 0; k < 3; k++) far.src_id[k] = 10 + k;
    s_fg_verts = static_cast<FgPlaceItem*>(std::calloc(6, sizeof(FgPlaceItem)));
    s_fg_verts_cap = 2;
    for (int i = 0; i < 6; i++) {
        s_fg_verts[i].kind = i < 3 ? 0 : 1;
        s_fg_verts[i].view_index = 0;
    }
    s_fg_fit.ok = 1;
    s_fg_fit.views = 1;
    FgViewFit& v = s_fg_fit.view_fit[0];
    v.ok = 1;
    v.area[2] = 320.0f;
    v.area[3] = 240.0f;
    const double half = 4.0 * 3.14159265 / 360.0;  // 4 degrees about y
    v.rotation[0] = std::cos(half);
    v.rotation[2] = std::sin(half);
    // Debug mode 1 shows, for each warped pixel, where it came from: red and green are the source
    // position modulo 32.
    s_rp_dbg = 1;
    std::vector<uint32_t> seen[2];
    const double shifts[2] = {0.0, 40.0};
    for (int i = 0; i < 2; i++) {
        v.translation[0] = shifts[i];
        v.translation[2] = shifts[i];
        ASSERT_EQ(fg_reproject(&s_fg_l[newer], nullptr, 0.5, s_fg_hr_fbo, 0, 0, 320, 240, 0.0f, s_hr_scale), 1);
        seen[i] = target_pixels();
    }
    s_rp_dbg = 0;
    // The same source positions, give or take the rounding of the gradient (1/8 pixel).
    int differ = 0;
    for (int y = 40; y < 60; y++)
        for (int x = 80; x < 150; x++) {
            const uint32_t a = seen[0][size_t(y) * 320 + size_t(x)], b = seen[1][size_t(y) * 320 + size_t(x)];
            for (int c = 0; c < 2; c++) differ += std::abs(int((a >> (8 * c)) & 0xFF) - int((b >> (8 * c)) & 0xFF)) > 2;
        }
    EXPECT_EQ(differ, 0);
    // 2 degrees at f = 200: about 7 pixels sideways.
    const uint32_t px = seen[0][50 * 320 + 100];
    const double from = double(px & 0xFF) / 255.0 * 32.0;
    double moved = std::fmod(from - 100.5 + 128.0, 32.0);
    if (moved > 16.0) moved -= 32.0;
    EXPECT_NEAR(std::fabs(moved), 7.0, 1.5) << std::hex << px;
}

// A small sourceless triangle that moved between the frames is a needle: the resolve erases it
// with the older frame's pixels (the replay redraws it where it is at t), or with PSX_RP_NOPREV keeps
// the newer frame's.
TEST_F(Reprojection, NeedlesAreErasedUnlessPreviousPicturesAreOff) {
    const int32_t at_older[6] = {100, 100, 120, 100, 100, 120}, at_newer[6] = {110, 100, 130, 100, 110, 120};
    const int older = record_frame(0x0000FF, 0x00FF00, at_older);
    const int newer = record_frame(0x0000FF, 0x00FF00, at_newer);
    const std::vector<uint32_t> o = capture_pixels(older), n = capture_pixels(newer);
    const size_t inside = size_t(103) * 320 + 124;  // in the newer triangle only
    ASSERT_NE(o[inside], n[inside]);
    for (const int noprev : {0, 1}) {
        SCOPED_TRACE(noprev);
        s_rp_noprev = noprev;
        ASSERT_EQ(fg_reproject(&s_fg_l[newer], &s_fg_l[older], 0.75, s_fg_hr_fbo, 0, 0, 320, 240, 0.0f, s_hr_scale), 1);
        ASSERT_EQ(s_rp_needle_n, s_fg_l[newer].prims.count);
        EXPECT_EQ(s_rp_needle[0], 1);
        EXPECT_EQ(target_pixels()[inside], noprev ? n[inside] : o[inside]);
    }
    s_rp_noprev = 0;
}

// Leaving reprojection frees its captures and resources.
TEST_F(Reprojection, ChoosingReplayFreesTheCaptures) {
    record_frame(0x0000FF, 0x00FF00, kSmall);
    ASSERT_GE(rp_capture_slot(s_fg_newer), 0);
    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(rp_capture_slot(s_fg_newer), -1);
    EXPECT_EQ(s_rp_ls_tex[0] | s_rp_ls_tex[1], 0u);
    EXPECT_EQ(s_rp_ls_S[0] + s_rp_ls_S[1], 0);
}

}  // namespace
