// Span kernels of the software raster cores: whole rows drawn by loops specialised for the
// primitive's texture depth, colour rule and blend mode, with everything constant along the row
// worked out once. They draw what the general per-pixel pipeline draws, pixel for pixel.
#pragma once

#include <cstdint>

#include "runtime/gpu/sw_raster.h"

// Test seam: non-zero sends every primitive through the general per-pixel pipeline.
extern int g_sw_span_kernels_off;

// A textured rectangle at one texel per target pixel (u, v stepping by one native pixel); false
// when it needs the general pipeline (bilinear filtering, a CLUT the cache does not hold).
bool sw_span_textured_rect(const RasterTarget& t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           uint16_t texpage);

// A textured triangle whose texels come from the integer planes of u and v (no filtering, no
// perspective). rgb holds the 8-bit channels of the three vertices for a shaded one (nullptr: the
// modulation colour); raw leaves the texels unmodulated. False when it needs the general pipeline.
bool sw_span_textured_triangle(const RasterTarget& t, const int x[3], const int y[3], const int u[3], const int v[3],
                               const int (*rgb)[3], int raw, int clut_x, int clut_y, uint16_t texpage);

// n pixels of one colour from p on, as sw_store_pixel stores each (native: p is in VRAM row row).
void sw_span_flat_run(uint16_t* p, int n, uint16_t colour, bool native, int row);

// Untextured triangles: one 15-bit colour, or Gouraud channels (24-bit colours, red in bits 0-7).
void sw_span_flat_triangle(const RasterTarget& t, const int x[3], const int y[3], uint16_t colour);
void sw_span_gouraud_triangle(const RasterTarget& t, const int x[3], const int y[3], const uint32_t c[3]);
