// The bit-exact reference raster path: triangles with fixed-point gradients set up at the leftmost
// vertex, lines, fills, VRAM copies and rectangles, into native VRAM only. Integer arithmetic
// throughout so that every pixel lands where the reference rasteriser puts it.
#include "psx/gpu_sw_renderer.h"

#include <algorithm>
#include <cstdlib>

#include "psx/gpu_vram_dirty.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_reference.h"

namespace {

// Signed offsets from -4 to 3, added to an 8-bit channel before its low three bits are dropped, so
// dithering moves a value by at most half of one 5-bit step.
constexpr int8_t kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Wraps a coordinate into -1024..1023, as an 11-bit signed field does: 1023 stays, 1024 becomes
// -1024.
int sign_extend_11(int32_t v) { return ((v + 1024) & 0x7FF) - 1024; }

// Takes rows outside the VRAM too, negative ones included, and folds them onto the 512 real rows
// just as the pixel index does.
void mark_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row & 0x1FF);
}

// Channel of a modulated texel: (colour * texel channel) >> 4, dithered or limited, to 5 bits.
uint32_t modulate(int colour, uint32_t texel5, int d, bool dither) {
    // A colour of 128 is neutral: 128 * 31 >> 4 is 248, which drops back to 31. Brighter colours
    // overshoot, 255 * 31 >> 4 being 494, so an upper limit is needed even without dither.
    int c = (colour * int(texel5)) >> 4;
    if (dither) {
        c = std::clamp(c + d, 0, 255);
    } else {
        c = std::min(c, 255);
    }
    return uint32_t(c) >> 3;
}

// The undithered colour is already within 0..255 because the callers mask it. The dithered one
// needs the clamp: 254 + 3 would become 32 after the shift and spill into the next channel's bits.
uint32_t flat_channel(int colour, int d, bool dither) {
    return uint32_t(dither ? std::clamp(colour + d, 0, 255) : colour) >> 3;
}

// The store common to every path once the source pixel is known: mask check, blend, mask set.
int store(uint32_t index, uint16_t pixel, bool blend) {
    const uint16_t dst = g_vram[index];
    // A protected destination returns 0, so the caller does not count the pixel when deciding
    // whether the row is dirty.
    if (g_mask_check_bit && (dst & 0x8000u)) return 0;
    // sw_blend returns 15 colour bits only, so bit 15 of the source pixel is put back here.
    if (blend) pixel = uint16_t(sw_blend(dst, pixel) | (pixel & 0x8000u));
    if (g_mask_set_bit) pixel |= 0x8000u;
    g_vram[index] = pixel;
    return 1;
}

// One pixel of a triangle span or of a line or rectangle: colour channels 8-bit, u and v texel
// coordinates when textured.
int put(SourceRasterContext* ctx, uint32_t index, int d, int r, int g, int b, uint32_t u, uint32_t v) {
    const SourceTextureInfo* t = ctx->texture;
    if (t) {
        // The texel is fetched before the index and mask tests, so a pixel that ends up not stored
        // can still fill a cache line and add to the cost.
        const uint16_t texel = source_texel(ctx, u, v, t->window, t->texpage);
        // Only the all-zero texel is transparent. 0x8000, black with bit 15 set, is drawn.
        if (texel == 0) return 0;
        if (index > 0x7FFFF) return 0;
        uint16_t pixel = texel;
        if (!t->raw) {
            const bool dither = ctx->dither != 0;
            pixel = uint16_t(modulate(r, texel & 0x1F, d, dither) | (modulate(g, (texel >> 5) & 0x1F, d, dither) << 5) |
                             (modulate(b, (texel >> 10) & 0x1F, d, dither) << 10) | (texel & 0x8000u));
        }
        // With a texture, semi-transparency is chosen texel by texel through bit 15. Without one,
        // the global switch applies to the whole primitive.
        const bool blend = g_semi_trans_enabled && (texel & 0x8000u);
        if (blend) pixel |= 0x8000u;
        return store(index, pixel, blend);
    }
    if (index > 0x7FFFF) return 0;
    const bool dither = ctx->dither != 0;
    const uint16_t pixel = uint16_t(flat_channel(r, d, dither) | (flat_channel(g, d, dither) << 5) |
                                    (flat_channel(b, d, dither) << 10));
    return store(index, pixel, g_semi_trans_enabled != 0);
}

