// The guest cycle clock and the device catch-up scheduler.
#pragma once

#include <cstdint>

#include "psx/cpu_hooks.h"
#include "psx/cycle_scale.h"
#include "psx/quiet_switches.h"

extern uint64_t psx_cycle_count;  // during a catch-up: the devices' own time
extern uint32_t g_psx_cyc_batch;  // charged, not yet folded into the count
extern uint32_t g_psx_cyc_batch_limit;
extern QuietSwitch<uint32_t*> g_psx_cyc_local_acc;  // a native shard's accumulator while it runs
extern int32_t g_psx_cyc_bb_defer;
extern uint64_t psx_next_service_cycle;  // 0 forces a service at the next charge
extern QuietSwitch<uint32_t> psx_in_device_service;
extern uint64_t g_psx_cycle_fast_limit;
extern QuietSwitch<uint32_t> g_event_step_conservative;
extern QuietSwitch<uint32_t> g_psx_guest_time_frozen;
// Under the reference profile the last catch-up found its CPU boundary with nothing to do at any
// instruction (psx_reference_boundary_quiet): the deadline it set, and the register accesses other
// than loads that wait for an event counted then.
extern uint32_t g_psx_boundary_quiet;
extern uint64_t g_psx_boundary_quiet_deadline;
extern uint64_t g_psx_boundary_quiet_accesses;
extern uint64_t g_psx_device_gen;
extern uint32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;

// Optional cycle sampler: (current cycle, samples due, first due cycle).
typedef void (*PsxCycleSampleHook)(uint64_t cycle, uint32_t due, uint64_t first_due);
extern uint32_t psx_cycle_sample_period;
extern PsxCycleSampleHook psx_cycle_sample_hook;

// Current guest cycle including batched and shard-local cycles.
uint64_t psx_get_cycle_count();
// The same, read in line: the GPU's queue questions, the interrupt check and the idle detector ask
// it several times for each word a list walk moves. (Device tests replace psx_get_cycle_count.)
inline uint64_t psx_cycle_count_now() {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

// Charging entry points.
constexpr uint32_t kPsxCycBatchCap = 64;  // most cycles a batch holds before it is folded
void psx_cyc_charge(uint32_t n);
// psx_cyc_charge for the per-instruction path: a charge that stays inside the unscaled batch
// (opening it when none is open) is added in place; every other case takes psx_cyc_charge.
inline void psx_cyc_charge_inline(uint32_t n) {
    if (n == 0) return;
    if (g_psx_gcs_recip_q16 == 0x10000u && !g_ls_replay_active && !g_event_step_conservative &&
        !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_bb_defer <= 0) {
        const uint32_t b = g_psx_cyc_batch;
        uint32_t limit = g_psx_cyc_batch_limit;
        if (b == 0) {
            if (psx_cycle_count >= psx_next_service_cycle) {
                psx_cyc_charge(n);
                return;
            }
            const uint64_t dist = psx_next_service_cycle - psx_cycle_count;
            limit = dist < kPsxCycBatchCap ? uint32_t(dist) : kPsxCycBatchCap;
        }
        if (uint64_t(b) + n < limit) {
            g_psx_cyc_batch_limit = limit;
            g_psx_cyc_batch = b + n;
            return;
        }
    }
    psx_cyc_charge(n);
}
// The open batch folded into the count where the caller knows that it cannot reach the next
// service, so that the fold owes no device anything.
inline void psx_cyc_fold_short_of_service() {
    if (g_psx_cyc_batch) {
        psx_cycle_count += g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
    }
}
void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);

void psx_devices_service_to_now();
// The count reached psx_next_service_cycle: serves it, leaving the devices behind when no device
// event is due (they catch up at their next event, the next register access or the periodic work).
void psx_devices_service_deadline();
// The first cycle at which a crossed deadline needs more than an eventless service (only the cycle
// sampler and the deadline's cap lie before it), 0 while the deadline does not stand.
uint64_t psx_cycles_eventless_until();
// A device stepped by the catch-up holds the bus for n cycles: the CPU resumes that much later.
void psx_cycles_hold_bus(uint32_t n);
// The cycles devices have held the CPU off the bus so far.
extern uint64_t g_psx_bus_hold_cycles;
// The devices caught up to now for a caller that has counted the cycles they hold the CPU off the
// bus into its own time: the clock stays at now and the held cycles are returned (~0: no catch-up).
uint64_t psx_devices_catch_up_holding_off();
// The first cycle at which the clock's periodic work comes due whatever the devices do: the
// watchdog, the PC sample and the cycle sampler's next point (0 while its first is unset).
uint64_t psx_cycles_periodic_due();
// With the devices standing at now: the cycles to the next event of any device but the DMA and the
// GPU's queue (0 when they stand elsewhere or a reference timing model runs them).
uint32_t psx_devices_cycles_to_event_but_walk();
// With the devices standing at now: the cycles to the next event of any device but the DMA (0 when
// they stand elsewhere or a reference timing model runs them).
uint32_t psx_devices_cycles_to_event_but_dma();
// Folds a native shard's accumulator and the batched cycles into psx_cycle_count, serving the
// devices when that crosses their next service point (a capture of the machine flushes time so).
void psx_cycles_fold_pending();
// Before an I/O access: the devices caught up to now; the access may move their next event.
void psx_devices_mmio_sync();
// Before a load whose value moves with the devices' time but which moves no device's next event:
// the devices caught up to now, the deadline they set left standing for the next access.
void psx_devices_mmio_sync_for_timed_read();
// Before a load whose value only device events change: while no device can have moved its next
// event since the last catch-up and none falls before now, the devices stay behind and catch up in
// one step later, which ends where stepping them at every such load would.
void psx_devices_mmio_sync_for_read();
// The reference profile's split load of a register that only a device event changes (I_STAT,
// I_MASK) at its read cycle: the devices stay behind as for psx_devices_mmio_sync_for_read while the
// deadline stands, else they step to now.
void psx_devices_service_for_wait_read();
// 1 when a catch-up has stepped onto a device event since the last load that waits for one: what
// the event brought is still unread.
int psx_cycles_event_since_wait_read();
// How many times a catch-up has stepped onto a device event: a change says one came between two looks.
extern uint64_t g_psx_event_steps;
inline uint64_t psx_cycles_event_steps() { return g_psx_event_steps; }
// Before a load whose value its device can work out for now from where it stands, with no side
// effect: how many cycles the devices stand behind now when they may stay there (as for
// psx_devices_mmio_sync_for_read), -1 when the load needs them caught up first.
int64_t psx_devices_mmio_read_ahead_cycles();
// How many cycles the devices stand behind now (0 when they stand at now or ahead), with no side effect.
uint64_t psx_devices_cycles_behind();
// The load was answered with the devices left behind.
void psx_devices_mmio_read_ahead_taken();
// The devices brought to the last load that left them behind, where a question about their next
// event relative to now expects them.
void psx_devices_sync_deferred_reads();

int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end();
// A cycle replay is running: the replayed run keeps its own time, every charge included.
int psx_cycle_replay_running();

void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore();
void psx_event_step_conservative_env_init();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();
