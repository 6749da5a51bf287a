// What the CPU, dispatcher and guest main loop need from neighbours that are not built yet.
// Every definition in cpu_needs.cpp is weak; the real owner's definition wins at link time.
#pragma once

#include "psx/kernel_bless.h"

#include "codegen/overlay_loader.h"

#include <csetjmp>
#include <cstdint>

#include "psx/source_gpu_runtime.h"

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"

// ---- Memory bus, cycle clock, interrupts, exception delivery, DMA context: their own headers ----

#include "psx/bios.h"

// ---- Kernel bless ----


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

// ---- Netplay ----
uint32_t psx_netplay_rb_recover_null_pc(CPUState* cpu);

// ---- Debug server and diagnostics ----

// ---- Mod runtime (no hooks in this build) ----
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;

// ---- Reference runtime ----

// ---- Lockstep and data shards: mode flags (off until their owners land) ----
