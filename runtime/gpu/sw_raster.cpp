// Raster cores of the software backend: triangles (flat, Gouraud, textured, shaded textured) and
// textured rectangles, all through one pixel pipeline. Single precision, one operation at a
// time: the results are compared bit for bit. Primitives the span kernels can draw go to them
// (sw_span_kernels.cpp); this pipeline stays the rule they follow and draws the rest.
#include "runtime/gpu/sw_raster.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_span_kernels.h"

namespace {

// Interlace row skip, then bounds and clip: the first tests every primitive passes.
inline bool pixel_visible(const RasterTarget& t, int x, int y) {
    // The parity is that of the native row, so at scale 2 target rows 2 and 3 go together as
    // native row 1. An all-ones skip_parity equals neither 0 nor 1 and lets every row through.
    if (static_cast<uint32_t>((y / t.row_divisor) & 1) == t.skip_parity) return false;
    // This guards dest(), which has no bounds test of its own. x is known to be non-negative
    // before the cast, so the unsigned comparison with width is exact.
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= t.width || y >= t.height) return false;
    return x >= t.clip_x1 && x <= t.clip_x2 && y >= t.clip_y1 && y <= t.clip_y2;
}

inline void finish(const RasterTarget& t, uint16_t* p, uint16_t value, int y) {
    // The mask bit goes in after blending, because sw_blend returns bit 15 clear.
    if (g_mask_set_bit) value |= 0x8000;
    *p = value;
    // Comparing the pointer tells native VRAM from the other surfaces; there y is a VRAM row,
    // elsewhere it may be a scaled one.
    if (t.pixels == g_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

inline uint16_t* dest(const RasterTarget& t, int x, int y) {
    return t.pixels + static_cast<size_t>(y) * t.width + static_cast<size_t>(x);
}

// Untextured pixel: the colour keeps its bit 15 unless blending rebuilds it.
inline void put_plain(const RasterTarget& t, int x, int y, uint16_t colour) {
    uint16_t* p = dest(t, x, y);
    // The test reads the old pixel, so a protected one is neither blended nor marked dirty.
    if (g_mask_check_bit && (*p & 0x8000)) return;
    if (g_semi_trans_enabled) colour = sw_blend(*p, colour);
    finish(t, p, colour, y);
}

// Textured pixel from a fetched texel (non-zero) and its modulated colour (bits 0-14).
inline void put_texel(const RasterTarget& t, uint16_t* p, uint16_t texel, uint16_t colour, int y) {
    // Callers have already dropped zero texels and masked destinations. Bit 15 of the texel
    // selects blending, and it is put back on the result because neither the blend nor the
    // modulated colour carries it.
    if (g_semi_trans_enabled && (texel & 0x8000)) colour = sw_blend(*p, colour);
    finish(t, p, static_cast<uint16_t>(colour | (texel & 0x8000)), y);
}

// A texel modulated by 8-bit channels, with dither offset d.
inline uint16_t modulate(uint16_t texel, int mr, int mg, int mb, int d) {
    // A modulation value of 128 leaves a channel alone: 20 * 128 >> 4 = 160, and 160 >> 3 = 20.
    // With 255 the product gives 318, is held to 255, and the channel becomes 31.
    return static_cast<uint16_t>(sw_modulate(texel & 31, mr, d) | sw_modulate((texel >> 5) & 31, mg, d) << 5 |
                                 sw_modulate((texel >> 10) & 31, mb, d) << 10);
}

// Truncation toward zero that stays defined for values no texel coordinate can have.
inline int trunc_int(float f) { return std::fabs(f) < 2147483520.0f ? static_cast<int>(f) : 0; }

// Positions are in target pixels. Textured triangles store u, v and, if shaded, r, g, b after
// them; Gouraud ones store r, g, b from index 0.
struct Vtx {
    int x, y;
    int a[9];  // attributes, integer form as passed
};

// One row of a triangle as seen by the cores: the two edge positions and their interpolation
// parameters. "Short" is the top-middle edge on the upper part, middle-bottom on the lower part.
struct RowEdges {
    int y;
    // x_long may lie on either side of x_short, so the cores order the two themselves before
    // drawing a span.
    int32_t x_long, x_short;
    float t_long, t_short;
    bool upper;
};

// Walks the rows of the triangle (sorted top, middle, bottom), calling row() for every row inside
// the clip rows.
template <class RowFn>
void walk_rows(const RasterTarget& t, const Vtx* top, const Vtx* mid, const Vtx* bot, RowFn row) {
    // A triangle without height has no rows, and the divisions below need a height above zero.
    if (top->y == bot->y) return;
    const int y_begin = std::max(top->y, t.clip_y1);
    // The bottom row is left out, so triangles stacked on a common horizontal edge do not draw it
    // twice. Adding 1 turns the inclusive clip row into an exclusive end.
    const int y_end = std::min(bot->y, t.clip_y2 + 1);
    const SwEdge along = sw_edge(top->x, top->y, bot->x, bot->y);
    // With a flat top or bottom, one short edge has no height and sw_edge would divide by zero.
    // The empty edge put in its place is not evaluated, because no row then falls in that part.
    const SwEdge upper = mid->y > top->y ? sw_edge(top->x, top->y, mid->x, mid->y) : SwEdge{};
    const SwEdge lower = bot->y > mid->y ? sw_edge(mid->x, mid->y, bot->x, bot->y) : SwEdge{};
    for (int y = y_begin; y < y_end; y++) {
        RowEdges e;
        e.y = y;
        e.x_long = sw_edge_at(along, y);
        // Worked out from the row number instead of summed row by row, so a triangle cut by the
        // top of the clip area gets the same values as an uncut one.
        e.t_long = static_cast<float>(y - top->y) / static_cast<float>(bot->y - top->y);
        e.upper = y < mid->y;
        if (e.upper) {
            e.x_short = sw_edge_at(upper, y);
            e.t_short = static_cast<float>(y - top->y) / static_cast<float>(mid->y - top->y);
        } else {
            e.x_short = sw_edge_at(lower, y);
            e.t_short = static_cast<float>(y - mid->y) / static_cast<float>(bot->y - mid->y);
        }
        row(e);
    }
}

// Swaps pointers, not vertices, so top - v still gives the index of a vertex in the caller's
// tables. The strict comparisons keep vertices on equal rows in the order passed.
void sort3(const Vtx*& a, const Vtx*& b, const Vtx*& c) {
    if (b->y < a->y) std::swap(a, b);
    if (c->y < b->y) std::swap(b, c);
    if (b->y < a->y) std::swap(a, b);
}

// Spans are half-open: the left edge is drawn, the right one is not. span_end adds 1 because
// clip_x2 is inclusive, so clip_x2 = 319 still lets column 319 be drawn.
inline int span_begin(const RasterTarget& t, int xl) { return std::max(xl, t.clip_x1); }
inline int span_end(const RasterTarget& t, int xr) { return std::min(xr, t.clip_x2 + 1); }

// Float interpolation of attribute k along the row's long and short edges.
// fa, fb, fc are the attribute at the top, middle and bottom vertex.
inline float edge_float(const RowEdges& e, bool long_edge, const float* fa, const float* fb, const float* fc) {
    // The long edge runs from top to bottom with one parameter; the short one starts again from 0
    // at the middle vertex, hence the different end values for the lower part.
    if (long_edge) return *fa + e.t_long * (*fc - *fa);
    if (e.upper) return *fa + e.t_short * (*fb - *fa);
    return *fb + e.t_short * (*fc - *fb);
}

// The integer planes of attributes 0..n-1 of a triangle at its target positions.
template <int N>
struct Planes {
    GpuAttributePlane p[N];
    // Takes the vertices in the order passed, not sorted. first picks the starting attribute: 2
    // skips u and v to reach the shaded colours.
    Planes(const Vtx v[3], int first) {
        const int x[3] = {v[0].x, v[1].x, v[2].x}, y[3] = {v[0].y, v[1].y, v[2].y};
        for (int k = 0; k < N; k++) {
            const int a[3] = {v[0].a[first + k], v[1].a[first + k], v[2].a[first + k]};
            p[k] = gpu_attribute_plane(x, y, a);
        }
    }
};

// Textured triangles share everything but the colour rule. Without filtering and perspective the
// texel comes from the integer planes of u and v; otherwise from float interpolation.
template <class ColourFn>
void textured_core(const RasterTarget& t, Vtx v[3], int nattr, int clut_x, int clut_y, uint16_t texpage,
                   int perspective, const float q[3], ColourFn colour_of) {
    const bool planar = !perspective && !g_texture_filter;
    const Planes<2> uv(v, 0);
    // Attributes 0, 1 are u, v; 2.. are extra (shaded colour channels).
    float fa[3][8];
    // Columns hold the nattr plain attributes, then u*q, v*q and q under perspective. The shaded
    // case needs 5 + 3 = 8, which fills fa, left and right exactly; one more attribute would need
    // larger arrays.
    for (int i = 0; i < 3; i++) {
        for (int k = 0; k < nattr; k++) fa[i][k] = static_cast<float>(v[i].a[k]);
        if (perspective) {
            fa[i][nattr] = fa[i][0] * q[i];
            fa[i][nattr + 1] = fa[i][1] * q[i];
            fa[i][nattr + 2] = q[i];
        }
    }
    const int total = perspective ? nattr + 3 : nattr;
    const Vtx *top = &v[0], *mid = &v[1], *bot = &v[2];
    sort3(top, mid, bot);
    const float* ft = fa[top - v];
    const float* fm = fa[mid - v];
    const float* fb = fa[bot - v];
    const float off = sw_sample_offset(t.row_divisor);
    walk_rows(t, top, mid, bot, [&](const RowEdges& e) {
        // Which edge is on the left is decided per row, and the attributes have to change sides
        // together with the positions.
        const bool short_left = e.x_short < e.x_long;
        const int xl = short_left ? e.x_short : e.x_long;
        const int xr = short_left ? e.x_long : e.x_short;
        float left[8], right[8];
        for (int k = 0; k < total; k++) {
            const float ls = edge_float(e, false, ft + k, fm + k, fb + k);
            const float ll = edge_float(e, true, ft + k, fm + k, fb + k);
            left[k] = short_left ? ls : ll;
            right[k] = short_left ? ll : ls;
        }
        // Held to at least 1 so that a row of no width does not produce a zero divisor.
        const float w = static_cast<float>(std::max(xr - xl, 1));
        const int xe = span_end(t, xr);
        for (int x = span_begin(t, xl); x < xe; x++) {
            if (!pixel_visible(t, x, e.y)) continue;
            // Measured from the unclipped left edge, so clipping does not shift the texture.
            const float s = static_cast<float>(x - xl) / w;
            if (planar) {
                // The shift drops 12 fraction bits and the mask wraps within 256 texels: a plane
                // value of 266240 is texel 65.
                const uint16_t texel = texel_fetch(static_cast<int>(gpu_plane_value(uv.p[0], x, e.y) >> 12) & 0xFF,
                                                   static_cast<int>(gpu_plane_value(uv.p[1], x, e.y) >> 12) & 0xFF,
                                                   texpage, clut_x, clut_y);
                // A zero texel is transparent and leaves the destination alone. This and the mask
                // test come before colour_of, which spares the colour work for pixels that are not
                // stored.
                if (texel == 0) continue;
                uint16_t* p = dest(t, x, e.y);
                if (g_mask_check_bit && (*p & 0x8000)) continue;
                put_texel(t, p, texel, colour_of(texel, left, right, s, x, e.y), e.y);
                continue;
            }
            float u = left[0] + s * (right[0] - left[0]);
            float vv = left[1] + s * (right[1] - left[1]);
            if (perspective) {
                const float qq = left[nattr + 2] + s * (right[nattr + 2] - left[nattr + 2]);
                // u*q, v*q and q vary linearly on screen, so dividing by q gives the perspective
                // position. With u from 0 to 100 and q from 1 to 0.5, halfway is 25 / 0.75 = 33.3
                // instead of 50. If q is near zero or negative, the linear u and v stand.
                if (qq > 1e-12f) {
                    u = (left[nattr] + s * (right[nattr] - left[nattr])) / qq;
                    vv = (left[nattr + 1] + s * (right[nattr + 1] - left[nattr + 1])) / qq;
                }
            }
            // The filtered fetch gets unwrapped float coordinates plus the sample offset; the
            // plain one gets whole texels wrapped to 0..255.
            const uint16_t texel =
                g_texture_filter ? texel_fetch_bilinear(u + off, vv + off, texpage, clut_x, clut_y)
                                 : texel_fetch(trunc_int(u) & 0xFF, trunc_int(vv) & 0xFF, texpage, clut_x, clut_y);
            if (texel == 0) continue;
            uint16_t* p = dest(t, x, e.y);
            if (g_mask_check_bit && (*p & 0x8000)) continue;
            put_texel(t, p, texel, colour_of(texel, left, right, s, x, e.y), e.y);
        }
    });
}

}  // namespace

SwEdge sw_edge(int xp, int yp, int xq, int yq) {
    const int64_t num = static_cast<int64_t>(xq - xp) * (int64_t{1} << 32);
    const int64_t den = yq - yp;
    int64_t step = num / den;
    // Integer division drops the fraction, and this moves the step one unit away from zero. For x
    // going from 0 to 1 over 3 rows, 4294967296 / 3 gives 1431655765 with a remainder and becomes
    // 1431655766.
    if (num % den != 0) step += (xq > xp) ? 1 : -1;
    // The origin is 2048 units short of one full pixel past xp, so the floor in sw_edge_at acts
    // almost as rounding up. From (0, 0) to (3, 2), row 1 lies at 1.5 and yields 2, while row 0
    // stays at 0.
    return {step, static_cast<int64_t>(xp) * (int64_t{1} << 32) + 4294965248LL, yp};
}

int32_t sw_edge_x(int xp, int yp, int xq, int yq, int y) { return sw_edge_at(sw_edge(xp, yp, xq, yq), y); }

void sw_store_pixel(uint16_t* p, uint16_t colour, bool native, int row) {
    // Same order as put_plain and finish: the test and the blend read the old pixel, and the mask
    // bit goes in last. The row is marked even if the stored value equals the old one, a rule that
    // rebuild_dirty_rows in sw_flat_rect.cpp copies.
    if (g_mask_check_bit && (*p & 0x8000)) return;
    if (g_semi_trans_enabled) colour = sw_blend(*p, colour);
    if (g_mask_set_bit) colour |= 0x8000;
    *p = colour;
    if (native && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}

void raster_flat_triangle(const RasterTarget& t, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (!g_sw_span_kernels_off) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        sw_span_flat_triangle(t, x, y, colour);
        return;
    }
    Vtx v[3] = {{x0, y0, {}}, {x1, y1, {}}, {x2, y2, {}}};
    const Vtx *top = &v[0], *mid = &v[1], *bot = &v[2];
    sort3(top, mid, bot);
    walk_rows(t, top, mid, bot, [&](const RowEdges& e) {
        // The right end is exclusive. Neighbours on opposite sides of a shared edge compute it
        // from the same two points, so a pixel on it is drawn once, which matters when blending.
        const int xe = span_end(t, std::max(e.x_long, e.x_short));
        for (int x = span_begin(t, std::min(e.x_long, e.x_short)); x < xe; x++)
            if (pixel_visible(t, x, e.y)) put_plain(t, x, e.y, colour);
    });
}

void raster_gouraud_triangle(const RasterTarget& t, int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                             int y2, uint32_t c2) {
    if (!g_sw_span_kernels_off) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
        const uint32_t c[3] = {c0, c1, c2};
        sw_span_gouraud_triangle(t, x, y, c);
        return;
    }
    // Unpacks bits 0-7, 8-15 and 16-23 into attributes 0 to 2. The positions are filled in
    // afterwards and must be there before the planes are built.
    auto channels = [](uint32_t c) { return Vtx{0, 0, {int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255)}}; };
    Vtx v[3] = {channels(c0), channels(c1), channels(c2)};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    const Planes<3> colour(v, 0);
    const Vtx *top = &v[0], *mid = &v[1], *bot = &v[2];
    sort3(top, mid, bot);
    const bool dither = sw_dither_active();
    walk_rows(t, top, mid, bot, [&](const RowEdges& e) {
        const int xe = span_end(t, std::max(e.x_long, e.x_short));
        for (int x = span_begin(t, std::min(e.x_long, e.x_short)); x < xe; x++) {
            if (!pixel_visible(t, x, e.y)) continue;
            const int d = dither ? sw_dither_at(x, e.y, t.row_divisor) : 0;
            int out = 0;
            // Red lands in bits 0-4, green in 5-9 and blue in 10-14. Bit 15 stays clear, so
            // g_mask_set_bit alone decides it.
            for (int k = 0; k < 3; k++)
                out |= sw_dither_channel(gpu_plane_channel(gpu_plane_value(colour.p[k], x, e.y)), d) << (5 * k);
            put_plain(t, x, e.y, static_cast<uint16_t>(out));
        }
    });
}

