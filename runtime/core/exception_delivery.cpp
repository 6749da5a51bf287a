// Exception delivery: running the guest's handler to its return with the escapes out of it, and
// the deferred thread switch a handler leaves behind.
#include <csetjmp>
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
#include "psx/dma_context.h"
#include "psx/exceptions.h"
#include "psx/fibers.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_hooks.h"
#include "psx/switches.h"
#include "runtime/core/core_internal.h"
#include "runtime/core/interrupts_internal.h"

namespace irq {

namespace {

// Per-delivery state. Static storage, indexed by nesting level, so that nothing in a frame a
// non-local jump crosses needs restoring by the compiler.
struct DeliveryFrame {
    // The registers are taken after a delayed load has landed. sr_entry is SR before the
    // interrupt-enable push, so a deferred thread switch can put it back whole.
    uint32_t gpr[32], hi, lo, sr_entry;
    uint32_t tcb_before, prev_in_exception, istat_entry, epc, candidate;
    uint32_t dispatch_pc;
    uint64_t entry_cycle, ring_index;
    // There is a single global escape point, so each nesting level keeps the one of the level
    // outside it here.
    sigjmp_buf saved_jmpbuf;
    void* saved_owner;
    uint32_t saved_pending, saved_interp_active, saved_exec_phase, saved_resume_pc, cleared_resume_pc;
    int32_t saved_dispatch_depth;
    uint32_t saved_host_depth;
    ModHookContext mod_ctx;
};
DeliveryFrame s_frames[kMaxNest];

// Picks the restore mode used in deliver. A setting of 0 or more is read once and kept; a negative
// one means automatic, decided again at each call: 3 under netplay or the self-check, otherwise 1.
int env_same_thread_restore() {
    static const int mode = psx_switches().core.same_thread_restore;
    if (mode >= 0) return mode;
    return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
}

bool env_clear_resume_latch() {
    static const bool on = psx_switches().core.exc_clear_resume_latch;
    return on;
}

bool env_defer_switch() {
    static const bool on = psx_switches().core.defer_switch;
    return on;
}

// Follows two pointers: the word at 0x108 points to a cell that holds the current thread block.
// Returns 0 when the first pointer is null, which deliver treats as no known thread.
uint32_t read_current_tcb() {
    const uint32_t ptr = psx_read_word(0x108);
    return ptr ? psx_read_word(ptr & 0x1FFFFFFFu) : 0;
}

// Puts back the general registers, HI and LO, but not PC or SR. k0 and k1 are read before the copy
// overwrites them.
void restore_registers(CPUState* cpu, const DeliveryFrame& f, bool keep_k0, bool keep_k1) {
    const uint32_t k0 = cpu->gpr[26], k1 = cpu->gpr[27];
    std::memcpy(cpu->gpr, f.gpr, sizeof f.gpr);
    cpu->hi = f.hi;
    cpu->lo = f.lo;
    if (keep_k0) cpu->gpr[26] = k0;
    if (keep_k1) cpu->gpr[27] = k1;
}

}  // namespace

// Delivers one interrupt: records it, enters exception state, runs the guest handler under an
// escape point, then decides what the interrupted code gets back. It need not return to its
// caller, since a handler that changed the resume address or the thread leaves through a scheduler
// escape near the end. For that reason the nesting depth, in_exception and the flags are settled
// before those exits.
void deliver(CPUState* cpu) {
    if (exception_nest_depth >= static_cast<int32_t>(kMaxNest)) psx_debug_fatal("interrupt delivery nested too deep");
    DeliveryFrame& f = s_frames[exception_nest_depth];
    // Taken before the handler runs, because acknowledging an interrupt clears its bit and the
    // totals at the end still need it.
    const uint32_t pending_entry = g_core_i_stat & g_core_i_mask;

    // Bookkeeping and the IRQ context record.
    g_debug_hooks.event_ring_record(EV_IRQ_DELIVER, pending_entry);
    g_irq_deliver_count++;
    if (pending_entry & 1u) g_vblank_deliver_count++;
    if (pending_entry & 4u) g_cdrom_deliver_count++;
    // The mask works only while the ring size is a power of two. The index is kept because a
    // nested delivery moves g_irqctx_seq on.
    f.ring_index = g_irqctx_seq & (kIrqCtxRingSize - 1);
    IrqCtxRecord& rec = g_irqctx_ring[f.ring_index];
    rec = IrqCtxRecord{};
    rec.seq = g_irqctx_seq++;
    f.entry_cycle = psx_get_cycle_count();
    rec.entry_cycle = f.entry_cycle;
    rec.frame = static_cast<uint32_t>(debug_frame_count());
    rec.i_stat = g_core_i_stat;
    rec.i_mask = g_core_i_mask;
    rec.sr = cpu->cop0[kSR];
    rec.title_word = cpu->read_word ? cpu->read_word(0x80079D44u) : 0;
    rec.cdrom_dma_active = g_psx_devices.dma_cdrom_transfer_active();
    rec.vblank_pending = pending_entry & 1u;
    rec.dma_exec_depth = static_cast<uint32_t>(g_dma_exec_depth);
    rec.sp_entry = cpu->gpr[29];
    rec.resume_site = g_cosim_dirty_pump_site;
    rec.v0_saved = cpu->gpr[2];
    rec.v1_saved = cpu->gpr[3];
    rec.ra_saved = cpu->gpr[31];

    // Handler state.
    g_cpu_hooks.ls_note_exception_entry();
    f.prev_in_exception = in_exception;
    in_exception = 1;
    exception_nest_depth++;
    exception_entries_total++;
    f.istat_entry = g_core_i_stat;

    // CAUSE: interrupt, with the branch-delay bits of an armed delay slot.
    uint32_t cause = cpu->cop0[kCause] & 0xFF00u;
    // The mask above cleared the exception code, and code 0 means interrupt. An armed delay slot
    // is used up here, so its bits cannot leak into a later exception.
    if (s_ds.armed) {
        cause |= s_ds.cause_bits;
        cpu->cop0[kTarget] = s_ds.target;
        s_ds.armed = 0;
    }
    cpu->cop0[kCause] = cause;
    // The value just written still carries the old pending bits, so the hardware interrupt bit is
    // computed again.
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;

    // Push the interrupt-enable / kernel-mode stack.
    const uint32_t sr = cpu->cop0[kSR];
    f.sr_entry = sr;
    // Moves the current and previous pairs up one place and leaves the new current pair at 0,
    // kernel mode with interrupts off: low bits 0x01 become 0x04.
    cpu->cop0[kSR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);

    // EPC: where the interrupted code resumes, or the sentinel when no resumable PC is known.
    uint32_t cand = resume_context_pc();
    if (!cand && g_cpu_hooks.scheduler_top_level_resume_active()) cand = cpu->pc;
    f.candidate = cand;
    const uint32_t phys = cand & 0x1FFFFFFFu;
    // A RAM address needs only to be aligned and in range. One in the 512 KB BIOS ROM must also be
    // dispatchable.
    const bool valid =
        cand != 0 && !(cand & 3u) &&
        (phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys < 0x1FC80000u && g_cpu_hooks.is_dispatchable(cand)));
    if (valid) {
        f.epc = cand;
        g_exc_escape_reason = 0;
    } else {
        // With no known resume address the handler returns to a fixed address holding 0, a MIPS
        // no-op. Reason 3 then forces the interrupted registers back unless the handler leaves for
        // somewhere else.
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        f.epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = 3;
    }
    cpu->cop0[kEpc] = f.epc;
    g_exception_real_epc = f.epc;
    rec.candidate_pc = cand;
    rec.epc = f.epc;

