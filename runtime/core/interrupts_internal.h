// What the interrupt module's files share: the handler state the poll point, the delivery and
// the save-state section all read.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/interrupts.h"
#include "psx/quiet_switches.h"

namespace irq {

constexpr uint32_t kSR = 12, kCause = 13, kEpc = 14, kTarget = 6;
constexpr uint32_t kSrIEc = 0x1u, kSrIM2 = 0x400u, kSrBEV = 1u << 22;
constexpr uint32_t kMaxNest = 4;

extern uint32_t* s_cause_ptr;

extern QuietSwitch<uint32_t> in_exception;
extern int32_t exception_nest_depth;
extern uint64_t post_exception_cooldown_until;
extern uint32_t s_last_interrupt_check_pc;
extern uint64_t s_last_interrupt_check_cycle;
extern uint32_t s_compiled_interrupt_resume_pc;
extern QuietSwitch<uint32_t> s_defer_switch_pending;
extern uint32_t s_defer_switch_from, s_defer_switch_target;
extern uint32_t s_changethread_in_handler_switch;
extern uint32_t s_snapshot_host_call_depth;
extern uint32_t s_fast_maintenance;
extern uint64_t total_checks;
extern uint32_t dispatch_count;
extern uint32_t s_last_istat;
extern uint16_t s_last_gate;
extern uint64_t exception_entries_total, exception_reentry_blocks;
extern uint64_t s_irq_path_entry, s_irq_path_eval, s_irq_path_fast_none, s_irq_path_fast_sr;
extern uint64_t s_need_defer, s_need_irq, s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
extern bool s_flush_on_exit;
extern bool s_resume_timing_supplied;
extern InterruptsResumeTiming s_resume_timing;

// A delay-slot entry armed around one check.
struct DelaySlotArm {
    uint32_t armed, slot_pc, target, cause_bits;
};
extern DelaySlotArm s_ds;
// The entry a loaded state armed: the resync after the load keeps it for the next check.
extern DelaySlotArm s_resume_slot;

uint32_t resume_context_pc();
// Delivers the pending interrupt to the guest's handler and runs it to its return.
void deliver(CPUState* cpu);

}  // namespace irq
