// The CLUT cache rule, as the console's VRAM pictures show it: a new CLUT position, or more
// entries than held, loads; the texture page, its depth alone and any VRAM write do not.
#include "psx/gpu_clut_cache.h"

bool gpu_clut_cache_use(GpuClutCache* cache, int clut_x, int clut_y, int depth) {
    const int size = depth ? 256 : 16;
    clut_x &= 0x3FF;
    clut_y &= 0x1FF;
    if (cache->size >= size && cache->x == clut_x && cache->y == clut_y) return false;
    cache->x = clut_x;
    cache->y = clut_y;
    cache->size = size;
    cache->serial++;
    return true;
}

void gpu_clut_cache_restore(GpuClutCache* cache, const GpuClutCacheState& state) {
    cache->x = state.x & 0x3FF;
    cache->y = state.y & 0x1FF;
    cache->size = state.size == 16 || state.size == 256 ? state.size : 0;
    cache->serial++;
}

void gpu_clut_cache_hold(GpuClutCacheHeld* held, const GpuClutCache& cache, const GpuClutCacheState& state) {
    std::copy_n(state.entries, cache.size, held->entries);
    held->serial = cache.serial;
}

bool gpu_clut_cache_meets(const GpuClutCache& cache, int x0, int y0, int x1, int y1) {
    if (cache.y < y0 || cache.y > y1) return false;
    const int end = cache.x + cache.size - 1;
    if (cache.x <= x1 && x0 <= std::min(end, 1023)) return true;
    return end > 1023 && x0 <= end - 1024;
}
