// Bump allocation in the two mod arenas and the host's draw writes into the GPU-DMA arena.
#include <cstring>

#include "mods/function_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/mod_arenas.h"
#include "psx/render_pass_journal.h"
#include "runtime/core/core_internal.h"

namespace {
constexpr uint32_t kModArenaBytes = 0x100000u, kGpuDmaArenaBytes = 0x800000u;

// The offset of the new block, or -1 when refused.
int64_t bump(uint8_t* arena, uint32_t& used, uint32_t capacity, uint32_t length, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    if (length == 0 || (alignment & (alignment - 1)) != 0 || alignment > 4096) return -1;
    const uint64_t offset = (uint64_t(used) + alignment - 1) & ~uint64_t(alignment - 1);
    if (offset > capacity || capacity - offset < length) return -1;
    std::memset(arena + offset, 0, length);
    used = static_cast<uint32_t>(offset + length);
    return static_cast<int64_t>(offset);
}
}  // namespace

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    const int64_t offset = bump(g_core_mod_memory, g_core_mod_memory_used, kModArenaBytes, length, alignment);
    return offset < 0 ? 0 : static_cast<uint32_t>(offset) - 0x61000000u;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    const int64_t offset =
        bump(g_core_mod_gpu_dma_memory, g_core_mod_gpu_dma_memory_used, kGpuDmaArenaBytes, length, alignment);
    return offset < 0 ? 0 : static_cast<uint32_t>(offset) - 0x7F800000u;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* bytes, uint32_t length) {
    if (psx_mod_host_output_scope()) return 0;
    if (address >= 0xC0000000u || !bytes || length == 0) return 0;
    const uint32_t physical = address & 0x1FFFFFFFu;
    const uint32_t used = g_core_mod_gpu_dma_memory_used;
    if (physical < kGpuDmaArenaBytes || used > kGpuDmaArenaBytes) return 0;
    const uint64_t offset = physical - kGpuDmaArenaBytes;
    if (offset + length > used) return 0;
    if (g_psx_render_pass_active &&
        !rp_mod_journal(g_core_mod_gpu_dma_memory, 256, static_cast<uint32_t>(offset), length))
        return 0;
    std::memmove(g_core_mod_gpu_dma_memory + offset, bytes, length);
    return 1;
}

int psx_mod_memory_begin_session(int reset) {
    if (!reset) return 1;
    if (g_psx_render_pass_active) return 0;
    render_pass_mod_arenas_rollback();
    g_render_pass_mod_pages = 0;
    std::memset(g_core_mod_memory, 0, kModArenaBytes);
    std::memset(g_core_mod_gpu_dma_memory, 0, kGpuDmaArenaBytes);
    g_core_mod_memory_used = 0;
    g_core_mod_gpu_dma_memory_used = 0;
    return 1;
}

int psx_mod_memory_reset_session() { return psx_mod_memory_begin_session(1); }
