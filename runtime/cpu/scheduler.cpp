// The guest main loop and the HLE thread scheduler: a thread switch saves the running thread into
// its control block in guest RAM and escapes to the loop, which resumes the target from its block.
#include <cstdio>

#include "lockstep_internal.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/state_section.h"
#include "psx/switches.h"
#include "psx/overlay_hooks.h"
#include "psx/traps.h"

// Every guest thread runs on one host stack, and g_sched_escape tells the loop in
// psx_scheduler_run what to run next. A switch outside an exception saves the running context,
// moves the guest's current-TCB pointer, fills that record and jumps back to the loop, so the
// record must be complete before the jump. The loop then either takes the PC from the record
// (reason 2) or loads the current TCB, and dispatches. Inside an exception a switch only edits
// guest memory and lets kernel_return load the new thread. The two rings and the event hook record
// this traffic, and a small state section carries the return TCB across snapshots.
sigjmp_buf g_scheduler_jmpbuf;
// Holds reason, target TCB and PC. Reason 1 loads the current TCB, 2 resumes at the PC, 3 and 4
// make psx_scheduler_run return, 5 crashes, and 0 means nothing is pending.
SchedEscape g_sched_escape = {0, 0, 0};
uint32_t g_in_scheduler_run = 0, g_sched_resume_armed = 0, g_sched_top_level_resume = 0, g_sched_restore_edge_check = 0,
         g_return_to_lobby_req = 0, g_sched_return_tcb = 0;
// The sequence number counts on without wrapping to the ring size and its low 8 bits pick the
// slot, so record 256 overwrites record 0.
ThreadCtxRecord g_thread_ctx_ring[256];
uint64_t g_thread_ctx_ring_seq = 0;
SchedEscapeRecord g_sched_escape_ring[256];
uint64_t g_sched_escape_seq = 0;

namespace {
// -1 means not decided yet; psx_hle_scheduler_enabled settles it on its first call.
int s_hle_sched = -1;
int s_hle_sched_default = 1;
ChangeThreadInHandlerStats s_ct;

void sat_inc(uint32_t& v) {
    if (v != 0xFFFFFFFF) ++v;
}

// The sentinel marks an exception return and is no guest address, so a thread holding it as its
// resume PC could not be continued. Both the save and the restore check for it.
void fatal_sentinel(uint32_t tcb, const char* where) {
    char msg[160];
    snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
             PSX_EXCEPTION_SENTINEL, tcb, where);
    trap_crash(msg);
}

// Kind 0 is a save and kind 1 a restore.
void note_ctx(CPUState* cpu, uint8_t kind, uint32_t tcb, uint32_t resume) {
    ThreadCtxRecord& r = g_thread_ctx_ring[g_thread_ctx_ring_seq & 0xFF];
    r = {uint32_t(g_thread_ctx_ring_seq),
         uint32_t(debug_frame_count()),
         kind,
         tcb,
         resume,
         cpu->gpr[29],
         cpu->gpr[31],
         cpu->cop0[COP0_SR],
         cpu->cop0[COP0_EPC]};
    ++g_thread_ctx_ring_seq;
}

void note_escape(CPUState* cpu, uint32_t kind, uint32_t from, uint32_t to, uint32_t resume) {
    SchedEscapeRecord& r = g_sched_escape_ring[g_sched_escape_seq & 0xFF];
    r = {uint32_t(g_sched_escape_seq), uint32_t(debug_frame_count()), kind, from, to, resume, cpu ? cpu->pc : 0,
         cpu ? cpu->gpr[31] : 0,       cpu ? cpu->gpr[29] : 0};
    ++g_sched_escape_seq;
}

void event(uint32_t kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t extra) {
    g_debug_hooks.log_thread_event(kind, cpu, a, b, extra);
}

