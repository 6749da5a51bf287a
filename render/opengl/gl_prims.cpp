// Untextured primitives on the GPU: which renderer draws each primitive, the bookkeeping every
// GPU-drawn primitive leaves behind, and flat and gouraud triangles, rectangles and lines as
// vertices of the flat batch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_wide_internal.h"

int s_prim_shaded = 0, s_prim_rect = 0, s_prim_cpu_mirrored = 0, s_rth_on = 0;
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0;
uint32_t s_bdg_prims = 0;
GlRect s_stencil_stale;
int s_pc_valid = 0, s_pq_valid = 0, s_pz_valid = 0, s_projected_uv_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {}, s_pq[3] = {}, s_pz[3] = {}, s_projected_u[3] = {}, s_projected_v[3] = {};

namespace {

enum FlushSite : int {
    SITE_WIDE_FILL_FLAT = 5269,
    SITE_WIDE_FILL_TEX = 5270,
    SITE_WIDE_FILL_AFTER = 5278,
    SITE_GEO_TEX_FIRST = 4800,
    SITE_GEO_KEY = 4970,
    SITE_GEO_FULL = 4972,
};

constexpr float kInv255 = 1.0f / 255.0f;

int blend_mode() { return s_semi_en ? s_semi_mode : -1; }

// Six floats of a flat-batch vertex. Channels are 8-bit values in the 20.12 form the shader
// reads back (the half included), over 255.
void put_flat(float* v, float x, float y, const float rgb[3], float code) {
    v[0] = x;
    v[1] = y;
    v[2] = rgb[0];
    v[3] = rgb[1];
    v[4] = rgb[2];
    v[5] = code;
}

// One colour for a whole primitive, from a 15-bit colour.
void flat_rgb(uint16_t colour, float rgb[3]) {
    for (int k = 0; k < 3; k++) rgb[k] = (float(((colour >> (5 * k)) & 31) * 8) + 0.5f) * kInv255;
}

bool dither_eligible() { return s_dither_mode && s_dither_bit && s_prim_shaded; }

// Draws the flat batch first when its key differs or it cannot take three more vertices.
void flat_key(int semi, int gate, int depth, int b3d, int key_site, int full_site) {
    if (s_fb_n > 0 &&
        (s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate || s_fb_depth != depth || s_fb_b3d != b3d)) {
        batch_site_note(key_site);
        flush_flat_batch_impl();
    }
    if (s_fb_n > kBatchMax - 3) {
        batch_site_note(full_site);
        flush_flat_batch_impl();
    }
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
    s_fb_b3d = b3d;
}

}  // namespace

int faithful_begin() {
    const int saved = sw_faithful_authority();
    if (s_hd_native_authority && !saved) sw_set_faithful_authority(1);
    return saved;
}

void faithful_end(int saved) {
    if (s_hd_native_authority && !saved) sw_set_faithful_authority(0);
}

bool renderer_choice_sw() {
    if (s_raster_ok) depth24_upload_policy();
    const bool sw = !s_raster_ok || s_depth24_skip_up || ((s_cpu_auth_dual || s_hd_native_authority) && !s_fg_drawing);
    // Pending uploads are read from the CPU copy when they are flushed: they go before the software
    // draw, or they would carry its pixels under the GPU draw of the same primitive.
    if (sw && s_raster_ok && s_up_nrects) flush_cpu_upload();
    return sw;
}

namespace {

// Left, top, right, bottom of n vertices.
template <typename T>
void bounds_of(const T* xs, const T* ys, int n, T b[4]) {
    b[0] = b[2] = xs[0];
    b[1] = b[3] = ys[0];
    for (int i = 1; i < n; i++) {
        b[0] = std::min(b[0], xs[i]);
        b[2] = std::max(b[2], xs[i]);
        b[1] = std::min(b[1], ys[i]);
        b[3] = std::max(b[3], ys[i]);
    }
}

// floor and ceil as an int, exact for every float in int's range: a truncation and a compare
// instead of the general rounding sequence the compiler makes of std::floor without SSE4.1.
int floor_int(float x) {
    const int t = int(x);
    return float(t) > x ? t - 1 : t;
}
int ceil_int(float x) {
    const int t = int(x);
    return float(t) < x ? t + 1 : t;
}

}  // namespace

