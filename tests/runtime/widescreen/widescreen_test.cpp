// The widescreen layer in-process on the real GPU: projection ratios and widths, split-screen
// geometry, views, margins and widened tests, angle and cone widening, background hooks, the
// backdrop ring, the site tables, the scene evidence behind the 4:3 decision and the projective
// scope with its plugin services.
#include "psx/widescreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "psx/cpu_timing.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/memory.h"
#include "psx/pgxp.h"
#include "psx/widescreen_sites.h"
#include "psx/ws_aspect_cone_math.h"
#include "runtime/cpu/ws_site_rules.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"

namespace {

// The widescreen layer reads this counter through g_debug_hooks.frame_count. Tests move it by
// hand, so holds, ages and caches that span many frames can be checked without running them.
uint64_t s_frame = 5000;

void set_frame(uint64_t f) { s_frame = f; }

// A 320x240 NTSC display at VRAM 0,0 (hres 0..3 picks 256, 320, 512 or 640 dots).
void display(int hres, uint32_t mode_bits = 0) {
    // The low two bits of GP1(08h) select the width. Callers pass further bits in mode_bits, and
    // the writes after it set the display start, both ranges and display on.
    gpu_write_gp1(0x08000000u | (static_cast<uint32_t>(hres) & 3) | mode_bits);
    gpu_write_gp1(0x05000000u);
    const uint32_t cycles[4] = {10, 8, 5, 4}, widths[4] = {256, 320, 512, 640};
    // Each width times its cycles per dot is 2560, for example 320 * 8 or 640 * 4, so x2 is 0x260
    // + 2560 = 0xC60 for all four. The vertical range 0x10 to 0x100 gives 240 lines.
    const uint32_t x1 = 0x260, x2 = x1 + widths[hres & 3] * cycles[hres & 3];
    gpu_write_gp1(0x06000000u | x2 << 12 | x1);
    gpu_write_gp1(0x07040010u);
    gpu_write_gp1(0x03000000u);
}

// Both corners are inclusive: 0 and 319 cover 320 columns, and 239 in bits 10 and up is the last
// line. The top stays at 0.
void draw_area(uint32_t left, uint32_t right) {
    gpu_write_gp0(0xE3000000u | left);
    gpu_write_gp0(0xE4000000u | (239u << 10) | right);
}

class Widescreen : public ::testing::Test {
protected:
    // The GPU and widescreen settings are global to the process, so each test starts by resetting
    // them. A margin override of -1 means none, and the last call leaves 4:3 with widescreen off.
    void SetUp() override {
        g_debug_hooks.frame_count = &s_frame;
        set_frame(5000);
        gpu_set_draw_timing(0);
        gpu_init();
        gpu_set_vblank_callback(nullptr);
        psx_widescreen_install();
        display(1);
        draw_area(0, 319);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_local_view_only(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_set_auto_hooks(0, 0);
        gpu_ws_set_adaptive_backdrop_preload(0);
        gpu_ws_set_native_scene_predicate(nullptr);
        psx_mod_set_retained_scene_predicate(nullptr);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
    // Tests that do not use this fixture get no SetUp, so widescreen is switched off again here.
    void TearDown() override { gpu_ws_configure(4, 3, 0, 0, 0); }
    // Native-wide or aspect mode at 16:9 on a frame that counts as wide gameplay.
    void wide(int mode) {
        // full_2d makes the frame count as wide without any scene evidence. Mode 1 squashes the
        // projection and mode 2 keeps it and adds columns; mode 0 leaves widescreen off even at
        // 16:9.
        gpu_ws_set_full_2d(1);
        gpu_ws_configure(16, 9, 0, 0, mode);
    }
};

// ---- projection state ----

TEST_F(Widescreen, AspectModeRatiosAndNativeWideWidths) {
    // The squash is 4:3 divided by the target: (4/3) / (16/9) = 3/4 and (4/3) / (21/9) = 4/7. A
    // ratio of 0:0 falls back to 1/1, and native-wide never squashes here.
    struct Case {
        int num, den, mode, xnum, xden;
    } cases[] = {{16, 9, 1, 3, 4}, {21, 9, 1, 4, 7}, {0, 0, 1, 1, 1}, {4, 3, 1, 1, 1}, {16, 9, 2, 1, 1}};
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum) << c.num << ":" << c.den << " mode " << c.mode;
        EXPECT_EQ(ws_xden, c.xden) << c.num << ":" << c.den << " mode " << c.mode;
    }
    wide(2);
    // 240 lines at 16:9 are 426.67 pixels wide, 106.67 more than 320. Each side gets a whole 53,
    // so the extra is 106 and the picture 426 wide.
    EXPECT_EQ(ws_nw_configured_offset(), 53);
    EXPECT_EQ(ws_nw_extra(), 106);
    EXPECT_EQ(ws_nw_present_width(), 426);
    // At 4:3 native-wide is active while every offset is 0.
    gpu_ws_configure(4, 3, 0, 0, 2);
    // Being active is a matter of the mode, not of the offset, so code that tests one cannot stand
    // in for the other.
    EXPECT_EQ(ws_native_wide_active(), 1);
    EXPECT_EQ(ws_nw_configured_offset(), 0);
    EXPECT_EQ(ws_nw_present_width(), 320);
}

TEST_F(Widescreen, DebugRecordReportsModeAndExtra) {
    WsDebugInfo info;
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.configured, 0);
    EXPECT_EQ(info.active, 0);
    EXPECT_EQ(info.present_native_43, 0);
    EXPECT_EQ(info.mode, 0);
    EXPECT_EQ(info.nw_extra, 0);
    EXPECT_EQ(info.cur_frame, 5000u);
    wide(2);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.nw_extra, 106);
    EXPECT_EQ(info.x_margin, 53);
    EXPECT_EQ(info.squash[0], 1);
    // Without a camera or manual anchor the 106 extra columns are shared equally, hence 53 on the
    // left.
    EXPECT_EQ(info.view_left, 53);
    EXPECT_EQ(info.auto_ui.ot_rank, -1);
    EXPECT_EQ(info.backdrop.rects, 0);
    EXPECT_EQ(info.backdrop.x[0], 0);
    EXPECT_EQ(info.backdrop.x[1], 0);
    wide(1);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.configured, 1);
    EXPECT_EQ(info.active, 1);
    EXPECT_EQ(info.squash[0], 3);
    EXPECT_EQ(info.squash[1], 4);
    // A null record is accepted: the check is that the call returns.
    gpu_ws_get_debug(nullptr);
}

// ---- split-screen local viewports ----

