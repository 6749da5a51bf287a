// The clocked half of frame generation on the render thread: every tick of a pending sequence
// draws the next in-between frame into the generation surface and shows it, or ends the sequence
// and shows the kept real frame. The backend's drawing state is saved around each generated frame
// and given back, the software renderer's setters included, so the real frames never notice.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx/gpu_sw_renderer.h"
#include "render/texture_replacement.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

int s_fg_pending = 0, s_fg_n = 0, s_fg_k = 0, s_fg_pa = -1, s_fg_pb = -1, s_fg_src_older = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0, s_fg_bp_seen = 0;
std::atomic<uint64_t> s_fg_last_gen_ns{0};
int s_fg_presenting = 0;
double s_fg_last_t = 0.0;
FgPlaceItem* s_fg_verts = nullptr;
uint32_t s_fg_verts_cap = 0;
FgPlaceMargins s_fg_margin{};

namespace {

void ceiling_ready() {
    if (s_fg_ceil_init) return;
    fg_ceiling_init(&s_fg_ceil, 15, 2.0);
    s_fg_ceil_init = 1;
}

void lower_ceiling(double now_s) {
    ceiling_ready();
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now_s);
}

// The backend's state a generated frame changes, kept to be given back.
struct Saved {
    FgSnapshot draw;
    GLuint wide_cur;
    GlRect pack_dirty, cpu_dirty, stencil_stale;
    int gpu_dirty, stencil_valid, dither_bit, prim, tagged, backdrop;
    GLuint hr_tex, hr_rb, hr_fbo;
};

void save(Saved* s) {
    fg_snapshot_take(&s->draw);
    s->wide_cur = glw::g_wide_cur;
    s->pack_dirty = s_pack_dirty;
    s->cpu_dirty = s_cpu_dirty;
    s->stencil_stale = s_stencil_stale;
    s->gpu_dirty = s_gpu_dirty;
    s->stencil_valid = s_stencil_valid;
    s->dither_bit = s_dither_bit;
    s->prim = s_rthx_prim;
    s->tagged = s_rthx_tagged;
    s->backdrop = s_rthx_backdrop;
    s->hr_tex = s_hr_tex;
    s->hr_rb = s_hr_rb;
    s->hr_fbo = s_hr_fbo;
}

void restore(const Saved& s) {
    s_hr_tex = s.hr_tex;
    s_hr_rb = s.hr_rb;
    s_hr_fbo = s.hr_fbo;
    fg_snapshot_apply(s.draw);
    glw::g_wide_cur = s.wide_cur;
    s_pack_dirty = s.pack_dirty;
    s_cpu_dirty = s.cpu_dirty;
    s_stencil_stale = s.stencil_stale;
    s_gpu_dirty = s.gpu_dirty;
    // Generated drawing left the stencil of the real surface untouched, but not its own.
    s_stencil_valid = s.stencil_valid;
    s_dither_bit = s.dither_bit;
    s_rthx_prim = s.prim;
    s_rthx_tagged = s.tagged;
    s_rthx_backdrop = s.backdrop;
    s_fg_drawing = 0;
    s_projected_uv_valid = 0;
    clear_precise_inputs();
    const FgSnapshot& d = s.draw;
    sw_set_semi_transparency(d.semi_en, d.semi_mode);
    sw_set_mask_bits(d.mask_set, d.mask_check);
    sw_set_draw_area(d.area_x1, d.area_y1, d.area_x2, d.area_y2);
    sw_set_draw_offset(d.off_x, d.off_y);
    sw_set_color_modulation(d.mod_r, d.mod_g, d.mod_b, d.mod_raw);
    sw_set_texture_window(uint32_t(d.tw_mask_x | d.tw_mask_y << 5 | d.tw_off_x << 10 | d.tw_off_y << 15));
}

