// The PC table's preload sample, closed when the game's own code starts or a state is loaded.
#include <cstring>

#include "psx/code_guard.h"
#include "psx/debug_hooks.h"
#include "psx/interp_preload.h"
#include "psx/overlay_hooks.h"

namespace {
PsxInterpPreloadSummary s_summary;
}

// Sorts an address into 0 for the kernel, 1 for the text image and 2 for the rest. Upper bounds
// are exclusive: with kernel_end at 0x10000, address 0x80010000 masks to 0x10000 and is no longer
// kernel.
int psx_interp_place(uint32_t addr, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p < kernel_end) return 0;
    return p >= text_lo && p < text_hi ? 1 : 2;
}

// Overwrites the totals instead of adding to them, and does nothing once the summary is closed.
// Each input array must be at least as long as the summary's own.
void psx_interp_preload_counters(PsxInterpPreloadSummary* summary, const uint64_t* counters, const uint64_t* misses) {
    if (!summary || summary->closed) return;
    if (counters) std::memcpy(summary->counters, counters, sizeof summary->counters);
    if (misses) std::memcpy(summary->misses, misses, sizeof summary->misses);
}

void psx_interp_preload_close(DirtyPcEntry* table, uint32_t count, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreloadSummary* summary,
                              const uint64_t* groups) {
    if (!summary) return;
    // The group map lets the walk skip ahead between entries. A null table adds nothing, yet the
    // summary is still closed.
    for (uint32_t i = dirty_ram_pc_table_next(groups, 0); table && i < count;
         i = dirty_ram_pc_table_next(groups, i + 1)) {
        DirtyPcEntry& e = table[i];
        if (e.pc == 0 || e.dispatches == 0) continue;
        const int place = psx_interp_place(e.pc, kernel_end, text_lo, text_hi);
        summary->addresses[place]++;
        summary->hits[place] += e.dispatches;
        summary->entries[place] += e.fresh_entries;
        // The entry keeps its pc while its counts restart, so later dispatches are counted apart
        // from the sample.
        e.dispatches = e.insns = e.fresh_entries = 0;
        e.resident_crc = 0;
        e.resident_flag = 0;
        e.caller_ra = 0;
    }
    summary->closed = 1;
    summary->frame = frame;
}

void dirty_ram_interp_counters(uint64_t out[5]) {
    out[0] = g_dirty_ram_blocks_run;
    out[1] = g_dirty_ram_insns_run;
    out[2] = g_dirty_ram_aborts;
    out[3] = g_dirty_ram_guard_yields;
    out[4] = g_dirty_ram_native_handoffs;
}

void dirty_ram_pc_table_game_load() {
    uint64_t counters[5];
    dirty_ram_interp_counters(counters);
    uint64_t misses[kInterpMissCounters];
    g_overlay_hooks.get_miss_reasons(misses, misses + kInterpMissReasons);
    // The totals must be copied before the close, because a closed summary ignores them.
    psx_interp_preload_counters(&s_summary, counters, misses);
    psx_interp_preload_close(g_dirty_ram_pc_table, kDirtyPcTableSize, 0x10000, g_text_image_lo, g_overlay_region_floor,
                             debug_frame_count(), &s_summary, g_dirty_ram_pc_table_groups);
}

const PsxInterpPreloadSummary& dirty_ram_pc_table_summary() { return s_summary; }