TEST_F(Widescreen, RightHalfOfASplitScreenWidensToTheWindow) {
    wide(2);
    // The second argument picks the right half, as the base of 160 below shows. Both halves must
    // be drawn before the vblank tick, which turns the frame's drawing areas into the ages.
    gpu_ws_set_netplay_local_viewport(1, 1);
    draw_area(0, 159);
    draw_area(160, 319);
    gpu_vblank_tick();
    int active = 0, left_age = -1, right_age = -1;
    gpu_vertical_split_debug(&active, &left_age, &right_age);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(left_age, 0);
    EXPECT_EQ(right_age, 0);
    int x = 0, half = 0, widened = 0, extra = 0;
    // The odd column left from 267 is dropped: 133 on each side of the 160 gives a widened width
    // of 160 + 266 = 426.
    ASSERT_EQ(ws_local_viewport_layout(&x, &half, &widened, &extra), 1);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(half, 160);
    EXPECT_EQ(extra, 133);  // E = 427 - 160 = 267, split over two sides
    EXPECT_EQ(widened, 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 160);
    // The divider: a black one-pixel column at the middle over the full height; grey is not one.
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 160, 240, 0, 0), 1);
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 160, 240, 0x4210, 0), 0);
    // A nonzero last argument disqualifies the column even when it is black.
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 160, 240, 0, 1), 0);

    // Aspect mode widens a half-width viewport read at a width site.
    gpu_ws_configure(16, 9, 0, 0, 1);
    // 160 is half of the 320 display and grows by 4/3 to 213.3, returned as 214. A width of 100 is
    // no half screen and passes through, as does 160 once the display is 256 wide and its half is
    // 128.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214);
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100);
    display(0);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160);

    // A whole-screen drawing area ages both halves out.
    display(1);
    // The ages rise by one per tick in which no half is drawn. Nine ticks take them to 9, past the
    // 8 up to which the split counts as active.
    for (int i = 0; i < 9; i++) {
        draw_area(0, 319);
        gpu_vblank_tick();
    }
    gpu_vertical_split_debug(&active, &left_age, &right_age);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(left_age, 9);
}

// ---- views ----

