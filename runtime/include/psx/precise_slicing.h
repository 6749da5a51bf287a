// Precise interrupt slicing: the instruction-by-instruction runner, the block-leader gate for
// generated code, the interpreter checkpoint carried by save states, and the pending-load slot.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"

extern uint32_t g_psx_precise_slice;
extern QuietSwitch<uint32_t> s_ld_pend_armed;
extern uint32_t s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age;

extern uint64_t g_slice_fired, g_slice_irq_taken, g_slice_entry_deliverable;
extern uint32_t g_slice_probe_pc;
extern uint64_t g_slice_probe_deadline, g_slice_probe_bound, g_slice_probe_cycle;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_in_text,
    g_slice_exit_dirty, g_slice_exit_dispatchable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
    g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint64_t g_sd_nd_in_exception, g_sd_nd_cooldown, g_sd_nd_taken, g_sd_nd_declined_by_check;
extern uint32_t g_sd_nd_first_inexc_pc, g_sd_nd_first_cooldown_pc, g_sd_nd_first_declined_pc;
extern uint64_t g_source_cpu_facts_uncached;
// Under the reference GPU runtime: hand interrupts off at native instruction boundaries, and at
// branch delay slots too (PSX_SLICE_IRQ_HANDOFF, PSX_SLICE_SLOT_TAKE; set at the first gated block).
extern uint32_t g_psx_slice_irq_handoff, g_psx_slice_slot_take;

// Exit reasons of the precise runner.
enum : uint32_t {
    PSX_SLICE_EXIT_DISPATCHABLE = 1,
    PSX_SLICE_EXIT_UNSUPPORTED = 2,
    PSX_SLICE_EXIT_BAIL = 3,
    PSX_SLICE_EXIT_ITERATIONS = 4
};

int psx_precise_slice_init_from_env();
// Gives the reference GPU runtime's CPU boundary the slicing settings, the precise-mode flag, the
// interrupt test before a public instruction and the BLTZ decision.
void psx_precise_slice_connect_reference_runtime();
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t count, uint32_t force);
uint32_t psx_run_precise(CPUState* cpu);
int precise_irq_deliverable(CPUState* cpu);
int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc);

constexpr uint32_t kDirtyRamCheckpointBytes = 36;
void dirty_ram_checkpoint_enter(uint32_t pc, uint32_t delay_slot, uint32_t target, uint32_t taken);
void dirty_ram_checkpoint_leave();
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
// Writes the 36-byte section at *cursor and advances it; returns the last word written.
uint32_t dirty_ram_checkpoint_write(uint8_t** cursor);
int dirty_ram_checkpoint_validate(const uint8_t* section, uint32_t length);
int dirty_ram_checkpoint_read(const uint8_t* section, uint32_t length);
uint32_t dirty_ram_checkpoint_resume_pending();
uint32_t dirty_ram_checkpoint_resume(CPUState* cpu);

// Record: register, value, age, armed.
void dirty_ram_ld_delay_save(uint32_t record[4]);
void dirty_ram_ld_delay_restore(const uint32_t record[4]);
void dirty_ram_ld_delay_discard();
void dirty_ram_irq_ambient_resync_after_restore();

void psx_slice_diag_write(const char* directory);
