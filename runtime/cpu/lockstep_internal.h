// The access trace the lockstep modes share: the shadow pair (lockstep_shadow.cpp) and the
// per-block and per-function comparisons (lockstep_compare.cpp) record into it and replay from it.
#pragma once

#include <cstdint>

constexpr uint32_t kLsTraceCapacity = 65536;

struct LsTraceRecord {
    uint8_t kind;  // 0 load, 1 store
    uint8_t width;
    uint32_t addr;
    uint32_t value;
};

struct LockstepTrace {
    LsTraceRecord records[kLsTraceCapacity];
    uint32_t count;
    uint32_t cursor;
    bool overflow;
    bool unreplayable;
    bool replay_done;  // the replay asked for more than was recorded
    bool mismatch;
    uint32_t m_kind, m_pc, m_addr, m_expected, m_actual;
    uint32_t cur_pc;  // the replaying interpreter's PC, for the mismatch
    int owner;        // shadow pair: 0 none, 1 recording, 2 replaying
    bool saw_exception;
};

LockstepTrace& ls_trace();
// An empty trace: no records, no cursor, no flags, no mismatch.
void ls_trace_reset();
// A block snapshot is pending or a function segment is active.
bool ls_compare_busy();
// Interrupt delivery reached a running function segment.
void ls_compare_note_exception();
// An escape unwound the code being recorded: a pending block and a running segment are dropped.
void ls_compare_abort();
