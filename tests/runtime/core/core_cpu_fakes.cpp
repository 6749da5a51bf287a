// The core's neighbours other than the devices (CPU, kernel backends, debug server, maintenance
// polls) for the core and timing tests that run without the CPU library: they count the polls,
// record events and forward dispatch to the backend a test sets.
#include <cstdio>
#include <cstdlib>

#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/guest_scheduler.h"
#include "psx/memory.h"
#include "psx/state_hooks.h"
#include "tests/runtime/core/core_fakes.h"

// ---- save states and rewind: polls counted ----
namespace {
void count_savestate_poll(CPUState*, uint32_t) { core_stub::polls().savestate++; }
void count_rewind_poll(CPUState*, uint32_t) { core_stub::polls().rewind++; }
}  // namespace

// ---- netplay as a test sets it; self-check off ----
int psx_netplay_active() { return core_stub::netplay_active(); }
QuietSwitch<int> g_netplay_match_live{0};
void psx_netplay_pump() {}
void psx_netplay_poll_snap(CPUState*, uint32_t) { core_stub::polls().netplay_snap++; }
void psx_selfcheck_poll(CPUState*, uint32_t) { core_stub::polls().selfcheck++; }
int psx_selfcheck_enabled() { return 0; }

// ---- debug server: polls counted, events recorded ----
namespace {
void count_debug_poll() { core_stub::polls().debug++; }
void record_event(uint32_t kind, uint32_t detail) { core_stub::events().emplace_back(kind, detail); }
void record_event_aux(uint32_t kind, uint32_t detail, uint32_t) { core_stub::events().emplace_back(kind, detail); }
}  // namespace

// ---- code guards: nothing tracked; the kernel area still takes the bus's full store path ----
uint32_t g_code_guard_store_pages[64] = {0xFFFFu};
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_code_guard_plain_words[65536];
uint64_t g_dirty_ram_exec_gen = 1;
bool dirty_ram_store_filter_word(uint32_t, uint32_t) { return false; }
void dirty_ram_store_side_effects(uint32_t, uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot() {}


// ---- CPU: the interpreter's pending load, the guest thread scheduler (not running) and dispatch
// through one settable backend ----
sigjmp_buf g_scheduler_jmpbuf;
SchedEscape g_sched_escape = {0, 0, 0};

namespace {
uint32_t land_pending_load(CPUState* cpu) {
    if (cpu->ld_pend_reg != 0) cpu->gpr[cpu->ld_pend_reg & 31] = cpu->ld_pend_value;
    cpu->ld_pend_reg = 0;
    cpu->ld_pend_age = 0;
    cpu->gpr[0] = 0;
    return 0;
}
// The current TCB is the first word of the process control block that guest 0x108 points to.
uint32_t current_tcb(CPUState*) {
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x80000108u, &pcb) || pcb == 0) return 0;
    return psx_peek_word(pcb, &tcb) ? tcb : 0;
}
void set_current_tcb(CPUState*, uint32_t tcb) {
    uint32_t pcb = 0;
    if (psx_peek_word(0x80000108u, &pcb) && pcb != 0) psx_host_write_word(pcb, tcb);
}
void save_context(CPUState*, uint32_t tcb, uint32_t resume_pc) { core_stub::sched().saved.emplace_back(tcb, resume_pc); }
int hle_scheduler_enabled() { return core_stub::sched().hle_enabled; }
void escape(uint32_t reason, uint32_t tcb) {
    g_sched_escape = SchedEscape{reason, tcb, 0};
    siglongjmp(g_scheduler_jmpbuf, 1);
}
}  // namespace

void core_stub::install_hook_fakes() {
    g_state_hooks = psx_state_hooks_defaults();
    g_state_hooks.savestate_poll = count_savestate_poll;
    g_state_hooks.rewind_poll = count_rewind_poll;
    g_debug_hooks = psx_debug_hooks_defaults();
    g_debug_hooks.poll = count_debug_poll;
    g_debug_hooks.event_ring_record = record_event;
    g_debug_hooks.event_ring_record_aux = record_event_aux;
    g_cpu_hooks = psx_cpu_hooks_defaults();
    g_cpu_hooks.dispatch = core_stub::dispatch_of;
    g_cpu_hooks.ld_delay_flush = land_pending_load;
    g_cpu_hooks.sched_current_tcb = current_tcb;
    g_cpu_hooks.sched_set_current_tcb = set_current_tcb;
    g_cpu_hooks.sched_save_context = save_context;
    g_cpu_hooks.hle_scheduler_enabled = hle_scheduler_enabled;
    g_cpu_hooks.scheduler_escape = escape;
}