bool early_clip_box(int x0, int y0, int x1, int y1) {
    if (s_hiw || s_pc_valid || s_pq_valid || s_pz_valid || s_pgxp_seam) return false;
    // While a wide surface takes the drawing, its side margins are drawn too.
    const int margin = glw::g_wide_cur ? std::max(glw::g_wide_off, 0) : 0;
    return x1 < s_area_x1 - 1 - margin || x0 > s_area_x2 + 1 + margin || y1 < s_area_y1 - 1 || y0 > s_area_y2 + 1;
}

bool early_clip(const int* xs, const int* ys, int n) {
    int b[4];
    bounds_of(xs, ys, n, b);
    return early_clip_box(b[0], b[1], b[2], b[3]);
}

void note_gpu_box(int x0, int y0, int x1, int y1) {
    s_scene_prims++;
    s_bdg_prims++;
    const int ax0 = std::max(x0, s_area_x1), ay0 = std::max(y0, s_area_y1);
    const int ax1 = std::min(x1, s_area_x2), ay1 = std::min(y1, s_area_y2);
    const int cx0 = std::max(ax0, 0), cy0 = std::max(ay0, 0), cx1 = std::min(ax1, 1023), cy1 = std::min(ay1, 511);
    const bool cpu_stale = !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up && !s_prim_cpu_mirrored;
    if (cx0 <= cx1 && cy0 <= cy1) {
        rect_merge(&s_pack_dirty, cx0, cy0, cx1, cy1);
        if (s_out_scale > 1) rect_merge(&s_stencil_stale, cx0, cy0, cx1, cy1);
        if (cpu_stale) rect_merge(&s_cpu_dirty, cx0, cy0, cx1, cy1);
    }
    if (cpu_stale) s_gpu_dirty = 1;
    coh_record(COH_DRAW, ax0, ay0, ax1, ay1);
}

void note_gpu_prim(const float* xs, const float* ys, int n) {
    float b[4];
    bounds_of(xs, ys, n, b);
    int x0 = floor_int(b[0]), y0 = floor_int(b[1]), x1 = ceil_int(b[2]), y1 = ceil_int(b[3]);
    if (s_pc_valid) {
        x1++;
        y1++;
    }
    note_gpu_box(x0, y0, x1, y1);
}

void note_gpu_prim_again() {
    s_scene_prims++;
    s_bdg_prims++;
    coh_record_again();
}

float fold_flat_depth(float code, float depth, int mask, int dither, int cp) {
    if (!(depth > 0.0f)) return code;
    if (depth <= 65535.0f) return code + 2.0f * (depth + 65536.0f * float(cp));
    uint32_t bits;
    const float d = depth + 2.0f;
    std::memcpy(&bits, &d, 4);
    bits = (bits & ~7u & 0x7FFFFFFFu) | uint32_t(mask) | uint32_t(cp) << 1 | uint32_t(dither) << 2;
    float out;
    std::memcpy(&out, &bits, 4);
    return -out;
}

float fold_tex_depth(float depth, int cp) {
    if (!(depth > 0.0f)) return 1.0f;
    if (depth <= 65535.0f) return -(depth + 65536.0f * float(cp));
    uint32_t bits;
    const float d = depth + 2.0f;
    std::memcpy(&bits, &d, 4);
    bits = (bits & ~7u & 0x7FFFFFFFu) | uint32_t(cp) << 1;
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}

void clear_precise_inputs() { s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0; }

