// Renderer facade: forwards every GPU drawing and VRAM request to the active backend table and
// keeps texture replacement informed of what each draw reads and overwrites.
#include <algorithm>
#include <cstdio>

#include "psx/gpu.h"
#include "psx/gpu_clut_cache.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl_renderer.h"
#include "render/texture_replacement.h"
#include "render/vulkan_renderer.h"

namespace {
// Calls run through the table g_b points at, the software one until gr_set_backend picks another.
// A textured draw first reports the texels it will read, then sends the skipped field, draws, and
// finally reports the box it covered as overwritten. Semi-transparency, texture window and
// perspective are mirrored here as they pass to the backend, because the texel report needs them.
// Hooks that a table may leave null are tested before use, so an unsupported feature turns into a
// no-op or a zero result.
const GpuRenderBackend* g_b = &SW_BACKEND;
// The backend really in use: 0 software, 1 OpenGL, 2 Vulkan. After a failed request it is 0, not
// the kind asked for.
int32_t g_effective = 0;
// The last parity given to the backend's set_skip_field. The value -2 means nothing has been sent,
// so the next draw sends it afresh.
int32_t g_skip_field_sent = -2;
// Set for one triangle: every triangle draw clears it, while rectangles and lines leave it alone.
int32_t g_hd_perspective = 0;
int32_t g_hd_semi = 0;
uint32_t g_hd_texture_window = 0;

// Both variables change together, since other code decides by g_effective what the table behind
// g_b can do.
void select_software() {
    g_effective = 0;
    g_b = &SW_BACKEND;
}

// Called before each draw, but reaches the backend just when the parity has changed. The
// remembered value belongs to one backend, so a change of table or a new init must put it back to
// -2.
void send_skip_field() {
    if (!g_b->set_skip_field) return;
    int parity = gpu_raster_skipped_row();
    if (parity != g_skip_field_sent) {
        g_skip_field_sent = parity;
        g_b->set_skip_field(parity);
    }
}

// The first argument of hd_texture_note is an event code: 0 overwrite, 1 upload finished, 2 upload
// begun, 3 copy begun, 4 copy finished. A backend with the hook receives the event in place of the
// direct texture replacement call.
void note_overwrite(int x, int y, int w, int h) {
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(0, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_invalidate(x, y, w, h);
}

// Reports the drawn box, clipped to the backend's drawing area, as overwritten.
void report_box(int left, int top, int right, int bottom) {
    // All four edges are inclusive. A box from x 10 to 20 in a drawing area ending at 15 becomes
    // 10 to 15, a width of 6; a box wholly outside ends with left above right and reports nothing.
    if (!gpu_hd_textures_active()) return;
    int cl, ct, cr, cb;
    g_b->get_draw_area(&cl, &ct, &cr, &cb);
    left = std::max(left, cl);
    top = std::max(top, ct);
    right = std::min(right, cr);
    bottom = std::min(bottom, cb);
    if (left > right || top > bottom || !gpu_hd_textures_active()) return;
    note_overwrite(left, top, right - left + 1, bottom - top + 1);
}

// Reports the whole bounding box, so pixels beside the triangle's slanted edges count as
// overwritten too.
void report_triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!gpu_hd_textures_active()) return;
    report_box(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

// Turns a size into inclusive edges: x 10 with w 4 covers 10 to 13. Empty or negative sizes report
// nothing.
void report_rect(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    report_box(x, y, x + w - 1, y + h - 1);
}

// Texture coordinates wrap at 256. A range inside one block of 256 keeps its low bytes, so 256 to
// 260 gives 0 to 4; one that crosses a block, such as 250 to 260, touches both ends of the page
// and is widened to 0 to 255.
void range_output(int lo, int hi, int32_t* out_lo, int32_t* out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

// Finds the texel range along one texture axis. The corner values give the outer limits, but the
// pixels on a primitive's right and bottom edges are not drawn, so the limit found there may be
// one texel too far.
void triangle_axis(int t0, int t1, int t2, int x0, int y0, int x1, int y1, int x2, int y2, int area, int32_t* out_lo,
                   int32_t* out_hi) {
    int lo = std::min({t0, t1, t2});
    int hi = std::max({t0, t1, t2});
    // With perspective the coordinate is not linear across the screen, and with zero area it has
    // no gradient, so both cases keep the full corner range.
    if (!g_hd_perspective && area != 0) {
        // These are the horizontal and vertical gradients multiplied by area. For corners (0,0),
        // (16,0), (0,16) with t 0, 16, 0 the area is 256, gx is 256 and gy is 0.
        int32_t gx = t0 * (y1 - y2) + t1 * (y2 - y0) + t2 * (y0 - y1);
        int32_t gy = t0 * (x2 - x1) + t1 * (x0 - x2) + t2 * (x1 - x0);
        // Trims just when the coordinate follows a single screen axis. If both gradients are
        // non-zero the texture lies at an angle and the full range stays.
        if (!(gx != 0 && gy != 0)) {
            int32_t g = gx != 0 ? gx : gy;
            // A negative area means the opposite winding, which flips the sign of the scaled
            // gradient; this restores the true direction.
            if (area < 0) g = -g;
            if (lo < hi) {
                // A rising coordinate peaks on the undrawn edge, so the example above gives 0 to
                // 15. With t 16, 0, 16 it falls, the low end is the undrawn one, and the range is
                // 1 to 16.
                if (g > 0) hi--;
                if (g < 0) lo++;
            }
        }
    }
    range_output(lo, hi, out_lo, out_hi);
}

// Texel reports serve texture dumping and are not made from here while OpenGL is active.
bool want_texel_report() { return g_effective != 1 && gpu_hd_textures_dump_enabled(); }

void sync_cpu_copy_for_vulkan() {
    // The pixel is discarded; the read is made for its effect on the CPU copy of VRAM, which
    // texture replacement works from.
    if (g_effective == 2) (void)g_b->vram_read(0, 0);
}

// Must run before the draw: the draw may overwrite the very texels or palette being reported.
void observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (!want_texel_report()) return;
    sync_cpu_copy_for_vulkan();
    int area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    // Order is low u, low v, high u, high v, which is why each axis fills two entries that are not
    // adjacent.
    int32_t rect[4];
    triangle_axis(u0, u1, u2, x0, y0, x1, y1, x2, y2, area, &rect[0], &rect[2]);
    triangle_axis(v0, v1, v2, x0, y0, x1, y1, x2, y2, area, &rect[1], &rect[3]);
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}

// The end coordinate is exclusive in either direction: 0 to 16 gives 0 to 15, and 15 down to -1
// also gives 0 to 15. Equal ends stay a single texel.
void rect_axis(int start, int end, int32_t* out_lo, int32_t* out_hi) {
    int lo = std::min(start, end);
    int hi = std::max(start, end);
    if (lo < hi) {
        if (end - start > 0) hi--;
        if (end - start < 0) lo++;
    }
    range_output(lo, hi, out_lo, out_hi);
}

void observe_rect(int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (!want_texel_report()) return;
    sync_cpu_copy_for_vulkan();
    int32_t rect[4];
    rect_axis(u0, u1, &rect[0], &rect[2]);
    rect_axis(v0, v1, &rect[1], &rect[3]);
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, rect, g_hd_texture_window, g_hd_semi);
}
}  // namespace