void raster_textured_triangle(const RasterTarget& t, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, int clut_x, int clut_y, uint16_t texpage, int perspective,
                              float q0, float q1, float q2) {
    // A false return means the kernel did not draw, and the pipeline below takes over. Perspective
    // triangles skip the attempt, since the call has no place for q values. The null argument
    // stands where the shaded variant passes its vertex colours.
    if (!perspective) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
        if (sw_span_textured_triangle(t, x, y, u, vv, nullptr, g_raw_texture, clut_x, clut_y, texpage)) return;
    }
    Vtx v[3] = {{x0, y0, {u0, v0}}, {x1, y1, {u1, v1}}, {x2, y2, {u2, v2}}};
    const float q[3] = {q0, q1, q2};
    const int raw = g_raw_texture;
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    const bool dither = sw_dither_active();
    textured_core(t, v, 2, clut_x, clut_y, texpage, perspective, q,
                  [&](uint16_t texel, const float*, const float*, float, int x, int y) {
                      // Bit 15 is cleared here and comes back in put_texel, which takes it from
                      // the texel.
                      if (raw) return static_cast<uint16_t>(texel & 0x7FFF);
                      return modulate(texel, mr, mg, mb, dither ? sw_dither_at(x, y, t.row_divisor) : 0);
                  });
}