namespace {

// Whether an untextured triangle of `room` vertices joins the open textured batch
// instead of ending it: opaque ones, or additive ones into a batch that blends through the second
// source (whose factor 1 adds exactly as the flat program's blend does), under the batch's mask bit
// and gate, without depth, bloom sources, pending uploads, window tiles or a wide surface. Other
// blend modes need the flat program's fixed blend state and still end the batch.
bool joins_textured_batch(int blend, int gate, int room) {
    if (s_tb_n == 0 || s_fb_n > 0 || s_tb_n > kBatchMax - room) return false;
    if (s_up_nrects || s_hiw || glw::g_wide_cur || s_bcls_on || s_tb_depth || s_tb_b3d) return false;
    if (s_tb_mask != s_mask_set || s_tb_gate != gate) return false;
    if (s_tb_semi == 4) return blend == -1 || blend == 1;
    return s_tb_semi == -1 && blend == -1;
}

// The fields every untextured vertex of the textured batch shares: no depth, page depth 3.
struct UntexturedVertex {
    float v[kTexFloats] = {};
    constexpr UntexturedVertex() {
        v[7] = 1.0f;
        v[12] = 3.0f;
    }
};
constexpr UntexturedVertex kUntextured;

// A vertex without depth as a textured-batch vertex of depth 3, which the textured program draws
// untextured: the mask bit comes from the batch, the dither flag and blend mode from the vertex.
// The shared fields are one fixed-size copy, which the compiler makes a few vector moves.
void put_untextured(float* v, float x, float y, const float rgb[3], int blend, int dith) {
    std::memcpy(v, kUntextured.v, sizeof kUntextured.v);
    v[0] = x;
    v[1] = y;
    v[4] = rgb[0];
    v[5] = rgb[1];
    v[6] = rgb[2];
    v[18] = float((blend >= 0 ? blend + 1 : 0) + (dith ? 8 : 0));
}

// An untextured triangle into the flat batch, or into the textured batch when it joins it.
void gpu_geometry(const int* xs, const int* ys, const float (*colours)[3], int blend) {
    const int gate = glw::bd_prim_gate(xs, 3, 0);
    const bool joins =
        joins_textured_batch(blend, gate, 3) && pgxp_tri_depth_mode(blend) == 0 && !(s_pc_valid && s_pz_valid);
    if (s_tb_n > 0 && !joins) {
        tex_site_note(SITE_GEO_TEX_FIRST);
        flush_tex_batch_impl();
    }
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    float fx[3], fy[3];
    for (int i = 0; i < 3; i++) {
        fx[i] = s_pc_valid ? s_pc_x[i] : float(xs[i]);
        fy[i] = s_pc_valid ? s_pc_y[i] : float(ys[i]);
    }
    note_gpu_prim(fx, fy, 3);
    const int dith = dither_eligible() ? 1 : 0;
    if (joins) {
        pgxp_log_triangle('G', 0, blend, fx, fy, s_pz);
        for (int i = 0; i < 3; i++)
            put_untextured(s_tb + size_t(s_tb_n + i) * kTexFloats, fx[i], fy[i], colours[i], blend, dith);
        s_tb_n += 3;
        return;
    }
    const float code = (s_mask_set ? 1.0f : 0.0f) + (dith ? 262144.0f : 0.0f);
    const int depth = pgxp_tri_depth_mode(blend);
    if (depth == 1) depth_before_tri();
    const int b3d = s_bcls_on && s_pc_valid && s_pz_valid ? 1 : 0;
    flat_key(blend, gate, depth, b3d, SITE_GEO_KEY, SITE_GEO_FULL);
    float zs[3] = {s_pz[0], s_pz[1], s_pz[2]}, bary[9];
    const bool widened = depth == 1 && s_pgxp_seam && seam_expand(fx, fy, pgxp_seam_width(), bary);
    if (widened) seam_sz(bary, zs);
    float* first = s_fb + s_fb_n * kFlatFloats;
    for (int i = 0; i < 3; i++) {
        float c = code;
        if (s_pc_valid && s_pz_valid) c = fold_flat_depth(code, zs[i], s_mask_set, dith, s_pgxp_cpersp);
        put_flat(first + i * kFlatFloats, fx[i], fy[i], colours[i], c);
    }
    if (widened) {
        float w[3];
        seam_attr(bary, first + 2, kFlatFloats, seam_colour_weights(w));
    }
    pgxp_log_triangle('G', depth, blend, fx, fy, zs);
    s_fb_n += 3;
}

void gpu_triangle(const int* xs, const int* ys, const float (*cs)[3]) {
    if (s_raster_ok && !early_clip(xs, ys, 3)) gpu_geometry(xs, ys, cs, blend_mode());
}

void gpu_flat_triangle(const int* xs, const int* ys, uint16_t colour) {
    float c[3];
    flat_rgb(colour, c);
    const float cs[3][3] = {{c[0], c[1], c[2]}, {c[0], c[1], c[2]}, {c[0], c[1], c[2]}};
    gpu_triangle(xs, ys, cs);
}

// A rectangle over native pixels l..r-1 and t..b-1, its corners coloured top left, top right,
// bottom right, bottom left.
void gpu_rect_corners(int l, int t, int r, int b, const float (*cs)[3]) {
    const int xa[3] = {l, r, r}, ya[3] = {t, t, b};
    const int xb[3] = {l, r, l}, yb[3] = {t, b, b};
    const float ca[3][3] = {
        {cs[0][0], cs[0][1], cs[0][2]}, {cs[1][0], cs[1][1], cs[1][2]}, {cs[2][0], cs[2][1], cs[2][2]}};
    const float cb[3][3] = {
        {cs[0][0], cs[0][1], cs[0][2]}, {cs[2][0], cs[2][1], cs[2][2]}, {cs[3][0], cs[3][1], cs[3][2]}};
    gpu_triangle(xa, ya, ca);
    gpu_triangle(xb, yb, cb);
}

// A line is drawn as the runs of points the software renderer plots, each a rectangle over its
// points' native pixels, so that at every scale a point covers all the samples of its pixel, as
// the console's picture scaled up does. At 1x a run's colour follows the line's steps across it;
// above 1x a run is cut where its points' colour changes, so that each pixel's samples keep its
// point's colour. Line colours are 24-bit 0x00BBGGRR.
void gpu_line_as_runs(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    const GpuLineWalk walk = gpu_line_walk(x0, y0, x1, y1);
    if (walk.reversed) std::swap(c0, c1);
    GpuLineShade shade[3];
    for (int k = 0; k < 3; k++) shade[k] = gpu_line_shade((c0 >> (8 * k)) & 255, (c1 >> (8 * k)) & 255, walk.steps);
    const bool x_major = walk.ax >= walk.ay;
    const int dir = x_major ? 1 : walk.ydir;
    // Undithered, the shader keeps a colour's top 5 bits a channel; dithering reads all 8.
    const uint32_t kept = dither_eligible() ? 0xFFFFFFu : 0xF8F8F8u;
    // The 20.12 colour of step k as the shader reads it.
    const auto channel = [&](int c, double k) { return gpu_line_unit(shade[c], k); };
    // Lines take no precise or perspective vertices; those pending stay for the next triangle.
    const int saved[4] = {s_pc_valid, s_pq_valid, s_pz_valid, s_projected_uv_valid};
    clear_precise_inputs();
    if (s_out_scale > 1) {
        gpu_line_colour_runs(walk, shade, kept, [&](int l, int t, int r, int b, int k) {
            float cs[4][3];
            for (auto& corner : cs)
                for (int c = 0; c < 3; c++) corner[c] = channel(c, double(k));
            gpu_rect_corners(l, t, r, b, cs);
        });
    } else {
        gpu_line_runs(walk, [&](int ax, int ay, int bx, int by, int k0) {
            const int l = std::min(ax, bx), r = std::max(ax, bx) + 1, t = std::min(ay, by), b = std::max(ay, by) + 1;
            const int cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
            float cs[4][3];
            for (int i = 0; i < 4; i++) {
                const int along = x_major ? cx[i] - ax : cy[i] - ay;
                for (int c = 0; c < 3; c++) cs[i][c] = channel(c, double(k0) + double(along * dir));
            }
            gpu_rect_corners(l, t, r, b, cs);
        });
    }
    s_pc_valid = saved[0], s_pq_valid = saved[1], s_pz_valid = saved[2], s_projected_uv_valid = saved[3];
}

void gpu_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (s_raster_ok) gpu_line_as_runs(x0, y0, c0, x1, y1, c1);
}