TEST_F(Widescreen, ViewsFollowTheCameraAndTheManualAnchor) {
    wide(2);
    const uint32_t camera = 0x80070000u, lo = camera + 2, hi = camera + 4, valid = camera + 6;
    // The limits and the camera are read from guest halfwords, and the view anchor counts only
    // with the valid byte set, which is why that is written before the cases run.
    gpu_ws_set_view_anchor(camera, lo, hi, valid);
    psx_host_write_byte(valid, 1);
    // The fields of want are left, right, shift and the two pads. With the camera at 10 the left
    // side can show 10, the right takes 96 and the shift is 10 - 53 = -43. A range of 40 fills 20
    // + 20 and leaves 66 columns as pads of 33. Limits in reverse order are ignored.
    struct Case {
        int min, max, camera;
        WsView want;
    } cases[] = {
        {0, 1000, 500, {53, 53, 0, 0, 0}}, {0, 1000, 10, {10, 96, -43, 0, 0}}, {0, 1000, 990, {96, 10, 43, 0, 0}},
        {0, 40, 20, {20, 20, 0, 33, 33}},  {500, 100, 300, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        psx_host_write_half(lo, static_cast<uint32_t>(c.min));
        psx_host_write_half(hi, static_cast<uint32_t>(c.max));
        psx_host_write_half(camera, static_cast<uint32_t>(c.camera));
        // Sampling takes the view from guest memory, so it has to follow the three writes;
        // ws_view_current then returns the sampled view.
        ws_view_sample();
        WsView v{};
        ws_view_current(&v);
        EXPECT_EQ(std::memcmp(&v, &c.want, sizeof(v)), 0)
            << c.camera << " in " << c.min << ".." << c.max << ": " << v.left << "," << v.right << "," << v.shift << ","
            << v.pad_left << "," << v.pad_right;
    }
    // The view lasts for its frame and the next; then the symmetric view comes back.
    set_frame(5002);
    // The last sample was taken in frame 5000, so frame 5002 is the first one it no longer covers.
    WsView v{};
    ws_view_current(&v);
    EXPECT_EQ(v.left, 53);
    EXPECT_EQ(v.pad_left, 0);

    // The request of 200 is limited to what the margins hold: all 106 columns go left and the
    // shift is 106 - 53 = 53. The manual anchor wins over the camera anchor configured above.
    gpu_ws_set_manual_view_anchor(1, 200);
    ws_view_current(&v);
    const WsView manual{106, 0, 53, 0, 0};
    EXPECT_EQ(std::memcmp(&v, &manual, sizeof(v)), 0);
}

TEST_F(Widescreen, DrawAreaWidensIntoTheMarginsOfAWideFrame) {
    wide(2);
    // The rectangle covers x -40 to -11, outside the game's area 0 to 319 but inside the left
    // margin that starts at -53. It is rejected once the frame is 4:3.
    EXPECT_EQ(draw_area_out_rect(-40, 10, 30, 10), 0);
    int left = 0, right = 0;
    draw_area_host_x_bounds(&left, &right);
    // The bounds are inclusive: 0 - 53 and 319 + 53.
    EXPECT_EQ(left, -53);
    EXPECT_EQ(right, 372);
    gpu_ws_set_full_2d(0);  // the frame falls back to 4:3
    EXPECT_EQ(draw_area_out_rect(-40, 10, 30, 10), 1);
}

// The GPU leaves a command's geometry entries unasked only while none of them can move it.
TEST_F(Widescreen, PrimitivesArePlainOnlyWhileNoTransformApplies) {
    // Every case but the first switches on one thing that could move a primitive. Native-wide at
    // 4:3 is not plain although its offsets are 0, because the mode decides.
    struct Case {
        const char* name;
        int num, den, mode;
        uint32_t host_arena;
        int projective_pass;
        int plain;
    } cases[] = {
        {"4:3", 4, 3, 0, 0, 0, 1},
        {"aspect 16:9", 16, 9, 1, 0, 0, 0},
        {"native-wide 16:9", 16, 9, 2, 0, 0, 0},
        {"native-wide at 4:3", 4, 3, 2, 0, 0, 0},
        {"host backgrounds streaming", 4, 3, 0, 0x80100000u, 0, 0},
        {"projective render pass", 4, 3, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_bg2d_set_host_arena(c.host_arena, c.host_arena ? 4096 : 0);
        psx_mod_set_render_projective(c.projective_pass);
        // A projective pass needs both the request and an active render pass; the begin call then
        // opens the scope. All of it is undone at the end of the loop body, so that no case
        // inherits the scope.
        g_psx_render_pass_active = c.projective_pass;
        if (c.projective_pass) {
            ASSERT_EQ(gpu_render_projective_begin(), 1);
        }
        EXPECT_EQ(ws_primitives_plain(), c.plain) << c.name;
        // The GPU reaches the widescreen layer through this record of functions, so its answer has
        // to agree with the direct call.
        EXPECT_EQ(g_gpu_ws.ws_primitives_plain(), c.plain) << c.name << " through the GPU's record";
        gpu_render_projective_end();
        g_psx_render_pass_active = 0;
        psx_mod_set_render_projective(0);
        gpu_ws_bg2d_set_host_arena(0, 0);
    }
    // The record for a GPU without widescreen reports plain. Reinstalling afterwards restores the
    // global record for tests that run without the fixture.
    g_gpu_ws = psx_gpu_widescreen_off();
    EXPECT_EQ(g_gpu_ws.ws_primitives_plain(), 1) << "widescreen not installed";
    psx_widescreen_install();
}

// ---- margins and widened tests ----

TEST_F(Widescreen, MarginsFollowModeOverridesAndTheLocalView) {
    // Guard pixels add to the margin: 53 + 7 = 60. An override replaces the computed margin, and
    // local view only forces 0 even over an override of 30. margin320 restates it for a 320-wide
    // screen: 53 on a 640 display is 26.5, returned as 27. Below 4:3 the margin turns negative
    // while the activation margin stops at 0.
    struct Case {
        const char* name;
        int num, den, mode, full_2d, override, guard, local_view_only, hres;
        int margin, activation, margin320;
    } cases[] = {
        {"off", 4, 3, 0, 1, -1, 0, 0, 1, 0, 0, 0},
        {"aspect 16:9, wide frame", 16, 9, 1, 1, -1, 0, 0, 1, 53, 53, 53},
        {"aspect 16:9, 4:3 frame", 16, 9, 1, 0, -1, 0, 0, 1, 0, 0, 0},
        {"native-wide on a 4:3 frame", 16, 9, 2, 0, -1, 0, 0, 1, 53, 53, 53},
        {"native-wide with guard pixels", 16, 9, 2, 1, -1, 7, 0, 1, 60, 60, 60},
        {"override 0", 16, 9, 2, 1, 0, 0, 0, 1, 0, 0, 0},
        {"override 30", 4, 3, 0, 0, 30, 0, 0, 1, 30, 30, 30},
        {"local view only", 16, 9, 2, 1, 30, 0, 1, 1, 0, 0, 0},
        {"a 640 display", 4, 3, 0, 0, 53, 0, 0, 3, 53, 53, 27},
        {"narrower than 4:3", 1, 1, 1, 1, -1, 0, 0, 1, -39, 0, -39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        display(c.hres);
        gpu_ws_set_full_2d(c.full_2d);
        gpu_ws_set_margin_override(c.override);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_local_view_only(c.local_view_only);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(psx_ws_activation_margin(), c.activation);
        EXPECT_EQ(psx_ws_x_margin_320(), c.margin320);
    }
    // A view anchor doubles the native-wide margin.
    display(1);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    // An anchored view can put all 106 columns on one side, so objects up to 106 pixels out have
    // to survive on either side.
    gpu_ws_set_manual_view_anchor(1, 0);
    EXPECT_EQ(psx_ws_x_margin(), 106);
}

TEST_F(Widescreen, WidenedTestsAnswerTheGamesResultWithoutAMargin) {
    // Each lambda captures nothing and so converts to a plain function pointer. The off column is
    // the unmodified instruction's answer, the wide column the answer with a margin of 53 and a
    // ratio of 4/3. For example 0xFFF0 is -16 as a halfword and lies inside the margin, 1000 * 4 /
    // 3 = 1333 and 1000 * 3 / 4 = 750.
    struct Case {
        const char* name;
        int (*test)();
        int off, wide;
    } cases[] = {
        {"slti 370 < 320", [] { return psx_ws_cull_slti(370, 320); }, 0, 1},
        {"slti 374 < 320", [] { return psx_ws_cull_slti(374, 320); }, 0, 0},
        {"bltz -40", [] { return psx_ws_cull_bltz(-40); }, 1, 0},
        {"bgez -40", [] { return psx_ws_cull_bgez(-40); }, 0, 1},
        {"screen x bound -1", [] { return psx_ws_screen_x_bound(-1); }, -1, -54},
        {"screen x bound 0", [] { return psx_ws_screen_x_bound(0); }, 0, 0},
        {"sltiu 0xFFF0 < 320", [] { return psx_ws_cull_sltiu(0xFFF0u, 320); }, 0, 1},
        {"bltz_hi -(50 << 16)", [] { return psx_ws_cull_bltz_hi(-(50 << 16)); }, 1, 0},
        {"lui_hi 320", [] { return int(psx_ws_cull_lui_hi(320) >> 16); }, 320, 373},
        {"clip edge 0", [] { return psx_ws_clip_edge_x(0, 320); }, 0, -53},
        {"clip edge 320", [] { return psx_ws_clip_edge_x(320, 320); }, 320, 373},
        {"depth bound 1000", [] { return psx_ws_depth_bound(1000); }, 1000, 1333},
        {"plane nx 1000", [] { return psx_ws_plane_nx(1000); }, 1000, 750},
        {"player x bound 160", [] { return psx_ws_player_x_bound(160); }, 160, 213},
        {"cull scale 100 by 160", [] { return psx_ws_cull_scale(100, 160); }, 100, 133},
        {"cull scale, half extent 0", [] { return psx_ws_cull_scale(100, 0); }, 100, 100},
        {"keep result", [] { return psx_ws_cull_keep_result(1, 0); }, 1, 0},
        {"masked reject", [] { return psx_ws_masked_reject(0x10, 0x01); }, 1, 0},
        {"xclip bound", [] { return psx_ws_xclip_bound(5); }, 5, 2147483647},
    };
    // Each case runs both ways, the off state first, so a helper that widened without regard to
    // the mode would fail at once.
    for (const Case& c : cases) {
        gpu_ws_configure(4, 3, 0, 0, 0);
        EXPECT_EQ(c.test(), c.off) << c.name << " with widescreen off";
        wide(1);
        EXPECT_EQ(c.test(), c.wide) << c.name << " in aspect mode at 16:9";
    }
}

TEST_F(Widescreen, StructuredSitesMatchAddressAndWord) {
    // The word is sltu v0,a0,a1. Its operands carry a screen X in the high half, and an unsigned
    // comparison rejects a negative X as a very large number.
    const uint32_t packed[] = {0x80012000u}, packed_word[] = {0x0085102Bu};
    gpu_ws_set_packed_x_sites(packed, packed_word, 1);
    const uint32_t scale[] = {0x80012004u}, scale_word[] = {0x0085102Au};
    const int32_t operands[] = {0}, extents[] = {0};
    gpu_ws_set_cull_scale_sites(scale, scale_word, operands, extents, 1);
    wide(1);
    int out = -1;
    // The address is given in its uncached form and still matches the site registered at
    // 0x80012000, because the segment bits do not take part in the match.
    EXPECT_EQ(psx_ws_cull_packed_x_site(0xA0012000u, 0x0085102Bu, 0x00050000u, 0, &out), 1);
    EXPECT_EQ(out, 0) << "a zero rt writes 0";
    // Equal operands are not less than each other, so the plain comparison gives 0.
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80012000u, 0x0085102Bu, 0x05000000u, 0x05000000u, &out), 1);
    EXPECT_EQ(out, 0) << "above 0x0400FFFF the plain unsigned comparison";
    // The high halves are -40 and 320. Compared as plain unsigned words 0xFFD80000 is far above
    // 0x01400000 and the answer would be 0; the margin of 53 makes it 1.
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80012000u, 0x0085102Bu, 0xFFD80000u, 0x01400000u, &out), 1);
    EXPECT_EQ(out, 1) << "x = -40 lies inside the widened span";
    // A site applies only while its instruction is in place. The return value 0 tells the caller
    // to run the instruction as usual.
    EXPECT_EQ(psx_ws_cull_packed_x_site(0x80012000u, 0x00000000u, 0, 0, &out), 0) << "another word never matches";
    // The site still matches and returns 1, so the caller takes out, which holds the ordinary
    // result of 200 < 100.
    EXPECT_EQ(psx_ws_cull_scale_site(0x80012004u, 0x0085102Au, 200, 100, &out), 1);
    EXPECT_EQ(out, 0) << "a half extent of 0 scales nothing";
}

