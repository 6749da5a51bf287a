// The presenters: the VRAM display area, a CPU-composed image, a black window and the held picture,
// with the skip test for unchanged pictures, the present ring and its probe counters.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "render/fmv_hd.h"
#include "render/frame_timing.h"
#include "render/opengl/gl_interp_internal.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_stereo_internal.h"

// Fits a picture to the window, draws it, copies the back buffer for a later hold and swaps; apart
// from a repeated held picture, each drawn present is also noted in the ring just before that
// copy. A VRAM present can be skipped instead when the window already shows the same picture. That
// test rests on shared state: the last path, the last source rectangle, the dirty tiles and the
// window size last laid out. A last path other than 0 makes the next VRAM present draw, which is
// why the other paths and the invalidation store their own value or -1.
int s_last_present_path = -1;
uint64_t s_probe_swap = 0, s_probe_skip = 0;
uint64_t s_present_frame_count = 0;

namespace {

// Must stay a power of two, because slots are picked with a mask of kPresRing - 1.
constexpr int kPresRing = 4096;
GlPresentRecord s_pres_ring[kPresRing];
uint64_t s_pres_seq = 0;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;

// Corners are inclusive, so a rectangle one pixel wide has x0 == x1.
struct ClippedRect {
    int x0, y0, x1, y1;
    bool empty;
};

// Parts outside the 1024x512 area are dropped, not wrapped: x = -8 with w = 24 gives x0 = 0 and x1
// = 15.
ClippedRect clip_to_vram(int x, int y, int w, int h) {
    ClippedRect c{std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511), false};
    c.empty = w <= 0 || h <= 0 || c.x0 > c.x1 || c.y0 > c.y1;
    return c;
}

// One bit stands for a column of 16 pixels, 64 in all. For x0 = 320 and x1 = 639 the columns are
// 20 to 39: (2 << 19) - 1 is twenty ones, shifted up by 20. Both arguments must already be clipped
// to 0..1023 or the shifts leave their range.
uint64_t tile_columns(int x0, int x1) {
    const int c0 = x0 / 16, c1 = x1 / 16;
    return (c1 - c0 >= 63) ? ~0ull << c0 : (((2ull << (c1 - c0)) - 1) << c0);
}

// An empty rectangle counts as unchanged. Rows are 16 lines high, so 320x240 at the origin tests
// columns 0 to 19 of rows 0 to 14.
bool tiles_dirty(const ClippedRect& c) {
    if (c.empty) return false;
    const uint64_t cols = tile_columns(c.x0, c.x1);
    for (int r = c.y0 / 16; r <= c.y1 / 16; r++)
        if (s_present_dirty[r] & cols) return true;
    return false;
}

void tiles_clear(const ClippedRect& c) {
    if (c.empty) return;
    const uint64_t cols = tile_columns(c.x0, c.x1);
    for (int r = c.y0 / 16; r <= c.y1 / 16; r++) s_present_dirty[r] &= ~cols;
}

// The forced count runs down by one for each swapped present; while it is above zero the VRAM path
// may not skip.
void presented() {
    s_probe_swap++;
    if (s_force_present_remaining > 0) s_force_present_remaining--;
}

int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

}  // namespace

namespace {
// The window size the last drawn present laid the picture out for.
int s_laid_out_w = 0, s_laid_out_h = 0;
}  // namespace

// Besides reporting the size it stores it as the laid-out size, so code that only wants to compare
// must use present_window_unchanged. False means no window or one without area, and the outputs
// are then still written.
bool present_window_size(int* w, int* h) {
    *w = *h = 0;
    if (!s_win) return false;
    SDL_GL_GetDrawableSize(s_win, w, h);
    s_laid_out_w = *w;
    s_laid_out_h = *h;
    return *w > 0 && *h > 0;
}

bool present_window_unchanged() {
    int w = 0, h = 0;
    if (s_win) SDL_GL_GetDrawableSize(s_win, &w, &h);
    return w == s_laid_out_w && h == s_laid_out_h;
}

