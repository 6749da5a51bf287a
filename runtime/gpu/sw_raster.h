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
// A 5-bit texel channel modulated by m (16 = unchanged).
inline int sw_modulate(int texel_channel, int m) {
    const int c = (texel_channel * m) >> 4;
    return c > 31 ? 31 : c;
}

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

// Pixel store of the backend's own loops (lines, flat rectangles): mask test, blend, mask set,
// store, dirty mark for the native VRAM.
void sw_store_pixel(uint16_t* p, uint16_t colour, bool native, int row);
