// The native-wide present (a wide surface across the window at the display aspect) and the
// multi-view present (a published stereo pair or group of local views side by side or in a grid).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/cycle_clock.h"
#include "psx/video_timing.h"
#include "render/fmv_hd.h"
#include "render/frame_timing.h"
#include "render/opengl/gl_interp_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_stereo_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/render_passes.h"

// Puts a finished picture in the window in one of two ways and swaps. present_multiview draws the
// current entry of s_stereo_pair into the viewports from gl_multiview_layout, and returns 0 before
// drawing when the pair is stale or does not match the request. gl_renderer_present_wide_fbo
// records the present for the render thread or runs present_wide_fbo_impl, which flushes pending
// drawing, skips an unchanged picture, and otherwise presents through interpolation or directly.
// Both ways share s_present_dirty, one word per 16-line band with one bit per 16-pixel column, and
// s_last_present_path, which tells the next present who drew last.
GlStereoPair s_stereo_pair[2] = {};
int s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
uint64_t s_stereo_presents = 0;

namespace {

// Base x, y, width and height of the last wide present, compared by the skip test in
// present_wide_fbo_impl and stored by its finish().
int s_last_wide[4] = {-1, -1, -1, -1};

// Both rows must lie in 0..511 and y1 is inclusive: rows 8 to 247 test bands 0 to 15. Whole words
// are tested, so a change in any column of a band counts, even beside the picture.
bool bands_dirty(int y0, int y1) {
    for (int r = y0 / 16; r <= y1 / 16; r++)
        if (s_present_dirty[r]) return true;
    return false;
}

void bands_clear(int y0, int y1) {
    for (int r = y0 / 16; r <= y1 / 16; r++) s_present_dirty[r] = 0;
}

int expected_views(int mode) { return mode == 3 ? 4 : (mode == 4 ? 3 : 2); }

// In the fast wide mode the centre of a wide surface is filled from the scaled VRAM surface, so the
// marks the post effects read for the centre are that surface's.
void note_centre_mask(int base_x, int y, int h) {
    using namespace glw;
    // Cleared first, so that both early returns below leave no mask standing from an earlier
    // present.
    s_mask_ctr.valid = 0;
    if ((s_hiw && s_hiw_n > 0) || !wide_fast_path() || 2 * g_wide_off >= g_wide_w) return;
    if (!(s_bcls_on || s_pfx_depth_on) || !s_hr_fbo || !s_hr_rb) return;
    float ext_w = 1024.0f, ext_h = 512.0f;
    // The surface may be allocated for a larger scale than the one in use, and its extent in
    // native units grows by that ratio. Allocated at 4 and used at 2, it spans 2048 by 1024 native
    // units.
    if (s_hr_scale > 0 && s_hr_alloc > s_hr_scale) {
        ext_w *= float(s_hr_alloc) / float(s_hr_scale);
        ext_h *= float(s_hr_alloc) / float(s_hr_scale);
    }
    pfx_rect_px(s_hr_tex, ext_w, ext_h, base_x, y, g_wide_w - 2 * g_wide_off, h, s_mask_ctr.rect, &s_mask_ctr.tw,
                &s_mask_ctr.th);
    s_mask_ctr.fbo = s_hr_fbo;
    s_mask_ctr.rb = s_hr_rb;
    // The centre's edges as fractions of the wide width: a margin of 50 in a width of 400 gives
    // 0.125 and 0.875.
    s_mask_ctr_x0 = float(g_wide_off) / float(g_wide_w);
    s_mask_ctr_x1 = float(g_wide_w - g_wide_off) / float(g_wide_w);
    s_mask_ctr.valid = 1;
}

}  // namespace

int gl_renderer_stereo_unavailable() { return s_raster_ok && s_ctx ? 0 : 1; }
int gl_renderer_local_pair_unavailable() { return s_raster_ok && s_ctx ? 0 : 1; }