uint32_t tcb_status(CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// The kernel's own return from ChangeThread when no native switch happens.
int kernel_return(CPUState* cpu, uint32_t sr0) {
    const uint32_t cur = psx_sched_current_tcb(cpu);
    if (cur) {
        // Register n lives at TCB + 0x08 + 4n, so r31 sits at 0x84, just below the resume PC at
        // 0x88. r0 is skipped because it is always zero. Unlike psx_restore_context_from_tcb, this
        // path loads r26 too.
        for (uint32_t n = 1; n < 32; ++n) cpu->gpr[n] = cpu->read_word(cur + 0x08 + 4 * n);
        cpu->hi = cpu->read_word(cur + 0x8C);
        cpu->lo = cpu->read_word(cur + 0x90);
        cpu->pc = cpu->read_word(cur + 0x88);
        const uint32_t saved_sr = cpu->read_word(cur + 0x94);
        // Undoes the exception push of the mode and interrupt-enable bits: a saved 0x00000404
        // becomes 0x00000401, interrupts on again.
        cpu->cop0[COP0_SR] = (saved_sr & ~0x3Fu) | ((saved_sr >> 2) & 0xF);
        // In a handler the loaded registers are resumed by unwinding the handler's host frames.
        // The reason and the pending flag are set first because the jump leaves this function.
        if (psx_get_in_exception()) {
            g_exc_escape_reason = 2;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
        return 1;
    }
    // Without a current TCB the return is made from the live registers: SR is popped from the
    // value at the call, keeping bits 4 and 5 as RFE does, and execution goes on at EPC.
    cpu->cop0[COP0_SR] = (sr0 & ~0xFu) | ((sr0 >> 2) & 0xF);
    cpu->pc = cpu->cop0[COP0_EPC];
    return 1;
}

// Valid only while the psx_scheduler_run frame that called sigsetjmp is still on the stack. The
// frames jumped over get no cleanup, so they must not hold objects whose destructors matter.
[[noreturn]] void escape_to_loop(int status) { siglongjmp(g_scheduler_jmpbuf, status); }

// State of everything an escape unwound.
void reset_after_escape() {
    psx_snapshot_host_call_reset();
    g_overlay_hooks.shadow_scheduler_escape_fixup();
    // The frames that raised these depths and flags are gone and will never lower them, so the
    // next dispatch would otherwise start as if it were nested.
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    g_precise_mode = 0;
    g_mixed_depth = 0;
    ls_compare_abort();
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    // Cycles the unwound code was charged still count: the open batch stays short of the next
    // service by construction, so it folds without serving anything.
    psx_cyc_fold_short_of_service();
    g_dirty_interp_active = 0;
    g_exec_phase = 0;
}
}  // namespace

// Words 0x110 and 0x114 hold the table's base and byte size. The subtraction is unsigned, so an
// address below the base wraps and fails: 0x8000DFFC against base 0x8000E000 gives 0xFFFFFFFC. The
// same block named through another segment fails as well.
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    const uint32_t base = cpu->read_word(0x110), size = cpu->read_word(0x114);
    if (!base || !size) return 0;
    const uint32_t off = tcb - base;
    return off < size && off % kTcbSize == 0 ? 1 : 0;
}

// Two steps: word 0x108 points to the process block, whose first word is the current TCB. Returns
// 0 while no process block exists.
uint32_t psx_sched_current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read_word(0x108);
    return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    const uint32_t pcb = cpu->read_word(0x108);
    if (pcb) cpu->write_word(pcb, tcb);
}

// r26 is left out because the restore uses it to carry the resume PC. The sentinel check comes
// before the first write to the block.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume) {
    if (resume == PSX_EXCEPTION_SENTINEL) fatal_sentinel(tcb, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) cpu->write_word(tcb + 0x08 + 4 * n, cpu->gpr[n]);
    const uint32_t sr = cpu->cop0[COP0_SR];
    cpu->write_word(tcb + 0x88, resume);
    cpu->write_word(tcb + 0x8C, cpu->hi);
    cpu->write_word(tcb + 0x90, cpu->lo);
    // SR is stored as if an exception had just been entered, 0x401 becoming 0x404, because each
    // restore path shifts it back. Bits 4 and 5 of the live SR do not survive the round trip.
    cpu->write_word(tcb + 0x94, (sr & ~0x3Fu) | ((sr << 2) & 0x3C));
    cpu->write_word(tcb + 0x98, cpu->cop0[COP0_CAUSE]);
    note_ctx(cpu, 0, tcb, resume);
    event(1, cpu, tcb, 0, resume);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume) { psx_save_context_to_tcb(cpu, tcb, resume); }

// Returns the resume PC and leaves cpu->pc alone; the loop sets it just before dispatching.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) cpu->gpr[n] = cpu->read_word(tcb + 0x08 + 4 * n);
    cpu->hi = cpu->read_word(tcb + 0x8C);
    cpu->lo = cpu->read_word(tcb + 0x90);
    const uint32_t saved_sr = cpu->read_word(tcb + 0x94);
    cpu->cop0[COP0_SR] = (saved_sr & ~0x3Fu) | ((saved_sr >> 2) & 0xF);
    cpu->cop0[COP0_CAUSE] = cpu->read_word(tcb + 0x98);
    // The CAUSE just loaded dates from the save, so its interrupt-pending bit is refreshed after
    // the load; done earlier, the old word would overwrite it.
    psx_irq_refresh_cause_ip2();
    const uint32_t resume = cpu->read_word(tcb + 0x88);
    if (resume == PSX_EXCEPTION_SENTINEL) fatal_sentinel(tcb, "restore_context_from_tcb");
    cpu->gpr[26] = resume;
    note_ctx(cpu, 1, tcb, resume);
    event(2, cpu, 0, tcb, resume);
    return resume;
}