    // A load still in its delay slot lands now.
    g_cpu_hooks.ld_delay_flush(cpu);
    // The load may have targeted register 0, which must read as zero. The flush has to come before
    // the snapshot, or a restore would undo the load.
    cpu->gpr[0] = 0;

    // Snapshot of the interrupted context.
    std::memcpy(f.gpr, cpu->gpr, sizeof f.gpr);
    f.hi = cpu->hi;
    f.lo = cpu->lo;
    f.tcb_before = read_current_tcb();

    // Handler address from the vector stub (lui + addiu), unless the boot vectors are selected.
    if (cpu->cop0[kSR] & kSrBEV) {
        f.dispatch_pc = 0xBFC00180u;
    } else {
        const uint32_t w0 = cpu->read_word(0x80000080u);
        const uint32_t w1 = cpu->read_word(0x80000084u);
        // addiu sign-extends its immediate, so halves 0x8005 and 0xFFF0 give 0x80050000 - 0x10 =
        // 0x8004FFF0.
        f.dispatch_pc = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFFu)));
        const uint32_t rt = (w1 >> 16) & 31u;
        // The stub itself is not run, so the register it would have loaded is set by hand. This
        // comes after the snapshot, so a full restore takes it out again.
        if (rt) cpu->gpr[rt] = f.dispatch_pc;
    }

    // Run the handler nested under the escape point.
    f.saved_owner = g_exception_owner_fiber;
    f.saved_pending = g_pending_exception_longjmp;
    // The escape point below lives on this fiber's stack, so an escape raised on another fiber has
    // to find its way back here.
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    // A bail request still raised at this point belongs to the interrupted code, not the handler;
    // it is dropped and counted.
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    f.saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    // A flag, not an address: it says whether saved_resume_pc was filled in and must be put back.
    f.cleared_resume_pc = 0;
    if (env_clear_resume_latch()) {
        f.saved_resume_pc = g_dirty_safe_resume_pc;
        f.cleared_resume_pc = 1;
        g_dirty_safe_resume_pc = 0;
    }
    std::memcpy(&f.saved_jmpbuf, &exception_jmpbuf, sizeof(sigjmp_buf));
    f.saved_exec_phase = g_exec_phase;
    g_exec_phase = 3;
    f.saved_dispatch_depth = g_psx_dispatch_depth;
    // The handler counts its dispatch depth from zero, so the nesting of the interrupted code does
    // not show in it.
    g_psx_dispatch_depth = 0;
    mod_runtime_function_entry_context_save(&f.mod_ctx);
    f.saved_host_depth = s_snapshot_host_call_depth;
    g_exc_setjmp_epoch++;
    for (;;) {
        // Returns 0 when armed, then again with the jump's status: 1 when the handler left by an
        // escape, 2 when a state was loaded inside it. The signal mask is not saved.
        const int status = sigsetjmp(exception_jmpbuf, 0);
        if (status == 0) {
            g_cpu_hooks.dispatch(cpu, f.dispatch_pc);
            break;
        }
        // A jump skips the frames in between, so the counters and hook context they would have
        // unwound are reset by hand.
        mod_runtime_function_entry_context_restore(&f.mod_ctx);
        s_snapshot_host_call_depth = f.saved_host_depth;
        g_psx_dispatch_depth = 0;
        if (status != 2) {
            g_debug_hooks.log_restore_event(1, cpu->pc, static_cast<uint32_t>(status));
            break;
        }
        // A state was loaded inside the handler: continue at the restored PC.
        g_irqctx_ring[f.ring_index].restore_escapes++;
        g_debug_hooks.log_restore_event(1, cpu->pc, 2);
        // The loop arms the escape point again, so a further state load inside the same handler
        // works too.
        f.dispatch_pc = cpu->pc;
    }
    std::memcpy(&exception_jmpbuf, &f.saved_jmpbuf, sizeof(sigjmp_buf));
    g_exception_owner_fiber = f.saved_owner;
    g_pending_exception_longjmp = f.saved_pending;
    g_dirty_interp_active = f.saved_interp_active;
    if (f.cleared_resume_pc) g_dirty_safe_resume_pc = f.saved_resume_pc;
    g_exec_phase = f.saved_exec_phase;
    g_psx_dispatch_depth = f.saved_dispatch_depth;

    // 3.1 What the handler left behind.
    const uint32_t tcb_after = read_current_tcb();
    // Two null thread blocks do not count as the same thread.
    const bool same = f.tcb_before != 0 && f.tcb_before == tcb_after;
    const uint32_t exit_pc = cpu->pc;
    // Compared as physical addresses, so 0x80010000 and 0xA0010000 are the same place.
    const bool exit_at_epc = g_exception_real_epc != 0 && ((exit_pc ^ g_exception_real_epc) & 0x1FFFFFFFu) == 0;
    const bool outermost = f.prev_in_exception == 0;
    const uint32_t reason = g_exc_escape_reason;
    const bool left_by_return = reason == 1 || reason == 2;
    const bool sentinel = f.epc == PSX_EXCEPTION_SENTINEL;

    // 3.3 A handler that resumed its thread elsewhere hands over to the scheduler.
    bool resume_request = false;
    const bool no_saved_resume_pc = !f.cleared_resume_pc || f.saved_resume_pc == 0;
    // Only an outermost return on the same thread to a new address qualifies. The thread block's
    // word at +0x88 must hold that address too, which shows that the handler really moved the
    // thread.
    if (left_by_return && outermost && no_saved_resume_pc && f.epc != 0 && !sentinel && same && exit_pc != 0 &&
        exit_pc != f.epc && g_cpu_hooks.scheduler_can_resume_at(exit_pc) &&
        psx_read_word((tcb_after + 0x88) & 0x1FFFFFFFu) == exit_pc) {
        // Handlers step over a GTE command at EPC, so an exit at EPC + 4 past such an instruction
        // is an ordinary return and not a request to resume elsewhere.
        const bool skipped_gte = exit_pc == f.epc + 4 && (psx_read_word(f.epc) & 0xFE000000u) == 0x4A000000u;
        resume_request = !skipped_gte;
    }

    // 3.2 Restore rule.
    bool restore = reason == 3;
    // Mode 1 restores when the handler came back to EPC, mode 2 also wants the same thread, and
    // mode 3 asks for an escape on the same thread wherever it went. Any other mode restores only
    // for reason 3 or the sentinel case below.
    switch (env_same_thread_restore()) {
        case 1: restore = restore || exit_at_epc; break;
        case 2: restore = restore || (exit_at_epc && same); break;
        case 3: restore = restore || (left_by_return && same); break;
        default: break;
    }
    if (sentinel && left_by_return && same) {
        restore = true;
        // The sentinel is no place to continue, so the PC is replaced: 0 when no top-level resume
        // is active, otherwise the compiled resume address, or else the last interrupt check. If
        // both are 0 the PC stays as it is.
        if (!g_cpu_hooks.scheduler_top_level_resume_active()) {
            cpu->pc = 0;
        } else if (s_compiled_interrupt_resume_pc) {
            cpu->pc = s_compiled_interrupt_resume_pc;
        } else if (s_last_interrupt_check_pc) {
            cpu->pc = s_last_interrupt_check_pc;
        }
    }
    // Restoring here would overwrite the registers that the thread is about to resume with.
    if (resume_request) restore = false;
    if (restore) {
        // k0 belongs to exception handlers by MIPS convention, so in mode 1 a plain outermost
        // return lets the handler's value show through. The last test makes sure that the recorded
        // EPC is still this delivery's own.
        const bool keep_k0 = env_same_thread_restore() == 1 && reason == 1 && same && outermost && !sentinel &&
                             exit_pc == f.epc && f.epc == g_exception_real_epc;
        restore_registers(cpu, f, keep_k0, false);
    }

    // 3.4 Exit record and per-line totals.
    IrqCtxRecord& out = g_irqctx_ring[f.ring_index];
    const uint64_t exit_cycle = psx_get_cycle_count();
    out.exit_pc = exit_pc;
    out.exit_reason = reason;
    out.same_thread = same;
    out.restored = restore;
    // Read after the restore rule, so these are the values the interrupted code will see, not
    // always those the handler left.
    out.v0_exit = cpu->gpr[2];
    out.v1_exit = cpu->gpr[3];
    out.ra_exit = cpu->gpr[31];
    out.exit_cycle = exit_cycle;
    const uint64_t spent = exit_cycle - f.entry_cycle;
    g_exc_exits_total++;
    g_exc_cycles_total += spent;
    const uint32_t lines = pending_entry & 0x7FFu;
    for (uint32_t i = 0; i < 11; i++) {
        // Each pending line is charged the full time: with 0x5 pending, entries 0 and 2 both get
        // all of it, so the per-line sums can exceed the overall total.
        if (lines & (1u << i)) {
            g_exc_src_deliveries[i]++;
            g_exc_src_cycles[i] += spent;
        }
    }
    if (!lines) {
        // Slot 11 collects deliveries that had none of the eleven lines pending at entry.
        g_exc_src_deliveries[11]++;
        g_exc_src_cycles[11] += spent;
    }

    // 3.5 A handler that never executed RFE still leaves SR popped.
    if (!(cpu->cop0[kSR] & kSrIEc)) {
        const uint32_t s = cpu->cop0[kSR];
        cpu->cop0[kSR] = (s & ~0x3Fu) | ((s >> 2) & 0x0Fu);
    }
    g_rfe_escape_pending = 0;
    const uint32_t changethread = s_changethread_in_handler_switch;
    // Cleared before the exits below, so a request made in this handler cannot affect a later
    // delivery.
    s_changethread_in_handler_switch = 0;
    g_exc_escape_reason = 0;
    in_exception = f.prev_in_exception;
    if (exception_nest_depth > 0) exception_nest_depth--;

    // 3.6 Cooldown against a source nobody acknowledged; SIO traffic is never held back.
    const uint32_t pending_now = g_core_i_stat & g_core_i_mask;
    const uint64_t now = psx_get_cycle_count();
    // An unchanged I_STAT with something still pending means that the handler acknowledged
    // nothing, and the long wait keeps it from being entered again at once. This test comes first,
    // so the SIO case applies only when it fails.
    if (pending_now && g_core_i_stat == f.istat_entry) {
        post_exception_cooldown_until = now + 8192;
    } else if (((~g_core_i_stat & f.istat_entry) | pending_now) & 0x80u) {
        post_exception_cooldown_until = 0;
    } else {
        post_exception_cooldown_until = now + 128;
    }
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    if (resume_request && !g_overlay_hooks.shadow_native_thread_switch_bail()) {
        // Pending cycles are folded in before leaving, since the code that would have charged them
        // may not be returned to.
        core_fold_pending_cycles();
        s_compiled_interrupt_resume_pc = 0;
        g_dirty_interp_active = 0;
        psx_cpu_rfe_resume(cpu, exit_pc, f.epc);
    }

    // 3.7 A guest thread switch made inside the handler.
    if (outermost && g_cpu_hooks.hle_scheduler_enabled() && f.tcb_before && tcb_after && f.tcb_before != tcb_after &&
        (psx_read_word(tcb_after & 0x1FFFFFFFu) == 0x4000u || changethread) &&
        !g_overlay_hooks.shadow_native_thread_switch_bail()) {
        const uint32_t repc = g_exception_real_epc;
        // Guest calls are still open on the host stack, and an immediate switch would abandon
        // them.
        const bool nested = g_psx_dispatch_depth > 1 || g_call_unit_depth > 0;
        // Switches at once when deferral is off, no calls are open, the change was explicit, or
        // EPC is no usable resume point: zero, in the first 64 KB, misaligned, the sentinel or not
        // dispatchable.
        if (!env_defer_switch() || !nested || changethread || repc == 0 || (repc & 0x1FFF0000u) == 0 || (repc & 3u) ||
            repc == PSX_EXCEPTION_SENTINEL || !g_cpu_hooks.is_dispatchable(repc)) {
            g_debug_hooks.log_thread_event(0x1E, cpu, f.tcb_before, tcb_after, exit_pc);
            s_compiled_interrupt_resume_pc = 0;
            g_dirty_interp_active = 0;
            // The code below is for the deferred case only and relies on this call not coming
            // back.
            psx_cpu_scheduler_escape(1, tcb_after);
        }
        // Lets the old thread run on as if no switch had been made: its registers, SR, PC and
        // thread block all go back. The target is parked until core_complete_deferred_switch finds
        // a point where the thread can be left.
        restore_registers(cpu, f, false, false);
        cpu->cop0[kSR] = f.sr_entry;
        cpu->pc = repc;
        g_cpu_hooks.sched_set_current_tcb(cpu, f.tcb_before);
        s_defer_switch_from = f.tcb_before;
        s_defer_switch_target = tcb_after;
        s_defer_switch_pending = 1;
        s_compiled_interrupt_resume_pc = 0;
        g_debug_hooks.log_thread_event(0x1F, cpu, f.tcb_before, tcb_after, repc);
    }
}

}  // namespace irq

