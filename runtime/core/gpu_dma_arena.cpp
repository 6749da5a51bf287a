// Lookups into the GPU-DMA arena (see psx/mod_arenas.h). The arena follows main RAM at physical
// 0x800000; only its used part counts.
#include "psx/memory.h"
#include "psx/mod_arenas.h"
#include "runtime/core/core_internal.h"

namespace {
constexpr uint32_t kArenaBase = 0x00800000u;

bool in_used_arena(uint32_t phys, uint32_t length) {
    const uint32_t used = g_core_mod_gpu_dma_memory_used;
    return used <= 0x800000u && phys >= kArenaBase && uint64_t(phys - kArenaBase) + length <= used;
}

uint32_t fold_into_ram(uint32_t address) { return address & g_psx_ram_mask & 0x7FFFFFu; }
}  // namespace

uint32_t psx_gpu_packet_key(uint32_t guest_addr) {
    const uint32_t word = guest_addr & 0x1FFFFFFCu;
    return in_used_arena(word, 4) ? word : fold_into_ram(guest_addr);
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    return length != 0 && in_used_arena(address & 0x1FFFFFFFu, length) ? 1 : 0;
}

int psx_mod_gpu_dma_link_ends(uint32_t link) {
    return (link & 0x800000u) && !psx_mod_gpu_dma_memory_contains((link & 0xFFFFFCu) | 0x80000000u, 4) ? 1 : 0;
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
    if (!psx_mod_gpu_dma_memory_contains(address, length)) return nullptr;
    return g_core_mod_gpu_dma_memory + ((address & 0x1FFFFFFFu) - kArenaBase);
}
