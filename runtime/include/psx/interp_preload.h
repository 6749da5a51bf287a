// The preload sample of the RAM interpreter: where guest code ran interpreted before the game's own
// code started, closed at game start (and added to at each later state load).
#pragma once

#include <cstdint>

#include "psx/cpu_dispatch.h"

constexpr int kInterpMissReasons = 13;
constexpr int kInterpMissCounters = 2 * kInterpMissReasons;  // above the kernel, then in it

struct PsxInterpPreloadSummary {
    uint64_t closed;
    uint64_t frame;
    uint32_t addresses[3];  // kernel, text, overlay
    uint64_t hits[3];
    uint64_t entries[3];
    uint64_t counters[5];  // blocks_run, insns_run, aborts, guard_yields, native_handoffs
    uint64_t misses[kInterpMissCounters];
};
static_assert(sizeof(PsxInterpPreloadSummary) == 328, "the crash report copies 328 bytes");

// The place of a guest address: 0 kernel (physical below kernel_end), 1 text ([text_lo, text_hi)),
// 2 overlay.
int psx_interp_place(uint32_t addr, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi);
// While the summary is open: copies the five counters and the 26 miss reasons (each when given).
void psx_interp_preload_counters(PsxInterpPreloadSummary* summary, const uint64_t* counters, const uint64_t* misses);
// Adds every active table record to its place's totals, clears the record's activity (the pc
// stays), then marks the summary closed at frame. With groups, only the slots of the groups set
// there (see dirty_ram_pc_table_next).
void psx_interp_preload_close(DirtyPcEntry* table, uint32_t count, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreloadSummary* summary,
                              const uint64_t* groups = nullptr);
// The process's summary.
const PsxInterpPreloadSummary& dirty_ram_pc_table_summary();
// The interpreter's five counters now, in the summary's order.
void dirty_ram_interp_counters(uint64_t out[5]);
