// Texel sampling: texture window, page, CLUT cache, bilinear filtering and its texel limits.
// Texels always come from the native VRAM, whatever the target being drawn; indexed texels take
// their colour from the CLUT cache the primitive loaded, as the console's do.
#include <algorithm>
#include <cmath>

#include "psx/gpu_clut_cache.h"
#include "runtime/gpu/sw_internal.h"
#include "runtime/gpu/sw_raster.h"

int32_t g_uv_lim[4] = {0, 0, 255, 255};

namespace {
// The entries of the last CLUT a textured primitive loaded; a primitive that draws over them, or
// VRAM written since, does not change what the primitives after it sample.
struct ClutCache {
    GpuClutCache tag;
    uint16_t entries[256];
    // A 4-bit CLUT's entries by texel byte: two texels a lookup, built at the first draw that asks.
    bool pairs_built;
    uint32_t pairs[256];
    // The same by texel byte and nibble: entry b is byte b's low texel, 256 + b its high one.
    bool nibbles_built;
    uint16_t nibbles[512];
};
ClutCache s_clut;

bool window_on() { return g_tw_mask_x != 0 || g_tw_mask_y != 0; }

// Clamps c into [lo, hi] placed in the 256-texel block of base, then wraps.
int clamp_in_block(int c, int base, int lo, int hi) {
    const int h = base & ~0xFF;
    if (c < h + lo)
        c = h + lo;
    else
        c = std::min(c, h + hi);
    return c & 0xFF;
}

// Horizontal (or vertical) neighbour step and weight from the 8-bit sub-texel fraction.
void neighbour(int frac, int* step, int* weight) {
    if (frac - 128 < 0) {
        *step = -1;
        *weight = 128 - frac;
    } else {
        *step = 1;
        *weight = frac - 128;
    }
    *weight = std::min(*weight, 128);
}
}  // namespace

void sw_clut_cache_invalidate() { s_clut.tag.size = 0; }

void sw_clut_cache_load(int clut_x, int clut_y, uint16_t texpage) {
    const int depth = (texpage >> 7) & 3;
    if (depth >= 2 || !g_vram || !gpu_clut_cache_use(&s_clut.tag, clut_x, clut_y, depth)) return;
    const uint16_t* row = g_vram + s_clut.tag.y * 1024;
    const int n = s_clut.tag.size;
    s_clut.pairs_built = s_clut.nibbles_built = false;
    for (int i = 0; i < n; i++) s_clut.entries[i] = row[(s_clut.tag.x + i) & 0x3FF];
    for (int i = n; i < 256; i++) s_clut.entries[i] = 0;
}

void sw_clut_cache_state(GpuClutCacheState* state, int restore) {
    if (!restore) {
        state->x = s_clut.tag.x;
        state->y = s_clut.tag.y;
        state->size = s_clut.tag.size;
        std::copy(s_clut.entries, s_clut.entries + 256, state->entries);
        return;
    }
    gpu_clut_cache_restore(&s_clut.tag, *state);
    s_clut.pairs_built = s_clut.nibbles_built = false;
    std::copy(state->entries, state->entries + 256, s_clut.entries);
}

const uint16_t* sw_clut_cache_entries(int clut_x, int clut_y, int count) {
    const GpuClutCache& t = s_clut.tag;
    const bool hit = t.x == (clut_x & 0x3FF) && t.y == (clut_y & 0x1FF) && count <= t.size;
    return hit ? s_clut.entries : nullptr;
}

const uint32_t* sw_clut_cache_pairs(int clut_x, int clut_y) {
    if (!sw_clut_cache_entries(clut_x, clut_y, 16)) return nullptr;
    if (!s_clut.pairs_built) {
        for (int b = 0; b < 256; b++)
            s_clut.pairs[b] = s_clut.entries[b & 15] | static_cast<uint32_t>(s_clut.entries[b >> 4]) << 16;
        s_clut.pairs_built = true;
    }
    return s_clut.pairs;
}

const uint16_t* sw_clut_cache_nibbles(int clut_x, int clut_y) {
    if (!sw_clut_cache_entries(clut_x, clut_y, 16)) return nullptr;
    if (!s_clut.nibbles_built) {
        for (int b = 0; b < 256; b++) {
            s_clut.nibbles[b] = s_clut.entries[b & 15];
            s_clut.nibbles[256 + b] = s_clut.entries[b >> 4];
        }
        s_clut.nibbles_built = true;
    }
    return s_clut.nibbles;
}

// A pixel's centre in texel space: at 1x it lands on a texel's centre, so a texel drawn 1:1 keeps its colour.
float sw_sample_offset(int row_divisor) { return 0.5f / static_cast<float>(std::max(row_divisor, 1)); }

