// The rollback live path of the driver: the controller's state and lifecycle (episodes are drained and
// dropped in this build), the pacer's binding and gates, the boot digest gate, the snapshot ring and its
// glue, and rollback admission with input reconciliation. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;
struct QNetHistFrame;
struct QNetInputHistory;
struct QNetSessionStats;
struct ZizSnapRing;

// ---- controller (queries answer "no episode" outside a session) ----
void psx_netplay_rb_bind();
void psx_netplay_rb_start();
void psx_netplay_rb_unbind();
void psx_netplay_rb_cold_reset();
// A coordinated load started the ticks again from 0: snapshots, input rows, movie windows and episodes
// of the old timeline are dropped (the boot digest gate stays passed).
void psx_netplay_rb_new_timeline();
// How many timelines coordinated loads started: the live schedule starts again with each one.
uint32_t psx_netplay_rb_timelines();
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
// The tick is played again: a correction replays it, or live play after a load runs up to the tick reached
// before it.
int psx_netplay_rb_plays_again();
int psx_netplay_rb_tip_holding();
// This side plays ahead of its peer, 1, or far ahead, 2 (qnet_sched_ahead_of_peer): its live loop
// slows instead of catching up.
int psx_netplay_rb_ahead_of_peer();
uint32_t psx_netplay_rb_phase();
uint32_t psx_netplay_rb_episode_target();
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
void psx_netplay_rb_tip_hold_block_quiet(int flag);
// A load, a resume or a live realign is pending.
int psx_netplay_rb_load_pending();
// A peer's correction loads a tick this side has not played yet: it joins once it gets there.
int psx_netplay_rb_join_waiting();
int psx_netplay_rb_resume_pending();
// A safe PC when a top-level resume found the PC null; 0 when none (the resume flag is then cleared).
uint32_t np_rb_recover_null_pc(CPUState* cpu);
uint32_t psx_netplay_rb_baseline_fork_cap();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_take_promote_sweep();
// No invented input now: a movie plays or its lockstep window holds (the FMV windows).
int psx_netplay_rb_lockstep_no_invent();
// The pacer's round trip: the session's (qnet_session_round_trip_ms), 0 before it is measured.
uint32_t psx_netplay_rb_rtt_estimate_ms();
uint32_t psx_netplay_rb_episode_count();
// PSX_NETPLAY_TIMING, read once: set, not empty and not starting with '0'.
bool psx_netplay_timing_on();
uint64_t psx_netplay_rb_take_replay_ticks();
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_snap_count();
// The agreed watermark (valid flag through the pointer), the rewind cooldown and the peer NACK floor.
uint32_t psx_netplay_rb_agreed_through(int* valid);
uint32_t psx_netplay_rb_cooldown_until();
uint32_t psx_netplay_rb_peer_nack_floor();
// Test seams of the episode tables.
void psx_netplay_rb_test_set_fork_cap(uint32_t cap);
void psx_netplay_rb_test_set_nack_floor(uint32_t floor);
void psx_netplay_rb_test_note_commit();
// Puts the rollback core in a phase (a qnet rollback phase value) without the episode that leads there.
void psx_netplay_rb_test_set_phase(uint32_t phase);
// Starts an episode for a mismatch at tick (seat: the corrected seat, negative for none), or extends the
// running one; 1 when it did.
int psx_netplay_rb_begin_rewind(uint32_t tick, int seat);
int psx_netplay_rb_tip_extend(uint32_t tick, int seat);
// The load tick an episode for a mismatch at tick would use; 0 when none is safe.
int np_rb_choose_load_tick(uint32_t mismatch, uint32_t* out);
// The last tick from start on for which every seat's real input is known (from the session or the
// history), at most start + 127; start - 1 (0 for start 0) when start itself is not.
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
uint32_t psx_netplay_rb_confirmed_remaining();
// The ring holds a snapshot from before tick: a prediction for tick could be corrected.
bool np_rb_snapshot_before(uint32_t tick);
// Every seat's row of tick in the history is real input, none invented; hash: of the rows as they
// stand, real or not (0 when a row is missing).
bool np_rb_tick_inputs_real(uint32_t tick, uint32_t* hash);
// The rows a tick is being played with, live or replayed (seats rows).
void np_rb_note_played(uint32_t tick, const QNetHistFrame* rows, int seats);
// The tick was last played with every seat's real input: the rows noted for it are the history's, and
// all real; hash: of the rows it was played with (of the history's when none were noted).
bool np_rb_tick_played_real(uint32_t tick, uint32_t* hash);
// The driver's input history (tests fill it).
QNetInputHistory* np_rb_input_history();
// Per host frame: the peers' episode messages, time-outs and the tip-hold release.
void psx_netplay_rb_pump();
// The epoch id of the controller's next local episode: (episode counter + 1) << 3 | seat.
uint32_t psx_netplay_rb_next_epoch_id();
// Admission during an episode: 1 when a replayed tick may run now.
int psx_netplay_rb_try_admit();
// End of a replayed tick.
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_poll_replay_stall();
// Snapshot requests by cadence and the safe-point hook that takes them.
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(CPUState* cpu, uint32_t pc_hint);
// Resumes the guest at the pending resume PC; does not return when it resumes.
void psx_netplay_rb_flush_resume();
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer);
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t peer);
uint32_t np_rb_begin_refused_count();
// Tip-hold caps in ms: 400 with a peer 8 ahead, 500 when only a peer holds a button, else 2000.
uint32_t np_rb_tip_hold_cap_ms(bool peer_ahead8, bool only_remote);
// Confirmed ticks past a verified tip needed before a chain (PSX_RB_CHAIN_MIN_AHEAD).
uint32_t np_rb_chain_min_ahead(uint32_t delay);

