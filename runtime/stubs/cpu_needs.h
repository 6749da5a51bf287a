// What the CPU, dispatcher and guest main loop need from neighbours that are not built yet.
// Every definition in cpu_needs.cpp is weak; the real owner's definition wins at link time.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

// ---- Memory bus, cycle clock, interrupts, exception delivery, DMA context: their own headers ----

#include "psx/bios.h"

// ---- Kernel bless ----
int psx_kernel_patch_range_ends_at(uint32_t phys);
int psx_kernel_bless_dispatchable(uint32_t phys_key);
void psx_kernel_bless_note_range(uint32_t phys, uint32_t length);
void psx_kernel_bless_resync_after_restore();

void overlay_loader_resync_validation_after_restore();

// ---- Load bus timing, stall model, instruction cache: their own headers ----
#include "psx/cpu_timing.h"
#include "psx/icache.h"

// ---- GTE and precise geometry ----
#include "psx/gte.h"
void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t addr);
void psx_pgxp_alu(CPUState* cpu, uint32_t word);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word);
void pgxp_invalidate_word(uint32_t phys);

// ---- Native code pipeline ----
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t pc);
uint32_t psx_overlay_resident_crc_at(uint32_t phys, uint8_t* flag);
int overlay_fp_enabled();
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t phys, uint32_t width);
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_scheduler_escape_fixup();

// ---- Netplay ----
uint32_t psx_netplay_rb_recover_null_pc(CPUState* cpu);

// ---- Debug server and diagnostics ----

// ---- Mod runtime (no hooks in this build) ----
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;

// ---- Reference runtime ----
int source_gpu_runtime_active();

// ---- Lockstep and data shards: mode flags (off until their owners land) ----
extern uint32_t g_ls_mode;           // lockstep: 1 record, 2 replay
extern uint32_t g_ls_replay_active;  // lockstep replay charges no cycles here
extern uint32_t g_ds_recording;      // a data shard is recording guest loads

// ---- Trap layer hooks used by the interpreter live in psx/traps.h ----

// ---- Guest threads on fibers (the LLE scheduler): < 0 = not available ----
int psx_lle_change_thread(CPUState* cpu, uint32_t cur_tcb, uint32_t target_tcb);