// The order must match the kind numbers given to pres_record, where 0 is the VRAM picture, 2 a CPU
// picture or HD movie frame and 3 the black window.
const char* gl_present_kind_name(int kind) {
    static const char* const names[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return kind >= 0 && kind < 6 ? names[kind] : "?";
}

uint32_t gl_renderer_pres_now_ms() { return SDL_GetTicks(); }

void gl_renderer_note_frame(uint64_t frame) { s_present_frame_count = frame; }

// Call this after drawing and before the swap: with the probe on it reads the centre pixel of the
// window's back buffer, whose contents are undefined once swapped.
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
    GlPresentRecord& r = s_pres_ring[s_pres_seq & (kPresRing - 1)];
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(s_present_frame_count);
    r.ms = SDL_GetTicks();
    r.kind = uint8_t(kind);
    if (gl_present_switches().probe) {
        // glGetError also clears the flag it returns, so an error noted here will not be seen by a
        // later check.
        r.gl_error = uint16_t(glGetError());
        if (dw > 0 && dh > 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.win_rgb);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
        }
        // For a VRAM picture the centre of the source is read too, in scaled pixels: a 320x240
        // picture at the origin with scale 4 is sampled at (640, 480). Comparing it with the
        // window pixel tells a wrong source from a wrong draw.
        if (kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels((sx + sw / 2) * s_hr_scale, (sy + sh / 2) * s_hr_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE,
                         r.src_rgb);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            r.src_read = 1;
        }
    }
    s_native_surface_pending = native_surface_enabled() && kind <= 3 ? 1 : 0;
    s_native_surface_rect = GlViewport{dx, dy, dw, dh};
    const int src[4] = {sx, sy, sw, sh}, dst[4] = {dx, dy, dw, dh};
    // The record holds 16-bit coordinates, so larger values saturate instead of wrapping.
    for (int i = 0; i < 4; i++) r.src[i] = clamp16(src[i]), r.dst[i] = clamp16(dst[i]);
    s_pres_seq++;
}

uint64_t gl_renderer_pres_total() { return s_pres_seq; }

// n is a sequence number counted from the first present, not a slot. With 5000 presents recorded,
// 904 to 4999 can still be fetched; older ones are overwritten and return 0.
int gl_renderer_pres_get(uint64_t n, GlPresentRecord* out) {
    if (!out || n >= s_pres_seq || s_pres_seq - n > uint64_t(kPresRing)) return 0;
    *out = s_pres_ring[n & (kPresRing - 1)];
    return 1;
}

// While the render thread runs the present is recorded with the overlay images of this moment.
void gl_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3) {
    if (s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode()) {
        const int32_t args[6] = {x, y, w, h, smooth, force_4_3};
        rth_record_present(31, 6, args);
        return;
    }
    gpu_fmv_hd_reset_tracking();
    present_vram_impl(x, y, w, h, smooth, force_4_3);
    dyn_after_present();
}