// ---- angles and cones ----

TEST(WsAspectConeMath, AnglesWidenByTheHalfScreenRatio) {
    // 4096 units make a full turn, so 512 is 45 degrees. The tangent grows by (160 + 53) / 160 =
    // 1.331, and its arctangent is 53.1 degrees, or 604 units. Results stop at 1023, just below a
    // right angle; a margin of 0 or less returns the angle unchanged.
    struct Case {
        int32_t angle, margin, want;
    } cases[] = {{512, 53, 604}, {256, 53, 329}, {1000, 53, 1006}, {2000, 53, 1023},
                 {-5, 53, 1023}, {0, 53, 0},     {512, 0, 512},    {512, -4, 512}};
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.margin), c.want) << c.angle << " by " << c.margin;
}

TEST(WsAspectConeMath, ConeWidensHorizontallyOnly) {
    // Forward along +Z, a 45-degree half cone (cos 724/1024), objects 1000 ahead.
    struct Case {
        // The horizontal offset is in effect scaled down by 160 / 213 before the test: 1200
        // becomes about 901, which is inside a 45-degree cone at 1000 ahead. The same 1200 as a
        // vertical offset stays outside.
        int32_t px, pz, py, cos, margin;
        int want;
    } cases[] = {
        {0, 1000, 0, 724, 0, 1},      // straight ahead
        {900, 1000, 0, 724, 0, 1},    // inside the plain cone
        {1200, 1000, 0, 724, 0, 0},   // outside it
        {1200, 1000, 0, 724, 53, 1},  // inside the widened cone
        {0, 1000, 1200, 724, 53, 0},  // vertical offset is never widened
        {0, -1000, 0, 724, 53, 0},    // behind the camera
        {0, 1000, 0, 0, 53, 0},       // no threshold
        {0, 1000, 0, 1024, 53, 0},    // threshold out of range
    };
    // The three arguments after the offsets, 0, 4096 and 0, are the forward direction, a unit
    // vector along Z in 12-bit fixed point.
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.px, c.pz, c.py, 0, 4096, 0, c.cos, c.margin), c.want)
            << c.px << "," << c.pz << "," << c.py << " cos " << c.cos << " margin " << c.margin;
}

TEST_F(Widescreen, AngleSitesAndConeQueues) {
    const uint32_t angle_site[] = {0x80030000u}, angle_word[] = {0x24090200u};
    gpu_ws_set_angle_sites(angle_site, angle_word, 1);
    wide(2);
    uint32_t out = 0;
    // The site's instruction loads 0x200 = 512, and the call hands back 604 for it. A word that
    // differs in its last bit is not replaced.
    EXPECT_EQ(psx_ws_angle_site(0x80030000u, 0x24090200u, &out), 1);
    EXPECT_EQ(out, 604u);
    EXPECT_EQ(psx_ws_angle_site(0x80030000u, 0x24090201u, &out), 0);

    // An object only the widening keeps goes to a queue of 16 with 2 slots reserved.
    const uint32_t forward = 0x80071000u, object = 0x80072000u, count = 0x80073000u;
    psx_host_write_half(forward, 0);
    psx_host_write_half(forward + 2, 4096);
    psx_host_write_half(forward + 4, 0);
    psx_host_write_byte(object + 8, 0);
    // One cone site with its instruction word and the register numbers it uses. The game's own
    // comparison result is passed in later, where 1 means the object is rejected.
    const uint32_t site[] = {0x80030100u}, word[] = {0x0000102Au}, regs[] = {4}, xs[] = {5}, zs[] = {6}, ys[] = {7};
    const int32_t cosines[] = {724};
    // Only the first queue is in use. The byte at object + 8, set to 0 above, selects it, and its
    // cap of 16 less the 2 reserved slots leaves 14 for objects that widening keeps.
    const uint32_t offsets[] = {0, 2, 4}, counts[] = {count, 0, 0}, caps[] = {16, 0, 0}, masks[] = {1, 0, 0};
    gpu_ws_set_aspect_cone(site, word, cosines, regs, xs, zs, ys, nullptr, 1, forward, offsets, 8, 0, 2, counts, caps,
                           masks);
    // A total of 73 with 20 guard pixels leaves 53 visible. An object 1400 across at 1000 ahead
    // has a slope of 1.4, between 213/160 = 1.33 and 233/160 = 1.46, so only the guard band keeps
    // it.
    gpu_ws_set_margin_override(73);
    gpu_ws_set_cull_guard_pixels(20);
    psx_host_write_half(count, 14);
    // 14 of 16 entries used means that just the reserved slots remain, so the game's rejection
    // stands. With 13 there is room for one more.
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80030100u, 1, object, 1400, 1000, 0), 1) << "fill 14 rejects";
    psx_host_write_half(count, 13);
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80030100u, 1, object, 1400, 1000, 0), 0) << "fill 13 keeps";
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80030100u, 1, object, 0, 1000, 0), 0) << "straight ahead";
    EXPECT_EQ(psx_ws_aspect_cone_result(0x80030100u, 1, object, 5000, 1000, 0), 1) << "far outside";
    uint64_t stats[9];
    // The lookup accepts the physical address and reports the site under its 0x80000000 form.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0x00030100u, stats), 1);
    EXPECT_EQ(stats[0], 0x80030100u);
    // The four calls split into one each of guard keep, visible keep, outside reject and queue
    // reject.
    EXPECT_EQ(stats[1], 4u);  // calls
    EXPECT_EQ(stats[4], 1u);  // visible keep
    EXPECT_EQ(stats[5], 1u);  // guard keep
    EXPECT_EQ(stats[7], 1u);  // outside reject
    EXPECT_EQ(stats[8], 1u);  // queue reject
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80030104u, stats), 0);
}

// ---- background streaming and backdrops ----