// ---- the resync of a difference no realign reaches ----
// A difference the digests show, as the host's repair sees it: the first tick that differs, the newest
// tick any seat reached, the realigns refused in a row for it, whether it stands on ticks both machines
// played from real inputs (said) and for how long.
struct NpDifference {
    uint32_t first, newest, refusals;
    bool said;
    uint64_t stood_ms;
};
enum NpRepair : int { np_repair_realign, np_repair_resync };
NpRepair np_rb_repair_for(const NpDifference& difference);
// The host's choice now (newest is filled in): true to resync.
bool np_rb_resync_wanted(NpDifference difference);
// A realign of a difference from first on can still load a snapshot before it and play forward.
bool np_rb_realign_reaches(uint32_t first);
// The host sets out to send its game to the other machine; 1 when begun or under way, 0 while a
// barrier or transfer keeps it from beginning.
int np_rb_resync_begin(uint32_t first);
// The host's resync is under way (its capture, then its barrier).
bool np_rb_resync_running();
// 1 while this machine takes part in a resync (the host from its capture on, the guest from the host's
// probe on) until both games go on from the host's; done counts the resyncs that ended so.
int psx_netplay_rb_resync_state(uint32_t* done);
// A resync's capture or a coordinated load runs: whatever the games differ in, the load replaces.
bool np_games_being_replaced();
// The host's captured game while the resync's barrier runs (nullptr otherwise).
const uint8_t* np_rb_resync_blob(uint32_t* size);
// The host's pump step: asks for the capture, then probes the other machine with it.
void np_rb_resync_step();
// The resync's load was applied on this machine and play goes on (ok), or it could not be: the match ends.
void np_rb_resync_loaded(bool ok);
void np_rb_resync_reset();