void raster_shaded_textured_triangle(const RasterTarget& t, int x0, int y0, int u0, int v0, int r0, int g0, int b0,
                                     int x1, int y1, int u1, int v1, int r1, int g1, int b1, int x2, int y2, int u2,
                                     int v2, int r2, int g2, int b2, int clut_x, int clut_y, uint16_t texpage, int raw,
                                     int perspective, float q0, float q1, float q2) {
    if (!perspective) {
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, vv[3] = {v0, v1, v2};
        const int rgb[3][3] = {{r0, g0, b0}, {r1, g1, b1}, {r2, g2, b2}};
        if (sw_span_textured_triangle(t, x, y, u, vv, rgb, raw, clut_x, clut_y, texpage)) return;
    }
    Vtx v[3] = {{x0, y0, {u0, v0, r0, g0, b0}}, {x1, y1, {u1, v1, r1, g1, b1}}, {x2, y2, {u2, v2, r2, g2, b2}}};
    const float q[3] = {q0, q1, q2};
    // Vertex colours come from these integer planes even with perspective or filtering, so they
    // vary linearly on screen; q bends just the texture coordinates.
    const Planes<3> colour(v, 2);
    const bool dither = sw_dither_active();
    textured_core(t, v, 5, clut_x, clut_y, texpage, perspective, q,
                  [&](uint16_t texel, const float*, const float*, float, int x, int y) {
                      // raw is the caller's argument here, whereas the unshaded triangle reads
                      // g_raw_texture.
                      if (raw) return static_cast<uint16_t>(texel & 0x7FFF);
                      const int d = dither ? sw_dither_at(x, y, t.row_divisor) : 0;
                      int out = 0;
                      for (int k = 0; k < 3; k++)
                          out |= sw_modulate((texel >> (5 * k)) & 31,
                                             gpu_plane_channel(gpu_plane_value(colour.p[k], x, y)), d)
                                 << (5 * k);
                      return static_cast<uint16_t>(out);
                  });
}