// ---- triangles ----

void triangle_span(SourceRasterContext* ctx, int y, int first, int count, int unwrapped) {
    int32_t a[5];
    // The products are taken in uint32_t so that a large gradient times a large distance wraps
    // modulo 2^32, where signed overflow would be undefined.
    for (int i = 0; i < 5; i++)
        a[i] = int32_t(uint32_t(ctx->start[i]) + uint32_t(ctx->dx[i]) * uint32_t(unwrapped - ctx->core_x) +
                       uint32_t(ctx->dy[i]) * uint32_t(y - ctx->core_y));
    bool stored = false;
    for (int n = 0; n < count; n++) {
        const int column = first + n;
        const uint32_t index = uint32_t(y & 0x1FF) * 1024u + uint32_t(column);
        const int d = kDither[y & 3][column & 3];
        // Masking with 0xFF means an interpolated value that drifts out of 0..255 wraps around; it
        // is not clamped.
        if (index <= 0x7FFFF && put(ctx, index, d, (a[0] >> 12) & 0xFF, (a[1] >> 12) & 0xFF, (a[2] >> 12) & 0xFF, uint32_t(a[3] >> 12) & 0xFF,
                uint32_t(a[4] >> 12) & 0xFF))
            stored = true;
        // Steps after each column whether or not it was stored, since a transparent or masked
        // pixel must not hold back the attributes of the next one.
        for (int i = 0; i < 5; i++) a[i] = int32_t(uint32_t(a[i]) + uint32_t(ctx->dx[i]));
    }
    if (stored) mark_row(y);
}

// The edge from a to b meets row y at the exact ceiling of its x.
int64_t edge_x(int64_t y, int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    // The line equation over one common denominator, kept in 64 bits. The caller guarantees ya !=
    // yb. For the edge (0,0)-(3,2) at row 1 this is 3/2, giving 2.
    int64_t num = (y - ya) * (xb - xa) + (yb - ya) * xa;
    int64_t den = yb - ya;
    // With a positive denominator, the sign of the remainder alone tells whether the truncating
    // division has to go up. For -3/2 the quotient -1 is already the ceiling.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const int64_t q = num / den, r = num % den;
    return r > 0 ? q + 1 : q;
}

// Finds the two edges that cross the row and draws from the ceiling of the left crossing up to,
// but not including, the ceiling of the right one, so triangles sharing an edge do not both draw
// its pixels.
void triangle_row(SourceRasterContext* ctx, const int32_t* x, const int32_t* y, int row) {
    int64_t hits[2];
    int found = 0;
    static const int kEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (const auto& e : kEdges) {
        const int a = e[0], b = e[1];
        // The test is half-open: a row equal to the upper y of an edge counts and one equal to the
        // lower y does not. Horizontal edges never match, and a vertex lying on the row is not
        // counted twice.
        if ((row >= y[a]) != (row >= y[b]) && found < 2) hits[found++] = edge_x(row, x[a], y[a], x[b], y[b]);
    }
    if (found < 2) return;
    const int64_t xl = std::min(hits[0], hits[1]), xr = std::max(hits[0], hits[1]);
    // Only the left end is wrapped; the width is carried over from the unwrapped crossings. A span
    // starting at 2040 is placed at column -8 with its length unchanged.
    const int64_t xs = sign_extend_11(int32_t(xl));
    const int64_t end = xs + (xr - xl);
    const int64_t first = std::max<int64_t>(g_clip_x1, xs);
    const int64_t count = std::min<int64_t>(int64_t(g_clip_x2) + 1, end) - first;
    // The columns cut off by the clip are added to the unwrapped start as well. With xl = 2040 and
    // a clip starting at 0, drawing begins at column 0 with attributes taken at x = 2048.
    if (count > 0) triangle_span(ctx, row, int(first), int(count), int(xl + (first - xs)));
}