// ---- shared between the controller's modules ----
struct NpDenseFifo;
struct QNetHistFrame;
struct QNetInputFrame;
ZizSnapRing* np_rb_ring();
NpDenseFifo& np_rb_dense_fifo();
uint32_t np_rb_snap_interval();
uint32_t np_rb_snap_dense();
// The movie cadence: PSX_NET_FMV_SNAP_INTERVAL when it is 1..16, else 2 with media keyframes on and 4
// without them. fmv_media_snap_interval reads the switch once.
uint32_t np_rb_fmv_snap_interval_from(const char* text, bool media_kf);
uint32_t fmv_media_snap_interval();
// Which ticks live play snapshots (neither re-simulating nor holding the tip): a movie every
// fmv_interval ticks, regular play on the interval with dense ticks between, and every tick while the
// machines settle after a movie.
struct NpSnapCadenceInputs {
    bool fmv;
    uint32_t fmv_interval, interval, dense;
    uint32_t sim, settle_until, media_end, lockstep_until;
    bool platform_nondet, desync_hold;
};
enum NpSnapCadence : int { np_snap_none, np_snap_take, np_snap_take_dense, np_snap_take_fmv };
NpSnapCadence np_rb_snap_cadence(const NpSnapCadenceInputs& in, uint32_t t);
uint32_t np_rb_sticky_pc();
void np_rb_note_good_pc(uint32_t pc);
QNetInputFrame np_rb_input_of(const QNetHistFrame& h);
// The console's pad record as a history frame: the first stick pair centred, the second raw; a missing or
// short record is the idle pad.
QNetHistFrame np_rb_frame_of(const QNetInputFrame& in, uint32_t tick);
// The input row of a seat at a tick for sealing: the session's input promoted into the history, the
// history's frame, or an invented idle frame; 1 when out was written.
bool np_rb_input_row(int seat, uint32_t tick, QNetHistFrame* out);
// Admission of the tick after a live realign load, before the game resumes; 0 while the resume waits.
int psx_netplay_live_realign_admit();
void np_rb_episode_start();
void np_rb_episode_shutdown();
void np_rb_episode_cold_reset();

// ---- boot digest gate ----
// The controller is bound with a snapshot ring: the gate has something to hold.
int np_rb_boot_gate_armed();
void np_rb_boot_dig0_reset();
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
// What reconciliation does with a prediction H and the real frame R, given the mode it runs in: the
// promote-only modes (promote sweep, rewind cooldown, FMV lockstep) never rewind; the FMV rewind
// deferral and the FMV unlock grace promote the corrections a movie's window can live with.
enum NpWireTreatment : int {
    NP_WIRE_PROMOTE = 0,       // equal
    NP_WIRE_SILENT = 1,        // hc-silent promotion
    NP_WIRE_CONTRACT = 2,      // the contract forgives it
    NP_WIRE_PROMOTE_ONLY = 3,  // promoted without resimulation; a completed tick becomes the deferred rewind
    NP_WIRE_SOFT = 4,          // a release-only correction promoted and scrubbed ahead
    NP_WIRE_NOPRESS = 5,       // nothing newly pressed during the FMV deferral: promoted without resimulation
    NP_WIRE_REWIND = 6,
};
struct NpWireMode {
    bool promote_only, fmv_defer, unlock_grace;
};
NpWireTreatment np_rb_wire_treatment(const QNetHistFrame& h, const QNetHistFrame& r, uint32_t t, uint32_t t0,
                                     bool hash_confirmed, bool hc_silent, NpWireMode mode);
struct QNetInputHistory;
// Overwrites the still-predicted frames of the seat after tick t up to end that differ from r with r, still
// predictions; their number.
uint32_t np_rb_scrub_ahead(QNetInputHistory* hist, int seat, uint32_t t, uint32_t end, const QNetHistFrame& r);

// ---- admission and the end of a tick ----
int np_try_admit_rollback();
void np_rollback_reconcile_wire();
// Forgets the deferred rewind of the promote-only modes.
void np_rb_wire_reset();
// The tick's snapshot and reconciliation, before the session moves on.
void np_rb_tick_end(uint32_t tick);
// The determinism self-test (PSX_RB_DET_SELFTEST=k): an idle host rewinds to t - 16 every k ticks.
void np_rb_det_selftest(uint32_t tick);
// Makes the local input of the session tick exist without a new device sample.
void np_rb_produce_local_tip_for_sim(uint32_t tick);
