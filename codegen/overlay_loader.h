// The shard loader's services to the core, the dispatcher, the interpreter and the diagnostics:
// native dispatch of guest code, the overlay watch's notifications and the shadow comparison.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

// 1 when the PC ran natively (cpu->pc holds the continuation), 0 when it is the interpreter's.
int overlay_loader_dispatch(CPUState* cpu, uint32_t pc);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t pc);
// CRC-32 of the resident shard covering phys and its flag byte; 0 when none.
uint32_t psx_overlay_resident_crc_at(uint32_t phys, uint8_t* flag);
uint32_t overlay_loader_native_inprogress();

// A store into a watched page.
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t phys, uint32_t width);
void overlay_loader_resync_validation_after_restore();

// The shadow comparison around exception escapes and guest thread switches.
void overlay_loader_shadow_escape_fixup(uint64_t epoch);
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_scheduler_escape_fixup();
