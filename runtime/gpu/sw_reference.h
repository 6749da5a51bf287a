// The bit-exact reference raster path shared by its files: the per-draw context, the texture and
// palette caches it samples through, and the pixel store of lines and rectangles.
#pragma once

#include <cstdint>

#include "psx/gpu_renderer.h"

struct SourceRasterContext {
    uint32_t cost;  // texture line fills and palette loads of this draw
    int32_t depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    const SourceTextureInfo* texture;
    int32_t dither;
    int32_t start[5];  // R, G, B, U, V at the core vertex, 20.12
    int32_t dx[5];
    int32_t dy[5];
    int32_t core_x, core_y;
};

// 4x4 ordered dither offset of row y & 3, column x & 3.
int source_dither_offset(int y, int x);
// A texel through the texture cache (window, page and depth of the draw; fills charged to ctx).
uint16_t source_texel(SourceRasterContext* ctx, uint32_t u, uint32_t v, uint32_t window, uint32_t texpage);
// Loads the palette cache for the context's texture record when it needs it.
void source_texture_palette(SourceRasterContext* ctx);
// 1 when the reference path may draw: native VRAM only, nothing enhanced pending.
bool source_raster_native();
// One modulated, dithered, masked and blended pixel of a line or rectangle; 1 when stored.
int source_put_pixel(SourceRasterContext* ctx, int x, int y, int dither_row, int red, int green, int blue, uint32_t u,
                     uint32_t v);