// The native-wide buffer a wide frame was drawn into, taken over by the wide generation surface
// while a generated frame is drawn.
struct WideSwap {
    int slot = -1;
    GLuint tex = 0, rb = 0, fbo = 0;
    int scale = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

void wide_redirect(WideSwap* w, int slot, int S, int ys0, int h) {
    using namespace glw;
    w->slot = slot;
    w->tex = s_wide_tex[slot], w->rb = s_wide_rb[slot], w->fbo = s_wide_fbo[slot];
    w->scale = s_wide_as[slot];
    w->x0 = s_wst_x0[slot], w->y0 = s_wst_y0[slot], w->x1 = s_wst_x1[slot], w->y1 = s_wst_y1[slot];
    s_wide_tex[slot] = s_fg_w_tex, s_wide_rb[slot] = s_fg_w_rb, s_wide_fbo[slot] = s_fg_w_fbo;
    s_wide_as[slot] = S;
    wst_add(slot, 0, ys0, g_wide_w, ys0 + h);
}

void wide_restore(const WideSwap& w) {
    using namespace glw;
    if (w.slot < 0) return;
    s_wide_tex[w.slot] = w.tex, s_wide_rb[w.slot] = w.rb, s_wide_fbo[w.slot] = w.fbo;
    s_wide_as[w.slot] = w.scale;
    s_wst_x0[w.slot] = w.x0, s_wst_y0[w.slot] = w.y0, s_wst_x1[w.slot] = w.x1, s_wst_y1[w.slot] = w.y1;
}

// The edge strips of every fitted view that moved geometry left bare show the real frame: from the
// held rows into the hi-res generation surface, or for a wide frame from the held wide rows into
// the wide one (columns shifted by the wide offset, the surface's x starting at 0). The held rows
// start at column x_base and row ys0 of the surface.
void edge_fill(const FgDrawList& src, GLuint held_fbo, GLuint dst_fbo, int x_base, int o, int S, int ys0, int h,
               int frame_w) {
    for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++) {
        const float* r = s_fg_fit.view_fit[v].area;
        const float* m = s_fg_margin.edge[v];
        const int c0 = std::max(0, int(std::floor(r[0])) + o), c1 = std::min(int(std::ceil(r[2])) + o + 1, frame_w);
        const int r0 = std::max(int(r[1]) + src.display[1], ys0), r1 = std::min(int(r[3]) + src.display[1] + 1, ys0 + h);
        if (c0 >= c1 || r0 >= r1) continue;
        const int x = x_base + c0, w = c1 - c0, hh = r1 - r0;
        for (int side = 0; side < 4; side++) {
            if (!(m[side] > 0.0f)) continue;
            const int span = side == 0 || side == 2 ? w : hh;
            const int strip = std::min(int(std::ceil(m[side])) + 1, span);
            int sx = x, sy = r0, sw = w, sh = hh;
            if (side == 0) sw = strip;
            if (side == 2) {
                sx = x + w - strip;
                sw = strip;
            }
            if (side == 1) sh = strip;
            if (side == 3) {
                sy = r0 + hh - strip;
                sh = strip;
            }
            fg_blit2(held_fbo, dst_fbo, (sx - x_base) * S, (sy - ys0) * S, sx * S, sy * S, sw * S, sh * S);
        }
    }
}