uint32_t psx_scheduler_return_tcb() { return g_sched_return_tcb; }
void psx_scheduler_set_return_tcb(uint32_t tcb) { g_sched_return_tcb = tcb; }

// The choice is made once and cached, in the order switch, then default, then what the build
// supports. A negative switch value means that nothing was asked.
int psx_hle_scheduler_enabled() {
    if (s_hle_sched < 0) {
        const int asked = psx_switches().cpu.hle_scheduler;
        const bool from_env = asked >= 0;
        s_hle_sched = from_env ? asked : s_hle_sched_default;
        if (!s_hle_sched && !psx_lle_scheduler_available()) {
            platform::log_error(
                "%s asks for the LLE thread scheduler (host fibers), which is not available in this build; the HLE "
                "scheduler runs instead",
                from_env ? "PSX_HLE_SCHEDULER=0" : "[runtime] hle_scheduler = false");
            s_hle_sched = 1;
        }
    }
    return s_hle_sched;
}
// Has an effect only before the first psx_hle_scheduler_enabled call, since the cached answer is
// not recomputed.
void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag != 0; }

int psx_sched_change_thread(CPUState* cpu, uint32_t target, uint32_t sr0) {
    const uint32_t pc = cpu->pc;
    const uint32_t cur = psx_sched_current_tcb(cpu);
    if (psx_get_in_exception()) {
        event(24, cpu, cur, target, pc);
        if (target == cur) {
            sat_inc(s_ct.same_thread);
            return kernel_return(cpu, sr0);
        }
        // A handler switch is made only at nesting depth 1. In the other cases the call falls
        // through to a plain kernel return to the current thread.
        if (psx_sched_tcb_valid(cpu, cur) && psx_sched_tcb_valid(cpu, target) && psx_hle_scheduler_enabled() &&
            psx_exception_nest_depth() == 1) {
            if (g_overlay_hooks.shadow_native_thread_switch_bail()) return 1;
            // The first switch's details are kept once; the counter saturates instead of wrapping
            // to 0, so they are never overwritten.
            if (s_ct.switches == 0) {
                s_ct.first_target = target;
                s_ct.first_epc = cpu->cop0[COP0_EPC];
                s_ct.first_frame = uint32_t(debug_frame_count());
            }
            sat_inc(s_ct.switches);
            // The thread resumes after its SYSCALL: a call at 0x80010000 is saved with resume PC
            // 0x80010004. The next two writes patch this saved block, so they have to follow the
            // save.
            psx_save_context_to_tcb(cpu, cur, pc + 4);
            // Makes the block look saved by a SYSCALL exception: bits 2 to 6 are cleared and code
            // 8 goes in as 0x20.
            cpu->write_word(cur + 0x98, (cpu->cop0[COP0_CAUSE] & 0xFFFFFF83) | 0x20);
            // The switched-out thread finds 1 in v0 when it runs again.
            cpu->write_word(cur + 0x08 + 4 * 2, 1);
            // Must come before kernel_return, which loads whichever thread is current and would
            // otherwise resume the old one.
            psx_sched_set_current_tcb(cpu, target);
            psx_note_changethread_in_handler_switch();
            event(34, cpu, cur, target, pc);
            return kernel_return(cpu, sr0);
        }
        sat_inc(s_ct.not_taken);
        return kernel_return(cpu, sr0);
    }
    event(20, cpu, cur, target, pc);
    if (!psx_hle_scheduler_enabled()) {
        int r = psx_lle_change_thread(cpu, cur, target);
        // A negative result means that the LLE scheduler did not take the switch.
        return r >= 0 ? r : kernel_return(cpu, sr0);
    }
    event(3, cpu, cur, target, pc);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, target)) {
        event(4, cpu, cur, target, pc);
        return kernel_return(cpu, sr0);
    }
    if (target == cur) {
        event(5, cpu, cur, target, pc);
        // Switching to itself saves and loads nothing; the live registers already are the thread's
        // context.
        cpu->pc = 0;
        return 0;
    }
    if (tcb_status(cpu, target) != kTcbStatusLive) {
        event(7, cpu, cur, target, pc);
        return kernel_return(cpu, sr0);
    }
    // Asked before any state changes, so a bail leaves both blocks and the current pointer as they
    // were.
    if (g_overlay_hooks.shadow_native_thread_switch_bail()) return 1;
    // A switch unwinds to the loop; without a running loop there is nowhere to go.
    if (!g_in_scheduler_run) return kernel_return(cpu, sr0);
    const uint32_t status = tcb_status(cpu, cur);
    // Here the thread resumes at its return address, as if the call had returned, not at pc + 4 as
    // in a handler. A block with any other status keeps its old contents.
    if (status == kTcbStatusLive || status == kTcbStatusFree) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    psx_sched_set_current_tcb(cpu, target);
    g_sched_escape = {1, target, 0};
    // Remembers who switched away, so that the loop can go back to that thread if the target's
    // code returns instead of switching.
    g_sched_return_tcb = cur;
    note_escape(cpu, 1, cur, target, 0);
    event(8, cpu, cur, target, pc);
    escape_to_loop(1);
}

