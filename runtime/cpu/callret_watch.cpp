// The call/return watch of the interpreter, and the register-watch snapshots (nothing fills those
// in this build).
#include "psx/callret_watch.h"

#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"

// Logs calls made from a chosen PC window. callret_begin opens a ring slot with the registers
// before the call and returns a token; callret_end takes that token after the call and completes
// the same slot with the registers, flags and counts found then. Slots are handed out by one
// running sequence number, so nested calls each get their own.
uint32_t g_callret_lo = 0, g_callret_hi = 0;
uint64_t g_callret_seq = 0;
CallretRecord g_callret_ring[kCallretRingSize];

uint32_t g_ra_load_watch = 0;
int32_t g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32];

uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int32_t g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;

namespace {
uint32_t exception_count() {
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    return static_cast<uint32_t>(entries);
}
}  // namespace

uint64_t callret_begin(CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi) return 0;
    const uint64_t seq = g_callret_seq++;
    CallretRecord& r = g_callret_ring[seq % kCallretRingSize];
    r = CallretRecord{};
    r.cyc = psx_cycle_count;
    r.f = static_cast<uint32_t>(debug_frame_count());
    r.pc = pc;
    r.tgt = target;
    r.sp_b = cpu->gpr[29];
    r.ra_b = cpu->gpr[31];
    r.s0_b = cpu->gpr[16];
    r.s3_b = cpu->gpr[19];
    // No static dispatch exists in this build, so its hit count stays 0.
    r.dstatic = 0;
    r.dblocks = static_cast<uint32_t>(g_dirty_ram_blocks_run);
    r.dexc = exception_count();
    // The token is the sequence number plus one, which leaves 0 to mean that nothing was recorded:
    // the first record has sequence 0 and token 1.
    return seq + 1;
}

void callret_end(uint64_t token, CPUState* cpu, uint32_t path) {
    // Drops the result when later calls have taken the slot: token 1 is still good with
    // g_callret_seq at kCallretRingSize, but one more begin reuses its slot.
    if (!token || g_callret_seq - (token - 1) > kCallretRingSize) return;
    CallretRecord& r = g_callret_ring[(token - 1) % kCallretRingSize];
    r.path = path;
    r.pc_a = cpu->pc;
    r.ra_a = cpu->gpr[31];
    r.sp_a = cpu->gpr[29];
    r.s0_a = cpu->gpr[16];
    r.s3_a = cpu->gpr[19];
    r.v0_a = cpu->gpr[2];
    r.bail = g_psx_call_bail;
    r.rfe = g_rfe_escape_pending;
    r.esc = g_exc_escape_reason;
    r.in_exc = psx_get_in_exception();
    // Until here the field held the counter's value at the start. Both terms are cut to 32 bits,
    // so the unsigned difference holds across a wrap.
    r.dblocks = static_cast<uint32_t>(g_dirty_ram_blocks_run) - r.dblocks;
    r.dexc = exception_count() - r.dexc;
    r.last_func = g_debug_current_func_addr;
}