TEST_F(Widescreen, BackgroundHooksWidenWithASymmetricView) {
    wide(2);
    // 53 pixels need four 16-pixel columns a side: 21 + 8 = 29 columns, the start moves 64 left to
    // 36, and the right edge 64 right to 364.
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
    EXPECT_EQ(psx_ws_bg2d_stream_right(300), 364);
    // Start columns wrap in a ring of 64: 2 - 4 = -2 becomes 62.
    EXPECT_EQ(psx_ws_trq6_bg_startcol(2), 62);
    // 999 is over the limit of 800 passed in, yet the widened answer is still yes. With a host
    // packet area the plain comparison returns.
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 800), 1);
    // A host packet area leaves every hook with the game's value (start columns still masked).
    gpu_ws_bg2d_set_host_arena(0x80090000u, 4096);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100);
    // 66 is brought into the ring of 64 as 2, with no margin columns subtracted.
    EXPECT_EQ(psx_ws_trq6_bg_startcol(66), 2);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 800), 0);
}

// Layer 0 of the game's background at 0x80075000: scroll x, y and world block columns v..a.
class WsLayers : public Widescreen {
protected:
    static constexpr uint32_t kLayers = 0x80075000u, kRing = 0x80076000u, kSize = 0x80077000u, kStride = 0x80077004u;
    static constexpr uint32_t kMap = 0x80078000u, kTiles = 0x80079000u;
    void SetUp() override {
        Widescreen::SetUp();
        // Points the layer code at this test's own guest addresses and limits it to one layer. It
        // has to follow the base SetUp, which runs gpu_init and the installation.
        gpu_ws_bg2d_configure(kLayers, kRing, kSize, kStride, 64, 1, 84, 1000);
        wide(2);
    }
    void TearDown() override {
        // The base fixture does not set this configuration, so the other addresses and the count
        // of 3 are put back here for whichever test runs next.
        gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
        Widescreen::TearDown();
    }
    // Fills the fields of the layer record in guest memory that these tests vary: scroll as
    // halfwords at 10 and 14, the first and last world block column as bytes at 77 and 78.
    static void layer(int x, int y, int v, int a) {
        psx_host_write_half(kLayers + 10, static_cast<uint32_t>(x));
        psx_host_write_half(kLayers + 14, static_cast<uint32_t>(y));
        psx_host_write_byte(kLayers + 77, static_cast<uint32_t>(v));
        psx_host_write_byte(kLayers + 78, static_cast<uint32_t>(a));
        psx_host_write_byte(kLayers + 82, 0x80);
    }
    static WsView independent_view() {
        // The layer's own view is read between begin and end, while layer 0 is the open one.
        gpu_ws_bg2d_begin_view_layer(0, 0x80090000u, 1);
        WsView v{};
        ws_bg2d_layer_view(&v, 0);
        gpu_ws_bg2d_end_view_layer(0, 0x80090100u);
        return v;
    }
};

