// The CPU's side of the core's CPU hook record.
#include <csetjmp>

#include "psx/bios.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/data_shards.h"
#include "psx/guest_scheduler.h"
#include "psx/lockstep.h"
#include "psx/pgxp.h"
#include "psx/precise_slicing.h"

namespace {
// Fills g_cpu_hooks with this CPU's functions, through which the core reaches the dispatcher, the
// scheduler, lockstep, the data shards and PGXP. The scheduler escape is the one hook defined
// here: it stores its reason and TCB in g_sched_escape and leaves by a long jump, so
// g_scheduler_jmpbuf must hold a live context whenever it is called.
void escape_to_scheduler(uint32_t reason, uint32_t tcb) {
    g_sched_escape = SchedEscape{reason, tcb, 0};
    // The jump itself carries only the value 1, so the record has to be complete before it;
    // nothing after this line would run.
    siglongjmp(g_scheduler_jmpbuf, 1);
}
}  // namespace

void psx_cpu_hooks_install() {
    PsxCpuHooks& h = g_cpu_hooks;
    h.dispatch = psx_dispatch;
    h.is_dispatchable = psx_is_dispatchable;
    h.bios_active_crc32 = psx_bios_active_crc32;
    h.ld_delay_flush = dirty_ram_ld_delay_flush;
    h.sched_current_tcb = psx_sched_current_tcb;
    h.sched_set_current_tcb = psx_sched_set_current_tcb;
    h.sched_save_context = psx_sched_save_context;
    h.scheduler_can_resume_at = psx_scheduler_can_resume_at;
    h.scheduler_top_level_resume_active = psx_scheduler_top_level_resume_active;
    h.hle_scheduler_enabled = psx_hle_scheduler_enabled;
    h.scheduler_rfe_resume = psx_scheduler_rfe_resume;
    h.scheduler_escape = escape_to_scheduler;
    h.irq_ambient_resync_after_restore = dirty_ram_irq_ambient_resync_after_restore;
    h.ls_read_hook = ls_read_hook;
    h.ls_write_hook = ls_write_hook;
    h.ls_note_exception_entry = ls_note_exception_entry;
    h.ls_shadow_record_unreplayable = ls_shadow_record_unreplayable;
    h.ds_note_read = ds_note_read;
    h.ds_note_write = ds_note_write;
    h.ds_note_dma_write = ds_note_dma_write;
    h.pgxp_invalidate_word = pgxp_invalidate_word;
}
