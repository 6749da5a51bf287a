// The fiber (LLE) guest thread scheduler: the emulation thread is the first fiber, and every other
// TCB that ChangeThread switches to runs on a fiber of its own, made when first needed. A switch
// saves the running thread into its TCB, restores the target and changes fibers; the switching call
// returns when some fiber switches back to it. The TCBs in guest RAM stay the only record of a
// thread's registers: a fiber record only ties a TCB to its host stack.
#include <csetjmp>
#include <cstdio>

#include "psx/bios.h"
#include "psx/cpu_state.h"
#include "psx/data_shards.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/fibers.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/overlay_hooks.h"
#include "psx/switches.h"
#include "psx/traps.h"

namespace {

constexpr uint32_t kFiberRecords = 32;

struct HostThread {
    uint32_t tcb;
    void* fiber;
    void* return_fiber;
    uint32_t return_tcb;
    CPUState* cpu;
    uint32_t in_use;
    uint32_t own_fiber;  // 1 when this scheduler made the fiber, 0 for the emulation thread's own
    uint32_t finished;
};

// Records are keyed by TCB address and stay in use for the life of the process.
HostThread s_host_threads[kFiberRecords];
void* s_main_fiber = nullptr;
int64_t s_stack_kb = -1;

void event(uint32_t kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t extra) {
    g_debug_hooks.log_thread_event(kind, cpu, a, b, extra);
}

HostThread* find(uint32_t tcb) {
    for (HostThread& r : s_host_threads)
        if (r.in_use && r.tcb == tcb) return &r;
    return nullptr;
}

HostThread* take_free() {
    for (HostThread& r : s_host_threads)
        if (!r.in_use) {
            r = HostThread{};
            r.in_use = 1;
            return &r;
        }
    trap_crash("BIOS thread fiber table full");
}

size_t stack_bytes() {
    if (s_stack_kb < 0) s_stack_kb = psx_switches().cpu.fiber_stack_kb;
    return size_t(s_stack_kb) * 1024u;
}

void thread_fiber_entry(void* parameter);

void give_fresh_fiber(HostThread* r, uint32_t tcb, CPUState* cpu) {
    r->tcb = tcb;
    r->cpu = cpu;
    r->return_fiber = nullptr;
    r->return_tcb = 0;
    r->own_fiber = 1;
    r->finished = 0;
    r->fiber = psx_fiber_create(stack_bytes(), thread_fiber_entry, r);
    if (!r->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
}

void thread_fiber_entry(void* parameter) {
    HostThread* r = static_cast<HostThread*>(parameter);
    CPUState* cpu = r->cpu;
    event(10, cpu, 0, r->tcb, 0);
    if (cpu->read_word(r->tcb + 0x88) == PSX_EXCEPTION_SENTINEL) {
        char msg[160];
        snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                 PSX_EXCEPTION_SENTINEL, r->tcb, "thread_fiber_entry dispatch");
        trap_crash(msg);
    }
    psx_sched_set_current_tcb(cpu, r->tcb);
    const uint32_t resume = psx_restore_context_from_tcb(cpu, r->tcb);
    g_pc0_reason = 0;
    if (resume) {
        cpu->pc = resume;
        psx_dispatch(cpu, resume);
    }
    const uint32_t exit_reason = resume ? g_pc0_reason : 0;
    event(psx_get_in_exception() ? 26 : 13, cpu, r->tcb, 0, exit_reason);
    event(11, cpu, r->tcb, r->return_tcb, 0);
    r->finished = 1;
    if (r->return_fiber) {
        if (psx_sched_tcb_valid(cpu, r->return_tcb)) {
            psx_sched_set_current_tcb(cpu, r->return_tcb);
            psx_restore_context_from_tcb(cpu, r->return_tcb);
        }
        event(12, cpu, r->tcb, r->return_tcb, 0);
        psx_fiber_switch(r->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

}  // namespace

int psx_lle_scheduler_available() { return 1; }

uint32_t psx_lle_fiber_stack_kb() {
    stack_bytes();
    return uint32_t(s_stack_kb);
}

int psx_lle_change_thread(CPUState* cpu, uint32_t cur, uint32_t target) {
    const uint32_t pc = cpu->pc;
    ds_note_thread_switch();
    event(3, cpu, cur, target, pc);
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, target)) {
        event(4, cpu, cur, target, pc);
        return -1;
    }
    if (target == cur) {
        event(5, cpu, cur, target, pc);
        g_pc0_reason = 1;
        cpu->pc = 0;
        return 0;
    }
    if (g_overlay_hooks.shadow_native_thread_switch_bail()) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }

    void* const running = psx_fiber_current();
    HostThread* own = find(cur);
    if (!own) own = take_free();
    own->tcb = cur;
    own->fiber = running;
    own->cpu = cpu;
    own->in_use = 1;
    own->own_fiber = running != s_main_fiber;
    own->finished = 0;

    const uint32_t status = cpu->read_word(cur);
    const bool saved_live = status == kTcbStatusLive;
    if (status == kTcbStatusLive || status == kTcbStatusFree) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    if (!saved_live) {
        // A thread that closed itself runs no further on this fiber.
        if (status == kTcbStatusFree) own->finished = 1;
        event(6, cpu, cur, target, status);
    }

    HostThread* next = find(target);
    if (!psx_sched_tcb_valid(cpu, target) || cpu->read_word(target) != kTcbStatusLive) {
        event(7, cpu, cur, target, pc);
        return -1;
    }
    if (!next) {
        next = take_free();
        give_fresh_fiber(next, target, cpu);
    } else if (!next->fiber || next->finished) {
        if (next->fiber && next->own_fiber && next->fiber != running) psx_fiber_destroy(next->fiber);
        give_fresh_fiber(next, target, cpu);
    }
    if (next->fiber == running) {
        // The target's thread was left on this fiber without a fiber switch (an interrupt handler
        // changed the current thread, which only the HLE scheduler carries out): switching would
        // resume nothing, and the guest would spin here for ever.
        char msg[200];
        snprintf(msg, sizeof msg,
                 "BIOS thread fiber of TCB 0x%08X is running TCB 0x%08X: a thread switch made outside ChangeThread "
                 "cannot be carried out on fibers (PSX_HLE_SCHEDULER=0)",
                 target, cur);
        trap_crash(msg);
    }
    next->return_fiber = running;
    next->return_tcb = cur;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    event(8, cpu, cur, target, pc);
    psx_fiber_switch(next->fiber);

    // Some fiber switched back to this one.
    if (saved_live && psx_sched_tcb_valid(cpu, cur)) {
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    if (g_pending_exception_longjmp && psx_fiber_current() == g_exception_owner_fiber) {
        const int status_to_take = int(g_pending_exception_longjmp);
        g_pending_exception_longjmp = 0;
        g_overlay_hooks.shadow_escape_fixup(g_exc_setjmp_epoch);
        siglongjmp(exception_jmpbuf, status_to_take);
    }
    event(9, cpu, cur, target, pc);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}
