// Raster cores and texel sampling of the software backend.
#pragma once

#include <cstdint>

// One draw target: the native VRAM, the scaled buffer or a wide surface.
struct RasterTarget {
    uint16_t* pixels;
    uint32_t width;  // row stride in pixels
    int32_t height;
    int32_t row_divisor;   // internal scale of the surface
    uint32_t skip_parity;  // all ones: every row drawn; else native rows of this parity are left out
    int32_t clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive
};

// Texel limits read by bilinear filtering: u min, v min, u max, v max.
extern int32_t g_uv_lim[4];

uint16_t texel_fetch(int u, int v, uint16_t texpage, int clut_x, int clut_y);
uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, int clut_x, int clut_y);
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
// Sample offset of the filtered cores for a target of the given scale.
float sw_sample_offset(int row_divisor);
// The console's 4x4 ordered dither offset at (x, y).
inline int sw_dither_offset(int x, int y) {
    static constexpr int8_t kTable[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    return kTable[y & 3][x & 3];
}
// A 5-bit texel channel times an 8-bit colour channel, as the console modulates: (t x c) >> 4,
// plus the dither offset d, held to 0..255 and taken to 5 bits. Without dithering (d = 0) it is
// min(31, (t x c) >> 7).
inline int sw_modulate(int texel_channel, int c8, int d) {
    const int c = ((texel_channel * c8) >> 4) + d;
    return (c < 0 ? 0 : c > 255 ? 255 : c) >> 3;
}
// An 8-bit colour channel plus the dither offset, taken to 5 bits.
inline int sw_dither_channel(int c8, int d) {
    const int c = c8 + d;
    return (c < 0 ? 0 : c > 255 ? 255 : c) >> 3;
}
// Whether the primitives the console dithers are dithered now: the game's bit and the player's
// setting. sw_dither_at gives the offset for target pixel (x, y) of a target of scale s: the
// pattern on native pixels, or on the target's own with the "fine" setting.
bool sw_dither_active();
int sw_dither_at(int x, int y, int s);
// A 24-bit colour (red in bits 0-7) to 15 bits, with the dither offset d added to each channel.
uint16_t sw_colour15_dithered(uint32_t c24, int d);
// Loads the CLUT cache for a textured primitive about to be drawn.
void sw_clut_cache_load(int clut_x, int clut_y, uint16_t texpage);
// The cache's entries when texel_fetch takes the first count of them from it for this CLUT, else
// nullptr (texel_fetch then reads them from VRAM).
const uint16_t* sw_clut_cache_entries(int clut_x, int clut_y, int count);
// For a 4-bit CLUT in the cache, its entries by texel byte (the low texel in bits 0-15), else nullptr.
const uint32_t* sw_clut_cache_pairs(int clut_x, int clut_y);
// For a 4-bit CLUT in the cache, its entries by texel byte b and nibble h at 256 * h + b, else nullptr.
const uint16_t* sw_clut_cache_nibbles(int clut_x, int clut_y);

void raster_flat_triangle(const RasterTarget& t, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
// Colours are 24-bit (red in bits 0-7); the shaded textured core takes 8-bit channels.
void raster_gouraud_triangle(const RasterTarget& t, int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                             int y2, uint32_t c2);
void raster_textured_triangle(const RasterTarget& t, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                              int x2, int y2, int u2, int v2, int clut_x, int clut_y, uint16_t texpage, int perspective,
                              float q0, float q1, float q2);
void raster_shaded_textured_triangle(const RasterTarget& t, int x0, int y0, int u0, int v0, int r0, int g0, int b0,
                                     int x1, int y1, int u1, int v1, int r1, int g1, int b1, int x2, int y2, int u2,
                                     int v2, int r2, int g2, int b2, int clut_x, int clut_y, uint16_t texpage, int raw,
                                     int perspective, float q0, float q1, float q2);
void raster_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          uint16_t texpage);
void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, uint16_t texpage);

// Edge position of the edge P-Q on row y (exact 32.32 form; yq > yp).
int32_t sw_edge_x(int xp, int yp, int xq, int yq, int y);
// The same rule with its step worked out once for the edge: sw_edge_at(sw_edge(P, Q), y) is
// sw_edge_x(P, Q, y).
struct SwEdge {
    int64_t step, origin;
    int yp;
};
SwEdge sw_edge(int xp, int yp, int xq, int yq);
inline int32_t sw_edge_at(const SwEdge& e, int y) {
    return static_cast<int32_t>((e.step * (y - e.yp) + e.origin) >> 32);  // arithmetic shift: floor
}

// Pixel store of the backend's own loops (lines, flat rectangles): mask test, blend, mask set,
// store, dirty mark for the native VRAM.
void sw_store_pixel(uint16_t* p, uint16_t colour, bool native, int row);