// Selects a table without initialising it; gr_init does that for whichever table is active. Kinds
// other than 1 and 2 select software, as does a backend that returns no table.
void gr_set_backend(int kind) {
    g_skip_field_sent = -2;
    if (kind == 1 || kind == 2) {
        const GpuRenderBackend* table = kind == 1 ? gl_backend_get() : vk_backend_get();
        const char* label = kind == 1 ? "opengl" : "vulkan";
        if (table) {
            g_b = table;
            g_effective = kind;
            std::fprintf(stdout, "kestrivel: renderer = %s (%s)\n", label, table->name);
            std::fflush(stdout);
            return;
        }
        std::fprintf(stdout,
                     "kestrivel: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                     label);
        std::fflush(stdout);
    }
    select_software();
}

int gr_backend() { return g_effective; }

// Fetches the OpenGL table again, keeping the current one if none is returned. Other backends just
// have the skipped field sent again.
void gr_refresh_backend() {
    g_skip_field_sent = -2;
    if (g_effective == 1) {
        const GpuRenderBackend* table = gl_backend_get();
        if (table) g_b = table;
    }
}

// Texture replacement and the backend receive the same VRAM pointer, so it has to outlive both
// uses. The mirrored draw state starts from zero again.
void gr_init(uint16_t* vram_ptr) {
    g_skip_field_sent = -2;
    gpu_hd_textures_set_vram(vram_ptr);
    g_b->init(vram_ptr);
    g_hd_perspective = 0;
    g_hd_semi = 0;
    g_hd_texture_window = 0;
}

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
int gr_set_texture_filter(int on) { return g_b->set_texture_filter(on); }
int gr_texture_filter() { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_on_draw, int check_before_draw) { g_b->set_mask_bits(set_on_draw, check_before_draw); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* out, int stride, int x, int y, int w, int h) {
    return g_b->render_display(out, stride, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, stride, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) { g_b->vram_transfer_out(x, y, w, h, out); }
void gr_set_draw_area(int left, int top, int right, int bottom) { g_b->set_draw_area(left, top, right, bottom); }
void gr_get_draw_area(int* left, int* top, int* right, int* bottom) { g_b->get_draw_area(left, top, right, bottom); }

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    // Kept for observe_triangle and observe_rect, which report it with the texels. A path that set
    // the backend directly would leave this mirror stale.
    g_hd_semi = enabled;
}

void gr_set_texture_window(uint32_t word) {
    g_b->set_texture_window(word);
    g_hd_texture_window = word;
}

int gr_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
    // Perspective counts just when all three weights are positive, yet the backend still receives
    // the arguments as given.
    g_hd_perspective = (enabled && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(enabled, w0, w1, w2);
    return 0;
}

void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

int gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
    return 0;
}
// The software setter runs once: from here if the backend has a different hook or none, otherwise
// through the hook itself.
int gr_set_dither(int enabled) {
    // The OpenGL renderer draws some primitives through the software cores too.
    if (g_b->set_dither != sw_set_dither) sw_set_dither(enabled);
    if (g_b->set_dither) g_b->set_dither(enabled);
    return 0;
}