TEST_F(WsLayers, IndependentLayersKeepToTheirWorld) {
    gpu_ws_set_manual_view_anchor(1, 0);
    // Blocks are 256 pixels wide. Columns 0 to 3 give 1024, so at x 700 the right side has 1024 -
    // 1020 = 4 left and the left side takes 102. A single column gives 256: with a host area the
    // 426-wide picture gets pads of (426 - 256) / 2 = 85 and a shift of (320 - 256) / 2 = 32.
    struct Case {
        int x, v, a;
        bool host_area;
        WsView want;
    } cases[] = {
        {10, 0, 3, false, {10, 96, -43, 0, 0}},
        {700, 0, 3, false, {102, 4, 49, 0, 0}},
        {0, 0, 0, true, {0, 0, 32, 85, 85}},
        {0, 0, 0, false, {53, 53, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        gpu_ws_bg2d_set_host_arena(c.host_area ? 0x80090000u : 0, c.host_area ? 4096 : 0);
        layer(c.x, 0, c.v, c.a);
        const WsView v = independent_view();
        EXPECT_EQ(std::memcmp(&v, &c.want, sizeof(v)), 0) << "x " << c.x << ": " << v.left << "," << v.right << ","
                                                          << v.shift << "," << v.pad_left << "," << v.pad_right;
    }
}

TEST_F(WsLayers, RefillWritesTheVisibleRingFromTheMap) {
    // The refill finds the map and the tile table through these two scratchpad pointers, so they
    // must be in place before it is called.
    psx_host_write_word(0x1F800004u, kMap);
    psx_host_write_word(0x1F800008u, kTiles);
    psx_host_write_byte(kSize, 4);
    psx_host_write_half(kStride, 64);
    // Two rows of four blocks: the upper row uses block 1 and the lower row block 2.
    for (uint32_t g = 0; g < 2; g++)
        for (uint32_t c = 0; c < 4; c++) psx_host_write_byte(kMap + g * 4 + c, 1 + g);
    // Each entry encodes where it came from: block in the top digit, row and column in the two
    // lowest. Row 1, column 0 of block 1 is 0x1010, so a wrong source shows in the value.
    for (uint32_t b = 1; b <= 2; b++)
        for (uint32_t k = 0; k < 16; k++)
            for (uint32_t q = 0; q < 16; q++)
                psx_host_write_half(kTiles + b * 512 + k * 32 + q * 2, b << 12 | k << 4 | q);
    // The refill starts 16 pixels above the scroll position. At y 40 that is tile row 1 and 18
    // rows; at y 8 it would be above the map, so it is held at row 0 and 17 rows remain.
    struct Case {
        int y, rows, first_row;
    } cases[] = {{8, 17, 0}, {40, 18, 1}};
    for (const Case& c : cases) {
        layer(0, c.y, 0, 3);
        // The ring is 64 columns by 32 rows of halfwords. 0xFFFF cannot come from the table above,
        // whose largest entry is 0x20FF, so every entry not rewritten counts as bad.
        for (uint32_t i = 0; i < 32 * 64; i++) psx_host_write_half(kRing + 2 * i, 0xFFFF);
        int bad = -1;
        // Validation covers the 21 columns the game itself shows, 320 / 16 plus one for partial
        // scroll, and reports the mismatches through bad.
        EXPECT_EQ(gpu_ws_trq6_validate(&bad), 21 * c.rows);
        EXPECT_EQ(bad, 21 * c.rows) << "the ring starts stale";
        psx_ws_trq6_bg_refill_all();
        EXPECT_EQ(gpu_ws_trq6_validate(&bad), 21 * c.rows);
        EXPECT_EQ(bad, 0) << "y " << c.y;
        // At x 0 the world ends at the left edge of the screen, so only the right side needs its
        // four extra columns.
        EXPECT_EQ(gpu_ws_trq6_refill_cols(), 21 + 4) << "the native columns and the right margin's";
        // The first refilled row of column 0 holds the map's tile row at the top of the screen.
        const uint32_t top = static_cast<uint32_t>(std::max(c.y - 16, 0) >> 4);
        // A ring row is 64 halfwords, or 128 bytes. For y 40 the check reads row 1 and expects
        // 0x1010.
        EXPECT_EQ(psx_read_half(kRing + static_cast<uint32_t>(c.first_row) * 128), 1u << 12 | top << 4);
    }
    // With the switch off the refill leaves the stale ring alone, which shows that the switch
    // gates the work done above. It is global, so the test turns it on again.
    gpu_ws_trq6_set_freshfix(0);
    layer(0, 8, 0, 3);
    for (uint32_t i = 0; i < 32 * 64; i++) psx_host_write_half(kRing + 2 * i, 0xFFFF);
    psx_ws_trq6_bg_refill_all();
    int bad = -1;
    gpu_ws_trq6_validate(&bad);
    EXPECT_EQ(bad, 21 * 17) << "the fresh fix is off";
    gpu_ws_trq6_set_freshfix(1);
}

TEST_F(Widescreen, BackdropXAndAdaptiveBounds) {
    // X is scaled about the centre 160. Native-wide spreads it, so 0 goes to -53 and 100 to 160 -
    // 60 * 213 / 160, about 80. Aspect mode pulls it in by 3/4, so 0 goes to 40 and 100 to 115.
    struct Case {
        int mode;
        uint32_t x;
        int want;
    } cases[] = {{2, 0, -53}, {2, 320, 373}, {2, 160, 160}, {2, 100, 80},
                 {1, 0, 40},  {1, 320, 280}, {1, 100, 115}, {0, 100, 100}};
    for (const Case& c : cases) {
        wide(c.mode);
        // The result is a halfword for the guest to store, so it is read back as signed before it
        // is compared with values such as -53.
        EXPECT_EQ(static_cast<int16_t>(psx_ws_backdrop_x(c.x)), c.want) << c.x << " in mode " << c.mode;
    }
    wide(2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 1);
    // A second argument of 0 moves the bound down and 1 moves it up, here by 43 both ways. The
    // sign of the magnitude makes no difference, and a bound that would fall below 0 stops there.
    EXPECT_EQ(psx_ws_backdrop_value(100, 0, 256), 57u);
    EXPECT_EQ(psx_ws_backdrop_value(200, 1, -256), 243u);
    EXPECT_EQ(psx_ws_backdrop_value(20, 0, 256), 0u);
    // A negative margin opens the upper bound fully, to the largest positive halfword. A positive
    // one replaces the computed distance: 200 - 3 = 197.
    g_ws_bd_margin = -5;
    EXPECT_EQ(psx_ws_backdrop_value(200, 1, 256), 0x7FFFu);
    g_ws_bd_margin = 3;
    EXPECT_EQ(psx_ws_backdrop_value(200, 0, 256), 197u);
}

TEST_F(Widescreen, BackdropRingKeepsTheLast512Notes) {
    std::vector<char> buf(65536);
    psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
    // The sequence number keeps counting for the whole process, so the test works from its current
    // value. The 6 skips the text "seq": and stoul stops at the comma.
    const unsigned start = static_cast<unsigned>(std::stoul(std::string(buf.data()).substr(6)));
    // 600 notes go into 512 places, so the first 88, numbered 0 to 87, are overwritten. The loop
    // index is stored as the value o, which makes the survivors easy to identify.
    for (int i = 0; i < 600; i++)
        psx_ws_backdrop_ring_note(0x80010000u, 1, 8, uint32_t(i), uint32_t(i + 1), 0, 0, 0, 0, 0);
    const int len = psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
    const std::string json(buf.data(), size_t(len));
    EXPECT_EQ(json.rfind("\"seq\":" + std::to_string(start + 600) + ",\"n\":512,\"ents\":[{", 0), 0u)
        << json.substr(0, 80);
    EXPECT_NE(json.find("\"o\":88,\"fin\":89"), std::string::npos) << "the oldest entry is note 88";
    EXPECT_EQ(json.find("\"o\":87,"), std::string::npos);
    EXPECT_EQ(json.back(), ']');
    // A small buffer never overflows.
    std::vector<char> small(300, 'x');
    EXPECT_LT(psx_ws_backdrop_ring_json(small.data(), 300), 300);
}

// ---- backdrop bounds in guest code ----

namespace mips {
// Register numbers of the MIPS calling convention. The functions below assemble single
// instructions, so that the cases read like a listing.
constexpr uint32_t t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15, s0 = 16;
uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | imm; }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x34000000u | rs << 21 | rt << 16 | imm; }
// The offset is masked to 16 bits; without that, a negative one would spill its sign bits into the
// register and opcode fields.
uint32_t lh(uint32_t rt, int off, uint32_t rs) { return 0x84000000u | rs << 21 | rt << 16 | (uint32_t(off) & 0xFFFF); }
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) {
    return 0x24000000u | rs << 21 | rt << 16 | (uint32_t(imm) & 0xFFFF);
}
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
uint32_t mult(uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | 0x18; }
uint32_t mfhi(uint32_t rd) { return rd << 11 | 0x10; }
uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6 | 3; }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
uint32_t bgez(uint32_t rs, int off) { return 0x04010000u | rs << 21 | (uint32_t(off) & 0xFFFF); }
// A jump holds the word address in 26 bits, so the two low bits and the top four bits of the
// target are dropped.
uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
}  // namespace mips

