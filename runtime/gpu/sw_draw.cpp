// Drawing operations of the software backend: every primitive is drawn into the native VRAM,
// the scaled buffer and the current wide surface, each with its own coordinates.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "psx/gpu.h"
#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "render/opengl_renderer.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_raster.h"
#include "runtime/gpu/sw_wide.h"

namespace {

// Parity of the rows that drawing must leave alone. It is compared with the low bit of a native
// row number, so a value other than 0 or 1 skips nothing.
uint32_t skip_parity() { return static_cast<uint32_t>(gpu_raster_skipped_row()); }

// Native VRAM at scale 1. The clip edges are inclusive, here and in the other two targets.
RasterTarget native_target() {
    return {g_vram, 1024, 512, 1, skip_parity(), g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

// The inclusive right and bottom edges must cover the whole block of the last native pixel, hence
// the added s - 1: at scale 2 a clip of 10 to 19 becomes 20 to 39.
RasterTarget scaled_target() {
    const int s = g_scale;
    return {g_hr,
            static_cast<uint32_t>(g_hr_w),
            g_hr_h,
            s,
            skip_parity(),
            s * g_clip_x1,
            s * g_clip_y1,
            s * g_clip_x2 + s - 1,
            s * g_clip_y2 + s - 1};
}

// Horizontally the clip comes from the view's padding and not from the game's draw area, which
// would cut off the extra columns at the sides. Vertically the game's clip still holds.
RasterTarget wide_target() {
    const int s = g_scale;
    return {g_wide_cur,
            static_cast<uint32_t>(s * g_wide_w),
            512 * s,
            s,
            skip_parity(),
            s * view_pad_left,
            s * g_clip_y1,
            s * (g_wide_w - view_pad_right) - 1,
            s * g_clip_y2 + s - 1};
}

// Added to a native x, before scaling, to get its column on the wide surface.
int wide_shift() { return view_shift + g_wide_off - g_wide_cur_base; }

// Precise 16.16 position at scale s, to the nearest integer with ties away from zero.
int precise_at(int s, int32_t p) {
    // The product needs 64 bits, since a 16.16 position times the scale can exceed 32. Negative
    // values are rounded by magnitude: -0.25 at scale 2 is -0.5 and gives -1, where adding a half
    // and shifting would give 0.
    const int64_t v = static_cast<int64_t>(s) * p;
    return v >= 0 ? static_cast<int>((v + 32768) >> 16) : -static_cast<int>((32768 - v) >> 16);
}

// The backdrop stretch of the wide target, for everything but its precise-vertex condition.
bool backdrop_stretch() {
    if (!(g_ws_bd_stretch_on != 0 && g_wide_w > 0)) return false;
    if (!g_gpu_ws.psx_ws_prim_in_backdrop()) return false;
    // What remains between the two side margins must be positive, because sw_stretch_x divides by
    // it when no percentage is set.
    return g_wide_w - 2 * g_wide_off > 0;
}

}  // namespace

namespace {
// The first pair is still counting; the shown pair holds the totals of the last publish, so
// readers do not see a half-counted period.
struct BackdropCounts {
    uint32_t applied = 0, prims = 0, shown_applied = 0, shown_prims = 0;
} s_bdg;
}  // namespace

void sw_bdg_note(bool stretched) {
    s_bdg.prims++;
    if (stretched) s_bdg.applied++;
}

// Copies the running counts before zeroing them; each publish thus covers the primitives noted
// since the previous one.
void sw_bdg_publish() {
    s_bdg.shown_applied = s_bdg.applied;
    s_bdg.shown_prims = s_bdg.prims;
    s_bdg.applied = s_bdg.prims = 0;
}

// Either pointer may be null if the caller wants just one count.
void sw_backdrop_gate_counts(uint32_t* applied, uint32_t* prims) {
    if (applied) *applied = s_bdg.shown_applied;
    if (prims) *prims = s_bdg.shown_prims;
}

// Scales x about the centre of the native picture, by the set percentage or else by the ratio that
// fills the wide surface. With a wide width of 400, margins of 40 and base 0, the centre is 160
// and the factor 1.25, so 0 becomes -40 and 320 becomes 360: the 320 columns now span 400. Halves
// round away from zero, since the cast truncates.
int sw_stretch_x(int x) {
    const int cw = g_wide_w - 2 * g_wide_off;
    const float f = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                            : static_cast<float>(g_wide_w) / static_cast<float>(cw);
    const float c = static_cast<float>(g_wide_cur_base) + static_cast<float>(cw) * 0.5f;
    const float X = (static_cast<float>(x) - c) * f + c;
    return X < 0.0f ? static_cast<int>(X - 0.5f) : static_cast<int>(X + 0.5f);
}

namespace {

// Target coordinates of the three vertices of a triangle, per target kind.
struct TriXY {
    int x[3], y[3];
};

// Precise positions, when valid, replace the integer vertices altogether, which keeps the fraction
// that scaling an integer would lose.
TriXY scaled_xy(const int x[3], const int y[3]) {
    TriXY r;
    const int s = g_scale;
    for (int i = 0; i < 3; i++) {
        r.x[i] = g_precise_valid ? precise_at(s, g_precise_x16[i]) : s * x[i];
        r.y[i] = g_precise_valid ? precise_at(s, g_precise_y16[i]) : s * y[i];
    }
    return r;
}

// Precise vertices are shifted but not stretched; the backdrop stretch applies to integer vertices
// alone.
TriXY wide_xy(const int x[3], const int y[3]) {
    TriXY r;
    const int s = g_scale, shift = wide_shift();
    const bool stretch = !g_precise_valid && backdrop_stretch();
    // Counts as stretched only if the factor differs from 1. Without a percentage that needs a
    // margin, because a wide surface with none gives a ratio of 1; with a percentage it needs a
    // value other than 100.
    sw_bdg_note(stretch && (g_ws_bd_stretch_pct <= 0 ? g_wide_off != 0 : g_ws_bd_stretch_pct != 100));
    for (int i = 0; i < 3; i++) {
        if (g_precise_valid) {
            r.x[i] = precise_at(s, g_precise_x16[i]) + s * shift;
            r.y[i] = precise_at(s, g_precise_y16[i]);
        } else {
            // The stretch works in native coordinates around the native centre, so it comes before
            // the shift and the scale.
            r.x[i] = s * ((stretch ? sw_stretch_x(x[i]) : x[i]) + shift);
            r.y[i] = s * y[i];
        }
    }
    return r;
}

// Runs draw(target, xy) for every target that exists, one counter step before each.
template <class Draw>
void each_triangle_target(const int x[3], const int y[3], Draw draw) {
    // The native pass always runs; the scaled and wide passes depend on their buffers being
    // present. Each pass has its own serial value, so writes of one pass can't be taken for those
    // of another.
    g_write_serial++;
    const TriXY n = {{x[0], x[1], x[2]}, {y[0], y[1], y[2]}};
    draw(native_target(), n);
    if (g_hr) {
        g_write_serial++;
        draw(scaled_target(), scaled_xy(x, y));
    }
    if (g_wide_cur) {
        g_write_serial++;
        // Also notes the primitive in the backdrop counts, so it must run once per triangle and
        // only when there is a wide surface.
        const TriXY w = wide_xy(x, y);
        draw(wide_target(), w);
    }
}

// Precise positions and perspective factors belong to a single triangle. Every triangle function
// ends here, even if it drew nothing, or the next triangle would be drawn with this one's data.
void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

// Compares the two products of the cross product, in 64 bits so that they cannot overflow. For
// (0,0), (2,1), (4,2) both are 4, so the triangle has no area; coinciding vertices also test as
// collinear.
bool collinear(int x0, int y0, int x1, int y1, int x2, int y2) {
    return static_cast<int64_t>(x1 - x0) * (y2 - y0) == static_cast<int64_t>(x2 - x0) * (y1 - y0);
}

// Texel limits of a filtered rectangle on one axis, from its two ends and direction d.
void rect_axis_limits(int a, int b, int d, int32_t* out_min, int32_t* out_max) {
    // The end coordinate is exclusive, so the limit on that side moves in by one: 0 to 16 reads
    // texels 0 to 15, and the mirrored 16 to 0 reads 16 down to 1.
    int lo = std::min(a, b), hi = std::max(a, b);
    if (d > 0 && lo < hi)
        hi--;
    else if (d < 0 && lo < hi)
        lo++;
    // Texture coordinates wrap at 256. Texels 240 to 255 stay in one page and keep their limits;
    // 240 to 271 wrap round, so no narrower range than 0 to 255 holds them.
    if ((lo >> 8) == (hi >> 8)) {
        *out_min = lo & 255;
        *out_max = hi & 255;
    } else {
        *out_min = 0;
        *out_max = 255;
    }
}

// The limits are stored as u minimum, v minimum, u maximum, v maximum, hence the interleaved
// indices.
void rect_limits(int u0, int u1, int du, int v0, int v1, int dv) {
    rect_axis_limits(u0, u1, du, &g_uv_lim[0], &g_uv_lim[2]);
    rect_axis_limits(v0, v1, dv, &g_uv_lim[1], &g_uv_lim[3]);
}

// Wide pass of both rectangle slots: stretched over the backdrop, or the plain mapping.
void wide_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, bool plain_scaled, uint16_t clut_x,
               uint16_t clut_y, uint16_t texpage) {
    g_write_serial++;
    const RasterTarget t = wide_target();
    const int s = g_scale, shift = wide_shift();
    const bool stretch = backdrop_stretch();
    sw_bdg_note(stretch && (g_ws_bd_stretch_pct <= 0 ? g_wide_off != 0 : g_ws_bd_stretch_pct != 100));
    if (stretch) {
        // Both edges are stretched and the width is their difference, so neighbours still meet:
        // with the numbers at sw_stretch_x, rectangles at 0 and 160, each 160 wide, cover -40 to
        // 160 and 160 to 360. A stretched rectangle is no longer one texel per pixel, so it needs
        // the scaled rasterizer whichever slot it came from.
        const int L = sw_stretch_x(x), R = sw_stretch_x(x + w);
        const int W = s * (R - L), H = s * h;
        if (W > 0 && H > 0)
            raster_textured_rect_scaled(t, s * (L + shift), s * y, W, H, u0, v0, u1, v1, clut_x, clut_y, texpage);
        return;
    }
    if (plain_scaled) {
        if (s * w > 0 && s * h > 0)
            raster_textured_rect_scaled(t, s * (x + shift), s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y,
                                        texpage);
    } else {
        // The unscaled slot has no use for u1 and v1 here; they matter only to the stretched
        // branch above.
        raster_textured_rect(t, s * (x + shift), s * y, s * w, s * h, u0, v0, clut_x, clut_y, texpage);
    }
}

// Plots one line point into every target. The native VRAM takes the point's 11-bit position, as
// the console does; the other targets its plain one.
void plot_line_point(int x, int y, uint16_t colour) {
    const int skip = gpu_raster_skipped_row();
    // The mask brings negative and large positions into 0 to 2047: -1 becomes 2047 and is dropped
    // by the VRAM bounds below, while 2053 becomes 5 and can be drawn.
    const int nx = x & 0x7FF, ny = y & 0x7FF;
    if (nx >= g_clip_x1 && nx <= g_clip_x2 && ny >= g_clip_y1 && ny <= g_clip_y2 && (ny & 1) != skip && nx <= 1023 &&
        ny <= 511)
        sw_store_pixel(g_vram + ny * 1024 + nx, colour, true, ny);
    const int s = g_scale;
    // Fills the s by s block of one native pixel, testing each row and column so that a block
    // crossing the clip edge is cut and not dropped whole.
    auto block = [&](const RasterTarget& t, int bx, int by) {
        for (int r = by; r < by + s; r++) {
            if (r < 0 || r >= t.height || r < t.clip_y1 || r > t.clip_y2) continue;
            // Parity is that of the native row, so a skipped row is skipped as a whole block: at
            // scale 2, rows 6 and 7 are both native row 3.
            if (static_cast<uint32_t>((r / s) & 1) == t.skip_parity) continue;
            for (int c = bx; c < bx + s; c++) {
                if (c < 0 || static_cast<uint32_t>(c) >= t.width || c < t.clip_x1 || c > t.clip_x2) continue;
                sw_store_pixel(t.pixels + static_cast<size_t>(r) * t.width + c, colour, false, r);
            }
        }
    };
    if (g_hr) {
        g_write_serial++;
        block(scaled_target(), s * x, s * y);
    }
    if (g_wide_cur) {
        g_write_serial++;
        block(wide_target(), s * (x + wide_shift()), s * y);
    }
}

// colour_at(step, x, y) gives each point's colour.
template <class ColourAt>
void walk_line(const GpuLineWalk& w, ColourAt colour_at) {
    g_write_serial++;
    // The bound is inclusive, so both end points are drawn and a walk of 0 steps still plots one
    // point.
    for (int i = 0; i <= w.steps; i++) {
        int x, y;
        gpu_line_point(w, i, &x, &y);
        plot_line_point(x, y, colour_at(i, x, y));
    }
}

}  // namespace

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    each_triangle_target(x, y, [&](const RasterTarget& t, const TriXY& p) {
        raster_flat_triangle(t, p.x[0], p.y[0], p.x[1], p.y[1], p.x[2], p.y[2], colour);
    });
    // Must follow the drawing, since the scaled and wide passes read the precise vertices that it
    // invalidates.
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    each_triangle_target(x, y, [&](const RasterTarget& t, const TriXY& p) {
        raster_gouraud_triangle(t, p.x[0], p.y[0], c0, p.x[1], p.y[1], c1, p.x[2], p.y[2], c2);
    });
    end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    // The console loads the CLUT even for a triangle it then drops.
    sw_clut_cache_load(clut_x, clut_y, texpage);
    // The test uses the native integer vertices and decides for all targets, so a triangle that is
    // flat in native coordinates is also missing from the scaled and wide pictures, even if its
    // precise vertices enclose an area.
    if (!collinear(x0, y0, x1, y1, x2, y2)) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        // The filter's texel limits come from the native vertices once and serve every target.
        if (g_texture_filter) sw_tri_uv_limits(x, y, u, v);
        const int persp = g_perspective_valid;
        const float* q = g_perspective_q;
        each_triangle_target(x, y, [&](const RasterTarget& t, const TriXY& p) {
            raster_textured_triangle(t, p.x[0], p.y[0], u0, v0, p.x[1], p.y[1], u1, v1, p.x[2], p.y[2], u2, v2, clut_x,
                                     clut_y, texpage, persp, q[0], q[1], q[2]);
        });
    }
    end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    // Loaded before the collinear test, as for the plain textured triangle, so that a dropped
    // triangle still changes the CLUT cache.
    sw_clut_cache_load(clut_x, clut_y, texpage);
    if (!collinear(x0, y0, x1, y1, x2, y2)) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        if (g_texture_filter) sw_tri_uv_limits(x, y, u, v);
        // Colours are packed with red in the low byte, then green, then blue.
        auto r = [](uint32_t c) { return static_cast<int>(c & 255); };
        auto g = [](uint32_t c) { return static_cast<int>((c >> 8) & 255); };
        auto b = [](uint32_t c) { return static_cast<int>((c >> 16) & 255); };
        const int persp = g_perspective_valid;
        const float* q = g_perspective_q;
        each_triangle_target(x, y, [&](const RasterTarget& t, const TriXY& p) {
            raster_shaded_textured_triangle(t, p.x[0], p.y[0], u0, v0, r(c0), g(c0), b(c0), p.x[1], p.y[1], u1, v1,
                                            r(c1), g(c1), b(c1), p.x[2], p.y[2], u2, v2, r(c2), g(c2), b(c2), clut_x,
                                            clut_y, texpage, raw, persp, q[0], q[1], q[2]);
        });
    }
    end_triangle();
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    // Width and height also serve as directions, because this slot maps one texel to one pixel: u
    // 0 with width 16 limits sampling to 0 to 15.
    if (g_texture_filter) rect_limits(u, u + w, w, v, v + h, h);
    sw_clut_cache_load(clut_x, clut_y, texpage);
    g_write_serial++;
    raster_textured_rect(native_target(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) {
        g_write_serial++;
        raster_textured_rect(scaled_target(), s * x, s * y, s * w, s * h, u, v, clut_x, clut_y, texpage);
    }
    if (g_wide_cur) wide_rect(x, y, w, h, u, v, u + w, v + h, false, clut_x, clut_y, texpage);
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    // An empty rectangle returns before the CLUT load and the serial step, so it leaves no trace
    // in the shared state.
    if (w <= 0 || h <= 0) return;
    // The directions come from the texture ends and not from the size, which is positive here: a
    // mirrored rectangle has u1 below u0 and so a negative direction.
    if (g_texture_filter) rect_limits(u0, u1, u1 - u0, v0, v1, v1 - v0);
    sw_clut_cache_load(clut_x, clut_y, texpage);
    g_write_serial++;
    raster_textured_rect_scaled(native_target(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) {
        g_write_serial++;
        raster_textured_rect_scaled(scaled_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
    }
    if (g_wide_cur) wide_rect(x, y, w, h, u0, v0, u1, v1, true, clut_x, clut_y, texpage);
}

// A flat line the game asks to dither reaches the backends as a shaded one of one colour, so its
// 8-bit channels stay whole.
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    walk_line(gpu_line_walk(x0, y0, x1, y1), [&](int, int, int) { return colour; });
}

void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    const GpuLineWalk w = gpu_line_walk(x0, y0, x1, y1);
    // The walk may run from the second point to the first; the colours are swapped with it, so
    // each stays at its own end of the line.
    if (w.reversed) std::swap(c0, c1);
    GpuLineShade shade[3];
    for (int k = 0; k < 3; k++) shade[k] = gpu_line_shade((c0 >> (8 * k)) & 255, (c1 >> (8 * k)) & 255, w.steps);
    const bool dither = sw_dither_active();
    walk_line(w, [&](int i, int x, int y) {
        // The dither offset uses the native point, so each block of a scaled target takes the
        // single colour computed for that point. An offset of 0 stands for no dithering.
        return sw_colour15_dithered(gpu_line_colour24(shade, i), dither ? sw_dither_offset(x, y) : 0);
    });
}

// Draws one 16 by 16 tile into the wide surface alone; the native VRAM and the scaled buffer are
// untouched, and without a wide surface nothing happens.
void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t colour, int blend_on, int blend_mode, int raw) {
    if (!g_wide_cur) return;
    g_write_serial++;
    const int s = g_scale;
    // The clip ignores the game's draw area and the view padding: full width, and the 240 native
    // rows from top. With top 0 and scale 2 that is rows 0 to 479.
    const RasterTarget t = {g_wide_cur,
                            static_cast<uint32_t>(s * g_wide_w),
                            512 * s,
                            s,
                            skip_parity(),
                            0,
                            s * top,
                            s * g_wide_w - 1,
                            s * (top + 240) - 1};
    // The rasterizer takes modulation and blending from shared state, not from arguments. These
    // values stay set after the tile, so whatever draws next must set its own.
    g_mod_r = static_cast<uint8_t>(colour & 255);
    g_mod_g = static_cast<uint8_t>((colour >> 8) & 255);
    g_mod_b = static_cast<uint8_t>((colour >> 16) & 255);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = blend_on != 0;
    g_semi_trans_mode = blend_mode & 3;
    raster_textured_rect(t, s * (x + wide_shift()), s * y, 16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}
