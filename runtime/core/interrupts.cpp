// Interrupt controller and the poll point: I_STAT and I_MASK, the full and quiet checks and the
// module's reset.
#include "psx/interrupts.h"

#include <cstdio>
#include <cstring>

#include "mods/function_hooks.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/exceptions.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_hooks.h"
#include "psx/video_timing.h"
#include "runtime/core/core_internal.h"
#include "runtime/core/interrupts_internal.h"
#include "runtime/core/quiet_poll.h"

// Keeps the pending and enabled interrupt bits, mirrors them into the CPU's Cause register, and
// decides at poll points whether an interrupt is taken. Lines go up through psx_irq_raise;
// psx_check_interrupts is called directly or through wrappers that first set the resume address.
// The poll leaves early when it sees nothing to deliver; otherwise full_check can run scheduled
// events, complete a deferred switch, ask gate_reason and call deliver. The quiet functions
// predict those early exits so that many polls can be counted at once, so they must stay in step
// with psx_check_interrupts. psx_irq_set_cause_ptr has to follow interrupts_init, which drops the
// pointer.
uint32_t g_core_i_stat = 0;
uint32_t g_core_i_mask = 0;

uint64_t g_irq_deliver_count = 0;
uint64_t g_vblank_deliver_count = 0;
uint64_t g_cdrom_deliver_count = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_exc_exits_total = 0, g_exc_cycles_total = 0;
uint64_t g_exc_src_deliveries[12];
uint64_t g_exc_src_cycles[12];

sigjmp_buf exception_jmpbuf;
uint64_t g_exc_setjmp_epoch = 0;
void* g_exception_owner_fiber = nullptr;
uint32_t g_pending_exception_longjmp = 0;
uint32_t g_exc_escape_reason = 0;
QuietSwitch<uint32_t> g_rfe_escape_pending{0};
uint32_t g_exception_real_epc = 0;
IrqCtxRecord g_irqctx_ring[kIrqCtxRingSize];
uint64_t g_irqctx_seq = 0;