using namespace irq;

// ---- deferred thread switch and escapes ----

void core_complete_deferred_switch(CPUState* cpu, uint32_t pc) {
    // Finishes a switch that deliver parked, once the old thread reaches an address where it can
    // be resumed later.
    if (!s_defer_switch_pending || !g_cpu_hooks.hle_scheduler_enabled()) return;
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    // The request is stale if another thread has become current meanwhile, so it is logged and
    // dropped.
    if (!from || !target || g_cpu_hooks.sched_current_tcb(cpu) != from) {
        g_debug_hooks.log_thread_event(0x21, cpu, from, target, pc);
        s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
        return;
    }
    // Not a usable point to stop at; the request stays pending for a later call.
    if (!pc || (pc & 3u) || g_cosim_dirty_pump_site || !g_cpu_hooks.is_dispatchable(pc)) return;
    if (g_overlay_hooks.shadow_native_thread_switch_bail()) return;
    // Cleared before the escape, or the same switch would be tried again after it.
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    // The old thread must be saved at this PC before the target becomes current.
    g_cpu_hooks.sched_save_context(cpu, from, pc);
    g_cpu_hooks.sched_set_current_tcb(cpu, target);
    g_debug_hooks.log_thread_event(0x20, cpu, from, target, pc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_cpu_scheduler_escape(1, target);
}

// Notes that an RFE ran; the jump itself waits for psx_rfe_escape_check. Reason 3 is kept for now,
// because only that check looks at where the handler is going.
uint32_t psx_rfe_mark_escape() {
    g_rfe_escape_pending = 1;
    if (in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return in_exception;
}

void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending) return;
    if (in_exception) {
        // A return to the sentinel unwinds normally, and a fiber that does not own the escape
        // point must not jump to it.
        if (cpu->pc == PSX_EXCEPTION_SENTINEL || psx_fiber_current() != g_exception_owner_fiber) return;
        g_rfe_escape_pending = 0;
        // The handler chose a real address after all, so the forced register restore for an
        // unknown EPC no longer applies.
        if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
        g_overlay_hooks.shadow_escape_fixup(g_exc_setjmp_epoch);
        siglongjmp(exception_jmpbuf, 1);
    }
    g_rfe_escape_pending = 0;
    const uint32_t pc = cpu->pc;
    // Outside a handler, an RFE matters only when host frames are open beneath it. The jump is
    // handed to the scheduler only if the current thread block holds the same PC at +0x88.
    if ((g_psx_dispatch_depth > 1 || g_call_unit_depth > 0) && g_cpu_hooks.scheduler_can_resume_at(pc)) {
        const uint32_t tcb = read_current_tcb();
        if (((psx_read_word((tcb + 0x88) & 0x1FFFFFFFu) ^ pc) & 0x1FFFFFFFu) == 0 &&
            !g_overlay_hooks.shadow_native_thread_switch_bail()) {
            core_fold_pending_cycles();
            s_compiled_interrupt_resume_pc = 0;
            g_dirty_interp_active = 0;
            psx_cpu_rfe_resume(cpu, pc, 0);
        }
    }
}