// When interlace is on, rows whose lowest bit equals skip_parity are left untouched.
bool interlace_skip(int interlace, int skip_parity, int row) { return interlace && (row & 1) == skip_parity; }

}  // namespace

int source_dither_offset(int y, int x) { return kDither[y & 3][x & 3]; }

bool source_raster_native() { return !g_hr && !g_wide_cur && !g_precise_valid && !g_perspective_valid; }

int source_put_pixel(SourceRasterContext* ctx, int x, int y, int dither_row, int red, int green, int blue, uint32_t u,
                     uint32_t v) {
    // The dither row is a separate argument from y. Both index forms fold y onto 512 rows but add
    // x unmasked, so the caller has to clip x to 0..1023 first.
    const int d = kDither[dither_row & 3][x & 3];
    const uint32_t index = ctx->texture ? uint32_t(y & 0x1FF) * 1024u + uint32_t(x)
                                        : ((uint32_t(y) * 1024u) & 0x7FC00u) + uint32_t(x);
    return put(ctx, index, d, red, green, blue, u, v);
}

// Returns 0 only when the reference path may not draw, leaving VRAM and caches untouched. 1 means
// handled, even if the triangle was rejected or fully clipped. cost may be null.
int sw_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int interlace, int skip_parity, const SourceTextureInfo* tex, uint32_t* cost) {
    if (cost) *cost = 0;
    if (!source_raster_native()) return 0;
    SourceRasterContext ctx{};
    ctx.texture = tex;
    if (tex) {
        // Depth code 3 is treated as 15-bit, the same as 2.
        ctx.depth = std::min((tex->texpage >> 7) & 3, 2);
        ctx.dither = dither ? 1 : 0;
        // Runs ahead of the size and area tests below, so a triangle rejected there still reports
        // the cost of its palette load.
        source_texture_palette(&ctx);
    } else {
        // Without a texture only gouraud triangles are dithered; a flat one ignores the dither
        // flag.
        ctx.dither = (gouraud && dither) ? 1 : 0;
    }

    // Picks the leftmost vertex, with fixed tie rules: 1 wins over 0, 2 wins over 1, but 0 keeps
    // its place against 2. The choice decides where the gradients start and in which order rows
    // are drawn.
    int core = x[1] <= x[0] ? 1 : 0;
    if (x[2] < x[core] || (x[2] == x[core] && core == 1)) core = 2;

    const int64_t x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
    // Twice the signed area. Its sign depends on the winding, but the gradient numerators change
    // sign with it, so both windings give the same gradients.
    const int64_t area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    int64_t attr[5][3] = {};
    bool varies[5] = {gouraud != 0, gouraud != 0, gouraud != 0, tex != nullptr, tex != nullptr};
    for (int v = 0; v < 3; v++) {
        // A flat triangle reads the colour entry of its core vertex, so which of the three entries
        // is used depends on the geometry.
        const uint32_t c = gouraud ? colour[v] : colour[core];
        attr[0][v] = c & 0xFF;
        attr[1][v] = (c >> 8) & 0xFF;
        attr[2][v] = (c >> 16) & 0xFF;
        attr[3][v] = tex ? (tex->uv[v] & 0xFF) : 0;
        attr[4][v] = tex ? ((tex->uv[v] >> 8) & 0xFF) : 0;
    }
    for (int i = 0; i < 5; i++) {
        // The added 2048 is half a unit at 12 fractional bits, which makes the later shift by 12
        // round to nearest. A value of 100 starts as 411648.
        ctx.start[i] = int32_t(attr[i][core] * 4096 + 2048);
        if (area != 0 && varies[i]) {
            const int64_t a0 = attr[i][0], a1 = attr[i][1], a2 = attr[i][2];
            // Scaled by 4096 before dividing to keep the fraction. For (0,0), (10,0), (0,10) with
            // red 0, 100, 0 the area is 100 and dx is 40960, ten levels a column, while dy is 0.
            ctx.dx[i] = int32_t((((y2 - y0) * (a1 - a0) - (y1 - y0) * (a2 - a0)) * 4096) / area);
            ctx.dy[i] = int32_t((((x1 - x0) * (a2 - a0) - (x2 - x0) * (a1 - a0)) * 4096) / area);
        }
    }
    ctx.core_x = x[core];
    ctx.core_y = y[core];

    const int32_t min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
    const int32_t min_y = std::min({y[0], y[1], y[2]}), max_y = std::max({y[0], y[1], y[2]});
    if (int64_t(max_x) - min_x > 1023 || int64_t(max_y) - min_y > 511 || area == 0) {
        if (cost) *cost = ctx.cost;
        return 1;
    }

    // Rows go from the core vertex down to the bottom, then from just above it up to the top. The
    // texture cache sees texels in this order, so changing it can change the cost.
    for (int row = ctx.core_y; row < max_y; row++) {
        const int r = sign_extend_11(row);
        if (r > g_clip_y2) break;
        if (r < g_clip_y1 || interlace_skip(interlace, skip_parity, row)) continue;
        triangle_row(&ctx, x, y, row);
    }
    for (int row = ctx.core_y - 1; row >= min_y; row--) {
        const int r = sign_extend_11(row);
        if (r < g_clip_y1) break;
        if (r > g_clip_y2 || interlace_skip(interlace, skip_parity, row)) continue;
        triangle_row(&ctx, x, y, row);
    }
    if (cost) *cost = ctx.cost;
    return 1;
}

