// The interpreter's call/return watch and the register-watch snapshots the debug server reads.
#pragma once

#include <cstdint>

struct CPUState;

// One watched call: the state before it and, once it came back, after it.
struct CallretRecord {
    uint64_t cyc;
    uint32_t f, pc, tgt, sp_b, ra_b, s0_b, s3_b;
    // How the call was carried out: 0 while it has not come back (or ran as a plain jump),
    // 1 returned to the instruction after the delay slot, 2 resumed elsewhere, 3 continued
    // interpreted into the callee.
    uint32_t path;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a, bail, rfe, esc, in_exc, dstatic, dblocks, dexc, last_func;
};

constexpr uint32_t kCallretRingSize = 64;
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallretRecord g_callret_ring[kCallretRingSize];
inline int callret_armed() { return g_callret_lo < g_callret_hi; }

// Starts a record when the call site lies in the window; a token for callret_end, 0 when none.
uint64_t callret_begin(CPUState* cpu, uint32_t pc, uint32_t target);
// Completes the record of the token (nothing when the ring has moved past it).
void callret_end(uint64_t token, CPUState* cpu, uint32_t path);

// ra-load watch snapshot.
extern uint32_t g_ra_load_watch;
extern int32_t g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];

// s3-smear watch snapshot.
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int32_t g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
