// The quiet poll at a block boundary, in line: the chain between interpreted blocks makes it at
// nearly every block's end, where a call's entry, exit and moves of its arguments cost as much as
// its tests.
#pragma once

#include <cstdint>

#include "netplay/netplay_session.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/state_hooks.h"
#include "runtime/core/core_internal.h"
#include "runtime/core/interrupts_internal.h"

namespace irq {

// The switches under which every poll is the full check.
inline bool quiet_clock() {
    return !(g_psx_guest_time_frozen || g_psx_cyc_local_acc || g_ls_replay_active || g_event_step_conservative ||
             psx_in_device_service);
}

// No exception or deferred switch, each of which the full check attends to.
inline bool quiet_state() { return !(in_exception || s_defer_switch_pending); }

// Under netplay the full check first flushes a presentation the VBlank left waiting and ends early
// at two title PCs: the quiet poll stands in for it only where neither can happen. Asked while a
// match runs (g_netplay_match_live, which a poll reads once).
bool netplay_quiet_in_match(uint32_t pc);
// What the full check's netplay step leaves behind when it flushes nothing and asks for no
// delivery: the last-check PC, and the delivery test's count of why it said no (n > 0, in a match).
void netplay_quiet_records_in_match(uint32_t pc, uint32_t n);

inline bool netplay_quiet(bool netplay, uint32_t pc) { return !netplay || netplay_quiet_in_match(pc); }

[[gnu::always_inline]] inline void netplay_quiet_records(bool netplay, uint32_t pc, uint32_t n) {
    if (netplay && n != 0) [[unlikely]]
        netplay_quiet_records_in_match(pc, n);
}

// The records of n quiet polls that took the fast exit (fast_sr: its masked path). kSettled: the
// chain's switches stand quiet, the lockstep's held record among them.
template <bool kSettled = false>
[[gnu::always_inline]] inline void count_quiet(uint32_t n, bool fast_sr) {
    s_flush_on_exit = false;
    s_irq_path_entry += n;
    if (fast_sr)
        s_irq_path_fast_sr += n;
    else
        s_irq_path_fast_none += n;
    s_fast_maintenance += n;
    // Each finishes as the full check does without a delivery.
    if (!kSettled && g_ls_suppress_record > 0)
        g_ls_suppress_record = g_ls_suppress_record > int32_t(n) ? g_ls_suppress_record - int32_t(n) : 0;
}

// The fast exit the last quiet poll that answered 1 took, and where: a loop that stores every pass
// meets that exit again at each of its next polls, while asking anew right after that poll would
// find no store since it and so a wait on RAM worth a note.
extern int s_quiet_exit;
extern uint64_t s_quiet_exit_cycle;
extern uint32_t s_quiet_exit_pc;

}  // namespace irq