// Modes other than 1 and 2 become 0. The setting lives in the software renderer whatever backend
// is active.
void gr_set_dithering_mode(int mode) { sw_set_dithering_mode(mode == 1 || mode == 2 ? mode : 0); }
int gr_dithering_mode() { return sw_dithering_mode(); }
int gr_set_depth_triangle(int enabled, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(enabled, z0, z1, z2);
    return 0;
}
int gr_wide_configure(int width, int margin) {
    if (g_b->wide_configure) g_b->wide_configure(width, margin);
    return 0;
}
int gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
    return 0;
}
// A null result tells the caller that the backend has no wide target.
void* gr_wide_set_target(int fb_base_x) { return g_b->wide_set_target ? g_b->wide_set_target(fb_base_x) : nullptr; }
int gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
    return 0;
}
int gr_wide_clear(int fb_base_x, int first_row, int rows, uint16_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(fb_base_x, first_row, rows, colour);
    return 0;
}
int gr_wide_clear_margins(int fb_base_x, int first_row, int rows, uint16_t colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(fb_base_x, first_row, rows, colour, sides);
    return 0;
}
int gr_render_wide_display(uint32_t* out, int stride, int fb_base_x, int first_row, int rows) {
    return g_b->render_wide_display ? g_b->render_wide_display(out, stride, fb_base_x, first_row, rows) : 0;
}
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int fb_base_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, out_w, out_h, fb_base_x) : 0;
}
int gr_wide_feedback_rect(int src_fb_base_x, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                          int blend) {
    if (g_b->wide_feedback_rect) g_b->wide_feedback_rect(src_fb_base_x, sx, sy, dx, dy, w, h, r, g, b, raw, blend);
    return 0;
}
int gr_display_mode_changed() {
    if (g_b->display_mode_changed) g_b->display_mode_changed();
    return 0;
}
void gr_clut_cache_clear() {
    // Every backend draws some primitives through the software renderer.
    sw_clut_cache_invalidate();
    if (g_b->clut_cache_clear) g_b->clut_cache_clear();
}
// The second argument of the state hook is the direction, 0 to save and 1 to restore. Without a
// hook the software renderer's cache is the one saved.
void gr_clut_cache_save(GpuClutCacheState* state) {
    if (g_b->clut_cache_state)
        g_b->clut_cache_state(state, 0);
    else
        sw_clut_cache_state(state, 0);
}
void gr_clut_cache_restore(const GpuClutCacheState& state) {
    // The hook takes a writable pointer because it also saves, so the caller's constant record is
    // copied first. The software cache is restored whatever the backend.
    GpuClutCacheState copy = state;
    sw_clut_cache_state(&copy, 1);
    if (g_b->clut_cache_state) g_b->clut_cache_state(&copy, 1);
}
int gr_vram_upload_set_open(int flag) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(flag ? 1 : 0);
    return 0;
}
// Wide support is judged by the display hook alone; the other wide hooks may still be null.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    int parity = gpu_raster_skipped_row();
    if (parity < 0) {
        g_b->fill_rect(x, y, w, h, colour);
    } else {
        // While a field is skipped, rows of that parity are left untouched. With parity 1 and y 11
        // the loop starts at i 1 and fills 12, 14 and so on. Rows wrap at 512, an even number, so
        // wrapping keeps the parity.
        for (int i = ((y & 1) == parity) ? 1 : 0; i < h; i += 2) g_b->fill_rect(x, (y + i) & 511, w, 1, colour);
    }
    // The full rectangle is reported, skipped rows included, and it is not clipped, unlike the
    // boxes of drawn primitives.
    if (gpu_hd_textures_active()) note_overwrite(x, y, w, h);
}