void present_vram_impl(int x, int y, int w, int h, int smooth, int force_4_3) {
    if (!s_ctx || !s_raster_ok) return;
    pgxp_depth_request_clear(4);
    flush_batches(11044, 11045);
    if (s_up_nrects > 0) flush_cpu_upload();
    hiw_flush();
    const ClippedRect c = clip_to_vram(x, y, w, h);
    if (interp_active()) {
        // The frame is captured and shown blended by the source interval, at the host's rate.
        gl_perf_present_enter();
        // The dirty state is handed over with the capture, so the tiles may be cleared only after
        // this call.
        interp_capture(s_hr_fbo, x, y, w, h, smooth, force_4_3, 0, x, y, tiles_dirty(c) ? 1 : 0);
        interp_present_source_interval();
        gl_perf_present_exit(0);
        tiles_clear(c);
        // With -1 the next ordinary VRAM present cannot pass the skip test, since the window no
        // longer holds a picture drawn by that path.
        s_last_present_path = -1;
        return;
    }
    if (present_multiview(w, h)) return;
    // Every condition must hold for the window to be left alone: nothing forced, same path and
    // rectangle, no changed tile, no overlay to draw, nobody relying on the swap for timing, no
    // screenshot waiting and the same window size. A new reason to redraw needs its own term here.
    if (s_force_present_remaining <= 0 && !native_surface_enabled() && s_last_present_path == 0 && x == s_last_dx &&
        y == s_last_dy && w == s_last_dw && h == s_last_dh && !tiles_dirty(c) && !ov_needs_present() &&
        !g_gl_present_services.vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence() &&
        !g_gl_present_services.shot_pending() && present_window_unchanged()) {
        s_probe_skip++;
        // The position is packed with y in the upper half: x = 320, y = 240 gives 15728960.
        gpu_timeline_note(7, 2, (y << 16) | x);
        gl_perf_present_enter();
        gl_perf_present_exit(0);
        return;
    }
    gl_perf_present_enter();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    // A 1920x1080 window at 4:3 gives a 1440x1080 picture with x = 240, so there are bars at both
    // sides.
    const GlViewport v = force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, s_aspect_num, s_aspect_den);
    const bool bars = v.x > 0 || v.y != 0 || v.w < W || v.h < H;
    present_bind_window(GlViewport{0, 0, W, H});
    // Without bars the picture covers the whole window and the clear would be wasted.
    if (bars) present_clear_window(W, H);
    if (s_bezel_tex && W > 0 && H > 0 && bars) present_bezel(W, H);
    float ext_w = 1024.0f, ext_h = 512.0f;
    // The texture may be allocated for a larger scale than the one in use. With alloc 4 and scale
    // 2 it spans 2048x1024 VRAM units, and the divisor grows to match so that x and y still find
    // their texels.
    if (s_hr_scale > 0 && s_hr_alloc > s_hr_scale) {
        ext_w *= float(s_hr_alloc) / float(s_hr_scale);
        ext_h *= float(s_hr_alloc) / float(s_hr_scale);
    }
    // In window mode the displayed columns come from their tile, at the output scale.
    const glw::HiwTile* tile = s_hiw ? glw::hiw_ensure(x, x + w) : nullptr;
    // A tile's texture starts at tile->x0, so the source x is taken relative to it; without a tile
    // the whole VRAM texture is used.
    if (tile)
        present_target_quad(tile->tex, float(tile->x1 - tile->x0), 512.0f, x - tile->x0, y, w, h, smooth, v.x, v.y,
                            v.w, v.h, 1, 1, s_out_scale);
    else
        present_target_quad(s_hr_tex, ext_w, ext_h, x, y, w, h, smooth, v.x, v.y, v.w, v.h, 1, 1, s_hr_scale);
    if (postfx_active(1)) {
        postfx_note_source(s_hr_fbo, s_hr_tex, ext_w, ext_h, x, y, w, h);
        postfx_present(1, 1, v.x, v.y, v.w, v.h);
    }
    GlViewport shown = v;
    local_pair_present_shared(&shown.x, &shown.y, &shown.w, &shown.h);
    pres_record(0, x, y, w, h, shown.x, shown.y, shown.w, shown.h);
    gpu_timeline_note(6, 2, (y << 16) | x);
    // The copy has to precede the swap, as it reads the back buffer.
    hold_capture_drawable();
    gl_swap_with_osd();
    s_probe_swap++;
    gl_perf_present_exit(0);
    // Only the tiles under this rectangle are cleared, so changes elsewhere still count when the
    // display area moves there.
    tiles_clear(c);
    if (s_force_present_remaining > 0) s_force_present_remaining--;
    s_last_dx = x, s_last_dy = y, s_last_dw = w, s_last_dh = h;
    s_last_present_path = 0;
    coh_record(COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

namespace {

GLuint s_fmvhd_tex = 0;
int s_fmvhd_w = 0, s_fmvhd_h = 0;
uint64_t s_fmvhd_serial = 0;

// The HD movie frame, fitted by its own aspect.
void present_hd_frame(const HdMovieFrame& f) {
    int W = 0, H = 0;
    present_window_size(&W, &H);
    present_clear_window(W, H);
    const GlViewport v = gl_present_fit(W, H, f.width, f.height);
    glActiveTexture(GL_TEXTURE0);
    if (!s_fmvhd_tex) {
        glGenTextures(1, &s_fmvhd_tex);
        s_fmvhd_w = s_fmvhd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_fmvhd_tex);
    gl_texture_sampling(GL_LINEAR, GL_LINEAR);
    // A new size needs new storage, a new serial at the same size only new pixels, and a repeated
    // serial uploads nothing.
    if (f.width != s_fmvhd_w || f.height != s_fmvhd_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, f.width, f.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
        s_fmvhd_w = f.width, s_fmvhd_h = f.height;
        s_fmvhd_serial = f.serial;
    } else if (f.serial != s_fmvhd_serial) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels);
        s_fmvhd_serial = f.serial;
    }
    present_bind_window(v);
    present_program_use();
    present_set_gamma(true);
    // Sharpening keeps its last value between draws, so it has to be switched off explicitly.
    present_set_sharp(0, 0, 0, 0, 0);
    present_set_scanline(f.height, v.y + v.h, v.h);
    present_set_uv(0.5f / float(f.width), 0.5f / float(f.height), 1.0f - 0.5f / float(f.width),
                   1.0f - 0.5f / float(f.height));
    present_draw_triangle();
    pres_record(2, 0, 0, f.width, f.height, v.x, v.y, v.w, v.h);
    hold_capture_drawable();
    gl_swap_with_osd();
    presented();
    s_last_present_path = 2;
}

}  // namespace