// Returns 3 or 4 for an escape with that reason, and 0 when dispatched code returned and nothing
// was left to resume. Each return clears g_in_scheduler_run first, since a later jump would land
// in a dead frame.
int psx_scheduler_run(CPUState* cpu) {
    g_in_scheduler_run = 1;
    psx_snapshot_host_call_reset();
    // An armed resume keeps the record filled in before the loop started; otherwise a leftover
    // reason from an earlier run is dropped.
    if (g_sched_resume_armed)
        g_sched_resume_armed = 0;
    else
        g_sched_escape.reason = 0;
    // The signal mask is not saved. State needed after a jump lives in globals, because a plain
    // local changed since sigsetjmp would have an indeterminate value.
    if (sigsetjmp(g_scheduler_jmpbuf, 0) != 0) reset_after_escape();
    for (;;) {
        const uint32_t reason = g_sched_escape.reason;
        if (reason == 3 || reason == 4) {
            g_in_scheduler_run = 0;
            return int(reason);
        }
        if (reason == 5) {
            g_in_scheduler_run = 0;
            trap_crash("scheduler: structured FATAL escape");
        }
        uint32_t pc;
        // A reason 2 record without a PC falls through to the TCB path. The registers stay as they
        // are here; only the PC comes from the record.
        if (reason == 2 && g_sched_escape.pc) {
            g_sched_escape.reason = 0;
            pc = g_sched_escape.pc;
            psx_irq_arm_compiled_resume_pc(pc);
            cpu->pc = pc;
            if (g_sched_restore_edge_check) {
                // Cleared before the check, so it runs once per restore even if the check leaves
                // this frame.
                g_sched_restore_edge_check = 0;
                psx_check_interrupts_dispatch_entry(cpu, pc);
            }
        } else {
            const uint32_t cur = psx_sched_current_tcb(cpu);
            if (psx_sched_tcb_valid(cpu, cur)) {
                const uint32_t resume = psx_restore_context_from_tcb(cpu, cur);
                if (resume == 0 || resume == PSX_EXCEPTION_SENTINEL) {
                    char msg[96];
                    snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur,
                             resume);
                    trap_crash(msg);
                }
                pc = resume;
            } else {
                // With no valid current thread, such as before the guest has built its table,
                // execution starts from the live PC.
                pc = cpu->pc;
            }
            g_sched_escape.reason = 0;
        }
        cpu->pc = pc;
        psx_dispatch(cpu, pc);
        const uint32_t back = g_sched_return_tcb;
        // The dispatched code returned without an escape. If a switch is still owed a way back,
        // and that thread is valid and not current, it is made current and loaded on the next
        // turn. The owed TCB is cleared first so that it is used once.
        if (back && psx_sched_tcb_valid(cpu, back) && back != psx_sched_current_tcb(cpu)) {
            g_sched_return_tcb = 0;
            psx_sched_set_current_tcb(cpu, back);
            g_sched_escape = {1, back, 0};
            note_escape(cpu, 1, back, back, 0);
            continue;
        }
        const uint32_t np = psx_netplay_rb_recover_null_pc(cpu);
        if (np) {
            g_sched_escape = {2, 0, np};
            continue;
        }
        // This run reports 0; the 3 stays only in the record, and the next unarmed run resets it.
        g_sched_escape.reason = 3;
        g_in_scheduler_run = 0;
        return 0;
    }
}