uint16_t texel_fetch(int u, int v, uint16_t texpage, int clut_x, int clut_y) {
    if (window_on()) {
        u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
        v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
    }
    const int row = (v + 256 * ((texpage >> 4) & 1)) & 0x1FF;
    const int base = (texpage & 0xF) * 64;
    const uint16_t* line = g_vram + row * 1024;
    int index;
    switch ((texpage >> 7) & 3) {
        case 0: index = (line[(base + (u >> 2)) & 0x3FF] >> ((u & 3) * 4)) & 0xF; break;
        case 1: index = (line[(base + (u >> 1)) & 0x3FF] >> ((u & 1) * 8)) & 0xFF; break;
        default: return line[(base + u) & 0x3FF];
    }
    const GpuClutCache& t = s_clut.tag;
    if (index < t.size && t.x == (clut_x & 0x3FF) && t.y == (clut_y & 0x1FF)) return s_clut.entries[index];
    return g_vram[(clut_y & 0x1FF) * 1024 + ((clut_x + index) & 0x3FF)];
}

uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, int clut_x, int clut_y) {
    // Positions go to the nearest 256th first: interpolation's rounding noise around a centre must not
    // lend a neighbour one 256th, which the integer blend would turn into a level less.
    const int qu = static_cast<int>(std::floor(u * 256.0f + 0.5f));
    const int qv = static_cast<int>(std::floor(v * 256.0f + 0.5f));
    const int ui = qu >> 8, vi = qv >> 8;
    const int fx = qu & 255, fy = qv & 255;
    int sx, sy, wx, wy;
    neighbour(fx, &sx, &wx);
    neighbour(fy, &sy, &wy);

    int cu[2], cv[2];
    if (window_on()) {
        cu[0] = ui & 0xFF;
        cu[1] = (ui + sx) & 0xFF;
        cv[0] = vi & 0xFF;
        cv[1] = (vi + sy) & 0xFF;
    } else {
        cu[0] = clamp_in_block(ui, ui, g_uv_lim[0], g_uv_lim[2]);
        cu[1] = clamp_in_block(ui + sx, ui, g_uv_lim[0], g_uv_lim[2]);
        cv[0] = clamp_in_block(vi, vi, g_uv_lim[1], g_uv_lim[3]);
        cv[1] = clamp_in_block(vi + sy, vi, g_uv_lim[1], g_uv_lim[3]);
    }

    const uint16_t t = texel_fetch(cu[0], cv[0], texpage, clut_x, clut_y);
    if (t == 0) return 0;
    const uint16_t texels[4] = {t, texel_fetch(cu[1], cv[0], texpage, clut_x, clut_y),
                                texel_fetch(cu[0], cv[1], texpage, clut_x, clut_y),
                                texel_fetch(cu[1], cv[1], texpage, clut_x, clut_y)};
    const int weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int sum = 0, masked = 0, ch[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
        if (texels[k] == 0) continue;
        const int w = weights[k];
        sum += w;
        if (texels[k] & 0x8000) masked += w;
        for (int c = 0; c < 3; c++) ch[c] += w * ((texels[k] >> (5 * c)) & 31);
    }
    int out = 0;
    for (int c = 0; c < 3; c++) out |= (ch[c] / sum) << (5 * c);
    if (2 * masked >= sum) out |= 0x8000;
    return static_cast<uint16_t>(out);
}

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    int lim[2][2];  // [axis][min, max]
    const int* tc[2] = {u, v};
    for (int a = 0; a < 2; a++) {
        lim[a][0] = std::min({tc[a][0], tc[a][1], tc[a][2]});
        lim[a][1] = std::max({tc[a][0], tc[a][1], tc[a][2]});
    }
    if (!g_perspective_valid) {
        const int64_t area =
            static_cast<int64_t>(y[2] - y[0]) * (x[1] - x[0]) - static_cast<int64_t>(x[2] - x[0]) * (y[1] - y[0]);
        if (area != 0) {
            const int64_t sign = area > 0 ? 1 : -1;
            for (int a = 0; a < 2; a++) {
                const int* t = tc[a];
                const int64_t gx =
                    sign * (static_cast<int64_t>(t[0]) * (y[1] - y[2]) + static_cast<int64_t>(t[1]) * (y[2] - y[0]) +
                            static_cast<int64_t>(t[2]) * (y[0] - y[1]));
                const int64_t gy =
                    sign * (static_cast<int64_t>(t[0]) * (x[2] - x[1]) + static_cast<int64_t>(t[1]) * (x[0] - x[2]) +
                            static_cast<int64_t>(t[2]) * (x[1] - x[0]));
                int64_t g = 0;
                if ((gx != 0) != (gy != 0)) g = gx != 0 ? gx : gy;
                if (g > 0 && lim[a][0] < lim[a][1]) lim[a][1]--;
                if (g < 0 && lim[a][0] < lim[a][1]) lim[a][0]++;
            }
        }
    }
    for (int a = 0; a < 2; a++) {
        if ((lim[a][0] >> 8) == (lim[a][1] >> 8)) {
            g_uv_lim[a] = lim[a][0] & 0xFF;
            g_uv_lim[a + 2] = lim[a][1] & 0xFF;
        } else {
            g_uv_lim[a] = 0;
            g_uv_lim[a + 2] = 255;
        }
    }
}