void gpu_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w <= 0 || h <= 0) return;
    float cs[3][3];
    for (auto& c : cs) flat_rgb(colour, c);
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    gpu_triangle(xa, ya, cs);
    gpu_triangle(xb, yb, cs);
}

}  // namespace

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (s_pass_active && pass_draw_refused()) return;
    if (renderer_choice_sw()) {
        const int saved = faithful_begin();
        sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
        faithful_end(saved);
    }
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    gpu_flat_triangle(xs, ys, colour);
    clear_precise_inputs();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (s_pass_active && pass_draw_refused()) return;
    if (renderer_choice_sw()) {
        const int saved = faithful_begin();
        sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
        faithful_end(saved);
    }
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    // Each vertex carries the value of the console's colour plane at its position, so that the
    // interpolated colour is the plane's at every pixel.
    float cs[3][3];
    for (int k = 0; k < 3; k++) {
        const int a[3] = {int((c0 >> (8 * k)) & 255), int((c1 >> (8 * k)) & 255), int((c2 >> (8 * k)) & 255)};
        const GpuAttributePlane plane = gpu_attribute_plane(xs, ys, a);
        for (int i = 0; i < 3; i++) {
            const double px = s_pc_valid ? double(s_pc_x[i]) : double(xs[i]);
            const double py = s_pc_valid ? double(s_pc_y[i]) : double(ys[i]);
            cs[i][k] = float(gpu_plane_at(plane, px, py) / 255.0);
        }
    }
    s_prim_shaded = 1;
    gpu_triangle(xs, ys, cs);
    s_prim_shaded = 0;
    clear_precise_inputs();
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (s_pass_active && pass_draw_refused()) return;
    if (renderer_choice_sw()) {
        const int saved = faithful_begin();
        sw_draw_line(x0, y0, x1, y1, colour);
        faithful_end(saved);
    }
    gpu_line(x0, y0, gpu_colour24_of15(colour), x1, y1, gpu_colour24_of15(colour));
}