// ---- blocks ----

namespace {

int source_line(const SourceBlockRequest* rq) {
    const uint32_t* w = rq->command;
    const uint32_t w0 = w[0];
    const bool mono = (w0 >> 28) == 4;
    const uint32_t c0 = w0 & 0xFFFFFF;
    // Opcodes 0x4x carry one colour and put the second vertex in word 2. 0x5x puts a second colour
    // there and the vertex in word 3, so the command must hold that many words.
    const uint32_t v0 = w[1], v1 = mono ? w[2] : w[3];
    const uint32_t c1 = mono ? c0 : (w[2] & 0xFFFFFF);
    const int32_t dx = sign_extend_11(int32_t(v1 & 0x7FF)) - sign_extend_11(int32_t(v0 & 0x7FF));
    const int32_t dy = sign_extend_11(int32_t((v1 >> 16) & 0x7FF)) - sign_extend_11(int32_t((v0 >> 16) & 0x7FF));
    const int64_t adx = std::abs(dx), ady = std::abs(dy);
    if (adx > 1023 || ady > 511) return 1;
    const int64_t k = std::max(adx, ady);
    int32_t X = rq->x, Y = rq->y, D = dy;
    uint32_t first = c0, last = c1;
    // Lines running left, and vertical ones, are drawn from their other end so that x never
    // decreases. The colours and the y direction are swapped along with the ends.
    if (k > 0 && dx <= 0) {
        X = rq->x + dx;
        Y = rq->y + dy;
        D = -dy;
        first = c1;
        last = c0;
    }
    int32_t step[3] = {0, 0, 0};
    for (int ch = 0; ch < 3; ch++) {
        const int64_t a = (first >> (8 * ch)) & 0xFF, b = (last >> (8 * ch)) & 0xFF;
        step[ch] = k ? int32_t(((b - a) * 4096) / k) : 0;
    }
    SourceRasterContext ctx{};
    ctx.dither = (rq->draw_mode >> 9) & 1;
    for (int64_t i = 0; i <= k; i++) {
        // Each position is computed afresh as i * delta / k, so no error builds up. Exact halves
        // go down in x and up in y: with k = 4 and a minor delta of 2, step 1 gives 0 for x but 1
        // for y.
        const int64_t xo = k ? (k - 1 + 2 * adx * i) / (2 * k) : 0;
        const int64_t yo = k ? (k + 2 * ady * i) / (2 * k) : 0;
        const int32_t px = int32_t((X + xo) & 0x7FF);
        const int32_t row = int32_t((D >= 0 ? Y + yo : Y - yo) & 0x7FF);
        if (px < rq->clip_x1 || px > rq->clip_x2 || row < rq->clip_y1 || row > rq->clip_y2) continue;
        if (interlace_skip(rq->interlace, rq->skip_parity, row)) continue;
        int ch[3];
        // Rounded to nearest from the first end. From 255 to 0 over two steps the step is -522240,
        // so the middle pixel gets 255 - 127 = 128.
        for (int c = 0; c < 3; c++)
            ch[c] = int((((first >> (8 * c)) & 0xFF) + uint32_t((i * step[c] + 2048) >> 12)) & 0xFF);
        if (source_put_pixel(&ctx, px, row, row, ch[0], ch[1], ch[2], 0, 0)) mark_row(row);
    }
    return 1;
}

int source_fill(const SourceBlockRequest* rq) {
    const uint32_t* w = rq->command;
    const uint32_t w0 = w[0];
    const uint16_t colour = uint16_t(((w0 >> 3) & 0x1F) | ((w0 >> 6) & 0x3E0) | ((w0 >> 9) & 0x7C00));
    const uint32_t left = w[1] & 0x3F0, top = w[1] >> 16;
    // Width is rounded up to a multiple of 16, so 17 becomes 32 and 1023 becomes 1024. A zero
    // width or height fills nothing, unlike in source_copy. Clip, mask bits and blending do not
    // apply to fills.
    const uint32_t width = ((w[2] & 0x3FF) + 15) & ~15u, height = (w[2] >> 16) & 0x1FF;
    for (uint32_t n = 0; n < height; n++) {
        const uint32_t row = top + n;
        if (interlace_skip(rq->interlace, rq->skip_parity, int(row))) continue;
        uint16_t* line = g_vram + (row & 0x1FF) * 1024;
        for (uint32_t i = 0; i < width; i++) line[(left + i) & 0x3FF] = colour;
        mark_row(int(row));
    }
    return 1;
}

int source_copy(const SourceBlockRequest* rq) {
    const uint32_t* w = rq->command;
    const uint32_t sx = w[1] & 0x3FF, sy = w[1] >> 16, dx = w[2] & 0x3FF, dy = w[2] >> 16;
    uint32_t width = w[3] & 0x3FF, height = (w[3] >> 16) & 0x1FF;
    // Zero stands for the full extent here, 1024 columns or 512 rows.
    if (!width) width = 1024;
    if (!height) height = 512;
    uint16_t chunk[128];
    for (uint32_t n = 0; n < height; n++) {
        const uint16_t* src = g_vram + ((sy + n) & 0x1FF) * 1024;
        uint16_t* dst = g_vram + ((dy + n) & 0x1FF) * 1024;
        // A chunk is read completely before it is written, so the chunk size shows in overlapping
        // copies. Moving a row right by one, the second chunk's first source pixel has already
        // been overwritten by the first chunk.
        for (uint32_t at = 0; at < width; at += 128) {
            const uint32_t len = std::min<uint32_t>(128, width - at);
            for (uint32_t i = 0; i < len; i++) chunk[i] = src[(sx + at + i) & 0x3FF];
            for (uint32_t i = 0; i < len; i++) {
                uint16_t& d = dst[(dx + at + i) & 0x3FF];
                if (g_mask_check_bit && (d & 0x8000u)) continue;
                d = g_mask_set_bit ? uint16_t(chunk[i] | 0x8000u) : chunk[i];
            }
        }
        mark_row(int(dy + n));
    }
    return 1;
}

int source_rectangle(const SourceBlockRequest* rq, uint32_t* cost) {
    const uint32_t* w = rq->command;
    const uint32_t w0 = w[0];
    const bool textured = (w0 >> 26) & 1;
    int32_t width = 1, height = 1;
    switch ((w0 >> 27) & 3) {
        case 0: {
            // The size word follows the texture coordinate word when there is one, hence index 3
            // or 2. A zero size yields an empty range and draws nothing.
            const uint32_t s = textured ? w[3] : w[2];
            width = int32_t(s & 0x3FF);
            height = int32_t((s >> 16) & 0x1FF);
            break;
        }
        case 1: break;
        case 2: width = height = 8; break;
        default: width = height = 16; break;
    }
    // Dither stays 0 in this context, so rectangles are never dithered whatever the draw mode
    // says.
    SourceRasterContext ctx{};
    SourceTextureInfo tex{};
    uint32_t ut = 0, vt = 0;
    if (textured) {
        tex.window = rq->window;
        tex.texpage = uint16_t(rq->draw_mode & 0x1FF);
        tex.clut = uint16_t(w[2] >> 16);
        tex.raw = (w0 >> 24) & 1;
        tex.palette_load = 1;
        ctx.texture = &tex;
        ctx.depth = std::min<int32_t>((tex.texpage >> 7) & 3, 2);
        source_texture_palette(&ctx);
        ut = w[2] & 0xFF;
        vt = (w[2] >> 8) & 0xFF;
    }
    // Bounds are inclusive. Texture coordinates below are measured from the unclipped origin, so
    // clipping cuts the image without shifting it.
    const int32_t x0 = std::max(rq->clip_x1, rq->x), x1 = std::min(rq->clip_x2, rq->x + width - 1);
    const int32_t y0 = std::max(rq->clip_y1, rq->y), y1 = std::min(rq->clip_y2, rq->y + height - 1);
    const bool flip_x = (rq->draw_mode >> 12) & 1, flip_y = (rq->draw_mode >> 13) & 1;
    const int r = int(w0 & 0xFF), g = int((w0 >> 8) & 0xFF), b = int((w0 >> 16) & 0xFF);
    for (int32_t row = y0; x0 <= x1 && row <= y1; row++) {
        if (interlace_skip(rq->interlace, rq->skip_parity, row)) continue;
        const uint32_t v = (flip_y ? vt + uint32_t(rq->y - row) : vt + uint32_t(row - rq->y)) & 0xFF;
        bool stored = false;
        for (int32_t col = x0; col <= x1; col++) {
            // Horizontal flip starts from the odd coordinate: with ut = 16 the columns read 17,
            // 16, 15. Vertical flip has no such adjustment.
            const uint32_t u = (flip_x ? (ut | 1u) + uint32_t(rq->x - col) : ut + uint32_t(col - rq->x)) & 0xFF;
            if (source_put_pixel(&ctx, col, row, row, r, g, b, u, v)) stored = true;
        }
        if (stored) mark_row(row);
    }
    if (cost) *cost = ctx.cost;
    return 1;
}

}  // namespace

// Dispatches on the top byte of the first command word; an opcode outside these ranges returns 0
// and draws nothing. Only rectangles can report a cost above zero.
int sw_draw_source_block(const SourceBlockRequest* request, uint32_t* cost) {
    if (cost) *cost = 0;
    if (!request || !request->command || !source_raster_native()) return 0;
    const uint32_t op = request->command[0] >> 24;
    if (op >= 0x40 && op <= 0x5F) return source_line(request);
    if (op == 0x02) return source_fill(request);
    if (op == 0x80) return source_copy(request);
    if (op >= 0x60 && op <= 0x7F) return source_rectangle(request, cost);
    return 0;
}