void gl_renderer_present(const uint32_t* pixels, int w, int h, int smooth, int force_4_3, int active_width,
                         uint64_t guest_cycle, uint64_t frame_count, uint64_t timeline_epoch,
                         uint64_t stream_generation, int stream_start_lba, int delivered_lba, unsigned decode_count) {
    rth_hold("present");
    if (!s_ctx || !s_raster_ok || !pixels) return;
    interp_reset();  // a CPU picture breaks the run of blended guest frames
    if (s_present_d24) {
        const FmvFrameIdentity id{guest_cycle,      frame_count,   timeline_epoch, stream_generation,
                                  stream_start_lba, delivered_lba, decode_count};
        HdMovieFrame frame{};
        if (gpu_fmv_hd_lookup(pixels, w, h, active_width, &id, &frame)) {
            present_hd_frame(frame);
            return;
        }
    } else {
        // A picture that is not 24-bit ends any movie being followed.
        gpu_fmv_hd_reset_tracking();
    }
    int W = 0, H = 0;
    present_window_size(&W, &H);
    present_clear_window(W, H);
    GlViewport v = force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, s_aspect_num, s_aspect_den);
    // Pictures under 192 lines keep their share of 240 lines: 160 lines in a 1080-pixel viewport
    // become 720, moved in by 180.
    v = gl_present_short_picture(v, h);
    float extent = 1.0f;
    // Only the left active_width columns are shown, and the viewport narrows with them from a
    // fixed left edge: 320 of 640 turns 1440 pixels into 720 and extent into 0.5.
    if (active_width > 0 && w > 0 && active_width < w) {
        v.w = std::max(1, int(int64_t(active_width) * v.w / w));
        extent = float(active_width) / float(w);
    }
    // Filter setting 0 is nearest, 1 is plain linear, and from 2 upwards sharpening mode 1 and
    // higher is added. Without smooth, both are off.
    const bool linear = smooth && s_fmv_filter_cfg >= 1;
    const int sharp = smooth ? s_fmv_filter_cfg - 1 : 0;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    const GLenum f = linear ? GL_LINEAR : GL_NEAREST;
    gl_texture_sampling(f, f);
    if (w == s_present_w && h == s_present_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_present_w = w, s_present_h = h;
    }
    present_bind_window(v);
    present_program_use();
    present_set_gamma(true);
    if (sharp >= 1 && w >= 1 && h >= 1)
        present_set_sharp(sharp, w, h, v.w, v.h);
    else
        present_set_sharp(0, 0, 0, 0, 0);
    present_set_scanline(h, v.y + v.h, v.h);
    // The half-texel inset keeps linear samples off the inactive columns beyond extent; a zero
    // size would divide by zero.
    if (w > 0 && h > 0)
        present_set_uv(0.5f / float(w), 0.5f / float(h), extent - 0.5f / float(w), 1.0f - 0.5f / float(h));
    else
        present_set_uv(0.0f, 0.0f, 1.0f, 1.0f);
    const int chroma = s_fmv_chroma && s_present_d24;
    // This must follow present_program_use, which resets chroma to 0.
    if (chroma) {
        present_set_chroma(1, w, h);
        s_fmv_chroma_frames++;
    }
    present_draw_triangle();
    pres_record(2, 0, 0, w, h, v.x, v.y, v.w, v.h);
    hold_capture_drawable();
    gl_swap_with_osd();
    presented();
    s_last_present_path = 2;
}