TEST(WsBackdropSites, TheCameraColumnIdiomNamesItsTwoBounds) {
    using namespace mips;
    // camera (0x1F800176) / 10 >> 5 into t4; then the bounds at index 7 and 8.
    const std::vector<uint32_t> head = {lui(t0, 0x1F80), lh(t1, 0x176, t0), lui(t2, 0x6666), ori(t2, t2, 0x6667),
                                        mult(t1, t2),    mfhi(t3),          sra(t4, t3, 5)};
    // The high word of a product with 0x66666667 is 0.4 times the camera, and the shift by 5 makes
    // that camera / 80: 800 gives 320, then 10. The head is seven words long, so a tail starts at
    // index 7. Kind 1 is the lower bound, 2 the upper, and the magnitude is their distance: 336 -
    // (-16) = 352.
    struct Case {
        const char* name;
        std::vector<uint32_t> tail;
        int index0, kind0, index1, kind1, magnitude;
    } cases[] = {
        {"left then right", {addiu(t5, t4, -16), addiu(t6, t4, 336)}, 7, 1, 8, 2, 352},
        {"right then left", {addiu(t5, t4, 336), addiu(t6, t4, -16)}, 7, 2, 8, 1, 352},
        {"a move counts as 0", {addu(t5, t4, 0), addiu(t6, t4, 40)}, 7, 1, 8, 2, 40},
        {"tracked through an add", {addu(t7, t4, s0), addiu(t5, t7, -8), addiu(t6, t7, 8)}, 8, 1, 9, 2, 16},
        {"equal bounds", {addiu(t5, t4, 8), addiu(t6, t4, 8)}, -1, 0, -1, 0, 0},
        {"a call between", {addiu(t5, t4, -16), jal(0x80010000u), addiu(t6, t4, 336)}, -1, 0, -1, 0, 0},
        {"the column overwritten", {addiu(t5, t4, -16), addiu(t4, t0, 1), addiu(t6, t4, 336)}, -1, 0, -1, 0, 0},
        {"the sign fold is skipped",
         {addu(t7, t4, 0), sll(t4, t4, 16), bgez(t4, 3), addiu(t4, t7, 5), addu(t7, 0, 0), addiu(t4, t7, 5),
          addiu(t6, t4, 300)},
         7,
         1,
         13,
         2,
         300},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words = head;
        words.insert(words.end(), c.tail.begin(), c.tail.end());
        // Ends the function, so that the scan has a return to stop at.
        words.push_back(0x03E00008u);  // jr ra
        // Every word is asked about, not just the two bounds, so an instruction wrongly taken for
        // a bound fails the case too.
        for (int i = 0; i < int(words.size()); i++) {
            // Preset to a value that no case expects, so a bound whose magnitude was not written
            // is noticed.
            int magnitude = -1;
            const int kind = psx_ws_backdrop_kind_at(words.data(), int(words.size()), 0x80020000u,
                                                     0x80020000u + 4 * uint32_t(i), &magnitude);
            // An index of -1 never equals i, so the cases without bounds expect 0 for each word.
            const int want = i == c.index0 ? c.kind0 : (i == c.index1 ? c.kind1 : 0);
            EXPECT_EQ(kind, want) << c.name << " at " << i;
            if (want) {
                EXPECT_EQ(magnitude, c.magnitude) << c.name << " at " << i;
            }
        }
    }
    // The divisor must be the constant, and the dividend the camera halfword.
    std::vector<uint32_t> other = head;
    // One digit off in the low half of the constant makes this a different multiplication, and the
    // bound at byte 28, word 7, is no longer recognised. The magnitude pointer may be null.
    other[3] = ori(t2, t2, 0x6668);
    other.push_back(addiu(t5, t4, -16));
    other.push_back(addiu(t6, t4, 336));
    EXPECT_EQ(psx_ws_backdrop_kind_at(other.data(), int(other.size()), 0, 28, nullptr), 0);
    other = head;
    other[1] = lh(t1, 0x178, t0);
    other.push_back(addiu(t5, t4, -16));
    other.push_back(addiu(t6, t4, 336));
    EXPECT_EQ(psx_ws_backdrop_kind_at(other.data(), int(other.size()), 0, 28, nullptr), 0);
}

// ---- site tables ----

TEST(WsSiteTables, AddressFamiliesAreCappedSortedAndDeduplicated) {
    std::vector<uint32_t> sites;
    // Listed from the highest address down. The cap counts in the order given, before sorting:
    // entries 300 to 45 fill the 256 places and 44 is the first one left out.
    for (uint32_t i = 300; i > 0; i--) sites.push_back(0x80010000u + 4 * i);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
              "vanilla in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80010000u + 4 * 300), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80010000u + 4 * 45), 1);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80010000u + 4 * 44), 0) << "past the cap";

    // The first three are one physical address in its cached, uncached and physical form, so the
    // list holds two distinct sites.
    const uint32_t aliases[] = {0x80012000u, 0xA0012000u, 0x00012000u, 0x80012004u};
    EXPECT_EQ(gpu_ws_set_explicit_cull_sites(nullptr, 0, aliases, 4, nullptr, 0), 0);
    // Registered in cached form and asked for in uncached form: lookups mask the address just as
    // registration does.
    EXPECT_EQ(psx_ws_is_cull_slti_site(0xA0012004u), 1);
    EXPECT_EQ(gpu_ws_set_branch_cull_sites(aliases, 4, nullptr, 0, aliases, 4), 2);

    testing::internal::CaptureStderr();
    // Out of order and with a duplicate. Both addresses must still be found, and a list under the
    // cap prints nothing.
    const uint32_t lower[] = {0x80012010u, 0x80012008u, 0x80012008u};
    gpu_ws_set_bias_lower_cull_sites(lower, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80012008u), 1);
    EXPECT_EQ(psx_ws_is_cull_bias_lower_site(0x80012010u), 1);

    // SXY records with 2 or 5 vertices are dropped; the rest move up.
    const uint32_t counts[] = {2, 3, 5, 4};
    // Each record owns four vertex slots in the flat arrays, so record i starts at 4 * i whatever
    // its count. The expected word is lw v0,0(a0) and the register number 4 is a0.
    std::vector<uint32_t> a4(16), e4(16, 0x8C820000u), r4(16, 4), site(4), site_word(4, 0x00851024u);
    for (int i = 0; i < 16; i++) a4[size_t(i)] = 0x80013000u + 4 * uint32_t(i);
    for (int i = 0; i < 4; i++) site[size_t(i)] = 0x80014000u + 4 * uint32_t(i);
    gpu_ws_set_sxy_cull_sites(counts, a4.data(), e4.data(), r4.data(), site.data(), site_word.data(), 4);
    EXPECT_EQ(g_psx_ws_sxy_cull_n, 2);
    // Registering an empty list clears the table, so the earlier sites do not reach later tests.
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80010000u + 4 * 300), 0);
}

// ---- scene evidence and the 4:3 decision ----

class WsScene : public Widescreen {
protected:
    static constexpr uint32_t kGate = 0x80074000u;
    void SetUp() override {
        Widescreen::SetUp();
        // Gameplay by the guest's state word, so that only scene evidence decides the frame.
        psx_host_write_word(kGate, 7);
        // The gate counts a frame as gameplay while the word at kGate equals one of the listed
        // values. full_2d stays off from the base SetUp, so the primitives drawn decide between
        // wide and 4:3.
        const uint32_t values[] = {7};
        gpu_ws_set_gameplay_state_gate(kGate, values, 1);
        gpu_ws_configure(16, 9, 0, 0, 2);
    }
    // Four primitives reaching past the right edge in frame f.
    static void overhang_frame(uint64_t f) {
        set_frame(f);
        // Each pass sends a flat triangle with corners (0,16), (400,32) and (32,48). The second
        // corner lies past column 319, which makes it an overhang.
        for (int i = 0; i < 4; i++) {
            gpu_write_gp0(0x20FFFFFFu);
            gpu_write_gp0(0x00100000u);
            gpu_write_gp0(0x00200190u);
            gpu_write_gp0(0x00300020u);
        }
    }
};