// The block-boundary poll at pc (psx_interrupts_checked_at_current_cycle, then psx_check_interrupts)
// where it can deliver nothing and owes nothing else (no device service in the fold, no maintenance
// turn, no exception or deferred switch, an idle note only where it moves no more than the
// detector's tracking, and then only with loads_settled: no delayed load waits, so that the
// load-delay flush the poll comes after moves no register): returns 2 when the check at pc was made
// on this cycle already, 1 having done exactly what the check would (fold the batch, count the
// check, the note), 0 having done nothing but perhaps the fold: the full poll is needed. Batched
// cycles only (no shard accumulator).
namespace irq {
// The quiet poll's fast exit (exit 1: its masked path).
template <bool kSettled>
[[gnu::always_inline]] inline int quiet_exit(uint32_t pc, int exit, bool netplay) {
    psx_cyc_fold_short_of_service();
    count_quiet<kSettled>(1, exit == 1);
    netplay_quiet_records(netplay, pc, 1);
    s_quiet_exit = exit;
    s_quiet_exit_cycle = psx_cycle_count;
    s_quiet_exit_pc = pc;
    return 1;
}

// The quiet poll from its idle note on, where nothing is pending (kSettled: the whole skip's switch off). A note that passes nothing is all
// the nothing-pending path does besides its records. The full check notes after the load-delay
// flush: the registers must stand as it leaves them.
template <bool kSettled>
[[gnu::always_inline]] inline int quiet_noted(CPUState* cpu, uint32_t pc, bool may_note, bool netplay) {
    const int note = kSettled ? core_idle_quiet_note_unskipped(cpu, pc, may_note) : core_idle_quiet_note(cpu, pc, may_note);
    if (note < 0) return 0;
    if (note > 0) {
        count_quiet<kSettled>(1, false);
        s_last_interrupt_check_pc = pc;
        s_last_interrupt_check_cycle = psx_cycle_count;
        return 1;
    }
    return quiet_exit<kSettled>(pc, 0, netplay);
}

// The quiet poll; kPlain: where it would call out (a match runs, the whole skip's switch is on or
// not read yet, the detector or the RAM-wait pass wants a note) it answers -1 having done nothing,
// so that a caller without calls of its own keeps its registers unsaved. kSettled (plain only): the
// chain's switches stand quiet (quiet_switches.h) and the whole skip's switch is off, so that none
// of them is tested.
template <bool kPlain, bool kSettled = false>
[[gnu::always_inline]] inline int quiet_poll(CPUState* cpu, uint32_t pc, bool loads_settled) {
    static_assert(kPlain || !kSettled);
    if (!kSettled && !quiet_clock()) return 0;
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (s_last_interrupt_check_cycle == now && ((s_last_interrupt_check_pc ^ pc) & 0x1FFFFFFFu) == 0) return 2;
    if (now >= psx_next_service_cycle) return 0;
    if (!kSettled && (!quiet_state() || g_psx_savestate_pending)) return 0;
    const bool netplay = !kSettled && g_netplay_match_live != 0;
    if constexpr (kPlain) {
        if (netplay) return -1;
    } else if (!netplay_quiet(netplay, pc)) {
        return 0;
    }
    if (((s_fast_maintenance + 1) & 0x3FFFu) == 0) return 0;
    const uint32_t sr = cpu->cop0[kSR];
    const bool hw_pending = (g_core_i_stat & g_core_i_mask) != 0;
    if (!hw_pending || ((sr & kSrIEc) && (sr & kSrIM2))) {
        if (hw_pending || (sr & cpu->cop0[kCause] & 0x300u)) return 0;
        if constexpr (kPlain) {
            // core_idle_quiet_note where it answers 0 without a call; a RAM wait that wants its
            // note has changed nothing when it says so.
            (void)loads_settled;
            if ((!kSettled && g_idle_skip_enabled != 0) || g_mmio_event_wait_reads != g_idle_waits_noted) return -1;
            if (core_ram_wait_wanted()) return -1;
            return quiet_exit<kSettled>(pc, 0, false);
        } else {
            return quiet_noted<false>(cpu, pc, loads_settled && !netplay && !s_resume_slot.armed, netplay);
        }
    }
    return quiet_exit<kSettled>(pc, 1, !kPlain && netplay);
}
}  // namespace irq

[[gnu::always_inline]] inline int psx_check_interrupts_quiet(CPUState* cpu, uint32_t pc, bool loads_settled) {
    return irq::quiet_poll<false>(cpu, pc, loads_settled);
}

// psx_check_interrupts_quiet where it makes no call: -1 where it would make one, having done
// nothing (the caller then asks psx_check_interrupts_quiet).
[[gnu::always_inline]] inline int psx_check_interrupts_quiet_plain(CPUState* cpu, uint32_t pc, bool loads_settled) {
    return irq::quiet_poll<true>(cpu, pc, loads_settled);
}

// psx_check_interrupts_quiet_plain where the chain's switches stand quiet and the whole skip's
// switch is off; -1 only where the detector or the RAM-wait pass wants a note, which
// psx_check_interrupts_quiet_noted then makes.
[[gnu::always_inline]] inline int psx_check_interrupts_quiet_settled(CPUState* cpu, uint32_t pc) {
    return irq::quiet_poll<true, true>(cpu, pc, false);
}
[[gnu::always_inline]] inline int psx_check_interrupts_quiet_noted(CPUState* cpu, uint32_t pc, bool loads_settled) {
    return irq::quiet_noted<true>(cpu, pc, loads_settled && !irq::s_resume_slot.armed, false);
}