// Needs only the context, not the raster state. The black window also becomes the held picture.
void gl_renderer_present_blank() {
    rth_hold("present_blank");
    if (!s_ctx) return;
    interp_reset();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    present_clear_window(W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    gl_swap_with_osd();
    presented();
    s_last_present_path = 3;
}

// Returns 0 without drawing when nothing is held or the window has no area, so the caller can fall
// back.
int gl_renderer_present_hold_last() {
    rth_hold("present_hold_last");
    int W = 0, H = 0;
    if (!s_ctx || !s_raster_ok || s_hold_kind == 0 || !s_hold_tex || !present_window_size(&W, &H)) return 0;
    present_clear_window(W, H);
    if (s_hold_kind == 1) {
        const int64_t tw = s_hold_w, th = s_hold_h;
        GlViewport v{0, 0, W, H};
        // The aspects are compared by cross products in 64 bits, free of rounding. A held 1280x720
        // in a 1000x1000 window takes the second branch: height 562, y = 219.
        if (int64_t(H) * tw < int64_t(W) * th) {
            v.w = int(std::max<int64_t>(1, int64_t(H) * tw / th));
            v.x = (W - v.w) / 2;
        } else if (int64_t(H) * tw > int64_t(W) * th) {
            v.h = int(std::max<int64_t>(1, int64_t(W) * th / tw));
            v.y = (H - v.h) / 2;
        }
        // A window copy already carries gamma and screen colours and is stored bottom row first,
        // so both flags are 0, which also flips it.
        present_target_quad(s_hold_tex, float(tw), float(th), 0, 0, int(tw), int(th), 0, v.x, v.y, v.w, v.h, 0, 0, 1);
    } else {
        const GlViewport v =
            s_hold_force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, s_aspect_num, s_aspect_den);
        // A native surface copy is still raw, so it gets the aspect fit, gamma and screen colours
        // now. Its size is already in output pixels, hence scale 1.
        present_target_quad(s_hold_tex, float(s_hold_w), float(s_hold_h), 0, 0, s_hold_w, s_hold_h, s_hold_linear, v.x,
                            v.y, v.w, v.h, 1, 1, 1);
    }
    // This turns a kind 2 picture into kind 1, so a repeated hold shows the finished window.
    hold_capture_drawable();
    gpu_timeline_note(6, 4, 0);
    gl_swap_with_osd();
    s_probe_swap++;
    return 1;
}

void gl_renderer_invalidate_present() {
    rth_hold("invalidate_present");
    present_state_invalidate();
    s_last_present_path = -1;
    hold_forget();
    interp_reset();
}

void gl_renderer_present_probe_reset() { s_probe_swap = s_probe_skip = s_probe_dirty_marks = 0; }

// Reading also zeroes the three counters, even those whose pointer is null; the forced count is
// only reported.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swapped, uint64_t* dirty_marks, int* force_remaining) {
    if (skipped) *skipped = s_probe_skip;
    if (swapped) *swapped = s_probe_swap;
    if (dirty_marks) *dirty_marks = s_probe_dirty_marks;
    if (force_remaining) *force_remaining = s_force_present_remaining;
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

// Only asks; the tiles stay dirty for the next present.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    rth_hold("present_rect_dirty");
    if (!s_raster_ok) return 0;
    return tiles_dirty(clip_to_vram(x, y, w, h)) ? 1 : 0;
}

void gl_renderer_fmv_hd_debug_json(char* buf, size_t size) { gpu_fmv_hd_debug_json(buf, size); }

// The names are dropped without glDelete calls because they belonged to the lost context. Zero
// makes the next use create them anew.
void present_forget_context() {
    gpu_fmv_hd_shutdown();
    s_fmvhd_tex = 0;
    s_fmvhd_w = s_fmvhd_h = 0;
    s_fmvhd_serial = 0;
    hold_forget_context();
    osd_forget_context();
    present_ring_forget_context();
    postfx_forget_context();
    interp_forget_context();
    gl_perf_forget_context();
    openxr_copy_forget_context();
    screen_table_forget_context();
    s_bezel_tex = 0;
    s_last_present_path = -1;
}
