// The bit-exact reference draws are not part of this build: every one is refused, so the regular
// raster draws instead.
#include "psx/gpu_sw_renderer.h"

int sw_draw_source_triangle(const int32_t*, const int32_t*, const uint32_t*, int, int, int, int,
                            const SourceTextureInfo*, uint32_t* cost) {
    if (cost) *cost = 0;
    return 0;
}
int sw_draw_source_block(const SourceBlockRequest*, uint32_t* cost) {
    if (cost) *cost = 0;
    return 0;
}