// Texture replacement has to see VRAM on both sides of the copy, so the copy sits between a begin
// and an end event. The CPU copy is synchronised before each direct call for the same reason.
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gpu_hd_textures_active()) {
        g_b->copy_rect(sx, sy, dx, dy, w, h);
    } else if (g_b->hd_texture_note) {
        g_b->hd_texture_note(3, dx, dy, w, h, sx, sy);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(4, 0, 0, 0, 0, 0, 0);
    } else {
        sync_cpu_copy_for_vulkan();
        gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        sync_cpu_copy_for_vulkan();
        gpu_hd_textures_end_copy();
    }
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    send_skip_field();
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    report_triangle(x0, y0, x1, y1, x2, y2);
    // Cleared even though a flat triangle reads no texels, so a perspective setting cannot leak
    // into the next textured one.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    send_skip_field();
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    send_skip_field();
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    send_skip_field();
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       texpage, raw);
    report_triangle(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    send_skip_field();
    g_b->draw_flat_rect(x, y, w, h, colour);
    report_rect(x, y, w, h);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    // Passes the exclusive end u + w and v + h, which rect_axis trims by one texel.
    observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
    send_skip_field();
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    report_rect(x, y, w, h);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
    send_skip_field();
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    report_rect(x, y, w, h);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    send_skip_field();
    g_b->draw_line(x0, y0, x1, y1, colour);
    // Both end points belong to the line, so the box needs no trimming.
    report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    send_skip_field();
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
    report_box(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_vram_write(int x, int y, uint32_t pixel) {
    // Just the low 16 bits of the word are stored.
    g_b->vram_write(x, y, static_cast<uint16_t>(pixel));
    if (gpu_hd_textures_active()) note_overwrite(x, y, 1, 1);
}

// The upload is reported after the pixels are stored and as event 1, not as a plain overwrite, so
// it can be tracked as a new texture source.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    if (!gpu_hd_textures_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(1, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_track_upload(x, y, w, h);
}

// Opens an upload whose pixels come later. Each begin needs a gr_vram_upload_commit, which stores
// the pixels and closes the backend's open flag.
void gr_vram_upload_begin(int x, int y, int w, int h) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (!gpu_hd_textures_active()) return;
    if (g_b->hd_texture_note)
        g_b->hd_texture_note(2, x, y, w, h, 0, 0);
    else
        gpu_hd_textures_begin_upload(x, y, w, h);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
    g_b->vram_transfer_in(x, y, w, h, pixels);
    if (gpu_hd_textures_active()) {
        if (g_b->hd_texture_note)
            g_b->hd_texture_note(1, x, y, w, h, 0, 0);
        else
            gpu_hd_textures_track_upload(x, y, w, h);
    }
    // Closed last, so the transfer and its report still happen inside the open upload.
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}

namespace {
// The source-exact routines belong to the software renderer and work at native size, so any other
// backend or scale refuses them.
bool source_path_allowed() { return g_effective == 0 && g_b->scale() == 1; }
}  // namespace

// A result of 0 from the refusal means nothing was drawn and cost was not touched, so the caller
// has to draw by the ordinary route. This path sends no overwrite report from here.
int gr_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int interlace, int skip_parity, const SourceTextureInfo* tex, uint32_t* cost) {
    if (!source_path_allowed()) return 0;
    return sw_draw_source_triangle(x, y, colour, gouraud, dither, interlace, skip_parity, tex, cost);
}

int gr_draw_source_block(const SourceBlockRequest* request, uint32_t* cost) {
    if (!source_path_allowed()) return 0;
    return sw_draw_source_block(request, cost);
}

void gr_source_texture_control(int event, uint32_t page_word) { sw_source_texture_control(event, page_word); }