// Needs a running loop, because it ends in a jump. psx_scheduler_can_resume_at tests that
// condition beforehand.
void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char msg[80];
        snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    g_sched_escape = {2, 0, pc};
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    escape_to_loop(1);
}

// The counterpart of psx_scheduler_resume_at for when no loop is running: it fills the same record
// but returns, and the armed flag makes the next psx_scheduler_run honour it. A PC that cannot be
// dispatched changes nothing and gives 0.
int psx_scheduler_arm_resume(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) return 0;
    g_sched_escape = {2, 0, pc};
    g_sched_top_level_resume = 1;
    g_sched_restore_edge_check = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    g_sched_resume_armed = 1;
    return 1;
}

int psx_scheduler_can_resume_at(uint32_t pc) {
    return g_in_scheduler_run && psx_hle_scheduler_enabled() && psx_is_dispatchable(pc) ? 1 : 0;
}

// The registers in cpu must already be those to resume with, as no TCB is loaded. The current TCB
// is looked up for the escape record alone and stays 0 if the peek fails.
void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note) {
    uint32_t cur = 0, pcb = 0;
    if (psx_peek_word(0x108, &pcb) && pcb) psx_peek_word(pcb & 0x1FFFFFFF, &cur);
    g_debug_hooks.publish_note(7, pc, note);
    g_sched_escape = {2, 0, pc};
    note_escape(cpu, 2, cur, 0, pc);
    escape_to_loop(1);
}

int psx_scheduler_top_level_resume_active() { return int(g_sched_top_level_resume); }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

// The flag outlives the jump, so the caller of the loop can still see the request. Without a
// running loop only the flag is set.
void psx_request_return_to_lobby() {
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) {
        g_sched_escape = {4, 0, 0};
        escape_to_loop(1);
    }
}
int psx_return_to_lobby_requested() { return int(g_return_to_lobby_req); }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

void psx_changethread_in_handler_stats(ChangeThreadInHandlerStats* out) {
    if (out) *out = s_ct;
}

namespace {
// The return TCB, then 12 reserved bytes.
void section_fields(StateSection& io, uint32_t& return_tcb) {
    io.field(return_tcb);
    io.zeros(12);
}

// Reads the return TCB into *tcb; true when the reserved bytes are zero and the TCB is 0 or a block
// of the table at `base` of `tsize` bytes.
bool section_ok(const uint8_t* b, uint32_t size, uint32_t base, uint32_t tsize, uint32_t* tcb) {
    if (!b || size != 16) return false;
    StateSection io = StateSection::reading(b, size);
    section_fields(io, *tcb);
    // The reserved words are checked by offset after the whole section was consumed, so a nonzero
    // word rejects the section.
    if (!io.consumed_all() || io.peek<uint32_t>(4) || io.peek<uint32_t>(8) || io.peek<uint32_t>(12)) return false;
    if (*tcb == 0) return true;
    const uint32_t off = *tcb - base;
    // The same range and alignment test as psx_sched_tcb_valid, but against a table passed in, so
    // it also works on a RAM image that is not live.
    return base && tsize && off < tsize && off % kTcbSize == 0;
}
}  // namespace

int psx_scheduler_snapshot_write(uint8_t* buffer, uint32_t size) {
    if (!buffer || size != 16) return 0;
    StateSection io = StateSection::writing(buffer, size);
    section_fields(io, g_sched_return_tcb);
    return io.ok() ? 1 : 0;
}

// Takes the thread table from the given RAM image and changes no scheduler state.
int psx_scheduler_snapshot_validate(const uint8_t* buffer, uint32_t size, const uint8_t* ram) {
    if (!ram) return 0;
    const StateSection table = StateSection::reading(ram + 0x110, 8);
    uint32_t tcb = 0;
    return section_ok(buffer, size, table.peek<uint32_t>(0), table.peek<uint32_t>(4), &tcb) ? 1 : 0;
}

// The table is read through the CPU, so guest RAM must already hold the restored contents. A
// rejected section leaves the scheduler state untouched.
int psx_scheduler_snapshot_read(const uint8_t* buffer, uint32_t size, CPUState* cpu) {
    uint32_t tcb = 0;
    if (!cpu || !section_ok(buffer, size, cpu->read_word(0x110), cpu->read_word(0x114), &tcb)) return 0;
    g_sched_escape = {0, 0, 0};
    g_sched_return_tcb = tcb;
    g_sched_top_level_resume = 0;
    return 1;
}