namespace {
// texel_at gets offsets from the unclipped corner, so clipping on the left or top does not shift
// the texture.
template <class TexelAt>
void rect_core(const RasterTarget& t, int x, int y, int w, int h, TexelAt texel_at) {
    const int raw = g_raw_texture;
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    for (int i = 0; i < h; i++) {
        const int row = y + i;
        if (row < t.clip_y1 || row > t.clip_y2) continue;
        for (int k = 0; k < w; k++) {
            const int col = x + k;
            if (col < t.clip_x1 || col > t.clip_x2) continue;
            if (!pixel_visible(t, col, row)) continue;
            const uint16_t texel = texel_at(k, i);
            if (texel == 0) continue;
            uint16_t* p = dest(t, col, row);
            if (g_mask_check_bit && (*p & 0x8000)) continue;
            // Rectangles are never dithered.
            put_texel(t, p, texel, raw ? static_cast<uint16_t>(texel & 0x7FFF) : modulate(texel, mr, mg, mb, 0), row);
        }
    }
}
}  // namespace

void raster_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    if (sw_span_textured_rect(t, x, y, w, h, u, v, clut_x, clut_y, texpage)) return;
    const int s = t.row_divisor;
    if (g_texture_filter) {
        const float o = sw_sample_offset(s);
        const float fs = static_cast<float>(s);
        rect_core(t, x, y, w, h, [&](int k, int i) {
            // Offsets become fractions of a texel: at scale 2 the second column samples half a
            // texel after the first.
            return texel_fetch_bilinear(static_cast<float>(k) / fs + static_cast<float>(u) + o,
                                        static_cast<float>(i) / fs + static_cast<float>(v) + o, texpage, clut_x,
                                        clut_y);
        });
    } else {
        rect_core(t, x, y, w, h, [&](int k, int i) {
            // One texel covers s by s target pixels, and coordinates wrap at 256: at scale 2 with
            // u = 250, column 12 reads texel 256 & 255 = 0.
            return texel_fetch((u + k / s) & 0xFF, (v + i / s) & 0xFF, texpage, clut_x, clut_y);
        });
    }
}

