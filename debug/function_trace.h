// The function-entry trace: every guest function entry a native BIOS module dispatches passes
// through fntrace_record, which feeds the mod runtime, a short dispatch tail, the stack-domain
// ring, text translation, the parity trace, the bail ledger and the game-start marker, and keeps
// the entries of armed functions (or of all) in a large ring.
#pragma once

#include <cstdint>

struct CPUState;

struct FntraceRecord {
    uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
struct DispTailRecord {
    uint64_t cycle;
    uint32_t target, ra, sp;
};
struct SpdomRecord {
    uint64_t seq, cycle;
    uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};

constexpr uint32_t kFntraceCapacity = 4194304, kDispTailCapacity = 128, kSpdomCapacity = 512, kFntraceArmSlots = 32;

extern FntraceRecord* const g_fntrace_ring;
extern uint64_t g_fntrace_seq;
extern DispTailRecord g_disp_tail[kDispTailCapacity];
extern uint64_t g_disp_tail_seq;
extern SpdomRecord g_spdom_ring[kSpdomCapacity];
extern uint64_t g_spdom_seq;

void fntrace_record(CPUState* cpu, uint32_t fn);

// 0 empties the list and clears record-all; 0xFFFFFFFF sets record-all; others are added once,
// up to 32.
void fntrace_arm(uint32_t target);
void fntrace_arm_clear();
uint32_t fntrace_arm_count();
uint32_t fntrace_arm_get(uint32_t index);
int fntrace_record_all();
// Arms from the environment variable: numbers (base 0) and the word "all", separated by blanks,
// commas or semicolons; other words are skipped.
void fntrace_arm_from_env(const char* name);
// Restarts the count; the ring's contents stay.
void fntrace_clear();