TEST_F(WsScene, SustainedOverhangHoldsWide) {
    // The two frames drawn next are consecutive, as the latch asks for overhang that lasts and not
    // for a single frame.
    set_frame(6000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no evidence yet";
    overhang_frame(6001);
    overhang_frame(6002);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    set_frame(6008);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "six frames after the sustained overhang";
    set_frame(6014);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "held six frames after the last refresh";
    // 6015 is the first frame past the hold that carried 6014, so with no new overhang the picture
    // returns to 4:3.
    set_frame(6015);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    // The guest word that gates gameplay turns the frame 4:3 at once.
    overhang_frame(6010);
    // The overhang is renewed first, so the change to 4:3 can only come from the guest word 8,
    // which is not on the list.
    overhang_frame(6011);
    psx_host_write_word(kGate, 8);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsScene, AFrameCounterThatGoesBackClearsTheLatch) {
    overhang_frame(7001);
    overhang_frame(7002);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // 7000 lies before the frames that gave the evidence, as after loading an earlier state. Their
    // age has no meaning then, so the latch is dropped and not kept until the counter catches up.
    set_frame(7000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsScene, ADisplayIn24BitModeForces43) {
    // full_2d makes the frame wide without evidence, which leaves the 24-bit mode as the one
    // reason for 4:3 here.
    gpu_ws_set_full_2d(1);
    set_frame(8000);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the movie check is cached for the frame";
    // A new frame number makes the layer look at the display mode again.
    set_frame(8001);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// The predicate is registered as a plain function pointer and cannot carry state, so its answer
// lives here.
int s_retained = 0;
int retained() { return s_retained; }

TEST_F(WsScene, RetainedPredicateKeepsItsFirstDecision) {
    psx_mod_set_retained_scene_predicate(retained);
    // The first query made while the predicate returns 1 fixes the decision. Turning full_2d on
    // afterwards would make the frame wide but has no effect until the predicate returns 0, and
    // then it applies within the same frame.
    s_retained = 1;
    set_frame(9000);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "no evidence when the scene began";
    gpu_ws_set_full_2d(1);
    set_frame(9001);
    EXPECT_EQ(gpu_ws_present_native_43(), 1) << "held while the predicate returns 1";
    s_retained = 0;
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    psx_mod_set_retained_scene_predicate(nullptr);
}

TEST_F(WsScene, GteProjectionsMarkGameplayAndWorldScenes) {
    // Removes the state word gate from SetUp, so the projections noted by the GTE are what decides
    // gameplay.
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_gte_game_mode(1);
    set_frame(9500);
    EXPECT_EQ(ws_game_mode(), 0);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(ws_game_mode(), 1);
    // The projection at 9500 is 46 frames old here and no longer counts.
    set_frame(9546);
    EXPECT_EQ(ws_game_mode(), 0) << "45 frames later";
    WsDebugInfo info;
    // 20 calls with 3 vertices each make 60 for frame 9546. The total is published when the next
    // frame's first projection arrives, so the single vertex of 9547 is not in it.
    for (int i = 0; i < 20; i++) psx_ws_note_gte_project(3);
    set_frame(9547);
    psx_ws_note_gte_project(1);
    gpu_ws_get_debug(&info);
    EXPECT_EQ(info.gte_verts, 60u);
}

// ---- projective scope and plugin services ----

TEST_F(Widescreen, ProjectiveScopeOpensPreciseGeometryOnce) {
    // Both other users of precise geometry are off, so the changes of pgxp_enabled below come from
    // the scope alone.
    gpu_texture_correction_set(0);
    pgxp_set_enabled(0);
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(pgxp_enabled(), 0) << "projective rendering was not asked for";
    // An active pass is not enough by itself; the request has to be made as well. Tracking starts
    // with the request, before a scope is opened.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(gpu_render_projective_enabled(), 0);
    psx_mod_set_render_projective(1);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(gpu_render_projective_begin(), 1) << "a second begin opens nothing";
    EXPECT_EQ(gpu_render_projective_enabled(), 1);
    // Begin calls are not counted, so one end is enough after two of them.
    gpu_render_projective_end();
    EXPECT_EQ(gpu_render_projective_enabled(), 0) << "one end closes the scope";
    EXPECT_EQ(pgxp_enabled(), 0) << "precise geometry returns to its state before the scope";
    g_psx_render_pass_active = 0;
    // Turning the correction off keeps tracking while projective rendering is asked for.
    psx_mod_set_native_wide_projection_correction(1);
    // Tracking has two users, the correction and projective rendering. Dropping one must not stop
    // it for the other, and it ends when the second is dropped too.
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    psx_mod_set_render_projective(0);
    EXPECT_EQ(pgxp_projection_tracking(), 0);
}

TEST_F(Widescreen, ProjectionCorrectionSwitchRestartsItsCount) {
    psx_mod_set_native_wide_projection_correction(1);
    // Sets the counter directly instead of drawing, so that the reset by the next switch call can
    // be seen.
    gpu_state().native_wide_projection_vertices = 12;
    uint64_t vertices = 0;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&vertices), 1);
    EXPECT_EQ(vertices, 12u);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&vertices), 0);
    EXPECT_EQ(vertices, 0u);
}

TEST_F(Widescreen, PreciseGeometryStaysOnWhileTextureCorrectionIsOn) {
    // Any one of the three settings keeps precise geometry on. The second case turns the
    // correction off while texture correction still needs it, and the last case shows that it does
    // go off when nobody asks.
    struct Case {
        int texture, correction, precise_nclip, want;
    } cases[] = {{1, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        gpu_texture_correction_set(c.texture);
        gpu_ws_set_precise_nclip(c.precise_nclip);
        psx_mod_set_native_wide_projection_correction(c.correction);
        EXPECT_EQ(pgxp_enabled(), c.want)
            << "texture " << c.texture << ", correction " << c.correction << ", precise NCLIP " << c.precise_nclip;
    }
    // Returns the switches to off, since SetUp does not reset them.
    gpu_ws_set_precise_nclip(0);
    gpu_texture_correction_set(0);
}

TEST(WsNclipSites, RegistrationsStoreMaskedSitesAndResetTheRescues) {
    // The site is given in uncached form and found below as 0x80015000. The words are blez a0 and
    // bltz a0, each with an offset of 3.
    const uint32_t sites[] = {0xA0015000u}, blez[] = {0x18800003u}, bltz[] = {0x04800003u};
    psx_mod_set_native_wide_nclip_zero_sites(sites, blez, 1);
    psx_mod_set_native_wide_nclip_sites(sites, bltz, 1);
    // Has to follow the registration above: naming a previous site that is not registered stops
    // the program.
    psx_mod_set_native_wide_nclip_previous_site(0x80015000u, 0x04800003u);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
    // An empty registration may pass null arrays, because a count of 0 reads nothing from them.
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    EXPECT_EQ(gpu_ws_native_wide_nclip_rescues(), 0u);
}

TEST(WsNclipSitesDeathTest, BrokenPluginCallsStopTheProgram) {
    // EXPECT_DEATH runs each call in a child process, so a stop does not end the test program. beq
    // is a branch too, but not one that compares a register with zero by sign.
    const uint32_t sites[] = {0x80015000u}, odd[] = {0x80015002u}, blez[] = {0x18800003u}, beq[] = {0x10800003u};
    // The array holds one entry, so the count has to be refused before the entries are read.
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(sites, blez, 257), "count must be 0..256");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 1), "missing site or instruction array");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_sites(sites, beq, 1), "is not a BLTZ, BGEZ, BLEZ or BGTZ");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(odd, blez, 1), "not a multiple of 4");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_zero_sites(sites, beq, 1), "not a BLEZ on a register");
    EXPECT_DEATH(psx_mod_set_native_wide_nclip_previous_site(0x80019000u, 0x04800003u), "site is not registered");
}

}  // namespace