namespace irq {

// Borrowed pointer to the CPU's Cause register. While it is null, I_STAT and I_MASK still change
// but nothing is mirrored.
uint32_t* s_cause_ptr = nullptr;

QuietSwitch<uint32_t> in_exception{0};
int32_t exception_nest_depth = 0;
// Absolute cycle count before which no interrupt is taken; 0 means no cooldown.
uint64_t post_exception_cooldown_until = 0;
uint32_t s_last_interrupt_check_pc = 0;
// All ones stands for "no check yet", a count the clock does not reach in practice, so
// psx_interrupts_checked_at_current_cycle cannot match by accident.
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint32_t s_compiled_interrupt_resume_pc = 0;
QuietSwitch<uint32_t> s_defer_switch_pending{0};
uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;
uint32_t s_changethread_in_handler_switch = 0;
uint32_t s_snapshot_host_call_depth = 0;
uint32_t s_fast_maintenance = 0;
uint64_t total_checks = 0;
uint32_t dispatch_count = 0;
uint32_t s_last_istat = 0;
uint16_t s_last_gate = 0;
uint64_t exception_entries_total = 0, exception_reentry_blocks = 0;
uint64_t s_irq_path_entry = 0, s_irq_path_eval = 0, s_irq_path_fast_none = 0, s_irq_path_fast_sr = 0;
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
bool s_flush_on_exit = false;
bool s_resume_timing_supplied = false;
// Holds meaningful values only while s_resume_timing_supplied is set;
// interrupts_resync_after_restore uses them once and clears the flag.
InterruptsResumeTiming s_resume_timing;
DelaySlotArm s_ds = {0, 0, 0, 0};
DelaySlotArm s_resume_slot = {0, 0, 0, 0};

// The dirty-path address wins over the compiled one when both are set. The result is 0 when
// neither is, so callers that store it may have to test for that.
uint32_t resume_context_pc() {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

}  // namespace irq

using namespace irq;

namespace {

// Records changes of reason only, so a gate that refuses thousands of polls in a row takes one
// entry in the event ring.
void gate_event(uint16_t reason) {
    if (reason != s_last_gate) {
        g_debug_hooks.event_ring_record(EV_IRQ_GATE, reason);
        s_last_gate = reason;
    }
}

void maintenance_polls(CPUState* cpu, uint32_t pc) {
    g_state_hooks.savestate_poll(cpu, pc);
    psx_netplay_poll_snap(cpu, pc);
    psx_selfcheck_poll(cpu, pc);
    g_state_hooks.rewind_poll(cpu, pc);
}

void finish_check(bool delivered) {
    // Takes back the increment full_check made. After a delivery the counter is left raised.
    if (!delivered && g_ls_suppress_record > 0) g_ls_suppress_record--;
    // Netplay's second flush, after the check. A switch still deferred holds it back, since the
    // poll that completes it has yet to run.
    if (s_flush_on_exit && !s_defer_switch_pending) g_psx_devices.gpu_vblank_flush_present();
    // A loaded state's delay-slot entry was for the one check it was captured in.
    if (s_resume_slot.armed) {
        s_resume_slot = DelaySlotArm{0, 0, 0, 0};
        s_ds = s_resume_slot;
    }
}

// Gates in order; 0 when the interrupt may be taken now.
uint16_t gate_reason(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
    // Inside a handler, another interrupt passes only at nesting depth 1 or less, with no escape
    // under way and with IEc set again. The counters tell which test refused it.
    if (in_exception) {
        bool refuse = true;
        if (exception_nest_depth > 1) {
            g_nestgate_depth++;
        } else if (g_rfe_escape_pending) {
            g_nestgate_rfepend++;
        } else if (g_exc_escape_reason) {
            g_nestgate_escreason++;
        } else if (!(sr & kSrIEc)) {
            g_nestgate_iec++;
        } else {
            refuse = false;
        }
        if (refuse) {
            exception_reentry_blocks++;
            return 1;
        }
    }
    // With a limit of 5000, a check at cycle 4999 returns 2; one at 5000 clears the limit and goes
    // on to the next gate.
    if (post_exception_cooldown_until) {
        if (psx_cycle_count_now() < post_exception_cooldown_until) return 2;
        post_exception_cooldown_until = 0;
    }
    // The handler case has already tested IEc above, so this gate covers ordinary code only.
    if (!in_exception && !(sr & kSrIEc)) return 3;
    // I_STAT 0x005 with I_MASK 0x004 leaves 0x004, which counts only if SR also has IM2 set. With
    // I_MASK 0x008 nothing is left, and only a software request could still pass.
    const bool hw = (g_core_i_stat & g_core_i_mask & 0x7FFu) && (sr & kSrIM2);
    // Bits 8 and 9 are the software interrupt requests in Cause and their enables in SR, at the
    // same positions, so a plain AND pairs them.
    const bool sw = (sr & cpu->cop0[kCause] & 0x300u) != 0;
    if (!hw && !sw) return 4;
    return 0;
}

// The idle detector's note, at the reach the poll has just asked for (0: asked here); a wait it
// passed was where the debug server got answered many times a frame, so one poll stands in for those.
void note_idle(CPUState* cpu, uint32_t pc, int reach) {
    // The counter is compared before and after because the note itself reports nothing here about
    // whether it skipped.
    const uint64_t skips = g_idle_skip_count;
    if (reach)
        psx_idle_note_check_at(cpu, pc, reach);
    else
        psx_idle_note_check(cpu, pc);
    if (g_idle_skip_count != skips) g_debug_hooks.poll();
}

// Full check and evaluation; returns true when an interrupt was delivered.
bool full_check(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
    // This PC and cycle pair is what psx_interrupts_checked_at_current_cycle compares, so both
    // must be written together and before any work that may move the clock.
    s_last_interrupt_check_pc = resume_context_pc();
    s_last_interrupt_check_cycle = psx_cycle_count_now();
    g_ls_suppress_record++;
    total_checks++;
    // True on one full check in 16384: the low 14 bits of the count are zero at 0x4000, 0x8000 and
    // so on.
    const bool periodic = (total_checks & 0x3FFFu) == 0;
    if (periodic) g_debug_hooks.poll();
    // An enabled hardware interrupt is already waiting outside a handler, so event service and the
    // idle note are passed over and the gates come next.
    const bool fast_lane = !in_exception && !s_defer_switch_pending && (g_core_i_stat & g_core_i_mask & 0x7FFu) &&
                           (sr & kSrIEc) && (sr & kSrIM2);
    if (fast_lane) {
        if (periodic || g_psx_savestate_pending) {
            maintenance_polls(cpu, s_last_interrupt_check_pc);
            if (!periodic) g_debug_hooks.poll();
        }
    } else {
        // Events run before the pending test because they may raise a line, which can then be
        // delivered in this same check.
        interrupts_service_scheduled_events();
        if (!(g_core_i_stat & g_core_i_mask) && !(cpu->cop0[kSR] & cpu->cop0[kCause] & 0x300u))
            note_idle(cpu, s_last_interrupt_check_pc, 0);
        // Inside a handler, neither the maintenance polls nor a deferred switch may run: both wait
        // for a check made outside it.
        if (!in_exception) {
            maintenance_polls(cpu, s_last_interrupt_check_pc);
            core_complete_deferred_switch(cpu, s_last_interrupt_check_pc);
            dispatch_count++;
        }
    }

    s_irq_path_eval++;
    if (!fast_lane && g_core_i_stat != s_last_istat) {
        g_debug_hooks.event_ring_record(EV_ISTAT_CHANGE, g_core_i_stat);
        s_last_istat = g_core_i_stat;
    }
    // Everything is read afresh, SR included, as the steps above may have changed it since the
    // copy taken on entry.
    const bool pending = (g_core_i_stat & g_core_i_mask) || (cpu->cop0[kSR] & cpu->cop0[kCause] & 0x300u);
    if (!pending) return false;
    const uint16_t reason = gate_reason(cpu);
    gate_event(reason);
    if (reason) return false;
    // With a delay slot armed, the instruction about to run is the slot, although the resume
    // address is the branch before it. The opcode test needs the former.
    const uint32_t pc = s_ds.armed ? s_ds.slot_pc : resume_context_pc();
    if (source_gpu_runtime_active() && !psx_irq_opcode_eligible(pc)) return false;
    deliver(cpu);
    return true;
}

}  // namespace

// ---- interrupt controller ----

void psx_irq_raise(uint32_t line, uint32_t tag) {
    // The line number wraps at 32. Only bits 0 to 10 can reach Cause, because the refresh masks
    // with 0x7FF.
    g_core_i_stat |= 1u << (line & 31u);
    psx_irq_refresh_cause_ip2();
    g_debug_hooks.device_trace_note(line, tag);
}

// Recomputes Cause bit 10 (IP2) from scratch. It must run after every change to I_STAT or I_MASK,
// or the guest would read a stale request bit.
void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (g_core_i_stat & g_core_i_mask & 0x7FFu) {
        *s_cause_ptr |= 0x400u;
    } else {
        *s_cause_ptr &= ~0x400u;
    }
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

// ---- the poll point ----

void psx_check_interrupts(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return;
    core_fold_pending_cycles();
    s_flush_on_exit = false;

    if (psx_netplay_active()) {
        const uint32_t rc = resume_context_pc();
        if (rc) s_last_interrupt_check_pc = rc;
        if (!in_exception && !s_defer_switch_pending) {
            g_psx_devices.gpu_vblank_flush_present();
            // The call also bumps the skip and need counters; netplay_quiet_records_in_match
            // repeats that bookkeeping for polls that were only counted.
            s_flush_on_exit = psx_interrupt_delivery_needed(cpu) != 0;
        }
        if (!in_exception && (g_core_i_stat & g_core_i_mask) == 1u &&
            (s_last_interrupt_check_pc == 0x8006CD54u || s_last_interrupt_check_pc == 0x800768C8u)) {
            finish_check(false);
            return;
        }
    }

    if (!in_exception && g_psx_savestate_pending) g_state_hooks.savestate_poll(cpu, resume_context_pc());
    s_irq_path_entry++;

    if (!in_exception && !s_defer_switch_pending) {
        const uint32_t sr = cpu->cop0[kSR];
        const bool hw_pending = (g_core_i_stat & g_core_i_mask) != 0;
        bool fast_exit = false, passed = false;
        // A hardware request is waiting but SR does not let it through, so the poll ends without
        // servicing events.
        if (hw_pending && !((sr & kSrIEc) && (sr & kSrIM2))) {
            s_irq_path_fast_sr++;
            fast_exit = true;
        } else if (!hw_pending && !(sr & cpu->cop0[kCause] & 0x300u)) {
            bool became_pending = false;
            if (const int reach = psx_idle_note_wanted()) {
                s_last_interrupt_check_pc = resume_context_pc();
                s_last_interrupt_check_cycle = psx_cycle_count_now();
                const uint64_t passes = g_idle_skip_count + g_ram_wait_count;
                note_idle(cpu, s_last_interrupt_check_pc, reach);
                // The idle note may advance time far enough to raise a line. The poll then falls
                // through to the full check instead of leaving.
                became_pending = (g_core_i_stat & g_core_i_mask) != 0;
                // A passed wait stands in for the many checks its loop would have made: the
                // polls they would have reached (rewind, save states, the debug server) come now.
                passed = g_idle_skip_count + g_ram_wait_count != passes;
            }
            if (!became_pending) {
                s_irq_path_fast_none++;
                fast_exit = true;
            }
        }
        if (fast_exit) {
            // Counts early exits; every 0x4000th runs maintenance.
            // psx_check_interrupts_quiet_repeats works out its limit from this counter, so both
            // must use the same mask.
            s_fast_maintenance++;
            if ((s_fast_maintenance & 0x3FFFu) == 0 || g_psx_savestate_pending || passed) {
                maintenance_polls(cpu, s_compiled_interrupt_resume_pc);
                g_debug_hooks.poll();
            }
            finish_check(false);
            return;
        }
    }

    // A handler running with IEc clear would be refused by the gates anyway, so the full check is
    // spared.
    if (in_exception && !(cpu->cop0[kSR] & kSrIEc)) {
        finish_check(false);
        return;
    }
    const bool delivered = full_check(cpu);
    finish_check(delivered);
}

namespace irq {
bool netplay_quiet_in_match(uint32_t pc) {
    // Refuses the quiet path wherever the netplay branch of psx_check_interrupts would do real
    // work: a present to flush, or one of its two special addresses.
    return !g_psx_devices.gpu_vblank_present_pending() && pc != 0x8006CD54u && pc != 0x800768C8u;
}

void netplay_quiet_records_in_match(uint32_t pc, uint32_t n) {
    if (pc) s_last_interrupt_check_pc = pc;
    // Mirrors the order in psx_interrupt_delivery_needed: nothing pending counts as none, anything
    // pending on a quiet exit as masked by SR.
    if (!(g_core_i_stat & g_core_i_mask & 0x7FFu))
        s_skip_none += n;
    else
        s_skip_sr += n;
}

// Negative means no quiet exit is on record. Otherwise it holds a quiet_exit result, valid only
// for the cycle and PC kept beside it.
int s_quiet_exit = -1;
uint64_t s_quiet_exit_cycle = 0;
uint32_t s_quiet_exit_pc = 0;
}  // namespace irq

namespace {
// The full check's fast exit when it would note nothing for idle skipping: 1 through its masked
// path, 0 through its nothing-pending path, -1 where the full check has more to do, and through
// the nothing-pending path with a note for the detector -2 at reach 1, -3 at reach 2.
int quiet_exit(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
    const bool hw_pending = (g_core_i_stat & g_core_i_mask) != 0;
    const bool fast_sr = hw_pending && !((sr & kSrIEc) && (sr & kSrIM2));
    if (fast_sr) return 1;
    if (hw_pending || (sr & cpu->cop0[kCause] & 0x300u)) return -1;
    const int reach = psx_idle_note_wanted();
    return reach ? -1 - reach : 0;
}

bool s_repeat_fast_sr = false;
uint32_t s_repeat_pc = 0;
}  // namespace

// Returns how many coming polls at this PC may be counted without being run; 0 sends the caller to
// a real check. The polls actually skipped are then reported through
// psx_check_interrupts_quiet_repeated.
uint32_t psx_check_interrupts_quiet_repeats(CPUState* cpu, uint32_t pc, bool stores) {
    if (!quiet_clock() || !quiet_state() || !netplay_quiet(g_netplay_match_live != 0, pc)) return 0;
    // Later calls come at later or equal counts: none of them can be the last full check's.
    if (((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0 &&
        s_last_interrupt_check_cycle >= psx_cycle_count + g_psx_cyc_batch)
        return 0;
    const bool just_polled = s_quiet_exit >= 0 && s_quiet_exit_cycle == psx_cycle_count + g_psx_cyc_batch &&
                             ((s_quiet_exit_pc ^ pc) & 0x1FFFFFFFu) == 0;
    // With stores set, an exit noted at this very cycle and PC is reused; otherwise the registers
    // are judged anew.
    const int exit = stores && just_polled ? s_quiet_exit : quiet_exit(cpu);
    if (exit < 0) return 0;
    // Both values are kept for psx_check_interrupts_quiet_repeated, so it must be called before
    // another query overwrites them.
    s_repeat_fast_sr = exit == 1;
    s_repeat_pc = pc;
    // Each call counts a maintenance turn and refuses the one that would bring it round.
    const uint32_t turn = (s_fast_maintenance + 1) & 0x3FFFu;
    // From a counter of 0, turn is 1 and 0x3FFF repeats are allowed. From 0x3FFE one is allowed,
    // and from 0x3FFF none, since the next poll must run maintenance.
    return turn ? 0x4000u - turn : 0;
}

void psx_check_interrupts_quiet_repeated(uint32_t n) {
    if (n) count_quiet(n, s_repeat_fast_sr);
    netplay_quiet_records(g_netplay_match_live != 0, s_repeat_pc, n);
}

uint32_t psx_check_interrupts_wait_note(CPUState* cpu, uint32_t pc) {
    // The whole skip judges its loops its own way, and no pass runs at reach 0.
    if (psx_idle_note_reach() != 1) return 0xFFFFFFFFu;
    // The full poll runs only when the quiet one returns 0.
    if (psx_check_interrupts_quiet(cpu, pc, cpu->ld_pend_reg == 0) == 0) psx_check_interrupts_at(cpu, pc);
    return core_ram_wait_cool_take();
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
    // Saved and put back so that a poll nested in another leaves the outer resume address intact.
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = pc;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(cpu, pc);
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    // An early exit that did not consult the idle detector leaves the recorded cycle alone, so it
    // does not count as a check here. The mask drops the segment bits: 0x80010000 and 0xA0010000
    // match.
    return s_last_interrupt_check_cycle == psx_cycle_count_now() &&
           ((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

// Polls between a branch and its delay slot. Returns 1 when an interrupt was delivered, with
// cpu->pc nonzero for the caller to continue from, and 0 when the slot should simply run.
int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t delay_slot_pc, uint32_t branch_target, int taken,
                                    uint32_t delay_slot_word) {
    if (source_gpu_runtime_active() && (delay_slot_word >> 26) == 0x12u) return 0;
    const uint32_t branch_pc = delay_slot_pc - 4;
    cpu->pc = branch_pc;
    g_debug_hooks.publish_note(3, branch_pc, delay_slot_pc);
    s_ds.armed = 1;
    s_ds.slot_pc = delay_slot_pc;
    s_ds.target = branch_target;
    // Bit 31 marks a delay slot, bit 30 a taken branch, and bits 28 and 29 take the low two opcode
    // bits. A taken branch with slot word 0x8C820000 has opcode 0x23, low bits 3, giving
    // 0xF0000000.
    s_ds.cause_bits = 0x80000000u | (taken ? 0x40000000u : 0) | (((delay_slot_word >> 26) & 3u) << 28);
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const uint32_t saved_compiled = s_compiled_interrupt_resume_pc;
    // Execution must resume at the branch: returning straight into the slot would lose the jump.
    g_dirty_safe_resume_pc = branch_pc;
    s_compiled_interrupt_resume_pc = branch_pc;
    const uint64_t before = g_irq_deliver_count;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_resume;
    s_compiled_interrupt_resume_pc = saved_compiled;
    s_ds.armed = 0;
    // psx_check_interrupts returns nothing, so the delivery counter shows whether one happened.
    if (g_irq_deliver_count == before) return 0;
    if (cpu->pc == 0) cpu->pc = branch_pc;
    return 1;
}

int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
    // A deferred switch needs a full check even when no line is pending, so it is tested first.
    if (s_defer_switch_pending) {
        s_need_defer++;
        return 1;
    }
    const uint32_t sr = cpu->cop0[kSR];
    if (!(g_core_i_stat & g_core_i_mask & 0x7FFu)) {
        s_skip_none++;
        return 0;
    }
    if (!(sr & kSrIEc) || !(sr & kSrIM2)) {
        s_skip_sr++;
        return 0;
    }
    if (psx_interrupt_cooldown_active()) {
        s_skip_cooldown++;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_skip_nested++;
        return 0;
    }
    s_need_irq++;
    return 1;
}

int psx_irq_opcode_eligible(uint32_t pc) {
    if (!source_gpu_runtime_active()) return 1;
    uint32_t word = 0;
    // An address that cannot be read counts as eligible. A word such as 0x4A180001 has opcode
    // 0x12, a COP2 instruction, and is refused.
    if (!psx_peek_word(pc, &word)) return 1;
    return (word >> 26) == 0x12u ? 0 : 1;
}

int psx_interrupt_cooldown_active() {
    return post_exception_cooldown_until != 0 && psx_cycle_count_now() < post_exception_cooldown_until;
}

uint32_t psx_get_in_exception() { return in_exception; }
uint32_t interrupts_get_i_stat() { return g_core_i_stat; }
uint32_t interrupts_get_i_mask() { return g_core_i_mask; }
void interrupts_set_i_stat_mask(uint32_t i_stat, uint32_t i_mask) {
    g_core_i_stat = i_stat;
    g_core_i_mask = i_mask;
    psx_irq_refresh_cause_ip2();
}
void interrupts_hold_line(uint32_t line, int held) {
    // A nonzero held clears the pending bit and zero sets it. The shift is not wrapped as in
    // psx_irq_raise, so line must be below 32.
    if (held) {
        g_core_i_stat &= ~(1u << line);
    } else {
        g_core_i_stat |= 1u << line;
    }
    psx_irq_refresh_cause_ip2();
}
int32_t psx_exception_nest_depth() { return exception_nest_depth; }
uint32_t psx_defer_switch_pending() { return s_defer_switch_pending; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint32_t psx_last_irq_check_pc() { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle() { return s_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks() { return total_checks; }
uint32_t psx_interrupt_fast_maintenance() { return s_fast_maintenance; }

void psx_note_changethread_in_handler_switch() { s_changethread_in_handler_switch = 1; }

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    // Zero means "no address" to resume_context_pc, and instructions are word aligned; either bad
    // value leaves the earlier latches in place.
    if (pc == 0 || (pc & 3u)) return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
}

uint32_t psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (psx_mod_function_entry_active() || s_snapshot_host_call_depth) return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    // With a dirty site active, pc must be the latched resume address, segment bits aside, and no
    // handler or nested call may be in progress.
    if (g_psx_dispatch_depth > 1 || pc == 0 || in_exception || g_call_unit_depth > 0 || (pc & 3u) ||
        g_dirty_safe_resume_pc == 0 || ((g_dirty_safe_resume_pc ^ pc) & 0x1FFFFFFFu) != 0) {
        return 0;
    }
    return (site >= 1 && site <= 4) || site == 6 ? 1 : 0;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

void psx_snapshot_host_call_begin() { s_snapshot_host_call_depth++; }
uint32_t psx_snapshot_host_call_end() {
    // An unmatched end stays at 0 instead of wrapping, which would block snapshots.
    if (s_snapshot_host_call_depth > 0) s_snapshot_host_call_depth--;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_snapshot_host_call_depth = depth; }

void core_reset_dispatch_count() { dispatch_count = 0; }

void core_exceptions_reset() {
    g_pending_exception_longjmp = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
}

namespace {
// Shared by power-on and restore. It leaves I_STAT, I_MASK and the Cause pointer alone, so a
// restore keeps the values it loaded.
void clear_handler_state() {
    in_exception = 0;
    exception_nest_depth = 0;
    post_exception_cooldown_until = 0;
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    s_changethread_in_handler_switch = 0;
    s_ds = DelaySlotArm{0, 0, 0, 0};
    psx_irq_clear_resume_latches();
    core_exceptions_reset();
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    dispatch_count = 0;
}
}  // namespace

void interrupts_init() {
    g_core_i_stat = 0;
    g_core_i_mask = 0;
    clear_handler_state();
    s_snapshot_host_call_depth = 0;
    s_fast_maintenance = 0;
    total_checks = 0;
    s_last_istat = 0;
    s_last_gate = 0;
    exception_entries_total = exception_reentry_blocks = 0;
    s_irq_path_entry = s_irq_path_eval = s_irq_path_fast_none = s_irq_path_fast_sr = 0;
    s_need_defer = s_need_irq = s_skip_none = s_skip_sr = s_skip_cooldown = s_skip_nested = 0;
    g_irq_deliver_count = g_vblank_deliver_count = g_cdrom_deliver_count = 0;
    g_nestgate_depth = g_nestgate_rfepend = g_nestgate_escreason = g_nestgate_iec = 0;
    g_exc_exits_total = g_exc_cycles_total = 0;
    std::memset(g_exc_src_deliveries, 0, sizeof g_exc_src_deliveries);
    std::memset(g_exc_src_cycles, 0, sizeof g_exc_src_cycles);
    g_psx_dispatch_depth = 0;
    // Drops timing supplied for a restore that never came, so that a later one cannot pick it up.
    s_resume_timing_supplied = false;
    reference_timing_select();
    core_video_timing_reset();
    // Power-on: no CPU attached yet. The machine's CPU hands its Cause register over after this
    // (psx_irq_set_cause_ptr); one of an earlier machine may be gone.
    s_cause_ptr = nullptr;
}

void interrupts_resync_after_restore() {
    // Clearing comes first: the supplied timing below then overwrites the cooldown, the deferred
    // switch and the delay slot.
    clear_handler_state();
    // A quiet exit noted before the load belongs to the timeline the load left: at the same cycle
    // and PC after a load, the next repeats would take it for this one's.
    s_quiet_exit = -1;
    s_fast_maintenance = 0;
    total_checks = 0;
    g_ls_suppress_record = 0;
    // The default counts serial progress from now; supplied timing replaces it a few lines on.
    core_sio_watch_set(g_psx_devices.sio_get_seq(), psx_cycle_count_now());
    g_psx_devices.gpu_vblank_clear_deferred_present();
    if (s_resume_timing_supplied) {
        post_exception_cooldown_until = s_resume_timing.cooldown_until;
        core_sio_watch_set(s_resume_timing.last_sio_seq_seen, s_resume_timing.last_sio_progress_cycle);
        s_defer_switch_from = s_resume_timing.defer_switch_from;
        s_defer_switch_target = s_resume_timing.defer_switch_target;
        // Once this is set, the next unfrozen poll cannot take the early exits for ordinary code,
        // so it reaches full_check, which completes the switch.
        s_defer_switch_pending = s_resume_timing.defer_switch_pending;
        // Stays in force for one check; finish_check then clears both copies.
        s_ds = s_resume_slot;
        s_resume_timing_supplied = false;
    }
}
