// Guest cycle scale (the CPU appears N times faster against fixed device timing) and idle skip.
#pragma once

#include <cstdint>

#include "psx/cpu_state.h"
#include "psx/quiet_switches.h"

struct CPUState;

extern uint32_t g_psx_gcs_recip_q16;  // 0x10000 = no scaling
extern uint32_t g_psx_gcs_frac;       // carried fraction, 0..0xFFFF
extern uint32_t g_psx_gcs_batch;      // scaled charges go through the batch (PSX_GCS_BATCH)

// Scales n cycles by the effective scale, carrying the fraction; n unchanged when unscaled.
inline uint32_t psx_gcs_scale(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return n;
    const uint64_t t = uint64_t(n) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
    g_psx_gcs_frac = uint32_t(t & 0xFFFFu);
    return uint32_t(t >> 16);
}

typedef uint32_t (*PsxGcsRamReader)(uint32_t address, uint32_t size);

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(uint32_t flag);
int psx_guest_cycle_scale_gate_open(uint32_t flag);
int psx_mod_set_guest_cycle_scale_gate(uint32_t flag);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader fn);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear();
void psx_guest_cycle_scale_vblank();
// 12-byte record: fraction, mod gate open, RAM gates open (little-endian u32 each).
void psx_guest_cycle_scale_snapshot(uint8_t record[12]);
void psx_guest_cycle_scale_restore(const uint8_t record[12]);
uint32_t psx_guest_cycle_scale();
uint32_t psx_mod_guest_cycle_scale();
uint32_t psx_guest_cycle_scale_config();
// Flags the time-freeze scopes save and restore.
uint32_t psx_guest_cycle_scale_mod_gate_is_open();
uint32_t psx_guest_cycle_scale_ram_gates_are_open();

// ---- Idle skip ----
extern QuietSwitch<int32_t> g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;
extern uint32_t g_idle_note_suppress;
extern uint32_t g_idle_skip_last_pc;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
// The RAM-word waits the wait pass moved on, and the cycles it passed over (counted apart from the
// waits above, which the debug server's idle_skip reply reports).
extern uint64_t g_ram_wait_count;
extern uint64_t g_ram_wait_cycles;
extern uint32_t g_idle_skip_last_quantum;

typedef void (*PsxIdleHostWriter)(uint32_t address, uint32_t value);

int psx_idle_skip_is_enabled();
// The detector's reach at a poll point: 2 the whole idle skip; 1 only its waits on device loads
// (I_STAT, I_MASK, a still GPUSTAT), whose pass leaves every cycle and result as running the loop
// would (`PSX_POLL_PASS=0` turns it off); 0 none, and always in a match and under the self-check.
int psx_idle_note_reach();
// A poll point has something for the detector: always at reach 2; at reach 1 only after a load
// that waits for a device event, so that code polling nothing keeps the poll's quiet exit. Returns
// the reach then, else 0.
int psx_idle_note_wanted();
void psx_idle_skip_set_host_writer(PsxIdleHostWriter fn);
void psx_idle_skip_set_store_tracker(uint32_t* enable_flag, uint32_t* last_addr, uint32_t* last_val);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count);
void psx_idle_skip_set_audited_only(uint32_t flag);
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
// psx_idle_note_check at the reach psx_idle_note_wanted has just answered (not 0).
void psx_idle_note_check_at(CPUState* cpu, uint32_t pc, int reach);
uint32_t psx_idle_cycles_to_next_observable_event();
void psx_idle_skip_resync_after_restore(uint64_t cycle);
