// What the GTE needs from neighbours that are not built yet (timing core, widescreen, netplay,
// fatal halt). Weak stand-ins live in gte_needs.cpp; the real owners replace them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"

// Timing core.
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
