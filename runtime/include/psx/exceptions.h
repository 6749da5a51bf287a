// Exception delivery: escapes out of a running guest handler and the IRQ context ring.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"

struct CPUState;

// The EPC given to a handler when no resumable PC exists; never dispatched.
constexpr uint32_t PSX_EXCEPTION_SENTINEL = 0x80000048u;

extern sigjmp_buf exception_jmpbuf;
extern uint64_t g_exc_setjmp_epoch;
extern void* g_exception_owner_fiber;
extern uint32_t g_pending_exception_longjmp;
// 0 valid resume PC, 3 sentinel EPC, 1 left through RFE, 2 left through the kernel return.
extern uint32_t g_exc_escape_reason;
extern QuietSwitch<uint32_t> g_rfe_escape_pending;
extern uint32_t g_exception_real_epc;

// The CPU's execution state that exception delivery reads, saves around a handler and restores.
// The dispatcher and the interpreter keep it; the core holds it.
extern uint32_t g_exec_phase;
extern uint32_t g_dirty_interp_active;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_psx_call_bail;
extern int32_t g_psx_dispatch_depth;
extern int32_t g_call_unit_depth;
// 1 while the precise runner steps instruction by instruction.
extern uint32_t g_precise_mode;
// Bails seen when an interrupt was delivered.
extern uint64_t g_psx_bail_anomaly;

uint32_t psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
[[noreturn]] void psx_exception_longjmp();
void psx_restore_state_escape();
[[noreturn]] void deferred_exception_longjmp(int status);
void interrupts_log_last_vblank_irqctx(const char* label);

struct IrqCtxRecord {
    uint64_t seq;
    uint64_t entry_cycle;
    uint32_t frame;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t sr;
    uint32_t title_word;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending;
    uint32_t dma_exec_depth;
    uint32_t candidate_pc;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t same_thread;
    uint32_t restored;
    uint32_t v0_exit, v0_saved;
    uint32_t v1_exit, v1_saved;
    uint32_t ra_exit, ra_saved;
    uint32_t restore_escapes;
    uint32_t sp_entry;
    uint32_t resume_site;
    uint32_t spare;
    uint64_t exit_cycle;
};
enum { kIrqCtxRingSize = 4096 };
extern IrqCtxRecord g_irqctx_ring[kIrqCtxRingSize];
extern uint64_t g_irqctx_seq;