void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (s_pass_active && pass_draw_refused()) return;
    if (renderer_choice_sw()) {
        const int saved = faithful_begin();
        sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
        faithful_end(saved);
    }
    s_prim_shaded = 1;
    gpu_line(x0, y0, c0, x1, y1, c1);
    s_prim_shaded = 0;
}

namespace {

// A rectangle from the left edge of the current wide surface's picture across its inner width: the
// console fills the whole displayed row, so the wide surface gets the rows across its margins too.
bool full_width_fill(int x, int w) {
    const int inner = glw::g_wide_w - 2 * glw::g_wide_off;
    return glw::g_wide_cur && x <= glw::g_wide_cur_base && inner > 0 && x + w - glw::g_wide_cur_base >= inner;
}

void paint_wide_rows(int y, int h, uint16_t colour) {
    if (s_ws_ablate == 1 || h <= 0) return;
    glw::wide_stencil_ready();
    float rgb[3];
    flat_rgb(colour, rgb);
    const float code = s_mask_set ? 1.0f : 0.0f;
    // VRAM x whose wide-local x is 0, as the mirror's offset maps it.
    const float x0 = float(glw::g_wide_cur_base - glw::view_shift - glw::g_wide_off), x1 = x0 + float(glw::g_wide_w);
    const float y0 = float(y), y1 = float(y + h);
    const float px[6] = {x0, x1, x0, x1, x0, x1}, py[6] = {y0, y0, y1, y0, y1, y1};
    float v[6 * kFlatFloats];
    for (int i = 0; i < 6; i++) put_flat(v + i * kFlatFloats, px[i], py[i], rgb, code);
    glw::hiw_queue_wide_fill(v, blend_mode(), s_mask_set);
}

}  // namespace

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (s_pass_active && pass_draw_refused()) return;
    if (renderer_choice_sw()) {
        const int saved = faithful_begin();
        sw_draw_flat_rect(x, y, w, h, colour);
        faithful_end(saved);
    }
    if (!s_raster_ok) return;
    // Small rectangles over a current CPU copy: drawn there and uploaded.
    const int cx0 = std::max(x, s_area_x1), cy0 = std::max(y, s_area_y1);
    const int cx1 = std::min(x + w - 1, s_area_x2), cy1 = std::min(y + h - 1, s_area_y2);
    const GlRect& d = s_cpu_dirty;
    const bool small = !s_depth24_skip_up && !s_cpu_auth_dual && !s_hd_native_authority && !s_rth_on && !s_fg_drawing &&
                       w > 0 && h > 0 && w * h <= 256 && cx0 <= cx1 && cy0 <= cy1 &&
                       (!d.valid || cx1 < d.x0 || d.x1 < cx0 || cy1 < d.y0 || d.y1 < cy0);
    if (small && !s_semi_en && !glw::g_wide_cur) {
        s_scene_prims++;
        sw_draw_flat_rect(x, y, w, h, colour);
        up_add_transfer(cx0, cy0, cx1 - cx0 + 1, cy1 - cy0 + 1);
        coh_record(COH_UPLOAD, cx0, cy0, cx1, cy1);
        s_readback_diag[1]++;
        return;
    }
    if (small) s_prim_cpu_mirrored = 1;
    const bool full_width = full_width_fill(x, w);
    if (full_width) {
        if (s_fb_n > 0) {
            batch_site_note(SITE_WIDE_FILL_FLAT);
            flush_flat_batch_impl();
        }
        if (s_tb_n > 0) {
            tex_site_note(SITE_WIDE_FILL_TEX);
            flush_tex_batch_impl();
        }
        glw::s_wide_suppress = 1;
    }
    gpu_flat_rect(x, y, w, h, colour);
    if (full_width) {
        if (s_fb_n > 0) {
            batch_site_note(SITE_WIDE_FILL_AFTER);
            flush_flat_batch_impl();
        }
        glw::s_wide_suppress = 0;
        paint_wide_rows(y, h, colour);
    }
    if (small) {
        sw_draw_flat_rect(x, y, w, h, colour);
        s_readback_diag[1]++;
    }
    s_prim_cpu_mirrored = 0;
}