// Fits a group of aspect a:b into the window and divides it, returning the number of views placed.
// Two views use 8:3, so 1920x1080 gives a 1920x720 group at y 180 with 960x720 views. Four use
// 8:6, whose height of 1440 does not fit, so the group becomes 1440x1080 at x 240 with 720x540
// views. Mode 1 takes twice the display aspect instead.
int gl_multiview_layout(int W, int H, int mode, int views, int num, int den, GlViewport* group, GlViewport out[4]) {
    int a = 8, b = views < 3 ? 3 : 6;
    if (mode == 1) a = 2 * num, b = den;
    if (a <= 0 || b <= 0) return 0;
    GlViewport g;
    const int lh = int(int64_t(W) * b / a);
    if (lh <= H) {
        g = GlViewport{0, (H - lh) / 2, W, lh};
    } else {
        const int lw = int(int64_t(a) * H / b);
        g = GlViewport{(W - lw) / 2, 0, lw, H};
    }
    *group = g;
    const int hw = g.w / 2, hh = g.h / 2;
    if (views <= 2) {
        out[0] = GlViewport{g.x, g.y, hw, g.h};
        // The second view takes the width that is left, so an odd group width leaves no gap at the
        // right edge.
        out[1] = GlViewport{g.x + hw, g.y, g.w - hw, g.h};
        return 2;
    }
    // The first two views get the higher y, which is the upper row because GL window coordinates
    // count from the bottom.
    out[0] = GlViewport{g.x, g.y + hh, hw, g.h - hh};
    out[1] = GlViewport{g.x + hw, g.y + hh, g.w - hw, g.h - hh};
    if (views == 4) {
        out[2] = GlViewport{g.x, g.y, hw, hh};
        out[3] = GlViewport{g.x + hw, g.y, g.w - hw, hh};
        return 4;
    }
    out[2] = GlViewport{g.x + (g.w - hw) / 2, g.y, hw, hh};
    return 3;
}

int present_multiview(int w, int h) {
    if (!s_stereo_valid || !s_stereo_mode) return 0;
    const GlStereoPair& p = s_stereo_pair[s_stereo_current & 1];
    if (!render_pass_stereo_pair_fresh(p.guest_cycle, psx_cycle_count, g_psx_vblank_cycles)) return 0;
    if (int(p.views) != expected_views(s_stereo_mode) || p.rect[2] != w || p.rect[3] != h) return 0;
    // A pair drawn at another internal scale is refused: after a change of s_hr_scale its texture
    // width no longer equals scale times w.
    if (p.w[0] != s_hr_scale * w) return 0;
    if (s_stereo_mode == 1 ? gl_renderer_stereo_unavailable() : gl_renderer_local_pair_unavailable()) return 0;
    gl_perf_present_enter();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    GlViewport g, v[4];
    const int n = gl_multiview_layout(W, H, s_stereo_mode, int(p.views), s_aspect_num, s_aspect_den, &g, v);
    present_bind_window(GlViewport{0, 0, W, H});
    present_clear_window(W, H);
    for (int i = 0; i < n; i++)
        present_target_quad(p.tex[i], float(p.w[i]), float(p.h[i]), 0, 0, p.w[i], p.h[i], 0, v[i].x, v[i].y, v[i].w,
                            v[i].h, 1, 1, 1);
    pres_record(5, p.rect[0], p.rect[1], w, h, g.x, g.y, g.w, g.h);
    hold_capture_drawable();
    gl_swap_with_osd();
    s_stereo_presents++;
    s_probe_swap++;
    gl_perf_present_exit(0);
    const int y0 = std::max(p.rect[1], 0), y1 = std::min(p.rect[1] + h - 1, 511);
    if (y0 <= y1) {
        const int x0 = std::max(p.rect[0], 0) / 16, x1 = std::min(p.rect[0] + w - 1, 1023) / 16;
        // Bits x0 to x1 inclusive, one per 16-pixel column. A picture at x 320, 320 wide, covers
        // columns 20 to 39, so 20 bits are set and shifted up by 20. Marks beside the picture
        // survive, unlike in bands_clear.
        const uint64_t cols = (x1 - x0 >= 63) ? ~0ull << x0 : (((2ull << (x1 - x0)) - 1) << x0);
        for (int r = y0 / 16; r <= y1 / 16; r++) s_present_dirty[r] &= ~cols;
    }
    if (s_force_present_remaining > 0) s_force_present_remaining--;
    // Any value but 1 makes the next wide present fail its skip test, so it redraws over this
    // picture.
    s_last_present_path = 5;
    return 1;
}

