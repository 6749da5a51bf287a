// The guest cycle clock and the device catch-up scheduler.
#pragma once

#include <cstdint>

extern uint64_t psx_cycle_count;  // during a catch-up: the devices' own time
extern uint32_t g_psx_cyc_batch;  // charged, not yet folded into the count
extern uint32_t g_psx_cyc_batch_limit;
extern uint32_t* g_psx_cyc_local_acc;  // a native shard's accumulator while it runs
extern int32_t g_psx_cyc_bb_defer;
extern uint64_t psx_next_service_cycle;  // 0 forces a service at the next charge
extern uint32_t psx_in_device_service;
extern uint64_t g_psx_cycle_fast_limit;
extern uint32_t g_event_step_conservative;
extern uint32_t g_psx_guest_time_frozen;
extern uint64_t g_psx_device_gen;
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

// Optional cycle sampler: (current cycle, samples due, first due cycle).
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t due, uint64_t first_due);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

// Current guest cycle including batched and shard-local cycles.
uint64_t psx_get_cycle_count();

// Charging entry points.
void psx_cyc_charge(uint32_t n);
void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);

void psx_devices_service_to_now();
// Folds a native shard's accumulator and the batched cycles into psx_cycle_count, serving the
// devices when that crosses their next service point (a capture of the machine flushes time so).
void psx_cycles_fold_pending();
void psx_devices_mmio_sync();

int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end();

void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore();
void psx_event_step_conservative_env_init();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();