// Ends the running handler by jumping to the escape point in deliver; status 1 leaves the handler,
// status 2 goes on inside it at the loaded PC.
void deferred_exception_longjmp(int status) {
    // With no delivery active, the jump buffer does not describe a live frame.
    if (exception_nest_depth == 0) psx_debug_fatal("exception escape with no guest handler running");
    g_overlay_hooks.shadow_escape_fixup(g_exc_setjmp_epoch);
    if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
        // The escape point lies on the owner fiber's stack: that fiber takes the escape itself when
        // its thread switch returns.
        g_pending_exception_longjmp = static_cast<uint32_t>(status);
        psx_fiber_switch(g_exception_owner_fiber);
        psx_debug_fatal("exception escape came back to a fiber that did not arm it");
    }
    siglongjmp(exception_jmpbuf, status);
}

void psx_exception_longjmp() {
    g_debug_hooks.log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    deferred_exception_longjmp(1);
}

void psx_restore_state_escape() {
    // With no handler running there is no escape point to unwind to, so the caller simply carries
    // on.
    if (!in_exception) return;
    g_debug_hooks.log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_exception_longjmp(2);
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    const uint64_t seq = g_irqctx_seq;
    // Walks back from the newest record, stopping at the ring size or at the first record ever
    // made: with three records it visits 2, 1 and 0.
    for (uint64_t back = 1; back <= kIrqCtxRingSize && back <= seq; back++) {
        const IrqCtxRecord& r = g_irqctx_ring[(seq - back) & (kIrqCtxRingSize - 1)];
        if (!r.vblank_pending) continue;
        std::fprintf(stderr,
                     "kestrivel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.entry_cycle), r.restored, r.same_thread, r.exit_reason,
                     r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        break;
    }
    std::fflush(stderr);
}
