// The R3000A instruction cache: refill timing, stale cached words, isolated-cache stores, the
// lockstep shadow copies, the fetch-path hooks and the save-state section.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

extern uint32_t g_psx_icache_tv[1024];
extern uint32_t g_psx_icache_data[1024];
extern uint8_t g_psx_icache_held[1024];
extern int32_t g_psx_icache_active;
// Moves with every change of a tag: tags found as they are at one value stay so while it holds.
extern uint64_t g_psx_icache_tag_gen;

typedef void (*PsxStepBoundaryCallback)(CPUState* cpu, uint32_t pc, uint64_t cycle);
typedef void (*PsxInstructionHistogramCallback)(uint32_t pc);
extern PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback;
extern uint32_t g_input_instruction_histogram_active;
extern PsxInstructionHistogramCallback g_input_instruction_histogram_callback;

void psx_icache_attach_ram(uint8_t* ram, uint32_t bytes);
int psx_icache_enabled();
void psx_icache_reset();
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
// The same fetch without the step-boundary callback, for a caller that has run the boundary of pc.
void psx_icache_fetch_after_boundary(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_control, uint32_t address, uint32_t value);
void psx_icache_isolated_store(uint32_t address, uint32_t cache_control);
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
void psx_icache_rederive_data();
uint32_t psx_icache_snapshot_bytes();
void psx_icache_snapshot_write(uint8_t* buffer);
int psx_icache_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_icache_snapshot_read(const uint8_t* buffer, uint32_t size);

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
int psx_cpu_step_boundary_enabled(int force);
void input_instruction_histogram_sample(uint32_t pc);

// The cached word the interpreter executes instead of RAM: 1 with *word set when the model is on,
// the PC is cached (KSEG0/KUSEG), its tag matches and its data was captured from RAM.
inline int psx_icache_cached_word(uint32_t pc, uint32_t* word) {
    if (g_psx_icache_active != 1 || pc > 0x9FFFFFFFu) return 0;
    const uint32_t slot = (pc >> 2) & 0x3FFu;
    if (g_psx_icache_tv[slot] != pc || !g_psx_icache_held[slot]) return 0;
    *word = g_psx_icache_data[slot];
    return 1;
}

// 1 when fetching pc refills its line from RAM: the model is on, the PC is cached and its tag misses.
inline int psx_icache_refills(uint32_t pc) {
    if (g_psx_icache_active != 1 || pc > 0x9FFFFFFFu) return 0;
    return g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc;
}
