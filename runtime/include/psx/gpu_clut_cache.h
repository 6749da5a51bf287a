// The console's CLUT cache rule, shared by the renderers that each keep the entries of their own.
#pragma once

#include <algorithm>
#include <cstdint>

// The CLUT whose entries a renderer holds: size 16 after a 4-bit primitive loaded it, 256 after an
// 8-bit one, 0 when empty. Each load takes the next serial.
struct GpuClutCache {
    int x = 0, y = 0, size = 0;
    uint32_t serial = 0;
};

// The cache as a save state keeps it: the CLUT it holds (size 0: empty) and its entries as loaded,
// which VRAM written since no longer shows.
struct GpuClutCacheState {
    int32_t x = 0, y = 0, size = 0;
    uint16_t entries[256] = {};
};

// A state's entries a renderer could not take yet (no context or device to hold them), for the load
// they belong to: the renderer takes them when it comes up, and a state saved meanwhile keeps them.
struct GpuClutCacheHeld {
    uint16_t entries[256] = {};
    uint32_t serial = 0;
};

// A 4-bit (depth 0) or 8-bit (depth 1) textured primitive about to draw through the CLUT at
// clut_x, clut_y: it loads the entries unless the cache holds that CLUT with at least as many, so
// an 8-bit load serves the 4-bit primitives after it and nothing a VRAM write does refreshes it.
// Returns whether it loaded.
bool gpu_clut_cache_use(GpuClutCache* cache, int clut_x, int clut_y, int depth);
// A cache taking over a state's CLUT: the next primitive through it uses the entries as they are.
void gpu_clut_cache_restore(GpuClutCache* cache, const GpuClutCacheState& state);
// Keeps state's entries for the load a restore just gave cache.
void gpu_clut_cache_hold(GpuClutCacheHeld* held, const GpuClutCache& cache, const GpuClutCacheState& state);
// Whether held keeps the entries of cache's load.
inline bool gpu_clut_cache_holds(const GpuClutCacheHeld& held, const GpuClutCache& cache) {
    return cache.size && held.serial == cache.serial;
}
// Whether a write to VRAM x0..x1, y0..y1 (inclusive) meets the entries the cache holds, a CLUT
// running past x 1023 wrapping to x 0.
bool gpu_clut_cache_meets(const GpuClutCache& cache, int x0, int y0, int x1, int y1);
// The cache's entries in the first (and, past x 1023, the wrapped) run of its row: run(x, first
// entry, count).
template <typename Run>
void gpu_clut_cache_runs(const GpuClutCache& c, Run run) {
    const int first = std::min(c.size, 1024 - c.x);
    run(c.x, 0, first);
    if (first < c.size) run(0, first, c.size - first);
}
