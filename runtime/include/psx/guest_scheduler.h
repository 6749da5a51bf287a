// The guest main loop and the HLE guest thread scheduler over the kernel's thread control blocks.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "psx/cpu_state.h"

// Escape reasons: 0 none, 1 thread switch, 2 resume at pc, 3 stop, 4 return to lobby, 5 fatal.
struct SchedEscape {
    uint32_t reason;
    uint32_t tcb;
    uint32_t pc;
};
extern sigjmp_buf g_scheduler_jmpbuf;
extern SchedEscape g_sched_escape;
extern uint32_t g_in_scheduler_run, g_sched_resume_armed, g_sched_top_level_resume, g_sched_restore_edge_check,
    g_return_to_lobby_req, g_sched_return_tcb;

constexpr uint32_t kTcbSize = 192;
constexpr uint32_t kTcbStatusLive = 0x4000;
constexpr uint32_t kTcbStatusFree = 0x1000;

int psx_scheduler_run(CPUState* cpu);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
uint32_t psx_scheduler_return_tcb();
void psx_scheduler_set_return_tcb(uint32_t tcb);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_arm_resume(uint32_t pc);
int psx_scheduler_can_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
// 1 unless PSX_HLE_SCHEDULER (or the title's default) asks for the fiber scheduler and the build
// has it; a request the build cannot honour is refused once with a notice and the HLE scheduler runs.
int psx_hle_scheduler_enabled();
// 1 when the fiber (LLE) scheduler is part of the build.
int psx_lle_scheduler_available();
// The fiber (LLE) scheduler's ChangeThread outside a handler: the switch's result (0 with pc 0 when
// the caller continues after the SYSCALL, 1 otherwise), or -1 when the kernel's own return is to be
// taken (an invalid TCB or a target that is not live). It returns once some fiber switches back.
int psx_lle_change_thread(CPUState* cpu, uint32_t cur_tcb, uint32_t target_tcb);
// The stack of each guest-thread fiber in KiB (PSX_FIBER_STACK_KB), fixed at its first read.
uint32_t psx_lle_fiber_stack_kb();
void psx_hle_scheduler_set_default(int flag);
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();

// System call 3 (ChangeThread) to the TCB `target`; sr0 is SR at the SYSCALL. Result as psx_syscall.
int psx_sched_change_thread(CPUState* cpu, uint32_t target, uint32_t sr0);

struct ChangeThreadInHandlerStats {
    uint32_t switches, same_thread, not_taken, first_epc, first_target, first_frame;
};
void psx_changethread_in_handler_stats(ChangeThreadInHandlerStats* out);

// 16-byte save-state section: the return TCB, then 12 reserved zero bytes.
int psx_scheduler_snapshot_write(uint8_t* buffer, uint32_t size);
int psx_scheduler_snapshot_validate(const uint8_t* buffer, uint32_t size, const uint8_t* ram);
int psx_scheduler_snapshot_read(const uint8_t* buffer, uint32_t size, CPUState* cpu);

struct ThreadCtxRecord {
    uint32_t seq, frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
struct SchedEscapeRecord {
    uint32_t seq, frame, kind, from_tcb, to_tcb, resume_pc, pc, ra, sp;
};
extern ThreadCtxRecord g_thread_ctx_ring[256];
extern uint64_t g_thread_ctx_ring_seq;
extern SchedEscapeRecord g_sched_escape_ring[256];
extern uint64_t g_sched_escape_seq;