// Draws frame k of the sequence at phase t; false when this slot shows nothing new.
bool generate(double t) {
    using namespace glw;
    if (s_fg_pa < 0 || s_fg_pb < 0) return false;
    const FgDrawList& older = s_fg_l[s_fg_pa];
    const FgDrawList& newer = s_fg_l[s_fg_pb];
    if (!older.closed || !newer.closed || s_hiw) return false;
    // A wide frame is generated into the wide surface of the buffer it was shown from.
    const bool wide = newer.wide_present != 0;
    const int slot = wide ? wide_slot_for_base(newer.display[0]) : -1;
    if (wide && (g_wide_w <= 0 || g_wide_w != newer.wide_width || slot < 0)) return false;
    if (s_fg_reproject && s_fg_fit.ok && fg_unplaced_fraction(newer) > fg_max_unplaced()) {
        s_fg_skip_unplaced++;
        return false;
    }
    flush_batches(12686, 12687);
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    hiw_flush();
    if (s_raster_ok && s_pack_dirty.valid) pack_flush();
    if (!fg_surfaces_ensure(wide ? 1 : 0)) return false;
    const FgDrawList& src = s_fg_src_older ? older : newer;
    const FgDrawList& other = s_fg_src_older ? newer : older;
    if (s_fg_src_older) t = 1.0 - t;
    const int* D = newer.display;
    const int y0 = std::max(D[1], 0), h = std::min(D[1] + D[3], 512) - y0;
    const int sy0 = std::max(src.display[1], 0), sh = std::min(src.display[1] + src.display[3], 512) - sy0;
    if (src.display[0] != D[0] || src.display[2] != D[2] || sh != h || h <= 0) return false;
    const int S = s_hr_scale;
    const int WW = g_wide_w;
    if (!fg_held_for(s_fg_pb, S, D[2], h, wide ? WW : 0)) return false;
    Saved saved;
    save(&saved);
    pgxp_depth_request_clear(4);
    // The real frame as the background: its displayed rows, and the wide buffer's, as held at its flip.
    auto real_background = [&] {
        fg_blit2(s_fg_held_fbo, s_fg_hr_fbo, 0, 0, D[0] * S, sy0 * S, D[2] * S, h * S);
        if (wide) fg_blit2(s_fg_held_w_fbo, s_fg_w_fbo, 0, 0, 0, sy0 * S, WW * S, h * S);
    };
    // A reprojected background fills the surface itself; otherwise the real frame is the background.
    const bool reprojecting = s_fg_reproject && !s_fg_src_older && s_fg_fit.ok && rp_capture_slot(s_fg_pb) >= 0;
    if (!reprojecting) real_background();
    s_hr_tex = s_fg_hr_tex;
    s_hr_rb = s_fg_hr_rb;
    s_hr_fbo = s_fg_hr_fbo;
    WideSwap wswap;
    if (wide) wide_redirect(&wswap, slot, S, sy0, h);
    rect_merge(&s_stencil_stale, std::max(src.display[0], 0), sy0, std::min(src.display[0] + D[2], 1024) - 1,
               std::min(sy0 + h, 512) - 1);
    s_stencil_valid = 0;
    s_fg_drawing = 1;
    gpu_hd_textures_suppress_dumps(1);
    s_fg_replay_objects_only = 0;
    bool reprojected = false;
    if (reprojecting) {
        flush_batches(12686, 12687);
        const bool ok = rp_resources() && D[2] > 0 && h > 0 &&
                        (wide ? fg_reproject(&src, &other, t, s_fg_w_fbo, 0, sy0, WW, h, float(src.wide_offset), S)
                              : fg_reproject(&src, &other, t, s_fg_hr_fbo, D[0], sy0, D[2], h, 0.0f, S));
        if (ok) {
            s_fg_replay_objects_only = 1;
            reprojected = true;
        } else {
            real_background();
        }
    } else if (s_fg_reproject) {
        s_rp_fallback++;
    }
    fg_replay(&other, &src, t, wide ? s_fg_w_fbo : 0);
    s_fg_replay_objects_only = 0;
    gpu_hd_textures_suppress_dumps(0);
    flush_batches(12686, 12687);
    hiw_flush();
    if (s_fg_fit.views > 0) {
        if (wide) edge_fill(src, s_fg_held_w_fbo, s_fg_w_fbo, 0, src.wide_offset, S, sy0, h, WW);
        else edge_fill(src, s_fg_held_fbo, s_fg_hr_fbo, src.display[0], 0, S, sy0, h, D[2]);
    }
    // The window.
    int W = 0, H = 0;
    present_window_size(&W, &H);
    const GlViewport v = newer.present_force_4_3 && !wide ? gl_present_fit(W, H, 4, 3)
                                                          : gl_present_fit(W, H, s_aspect_num, s_aspect_den);
    const bool bars = v.x > 0 || v.y != 0 || v.w < W || v.h < H;
    if (wide && !reprojected) wide_blit_center(s_fg_w_fbo, D[0]);
    present_bind_window(GlViewport{0, 0, W, H});
    if (bars) present_clear_window(W, H);
    if (!wide && s_bezel_tex && W > 0 && H > 0 && bars) present_bezel(W, H);
    const int surface_S = wide ? s_fg_w_S : s_fg_hr_S;
    const GLuint tex = wide ? s_fg_w_tex : s_fg_hr_tex;
    const GLuint fbo = wide ? s_fg_w_fbo : s_fg_hr_fbo;
    float ext_w = wide ? float(WW) : 1024.0f, ext_h = 512.0f;
    if (s_hr_scale > 0 && surface_S > s_hr_scale) {
        ext_w *= float(surface_S) / float(s_hr_scale);
        ext_h *= float(surface_S) / float(s_hr_scale);
    }
    const int qx = wide ? 0 : D[0], qw = wide ? WW : D[2];
    present_target_quad(tex, ext_w, ext_h, qx, sy0, qw, h, newer.present_linear, v.x, v.y, v.w, v.h, 1, 1, s_hr_scale);
    if (postfx_active(1)) {
        postfx_note_source(fbo, tex, ext_w, ext_h, qx, sy0, qw, h);
        postfx_present(1, 1, v.x, v.y, v.w, v.h);
    }
    wide_restore(wswap);
    restore(saved);
    return true;
}

}  // namespace

