// What the rollback episode's stages share: the episode record, its small views of the session and the
// snapshot ring, and the steps one stage calls in another. Emulation thread only; nothing outside the
// netplay_rb_*.cpp episode files includes this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "psx/savestate.h"

struct CPUState;

namespace rb_episode {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxSpan = 24;
// How far behind the newest tick a load may lie: the rings that hold every seat's inputs keep 128
// ticks, and the peer may run ahead of the local tick. A realign deeper than this replays ticks
// whose inputs are gone (a wire hole) and the match stalls.
constexpr uint32_t kMaxRealignDepth = 96;
constexpr uint32_t kSealWindow = 64;
// How long a peer's NACK floor stands when the agreed tick does not pass it, in ticks: a second of play.
constexpr uint32_t kNackFloorHold = 60;

struct StashBaseline {
    uint8_t valid, ready;
    uint32_t epoch, load, core, av, ext;
};
struct StashSeal {
    uint8_t valid, seat;
    uint32_t epoch, base, target, first;
    QNetHistFrame rows[24];
    uint32_t n;
};
struct Notice {
    uint8_t valid, flags;
    uint32_t epoch, mismatch, load, target;
    int seat;
};

struct Episodes {
    QNetRollback* rb;
    uint32_t epoch, episode_count, refused;
    uint64_t replay_ticks, replay_total;
    // How long a correction's verify exchange took, smoothed: the ready budget scales with it.
    uint32_t verify_ema_ms;
    int promote_sweep;
    uint32_t cooldown_until;
    // snapshots, loads and resume
    uint32_t pending_save_tick;
    int pending_save_valid;
    uint32_t pending_load_tick;
    int pending_load_valid, live_realign_pending;
    // Where the clock stood before a realign set it back, while the machine still holds that tick's
    // game: a realign whose load then fails puts the clock back there.
    uint32_t realign_clock_from;
    int realign_clock_valid;
    // A live realign an episode's own load took the place of: the realign set the clock back, so an
    // episode that ends before its load is applied leaves the realign to be done.
    int carried_realign;
    uint32_t carried_realign_tick;
    // A state loaded into the machine whose resume is owed: the guest's frames on the host stack belong
    // to the timeline it replaced, so only the resume or a newer load settles it, never an episode's end.
    uint32_t pending_resume_pc;
    int pending_resume_valid, snap_applied, empty_span_pending, needs_advance;
    uint32_t episode_load_tick, auth_snap_through, fmv_dense_through;
    uint64_t replay_progress_ms;
    int pin_valid;
    uint32_t pin_tick;
    uint8_t* pin_data;
    size_t pin_size;
    int baseline_matched;
    // watermark
    uint32_t peer_frontier[16];
    uint32_t peer_resolved_through, agreed_span_lo, agreed_through;
    int agreed_valid;
    uint32_t local_advertised_through;
    uint64_t resolved_hb_ms, gate_wait_t0_ms;
    int gate_expired, past_frontier_sticky;
    // forks, aborts and cooldowns
    uint32_t fork_cap, fork_streak, fork_streak_key, bl_mismatch_streak, resim_diverge_tick, resim_diverge_streak;
    uint32_t abort_class, abort_realign_tick;
    int abort_from_peer;
    uint32_t peer_abort_last_epoch, nack_floor, peer_ahead_force_load;
    // The tick the NACK floor was raised at, and the agreed tick the NACK left: the floor goes once the
    // agreed tick passes that, or a while later.
    uint32_t nack_floor_tick, nack_floor_agreed;
    int peer_ahead_light;
    uint32_t last_begin_mismatch;
    // episode wire state
    QNetRbQuorum bl_q, post_q;
    int local_bl_sent, local_bl_ready_sent, peer_bl_ok, peer_bl_ready;
    uint32_t local_bl_core, local_bl_av, local_bl_ext, peer_bl_core, peer_bl_av, peer_bl_ext;
    int local_post_sent, peer_post_ok;
    uint32_t post_core, post_av, post_target, peer_post_core, peer_post_av;
    uint64_t seal_wait_ms, verify_wait_ms, handshake_ms, last_bl_burst_ms, last_seal_rexmit_ms, last_begin_rexmit_ms;
    int seal_export_logged, seal_rexmit_logged, begin_rexmit_logged, bl_wait_logged, bl_rexmit_logged, ready_ack_logged,
        seal_rows_wait_logged, ready_timeout_logged, verify_wait_logged, arm_stall_logged;
    uint32_t arm_wait_tick;
    uint32_t peer_progress_tip[8];
    // followers
    StashBaseline stash_bl[8];
    StashSeal stash_seal[8];
    int stash_bl_logged, stash_seal_logged;
    Notice stash_begin, join, nack;
    int joining, nack_sends;
    // The peer's begins this side refused last, oldest overwritten first: its initiator ends each on the
    // refusal and answers it, while the begin, sent again or stashed, may still come after later ones.
    uint32_t nacked_epochs[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    uint32_t nacked_next;
    // A load refused as behind the agreed tip: until the host's answer comes (a second at most), the
    // agreed tip the refusal named stays put, so the host's reopening at it is not refused in turn.
    uint64_t agreed_hold_until_ms;
    // tip hold and ownership
    uint32_t tip_hold_until;
    uint64_t tip_hold_enter_ms, tip_hold_quiet_t0_ms, holdoff_t0_ms;
    int tip_hold_block_quiet;
    uint32_t coalesce_n;
    int rereplay_pending;
    uint32_t rereplay_from, rereplay_mismatch;
    uint32_t peer_commit_epoch, peer_commit_tick, last_commit_epoch;
    // The episodes committed here last, oldest overwritten first: the peer sends the begin of one it
    // initiated again until it hears from this side, also after this side committed later ones.
    uint32_t committed_epochs[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    uint32_t committed_next;
    uint32_t catchup_cap, chain_frontier, chain_origin, chain_hops;
    int chain, skip_snap;
    uint32_t chain_suppress_tip;
    uint64_t chain_suppress_ms;
    // tip extend
    uint32_t extend_from, prime_tick;
    int extend_rereplay;
    // once-only latches
    uint32_t refused_mismatch, refused_similar, cooldown_logged, defer_logged, floor_logged, fork_logged;
    uint32_t follow_ref_epoch, follow_ref_load, follow_ref_similar;
    uint32_t audit_sim, audit_core;
    int audit_valid, drop_logged, save_ok_logged, deferred_logged, failed_logged;
    uint32_t extend_refused_tick, stale_post_logged;
    // A tip kept before the peer's digests at it came: they are checked, and ours resent, after.
    int late_post_valid;
    uint32_t late_post_epoch, late_post_tip, late_post_core, late_post_av;
    uint64_t late_post_ms, late_post_send_ms;
    // The epoch of a tip kept while the peer's digests at it have not matched. Such tips are guesses:
    // from guess_tip down to guess_floor (the agreed tick before them) a peer's load is no zombie.
    uint32_t guess_epoch = kNone, guess_tip = kNone, guess_floor = 0, guess_logged = kNone;
    // A correction refused before its load: the next episode loads before it, and it is tried again
    // when play is idle, until a load before it is applied or the digests confirm its tick.
    uint32_t owed_mismatch = kNone, owed_retry_tick = kNone;
    int owed_seat = 0;
    // Its begin, resent with it until the peer shows it has it (its baseline) or answers: a lost begin
    // is otherwise never sent again once the episode has ended.
    int late_begin_valid;
    uint32_t late_begin_mismatch, late_begin_load, late_begin_target, late_begin_corr;
    uint8_t late_begin_flags;
    // The correction repairs a difference of ticks both played from real inputs: its begin says so
    // (flag 8), and the peer says the difference even if it has compared none of those ticks.
    int repairs_difference;
    // Lines logged once per value. They belong to the session: a new one numbers its epochs from the
    // start again, and its lines must not be taken for repeats of the last session's.
    uint32_t refusal_epoch = kNone, refusal_load = kNone, committed_begin_logged = kNone, committed_seal_logged = kNone;
    uint64_t committed_seal_ms, committed_seal_first_ms;
    uint32_t committed_seal_epoch = kNone, committed_seal_answers;
    uint32_t clamp_logged = kNone, raise_logged = kNone, peer_clamp_logged = kNone, media_raise_logged = kNone;
    uint32_t defer_tick_logged = kNone, safety_logged = kNone, race_logged = kNone, bypass_logged = kNone;
    uint32_t peer_baseline_logged[6] = {kNone, kNone, kNone, kNone, kNone, kNone};
    uint32_t tie_win_epoch = kNone, tie_win_repeats = 0;
    uint32_t reach_logged = kNone;
    // PSX_NETPLAY_TIMING: when the running episode began, the replayed tick being timed and the sums.
    uint64_t hold_t0_us, arm_t0_us, replay_us, arm_cpu_t0_us, replay_cpu_us, first_arm_us, last_finish_us;
    uint32_t replay_frames;
};

extern Episodes e;
extern uint32_t s_sticky_pc;

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

inline QNetSession* session() { return g_np.session; }
inline uint32_t sim_tick() { return g_np.session ? qnet_session_sim_tick(g_np.session) : 0; }
inline int local_seat() { return g_np.local_slot >= 0 ? g_np.local_slot : 0; }
inline int seat_count() { return std::clamp(g_np.seat_count < 1 ? 2 : g_np.seat_count, 1, 8); }
inline uint32_t peer_mask() {
    uint32_t m = psx_netplay_peer_seats() & 0xFFu;
    if (!m) {
        const int n = seat_count();
        m = (n >= 8 ? 0xFFu : (1u << n) - 1) & ~(1u << local_seat());
    }
    return m;
}
inline int other_seat() { return seat_count() >= 2 ? (local_seat() == 0 ? 1 : 0) : local_seat(); }
inline uint32_t phase() { return qnet_rb_get_phase(e.rb); }
inline bool active() { return e.rb && qnet_rb_is_active(e.rb); }
inline bool tip_holding() { return e.rb && qnet_rb_is_tip_holding(e.rb); }
inline bool resimulating() { return e.rb && qnet_rb_is_resimulating(e.rb); }
inline uint32_t epoch_id() { return qnet_rb_get_epoch_id(e.rb); }
inline uint32_t load_tick() { return qnet_rb_get_load_tick(e.rb); }
inline uint32_t target_tick() { return qnet_rb_get_target_tick(e.rb); }
inline bool initiator() { return e.rb && !qnet_rb_is_from_peer_notify(e.rb); }
inline ZizSnapRing* ring() { return np_rb_ring(); }
inline bool held(uint32_t t) { return ring() && ziz_snap_ring_has(ring(), t); }
inline uint32_t ring_count() { return ring() ? ziz_snap_ring_count(ring()) : 0; }
inline uint32_t ring_oldest() { return ring() ? ziz_snap_ring_oldest_tick(ring()) : 0; }
inline uint32_t ring_newest() { return ring() ? ziz_snap_ring_newest_tick(ring()) : 0; }
inline uint32_t snap_interval() { return np_rb_snap_interval(); }
inline uint32_t snap_dense() { return np_rb_snap_dense(); }
inline bool aligned(uint32_t t) { return snap_interval() < 2 || t % snap_interval() == 0; }
inline uint32_t step() { return snap_interval() ? snap_interval() : 1; }
inline QNetHashConfirm* hc() { return &g_np.hash_confirm; }
inline bool hc_confirms(uint32_t t) { return qnet_hc_confirm_through(hc(), t); }
inline uint32_t hc_resolved() { return qnet_hc_resolved_through(hc()); }
inline void integrity(uint32_t* bios, uint32_t* entry) { savestate_get_integrity(bios, entry); }
inline void pacer_boundary() { qnet_sched_timesync_on_episode_boundary(); }

// the record, its pin, cooldown and wire state (netplay_rb_episode.cpp)
uint64_t now_ms();
uint32_t core_of(const CPUState* cpu);
void raise_cooldown(uint32_t until, const char* why);
void clear_cooldown(const char* why);
void free_pin();
void pin_from_ring(uint32_t t);
int pin_from_cpu(uint32_t t);
void clear_episode_wire_state();
void reset_post_state();
void clear_tip_state();
bool once(uint32_t* latch, uint32_t value);
// An episode committed here: the last one, and among those remembered.
void note_commit(uint32_t E);
bool committed_here(uint32_t E);
// Opens an episode in the rollback core: one this side found (ours) or one a peer's begin names.
void open_episode(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, bool ours, uint8_t flags);
// PSX_NETPLAY_TIMING: an episode began; a replayed tick was armed or finished; the episode ended
// (one line with how long it held live play and what its replayed ticks cost).
void timing_episode_begin();
void timing_arm();
// A replayed tick's time runs from its arming to the end of its frame (snapshot included); the next
// one's starts there when it was armed at once.
void timing_finish(bool next_armed);
void timing_episode_end(const char* how);
// The newest tick any seat has reached (the local tick or the peer's input tip).
uint32_t newest_tick();
// A load at t can still be played forward: its ticks' inputs are all held.
bool within_reach(uint32_t t);
// A fork cap that fell behind the inputs still held can only lead to loads that stall: each failed
// episode would push the next one further back. It is retired, so the next load is chosen afresh.
void retire_unreachable_fork_cap();

// the agreed watermark and the episode start (netplay_rb_begin.cpp)
void advertise(uint32_t t);
void set_agreed(uint32_t t, uint32_t lo);
// A committed tip becomes the agreed tick; one kept before the peer's digests at it matched is a guess.
void agree_committed(uint32_t t, uint32_t lo);
// The peer's digests matched at t: the guesses through t are agreed.
void confirm_guess(uint32_t t);
// The tick below which a peer's load is refused as a zombie: the agreed tick, less the guesses.
uint32_t zombie_floor();
// A correction's begin refused: it is owed until a load before it is applied.
void owe_mismatch(uint32_t M, int S);
// A load at L was applied: every owed correction after it is replayed.
void settle_owed(uint32_t L);
// Tries the owed correction again when play is idle, once a tick.
void retry_owed();
void advance_agreed_from_hc();
void heal_agreed_if_aged_out();
void apply_peer_resolved(int seat, uint32_t tick);

// seal and baseline exchange (netplay_rb_baseline.cpp)
void export_local_seals();
// A peer still sealing a correction this side has committed sends its rows of it: this side's own
// rows of that span go back (its rb no longer holds them), once its rows have come for 250 ms, at most
// every 40 ms and for a second.
void answer_committed_seal(uint32_t E, uint32_t base, uint32_t target);
void send_begin(uint32_t M, uint32_t T, uint8_t flags);
void maybe_rexmit_begin();
void enter_awaiting_baseline();
void send_baseline_burst(int ready, int resend);
void maybe_send_baseline();
int map_seat(int sender);
void accept_peer_baseline(int seat, uint32_t E, uint32_t L, uint32_t core, uint8_t ready, uint32_t av, uint32_t ext);
void apply_stashed_baseline();
void maybe_enter_replay();
bool keyframe_episode();
bool peer_rows_here();
// The peer's real input at t that came over the input exchange stands for its row no seal carries:
// true when the seat's row at t is then one the replay may play.
bool take_arrived_peer_row(uint32_t seat, uint32_t t);

// replay and verify (netplay_rb_replay.cpp)
void arm_replay_tick(uint32_t t);
int rows_ready(uint32_t t);
void enter_verify_at_tip(uint32_t tip);
void on_post(int sender, uint32_t E, uint32_t tick, uint32_t core, uint32_t av);
void resend_late_post();

// tip hold and commit (netplay_rb_tip_hold.cpp)
int enter_tip_hold(uint32_t tip);
void drop_stashed_begin_of(uint32_t E);
void end_episode_state();
void finalize_tip_hold();
void tip_commit();
void tip_hold_release();

// ownership after verify (netplay_rb_ownership.cpp)
void ownership_on_post_match(uint32_t tip);

// aborts and live realign (netplay_rb_abort.cpp)
void invalidate_evidence(uint32_t t);
void schedule_live_realign(uint32_t t, const char* why);
void abort_episode(const char* reason);
void abort_episode_realign(const char* reason);
void on_abort(uint32_t E, uint32_t C, uint32_t R);
void on_nack(uint32_t E, uint32_t Lr, uint32_t Fr);

// following a peer's episode (netplay_rb_follow.cpp)
void send_nack(const Notice& n, bool log);
void begin_follower(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, uint8_t F);
void apply_stashed_begin();

// tip extends and re-replays (netplay_rb_extend.cpp)
void arm_rereplay_after_load(uint32_t L);
int keep_live(uint32_t P);
void schedule_episode_rereplay(uint32_t M);
int flush_tip_hold_deferred_rereplay();
int maybe_abandon_tip_extend();

}  // namespace rb_episode
