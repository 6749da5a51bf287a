// What the GTE needs from neighbours that are not built yet (CPU state, timing core, widescreen,
// netplay, fatal halt). Weak stand-ins live in gte_needs.cpp; the real owners replace them.
#pragma once

#include <cstddef>
#include <cstdint>

#if __has_include("psx/cpu_state.h")
#include "psx/cpu_state.h"
#else
// Guest register record, laid out as the shard interface fixes it (648 bytes).
struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t reserved0;
    uint32_t (*read_word)(uint32_t address);
    void (*write_word)(uint32_t address, uint32_t value);
    uint32_t (*read_half)(uint32_t address);
    void (*write_half)(uint32_t address, uint32_t value);
    uint32_t (*read_byte)(uint32_t address);
    void (*write_byte)(uint32_t address, uint32_t value);
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_credit[33];
    uint8_t load_credit_reg;
    uint8_t load_prev_reg;
    uint8_t load_last_reg;
    int32_t load_last_credit;
    uint32_t ld_pend_reg;
    uint32_t ld_pend_value;
    uint32_t ld_pend_age;
    uint32_t reserved1;
};
static_assert(sizeof(CPUState) == 648);
static_assert(offsetof(CPUState, gte_data) == 268);
static_assert(offsetof(CPUState, gte_ctrl) == 396);
static_assert(offsetof(CPUState, gte_busy_until) == 584);
static_assert(offsetof(CPUState, load_last_credit) == 628);
#endif

// Timing core.
extern uint64_t psx_cycle_count;
unsigned psx_gte_cmd_latency(unsigned command_word);
void psx_gte_set(CPUState* cpu, unsigned latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, unsigned target);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t guest_address);

// Widescreen.
void psx_ws_note_gte_project(unsigned count);
int gpu_ws_present_native_43();
void gpu_ws_note_gte_sxy(int sx, int sy);
int gpu_render_projective_enabled();

// Netplay.
int psx_netplay_active();

// Debug server: stops emulation with a fatal message.
[[noreturn]] void psx_fatal_halt(const char* message);
