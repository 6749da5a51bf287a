// The core's neighbours other than the devices (CPU, kernel backends, debug server, maintenance
// polls) for the core and timing tests that run without the CPU library: they count the polls,
// record events and forward dispatch to the backend a test sets.
#include <cstdio>
#include <cstdlib>

#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "tests/runtime/core/core_fakes.h"

uint32_t g_precise_mode = 0;

// ---- reference runtime off; polls counted ----
int source_gpu_runtime_active() { return 0; }
uint32_t source_gpu_runtime_cycles_to_event() { return 0xFFFFFFFFu; }
void source_gpu_runtime_advance() {}
int savestate_pending() { return 0; }
void savestate_poll(CPUState*, uint32_t) { core_stub::polls().savestate++; }
void psx_rewind_poll(CPUState*, uint32_t) { core_stub::polls().rewind++; }

// ---- native-code pipeline: nothing runs natively ----
void (*g_overlay_flush_pending_cycles)() = nullptr;
int32_t g_shadow_mmio_watch = 0;
void overlay_loader_shadow_escape_fixup(uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail() { return 0; }

void pgxp_invalidate_word(uint32_t) {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}

int render_pass_mmio_read_allowed(uint32_t, uint32_t) { return 1; }
int render_pass_store(uint32_t, uint32_t, uint32_t) { return 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_function_entry_active() { return 0; }

// ---- netplay and self-check off ----
int psx_netplay_active() { return 0; }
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

void core_stub::install_debug_fakes() {
    g_debug_hooks = psx_debug_hooks_defaults();
    g_debug_hooks.poll = count_debug_poll;
    g_debug_hooks.event_ring_record = record_event;
    g_debug_hooks.event_ring_record_aux = record_event_aux;
}

// ---- code guards, kernel bless: nothing tracked ----
bool dirty_ram_store_filter_word(uint32_t, uint32_t) { return false; }
void dirty_ram_store_side_effects(uint32_t, uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot() {}
void psx_kernel_bless_reset_for_boot() {}

// ---- fibers: one main context ----
void* psx_fiber_current() {
    static int main_context;
    return &main_context;
}

// ---- CPU, dispatcher, interpreter ----
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
uint32_t g_dirty_interp_active = 0;
uint32_t g_exec_phase = 0;
int32_t g_psx_dispatch_depth = 0;
int32_t g_call_unit_depth = 0;
uint32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_anomaly = 0;
uint32_t dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (cpu->ld_pend_reg != 0) cpu->gpr[cpu->ld_pend_reg & 31] = cpu->ld_pend_value;
    cpu->ld_pend_reg = 0;
    cpu->ld_pend_age = 0;
    cpu->gpr[0] = 0;
    return 0;
}

// ---- lockstep and data shards off ----
uint32_t g_ls_mode = 0;
uint32_t g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;
uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_note_exception_entry() {}
void ls_shadow_record_unreplayable() {}
uint32_t g_ds_recording = 0;
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write() {}

// ---- guest thread scheduler (not running), dispatch through one settable backend ----
sigjmp_buf g_scheduler_jmpbuf;
SchedEscape g_sched_escape = {0, 0, 0};
// The current TCB is the first word of the process control block that guest 0x108 points to.
uint32_t psx_sched_current_tcb(CPUState*) {
    uint32_t pcb = 0, tcb = 0;
    if (!psx_peek_word(0x80000108u, &pcb) || pcb == 0) return 0;
    return psx_peek_word(pcb, &tcb) ? tcb : 0;
}
void psx_sched_set_current_tcb(CPUState*, uint32_t tcb) {
    uint32_t pcb = 0;
    if (psx_peek_word(0x80000108u, &pcb) && pcb != 0) psx_host_write_word(pcb, tcb);
}
void psx_sched_save_context(CPUState*, uint32_t tcb, uint32_t resume_pc) {
    core_stub::sched().saved.emplace_back(tcb, resume_pc);
}
void psx_scheduler_rfe_resume(CPUState*, uint32_t, uint32_t) {
    psx_debug_fatal("scheduler resume requested while no guest scheduler runs");
}
int psx_scheduler_can_resume_at(uint32_t) { return 0; }
int psx_scheduler_top_level_resume_active() { return 0; }
int psx_hle_scheduler_enabled() { return core_stub::sched().hle_enabled; }
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != 0x80000048u; }
void psx_dispatch(CPUState* cpu, uint32_t pc) {
    core_stub::dispatch_of(cpu, pc);
}
uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    return core_stub::dispatch_call_of(cpu, pc, return_pc);
}
uint32_t psx_bios_active_crc32() { return 0; }

void dirty_ram_irq_ambient_resync_after_restore() {}
