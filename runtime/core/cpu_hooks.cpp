// The CPU hook record (see psx/cpu_hooks.h).
#include "psx/cpu_hooks.h"

#include <cstdlib>

#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"

namespace {

// The do-nothing defaults let psx_cpu_rfe_resume and psx_cpu_scheduler_escape call through the
// record without a null test.
void run_nothing(CPUState*, uint32_t) {}
// Rejects zero and the sentinel alone; it does not check that any code exists at pc.
int dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXCEPTION_SENTINEL; }
uint32_t no_bios() { return 0; }
uint32_t nothing_pending(CPUState*) { return 0; }
uint32_t no_thread(CPUState*) { return 0; }
void keep_thread(CPUState*, uint32_t) {}
void save_nothing(CPUState*, uint32_t, uint32_t) {}
int cannot_resume(uint32_t) { return 0; }
int off() { return 0; }
// With no scheduler installed there is no context to resume, so a request is fatal rather than
// ignored.
void no_scheduler_resume(CPUState*, uint32_t, uint32_t) {
    psx_debug_fatal("scheduler resume requested while no guest scheduler runs");
}
void no_scheduler_escape(uint32_t, uint32_t) { psx_debug_fatal("scheduler escape requested while no guest scheduler runs"); }
void nothing() {}
void no_shadow(uint32_t) {}
// Hands back its third argument, since returning 0 as the other defaults do would replace the
// value read.
uint32_t value_as_read(uint32_t, uint32_t, uint32_t value) { return value; }
void not_recorded(uint32_t, uint32_t, uint32_t) {}
void not_noted(uint32_t, uint32_t) {}

// Designated initialisers must follow the field order of PsxCpuHooks, and a field left out would
// be null.
constexpr PsxCpuHooks kDefaults = {
    .dispatch = run_nothing,
    .is_dispatchable = dispatchable,
    .bios_active_crc32 = no_bios,
    .ld_delay_flush = nothing_pending,
    .sched_current_tcb = no_thread,
    .sched_set_current_tcb = keep_thread,
    .sched_save_context = save_nothing,
    .scheduler_can_resume_at = cannot_resume,
    .scheduler_top_level_resume_active = off,
    .hle_scheduler_enabled = off,
    .scheduler_rfe_resume = no_scheduler_resume,
    .scheduler_escape = no_scheduler_escape,
    .irq_ambient_resync_after_restore = nothing,
    .ls_read_hook = value_as_read,
    .ls_write_hook = not_recorded,
    .ls_note_exception_entry = nothing,
    .ls_shadow_record_unreplayable = nothing,
    .ds_note_read = not_noted,
    .ds_note_write = not_noted,
    .ds_note_dma_write = nothing,
    .pgxp_invalidate_word = no_shadow,
};

}  // namespace

// Copied from a constant, so the hooks are in place before any dynamic initialiser runs.
PsxCpuHooks g_cpu_hooks = kDefaults;
decltype(g_ls_mode) g_ls_mode;
QuietSwitch<uint32_t> g_ls_replay_active{0};
QuietSwitch<int32_t> g_ls_suppress_record{0};
decltype(g_ds_recording) g_ds_recording;

PsxCpuHooks psx_cpu_hooks_defaults() { return kDefaults; }

// The hook must leave without returning; if it does return, the process is aborted instead of
// running on in a stale guest context.
void psx_cpu_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t note) {
    g_cpu_hooks.scheduler_rfe_resume(cpu, pc, note);
    std::abort();
}

void psx_cpu_scheduler_escape(uint32_t reason, uint32_t tcb) {
    g_cpu_hooks.scheduler_escape(reason, tcb);
    std::abort();
}
