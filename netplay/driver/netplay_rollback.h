// The rollback live path of the driver: the controller's state and lifecycle (episodes are drained and
// dropped in this build), the pacer's binding and gates, the boot digest gate, the snapshot ring and its
// glue, and rollback admission with input reconciliation. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;
struct QNetInputHistory;
struct QNetSessionStats;
struct ZizSnapRing;

// ---- controller (queries answer "no episode" outside a session) ----
void psx_netplay_rb_bind();
void psx_netplay_rb_start();
void psx_netplay_rb_unbind();
void psx_netplay_rb_cold_reset();
int psx_netplay_rb_active();
int psx_netplay_rb_tip_holding();
int psx_netplay_rb_lockstep_no_invent();
uint32_t psx_netplay_rb_rtt_estimate_ms();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_replay_ticks_total();
// Episodes are not part of this build: every request is refused (0).
int psx_netplay_rb_begin_rewind(uint32_t tick, int seat);
// The last tick from start on for which every seat's real input is known (from the session or the
// history), at most start + 127; start - 1 (0 for start 0) when start itself is not.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
// The driver's input history (tests fill it).
QNetInputHistory* np_rb_input_history();
// Takes the peers' episode-control messages and drops them.
void psx_netplay_rb_pump();
// The epoch id of the controller's first episode: (episode counter << 3) | seat.
uint32_t psx_netplay_rb_next_epoch_id();

// ---- boot digest gate ----
void psx_netplay_rb_boot_dig0_note_local(uint32_t core);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core);
int psx_netplay_rb_boot_dig0_gate();
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms();

// ---- pacer binding, gates and forwarders ----
void np_sched_bind(int relayed);
void np_sched_unbind();
uint32_t np_gate_now_ms(void* user);
uint32_t np_gate_rtt_ms(void* user);
bool np_gate_episode_active(void* user);
bool np_gate_tip_holding(void* user);
bool np_gate_lockstep_no_invent(void* user);
const char* np_gate_lockstep_stall_tag(void* user);
bool np_gate_media_active(void* user);
bool np_gate_desync_hold(void* user);
bool np_gate_pre_admit_hold(void* user, uint32_t tick, uint32_t wire, const char** out_tag);
uint32_t np_gate_episode_count(void* user);
uint64_t np_gate_replay_ticks_total(void* user);
uint32_t np_sched_wire_for_sim(uint32_t tick);
int np_sched_real_delay_enabled();
void np_sched_sync_delay_from_session();
int np_sched_pre_admit(uint32_t tick, uint32_t wire, const QNetSessionStats* stats);
int np_sched_on_remote_miss(int seat, uint32_t tick, uint32_t wire, const QNetSessionStats* stats, int cap,
                            const char** out);
void np_sched_note_remote_hit();
void np_sched_post_admit(int predicted);
const char* np_sched_admit_stall_tag();
void np_sched_note_mispredict(uint32_t age);

// ---- snapshot ring glue ----
int netplay_snap_ring_save(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                           uint32_t entry_pc);
int netplay_snap_ring_load(ZizSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
void netplay_snap_audit_note(uint32_t tick, const uint8_t* blob, size_t size);
// Resume PCs of snapshots. Plausible: dispatchable, word aligned, no exception vector, not 0xBFC00180,
// in the BIOS ROM window or in mapped RAM from physical 0x1000. Two pairs of RAM PCs of one title resume
// at a canonical PC. At boot only BIOS ROM PCs are taken.
bool np_rb_plausible_pc(uint32_t pc, int (*dispatchable)(uint32_t), uint32_t ram_size);
uint32_t np_rb_canonical_pc(uint32_t pc);
// The first acceptable candidate (canonical), 0 when none.
uint32_t np_rb_pick_resume_pc_from(const uint32_t* candidates, int count, bool boot, int (*dispatchable)(uint32_t),
                                   uint32_t ram_size);
// A restored PC at tick 0 must be a BIOS ROM PC: a RAM PC is re-picked from the candidates, 0xBFC00000
// when none fits.
uint32_t np_rb_tick0_resume_pc(uint32_t restored, const uint32_t* candidates, int count,
                               int (*dispatchable)(uint32_t), uint32_t ram_size);
// The machine's candidates: last interrupt check, sticky PC, compiled resume, ra, hint, pc.
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
// The resume address a snapshot records for the CPU.
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu);

// ---- snapshot cadence ----
// Regular play keeps a snapshot every `interval` ticks plus the newest `window` ticks between them: the
// dense FIFO remembers those and hands back the ones that fall out (at most 24 held).
struct NpDenseFifo {
    uint32_t ticks[24];
    uint32_t head, n;
};
// Records tick t; the evicted ticks go to evicted (room for 24); their number is returned.
int np_rb_tip_dense_push(NpDenseFifo* fifo, uint32_t t, uint32_t window, uint32_t* evicted);
// Whether tick t is a regular snapshot (kept) or a dense one.
bool np_rb_regular_snap(uint32_t t, uint32_t interval);

// ---- reconciliation of a prediction with the real input ----
enum NpReconcileAction : int {
    NP_RECONCILE_PROMOTE = 0,          // equal: the real frame replaces the prediction
    NP_RECONCILE_PROMOTE_SILENT = 1,   // buttons differ on a digest-confirmed completed tick (hc-silent)
    NP_RECONCILE_PROMOTE_CONTRACT = 2, // the input contract says the difference does not matter
    NP_RECONCILE_REWIND = 3,           // the game saw something else: a rewind request
};
struct QNetHistFrame;
// H the prediction, R the real frame of tick t, t0 the current sim tick.
NpReconcileAction np_rb_reconcile_decide(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                         bool hash_confirmed, bool hc_silent);
// Same right stick, different buttons, nothing newly pressed and at least one button let go.
bool np_rb_release_only(const QNetHistFrame& h, const QNetHistFrame& r);
struct QNetInputHistory;
// Overwrites the still-predicted frames of the seat after tick t up to end that differ from r; their number.
uint32_t np_rb_scrub_ahead(QNetInputHistory* hist, int seat, uint32_t t, uint32_t end, const QNetHistFrame& r);

// ---- admission and the end of a tick ----
int np_try_admit_rollback();
void np_rollback_reconcile_wire();
// The tick's snapshot and reconciliation, before the session moves on.
void np_rb_tick_end(uint32_t tick);
