// Guest stores during a render pass: arena stores are journaled page by page so the roll-back can
// undo them; everything else goes through the pass's confinement rules.
#include "psx/render_pass_journal.h"

#include <cstdlib>
#include <cstring>

#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/dma_context.h"
#include "psx/icache.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "render/render_pass_confinement.h"
#include "runtime/core/core_internal.h"

// Lets a render pass store to guest memory and have its arena writes undone. render_pass_store
// sorts a store by address: one that fits an arena goes through rp_mod_journal, which copies each
// touched 4 KB page before its first change, and the rest goes to render_pass_store_to. The
// roll-back copies the saved pages back and empties the journal, so a page changed later is saved
// afresh.
uint64_t g_render_pass_dropped_writes[6] = {};
uint64_t g_render_pass_mod_pages = 0;

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kModArenaBytes = 0x100000u, kGpuDmaArenaBytes = 0x800000u;

struct PageRecord {
    uint8_t* page;
    uint32_t index;
    uint8_t bytes[kPageBytes];
};

// One bit per arena page that already has a saved copy: bits 0 to 255 for the 1 MB arena, then
// 2048 bits for the 8 MB one, 2304 bits in 288 bytes.
uint8_t s_rp_mod_bits[288];
PageRecord* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0, s_rp_mod_cap = 0;

void store_le_bytes(uint8_t* at, uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// Returns 0 when the log cannot grow; the caller must then leave the arena unwritten, since the
// page has no saved copy. A store across a page edge saves both pages: offset 0xFFE with length 4
// gives first 0 and last 1.
int rp_mod_journal(uint8_t* base, uint32_t page_base, uint32_t offset, uint32_t length) {
    if (length == 0) return 1;
    const uint32_t first = offset >> 12, last = (offset + length - 1) >> 12;
    for (uint32_t n = first; n <= last; n++) {
        const uint32_t bit = page_base + n;
        if (s_rp_mod_bits[bit >> 3] & (1u << (bit & 7))) continue;
        if (s_rp_mod_n == s_rp_mod_cap) {
            const uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
            auto* grown = static_cast<PageRecord*>(std::realloc(s_rp_mod_log, size_t(cap) * sizeof(PageRecord)));
            if (!grown) return 0;
            s_rp_mod_log = grown;
            s_rp_mod_cap = cap;
        }
        // Marked only once the log has room, so after a failed growth a later store tries this
        // page again.
        s_rp_mod_bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        PageRecord& r = s_rp_mod_log[s_rp_mod_n++];
        r.page = base + size_t(n) * kPageBytes;
        r.index = bit;
        std::memcpy(r.bytes, r.page, kPageBytes);
        g_render_pass_mod_pages++;
    }
    return 1;
}

void render_pass_mod_arenas_rollback() {
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        PageRecord& r = s_rp_mod_log[i];
        std::memcpy(r.page, r.bytes, kPageBytes);
        s_rp_mod_bits[r.index >> 3] &= static_cast<uint8_t>(~(1u << (r.index & 7)));
    }
    s_rp_mod_n = 0;
}

uint64_t render_pass_mod_arenas_hash() {
    uint64_t h = 0x14650FB0739D0383ull;
    auto mix = [&h](const uint8_t* bytes, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    };
    mix(g_core_mod_memory, g_core_mod_memory_used);
    mix(g_core_mod_gpu_dma_memory, g_core_mod_gpu_dma_memory_used);
    return h;
}

void render_pass_dropped_writes_reset() {
    std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
}

void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width) {
    if (width == 4) {
        mmio_write32(phys, value);
    } else if (width == 2) {
        mmio_write16(phys, value);
    } else {
        mmio_write8(phys, value);
    }
}

int render_pass_store(uint32_t a, uint32_t v, uint32_t w) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (a <= 0xBFFFFFFFu && p >= g_psx_ram_size && (a & 0x1F800000u) != 0) {
        const uint32_t gpu_used = g_core_mod_gpu_dma_memory_used;
        // The whole store must fit the used part: with 0x1000 bytes used, 4 bytes at 0x800FFE
        // would end at offset 0x1002, so they fall through to the confinement rules.
        if (p >= kGpuDmaArenaBytes && p < 2 * kGpuDmaArenaBytes && gpu_used <= kGpuDmaArenaBytes &&
            uint64_t(p - kGpuDmaArenaBytes) + w <= gpu_used) {
            if (!rp_mod_journal(g_core_mod_gpu_dma_memory, 256, p - kGpuDmaArenaBytes, w)) return 0;
            store_le_bytes(g_core_mod_gpu_dma_memory + (p - kGpuDmaArenaBytes), v, w);
            return 1;
        }
        if (p >= 0x1F000000u && p < 0x1F000000u + kModArenaBytes &&
            uint64_t(p - 0x1F000000u) + w <= g_core_mod_memory_used) {
            if (!rp_mod_journal(g_core_mod_memory, 0, p - 0x1F000000u, w)) return 0;
            store_le_bytes(g_core_mod_memory + (p - 0x1F000000u), v, w);
            return 1;
        }
    }
    const uint32_t sr = memory_get_sr();
    // SR bit 16 isolates the cache for CPU stores only, so DMA and host stores are ruled out by
    // their depth counters.
    const uint32_t isolated = (sr & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0;
    if (isolated) {
        if (g_ls_mode == 1) g_cpu_hooks.ls_shadow_record_unreplayable();
        psx_icache_isc_store(g_core_cache_ctrl, a, v);
        if ((g_core_cache_ctrl & 0x81u) == 0x80u) {
            uint8_t* scratch = memory_get_scratchpad_ptr();
            // The offset wraps at 1 KB: 4 bytes at 0x3FE land at 0x3FE, 0x3FF, 0 and 1.
            for (uint32_t i = 0; i < w; i++) scratch[(a + i) & 0x3FF] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    // The pass writes RAM itself, around the store path.
    dirty_ram_note_ram_rewritten();
    const RenderPassStoreTarget target{
        memory_get_ram_ptr(), g_psx_ram_size, memory_get_scratchpad_ptr(), 1024, isolated, render_pass_mmio_write};
    const int r = render_pass_store_to(&target, a, v, w);
    // Results outside 0 to 5 have no counter. The caller never sees r, because a 0 from this
    // function means a failed journal.
    if (r >= 0 && r < 6) g_render_pass_dropped_writes[r]++;
    return 1;
}