int present_wide_fbo_impl(int base_x, int y, int h, int smooth) {
    using namespace glw;
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(base_x);
    if (slot < 0) return 0;
    pgxp_depth_request_clear(4);
    // The pending work is flushed before the dirty test and before the surface is read, so the
    // picture includes it and any marks it leaves are counted.
    flush_batches(11251, 11252);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    const int y0 = std::max(y, 0), y1 = std::min(y + h - 1, 511);
    const bool dirty = y0 <= y1 && bands_dirty(y0, y1);
    // The present is skipped when the same rectangle was the last thing shown, no band is marked,
    // and nothing else needs a frame: no forced present, overlay, screenshot, resized window or
    // other owner of the cadence. It still returns 1, because the window already shows the
    // picture.
    if (s_force_present_remaining <= 0 && !native_surface_enabled() && s_last_present_path == 1 &&
        s_last_wide[0] == base_x && s_last_wide[1] == y && s_last_wide[2] == g_wide_w && s_last_wide[3] == h &&
        !dirty && !ov_needs_present() && !g_gl_present_services.vsync_owns_cadence() &&
        !gl_renderer_interpolation_owns_cadence() && !g_gl_present_services.shot_pending() &&
        present_window_unchanged()) {
        s_probe_skip++;
        gpu_timeline_note(7, 1, (y << 16) | base_x);
        gl_perf_present_enter();
        gl_perf_present_exit(1);
        return 1;
    }
    gl_perf_present_enter();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    const GlViewport v = gl_present_fit(W, H, s_aspect_num, s_aspect_den);
    const GLuint fbo = s_wide_fbo[slot];
    // Must come before both paths below, since the interpolation capture and the direct draw read
    // this surface.
    wide_blit_center(fbo, base_x);
    const bool bars = v.x > 0 || v.y != 0 || v.w < W || v.h < H;
    present_bind_window(GlViewport{0, 0, W, H});
    if (bars) present_clear_window(W, H);
    // Run by both presenting paths but not by the skip, which leaves the remembered state as it
    // is.
    auto finish = [&] {
        if (y0 <= y1) bands_clear(y0, y1);
        if (s_force_present_remaining > 0) s_force_present_remaining--;
        s_last_wide[0] = base_x, s_last_wide[1] = y, s_last_wide[2] = g_wide_w, s_last_wide[3] = h;
        s_last_present_path = 1;
    };
    // With interpolation active, the picture is captured and presented by the interpolation code,
    // so the direct quad, post effects and swap below are not reached.
    if (interp_active()) {
        if (h > 0) interp_capture(fbo, 0, y, g_wide_w, h, smooth, 0, 1, base_x, y, dirty ? 1 : 0);
        interp_present_source_interval();
        gl_perf_present_exit(1);
        finish();
        return 1;
    }
    float ew = float(g_wide_w), eh = 512.0f;
    if (s_out_scale > 0 && s_wide_as[slot] > s_out_scale) {
        ew *= float(s_wide_as[slot]) / float(s_out_scale);
        eh *= float(s_wide_as[slot]) / float(s_out_scale);
    }
    // The source rectangle is in native units and ew by eh is the texture's extent in those units,
    // so unused space in a larger allocation stays out of the picture.
    present_target_quad(s_wide_tex[slot], ew, eh, 0, y, g_wide_w, h, smooth, v.x, v.y, v.w, v.h, 1, 1, s_out_scale);
    if (postfx_active(1)) {
        postfx_note_source(fbo, s_wide_tex[slot], ew, eh, 0, y, g_wide_w, h);
        note_centre_mask(base_x, y, h);
        postfx_present(1, 1, v.x, v.y, v.w, v.h);
    }
    pres_record(1, base_x, y, g_wide_w, h, v.x, v.y, v.w, v.h);
    gpu_timeline_note(6, 1, (y << 16) | base_x);
    hold_capture_drawable();
    gl_swap_with_osd();
    s_probe_swap++;
    gl_perf_present_exit(1);
    finish();
    coh_record(COH_PRESENT, 0, y, g_wide_w - 1, y + h - 1);
    return 1;
}

int gl_renderer_present_wide_fbo(int base_x, int y, int h, int smooth) {
    // While the render thread runs, the present is recorded against the surfaces it was told to
    // make; the answer is the one the render thread will reach.
    if (s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode()) {
        if (!s_ctx || !s_raster_ok || s_rthm_wide_w <= 0) return 0;
        // An unknown base answers 0 here, as the missing slot does in present_wide_fbo_impl.
        if (std::none_of(s_rthm_base, s_rthm_base + 4, [&](int b) { return b == base_x; })) return 0;
        const int32_t args[4] = {base_x, y, h, smooth};
        if (rth_record_present(32, 4, args)) return 1;
        // A present that could not be recorded falls through and is made directly below.
        rth_hold("present_oversize");
    }
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) rth_hold("present_wide");
    gpu_fmv_hd_reset_tracking();
    const int r = present_wide_fbo_impl(base_x, y, h, smooth);
    dyn_after_present();
    return r;
}
