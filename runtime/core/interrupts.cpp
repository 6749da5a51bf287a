// Interrupt controller, the poll point, and exception delivery with its escapes.
#include "psx/interrupts.h"
#include "psx/state_section.h"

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
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_hooks.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "runtime/core/core_internal.h"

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
uint32_t g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
IrqCtxRecord g_irqctx_ring[kIrqCtxRingSize];
uint64_t g_irqctx_seq = 0;

namespace {

constexpr uint32_t kSR = 12, kCause = 13, kEpc = 14, kTarget = 6;
constexpr uint32_t kSrIEc = 0x1u, kSrIM2 = 0x400u, kSrBEV = 1u << 22;
constexpr uint32_t kMaxNest = 4;

uint32_t* s_cause_ptr = nullptr;

uint32_t in_exception = 0;
int32_t exception_nest_depth = 0;
uint64_t post_exception_cooldown_until = 0;
uint32_t s_last_interrupt_check_pc = 0;
uint64_t s_last_interrupt_check_cycle = ~0ull;
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_defer_switch_pending = 0, s_defer_switch_from = 0, s_defer_switch_target = 0;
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
InterruptsResumeTiming s_resume_timing;

// A delay-slot entry armed around one check.
struct DelaySlotArm {
    uint32_t armed, slot_pc, target, cause_bits;
};
DelaySlotArm s_ds = {0, 0, 0, 0};

// Per-delivery state. Static storage, indexed by nesting level, so that nothing in a frame a
// non-local jump crosses needs restoring by the compiler.
struct DeliveryFrame {
    uint32_t gpr[32], hi, lo, sr_entry;
    uint32_t tcb_before, prev_in_exception, istat_entry, epc, candidate;
    uint32_t dispatch_pc;
    uint64_t entry_cycle, ring_index;
    sigjmp_buf saved_jmpbuf;
    void* saved_owner;
    uint32_t saved_pending, saved_interp_active, saved_exec_phase, saved_resume_pc, cleared_resume_pc;
    int32_t saved_dispatch_depth;
    uint32_t saved_host_depth;
    ModHookContext mod_ctx;
};
DeliveryFrame s_frames[kMaxNest];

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

uint32_t resume_context_pc() {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

uint32_t read_current_tcb() {
    const uint32_t ptr = psx_read_word(0x108);
    return ptr ? psx_read_word(ptr & 0x1FFFFFFFu) : 0;
}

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
    if (!delivered && g_ls_suppress_record > 0) g_ls_suppress_record--;
    if (s_flush_on_exit && !s_defer_switch_pending) g_psx_devices.gpu_vblank_flush_present();
}

// Gates in order; 0 when the interrupt may be taken now.
uint16_t gate_reason(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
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
    if (post_exception_cooldown_until) {
        if (psx_get_cycle_count() < post_exception_cooldown_until) return 2;
        post_exception_cooldown_until = 0;
    }
    if (!in_exception && !(sr & kSrIEc)) return 3;
    const bool hw = (g_core_i_stat & g_core_i_mask & 0x7FFu) && (sr & kSrIM2);
    const bool sw = (sr & cpu->cop0[kCause] & 0x300u) != 0;
    if (!hw && !sw) return 4;
    return 0;
}

void restore_registers(CPUState* cpu, const DeliveryFrame& f, bool keep_k0, bool keep_k1) {
    const uint32_t k0 = cpu->gpr[26], k1 = cpu->gpr[27];
    std::memcpy(cpu->gpr, f.gpr, sizeof f.gpr);
    cpu->hi = f.hi;
    cpu->lo = f.lo;
    if (keep_k0) cpu->gpr[26] = k0;
    if (keep_k1) cpu->gpr[27] = k1;
}

void deliver(CPUState* cpu) {
    if (exception_nest_depth >= static_cast<int32_t>(kMaxNest)) psx_debug_fatal("interrupt delivery nested too deep");
    DeliveryFrame& f = s_frames[exception_nest_depth];
    const uint32_t pending_entry = g_core_i_stat & g_core_i_mask;

    // Bookkeeping and the IRQ context record.
    g_debug_hooks.event_ring_record(EV_IRQ_DELIVER, pending_entry);
    g_irq_deliver_count++;
    if (pending_entry & 1u) g_vblank_deliver_count++;
    if (pending_entry & 4u) g_cdrom_deliver_count++;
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
    if (s_ds.armed) {
        cause |= s_ds.cause_bits;
        cpu->cop0[kTarget] = s_ds.target;
        s_ds.armed = 0;
    }
    cpu->cop0[kCause] = cause;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;

    // Push the interrupt-enable / kernel-mode stack.
    const uint32_t sr = cpu->cop0[kSR];
    f.sr_entry = sr;
    cpu->cop0[kSR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);

    // EPC: where the interrupted code resumes, or the sentinel when no resumable PC is known.
    uint32_t cand = resume_context_pc();
    if (!cand && g_cpu_hooks.scheduler_top_level_resume_active()) cand = cpu->pc;
    f.candidate = cand;
    const uint32_t phys = cand & 0x1FFFFFFFu;
    const bool valid =
        cand != 0 && !(cand & 3u) &&
        (phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys < 0x1FC80000u && g_cpu_hooks.is_dispatchable(cand)));
    if (valid) {
        f.epc = cand;
        g_exc_escape_reason = 0;
    } else {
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
        f.dispatch_pc = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFFu)));
        const uint32_t rt = (w1 >> 16) & 31u;
        if (rt) cpu->gpr[rt] = f.dispatch_pc;
    }

    // Run the handler nested under the escape point.
    f.saved_owner = g_exception_owner_fiber;
    f.saved_pending = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    f.saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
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
    g_psx_dispatch_depth = 0;
    mod_runtime_function_entry_context_save(&f.mod_ctx);
    f.saved_host_depth = s_snapshot_host_call_depth;
    g_exc_setjmp_epoch++;
    for (;;) {
        const int status = sigsetjmp(exception_jmpbuf, 0);
        if (status == 0) {
            g_cpu_hooks.dispatch(cpu, f.dispatch_pc);
            break;
        }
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
    const bool same = f.tcb_before != 0 && f.tcb_before == tcb_after;
    const uint32_t exit_pc = cpu->pc;
    const bool exit_at_epc = g_exception_real_epc != 0 && ((exit_pc ^ g_exception_real_epc) & 0x1FFFFFFFu) == 0;
    const bool outermost = f.prev_in_exception == 0;
    const uint32_t reason = g_exc_escape_reason;
    const bool left_by_return = reason == 1 || reason == 2;
    const bool sentinel = f.epc == PSX_EXCEPTION_SENTINEL;

    // 3.3 A handler that resumed its thread elsewhere hands over to the scheduler.
    bool resume_request = false;
    const bool no_saved_resume_pc = !f.cleared_resume_pc || f.saved_resume_pc == 0;
    if (left_by_return && outermost && no_saved_resume_pc && f.epc != 0 && !sentinel && same && exit_pc != 0 &&
        exit_pc != f.epc && g_cpu_hooks.scheduler_can_resume_at(exit_pc) &&
        psx_read_word((tcb_after + 0x88) & 0x1FFFFFFFu) == exit_pc) {
        const bool skipped_gte = exit_pc == f.epc + 4 && (psx_read_word(f.epc) & 0xFE000000u) == 0x4A000000u;
        resume_request = !skipped_gte;
    }

    // 3.2 Restore rule.
    bool restore = reason == 3;
    switch (env_same_thread_restore()) {
        case 1: restore = restore || exit_at_epc; break;
        case 2: restore = restore || (exit_at_epc && same); break;
        case 3: restore = restore || (left_by_return && same); break;
        default: break;
    }
    if (sentinel && left_by_return && same) {
        restore = true;
        if (!g_cpu_hooks.scheduler_top_level_resume_active()) {
            cpu->pc = 0;
        } else if (s_compiled_interrupt_resume_pc) {
            cpu->pc = s_compiled_interrupt_resume_pc;
        } else if (s_last_interrupt_check_pc) {
            cpu->pc = s_last_interrupt_check_pc;
        }
    }
    if (resume_request) restore = false;
    if (restore) {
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
    out.v0_exit = cpu->gpr[2];
    out.v1_exit = cpu->gpr[3];
    out.ra_exit = cpu->gpr[31];
    out.exit_cycle = exit_cycle;
    const uint64_t spent = exit_cycle - f.entry_cycle;
    g_exc_exits_total++;
    g_exc_cycles_total += spent;
    const uint32_t lines = pending_entry & 0x7FFu;
    for (uint32_t i = 0; i < 11; i++) {
        if (lines & (1u << i)) {
            g_exc_src_deliveries[i]++;
            g_exc_src_cycles[i] += spent;
        }
    }
    if (!lines) {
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
    s_changethread_in_handler_switch = 0;
    g_exc_escape_reason = 0;
    in_exception = f.prev_in_exception;
    if (exception_nest_depth > 0) exception_nest_depth--;

    // 3.6 Cooldown against a source nobody acknowledged; SIO traffic is never held back.
    const uint32_t pending_now = g_core_i_stat & g_core_i_mask;
    const uint64_t now = psx_get_cycle_count();
    if (pending_now && g_core_i_stat == f.istat_entry) {
        post_exception_cooldown_until = now + 8192;
    } else if (((~g_core_i_stat & f.istat_entry) | pending_now) & 0x80u) {
        post_exception_cooldown_until = 0;
    } else {
        post_exception_cooldown_until = now + 128;
    }
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    if (resume_request && !g_overlay_hooks.shadow_native_thread_switch_bail()) {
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
        const bool nested = g_psx_dispatch_depth > 1 || g_call_unit_depth > 0;
        if (!env_defer_switch() || !nested || changethread || repc == 0 || (repc & 0x1FFF0000u) == 0 || (repc & 3u) ||
            repc == PSX_EXCEPTION_SENTINEL || !g_cpu_hooks.is_dispatchable(repc)) {
            g_debug_hooks.log_thread_event(0x1E, cpu, f.tcb_before, tcb_after, exit_pc);
            s_compiled_interrupt_resume_pc = 0;
            g_dirty_interp_active = 0;
            psx_cpu_scheduler_escape(1, tcb_after);
        }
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

// The idle detector's note; a wait it passed was where the debug server got answered many times a
// frame, so one poll stands in for those.
void note_idle(CPUState* cpu, uint32_t pc) {
    const uint64_t skips = g_idle_skip_count;
    psx_idle_note_check(cpu, pc);
    if (g_idle_skip_count != skips) g_debug_hooks.poll();
}

// Full check and evaluation; returns true when an interrupt was delivered.
bool full_check(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
    s_last_interrupt_check_pc = resume_context_pc();
    s_last_interrupt_check_cycle = psx_get_cycle_count();
    g_ls_suppress_record++;
    total_checks++;
    const bool periodic = (total_checks & 0x3FFFu) == 0;
    if (periodic) g_debug_hooks.poll();
    const bool fast_lane = !in_exception && !s_defer_switch_pending && (g_core_i_stat & g_core_i_mask & 0x7FFu) &&
                           (sr & kSrIEc) && (sr & kSrIM2);
    if (fast_lane) {
        if (periodic || g_psx_savestate_pending) {
            maintenance_polls(cpu, s_last_interrupt_check_pc);
            if (!periodic) g_debug_hooks.poll();
        }
    } else {
        interrupts_service_scheduled_events();
        if (!(g_core_i_stat & g_core_i_mask) && !(cpu->cop0[kSR] & cpu->cop0[kCause] & 0x300u))
            note_idle(cpu, s_last_interrupt_check_pc);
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
    const bool pending = (g_core_i_stat & g_core_i_mask) || (cpu->cop0[kSR] & cpu->cop0[kCause] & 0x300u);
    if (!pending) return false;
    const uint16_t reason = gate_reason(cpu);
    gate_event(reason);
    if (reason) return false;
    const uint32_t pc = s_ds.armed ? s_ds.slot_pc : resume_context_pc();
    if (source_gpu_runtime_active() && !psx_irq_opcode_eligible(pc)) return false;
    deliver(cpu);
    return true;
}

}  // namespace

// ---- interrupt controller ----

void psx_irq_raise(uint32_t line, uint32_t tag) {
    g_core_i_stat |= 1u << (line & 31u);
    psx_irq_refresh_cause_ip2();
    g_debug_hooks.device_trace_note(line, tag);
}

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
        if (hw_pending && !((sr & kSrIEc) && (sr & kSrIM2))) {
            s_irq_path_fast_sr++;
            fast_exit = true;
        } else if (!hw_pending && !(sr & cpu->cop0[kCause] & 0x300u)) {
            bool became_pending = false;
            if (psx_idle_note_wanted()) {
                s_last_interrupt_check_pc = resume_context_pc();
                s_last_interrupt_check_cycle = psx_get_cycle_count();
                const uint64_t passes = g_idle_skip_count + g_ram_wait_count;
                note_idle(cpu, s_last_interrupt_check_pc);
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
            s_fast_maintenance++;
            if ((s_fast_maintenance & 0x3FFFu) == 0 || g_psx_savestate_pending || passed) {
                maintenance_polls(cpu, s_compiled_interrupt_resume_pc);
                g_debug_hooks.poll();
            }
            finish_check(false);
            return;
        }
    }

    if (in_exception && !(cpu->cop0[kSR] & kSrIEc)) {
        finish_check(false);
        return;
    }
    const bool delivered = full_check(cpu);
    finish_check(delivered);
}

namespace {
// The switches under which every poll is the full check.
bool quiet_clock() {
    return !(g_psx_guest_time_frozen || g_psx_cyc_local_acc || g_ls_replay_active || g_event_step_conservative ||
             psx_in_device_service);
}

// No exception or deferred switch, each of which the full check attends to.
bool quiet_state() { return !(in_exception || s_defer_switch_pending); }

// Under netplay the full check first flushes a presentation the VBlank left waiting and ends early
// at two title PCs: the quiet poll stands in for it only where neither can happen.
bool netplay_quiet(uint32_t pc) {
    if (!psx_netplay_active()) return true;
    return !g_psx_devices.gpu_vblank_present_pending() && pc != 0x8006CD54u && pc != 0x800768C8u;
}

// What the full check's netplay step leaves behind when it flushes nothing and asks for no
// delivery: the last-check PC, and the delivery test's count of why it said no.
void netplay_quiet_records(uint32_t pc, uint32_t n) {
    if (!psx_netplay_active() || n == 0) return;
    if (pc) s_last_interrupt_check_pc = pc;
    if (!(g_core_i_stat & g_core_i_mask & 0x7FFu))
        s_skip_none += n;
    else
        s_skip_sr += n;
}

// The full check's fast exit when it would note nothing for idle skipping: 1 through its masked
// path, 0 through its nothing-pending path, -1 where the full check has more to do.
int quiet_exit(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[kSR];
    const bool hw_pending = (g_core_i_stat & g_core_i_mask) != 0;
    const bool fast_sr = hw_pending && !((sr & kSrIEc) && (sr & kSrIM2));
    if (!fast_sr && (hw_pending || (sr & cpu->cop0[kCause] & 0x300u) || psx_idle_note_wanted())) return -1;
    return fast_sr ? 1 : 0;
}

// The records of n quiet polls that took the fast exit (fast_sr: its masked path).
void count_quiet(uint32_t n, bool fast_sr) {
    s_flush_on_exit = false;
    s_irq_path_entry += n;
    if (fast_sr)
        s_irq_path_fast_sr += n;
    else
        s_irq_path_fast_none += n;
    s_fast_maintenance += n;
    // Each finishes as the full check does without a delivery.
    if (g_ls_suppress_record > 0)
        g_ls_suppress_record = g_ls_suppress_record > int32_t(n) ? g_ls_suppress_record - int32_t(n) : 0;
}

bool s_repeat_fast_sr = false;
uint32_t s_repeat_pc = 0;
}  // namespace

int psx_check_interrupts_quiet(CPUState* cpu, uint32_t pc) {
    if (!quiet_clock()) return 0;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (s_last_interrupt_check_cycle == now && ((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return 2;
    if (now >= psx_next_service_cycle) return 0;
    if (!quiet_state() || g_psx_savestate_pending || !netplay_quiet(pc)) return 0;
    if (((s_fast_maintenance + 1) & 0x3FFFu) == 0) return 0;
    const int exit = quiet_exit(cpu);
    if (exit < 0) return 0;
    psx_cyc_fold_short_of_service();
    count_quiet(1, exit == 1);
    netplay_quiet_records(pc, 1);
    return 1;
}

uint32_t psx_check_interrupts_quiet_repeats(CPUState* cpu, uint32_t pc) {
    if (!quiet_clock() || !quiet_state() || !netplay_quiet(pc)) return 0;
    // Later calls come at later or equal counts: none of them can be the last full check's.
    if (((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0 &&
        s_last_interrupt_check_cycle >= psx_cycle_count + g_psx_cyc_batch)
        return 0;
    const int exit = quiet_exit(cpu);
    if (exit < 0) return 0;
    s_repeat_fast_sr = exit == 1;
    s_repeat_pc = pc;
    // Each call counts a maintenance turn and refuses the one that would bring it round.
    const uint32_t turn = (s_fast_maintenance + 1) & 0x3FFFu;
    return turn ? 0x4000u - turn : 0;
}

void psx_check_interrupts_quiet_repeated(uint32_t n) {
    if (n) count_quiet(n, s_repeat_fast_sr);
    netplay_quiet_records(s_repeat_pc, n);
}

void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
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
    return s_last_interrupt_check_cycle == psx_get_cycle_count() &&
           ((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

int psx_check_interrupts_delay_slot(CPUState* cpu, uint32_t delay_slot_pc, uint32_t branch_target, int taken,
                                    uint32_t delay_slot_word) {
    if (source_gpu_runtime_active() && (delay_slot_word >> 26) == 0x12u) return 0;
    const uint32_t branch_pc = delay_slot_pc - 4;
    cpu->pc = branch_pc;
    g_debug_hooks.publish_note(3, branch_pc, delay_slot_pc);
    s_ds.armed = 1;
    s_ds.slot_pc = delay_slot_pc;
    s_ds.target = branch_target;
    s_ds.cause_bits = 0x80000000u | (taken ? 0x40000000u : 0) | (((delay_slot_word >> 26) & 3u) << 28);
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const uint32_t saved_compiled = s_compiled_interrupt_resume_pc;
    g_dirty_safe_resume_pc = branch_pc;
    s_compiled_interrupt_resume_pc = branch_pc;
    const uint64_t before = g_irq_deliver_count;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_resume;
    s_compiled_interrupt_resume_pc = saved_compiled;
    s_ds.armed = 0;
    if (g_irq_deliver_count == before) return 0;
    if (cpu->pc == 0) cpu->pc = branch_pc;
    return 1;
}

int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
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
    if (!psx_peek_word(pc, &word)) return 1;
    return (word >> 26) == 0x12u ? 0 : 1;
}

int psx_interrupt_cooldown_active() {
    return post_exception_cooldown_until != 0 && psx_get_cycle_count() < post_exception_cooldown_until;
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
    if (g_psx_dispatch_depth > 1 || pc == 0 || in_exception || g_call_unit_depth > 0 || (pc & 3u) ||
        g_dirty_safe_resume_pc == 0 || ((g_dirty_safe_resume_pc ^ pc) & 0x1FFFFFFFu) != 0) {
        return 0;
    }
    return (site >= 1 && site <= 4) || site == 6 ? 1 : 0;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

void psx_snapshot_host_call_begin() { s_snapshot_host_call_depth++; }
uint32_t psx_snapshot_host_call_end() {
    if (s_snapshot_host_call_depth > 0) s_snapshot_host_call_depth--;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
uint32_t psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(uint32_t depth) { s_snapshot_host_call_depth = depth; }

void psx_get_freeze_diag(uint64_t* checks, uint32_t* dcount, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks) {
    if (checks) *checks = total_checks;
    if (dcount) *dcount = dispatch_count;
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) {
        const uint64_t now = psx_get_cycle_count();
        *cooldown_left = post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0;
    }
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* path_entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* eval, uint64_t* deliver_count) {
    if (path_entry) *path_entry = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (deliver_count) *deliver_count = g_irq_deliver_count;
}

void interrupts_resume_timing_get(InterruptsResumeTiming* out) {
    if (!out) return;
    out->cooldown_until = post_exception_cooldown_until;
    core_sio_watch_get(&out->last_sio_seq_seen, &out->last_sio_progress_cycle);
    out->defer_switch_from = s_defer_switch_from;
    out->defer_switch_target = s_defer_switch_target;
    out->defer_switch_pending = s_defer_switch_pending;
}

void interrupts_resume_timing_set(const InterruptsResumeTiming* in) {
    if (!in) return;
    s_resume_timing = *in;
    s_resume_timing_supplied = true;
}

namespace {
// The timing section: the field clock and pending rises of the reference models, then the SIO watch, the cooldown, the delay-slot arm and the deferred
// thread switch.
struct TimingWire {
    uint32_t field[5] = {0, 0, 0, 0, 0};
    uint32_t seq = 0;
    uint64_t progress = 0, cooldown = 0;
    uint32_t slot_pc = 0, target = 0, cause = 0, from = 0, to = 0, pending = 0;
};
void timing_wire_fields(StateSection& io, TimingWire& w) {
    io.field(w.field);
    io.field(w.seq);
    io.field(w.progress);
    io.field(w.cooldown);
    io.field(w.slot_pc);
    io.field(w.target);
    io.field(w.cause);
    io.field(w.from);
    io.field(w.to);
    io.field(w.pending);
}
}  // namespace

uint32_t interrupts_timing_wire_bytes() { return 64; }

uint8_t* interrupts_timing_wire_write(uint8_t* buffer) {
    if (!buffer) return nullptr;
    TimingWire w;
    reference_timing_field_words(w.field);
    core_sio_watch_get(&w.seq, &w.progress);
    w.cooldown = post_exception_cooldown_until;
    if (s_ds.armed) {
        w.slot_pc = s_ds.slot_pc;
        w.target = s_ds.target;
        w.cause = s_ds.cause_bits;
    }
    w.from = s_defer_switch_from;
    w.to = s_defer_switch_target;
    w.pending = s_defer_switch_pending;
    StateSection io = StateSection::writing(buffer, 64);
    timing_wire_fields(io, w);
    return buffer + 64;
}

int interrupts_timing_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != 64) return 0;
    TimingWire w;
    StateSection io = StateSection::reading(buffer, size);
    timing_wire_fields(io, w);
    if (!io.consumed_all()) return 0;
    reference_timing_set_field_words(w.field);
    InterruptsResumeTiming t{};
    t.last_sio_seq_seen = w.seq;
    t.last_sio_progress_cycle = w.progress;
    t.cooldown_until = w.cooldown;
    t.defer_switch_from = w.from;
    t.defer_switch_target = w.to;
    t.defer_switch_pending = w.pending ? 1u : 0u;
    s_ds = DelaySlotArm{(w.slot_pc | w.target | w.cause) ? 1u : 0u, w.slot_pc, w.target, w.cause};
    post_exception_cooldown_until = t.cooldown_until;
    core_sio_watch_set(t.last_sio_seq_seen, t.last_sio_progress_cycle);
    s_defer_switch_from = t.defer_switch_from;
    s_defer_switch_target = t.defer_switch_target;
    s_defer_switch_pending = t.defer_switch_pending;
    interrupts_resume_timing_set(&t);
    return 1;
}

int interrupts_source_irq_slot_live() { return s_ds.armed && (s_ds.slot_pc | s_ds.target | s_ds.cause_bits) ? 1 : 0; }

int interrupts_timing_perturb(const char* name) {
    if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
    post_exception_cooldown_until = psx_get_cycle_count() + 1000000u;
    return 1;
}

void core_reset_dispatch_count() { dispatch_count = 0; }

void core_exceptions_reset() {
    g_pending_exception_longjmp = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
}

namespace {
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
    s_resume_timing_supplied = false;
    reference_timing_select();
    core_video_timing_reset();
    // Power-on: no CPU attached yet. The machine's CPU hands its Cause register over after this
    // (psx_irq_set_cause_ptr); one of an earlier machine may be gone.
    s_cause_ptr = nullptr;
}

void interrupts_resync_after_restore() {
    clear_handler_state();
    s_fast_maintenance = 0;
    total_checks = 0;
    g_ls_suppress_record = 0;
    core_sio_watch_set(g_psx_devices.sio_get_seq(), psx_get_cycle_count());
    g_psx_devices.gpu_vblank_clear_deferred_present();
    if (s_resume_timing_supplied) {
        post_exception_cooldown_until = s_resume_timing.cooldown_until;
        core_sio_watch_set(s_resume_timing.last_sio_seq_seen, s_resume_timing.last_sio_progress_cycle);
        s_defer_switch_from = s_resume_timing.defer_switch_from;
        s_defer_switch_target = s_resume_timing.defer_switch_target;
        s_defer_switch_pending = s_resume_timing.defer_switch_pending;
        s_resume_timing_supplied = false;
    }
}

// ---- deferred thread switch and escapes ----

void core_complete_deferred_switch(CPUState* cpu, uint32_t pc) {
    if (!s_defer_switch_pending || !g_cpu_hooks.hle_scheduler_enabled()) return;
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
    if (!from || !target || g_cpu_hooks.sched_current_tcb(cpu) != from) {
        g_debug_hooks.log_thread_event(0x21, cpu, from, target, pc);
        s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
        return;
    }
    if (!pc || (pc & 3u) || g_cosim_dirty_pump_site || !g_cpu_hooks.is_dispatchable(pc)) return;
    if (g_overlay_hooks.shadow_native_thread_switch_bail()) return;
    s_defer_switch_pending = s_defer_switch_from = s_defer_switch_target = 0;
    g_cpu_hooks.sched_save_context(cpu, from, pc);
    g_cpu_hooks.sched_set_current_tcb(cpu, target);
    g_debug_hooks.log_thread_event(0x20, cpu, from, target, pc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_cpu_scheduler_escape(1, target);
}

uint32_t psx_rfe_mark_escape() {
    g_rfe_escape_pending = 1;
    if (in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    return in_exception;
}

void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending) return;
    if (in_exception) {
        if (cpu->pc == PSX_EXCEPTION_SENTINEL || psx_fiber_current() != g_exception_owner_fiber) return;
        g_rfe_escape_pending = 0;
        if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
        g_overlay_hooks.shadow_escape_fixup(g_exc_setjmp_epoch);
        siglongjmp(exception_jmpbuf, 1);
    }
    g_rfe_escape_pending = 0;
    const uint32_t pc = cpu->pc;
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

void deferred_exception_longjmp(int status) {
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
    if (!in_exception) return;
    g_debug_hooks.log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    deferred_exception_longjmp(2);
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    const uint64_t seq = g_irqctx_seq;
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
