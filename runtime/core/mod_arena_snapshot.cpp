// The mod arenas' state section and layout cookie (see psx/mod_arenas.h).
#include <cstring>

#include "psx/cpu_timing.h"
#include "psx/mod_arenas.h"
#include "psx/render_pass_journal.h"
#include "runtime/core/core_internal.h"

namespace {
constexpr uint32_t kVersion = 1, kMarker = 0x00800000u;

// A + G + 16, or 0 when both arenas are empty or the sum does not fit 32 bits.
uint32_t section_bytes() {
    const uint64_t a = g_core_mod_memory_used, g = g_core_mod_gpu_dma_memory_used;
    if (a == 0 && g == 0) return 0;
    const uint64_t total = a + g + 16;
    return total > 0xFFFFFFFFu ? 0 : uint32_t(total);
}

uint32_t word_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

uint32_t psx_mod_memory_snapshot_bytes() { return section_bytes(); }

uint32_t psx_mod_memory_layout_cookie() {
    if (section_bytes() == 0) return 0;
    return (g_core_mod_memory_used * 16777619u) ^ g_core_mod_gpu_dma_memory_used ^ 0x4D4F4402u;
}

void psx_mod_memory_snapshot_write(uint8_t* buffer) {
    if (!buffer || section_bytes() == 0) return;
    const uint32_t a = g_core_mod_memory_used, g = g_core_mod_gpu_dma_memory_used;
    const uint32_t header[4] = {kVersion, kMarker, a, g};
    std::memcpy(buffer, header, sizeof header);
    std::memcpy(buffer + 16, g_core_mod_memory, a);
    std::memcpy(buffer + 16 + a, g_core_mod_gpu_dma_memory, g);
}

int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size < 16 || section_bytes() == 0 || size != section_bytes()) return 0;
    return word_at(buffer) == kVersion && word_at(buffer + 4) == kMarker &&
                   word_at(buffer + 8) == g_core_mod_memory_used && word_at(buffer + 12) == g_core_mod_gpu_dma_memory_used
               ? 1
               : 0;
}

int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size) {
    if (!psx_mod_memory_snapshot_validate(buffer, size)) return 0;
    const uint32_t a = g_core_mod_memory_used, g = g_core_mod_gpu_dma_memory_used;
    if (g_psx_render_pass_active &&
        (!rp_mod_journal(g_core_mod_memory, 0, 0, a) || !rp_mod_journal(g_core_mod_gpu_dma_memory, 256, 0, g)))
        return 0;
    std::memcpy(g_core_mod_memory, buffer + 16, a);
    std::memcpy(g_core_mod_gpu_dma_memory, buffer + 16 + a, g);
    return 1;
}
