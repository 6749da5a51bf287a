// The VSync-query shortcut: guest loops that only poll for the next VBlank are answered at once,
// optionally extended to the event-horizon sites of the title.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"

// Each returns the stored 0/1.
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);
// Return addresses whose polling may skip ahead to the next device event (48 of each kind; 0 and
// duplicates are ignored).
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_address);
// The shortcut's counters as JSON object members without braces; the printed length.
int psx_vsync_query_hle_stats_json(char* buffer, size_t size);
// Hits and skipped cycles of both site kinds together; either pointer may be null.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

// The routine's entry and the guest addresses of its variables (0: not configured).
void psx_vsync_query_hle_configure(uint32_t entry, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
// At pc: 1 when pc is the configured entry and the shortcut answered the call (the CPU then
// continues at ra), 0 when the routine must run.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc);
// The shortcut with the routine's addresses given: 1 handled, 0 when the routine must run.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t entry, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache);
