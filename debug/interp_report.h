// The interpreter report: where guest code ran in the RAM interpreter instead of native shards and
// why, in total, since game entry and at game entry.
#pragma once

#include <cstdint>

#include "psx/interp_preload.h"

struct PsxInterpReportInput {
    // text guard
    uint32_t armed, lo, hi, foreign_pages;
    uint64_t native_blocked;
    uint32_t diverged_pages;
    uint64_t exact_mismatches;
    uint32_t mismatch_range, mismatch_len, mismatch_at, mismatch_live, mismatch_image;
    // places
    uint32_t kernel_end, text_lo, text_hi;
    // blocks_run, insns_run, aborts, guard_yields, native_handoffs
    uint64_t counters[5];
    const DirtyPcEntry* table;
    uint32_t table_size;
    // When set, only the slots of the groups set here are read (see dirty_ram_pc_table_next).
    const uint64_t* table_groups;
    uint64_t misses[kInterpMissCounters];
    PsxInterpPreloadSummary preload;
};

// The report object (indented for embedding two spaces deep); its length, or -1 (buf emptied) when
// an argument is missing or it does not fit.
int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* input);
const char* psx_interp_miss_reason_name(int reason);
// now - at_start once started and not below it, else 0.
uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_start, uint64_t started);
// The input from the live interpreter, text guard and loader.
void psx_interp_report_input_live(PsxInterpReportInput* out);