void fg_trip(const char* reason) {
    if (s_fg_brk_init != s_fg_reproject + 1) {
        if (s_fg_reproject) fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
        else fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
        s_fg_brk_init = s_fg_reproject + 1;
    }
    if (reason[0] == 'g') s_fg_trip_late++;
    else s_fg_trip_bp++;
    const double now_s = double(rt_now_ns()) * 1e-9;
    fg_breaker_trip(&s_fg_brk, now_s, reason);
    const int m = s_fg_pending ? s_fg_n : s_fg_last_n;
    if (m > 0) lower_ceiling(now_s);
}

void fg_finish_pending() {
    if (s_fg_pending && s_fg_k <= s_fg_n) s_fg_flushed++;
    s_fg_pending = 0;
    fg_present_real();
}

uint64_t fg_tick(void*, uint64_t now_ns) { return s_fg_pending ? fg_tick_body(now_ns) : 0; }

uint64_t fg_tick_body(uint64_t now) { return fg_tick_step(now, rt_backpressure_events(), rt_frames_ahead()); }

uint64_t fg_tick_step(uint64_t now, uint64_t bp, int64_t ahead) {
    if (!s_fg_force && !(ahead <= 0 && bp == s_fg_bp_seen)) {
        const uint64_t last = s_fg_last_gen_ns.load();
        if (ahead >= 2 && bp == s_fg_bp_seen && last && now - last < 500000000ull) {
            s_fg_trip_behind++;
            lower_ceiling(double(now) / 1e9);
        }
        if (s_fg_k > s_fg_n) {
            s_fg_bp_seen = bp;
            if (s_fg_pending) fg_finish_pending();
            return 0;
        }
        if (bp != s_fg_bp_seen) s_fg_end_bp++;
        else s_fg_end_ahead++;
        s_fg_bp_seen = bp;
        if (s_fg_pending) fg_finish_pending();
        return 0;
    }
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_k > s_fg_n) {
        s_fg_pending = 0;
        fg_present_real();
        return 0;
    }
    // Forced, an in-between frame the render thread reaches while the game has already finished the
    // next VBlank would hold the real frames back further, and the game with them once its frames
    // in flight run out: it is left out and the real frame shown at once, so a render thread too
    // slow for both drops whole in-between frames instead of queueing them. Waiting for the game's
    // frames in flight to run out first (two VBlanks) made it wait a third of the time whenever an
    // in-between frame cost more than the VBlank's slack.
    if (ahead >= 1 && s_fg_force == 1) {
        s_fg_dropped_late++;
        s_fg_pending = 0;
        fg_present_real();
        return 0;
    }
    const double t = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    if (t <= 0.0) {
        s_fg_end_phase++;
        fg_finish_pending();
        return 0;
    }
    s_fg_last_t = t;
    rthf_pause();
    // The game never waits for an in-between frame: what it makes meanwhile is let through, and the
    // frames queued behind a slow one leave the next in-between frames out.
    rt_aside_begin();
    const int queried = fg_query_begin();
    const uint64_t cpu0 = rt_now_ns();
    if (const uint8_t* p = fg_real_payload()) rth_overlay_from_payload(p, &s_rth_ov);
    const bool made = generate(t);
    if (queried) fg_query_end(rt_now_ns() - cpu0);
    if (made) {
        // No hold copy of an in-between frame: a hold takes the context back, which ends the
        // sequence with its real frame, and that frame's present kept the copy.
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        __atomic_fetch_add(&s_fg_generated, 1, __ATOMIC_RELAXED);
        s_fg_last_gen_ns.exchange(now);
    }
    rt_aside_end();
    s_rth_ov.valid = 0;
    rthf_resume();
    s_fg_k++;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}