// Stretches a texel range over w by h target pixels, with u1 and v1 as exclusive ends. Unfiltered,
// u from 0 to 16 over 32 columns moves one texel every two columns and ends on 15. A u1 below u0
// mirrors the image: 16 to 0 runs from 16 down to 1.
void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, uint16_t texpage) {
    // Also keeps a zero w or h out of the divisions below.
    if (w <= 0 || h <= 0) return;
    if (g_texture_filter) {
        const float o = sw_sample_offset(t.row_divisor);
        const float du = static_cast<float>(u1 - u0), dv = static_cast<float>(v1 - v0);
        const float fw = static_cast<float>(w), fh = static_cast<float>(h);
        rect_core(t, x, y, w, h, [&](int j, int i) {
            return texel_fetch_bilinear(du * static_cast<float>(j) / fw + static_cast<float>(u0) + o,
                                        dv * static_cast<float>(i) / fh + static_cast<float>(v0) + o, texpage, clut_x,
                                        clut_y);
        });
    } else {
        rect_core(t, x, y, w, h, [&](int j, int i) {
            // Widened to 64 bits before multiplying, so a large span times a large column does not
            // overflow int.
            const int64_t u = u0 + static_cast<int64_t>(u1 - u0) * j / w;
            const int64_t v = v0 + static_cast<int64_t>(v1 - v0) * i / h;
            return texel_fetch(static_cast<int>(u & 0xFF), static_cast<int>(v & 0xFF), texpage, clut_x, clut_y);
        });
    }
}
