// Rollback episodes: starting one and choosing its load tick, the agreed watermark, the seal and
// baseline exchange, replay and verify, ownership after verify, tip hold and commit, following a peer's
// episode, aborts with live realign, and tip extends. Snapshots are taken at tick ends and safe points;
// loads and resumes happen only in the admission barrier between guest frames. A resume ends in
// psx_scheduler_resume_at, which does not return: nothing between the barrier and that jump owns an
// object with a destructor. Emulation thread only.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/host_clock.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxSpan = 24;
constexpr uint32_t kSealWindow = 64;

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
    uint32_t rtt_ema_ms;
    int promote_sweep;
    uint32_t cooldown_until;
    // snapshots, loads and resume
    uint32_t pending_save_tick;
    int pending_save_valid;
    uint32_t pending_load_tick;
    int pending_load_valid, live_realign_pending;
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
    int peer_ahead_light;
    uint32_t last_begin_mismatch;
    // episode wire state
    QNetRbQuorum bl_q, post_q;
    int local_bl_sent, local_bl_ready_sent, peer_bl_ok, peer_bl_ready;
    uint32_t local_bl_core, local_bl_av, local_bl_ext, peer_bl_core, peer_bl_av, peer_bl_ext;
    int local_post_sent, peer_post_ok;
    uint32_t post_core, post_av, post_target, peer_post_core, peer_post_av;
    uint64_t seal_wait_ms, verify_wait_ms, handshake_ms, last_bl_burst_ms, last_seal_rexmit_ms, last_begin_rexmit_ms;
    int seal_export_logged, seal_rexmit_logged, begin_rexmit_logged, bl_wait_logged, bl_rexmit_logged,
        ready_ack_logged, seal_rows_wait_logged, ready_timeout_logged, verify_wait_logged, arm_stall_logged;
    uint32_t arm_wait_tick;
    uint32_t peer_progress_tip[8];
    // followers
    StashBaseline stash_bl[8];
    StashSeal stash_seal[8];
    int stash_bl_logged, stash_seal_logged;
    Notice stash_begin, join, nack;
    int joining, nack_sends;
    // tip hold and ownership
    uint32_t tip_hold_until;
    uint64_t tip_hold_enter_ms, tip_hold_quiet_t0_ms, holdoff_t0_ms;
    int tip_hold_block_quiet;
    uint32_t coalesce_n;
    int rereplay_pending;
    uint32_t rereplay_from, rereplay_mismatch;
    uint32_t peer_commit_epoch, peer_commit_tick, last_commit_epoch;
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
    // Lines logged once per value. They belong to the session: a new one numbers its epochs from the
    // start again, and its lines must not be taken for repeats of the last session's.
    uint32_t refusal_epoch = kNone, refusal_load = kNone;
    uint32_t clamp_logged = kNone, raise_logged = kNone, peer_clamp_logged = kNone;
    uint32_t defer_tick_logged = kNone, safety_logged = kNone, race_logged = kNone, bypass_logged = kNone;
    uint32_t peer_baseline_logged[6] = {kNone, kNone, kNone, kNone, kNone, kNone};
    uint32_t tie_win_epoch = kNone, tie_win_repeats = 0;
};
Episodes e;
uint32_t s_sticky_pc;

uint64_t now_ms() {
    const uint64_t t = psx_host_mono_ms();
    return t ? t : 1;
}

void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    platform::log_error("%s", text);
}

QNetSession* session() { return g_np.session; }
uint32_t sim_tick() { return g_np.session ? qnet_session_sim_tick(g_np.session) : 0; }
int local_seat() { return g_np.local_slot >= 0 ? g_np.local_slot : 0; }
int seat_count() { return std::clamp(g_np.seat_count < 1 ? 2 : g_np.seat_count, 1, 8); }
uint32_t peer_mask() {
    uint32_t m = psx_netplay_peer_seats() & 0xFFu;
    if (!m) {
        const int n = seat_count();
        m = (n >= 8 ? 0xFFu : (1u << n) - 1) & ~(1u << local_seat());
    }
    return m;
}
int other_seat() { return seat_count() >= 2 ? (local_seat() == 0 ? 1 : 0) : local_seat(); }
uint32_t phase() { return qnet_rb_get_phase(e.rb); }
bool active() { return e.rb && qnet_rb_is_active(e.rb); }
bool tip_holding() { return e.rb && qnet_rb_is_tip_holding(e.rb); }
bool resimulating() { return e.rb && qnet_rb_is_resimulating(e.rb); }
uint32_t epoch_id() { return qnet_rb_get_epoch_id(e.rb); }
uint32_t load_tick() { return qnet_rb_get_load_tick(e.rb); }
uint32_t target_tick() { return qnet_rb_get_target_tick(e.rb); }
bool initiator() { return e.rb && !qnet_rb_is_from_peer_notify(e.rb); }
ZizSnapRing* ring() { return np_rb_ring(); }
bool held(uint32_t t) { return ring() && ziz_snap_ring_has(ring(), t); }
uint32_t ring_count() { return ring() ? ziz_snap_ring_count(ring()) : 0; }
uint32_t ring_oldest() { return ring() ? ziz_snap_ring_oldest_tick(ring()) : 0; }
uint32_t ring_newest() { return ring() ? ziz_snap_ring_newest_tick(ring()) : 0; }
uint32_t snap_interval() { return np_rb_snap_interval(); }
uint32_t snap_dense() { return np_rb_snap_dense(); }
bool aligned(uint32_t t) { return snap_interval() < 2 || t % snap_interval() == 0; }
uint32_t step() { return snap_interval() ? snap_interval() : 1; }
QNetHashConfirm* hc() { return &g_np.hash_confirm; }
bool hc_confirms(uint32_t t) { return qnet_hc_confirm_through(hc(), t); }
uint32_t hc_resolved() { return qnet_hc_resolved_through(hc()); }
void integrity(uint32_t* bios, uint32_t* entry) { savestate_get_integrity(bios, entry); }

void pacer_boundary() { qnet_sched_timesync_on_episode_boundary(); }

uint32_t core_of(const CPUState* cpu) {
    if (!cpu) return 0;
    CPUState c;
    std::memcpy(static_cast<void*>(&c), cpu, sizeof c);
    c.pc = 0;
    return netplay_core_digest(&c);
}

// ---- cooldown ----

void raise_cooldown(uint32_t until, const char* why) {
    if (until <= e.cooldown_until) return;
    e.cooldown_until = until;
    e.promote_sweep = 1;
    logf("rb rewind cooldown until sim=%u (%s)", until, why);
}

void clear_cooldown(const char* why) {
    e.cooldown_until = 0;
    e.promote_sweep = 0;
    logf("rb rewind cooldown cleared (%s)", why);
}

// ---- pin ----

void free_pin() {
    std::free(e.pin_data);
    e.pin_data = nullptr;
    e.pin_size = 0;
    e.pin_valid = 0;
    e.pin_tick = 0;
}

void pin_from_ring(uint32_t t) {
    uint64_t size = 0;
    const uint8_t* blob = ring() ? ziz_snap_ring_peek(ring(), t, &size) : nullptr;
    if (!blob || !size) return;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!copy) return;
    std::memcpy(copy, blob, size_t(size));
    free_pin();
    e.pin_data = copy;
    e.pin_size = size_t(size);
    e.pin_tick = t;
    e.pin_valid = 1;
    logf("rb baseline pinned tick=%u bytes=%zu", t, e.pin_size);
}

int pin_from_cpu(uint32_t t) {
    CPUState* cpu = g_np.cpu;
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (!cpu) return 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (!pc) return 0;
    CPUState copy;
    std::memcpy(static_cast<void*>(&copy), cpu, sizeof copy);
    copy.pc = pc;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, bios, entry, &bytes, &size) || !bytes || !size) {
        std::free(bytes);
        return 0;
    }
    free_pin();
    e.pin_data = bytes;
    e.pin_size = size;
    e.pin_tick = t;
    e.pin_valid = 1;
    uint32_t dropped = 0;
    if (ring()) {
        netplay_snap_ring_save(ring(), t, &copy, bios, entry);
        dropped = ziz_snap_ring_drop_after(ring(), t);
    }
    e.auth_snap_through = std::max(e.auth_snap_through, t);
    const uint32_t core = core_of(&copy);
    if (e.audit_valid && e.audit_sim == t && e.audit_core != core)
        logf("rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x \xE2\x80\x94 pc substitution "
             "shifts digest at save",
             t, core, e.audit_core, cpu->pc, pc);
    logf("rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)", t, size, core,
         dropped);
    return 1;
}

// ---- forward declarations ----
void abort_episode(const char* reason);
void abort_episode_realign(const char* reason);
void enter_awaiting_baseline();
void maybe_send_baseline();
void maybe_enter_replay();
void apply_stashed_baseline();
void export_local_seals();
void enter_verify_at_tip(uint32_t tip);
void arm_replay_tick(uint32_t t);
int rows_ready(uint32_t t);
void ownership_on_post_match(uint32_t tip);
int enter_tip_hold(uint32_t tip);
void finalize_tip_hold();
void begin_follower(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, uint8_t F);
void apply_stashed_begin();
void schedule_live_realign(uint32_t t, const char* why);
int maybe_abandon_tip_extend();
int flush_tip_hold_deferred_rereplay();
void schedule_episode_rereplay(uint32_t M);

// ---- the episode wire state ----

void clear_episode_wire_state() {
    qnet_rb_quorum_reset(&e.bl_q, peer_mask(), epoch_id());
    qnet_rb_quorum_reset(&e.post_q, peer_mask(), epoch_id());
    e.local_bl_sent = e.local_bl_ready_sent = e.peer_bl_ok = e.peer_bl_ready = 0;
    e.local_bl_core = e.local_bl_av = e.local_bl_ext = 0;
    e.peer_bl_core = e.peer_bl_av = e.peer_bl_ext = 0;
    e.local_post_sent = e.peer_post_ok = 0;
    e.post_av = e.post_target = e.peer_post_av = 0;
    e.seal_wait_ms = e.verify_wait_ms = e.replay_progress_ms = e.handshake_ms = 0;
    e.last_bl_burst_ms = e.last_seal_rexmit_ms = e.last_begin_rexmit_ms = 0;
    e.seal_export_logged = e.seal_rexmit_logged = e.begin_rexmit_logged = e.bl_wait_logged = e.bl_rexmit_logged = 0;
    e.ready_ack_logged = e.seal_rows_wait_logged = e.ready_timeout_logged = e.verify_wait_logged = 0;
    e.arm_stall_logged = 0;
    std::memset(e.peer_progress_tip, 0, sizeof e.peer_progress_tip);
    np_rb_media_kf_mark(false);
}

void reset_post_state() {
    qnet_rb_quorum_reset(&e.post_q, peer_mask(), epoch_id());
    e.local_post_sent = e.peer_post_ok = 0;
    e.verify_wait_ms = 0;
}

void clear_tip_state() {
    e.tip_hold_until = 0;
    e.tip_hold_enter_ms = e.tip_hold_quiet_t0_ms = 0;
    e.tip_hold_block_quiet = 0;
    e.coalesce_n = 0;
    e.rereplay_pending = 0;
    e.rereplay_from = e.rereplay_mismatch = 0;
    e.extend_from = e.prime_tick = 0;
    e.extend_rereplay = 0;
}

// ---- agreed watermark ----

void advertise(uint32_t t) {
    if (!t || !e.rb) return;
    qnet_rb_set_peer_convergence(e.rb, t);
    if (!session()) return;
    for (int i = 0; i < 3; ++i) qnet_session_send_rb_resolved(session(), t);
    const uint32_t before = e.local_advertised_through;
    e.local_advertised_through = t;
    e.resolved_hb_ms = now_ms();
    if (t > before && t > e.peer_resolved_through) {
        e.gate_wait_t0_ms = 0;
        e.gate_expired = 0;
    }
}

bool peer_gate_blocks(uint32_t L) {
    if (e.peer_resolved_through == 0) return false;
    if (e.peer_resolved_through >= L) {
        e.past_frontier_sticky = 0;
        return false;
    }
    if (e.past_frontier_sticky) return true;
    if (e.gate_expired) return false;
    const uint64_t now = now_ms();
    if (!e.gate_wait_t0_ms) {
        e.gate_wait_t0_ms = now;
        return true;
    }
    if (now - e.gate_wait_t0_ms > 499) {
        logf("rb peer RESOLVED stall force \xE2\x80\x94 waited %u ms want=%u peer=%u (open begin; NACK recoverable)", 500u,
             L, e.peer_resolved_through);
        e.gate_expired = 1;
        e.gate_wait_t0_ms = 0;
        return false;
    }
    return true;
}

bool holdoff_active() {
    if (!e.holdoff_t0_ms) return false;
    const uint64_t now = now_ms();
    return now < e.holdoff_t0_ms || now - e.holdoff_t0_ms < 300;
}

void set_agreed(uint32_t t, uint32_t lo) {
    e.agreed_valid = 1;
    e.agreed_through = t;
    e.agreed_span_lo = lo;
}

void advance_agreed_from_hc() {
    if (!e.agreed_valid || !ring() || active() || e.pending_load_valid || e.pending_resume_valid ||
        e.live_realign_pending || holdoff_active() || ring_count() == 0)
        return;
    const uint32_t C = hc_resolved();
    if (e.agreed_through >= C || !hc_confirms(C)) return;
    const uint32_t hi = std::min(ring_newest(), C), lo = std::max(ring_oldest(), e.agreed_through + 1);
    for (uint32_t t = hi; t >= lo && t != kNone; --t) {
        if (held(t) && aligned(t) && hc_confirms(t)) {
            logf("rb agreed ADVANCE %u\xE2\x86\x92%u (hc=%u live confirm)", e.agreed_through, t, C);
            set_agreed(t, t);
            if (e.fork_cap && e.fork_cap <= t) {
                logf("rb fork cap %u retired (agreed %u live confirm)", e.fork_cap, t);
                e.fork_cap = 0;
            }
            advertise(t);
            return;
        }
        if (t == 0) break;
    }
}

void raise_to_newest_interval(const char* label, uint32_t C) {
    if (!ring_count()) return;
    const uint32_t st = step();
    for (uint32_t t = ring_newest();; --t) {
        if (held(t) && (st == 1 || t % st == 0)) {
            if (e.agreed_valid && e.agreed_through >= t) return;
            logf("rb agreed %s %u\xE2\x86\x92%u (hc=%u oldest=%u)", label, e.agreed_valid ? e.agreed_through : 0, t, C,
                 ring_oldest());
            set_agreed(t, t);
            return;
        }
        if (t == 0 || t <= ring_oldest()) return;
    }
}

void heal_agreed_if_aged_out() {
    if (!ring_count()) return;
    qnet_hc_heal_stale_gap(hc());
    const uint32_t C = hc_resolved();
    if (!e.agreed_valid) {
        if (C >= ring_oldest() && hc_confirms(C)) return;
        raise_to_newest_interval("BOOTSTRAP", C);
        return;
    }
    for (uint32_t t = std::min(e.agreed_through, ring_newest());; --t) {
        if (held(t)) return;
        if (t == 0 || t <= ring_oldest()) break;
    }
    if (hc_confirms(C) && e.agreed_through < C) {
        for (uint32_t t = std::min(C, ring_newest());; --t) {
            if (held(t) && aligned(t) && hc_confirms(t)) {
                logf("rb agreed HEAL %u\xE2\x86\x92%u (aged out of ring; hc=%u oldest=%u)", e.agreed_through, t, C,
                     ring_oldest());
                set_agreed(t, t);
                advertise(t);
                return;
            }
            if (t == 0) break;
        }
    }
    if (e.agreed_through < ring_oldest()) raise_to_newest_interval("HEAL-FORCE", C);
}

// Logs a line once per distinct value.
bool once(uint32_t* latch, uint32_t value) {
    if (*latch == value) return false;
    *latch = value;
    return true;
}

}  // namespace

int np_rb_choose_load_tick(uint32_t M, uint32_t* out) {
    qnet_hc_heal_stale_gap(hc());
    if (ring_count()) heal_agreed_if_aged_out();
    advance_agreed_from_hc();
    const uint32_t Dr = hc_resolved();
    const uint32_t D = Dr && hc_confirms(Dr) ? Dr : 0;
    uint32_t hc_iv = 0;
    if (D && ring_count()) {
        for (uint32_t t = std::min(D, ring_newest());; --t) {
            if (t < ring_oldest()) break;
            if (held(t) && aligned(t) && hc_confirms(t)) {
                hc_iv = t;
                break;
            }
            if (t == 0) break;
        }
    }
    const uint32_t P = e.peer_resolved_through;
    const bool holdoff = holdoff_active();
    const uint32_t W = snap_dense();
    bool have = true;
    uint32_t X = 0;
    if (e.agreed_valid)
        X = holdoff ? e.agreed_through : std::max(e.agreed_through, hc_iv);
    else if (D)
        X = hc_iv ? hc_iv : D;
    else if (holdoff || P == 0)
        have = false;
    else
        X = P;
    if (have) {
        const uint32_t R = qnet_rb_resolved_through(e.rb);
        if (holdoff && R != 0 && R < X) {
            if (once(&e.clamp_logged, R))
                logf("rb choose_load clamp %u\xE2\x86\x92%u (commit frontier; tip-hold agreed holdoff)", X, R);
            X = R;
        } else if (!holdoff) {
            uint32_t nx, dense = 0;
            if (W != 0 && X < D && P >= D && held(D)) {
                nx = std::max(D, P);
                dense = D;
            } else {
                nx = std::max(X, P);
            }
            if (nx > X) {
                if (once(&e.raise_logged, nx))
                    logf("rb choose_load raise %u\xE2\x86\x92%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)", X, nx,
                         e.agreed_valid ? e.agreed_through : 0, hc_iv, dense, P);
                X = nx;
            }
        }
        if (peer_gate_blocks(X)) {
            const uint32_t c = std::max(hc_iv, P);
            if (c < X) {
                if (once(&e.peer_clamp_logged, c)) logf("rb choose_load clamp %u\xE2\x86\x92%u (peer RESOLVED; hc_iv=%u)", X, c, hc_iv);
                X = c;
            }
        }
        if (M != 0) {
            if (!ring_count() || X < ring_oldest()) goto fallback;
            const uint32_t start = std::min(X, M - 1);
            const uint32_t low = std::max(start >= 255 ? start - 255 : 0, ring_oldest());
            // Every tick from a movie's end while the machines settle is snapshotted, off the interval.
            const uint32_t settle_from = rb_fmv_view().media_end;
            const auto settling_snap = [&](uint32_t t) {
                return e.fmv_dense_through != 0 && t >= settle_from && t <= e.fmv_dense_through;
            };
            for (uint32_t t = start;; --t) {
                if (held(t)) {
                    bool ok;
                    if (snap_interval() < 2) {
                        ok = !e.agreed_valid || (t >= e.agreed_span_lo && t <= e.agreed_through) || hc_confirms(t) ||
                             P >= t || (D && t <= D && hc_confirms(t));
                    } else if (!e.agreed_valid) {
                        ok = hc_confirms(t) || aligned(t) || settling_snap(t) || (D && t <= D && hc_confirms(t));
                    } else {
                        ok = (t >= e.agreed_span_lo && t <= e.agreed_through) || (aligned(t) && (hc_confirms(t) || P >= t)) ||
                             (D && t <= D && hc_confirms(t));
                    }
                    if (ok) {
                        *out = t;
                        return 1;
                    }
                }
                if (t == 0 || t <= low) break;
            }
            if (e.agreed_valid) return 0;
        }
    }
fallback:
    if (!ring_count()) return 0;
    if (np_rb_media_kf_enabled() && M != 0 &&
        (rb_fmv_tick_unsafe_for_episode(M - 1) || rb_fmv_tick_unsafe_for_episode(M) || np_rb_heal().request ||
         np_rb_heal().heal_kf)) {
        // Media walk: a snapshot the peer is known to hold equal is best; else the newest one held.
        const uint32_t low = std::max(M - 1 >= 255 ? M - 256 : 0, ring_oldest());
        const uint32_t matched = np_rb_media_crc_peer_match_through();
        uint32_t first = kNone;
        for (uint32_t t = M - 1;; --t) {
            if (held(t)) {
                if (np_rb_media_crc_has(t) || (matched && t <= matched)) return *out = t, 1;
                if (first == kNone) first = t;
            }
            if (t == 0 || t <= low) break;
        }
        if (first != kNone) return *out = first, 1;
    }
    {
        const uint32_t st = step();
        const uint32_t newest = ring_newest();
        uint32_t n = newest >= st ? std::min(M, newest - st) : M;
        if (snap_interval() < 2) {
            for (uint32_t t = n;; --t) {
                if (held(t)) return *out = t, 1;
                if (t == 0) break;
            }
        } else {
            n -= n % st;
            for (uint32_t t = n;; t -= st) {
                if (held(t)) return *out = t, 1;
                if (t < st) break;
            }
            if (held(0)) return *out = 0, 1;
        }
        for (uint32_t t = M;; --t) {
            if (held(t)) return *out = t, 1;
            if (t == 0) break;
        }
    }
    return 0;
}

namespace {

// ---- seal and baseline exchange ----

void export_local_seals() {
    if (!session() || !e.rb || !qnet_rb_inputs_sealed(e.rb)) return;
    const int seat = local_seat();
    QNetHistFrame rows[24];
    uint32_t total = 0, valid = 0;
    for (uint32_t first = 0;; first += 24) {
        uint32_t n = 0;
        if (!qnet_rb_export_seal_rows_chunk(e.rb, uint32_t(seat), first, 24, rows, &n) || n == 0) break;
        qnet_session_send_rb_seal_rows(session(), epoch_id(), qnet_rb_get_seal_base_tick(e.rb), target_tick(),
                                       uint8_t(seat), first, reinterpret_cast<const uint8_t*>(rows), int(n));
        total += n;
        for (uint32_t k = 0; k < n; ++k) valid += rows[k].valid ? 1 : 0;
        if (n < 24) break;
    }
    if (total && !e.seal_export_logged) {
        e.seal_export_logged = 1;
        logf("rb seal export slot=%d rows=%u valid=%u span=%u", seat, total, valid, qnet_rb_get_seal_span(e.rb));
    }
}

void send_begin(uint32_t M, uint32_t T, uint8_t flags) {
    if (!session()) return;
    const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
    if (np_rb_media_kf_episode()) flags |= 4;
    qnet_session_send_rb_sync(session(), epoch_id(), M, load_tick(), T, uint8_t(corr > 0 ? corr : 0), 1, flags);
}

void maybe_rexmit_begin() {
    if (!initiator() || (phase() != rb_seal && phase() != rb_baseline) || e.peer_bl_ok) return;
    const uint64_t now = now_ms();
    if (e.last_begin_rexmit_ms && now - e.last_begin_rexmit_ms < 40) return;
    e.last_begin_rexmit_ms = now;
    if (!e.begin_rexmit_logged) {
        e.begin_rexmit_logged = 1;
        logf("rb BEGIN rexmit epoch=%u load=%u target=%u", epoch_id(), load_tick(), target_tick());
    }
    send_begin(qnet_rb_get_mismatch_tick(e.rb), target_tick(), uint8_t(qnet_rb_get_corr_flags(e.rb) & 1));
}

void enter_awaiting_baseline() {
    qnet_rb_set_phase(e.rb, rb_baseline);
    e.local_bl_sent = 0;
    e.local_bl_core = 0;
    e.local_bl_ready_sent = 0;
    e.snap_applied = 0;
    e.pending_load_tick = load_tick();
    e.pending_load_valid = 1;
    e.live_realign_pending = 0;
    e.pending_resume_valid = 0;
    e.empty_span_pending = 0;
    logf("rb episode load_tick=%u (snap pending)", load_tick());
    if (active()) apply_stashed_baseline();
}

void bl_publish() {
    e.peer_bl_ok = qnet_rb_quorum_complete(&e.bl_q) ? 1 : 0;
    e.peer_bl_ready = qnet_rb_quorum_all_ready(&e.bl_q) ? 1 : 0;
    if (e.peer_bl_ok) {
        const uint32_t ref[4] = {e.local_bl_core, e.local_bl_av, e.local_bl_ext, 0};
        uint32_t view[4] = {};
        int seat = -1;
        qnet_rb_quorum_view(&e.bl_q, e.local_bl_sent ? ref : nullptr, view, &seat);
        e.peer_bl_core = view[0];
        e.peer_bl_av = view[1];
        e.peer_bl_ext = view[2];
    }
}

void send_baseline_burst(int ready, int resend) {
    if (!session() || !e.local_bl_sent) return;
    const uint64_t now = now_ms();
    const bool first_ready = ready && !e.local_bl_ready_sent;
    if (!first_ready && e.last_bl_burst_ms && now - e.last_bl_burst_ms < 40) return;
    e.last_bl_burst_ms = now;
    for (int i = 0; i < 8; ++i)
        qnet_session_send_rb_baseline(session(), epoch_id(), load_tick(), e.local_bl_core, uint32_t(ready ? 1 : 0),
                                      e.local_bl_av, e.local_bl_ext);
    if (first_ready) logf("rb baseline ready-ACK sent load=%u (burst=%d)", load_tick(), 8);
    if (ready) e.local_bl_ready_sent = 1;
    if (resend && !e.bl_rexmit_logged) {
        e.bl_rexmit_logged = 1;
        logf("rb baseline rexmit load=%u dig=%08x ready=%d", load_tick(), e.local_bl_core, ready);
    }
}

void maybe_send_baseline() {
    if (!session() || !g_np.cpu || !e.rb || !e.snap_applied || e.pending_load_valid) return;
    const uint64_t now = now_ms();
    if (qnet_rb_inputs_sealed(e.rb) && !e.peer_post_ok &&
        (!e.last_seal_rexmit_ms || now - e.last_seal_rexmit_ms > 39)) {
        e.last_seal_rexmit_ms = now;
        if (!e.seal_rexmit_logged) {
            e.seal_rexmit_logged = 1;
            logf("rb seal rexmit base=%u span=%u", qnet_rb_get_seal_base_tick(e.rb), qnet_rb_get_seal_span(e.rb));
        }
        export_local_seals();
    }
    maybe_rexmit_begin();
    if (!e.local_bl_sent) {
        NetplayCoreDigestParts parts{};
        CPUState c;
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        c.pc = 0;
        netplay_core_digest_parts(&c, &parts);
        e.local_bl_core = parts.core;
        e.local_bl_av = netplay_av_digest();
        e.local_bl_ext = netplay_baseline_ext_digest();
        e.local_bl_sent = 1;
        e.last_bl_burst_ms = 0;
        e.handshake_ms = now;
        const bool light = qnet_rb_recommend_light_tip(e.rb);
        const int n = light ? 1 : 8;
        for (int i = 0; i < n; ++i)
            qnet_session_send_rb_baseline(session(), epoch_id(), load_tick(), e.local_bl_core, 0, e.local_bl_av,
                                          e.local_bl_ext);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        logf("rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts cpu=%08x clk=%08x "
             "tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x sio=%08x "
             "sioP=%08x/%08x/%08x/%08x/%08x",
             load_tick(), e.local_bl_core, e.local_bl_av, e.local_bl_ext, netplay_cdrom_digest(), n, light ? 1u : 0u,
             parts.cpu, parts.clk, parts.tim, parts.ram, parts.dirty, netplay_spu_digest(), netplay_mdec_digest(),
             netplay_aux_digest(), netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(), sio.part[0],
             sio.part[1], sio.part[2], sio.part[3], sio.part[4]);
        return;
    }
    if (!e.peer_bl_ok) {
        if (!e.bl_wait_logged) {
            e.bl_wait_logged = 1;
            logf("rb waiting peer baseline (local core=%08x)", e.local_bl_core);
        }
        send_baseline_burst(0, 1);
        return;
    }
    if (!initiator()) {
        if (e.local_bl_ready_sent && phase() != rb_baseline && phase() != rb_replay) return;
        send_baseline_burst(1, 1);
    } else if (!e.peer_bl_ready) {
        send_baseline_burst(0, 1);
    } else if (!e.peer_post_ok && (phase() == rb_baseline || phase() == rb_replay || phase() == rb_verify)) {
        send_baseline_burst(1, 1);
    }
}

int map_seat(int sender) {
    if (sender >= 0 && sender < 8 && (peer_mask() >> sender & 1u)) return sender;
    return qnet_rb_quorum_sole_seat(peer_mask());
}

void accept_peer_baseline(int seat, uint32_t E, uint32_t L, uint32_t core, uint8_t ready, uint32_t av, uint32_t ext) {
    if (e.bl_q.epoch != E) qnet_rb_quorum_reset(&e.bl_q, peer_mask(), E);
    seat = map_seat(seat);
    if (seat < 0) return;
    const bool was_ready = e.peer_bl_ready;
    const uint32_t report[4] = {core, av, ext, 0};
    qnet_rb_quorum_note(&e.bl_q, seat, E, report, (ready & 1) != 0);
    bl_publish();
    if (!was_ready && e.peer_bl_ready) logf("rb peer baseline ready-ACK received load=%u (every seat)", L);
    const uint32_t now[6] = {uint32_t(seat), E, L, core, av, uint32_t(ready)};
    if (std::memcmp(now, e.peer_baseline_logged, sizeof now) != 0) {
        std::memcpy(e.peer_baseline_logged, now, sizeof now);
        logf("rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u (local_applied=%d phase=%d)",
             seat, E, L, core, av, ext, unsigned(ready), e.snap_applied, int(phase()));
    }
    maybe_send_baseline();
    maybe_enter_replay();
}

void apply_stashed_baseline() {
    for (int s = 0; s < 8; ++s) {
        StashBaseline& b = e.stash_bl[s];
        if (!b.valid || b.epoch != epoch_id() || !active()) continue;
        b.valid = 0;
        logf("rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u", s, b.epoch, b.core, unsigned(b.ready));
        accept_peer_baseline(s, b.epoch, b.load, b.core, b.ready, b.av, b.ext);
    }
}

uint32_t ready_budget_ms() {
    if (e.rtt_ema_ms < 4) return 4000;
    return std::max<uint32_t>(4000, std::min<uint32_t>(10 * e.rtt_ema_ms, 12000));
}

void enter_replay() {
    const uint32_t L = load_tick(), T = target_tick();
    qnet_hc_prime_after(hc(), L);
    qnet_rb_set_phase(e.rb, rb_replay);
    reset_post_state();
    if (T < L + 1) {
        if (session()) qnet_session_set_sim_tick(session(), L);
        e.needs_advance = 0;
        logf("rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)", L,
             e.pending_resume_valid, e.peer_bl_ready, initiator() ? 0 : 1);
        if (!e.pending_resume_valid) {
            enter_verify_at_tip(L);
        } else {
            e.empty_span_pending = 1;
            logf("rb empty span defer verify (flush_resume will POST)");
        }
        return;
    }
    if (session()) qnet_session_set_sim_tick(session(), L + 1);
    arm_replay_tick(L + 1);
    logf("rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)", L + 1, T,
         L + 1, e.pending_resume_valid, e.peer_bl_ready, initiator() ? 0 : 1, L);
}

void maybe_enter_replay() {
    if (!active()) return;
    if (e.bl_q.epoch == epoch_id()) bl_publish();
    if (!e.snap_applied || !e.local_bl_sent || !e.peer_bl_ok || phase() == rb_replay) return;
    if (!qnet_rb_all_peer_seal_rows_complete(e.rb)) {
        if (!e.seal_rows_wait_logged && now_ms() - e.handshake_ms >= 500) {
            e.seal_rows_wait_logged = 1;
            char list[64] = "";
            size_t len = 0;
            for (int s = 0; s < seat_count() && len < 52; ++s) {
                if (s == local_seat()) continue;
                const int w = std::snprintf(list + len, sizeof list - len, " slot%d=%u", s,
                                            qnet_rb_peer_seal_rows_complete(e.rb, uint32_t(s)) ? 1u : 0u);
                if (w > 0) len = std::min(sizeof list - 1, len + size_t(w));
            }
            logf("rb waiting peer seal rows base=%u span=%u%s", qnet_rb_get_seal_base_tick(e.rb),
                 qnet_rb_get_seal_span(e.rb), list);
        }
        return;
    }
    if (phase() != rb_baseline) return;
    char reason[192];
    if (e.peer_bl_core != e.local_bl_core) {
        std::snprintf(reason, sizeof reason, "baseline core mismatch local=%08x peer=%08x", e.local_bl_core, e.peer_bl_core);
        abort_episode_realign(reason);
        return;
    }
    if (e.peer_bl_av != e.local_bl_av) {
        std::snprintf(reason, sizeof reason, "baseline av mismatch local=%08x peer=%08x", e.local_bl_av, e.peer_bl_av);
        abort_episode_realign(reason);
        return;
    }
    if (e.peer_bl_ext != e.local_bl_ext) {
        std::snprintf(reason, sizeof reason,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      e.local_bl_ext, e.peer_bl_ext, netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(),
                      netplay_dma_digest(), netplay_sio_digest());
        abort_episode_realign(reason);
        return;
    }
    e.baseline_matched = 1;
    e.episode_load_tick = load_tick();
    if (e.handshake_ms && session()) {
        const uint32_t not_ready = qnet_rb_quorum_not_ready(&e.bl_q);
        for (int s = 0; s < 8; ++s) {
            if (!(not_ready >> s & 1u)) continue;
            uint32_t tip = 0;
            if (qnet_session_remote_tip(session(), s, &tip) && tip > e.peer_progress_tip[s]) {
                if (e.peer_progress_tip[s]) e.handshake_ms = now_ms();
                e.peer_progress_tip[s] = tip;
            }
        }
    }
    if (qnet_rb_recommend_light_tip(e.rb)) {
        if (!e.peer_bl_ready && __builtin_popcount(peer_mask()) > 1) {
            send_baseline_burst(1, 0);
            return;
        }
        e.peer_bl_ready = 1;
        send_baseline_burst(1, 0);
        logf("rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)", load_tick(),
             target_tick());
        enter_replay();
        return;
    }
    const uint32_t B = ready_budget_ms();
    const uint64_t waited = now_ms() - e.handshake_ms;
    if (!initiator()) {
        send_baseline_burst(1, 0);
        if (!e.peer_bl_ready) {
            if (waited >= B) {
                if (!e.ready_timeout_logged) {
                    e.ready_timeout_logged = 1;
                    logf("rb ready timeout \xE2\x80\x94 abort (no initiator GO) waited=%ums budget=%u", unsigned(waited), B);
                }
                abort_episode_realign("ready timeout (initiator never sent GO)");
            }
            return;
        }
    } else {
        if (!e.peer_bl_ready) {
            send_baseline_burst(0, 1);
            if (waited >= B) {
                if (!e.ready_timeout_logged) {
                    e.ready_timeout_logged = 1;
                    logf("rb ready timeout \xE2\x80\x94 abort (no peer ready-ACK) waited=%ums budget=%u", unsigned(waited), B);
                }
                abort_episode_realign("ready timeout (peer never ACK'd baseline)");
            }
            return;
        }
        send_baseline_burst(1, 0);
    }
    enter_replay();
}

// ---- replay and verify ----

void audit_line(uint32_t t, const char* tag) {
    uint32_t core = 0;
    if (!std::strcmp(tag, "arm") && e.audit_valid && e.audit_sim + 1 == t) {
        core = e.audit_core;
    } else if (g_np.cpu) {
        CPUState c;
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        if (!np_rb_plausible_pc(c.pc, psx_is_dispatchable, g_psx_ram_size) && s_sticky_pc &&
            np_rb_plausible_pc(s_sticky_pc, psx_is_dispatchable, g_psx_ram_size))
            c.pc = s_sticky_pc;
        core = core_of(&c);
    }
    if (!std::strcmp(tag, "fin")) {
        e.audit_valid = 1;
        e.audit_sim = t;
        e.audit_core = core;
    }
    char seats[256] = "";
    size_t len = 0;
    for (int s = 0; s < seat_count() && len < sizeof seats - 40; ++s) {
        QNetHistFrame f{};
        int w;
        if (qnet_rb_get_sealed_frame(e.rb, uint32_t(s), t, &f))
            w = std::snprintf(seats + len, sizeof seats - len, " s%d=%04x%s:t%u:%02x%02x%02x%02x", s, f.buttons,
                              f.mode ? "A" : "", unsigned(f.mode), uint8_t(f.stick_x), uint8_t(f.stick_y), f.aux0, f.aux1);
        else
            w = std::snprintf(seats + len, sizeof seats - len, " s%d=----", s);
        if (w > 0) len += size_t(w);
    }
    logf("rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu%s", tag, t, core, core,
         (unsigned long long)psx_get_cycle_count(), seats);
}

void arm_replay_tick(uint32_t t) {
    if (e.rb) {
        QNetInputFrame frames[8];
        const int n = seat_count();
        QNetInputHistory* hist = np_rb_input_history();
        for (int s = 0; s < n; ++s) {
            QNetHistFrame f{};
            if (!qnet_rb_get_sealed_frame(e.rb, uint32_t(s), t, &f) &&
                !(qnet_ih_get(hist, s, t, &f) && f.valid))
                f = hist->defaults[s];
            f.tick = t;
            frames[s] = np_rb_input_of(f);
        }
        host_publish(t, frames, n, nullptr);
    }
    e.replay_ticks++;
    e.replay_total++;
    e.needs_advance = 1;
    e.replay_progress_ms = now_ms();
    e.arm_stall_logged = 0;
    logf("rb arm sim=%u (target=%u)", t, target_tick());
    audit_line(t, "arm");
}

int rows_ready(uint32_t t) {
    if (!e.rb || !qnet_rb_inputs_sealed(e.rb) || !qnet_rb_tick_in_sealed_span(e.rb, t)) return 1;
    for (int s = 0; s < seat_count(); ++s) {
        if (!qnet_rb_seat_row_authoritative(e.rb, uint32_t(s), t)) {
            if (once(&e.arm_wait_tick, t))
                logf("rb arm wait rows sim=%u slot=%d (seat row not authoritative \xE2\x80\x94 waiting for peer seals)", t,
                     s);
            return 0;
        }
    }
    return 1;
}

void post_decision() {
    if (e.peer_post_core == e.post_core && e.peer_post_av == e.post_av) {
        ownership_on_post_match(e.post_target);
        return;
    }
    char reason[128];
    if (e.peer_post_core != e.post_core)
        std::snprintf(reason, sizeof reason, "post core diverge local=%08x peer=%08x", e.post_core, e.peer_post_core);
    else
        std::snprintf(reason, sizeof reason, "post av diverge local=%08x peer=%08x", e.post_av, e.peer_post_av);
    qnet_rb_on_post_diverge(e.rb);
    abort_episode_realign(reason);
}

void take_post_view() {
    const uint32_t ref[4] = {e.post_core, e.post_av, 0, 0};
    uint32_t view[4] = {};
    int seat = -1;
    qnet_rb_quorum_view(&e.post_q, ref, view, &seat);
    e.peer_post_core = view[0];
    e.peer_post_av = view[1];
    e.peer_post_ok = 1;
}

void enter_verify_at_tip(uint32_t tip) {
    if (!pin_from_cpu(tip)) logf("rb verify tip pin FAILED tip=%u", tip);
    e.post_av = netplay_av_digest();
    if (g_np.cpu) {
        CPUState c;
        std::memcpy(static_cast<void*>(&c), g_np.cpu, sizeof c);
        c.pc = 0;
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(&c, &parts);
        e.post_core = parts.core;
        logf("rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x "
             "spad=%08x dma=%08x",
             parts.core, netplay_aux_digest(), parts.core, netplay_master_digest(&c), parts.cpu, parts.clk, parts.tim,
             parts.ram, parts.dirty, netplay_spad_digest(), netplay_dma_digest());
    } else {
        e.post_core = 0;
    }
    e.post_target = tip;
    qnet_rb_set_phase(e.rb, rb_verify);
    e.verify_wait_ms = now_ms();
    if (session()) qnet_session_send_rb_post(session(), epoch_id(), tip, e.post_core, e.post_av, 1);
    e.local_post_sent = 1;
    if (qnet_rb_quorum_complete(&e.post_q)) take_post_view();
    logf("rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)", tip, e.post_core, e.post_av,
         netplay_cdrom_digest(), e.peer_post_ok);
    if (e.peer_post_ok) post_decision();
}

void on_post(int sender, uint32_t E, uint32_t tick, uint32_t core, uint32_t av) {
    if (!active() || E != epoch_id() || phase() != rb_verify) return;
    if (tick != target_tick()) {
        if (once(&e.stale_post_logged, target_tick()))
            logf("rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)", tick, target_tick(), core);
        return;
    }
    if (e.post_q.epoch != E) qnet_rb_quorum_reset(&e.post_q, peer_mask(), E);
    const int seat = map_seat(sender);
    if (seat < 0) return;
    const uint32_t report[4] = {core, av, 0, 0};
    qnet_rb_quorum_note(&e.post_q, seat, E, report, true);
    if (!qnet_rb_quorum_complete(&e.post_q)) return;
    take_post_view();
    if (!e.local_post_sent) return;
    if (e.verify_wait_ms) {
        const uint64_t d = now_ms() - e.verify_wait_ms;
        if (d <= 2000) e.rtt_ema_ms = e.rtt_ema_ms ? uint32_t((d + 3ull * e.rtt_ema_ms) / 4) : uint32_t(d);
    }
    post_decision();
}

// ---- tip hold and commit ----

int enter_tip_hold(uint32_t tip) {
    e.catchup_cap = 0;
    e.chain_hops = 0;
    e.chain_origin = 0;
    if (!qnet_rb_enter_tip_hold(e.rb)) return 0;
    pacer_boundary();
    set_agreed(tip, load_tick());
    qnet_hc_prime_after(hc(), tip);
    qnet_rb_set_peer_convergence(e.rb, tip);
    if (session()) {
        for (int i = 0; i < 8; ++i) {
            qnet_session_send_rb_resolved(session(), tip);
            if (e.local_post_sent)
                qnet_session_send_rb_post(session(), epoch_id(), e.post_target ? e.post_target : tip, e.post_core,
                                          e.post_av, 1);
        }
        e.local_advertised_through = std::max(e.local_advertised_through, tip);
        e.resolved_hb_ms = now_ms();
        e.tip_hold_until = std::max(tip, sim_tick()) + qnet_rb_get_tip_runway(e.rb);
    } else {
        e.tip_hold_until = tip + qnet_rb_get_tip_runway(e.rb);
    }
    e.tip_hold_quiet_t0_ms = 0;
    e.tip_hold_block_quiet = 0;
    e.coalesce_n = 0;
    e.rereplay_pending = 0;
    e.rereplay_from = e.rereplay_mismatch = 0;
    e.tip_hold_enter_ms = now_ms();
    e.needs_advance = 0;
    if (e.pin_valid && e.pin_tick == tip) {
        e.auth_snap_through = std::max(e.auth_snap_through, tip);
        logf("rb tip-hold keep verify pin tip=%u bytes=%zu", tip, e.pin_size);
    } else if (!pin_from_cpu(tip)) {
        logf("rb tip-hold pin FAILED tip=%u \xE2\x80\x94 flush may SNAP-STALE", tip);
    }
    if (e.rtt_ema_ms < 4 && e.local_post_sent && e.verify_wait_ms) {
        const uint64_t d = now_ms() - e.verify_wait_ms;
        if (d >= 4 && d <= 2000) e.rtt_ema_ms = uint32_t(d);
    }
    reset_post_state();
    e.prime_tick = 0;
    logf("rb tip-hold through=%u until=%u invent_slack=%u", tip, e.tip_hold_until, qnet_rb_get_tip_seal_slack(e.rb));
    return 1;
}

void drop_stashed_begin_of(uint32_t E) {
    if (e.stash_begin.valid && e.stash_begin.epoch == E) e.stash_begin.valid = 0;
}

void end_episode_state() {
    qnet_rb_session_reset(e.rb);
    clear_tip_state();
    e.needs_advance = 0;
    e.snap_applied = 0;
    e.empty_span_pending = 0;
    e.baseline_matched = 0;
    clear_episode_wire_state();
}

void finalize_tip_hold() {
    if (!tip_holding()) return;
    uint32_t C = target_tick();
    if (e.rereplay_pending && e.rereplay_from > 0 && e.rereplay_from < C) {
        logf("rb tip-hold commit clamp %u\xE2\x86\x92%u (deferred extension dropped)", C, e.rereplay_from);
        C = e.rereplay_from;
    }
    e.episode_count++;
    set_agreed(C, C);
    qnet_hc_prime_after(hc(), C);
    advertise(C);
    logf("rb episode commit through=%u (tip-hold)", C);
    const uint32_t E = epoch_id();
    e.last_commit_epoch = E;
    drop_stashed_begin_of(E);
    if (C && session())
        for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(session(), E, 0, C, 0, 0, 3, 0);
    end_episode_state();
    free_pin();
    e.bl_mismatch_streak = e.fork_streak = e.resim_diverge_streak = 0;
    e.fork_cap = 0;
    e.nack_floor = 0;
    e.holdoff_t0_ms = now_ms();
    pacer_boundary();
}

int peek_buttons(int seat, uint32_t tick) {
    if (!session()) return -1;
    QNetInputFrame in{};
    const uint32_t w = np_sched_wire_for_sim(tick);
    const int ok = seat == g_np.local_slot ? qnet_session_peek_local_input(session(), w, &in)
                                           : qnet_session_peek_remote_input(session(), seat, w, &in);
    if (!ok || !in.valid || in.length <= 1) return -1;
    return in.payload[0] | (in.payload[1] << 8);
}

int buttons_at(int seat, uint32_t T) {
    int b = peek_buttons(seat, T);
    QNetHistFrame f{};
    if (qnet_ih_get(np_rb_input_history(), seat, T, &f) && f.valid) b = f.buttons;
    return b;
}

int wire_pending_release(uint32_t T) {
    const uint32_t runway = qnet_rb_get_tip_runway(e.rb);
    if (!e.rb || !T || !runway) return 0;
    for (int s = 0; s < seat_count(); ++s) {
        if (s == g_np.local_slot) continue;
        const int b = buttons_at(s, T);
        if (b < 0 || b == 0xFFFF) continue;
        for (uint32_t t = T + 1; t <= T + runway; ++t) {
            QNetInputFrame in{};
            if (!qnet_session_peek_remote_input(session(), s, np_sched_wire_for_sim(t), &in) || !in.valid) break;
            if (in.length > 1 && (in.payload[0] | (in.payload[1] << 8)) != b) return 1;
        }
    }
    return 0;
}

void tip_commit() {
    if (!flush_tip_hold_deferred_rereplay() && tip_holding()) finalize_tip_hold();
}

}  // namespace

// The tip-hold caps as a table: held local, held remote only, a peer ahead by 8, idle (250), after two
// folds (100).
uint32_t np_rb_tip_hold_cap_ms(bool peer_ahead8, bool only_remote) {
    if (peer_ahead8) return 400;
    if (only_remote) return 500;
    return 2000;
}

namespace {

void tip_hold_release() {
    if (maybe_abandon_tip_extend()) return;
    if (!tip_holding()) return;
    const uint32_t T = target_tick(), sim = sim_tick();
    const uint64_t E = now_ms() - e.tip_hold_enter_ms;
    QNetSessionStats st{};
    if (session()) qnet_session_get_stats(session(), &st);
    const uint32_t remote = st.remote_tip;
    const bool A = T < remote, FAR = remote > T + 24;
    uint16_t lb = 0xFFFF;
    psx_netplay_live_pad_buttons(&lb);
    const bool held_local = lb != 0xFFFF;
    bool held_remote = false;
    for (int s = 0; s < seat_count(); ++s) {
        if (s == g_np.local_slot) continue;
        const int b = buttons_at(s, T);
        if (b >= 0 && b != 0xFFFF) held_remote = true;
    }
    const bool H = held_local || held_remote;
    const bool only_remote = held_remote && !held_local;
    bool P = wire_pending_release(T) != 0;
    if (!H && !P)
        e.tip_hold_block_quiet = 0;
    else if (e.tip_hold_block_quiet)
        P = true;
    const uint32_t C = np_rb_tip_hold_cap_ms(A && remote >= T + 8, only_remote);
    auto commit_line = [&](const char* label, uint32_t cap) {
        logf("rb tip-hold %s CAP %u \xE2\x80\x94 commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
             "remote_tip=%u sim=%u",
             label, cap, T, H ? 1 : 0, P ? 1 : 0, held_local ? 1 : 0, held_remote ? 1 : 0, remote, sim);
        tip_commit();
    };
    if (!P && !A && !H && e.coalesce_n >= 2) {
        if (E > 99) {
            logf("rb tip-hold THRASH CAP %u ms (coalesce_n=%u) \xE2\x80\x94 commit through=%u", 100u, e.coalesce_n, T);
            tip_commit();
            return;
        }
        if (e.tip_hold_until && e.tip_hold_until < sim) {
            tip_commit();
            return;
        }
    } else if (E > 249) {
        if (FAR) {
            if (e.rereplay_pending && E < 400 && E < C) {
                if (once(&e.race_logged, T))
                    logf("rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 "
                         "wait coalesce (cap %u ms)",
                         T, unsigned(E), remote, 400u);
                return;
            }
            commit_line("RACE", 24);
            return;
        }
        const char* label = A && E >= 400 && E < 2000 ? "DEFER-PEER"
                            : E >= 2000 && C == 2000   ? "ABSOLUTE"
                            : E < C && E < 2000        ? "SAFETY"
                            : A && remote >= T + 8     ? "PEER-AHEAD"
                                                       : "REMOTE-HELD";
        const uint32_t cap = !std::strcmp(label, "DEFER-PEER") ? 400u
                             : !std::strcmp(label, "ABSOLUTE") ? 2000u
                             : !std::strcmp(label, "SAFETY")   ? 250u
                                                               : C;
        if (H) {
            if (E >= C) {
                commit_line(label, cap);
                return;
            }
            if (E < 400 && A) {
                if (once(&e.defer_tick_logged, T))
                    logf("rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u ms%s",
                         T, unsigned(E), remote, 400u, e.rereplay_pending ? " coalesce" : " (bare peer-ahead; no ABSOLUTE 2000)");
            } else if (once(&e.safety_logged, T)) {
                logf("rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d held_remote=%d "
                     "remote_tip=%u",
                     T, unsigned(E), held_local ? 1 : 0, held_remote ? 1 : 0, remote);
            }
            return;
        }
        if (E < C && E < 400 && A) {
            if (once(&e.defer_tick_logged, T))
                logf("rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u ms%s", T,
                     unsigned(E), remote, 400u, e.rereplay_pending ? " coalesce" : " (bare peer-ahead; no ABSOLUTE 2000)");
            return;
        }
        commit_line(label, cap);
        return;
    }
    if (e.tip_hold_until && e.tip_hold_until < sim && !H && !A) {
        tip_commit();
        return;
    }
    if (sim < T + qnet_rb_get_tip_seal_slack(e.rb) || H || A || P) {
        e.tip_hold_quiet_t0_ms = 0;
        return;
    }
    const uint32_t runway = qnet_rb_get_tip_runway(e.rb);
    if (!runway) return;
    if (!e.tip_hold_quiet_t0_ms) e.tip_hold_quiet_t0_ms = now_ms();
    const uint64_t window = runway < 6 ? 100 : runway < 10 ? runway * 1000 / 60 : 150;
    if (now_ms() - e.tip_hold_quiet_t0_ms >= window) tip_commit();
}

void apply_peer_resolved(int seat, uint32_t tick) {
    if (!tick) return;
    const uint32_t mask = peer_mask();
    uint32_t combined = tick;
    if (mask) {
        if (seat >= 0 && seat <= 15 && (mask >> seat & 1u)) {
            e.peer_frontier[seat] = std::max(e.peer_frontier[seat], tick);
        } else {
            const int sole = qnet_rb_quorum_sole_seat(mask);
            if (sole >= 0) e.peer_frontier[sole] = std::max(e.peer_frontier[sole], tick);
        }
        combined = kNone;
        for (int s = 0; s < 8; ++s)
            if (mask >> s & 1u) combined = std::min(combined, e.peer_frontier[s]);
    }
    if (combined > e.peer_resolved_through && combined != kNone) {
        e.peer_resolved_through = combined;
        e.gate_wait_t0_ms = 0;
        e.gate_expired = 0;
        e.past_frontier_sticky = 0;
    }
    if (e.rb) qnet_rb_set_peer_convergence(e.rb, e.peer_resolved_through);
    if (phase() == rb_verify && e.local_post_sent && e.post_target <= combined && combined != kNone) {
        logf("rb verify accept peer RESOLVED tip=%u (local_post=%u \xE2\x80\x94 POST may have been lost)", e.post_target,
             e.post_target);
        enter_tip_hold(e.post_target);
    }
}

// ---- ownership after verify ----

uint32_t env_range(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || n < long(lo) || n > long(hi)) return fallback;
    return uint32_t(n);
}

}  // namespace

uint32_t np_rb_chain_min_ahead(uint32_t delay) {
    return env_range("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, delay < 2 ? 6 : std::max<uint32_t>(6, delay - 1));
}

namespace {

void commit_now(uint32_t tip, uint32_t span_lo) {
    e.episode_count++;
    set_agreed(tip, span_lo);
    qnet_hc_prime_after(hc(), tip);
    advertise(tip);
    pacer_boundary();
}

void exit_to_live(uint32_t tip, uint32_t F, const char* reason, bool suppress) {
    logf("rb ownership Live tip=%u frontier=%u (%s) \xE2\x80\x94 no TipHold", tip, F, reason);
    RbHealState& heal = np_rb_heal();
    if (heal.heal_kf) {
        const uint32_t fork = e.last_begin_mismatch != kNone ? e.last_begin_mismatch : heal.fork_tick;
        heal.heal_kf = false;
        if (heal.platform_nondet && heal.keep_tick && heal.keep_tick < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    drop_stashed_begin_of(epoch_id());
    e.catchup_cap = e.chain_hops = e.chain_origin = 0;
    if (tip_holding()) {
        finalize_tip_hold();
    } else if (active()) {
        if (enter_tip_hold(tip))
            finalize_tip_hold();
        else {
            // The episode state refuses tip hold outside verify: commit without it.
            commit_now(tip, tip);
            e.last_commit_epoch = epoch_id();
            if (session())
                for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(session(), epoch_id(), 0, tip, 0, 0, 3, 0);
            end_episode_state();
            free_pin();
        }
    } else {
        commit_now(tip, tip);
    }
    if (suppress) {
        const uint32_t ticks = env_range("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48);
        const uint32_t ms = env_range("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800);
        e.chain_suppress_tip = ticks ? tip + ticks : 0;
        e.chain_suppress_ms = ms ? now_ms() + ms : 0;
        logf("rb ownership chain suppress until tip=%u +%ums (from tip=%u)", e.chain_suppress_tip, ms, tip);
    }
}

void ownership_on_post_match(uint32_t tip) {
    const uint32_t F = psx_netplay_rb_confirmed_frontier(tip + 1);
    const uint32_t min_ahead = np_rb_chain_min_ahead(uint32_t(std::max(g_np.input_delay, 0)));
    if (e.peer_ahead_light) {
        e.peer_ahead_light = 0;
        logf("rb peer-ahead light tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", tip, F);
        exit_to_live(tip, F, "peer-ahead light", true);
        return;
    }
    if (np_rb_heal().heal_kf) {
        logf("rb post-FMV heal KF tip=%u frontier=%u \xE2\x86\x92 Live (no ownership chain)", tip, F);
        exit_to_live(tip, F, "post-FMV heal KF", true);
        return;
    }
    if (F > tip + min_ahead) {
        const uint64_t now = now_ms();
        if (e.chain_suppress_tip && tip >= e.chain_suppress_tip) e.chain_suppress_tip = 0;
        if (e.chain_suppress_ms && now >= e.chain_suppress_ms) e.chain_suppress_ms = 0;
        if (e.chain_suppress_tip || e.chain_suppress_ms) {
            logf("rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \xE2\x86\x92 Live", tip, F,
                 min_ahead, e.chain_suppress_tip);
            exit_to_live(tip, F, "chain suppress", false);
            return;
        }
        const uint32_t max_hops = env_range("PSX_RB_CHAIN_MAX_HOPS", 0, 64, 2);
        const uint32_t max_ticks = env_range("PSX_RB_CHAIN_MAX_TICKS", 1, 512, 48);
        const uint32_t span = e.chain_origin ? tip - e.chain_origin : 0;
        if ((max_hops && e.chain_hops >= max_hops) || (e.chain_origin && span >= max_ticks)) {
            logf("rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) \xE2\x86\x92 Live",
                 tip, F, e.chain_hops, span, max_hops, max_ticks);
            exit_to_live(tip, F, "chain budget", true);
            return;
        }
        const uint32_t E = epoch_id();
        e.episode_count++;
        set_agreed(tip, std::min(load_tick(), tip));
        qnet_hc_prime_after(hc(), tip);
        advertise(tip);
        e.last_commit_epoch = E;
        drop_stashed_begin_of(E);
        if (session())
            for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(session(), E, 0, tip, 0, 0, 3, 0);
        if (e.pin_valid && e.pin_tick == tip) {
            e.auth_snap_through = std::max(e.auth_snap_through, tip);
            logf("rb ownership chain keep verify pin tip=%u bytes=%zu", tip, e.pin_size);
        } else if (!pin_from_cpu(tip)) {
            logf("rb ownership chain tip=%u \xE2\x80\x94 CPU pin FAILED (skip-snap disabled)", tip);
        }
        end_episode_state();
        e.skip_snap = e.pin_valid && e.pin_tick == tip;
        e.bl_mismatch_streak = e.fork_streak = 0;
        e.fork_cap = 0;
        e.nack_floor = 0;
        if (!e.chain_origin) e.chain_origin = tip;
        e.chain_hops++;
        if (g_np.local_slot > 0) {
            logf("rb ownership chain tip=%u frontier=%u \xE2\x80\x94 wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)", tip, F,
                 g_np.local_slot, e.skip_snap, e.chain_hops);
            apply_stashed_begin();
            return;
        }
        e.chain_frontier = F;
        e.chain = 1;
        logf("rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \xE2\x80\x94 no TipHold; skip-snap "
             "pin=%d hop=%u)",
             tip, F, tip + 1, e.skip_snap, e.chain_hops);
        const int seat = seat_count() == 1 ? local_seat() : other_seat();
        if (!psx_netplay_rb_begin_rewind(tip + 1, seat)) {
            logf("rb ownership chain begin refused tip=%u \xE2\x80\x94 play continues live", tip);
            e.skip_snap = 0;
            e.catchup_cap = e.chain_hops = e.chain_origin = 0;
        }
        e.chain = 0;
        e.chain_frontier = 0;
        return;
    }
    if (tip < F) {
        logf("rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 Live (confirmed ahead)", tip, F, min_ahead);
        exit_to_live(tip, F, "final confirmed ahead", true);
        return;
    }
    logf("rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 tip-hold", tip, F, min_ahead);
    e.catchup_cap = e.chain_hops = e.chain_origin = 0;
    drop_stashed_begin_of(epoch_id());
    enter_tip_hold(tip);
}

// ---- abort and realign ----

int pick_realign_tip(uint32_t* out) {
    const uint32_t F = e.fork_cap;
    auto below = [&](uint32_t t) { return F == 0 || t < F; };
    if (e.baseline_matched) {
        if (e.pin_valid && below(e.pin_tick)) return *out = e.pin_tick, 1;
        if (e.episode_load_tick && below(e.episode_load_tick) && held(e.episode_load_tick))
            return *out = e.episode_load_tick, 1;
    }
    if (e.agreed_valid && below(e.agreed_through) && held(e.agreed_through)) return *out = e.agreed_through, 1;
    if (F && ring_count()) {
        for (uint32_t t = F - 1;; --t) {
            if (t < ring_oldest()) break;
            if (held(t)) {
                logf("rb realign tip below fork cap %u \xE2\x86\x92 %u", F, t);
                return *out = t, 1;
            }
            if (t == 0) break;
        }
    }
    return 0;
}

void invalidate_evidence(uint32_t t) {
    qnet_hc_prime_after(hc(), t);
    if (e.agreed_valid && e.agreed_through > t) {
        e.agreed_through = t;
        e.agreed_span_lo = std::min(e.agreed_span_lo, t);
    }
    e.peer_resolved_through = std::min(e.peer_resolved_through, t);
    for (uint32_t& f : e.peer_frontier) f = std::min(f, t);
    e.local_advertised_through = std::min(e.local_advertised_through, t);
    const uint32_t dropped = ring() ? ziz_snap_ring_drop_after(ring(), t) : 0;
    e.auth_snap_through = std::min(e.auth_snap_through, t);
    logf("rb realign evidence clamp tick=%u (snaps_dropped=%u)", t, dropped);
}

void schedule_live_realign(uint32_t t, const char* why) {
    if (!((e.pin_valid && e.pin_tick == t && e.pin_data) || held(t))) {
        logf("rb realign SKIPPED tick=%u \xE2\x80\x94 snap missing (%s)", t, why);
        return;
    }
    e.pending_load_tick = t;
    e.pending_load_valid = 1;
    e.live_realign_pending = 1;
    e.pending_resume_valid = 0;
    invalidate_evidence(t);
    if (session()) qnet_session_set_sim_tick(session(), t + 1);
    g_np.tick_admitted = 0;
    logf("rb realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)", t, t + 1, e.pin_valid && e.pin_tick == t ? 1 : 0,
         why);
}

void abort_episode(const char* reason) {
    logf("rb episode ABORT \xE2\x80\x94 %s", reason);
    const bool was = active();
    if (was && session() && !e.abort_from_peer)
        for (int i = 0; i < 3; ++i)
            qnet_session_send_rb_sync(session(), epoch_id(), e.abort_class, e.abort_realign_tick, 0, 0, 2, 0);
    e.abort_class = 1;
    e.abort_realign_tick = 0;
    pacer_boundary();
    if (!e.live_realign_pending) e.pending_load_valid = 0;
    e.pending_resume_valid = 0;
    e.empty_span_pending = 0;
    e.snap_applied = 0;
    e.needs_advance = 0;
    e.baseline_matched = 0;
    clear_tip_state();
    psx_scheduler_top_level_resume_clear();
    clear_episode_wire_state();
    e.skip_snap = 0;
    e.catchup_cap = e.chain_hops = e.chain_origin = 0;
    e.peer_ahead_light = 0;
    np_rb_heal().heal_kf = false;
    if (was && e.rb) {
        qnet_rb_set_phase(e.rb, rb_closing);
        qnet_rb_session_reset(e.rb);
    }
}

uint32_t cooldown_of_class(uint32_t c) { return c == 2 ? 48 : c == 3 ? 90 : 24; }

// What the two machines replayed, tick by tick, when their POST digests disagree.
void post_diverge_diag(const char* why) {
    const uint32_t L = load_tick(), T = target_tick();
    const bool sealed = qnet_rb_inputs_sealed(e.rb);
    logf("rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s", epoch_id(), L, T,
         qnet_rb_get_seal_base_tick(e.rb), qnet_rb_get_seal_span(e.rb), sealed ? 1 : 0, why);
    if (sealed && T >= L) {
        logf("rb POST-DIVERGE seals (btn; P=predicted):");
        for (uint32_t t = L; t <= T; ++t) {
            char line[512];
            size_t len = size_t(std::snprintf(line, sizeof line, "  t=%u", t));
            for (int s = 0; s < std::min(seat_count(), 8) && len < sizeof line - 48; ++s) {
                QNetHistFrame f{}, h{};
                const bool hf = qnet_rb_get_sealed_frame(e.rb, uint32_t(s), t, &f) != 0;
                const bool hh = qnet_ih_get(np_rb_input_history(), s, t, &h) && h.valid;
                int w = hf ? std::snprintf(line + len, sizeof line - len, " s%d=%04x%s", s, f.buttons, f.invented ? "P" : "")
                           : std::snprintf(line + len, sizeof line - len, " s%d=----", s);
                len += size_t(std::max(w, 0));
                w = hh ? std::snprintf(line + len, sizeof line - len, "/h=%04x%s", h.buttons, h.invented ? "P" : "")
                       : std::snprintf(line + len, sizeof line - len, "/h=----");
                len += size_t(std::max(w, 0));
                if (hf && hh &&
                    (f.buttons != h.buttons || f.stick_x != h.stick_x || f.stick_y != h.stick_y || f.aux0 != h.aux0 ||
                     f.aux1 != h.aux1))
                    line[len++] = '!', line[len] = 0;
            }
            logf("%s", line);
        }
    } else {
        logf("rb POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)");
    }
    if (T < L) return;
    logf("rb POST-DIVERGE fc (local/peer core):");
    uint32_t nl = 0, np = 0, both = 0, ok = 0, first = kNone, fl = 0, fp = 0;
    for (uint32_t t = L; t <= T; ++t) {
        uint32_t l = 0, p = 0;
        const bool hl = qnet_hc_local_digest(hc(), t, &l), hp = qnet_hc_peer_digest(hc(), t, &p);
        nl += hl;
        np += hp;
        if (hl && hp) {
            ++both;
            if (l == p)
                ++ok;
            else if (first == kNone)
                first = t, fl = l, fp = p;
        }
        logf("  t=%u L=%08x%s P=%08x%s%s", t, l, hl ? "" : "?", p, hp ? "" : "?",
             hl && hp ? (l == p ? " ok" : " MISMATCH") : "");
    }
    logf("rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u", nl, np, both, ok, T - L + 1);
    if (first != kNone)
        logf("rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork was %u ticks earlier)",
             first, fl, fp, T, T - first);
    else if (both)
        logf("rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip cores matched; wire "
             "dig_m is core-only)",
             ok);
    else if (np)
        logf("rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks in ring");
    else
        logf("rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in load..tip; relay loss?)");
}

void abort_episode_realign(const char* reason) {
    const uint32_t N = sim_tick();
    const bool post = std::strstr(reason, "post ") != nullptr;
    const bool baseline = std::strstr(reason, "baseline") != nullptr;
    const bool resim = std::strstr(reason, "resim core") != nullptr;
    const bool desync = std::strstr(reason, "desync") != nullptr;
    const uint32_t L = load_tick();
    bool catchup = false;
    if (baseline && L && (!e.fork_cap || L < e.fork_cap)) {
        e.fork_cap = L;
        logf("rb fork cap \xE2\x80\x94 next load must be < %u (%s)", L, "baseline mismatch there");
    }
    uint32_t tip = 0;
    int have_tip = 0;
    if (resim) {
        const char* at = std::strstr(reason, "sim=");
        const uint32_t S = at ? uint32_t(std::strtoul(at + 4, nullptr, 10)) : 0;
        if (S && S == e.resim_diverge_tick)
            e.resim_diverge_streak++;
        else if (S) {
            e.resim_diverge_tick = S;
            e.resim_diverge_streak = 1;
        } else {
            e.resim_diverge_streak++;
        }
        RbHealState& heal = np_rb_heal();
        const uint32_t at_tick = S ? S : e.resim_diverge_tick;
        if (heal.heal_kf || heal.platform_nondet) {
            // The heal's keyframe matched and the replay still forked: the console itself is not
            // deterministic here, so the matched pin is kept and the live game goes on from it.
            logf("rb \xC2\xA7" "114 resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no load-1 realign)",
                 at_tick, L);
            if (e.fork_cap == L) e.fork_cap = 0;
            abort_episode(reason);
            rb_post_fmv_platform_nondet_enter(L, at_tick, N, reason);
            if (L && held(L)) schedule_live_realign(L, "\xC2\xA7" "114 platform nondet keep pin");
            return;
        }
        if (L && (!e.fork_cap || L < e.fork_cap)) {
            e.fork_cap = L;
            logf("rb fork cap \xE2\x80\x94 next load must be < %u (resim diverge there)", L);
        }
        if (e.resim_diverge_streak == 1 && rb_post_fmv_heal_eligible() && at_tick != heal.fork_tick &&
            heal.loop_count == 0) {
            logf("rb post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only KF)", at_tick, L);
            if (e.fork_cap == L) e.fork_cap = 0;
            psx_netplay_rb_request_post_fmv_heal_kf();
            e.abort_class = 1;
            abort_episode(reason);
            clear_cooldown("post-FMV heal escalate");
            if (g_np.local_slot <= 0 && at_tick) psx_netplay_rb_begin_rewind(at_tick, seat_count() > 1 ? 1 : 0);
            return;
        }
        if (e.resim_diverge_streak > 1) {
            logf("rb DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline nondeterminism) "
                 "\xE2\x80\x94 \xC2\xA7" "114 keep-live KF stream, cooldown %u ticks",
                 S, e.resim_diverge_streak, 600u);
            abort_episode(reason);
            if (e.fork_cap == L) e.fork_cap = 0;
            rb_post_fmv_platform_nondet_enter(L, at_tick, N, "resim diverge storm");
            if (L && held(L)) schedule_live_realign(L, "\xC2\xA7" "114 resim storm keep pin");
            raise_cooldown(N + 600, "DESYNC resim diverge storm");
            return;
        }
    }
    if (baseline) {
        have_tip = pick_realign_tip(&tip);
        if (post && active()) post_diverge_diag(reason);
        const uint32_t key = e.fork_cap ? e.fork_cap : tip;
        if (e.fork_streak && key == e.fork_streak_key)
            e.fork_streak++;
        else {
            e.fork_streak_key = key;
            e.fork_streak = 1;
        }
        if (e.fork_streak > 3) {
            logf("rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) \xE2\x80\x94 "
                 "keep-live, cooldown %u ticks",
                 have_tip ? tip : key, e.fork_streak, reason, 600u);
            abort_episode(reason);
            raise_cooldown(N + 600, "DESYNC fork storm");
            return;
        }
        catchup = true;
    } else {
        if (!resim) {
            e.resim_diverge_tick = 0;
            e.resim_diverge_streak = 0;
        }
        have_tip = pick_realign_tip(&tip);
        if (post && active()) post_diverge_diag(reason);
        if (!e.fork_cap) e.fork_streak = 0;
    }
    char why[256];
    if (post && have_tip) {
        e.bl_mismatch_streak = 0;
        e.abort_class = 0;
        e.abort_realign_tick = tip;
        abort_episode(reason);
        std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason, N, 0u, 0u);
        schedule_live_realign(tip, why);
        clear_cooldown(why);
        if (catchup) qnet_sched_arm_absurd_invent_catchup();
        return;
    }
    if (have_tip) {
        uint32_t cls = 1;
        if (baseline || resim || post || desync) {
            const uint32_t before = e.bl_mismatch_streak;
            e.bl_mismatch_streak++;
            cls = before == 0 || before == kNone ? 1 : 2;
        } else {
            e.bl_mismatch_streak = 0;
        }
        e.abort_class = cls;
        e.abort_realign_tick = tip;
        abort_episode(reason);
        std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason, N, e.bl_mismatch_streak, cls);
        schedule_live_realign(tip, why);
        raise_cooldown(N + cooldown_of_class(cls), why);
        if (catchup) qnet_sched_arm_absurd_invent_catchup();
        return;
    }
    e.bl_mismatch_streak++;
    e.abort_class = 3;
    e.abort_realign_tick = 0;
    abort_episode(reason);
    if (catchup) logf("rb realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live", e.fork_cap, reason);
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason, N, e.bl_mismatch_streak, 3u);
    raise_cooldown(N + 90, why);
}

int honor_peer_abort_realign(uint32_t a, int applied, const char* why) {
    if (!e.rb || !ring() || !a) return 0;
    uint32_t s = a;
    if (e.fork_cap && e.fork_cap <= a) {
        if (e.fork_cap == 1) return 0;
        s = e.fork_cap - 1;
    }
    for (;; --s) {
        if (held(s)) break;
        if (s == 0) return 0;
    }
    if (e.agreed_valid && e.agreed_through > a) {
        logf("rb peer abort realign honor %u (snap=%u, agreed was %u \xE2\x80\x94 unilateral tip rolled back)", a, s,
             e.agreed_through);
        e.agreed_through = a;
        e.agreed_span_lo = std::min(s, a);
        qnet_rb_demote_resolved_through(e.rb, a);
        qnet_hc_prime_after(hc(), a);
        if (e.pin_valid && e.pin_tick > a) free_pin();
        e.baseline_matched = 0;
        schedule_live_realign(s, why);
    } else if (applied) {
        logf("rb peer abort realign follow %u (snap=%u)", a, s);
        schedule_live_realign(s, why);
    } else {
        const uint32_t N = sim_tick();
        if (!session() || N <= s + 1) return 0;
        logf("rb peer abort realign live-ahead %u (snap=%u live=%u)", a, s, N);
        schedule_live_realign(s, why);
        if (N > s + 8) {
            qnet_sched_arm_absurd_invent_catchup();
            return 1;
        }
    }
    if (std::strstr(why, "baseline")) qnet_sched_arm_absurd_invent_catchup();
    return 1;
}

void on_abort(uint32_t E, uint32_t C, uint32_t R) {
    if (E == e.peer_abort_last_epoch) return;
    e.peer_abort_last_epoch = E;
    const uint32_t N = sim_tick();
    char text[96];
    if (active() && epoch_id() == E) {
        const int applied = e.snap_applied;
        uint32_t tip = 0;
        const int have_tip = pick_realign_tip(&tip);
        std::snprintf(text, sizeof text, "peer abort epoch=%u class=%u", E, C);
        e.abort_from_peer = 1;
        abort_episode(text);
        e.abort_from_peer = 0;
        if (!honor_peer_abort_realign(R, applied, text) && applied && have_tip) schedule_live_realign(tip, text);
        if (C == 0) {
            e.bl_mismatch_streak = 0;
            clear_cooldown(text);
        } else {
            e.bl_mismatch_streak++;
            if (C == 2) e.bl_mismatch_streak = std::max<uint32_t>(e.bl_mismatch_streak, 2);
            raise_cooldown(N + cooldown_of_class(C), text);
        }
        return;
    }
    std::snprintf(text, sizeof text, "peer abort (idle) epoch=%u class=%u", E, C);
    if (R && honor_peer_abort_realign(R, 0, text)) {
        if (C == 0) {
            e.bl_mismatch_streak = 0;
            clear_cooldown(text);
        } else {
            raise_cooldown(N + cooldown_of_class(C), text);
        }
    } else if (C == 2 || C == 3) {
        raise_cooldown(N + cooldown_of_class(C), text);
    }
}

void on_nack(uint32_t E, uint32_t Lr, uint32_t Fr) {
    if (!active() || epoch_id() != E || !initiator()) return;
    const uint32_t N = sim_tick();
    const int applied = e.snap_applied;
    char text[96];
    if (Lr != 0 && Fr >= Lr) {
        if (e.nack_floor < Lr) {
            e.nack_floor = Lr;
            logf("rb peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)", Lr, Fr);
        }
        apply_peer_resolved(qnet_session_rb_last_take_from(session()), Fr);
        if (!e.agreed_valid || e.agreed_through < Fr) set_agreed(Fr, Fr);
        advertise(Fr);
        std::snprintf(text, sizeof text, "peer follow NACK load=%u (peer tip=%u ahead)", Lr, Fr);
        e.abort_class = 1;
        e.abort_realign_tick = 0;
        abort_episode(text);
        bool realigned = false;
        if (applied) {
            for (uint32_t t = Fr;; --t) {
                if (held(t)) {
                    if (t) {
                        logf("rb NACK peer-ahead realign load=%u \xE2\x86\x92 %u (frontier=%u)", Lr, t, Fr);
                        schedule_live_realign(t, text);
                        realigned = true;
                    }
                    break;
                }
                if (t == 0) break;
            }
        }
        if (!realigned) logf("rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)", Lr, Fr, N);
        clear_cooldown("peer-ahead NACK");
        e.peer_ahead_force_load = Fr;
        const uint32_t M = std::max(N, Fr + 1);
        logf("rb peer-ahead light reopen mismatch=%u load=%u depth\xE2\x89\xA4%u", M, Fr, 4u);
        if (!psx_netplay_rb_begin_rewind(M, other_seat())) {
            e.peer_ahead_force_load = 0;
            e.peer_ahead_light = 0;
            logf("rb peer-ahead light reopen deferred (begin refused)");
        }
        return;
    }
    std::snprintf(text, sizeof text, "peer follow NACK load=%u", Lr);
    uint32_t Dm = Lr ? Lr - 1 : 0;
    if (Fr && Fr <= Dm) Dm = Fr;
    if (ring() && Dm) {
        for (uint32_t t = Dm;; --t) {
            if (held(t)) {
                Dm = t;
                break;
            }
            if (t == 0) break;
        }
    }
    if (e.agreed_valid && e.agreed_through >= Lr) e.agreed_through = Dm;
    qnet_rb_demote_resolved_through(e.rb, Dm);
    qnet_hc_prime_after(hc(), Dm);
    if (e.pin_valid && e.pin_tick >= Lr) free_pin();
    e.baseline_matched = 0;
    if (Dm && held(Dm) && (applied || Lr < N)) {
        e.abort_class = 0;
        e.abort_realign_tick = Dm;
        abort_episode(text);
        logf("rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u",
             applied ? "snap was applied" : "live past refused load", Dm, Dm, N, Lr);
        schedule_live_realign(Dm, text);
        clear_cooldown(text);
    } else if (Dm && held(Dm)) {
        e.abort_class = 0;
        e.abort_realign_tick = Dm;
        abort_episode(text);
        logf("rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)", Dm, Dm,
             N);
        clear_cooldown(text);
    } else {
        e.abort_class = 1;
        e.abort_realign_tick = 0;
        abort_episode(text);
        logf("rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)", Dm, 0u,
             N);
        raise_cooldown(N + 24, text);
    }
}

// ---- following a peer's episode ----

uint32_t nack_frontier() {
    if (ring()) {
        if (e.agreed_valid && e.agreed_through >= ring_oldest()) return e.agreed_through;
        const uint32_t C = hc_resolved();
        if (C >= ring_oldest() && hc_confirms(C)) return C;
        return 0;
    }
    if (e.agreed_valid) return e.agreed_through;
    const uint32_t C = hc_resolved();
    return hc_confirms(C) ? C : 0;
}

// The refusals that log their own line do so once per (epoch, load).
bool refusal_once(const Notice& n) {
    if (e.refusal_epoch == n.epoch && e.refusal_load == n.load) return false;
    e.refusal_epoch = n.epoch;
    e.refusal_load = n.load;
    return true;
}

void send_nack(const Notice& n, bool log) {
    if (!session()) return;
    const uint32_t F = nack_frontier();
    qnet_session_send_rb_sync(session(), n.epoch, n.mismatch, n.load, F, uint8_t(n.seat > 0 ? n.seat : 0), 0, 0);
    if (log) logf("rb follow NACK epoch=%u load=%u frontier=%u", n.epoch, n.load, F);
}

void follow_refuse(const Notice& n, const char* reason) {
    bool logged = false;
    if (e.follow_ref_epoch == n.epoch && e.follow_ref_load == n.load) {
        if (++e.follow_ref_similar % 32 == 0)
            logf("rb follow REFUSED (+%u similar epoch=%u load=%u) \xE2\x80\x94 %s", e.follow_ref_similar, n.epoch, n.load,
                 reason);
    } else {
        if (e.follow_ref_similar)
            logf("rb follow REFUSED (+%u similar epoch=%u load=%u)", e.follow_ref_similar, e.follow_ref_epoch,
                 e.follow_ref_load);
        e.follow_ref_epoch = n.epoch;
        e.follow_ref_load = n.load;
        e.follow_ref_similar = 0;
        logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 %s", n.epoch, n.load, reason);
        logged = true;
    }
    if (e.nack.valid && e.nack.epoch == n.epoch && e.nack.load == n.load) return;
    e.nack = n;
    e.nack.valid = 1;
    e.nack_sends = 1;
    send_nack(n, logged);
}

void consume_seal_stash(uint32_t E) {
    for (uint32_t i = 0; i < 8; ++i) {
        StashSeal& s = e.stash_seal[i];
        if (!s.valid) continue;
        s.valid = 0;
        if (s.epoch != E) continue;
        qnet_rb_apply_peer_seal_rows(e.rb, s.epoch, s.base, s.target, s.seat, s.first, s.rows, s.n);
        logf("rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u", s.epoch, i, s.first, s.n);
    }
}

void open_following(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, uint8_t F) {
    if ((E >> 3) > e.epoch) e.epoch = E >> 3;
    QNetRbEpisode ep{};
    ep.epoch_id = E;
    ep.mismatch_tick = M;
    ep.load_tick = L;
    ep.target_tick = T;
    ep.corrected_seat = S;
    ep.origin = 0;
    ep.from_peer = 1;
    ep.corr_flags = uint8_t(F & 1);
    qnet_rb_begin_episode(e.rb, &ep);
    pacer_boundary();
    clear_episode_wire_state();
    RbHealState& heal = np_rb_heal();
    heal.heal_kf = false;
    if (np_rb_media_kf_enabled()) {
        if (F & 4) {
            np_rb_media_kf_mark(true);
            if (T >= L && T <= L + 4 && L < M && rb_post_fmv_heal_eligible()) {
                heal.heal_kf = true;
                heal.fork_tick = M;
            }
        } else if (rb_want_heal_kf(M, L)) {
            np_rb_media_kf_mark(true);
        }
    }
    e.catchup_cap = T;
    e.snap_applied = e.pending_resume_valid = e.empty_span_pending = e.needs_advance = 0;
    e.nack.valid = 0;
    drop_stashed_begin_of(E);
    qnet_rb_seal_inputs(e.rb, L, T);
    e.seal_wait_ms = now_ms();
    export_local_seals();
    logf("rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", E, M, L, T,
         np_rb_media_kf_episode() ? 1 : 0, ring_count(), g_np.local_slot);
    consume_seal_stash(E);
    if (phase() == rb_seal) {
        if (qnet_rb_all_peer_seal_rows_complete(e.rb))
            enter_awaiting_baseline();
        else
            apply_stashed_baseline();
    }
}

void follow_tip_extend(uint32_t M, uint32_t N, int S, uint8_t F) {
    const uint32_t T = target_tick();
    const uint32_t p = phase();
    psx_netplay_rb_fmv_defer_rewind();
    if (psx_netplay_rb_lockstep_no_invent()) {
        if (p == rb_commit) {
            logf("rb tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (tip-hold commit)",
                 epoch_id(), T, N);
            tip_commit();
        } else {
            logf("rb tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (keep target)", epoch_id(), T,
                 N);
        }
        return;
    }
    if (N > T && !qnet_rb_can_extend_target(e.rb, N)) {
        if (p == rb_commit) {
            logf("rb tip-extend FOLLOW SPAN CAP epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 tip-hold commit", epoch_id(), T, N);
            tip_commit();
        }
        return;
    }
    reset_post_state();
    const bool rereplay = (F & 2) || (p == rb_commit && T < sim_tick());
    if (N > T) {
        qnet_rb_extend_target(e.rb, N);
        if (S >= 0) qnet_rb_resign_slot_range(e.rb, uint32_t(S), T + 1, N);
    }
    if (S >= 0 && M) qnet_rb_resign_slot_range(e.rb, uint32_t(S), M, M);
    export_local_seals();
    logf("rb tip-extend FOLLOW epoch=%u %u\xE2\x86\x92%u slot=%d rereplay=%d", epoch_id(), T, N, S, rereplay ? 1 : 0);
    if (!rereplay) {
        if (p == rb_verify && N > T) {
            e.extend_from = T;
            e.snap_applied = 1;
            qnet_rb_set_phase(e.rb, rb_replay);
            if (session()) qnet_session_set_sim_tick(session(), T + 1);
            if (rows_ready(T + 1)) arm_replay_tick(T + 1);
            logf("rb tip-extend FOLLOW Verify\xE2\x86\x92Replay epoch=%u %u\xE2\x86\x92%u first=%u (no snap)", epoch_id(), T, N,
                 T + 1);
        } else if (p == rb_commit) {
            e.tip_hold_until = std::max(e.tip_hold_until, N + qnet_rb_get_tip_runway(e.rb));
            e.coalesce_n++;
        }
        e.tip_hold_block_quiet = 0;
        return;
    }
    if (p == rb_commit) {
        if (!e.rereplay_pending) {
            e.rereplay_pending = 1;
            e.rereplay_from = T;
        }
        if (M && (!e.rereplay_mismatch || M < e.rereplay_mismatch)) e.rereplay_mismatch = M;
        e.tip_hold_until = std::max(e.tip_hold_until, N + qnet_rb_get_tip_runway(e.rb));
        e.coalesce_n++;
        logf("rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d", epoch_id(), e.rereplay_from, N, S);
    } else if (p == rb_seal || p == rb_baseline) {
        // The load has not run yet: the replay covers the new rows.
    } else {
        const uint32_t from = M ? M : T + 1;
        logf("rb tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)", epoch_id(), T, N, from,
             int(p));
        e.extend_from = from - 1;
        schedule_episode_rereplay(from);
    }
    e.tip_hold_block_quiet = 0;
}

// The FMV gate of a BEGIN notice: true (after its line and a NACK) when it is refused.
bool fmv_refuses_follow(const Notice& n) {
    psx_netplay_rb_fmv_defer_rewind();
    const bool lock = psx_netplay_rb_lockstep_no_invent() != 0;
    const bool kf = np_rb_media_kf_enabled();
    const char* hold = psx_netplay_rb_fmv_desync_hold() ? " [DESYNC hold]" : "";
    const bool media = (n.flags & 4) != 0;
    const bool unsafe = rb_fmv_tick_unsafe_for_episode(n.load) || rb_fmv_tick_unsafe_for_episode(n.mismatch);
    const bool refuse_media = media && !kf;
    const bool refuse_lock = !media && lock && (!kf || !rb_want_heal_kf(n.mismatch, n.load));
    const bool refuse_range = !media && !kf && unsafe;
    if (!refuse_media && !refuse_lock && !refuse_range) return false;
    const bool log = refusal_once(n);
    if (refuse_media) {
        if (log && lock)
            logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", n.epoch, n.load, hold);
        else if (log)
            logf("rb follow REFUSED epoch=%u \xE2\x80\x94 MEDIA-KF disabled but peer requested media episode", n.epoch);
    } else if (refuse_lock) {
        if (log) logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 FMV lockstep%s", n.epoch, n.load, hold);
    } else {
        const RbFmvView v = rb_fmv_view();
        if (log)
            logf("rb follow REFUSED epoch=%u load=%u mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u "
                 "settle_until=%u)",
                 n.epoch, n.load, n.mismatch, v.media_lo, v.media_hi, v.settle_until);
    }
    e.nack = n;
    e.nack.valid = 1;
    e.nack_sends = 1;
    send_nack(n, log);
    return true;
}

void begin_follower(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, uint8_t F) {
    if (!e.rb) return;
    Notice n{1, F, E, M, L, T, S};
    if (active() && epoch_id() == E && load_tick() == L &&
        (T > target_tick() || ((F & 2) && T >= target_tick()))) {
        follow_tip_extend(M, T, S, F);
        return;
    }
    if (tip_holding() && epoch_id() != E) {
        logf("rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) \xE2\x80\x94 tip-hold commit", E, epoch_id());
        tip_commit();
    }
    if (active() && epoch_id() != E && (E & 7) != (epoch_id() & 7)) {
        const uint32_t peer = E & 7, ours = epoch_id() & 7;
        if ((phase() == rb_seal || phase() == rb_baseline) && peer < ours) {
            logf("rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)", epoch_id(), E, peer, ours,
                 e.snap_applied ? "; post-snap" : "");
            e.abort_class = 0;
            abort_episode("tie-break yield (dual initiation)");
            clear_cooldown("tie-break yield");
        } else if (ours < peer) {
            if (e.tie_win_epoch == E) {
                e.tie_win_repeats++;
            } else {
                if (e.tie_win_repeats) logf("rb tie-break WIN (suppressed %u repeats)", e.tie_win_repeats);
                e.tie_win_epoch = E;
                e.tie_win_repeats = 0;
                logf("rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) \xE2\x80\x94 drop", epoch_id(), E,
                     ours, peer);
            }
            return;
        }
    }
    if (active()) {
        if (E == epoch_id() || E == e.last_commit_epoch) return;
        if (!e.stash_begin.valid || e.stash_begin.epoch != E) {
            if (!e.stash_begin.valid)
                logf("rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active \xE2\x80\x94 apply when idle)",
                     E, L, T);
        }
        e.stash_begin = n;
        return;
    }
    if (E == e.last_commit_epoch) {
        follow_refuse(n, "already committed (zombie epoch)");
        return;
    }
    if (e.agreed_valid && L < e.agreed_through && !e.joining) {
        char why[64];
        std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", e.agreed_through);
        follow_refuse(n, why);
        return;
    }
    if (fmv_refuses_follow(n)) return;
    const bool kf = np_rb_media_kf_enabled();
    const bool want_heal = rb_want_heal_kf(M, L);
    if (!held(L)) {
        if ((e.skip_snap && e.agreed_valid && e.agreed_through == L) || (kf && ((F & 4) || want_heal))) {
            logf("rb follow skip-snap load=%u (ownership chain tip)", L);
        } else if (L >= sim_tick()) {
            if (!(e.join.valid && e.join.epoch == E))
                logf("rb follow DEFER epoch=%u load=%u \xE2\x80\x94 not reached yet (sim=%u); joining when it arrives", E, L,
                     sim_tick());
            e.join = n;
            return;
        } else {
            const bool log = refusal_once(n);
            if (log)
                logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 snap missing (ring count=%u newest=%u)", E, L,
                     ring_count(), ring_newest());
            e.nack = n;
            e.nack.valid = 1;
            e.nack_sends = 1;
            send_nack(n, log);
            return;
        }
    }
    qnet_hc_heal_stale_gap(hc());
    if (ring_count()) heal_agreed_if_aged_out();
    advance_agreed_from_hc();
    bool gate = true;
    uint32_t frontier = 0;
    if (e.agreed_valid)
        frontier = e.agreed_through;
    else if (hc_confirms(hc_resolved()))
        frontier = hc_resolved();
    else
        gate = false;
    if (gate && ring() && frontier < ring_oldest()) gate = false;
    if (gate) {
        frontier = std::max(frontier, qnet_rb_resolved_through(e.rb));
        if (frontier < L && kf && ((F & 4) || rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(M))) {
            logf("rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)", L, frontier);
        } else if (frontier < L) {
            const bool log = refusal_once(n);
            if (log) logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 past frontier=%u (unconfirmed tip)", E, L, frontier);
            e.nack = n;
            e.nack.valid = 1;
            e.nack_sends = 1;
            send_nack(n, log);
            return;
        }
    }
    open_following(E, M, L, T, S, F);
}

void apply_stashed_begin() {
    if (!e.stash_begin.valid || active()) return;
    const Notice n = e.stash_begin;
    e.stash_begin.valid = 0;
    if (n.epoch == e.last_commit_epoch) return;
    logf("rb BEGIN unstash epoch=%u load=%u target=%u", n.epoch, n.load, n.target);
    begin_follower(n.epoch, n.mismatch, n.load, n.target, n.seat, n.flags);
}

// ---- tip extend and re-replay ----

void arm_rereplay_after_load(uint32_t L) {
    e.audit_valid = 0;
    qnet_hc_prime_after(hc(), L);
    e.prime_tick = L;
    e.snap_applied = 1;
    e.pending_load_valid = 0;
    const uint32_t T = target_tick();
    if (T < L + 1) {
        if (session()) qnet_session_set_sim_tick(session(), L);
        e.needs_advance = 0;
        if (!e.pending_resume_valid) {
            enter_verify_at_tip(L);
        } else {
            e.empty_span_pending = 1;
            logf("rb rereplay empty span load=target=%u (defer verify; resume_pending=1)", L);
        }
        return;
    }
    if (session()) qnet_session_set_sim_tick(session(), L + 1);
    if (rows_ready(L + 1)) arm_replay_tick(L + 1);
}

int keep_live(uint32_t P) {
    CPUState* cpu = g_np.cpu;
    if (!cpu || !e.audit_valid || e.audit_sim != P) return 0;
    const uint32_t sim = sim_tick();
    if (!(sim == P + 1 || (sim == P && !e.needs_advance))) return 0;
    const uint32_t core = core_of(cpu);
    if (core != e.audit_core) return 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (pc && ring()) {
        uint32_t bios = 0, entry = 0;
        integrity(&bios, &entry);
        CPUState c;
        std::memcpy(static_cast<void*>(&c), cpu, sizeof c);
        c.pc = pc;
        netplay_snap_ring_save(ring(), P, &c, bios, entry);
        np_rb_note_good_pc(pc);
        e.auth_snap_through = std::max(e.auth_snap_through, P);
    }
    e.pending_load_valid = 0;
    e.snap_applied = 1;
    reset_post_state();
    qnet_rb_set_phase(e.rb, rb_replay);
    logf("rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", P, core, target_tick());
    arm_rereplay_after_load(P);
    return 1;
}

void schedule_episode_rereplay(uint32_t M) {
    const uint32_t L = load_tick();
    const uint32_t prefer = std::max(L, M ? M - 1 : 0);
    if (keep_live(prefer)) return;
    if (phase() == rb_replay && e.snap_applied && !e.pending_load_valid && prefer >= sim_tick()) {
        logf("rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)", sim_tick(), prefer,
             target_tick());
        return;
    }
    uint32_t pick = L;
    const bool has_prefer = held(prefer);
    if (!(e.pin_valid && e.pin_tick == L)) {
        if (!ring()) {
            pick = e.pin_valid ? std::max(L, e.pin_tick) : L;
        } else if (held(L)) {
            pick = L;
        } else if (has_prefer) {
            pick = prefer;
        } else {
            bool found = false;
            for (uint32_t t = prefer; t > L; --t)
                if (held(t)) {
                    pick = t;
                    found = true;
                    break;
                }
            if (!found) pick = e.pin_valid ? std::max(L, e.pin_tick) : L;
        }
    }
    e.pending_load_tick = pick;
    e.pending_load_valid = 1;
    e.extend_rereplay = 1;
    e.pending_resume_valid = 0;
    e.snap_applied = 0;
    e.needs_advance = 0;
    reset_post_state();
    qnet_rb_set_phase(e.rb, rb_replay);
    logf("rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", pick, prefer, target_tick(),
         has_prefer ? 1 : 0);
}

int flush_tip_hold_deferred_rereplay() {
    if (!e.rereplay_pending) return 0;
    const uint32_t T = target_tick();
    const uint32_t d = e.rereplay_from ? e.rereplay_from : T;
    uint32_t first_bad = e.rereplay_mismatch > d && e.rereplay_mismatch <= T ? e.rereplay_mismatch : d + 1;
    const bool parked = sim_tick() <= d || (e.audit_valid && e.audit_sim == d);
    const uint32_t start = parked ? d + 1 : first_bad;
    logf("rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d prefer_plus=%u", d,
         first_bad, T, e.coalesce_n, parked ? 1 : 0, start);
    e.rereplay_pending = 0;
    e.extend_from = d;
    if (initiator()) send_begin(start, T, uint8_t(2 | (qnet_rb_get_corr_flags(e.rb) & 1)));
    schedule_episode_rereplay(start);
    e.tip_hold_until = std::max(e.tip_hold_until, T + qnet_rb_get_tip_runway(e.rb));
    e.tip_hold_quiet_t0_ms = 0;
    return 1;
}

int maybe_abandon_tip_extend() {
    const uint32_t p = phase();
    if (p != rb_replay && p != rb_verify && p != rb_commit) return 0;
    if (e.peer_commit_epoch != epoch_id() || !e.peer_commit_tick) return 0;
    const uint32_t K = e.peer_commit_tick, T = target_tick();
    uint32_t X = e.extend_from;
    if (p != rb_commit) {
        if (!X) return 0;
        if (p == rb_verify && !(e.local_post_sent && e.post_target && K < e.post_target)) return 0;
    } else if (!X) {
        X = e.rereplay_pending ? e.rereplay_from : 0;
    }
    if (p == rb_commit && X == 0) {
        if (K >= T) {
            logf("rb tip-hold peer COMMIT epoch=%u tick=%u \xE2\x80\x94 finalize (peer left episode)", epoch_id(), K);
            finalize_tip_hold();
            return 1;
        }
        return 0;
    }
    if (!(K <= T && ((X < K && K < T) || p == rb_commit || K == X))) return 0;
    uint32_t at = 0;
    if (held(K))
        at = K;
    else if (e.pin_valid && e.pin_tick >= 1 && e.pin_tick <= K)
        at = e.pin_tick;
    else {
        for (uint32_t t = K; t >= 1 && t >= ring_oldest(); --t)
            if (held(t)) {
                at = t;
                break;
            }
        if (!at) return 0;
        logf("rb tip-extend abandon snap fallback commit=%u \xE2\x86\x92 snap=%u", K, at);
    }
    if (p != rb_commit) {
        logf("rb tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) \xE2\x80\x94 commit "
             "there",
             epoch_id(), K, X, e.post_target);
        set_agreed(at, at);
        qnet_hc_prime_after(hc(), at);
        advertise(at);
        e.abort_class = 0;
        e.abort_realign_tick = at;
        e.bl_mismatch_streak = 0;
        abort_episode("tip-extend abandon (peer committed below extension)");
        schedule_live_realign(at, "tip-extend abandon");
        clear_cooldown("tip-extend abandon");
        return 1;
    }
    logf("rb tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) \xE2\x80\x94 finalize",
         epoch_id(), K, X, T);
    e.rereplay_pending = 1;
    e.rereplay_from = K;
    e.tip_hold_block_quiet = 0;
    // The commit is clamped to the peer's tick; the re-replay itself is dropped.
    uint32_t C = K;
    e.rereplay_pending = 0;
    e.episode_count++;
    set_agreed(C, C);
    qnet_hc_prime_after(hc(), C);
    advertise(C);
    logf("rb tip-hold commit clamp %u\xE2\x86\x92%u (deferred extension dropped)", T, C);
    logf("rb episode commit through=%u (tip-hold)", C);
    e.last_commit_epoch = epoch_id();
    end_episode_state();
    free_pin();
    e.holdoff_t0_ms = now_ms();
    pacer_boundary();
    return 1;
}

// ---- snapshots ----

void tip_dense_push(uint32_t t) {
    const uint32_t W = snap_dense();
    if (!W) return;
    NpDenseFifo& f = np_rb_dense_fifo();
    uint32_t C = 0;
    if (e.rereplay_pending && e.rereplay_from)
        C = e.rereplay_from;
    else if (tip_holding() && e.agreed_valid)
        C = e.agreed_through;
    uint32_t window = W;
    if (C && W < 24) {
        window = 24;
        if (f.n < 24) {
            f.ticks[f.head] = t;
            f.head = (f.head + 1) % 24;
            f.n++;
            return;
        }
    }
    while (f.n >= window) {
        const uint32_t oldest = (f.head + 24 - f.n) % 24;
        const uint32_t d = f.ticks[oldest];
        if (C && d > C) break;
        f.n--;
        if (e.pin_valid && e.pin_tick == d) continue;
        const bool in_agreed = e.agreed_valid && d >= e.agreed_span_lo && d <= e.agreed_through;
        if (!(active() && d == load_tick()) && !in_agreed && ring()) ziz_snap_ring_drop_tick(ring(), d);
    }
    if (f.n < 24) {
        f.ticks[f.head] = t;
        f.head = (f.head + 1) % 24;
        f.n++;
    }
}

// ---- loads and resume ----

void after_restore() {
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    g_savestate_frontend.on_rb_snap_loaded();
}

bool restore(uint32_t L, bool from_pin, CPUState* cpu) {
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (from_pin) return boot_state_load_buffer(e.pin_data, e.pin_size, bios, entry, cpu) != 0;
    return netplay_snap_ring_load(ring(), L, cpu, bios, entry) != 0;
}

void try_apply_pending_load() {
    CPUState* cpu = g_np.cpu;
    if (!ring() || !cpu || !e.pending_load_valid) return;
    const uint32_t L = e.pending_load_tick;
    const bool live = e.live_realign_pending != 0;
    if (!live && e.extend_rereplay && keep_live(L)) {
        e.extend_rereplay = 0;
        return;
    }
    // The media keyframe comes first; the load then restores it from the pin.
    if (!live && psx_netplay_rb_media_kf_busy()) return;
    const bool skip_snap = e.skip_snap != 0;
    if (!live && e.skip_snap) {
        e.skip_snap = 0;
        if (e.agreed_valid && L == e.agreed_through) {
            bool ok = e.pin_valid && e.pin_tick == L && restore(L, true, cpu);
            if (!ok && held(L) && restore(L, false, cpu)) {
                ok = true;
                pin_from_ring(L);
            }
            if (ok) {
                uint32_t pc = np_rb_canonical_pc(cpu->pc);
                if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) pc = pick_snap_resume_pc(cpu, pc);
                if (!pc) {
                    logf("rb ownership skip-snap FAILED load=%u \xE2\x80\x94 no safe resume pc", L);
                    abort_episode("ownership skip-snap: no resume pc");
                    return;
                }
                cpu->pc = pc;
                np_rb_note_good_pc(pc);
                after_restore();
                e.pending_resume_pc = pc;
                e.audit_valid = 0;
                e.pending_load_valid = 0;
                e.pending_resume_valid = 1;
                e.snap_applied = 1;
                e.episode_load_tick = L;
                if (session()) qnet_session_set_sim_tick(session(), L + 1);
                logf("rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)", L, pc,
                     L + 1);
                maybe_send_baseline();
                return;
            }
            logf("rb ownership skip-snap FAILED load=%u \xE2\x80\x94 fall through", L);
        }
    }
    const bool from_pin =
        e.pin_valid && e.pin_tick == L && e.pin_data && (live || e.extend_rereplay || np_rb_media_kf_episode());
    if (!restore(L, from_pin, cpu)) {
        logf("rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)", L, e.pin_valid && e.pin_tick == L ? 1 : 0,
             held(L) ? 1 : 0, ring_count(), ring_newest());
        e.live_realign_pending = 0;
        e.pending_load_valid = 0;
        if (!live) abort_episode("snap load failed");
        return;
    }
    const uint32_t restored = np_rb_canonical_pc(cpu->pc);
    const uint32_t audit = e.audit_valid && e.audit_sim == L ? e.audit_core : 0;
    const bool audit_known = e.audit_valid && e.audit_sim == L;
    e.pending_load_valid = 0;
    e.live_realign_pending = 0;
    e.audit_valid = 0;
    uint32_t pc = restored;
    if (L == 0) {
        uint32_t c[2] = {s_sticky_pc, restored};
        pc = np_rb_tick0_resume_pc(restored, c, 2, psx_is_dispatchable, g_psx_ram_size);
        if (pc != restored) logf("rb snap tick=0 rejected game pc=0x%08x -> 0x%08x", restored, pc);
    } else if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) {
        pc = pick_snap_resume_pc(cpu, pc);
        if (!pc) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", L, restored);
            if (live)
                logf("rb realign FAILED \xE2\x80\x94 %s", msg);
            else
                abort_episode(msg);
            return;
        }
    }
    if (pc != cpu->pc) {
        logf("rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x", L, cpu->pc, pc);
        cpu->pc = pc;
    }
    if (np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) np_rb_note_good_pc(pc);
    after_restore();
    const uint32_t core = core_of(cpu);
    if (audit_known && audit != core)
        logf("rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=%s \xE2\x80\x94 loaded snap "
             "differs from just-simulated state",
             L, core, audit, pc, restored, from_pin ? "pin" : "ring");
    e.pending_resume_pc = pc;
    e.pending_resume_valid = 1;
    g_np.tick_admitted = 0;
    if (live) {
        invalidate_evidence(L);
        if (session()) qnet_session_set_sim_tick(session(), L + 1);
        logf("rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x", L, pc, core, netplay_cdrom_digest());
        if (active() && phase() == rb_baseline && load_tick() == L) {
            e.episode_load_tick = L;
            e.snap_applied = 1;
            pin_from_ring(L);
            logf("rb realign also episode snap load=%u (handshake)", L);
            maybe_send_baseline();
        }
        return;
    }
    if (e.extend_rereplay) {
        e.extend_rereplay = 0;
        logf("rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)", L, pc, load_tick());
        arm_rereplay_after_load(L);
        return;
    }
    e.episode_load_tick = L;
    e.snap_applied = 1;
    if (session()) qnet_session_set_sim_tick(session(), L + 1);
    pin_from_ring(L);
    logf("rb snap applied tick=%u pc=0x%08x (resume deferred)", L, pc);
    // Only a media keyframe makes a movie's state the same on every machine.
    if (psx_netplay_rb_fmv_media_active()) {
        np_rb_fmv_note_episode_load(L);
        if (!np_rb_media_kf_episode() && !skip_snap && L != 0) {
            char why[64];
            std::snprintf(why, sizeof why, "episode load into FMV media (load=%u)", L);
            abort_episode_realign(why);
            return;
        }
    }
    maybe_send_baseline();
}

}  // namespace

// ---- the controller's public side ----

int psx_netplay_rb_active() { return active() ? 1 : 0; }
int psx_netplay_rb_is_resimulating() { return resimulating() ? 1 : 0; }
int psx_netplay_rb_tip_holding() { return tip_holding() ? 1 : 0; }
uint32_t psx_netplay_rb_phase() { return phase(); }
uint32_t psx_netplay_rb_episode_target() { return active() ? target_tick() : 0; }
uint32_t psx_netplay_rb_tip_runway() { return e.rb ? qnet_rb_get_tip_runway(e.rb) : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    return e.rb && !e.rereplay_pending ? qnet_rb_get_tip_seal_slack(e.rb) : 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending() { return e.rereplay_pending; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return e.rereplay_pending ? e.rereplay_from : 0; }
void psx_netplay_rb_tip_hold_block_quiet(int flag) {
    if (!tip_holding()) return;
    e.tip_hold_block_quiet = flag ? 1 : 0;
    if (flag) e.tip_hold_quiet_t0_ms = 0;
}
int psx_netplay_rb_load_pending() {
    return e.pending_load_valid || e.pending_resume_valid || e.live_realign_pending ? 1 : 0;
}
uint32_t psx_netplay_rb_baseline_fork_cap() { return e.fork_cap; }
int psx_netplay_rb_rewind_suppressed() {
    return session() ? (sim_tick() < e.cooldown_until ? 1 : 0) : (e.cooldown_until ? 1 : 0);
}
int psx_netplay_rb_take_promote_sweep() {
    const int v = e.promote_sweep;
    e.promote_sweep = 0;
    return v;
}
uint32_t psx_netplay_rb_episode_count() { return e.episode_count; }
uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t v = e.replay_ticks;
    e.replay_ticks = 0;
    return v;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return e.replay_total; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return e.rtt_ema_ms; }
uint32_t psx_netplay_rb_snap_count() { return ring_count(); }
uint32_t psx_netplay_rb_next_epoch_id() { return ((e.epoch + 1) << 3) | (uint32_t(local_seat()) & 7); }
uint32_t np_rb_begin_refused_count() { return e.refused; }
uint32_t psx_netplay_rb_agreed_through(int* valid) {
    if (valid) *valid = e.agreed_valid;
    return e.agreed_through;
}
uint32_t psx_netplay_rb_cooldown_until() { return e.cooldown_until; }
uint32_t psx_netplay_rb_peer_nack_floor() { return e.nack_floor; }
void psx_netplay_rb_test_set_fork_cap(uint32_t cap) { e.fork_cap = cap; }
void psx_netplay_rb_test_set_nack_floor(uint32_t floor) { e.nack_floor = floor; }
void psx_netplay_rb_test_note_commit() { e.holdoff_t0_ms = now_ms(); }

uint32_t np_rb_sticky_pc() { return s_sticky_pc; }
void np_rb_note_good_pc(uint32_t pc) {
    if (np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size))
        s_sticky_pc = (pc >> 20) == 0xBFCu ? pc : np_rb_canonical_pc(pc);
}

void np_rb_episode_start() {
    QNetRollbackConfig cfg{};
    cfg.local_seat = uint32_t(local_seat());
    cfg.input_delay = uint32_t(g_np.input_delay > 0 ? g_np.input_delay : 2);
    cfg.seal_window = 0;
    cfg.seat_count = uint32_t(std::clamp(g_np.seat_count < 2 ? 2 : g_np.seat_count, 2, 8));
    cfg.tip_runway = kMaxSpan;
    cfg.tip_seal_slack = 0;
    cfg.light_tip_max_depth = 24;
    QNetRollbackCallbacks cb{};
    cb.load_state = [](void*, uint32_t tick) {
        e.pending_load_tick = tick;
        e.pending_load_valid = 1;
        return 0;
    };
    cb.advance_sim = [](void*, uint32_t) { return 0; };
    cb.state_digest = [](void*, uint32_t) { return core_of(g_np.cpu); };
    cb.hash_confirm_through = [](void*) { return hc_resolved(); };
    cb.get_input_row = [](void*, uint32_t seat, uint32_t tick, QNetHistFrame* out) {
        return np_rb_input_row(int(seat), tick, out);
    };
    if (e.rb) qnet_rb_destroy(e.rb);
    free_pin();
    e = Episodes{};
    e.peer_abort_last_epoch = kNone;
    e.last_begin_mismatch = kNone;
    e.last_commit_epoch = kNone;
    e.peer_commit_epoch = kNone;
    e.abort_class = 1;
    e.refused_mismatch = e.cooldown_logged = e.defer_logged = e.floor_logged = e.fork_logged = kNone;
    e.follow_ref_epoch = e.follow_ref_load = kNone;
    e.arm_wait_tick = e.extend_refused_tick = e.stale_post_logged = kNone;
    e.rb = qnet_rb_create(&cfg, &cb);
    if (!e.rb) {
        logf("rb session create FAILED");
        return;
    }
    clear_episode_wire_state();
}

void np_rb_episode_shutdown() {
    if (e.rb) qnet_rb_destroy(e.rb);
    free_pin();
    e = Episodes{};
    e.peer_abort_last_epoch = e.last_begin_mismatch = e.last_commit_epoch = e.peer_commit_epoch = kNone;
    e.abort_class = 1;
    s_sticky_pc = 0;
}

void np_rb_episode_cold_reset() {
    std::memset(e.stash_bl, 0, sizeof e.stash_bl);
    std::memset(e.peer_progress_tip, 0, sizeof e.peer_progress_tip);
    e.join.valid = 0;
    e.nack.valid = 0;
    if (e.rb) clear_episode_wire_state();
    free_pin();
    e.replay_ticks = 0;
    e.pending_save_valid = e.pending_load_valid = e.pending_resume_valid = e.live_realign_pending = 0;
    s_sticky_pc = 0;
}

int psx_netplay_rb_begin_rewind(uint32_t M, int S) {
    if (!e.rb || !session()) return 0;
    if (active()) {
        const int taken = psx_netplay_rb_tip_extend(M, S);
        if (taken) return taken;
        if (!tip_holding()) return 0;
        const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
        if (S < 0 || corr < 0 || S == corr) {
            e.tip_hold_block_quiet = 1;
            e.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        logf("rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \xE2\x80\x94 tip-hold commit", corr, S, M);
        tip_commit();
        logf("rb tip-hold yielded \xE2\x80\x94 begin fresh episode mismatch=%u slot=%d", M, S);
        if (active()) return 0;
    }
    const uint32_t N = sim_tick();
    uint32_t rt = 0;
    while (qnet_session_take_rb_resolved(session(), &rt)) apply_peer_resolved(qnet_session_rb_last_take_from(session()), rt);
    RbHealState& heal = np_rb_heal();
    if (psx_netplay_rb_platform_fork_accepted(M)) {
        if (heal.accepted_refusal_logged != M + 1) {
            heal.accepted_refusal_logged = M + 1;
            logf("rb begin REFUSED mismatch=%u \xE2\x80\x94 \xC2\xA7" "115 platform fork already accepted", M);
        }
        heal.request = false;
        e.refused++;
        return 0;
    }
    const bool kf = np_rb_media_kf_enabled();
    const bool kf_exempt =
        kf && (np_rb_media_kf_episode() || heal.request || heal.heal_kf || heal.platform_nondet);
    if (np_rb_fmv_refuses_begin(M, e.chain != 0, kf_exempt)) {
        e.refused++;
        return 0;
    }
    if (N < e.cooldown_until && !e.chain && !heal.request && !heal.platform_nondet) {
        if (once(&e.cooldown_logged, N))
            logf("rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u", M, N, e.cooldown_until, e.bl_mismatch_streak);
        e.refused++;
        return 0;
    }
    uint32_t L = 0;
    bool ok = false;
    const uint32_t cnt = ring_count(), oldest = ring_oldest(), newest = ring_newest();
    if (!e.fork_cap) {
        if (cnt && np_rb_choose_load_tick(M, &L)) {
            if (e.nack_floor && e.nack_floor >= L) {
                if (once(&e.floor_logged, L))
                    logf("rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u", L, e.nack_floor);
            } else {
                ok = true;
            }
        }
    } else if (cnt && np_rb_choose_load_tick(std::min(e.fork_cap, M), &L)) {
        if (e.nack_floor && e.nack_floor >= L) {
            if (once(&e.floor_logged, L))
                logf("rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u (fork cap %u \xE2\x80\x94 no mutually-loadable "
                     "snap)",
                     L, e.nack_floor, e.fork_cap);
        } else if (L < e.fork_cap) {
            if (once(&e.fork_logged, L)) logf("rb choose_load bisect load=%u (< fork cap %u)", L, e.fork_cap);
            ok = true;
        } else if (once(&e.fork_logged, e.fork_cap + 0x80000000u)) {
            logf("rb choose_load refuse load=%u \xE2\x89\xA5 fork cap %u (no provably-safe snap below the mismatched baseline)",
                 L, e.fork_cap);
        }
        // A heal keyframe carries the host's state, so the fork cap's bisect does not bind it.
        if (!ok && kf && (heal.request || heal.heal_kf) && cnt && np_rb_choose_load_tick(M, &L)) {
            if (once(&e.bypass_logged, e.fork_cap))
                logf("rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal transfers the pin)",
                     e.fork_cap, L);
            ok = true;
        }
    }
    if (!ok) {
        e.refused++;
        if (M == e.refused_mismatch) {
            e.refused_similar++;
        } else {
            if (e.refused_similar) logf("rb begin REFUSED (+%u similar for mismatch=%u)", e.refused_similar, e.refused_mismatch);
            e.refused_similar = 0;
            logf("rb begin REFUSED mismatch=%u slot=%d \xE2\x80\x94 no confirmed snap (ring count=%u oldest=%u newest=%u hc=%u "
                 "agreed=%u)",
                 M, S, cnt, oldest, newest, hc_resolved(), e.agreed_valid ? e.agreed_through : 0);
            e.refused_mismatch = M;
        }
        return 0;
    }
    const uint32_t P = e.peer_resolved_through;
    if (!e.chain && L < P && M != 0 && P < M && ring()) {
        for (uint32_t t = std::min(M - 1, P); t > L; --t) {
            if (held(t) && (!e.nack_floor || t > e.nack_floor)) {
                logf("rb begin raise load %u\xE2\x86\x92%u (peer_resolved=%u \xE2\x80\x94 avoid zombie load)", L, t, P);
                L = t;
                break;
            }
        }
    }
    const uint32_t Q = e.peer_ahead_force_load;
    bool forced = false;
    if (Q && Q < M && (!e.nack_floor || e.nack_floor < Q) && (held(Q) || (e.agreed_valid && e.agreed_through == Q))) {
        if (L != Q) logf("rb begin peer-ahead force load %u\xE2\x86\x92%u", L, Q);
        L = Q;
        forced = true;
    }
    if (e.chain && M != 0 && (e.skip_snap || held(M - 1))) {
        if (L != M - 1)
            logf("rb ownership force load %u\xE2\x86\x92%u (chain tip; skip-snap=%d)", L, M - 1, e.skip_snap);
        L = M - 1;
    }
    if (rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(M)) {
        if (!kf) {
            const RbFmvView v = rb_fmv_view();
            logf("rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 FMV media-range load (lo=%u hi=%u settle_until=%u)", M,
                 L, v.media_lo, v.media_hi, v.settle_until);
            e.refused++;
            return 0;
        }
        if (!held(L)) {
            logf("rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 MEDIA-KF needs snap at load", M, L);
            e.refused++;
            return 0;
        }
    }
    const uint32_t R = qnet_rb_resolved_through(e.rb);
    if (holdoff_active() && R != 0 && R < L) {
        if (once(&e.defer_logged, N)) logf("rb begin DEFER mismatch=%u load=%u frontier=%u \xE2\x80\x94 tip-hold agreed holdoff", M, L, R);
        return 0;
    }
    const uint32_t hc_floor = hc_confirms(hc_resolved()) ? hc_resolved() : 0;
    if (peer_gate_blocks(L) && hc_floor < L) {
        if (once(&e.defer_logged, N))
            logf("rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer RESOLVED", M, L,
                 e.peer_resolved_through, hc_floor);
        return 0;
    }
    if (e.refused_similar) logf("rb begin REFUSED (+%u similar for mismatch=%u)", e.refused_similar, e.refused_mismatch);
    e.refused_similar = 0;
    e.refused_mismatch = kNone;
    uint32_t T = std::max(L, qnet_rb_suggest_target(e.rb, M, N));
    const char* suffix = "";
    if (e.chain) {
        T = std::max(T, e.chain_frontier);
        suffix = " ownership-chain";
    }
    if (forced) {
        if (T > L + 4) {
            logf("rb begin peer-ahead light CAP target %u\xE2\x86\x92%u (load=%u depth=%u)", T, L + 4, L, 4u);
            T = L + 4;
        }
        e.chain = 0;
        e.peer_ahead_light = 1;
        e.peer_ahead_force_load = 0;
        suffix = "";
    }
    if (T > L + kMaxSpan) {
        logf("rb begin SPAN CAP mismatch=%u load=%u target %u\xE2\x86\x92%u (max_span=%u)%s", M, L, T, L + kMaxSpan, kMaxSpan,
             suffix);
        T = L + kMaxSpan;
    }
    const bool eligible = rb_post_fmv_heal_eligible();
    bool heal_kf = false;
    if (heal.request && eligible) {
        heal.loop_count = heal.loop_fork == M && heal.loop_count ? heal.loop_count + 1 : 1;
        heal.loop_fork = M;
        if (heal.loop_count > 3) {
            logf("rb DESYNC \xE2\x80\x94 post-FMV heal loop storm fork=%u (%u\xC3\x97) \xE2\x80\x94 tip+1 platform nondet; "
                 "\xC2\xA7" "114 keep-live KF stream, cooldown %u ticks",
                 M, heal.loop_count, 600u);
            heal.request = false;
            heal.heal_kf = false;
            rb_post_fmv_platform_nondet_enter(0, M, N, "heal loop storm");
            raise_cooldown(N + 600, "DESYNC post-FMV heal loop storm");
            e.promote_sweep = 1;
            e.refused++;
            return 0;
        }
        if (T == L)
            logf("rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u", L, M, heal.loop_count);
        else
            logf("rb begin post-FMV heal KF CAP target %u\xE2\x86\x92%u (apply-only; mismatch=%u load=%u loop=%u)", T, L, M, L,
                 heal.loop_count);
        heal_kf = true;
        heal.fork_tick = M;
        heal.request = false;
        e.chain = 0;
        e.chain_frontier = 0;
        e.peer_ahead_light = 0;
        T = L;
    }
    e.epoch++;
    const uint32_t E = (e.epoch << 3) | (uint32_t(local_seat()) & 7);
    const bool unsafe = rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(T);
    const uint8_t flags = e.agreed_valid && !heal_kf && !unsafe &&
                                  qnet_rb_is_light_tip_candidate_ex(L, T, e.agreed_through,
                                                                    qnet_rb_get_light_tip_max_depth(e.rb))
                              ? 1
                              : 0;
    e.last_begin_mismatch = M;
    QNetRbEpisode ep{};
    ep.epoch_id = E;
    ep.mismatch_tick = M;
    ep.load_tick = L;
    ep.target_tick = T;
    ep.corrected_seat = S;
    ep.origin = 1;
    ep.from_peer = 0;
    ep.corr_flags = flags;
    qnet_rb_begin_episode(e.rb, &ep);
    pacer_boundary();
    clear_episode_wire_state();
    const bool safe = !rb_fmv_tick_unsafe_for_episode(L) && !rb_fmv_tick_unsafe_for_episode(M);
    const bool media = kf && (heal_kf || rb_want_heal_kf(M, L) || (eligible && safe));
    heal.heal_kf = media && (heal_kf || (eligible && safe));
    np_rb_media_kf_mark(media);
    e.snap_applied = e.pending_resume_valid = e.empty_span_pending = e.needs_advance = 0;
    e.catchup_cap = T;
    qnet_rb_seal_inputs(e.rb, L, T);
    e.nack.valid = 0;
    e.seal_wait_ms = now_ms();
    send_begin(M, T, uint8_t((qnet_rb_get_corr_flags(e.rb) & 1) | (media ? 4 : 0)));
    export_local_seals();
    logf("rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u %u..%u "
         "local_slot=%d)",
         E, M, L, T, S, unsigned(qnet_rb_get_corr_flags(e.rb) & 1), media ? 1 : 0, heal.heal_kf ? 1 : 0, ring_count(),
         ring_oldest(), ring_newest(), g_np.local_slot);
    if (qnet_rb_all_peer_seal_rows_complete(e.rb))
        enter_awaiting_baseline();
    else
        apply_stashed_baseline();
    return 1;
}

int psx_netplay_rb_tip_extend(uint32_t M, int S) {
    if (!session() || !active() || phase() > rb_commit) return 0;
    const uint32_t p = phase();
    psx_netplay_rb_fmv_defer_rewind();
    if (psx_netplay_rb_lockstep_no_invent()) {
        // No target is raised through a movie or its lockstep window.
        if (p == rb_commit) {
            logf("rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (tip-hold commit)", M);
            tip_commit();
            return 1;
        }
        if (once(&e.extend_refused_tick, sim_tick()))
            logf("rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (keep target=%u; no raise through media)", M,
                 target_tick());
        return 0;
    }
    const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
    if (M < load_tick()) return 0;
    if (S >= 0 && corr >= 0 && S != corr) return 0;
    const uint32_t T = target_tick();
    if (e.peer_commit_epoch == epoch_id() && e.peer_commit_tick >= 1 && e.peer_commit_tick <= T) {
        logf("rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (tip=%u)", M, epoch_id(),
             e.peer_commit_tick, T);
        if (p == rb_commit && !e.rereplay_pending && !e.extend_from)
            e.extend_from = T;
        else if (p != rb_commit && p != rb_replay && p != rb_verify)
            return 0;
        maybe_abandon_tip_extend();
        return 1;
    }
    const uint32_t sim = sim_tick();
    const uint32_t N = std::max({T, M, sim});
    const bool extending = N > T;
    bool rereplay = false;
    if (p == rb_commit)
        rereplay = std::max(M, sim) > T;
    else if (p == rb_replay)
        rereplay = M < sim;
    else if (p == rb_verify)
        rereplay = M <= T;
    if (extending && !qnet_rb_can_extend_target(e.rb, N)) {
        if (p == rb_commit) {
            logf("rb tip-extend SPAN CAP epoch=%u %u\xE2\x86\x92%u (seal span would exceed %u) \xE2\x80\x94 tip-hold commit",
                 epoch_id(), T, N, kSealWindow);
            tip_commit();
            return 1;
        }
        return 0;
    }
    if ((p == rb_verify || p == rb_commit) && extending) {
        reset_post_state();
        e.extend_from = p == rb_commit && e.rereplay_pending ? e.rereplay_from : T;
    }
    QNetHistFrame tmp{};
    for (uint32_t t = M; t <= std::max(N, M); ++t) {
        if (S >= 0) np_rb_input_row(S, t, &tmp);
        np_rb_input_row(local_seat(), t, &tmp);
    }
    if (S >= 0) qnet_rb_resign_slot_range(e.rb, uint32_t(S), M, M);
    export_local_seals();
    const uint32_t runway = qnet_rb_get_tip_runway(e.rb);
    if (extending) {
        if (!qnet_rb_extend_target(e.rb, N)) return 0;
        if (S >= 0) qnet_rb_resign_slot_range(e.rb, uint32_t(S), T + 1, N);
        if (initiator())
            send_begin(rereplay ? M : qnet_rb_get_mismatch_tick(e.rb), N,
                       uint8_t((rereplay ? 2 : 0) | (qnet_rb_get_corr_flags(e.rb) & 1)));
        export_local_seals();
        logf("rb tip-extend epoch=%u %u\xE2\x86\x92%u mismatch=%u slot=%d (light=%u rereplay=%d)", epoch_id(), T, N, M, S,
             unsigned(qnet_rb_get_corr_flags(e.rb) & 1), rereplay ? 1 : 0);
        if (!rereplay) {
            if (p == rb_commit) {
                e.tip_hold_until = std::max(e.tip_hold_until, N + runway);
                e.coalesce_n++;
            } else if (p == rb_verify) {
                e.extend_from = T;
                e.snap_applied = 1;
                qnet_rb_set_phase(e.rb, rb_replay);
                if (session()) qnet_session_set_sim_tick(session(), T + 1);
                if (rows_ready(T + 1)) arm_replay_tick(T + 1);
                logf("rb tip-extend Verify\xE2\x86\x92Replay raise-only epoch=%u %u\xE2\x86\x92%u first=%u (no snap)", epoch_id(),
                     T, N, T + 1);
            }
            return 1;
        }
    } else if (!rereplay) {
        if (p == rb_seal || p == rb_baseline)
            logf("rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)", epoch_id(), M, T,
                 int(p));
        else if (p == rb_commit) {
            e.tip_hold_until = std::max(e.tip_hold_until, N + runway);
            e.coalesce_n++;
        }
        return 1;
    } else {
        if (initiator()) send_begin(M, T, uint8_t(2 | (qnet_rb_get_corr_flags(e.rb) & 1)));
        logf("rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d", epoch_id(), M, T, S);
    }
    if (p == rb_commit) {
        if (!e.rereplay_pending) {
            e.rereplay_pending = 1;
            e.rereplay_from = T;
        }
        if (M && (!e.rereplay_mismatch || M < e.rereplay_mismatch)) e.rereplay_mismatch = M;
        e.tip_hold_until = std::max(e.tip_hold_until, N + runway);
        e.coalesce_n++;
        logf("rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u", epoch_id(), M,
             e.rereplay_from, N, S, e.coalesce_n);
    } else {
        schedule_episode_rereplay(M);
        e.tip_hold_until = std::max(e.tip_hold_until, N + runway);
        e.tip_hold_quiet_t0_ms = 0;
        logf("rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u", epoch_id(), M, T, S,
             e.tip_hold_until);
    }
    e.tip_hold_block_quiet = 0;
    return 1;
}

void psx_netplay_rb_request_snap(uint32_t t) {
    if (!ring() || (e.pin_valid && e.pin_tick == t)) return;
    // A realign queued during this tick leaves its state behind: it is no snapshot of the new timeline.
    if (e.live_realign_pending) {
        e.pending_save_valid = 0;
        return;
    }
    if (e.rb) {
        if (active() && t == load_tick()) return;
        if (resimulating()) {
            e.pending_save_tick = t;
            e.pending_save_valid = 1;
            return;
        }
        if (e.auth_snap_through && e.auth_snap_through >= t) return;
        if (tip_holding() && snap_dense() > 0) {
            tip_dense_push(t);
            e.pending_save_tick = t;
            e.pending_save_valid = 1;
            return;
        }
    } else if (e.auth_snap_through && e.auth_snap_through >= t) {
        return;
    }
    const RbFmvView fmv = rb_fmv_view();
    NpSnapCadenceInputs in{};
    in.fmv = psx_netplay_rb_fmv_media_active() != 0;
    in.fmv_interval = fmv_media_snap_interval();
    in.interval = snap_interval();
    in.dense = snap_dense();
    in.sim = session() ? sim_tick() : 0;
    in.settle_until = fmv.settle_until;
    in.media_end = fmv.media_end;
    in.lockstep_until = fmv.lockstep_until;
    in.platform_nondet = np_rb_heal().platform_nondet;
    in.desync_hold = fmv.desync_hold;
    switch (np_rb_snap_cadence(in, t)) {
    case np_snap_none:
        return;
    case np_snap_take_dense:
        tip_dense_push(t);
        break;
    case np_snap_take_fmv:
        e.fmv_dense_through = std::max(e.fmv_dense_through, t);
        break;
    case np_snap_take:
        break;
    }
    e.pending_save_tick = t;
    e.pending_save_valid = 1;
}

void psx_netplay_rb_poll(CPUState* cpu, uint32_t hint) {
    if (!ring() || !cpu) return;
    uint32_t bios = 0, entry = 0;
    integrity(&bios, &entry);
    if (e.live_realign_pending) e.pending_save_valid = 0;
    if (!e.pending_save_valid || !bios || !entry) return;
    const uint32_t t = e.pending_save_tick;
    if (session() && sim_tick() > t) {
        if (!e.drop_logged) {
            e.drop_logged = 1;
            logf("rb snap save DROP tick=%u \xE2\x80\x94 sim advanced to %u before a dispatchable PC (stale defer)", t,
                 sim_tick());
        }
        e.pending_save_valid = 0;
        return;
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (!pc) {
        if (!e.deferred_logged) {
            e.deferred_logged = 1;
            logf("rb snap save DEFERRED tick=%u \xE2\x80\x94 no dispatchable PC (hint=0x%08x cpu=0x%08x irq=0x%08x "
                 "check=0x%08x)",
                 t, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        return;
    }
    CPUState c;
    std::memcpy(static_cast<void*>(&c), cpu, sizeof c);
    c.pc = pc;
    if (!netplay_snap_ring_save(ring(), t, &c, bios, entry)) {
        if (!e.failed_logged) {
            e.failed_logged = 1;
            logf("rb snap save FAILED tick=%u (ring stays empty until saves succeed)", t);
        }
        return;
    }
    np_rb_note_good_pc(pc);
    if (resimulating()) e.auth_snap_through = std::max(e.auth_snap_through, t);
    if (psx_netplay_rb_fmv_media_active()) {
        uint64_t size = 0;
        const uint8_t* blob = ziz_snap_ring_peek(ring(), t, &size);
        if (blob && size) np_rb_media_crc_note(t, uint32_t(size), qnet_checksum(blob, size_t(size)));
    }
    e.pending_save_valid = 0;
    e.deferred_logged = e.failed_logged = 0;
    if (!e.save_ok_logged) {
        e.save_ok_logged = 1;
        logf("rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)", t, pc, snap_interval(), ring_count());
    }
}

void psx_netplay_rb_flush_resume() {
    if (!e.pending_resume_valid || !g_np.cpu) return;
    const bool live_ok = !active() && psx_netplay_live_realign_admit();
    if (!live_ok && !(active() && phase() == rb_replay)) return;
    CPUState* cpu = g_np.cpu;
    uint32_t pc = e.pending_resume_pc;
    if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, pc);
        logf("rb flush_resume unsafe pc=0x%08x alt=0x%08x", pc, alt);
        if (!alt) {
            e.pending_resume_valid = 0;
            e.empty_span_pending = 0;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        pc = alt;
    }
    if (e.empty_span_pending && phase() == rb_replay) {
        e.empty_span_pending = 0;
        logf("rb flush_resume empty-span verify tip=%u pc=0x%08x", target_tick(), pc);
        enter_verify_at_tip(target_tick());
    }
    e.pending_resume_valid = 0;
    e.replay_progress_ms = now_ms();
    pc = np_rb_canonical_pc(pc);
    np_rb_note_good_pc(pc);
    logf("rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d xa=%d fmv_pending=%d "
         "i_stat=%08x sr=%08x",
         pc, gpu_display_is_depth24() ? 1 : 0, 0, 0, 0, 0, cdrom_xa_stream_active() ? 1 : 0, 0, 0u, cpu->cop0[12]);
    gpu_vblank_clear_deferred_present();
    cpu->pc = pc;
    psx_scheduler_resume_at(pc);
}

int psx_netplay_rb_try_admit() {
    if (e.live_realign_pending || (e.pending_load_valid && !active())) {
        try_apply_pending_load();
        return 0;
    }
    if (!session() || !active()) return 0;
    if (e.pending_resume_valid && phase() != rb_replay && phase() != rb_baseline) return 0;
    switch (phase()) {
    case rb_seal:
        return 0;
    case rb_baseline:
        if (e.pending_load_valid) try_apply_pending_load();
        maybe_send_baseline();
        maybe_enter_replay();
        return phase() == rb_replay && e.needs_advance && !e.pending_resume_valid ? 1 : 0;
    case rb_replay: {
        if (e.pending_load_valid && !e.snap_applied) {
            try_apply_pending_load();
            return e.needs_advance && !e.pending_resume_valid ? 1 : 0;
        }
        if (e.pending_resume_valid) return 0;
        if (e.needs_advance) return 1;
        const uint32_t S = sim_tick();
        if (S > target_tick()) {
            if (!e.arm_stall_logged) {
                e.arm_stall_logged = 1;
                logf("rb try_admit stall sim=%u > target=%u (phase=Replay)", S, target_tick());
            }
            return 0;
        }
        if (rows_ready(S)) {
            arm_replay_tick(S);
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

int psx_netplay_rb_resume_pending() { return e.pending_resume_valid; }

uint32_t np_rb_recover_null_pc(CPUState* cpu) {
    if (!psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t c[4] = {ra, s_sticky_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : c) {
        if (!np_rb_plausible_pc(pc, psx_is_dispatchable, g_psx_ram_size)) continue;
        logf("rb recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)", pc, ra, s_sticky_pc);
        np_rb_note_good_pc(pc);
        return pc;
    }
    logf("rb recover null-pc FAILED ra=0x%08x sticky=0x%08x", ra, s_sticky_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

void psx_netplay_rb_finish_frame() {
    if (!e.rb || !session() || !e.needs_advance || phase() != rb_replay) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t S = sim_tick();
    e.replay_progress_ms = now_ms();
    logf("rb finish_frame sim=%u target=%u", S, target_tick());
    audit_line(S, "fin");
    psx_netplay_rb_request_snap(S);
    if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, psx_netplay_snap_resume_hint(g_np.cpu));
    qnet_session_advance(session());
    e.needs_advance = 0;
    psx_netplay_rb_ownership_step();
    if (S >= target_tick()) {
        enter_verify_at_tip(S);
        return;
    }
    if (phase() == rb_replay && S + 1 <= target_tick()) {
        qnet_session_set_sim_tick(session(), S + 1);
        if (rows_ready(S + 1)) arm_replay_tick(S + 1);
    }
}

void psx_netplay_rb_ownership_step() {
    if (!session() || phase() != rb_replay) return;
    const uint32_t sim = sim_tick(), T = target_tick();
    const uint32_t F = psx_netplay_rb_confirmed_frontier(sim + 1);
    if (F <= std::max(sim, T)) return;
    uint32_t end = std::min(F, qnet_rb_get_seal_base_tick(e.rb) + 23);
    if (e.catchup_cap && e.catchup_cap < end) end = e.catchup_cap;
    if (end <= T) return;
    const int seat = seat_count() == 1 ? local_seat() : other_seat();
    QNetHistFrame tmp{};
    for (uint32_t t = T + 1; t <= end; ++t) {
        np_rb_input_row(seat, t, &tmp);
        np_rb_input_row(local_seat(), t, &tmp);
    }
    if (qnet_rb_can_extend_target(e.rb, end)) {
        logf("rb ownership extend sim=%u target %u\xE2\x86\x92%u frontier=%u", sim, T, end, F);
        psx_netplay_rb_tip_extend(end, seat);
    } else {
        logf("rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)", sim, T, end, F);
    }
}

uint32_t psx_netplay_rb_confirmed_remaining() {
    if (!active()) return 0;
    const uint32_t S = sim_tick();
    if (S == kNone) return 0;
    const uint32_t F = psx_netplay_rb_confirmed_frontier(S + 1);
    uint32_t r = F > S ? F - S : 0;
    const uint32_t T = target_tick();
    if (T > S)
        r = std::min(r, T - S);
    else
        r = 0;
    return r;
}

void psx_netplay_rb_poll_replay_stall() {
    if (phase() == rb_replay && e.replay_progress_ms && now_ms() - e.replay_progress_ms > 4999)
        abort_episode("replay stall (no finish_frame after resume)");
}

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t t, uint32_t peer) {
    if (!e.prime_tick || (phase() != rb_replay && phase() != rb_verify) || t <= e.prime_tick) return 0;
    uint32_t local = 0;
    return !qnet_hc_local_digest(hc(), t, &local) || local != peer ? 1 : 0;
}

int psx_netplay_rb_abort_resim_core_mismatch(uint32_t t, uint32_t local, uint32_t peer) {
    if (!active() || (phase() != rb_replay && phase() != rb_verify)) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(t, peer) || t < load_tick()) return 0;
    char reason[96];
    std::snprintf(reason, sizeof reason, "resim core diverge sim=%u local=%08x peer=%08x", t, local, peer);
    logf("rb ABORT \xE2\x80\x94 %s (no false POST commit)", reason);
    qnet_rb_on_post_diverge(e.rb);
    abort_episode_realign(reason);
    return 1;
}

void psx_netplay_rb_pump() {
    if (!e.rb || !session()) return;
    QNetSession* s = session();
    uint32_t a, b, c, d, f, g;
    uint8_t seat, kind, flags;
    uint32_t rt = 0;
    if (np_rb_media_kf_episode()) np_rb_media_kf_host_step();
    np_rb_platform_kf_stream_step();
    while (qnet_session_take_rb_resolved(s, &rt)) apply_peer_resolved(qnet_session_rb_last_take_from(s), rt);
    qnet_hc_heal_stale_gap(hc());
    advance_agreed_from_hc();
    if (e.peer_resolved_through < e.local_advertised_through) {
        const uint64_t now = now_ms();
        if (!e.resolved_hb_ms || e.resolved_hb_ms > now || now - e.resolved_hb_ms > 99) {
            for (int i = 0; i < 3; ++i) qnet_session_send_rb_resolved(s, e.local_advertised_through);
            e.resolved_hb_ms = now;
        }
    }
    while (qnet_session_take_rb_sync(s, &a, &b, &c, &d, &seat, &kind, &flags)) {
        const int from = qnet_session_rb_last_take_from(s);
        if (psx_netplay_content_note(a, b, c, d, seat, kind, flags)) continue;
        switch (kind) {
        case 3:
            if (c && !(a == e.peer_commit_epoch && c <= e.peer_commit_tick)) {
                e.peer_commit_epoch = a;
                e.peer_commit_tick = c;
                apply_peer_resolved(from, c);
                if (active()) maybe_abandon_tip_extend();
            }
            break;
        case 2: on_abort(a, b, c); break;
        case 0: on_nack(a, c, d); break;
        default: begin_follower(a, b, c, d, int(seat), flags); break;
        }
    }
    uint8_t rows[64 * 16];
    uint16_t count = 0;
    while (qnet_session_take_rb_seal_rows(s, &a, &b, &c, &seat, &d, rows, &count)) {
        QNetHistFrame frames[64];
        const uint32_t n = std::min<uint32_t>(count, 64);
        std::memcpy(frames, rows, n * sizeof(QNetHistFrame));
        if (active() && a == epoch_id()) {
            qnet_rb_apply_peer_seal_rows(e.rb, a, b, c, seat, d, frames, n);
            if (phase() == rb_seal && qnet_rb_all_peer_seal_rows_complete(e.rb)) enter_awaiting_baseline();
            continue;
        }
        int slot = 7;
        for (int i = 0; i < 8; ++i)
            if (!e.stash_seal[i].valid) {
                slot = i;
                break;
            }
        StashSeal& st = e.stash_seal[slot];
        st.valid = 1;
        st.epoch = a;
        st.base = b;
        st.target = c;
        st.seat = seat;
        st.first = d;
        st.n = std::min<uint32_t>(n, 24);
        std::memcpy(st.rows, frames, st.n * sizeof(QNetHistFrame));
        if (!e.stash_seal_logged) {
            e.stash_seal_logged = 1;
            logf("rb seal_rows stashed epoch=%u slot=%d row_begin=%u n=%u (episode not active yet)", a, slot, d, st.n);
        }
    }
    while (qnet_session_take_rb_baseline(s, &a, &b, &c, &d, &f, &g)) {
        const int sender = map_seat(qnet_session_rb_last_take_from(s));
        if (active() && a == epoch_id()) {
            accept_peer_baseline(sender, a, b, c, uint8_t(d), f, g);
        } else if (sender >= 0) {
            e.stash_bl[sender] = StashBaseline{1, uint8_t(d), a, b, c, f, g};
            if (!e.stash_bl_logged) {
                e.stash_bl_logged = 1;
                logf("rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)", a, b, c);
            }
        }
    }
    while (qnet_session_take_rb_post(s, &a, &b, &c, &d, &flags)) on_post(qnet_session_rb_last_take_from(s), a, b, c, d);
    if (e.nack.valid) {
        if (e.nack_sends < 24) {
            send_nack(e.nack, false);
            e.nack_sends++;
        } else {
            e.nack.valid = 0;
        }
    }
    if (phase() == rb_seal) {
        export_local_seals();
        maybe_rexmit_begin();
        if (e.seal_wait_ms) {
            const uint32_t mask = qnet_rb_expected_peer_mask(e.rb);
            bool progress = false;
            for (int st = 0; st < 8; ++st) {
                if (!(mask >> st & 1u) || qnet_rb_peer_seal_rows_complete(e.rb, uint32_t(st))) continue;
                uint32_t tip = 0;
                if (qnet_session_remote_tip(s, st, &tip) && tip > e.peer_progress_tip[st]) {
                    if (e.peer_progress_tip[st]) progress = true;
                    e.peer_progress_tip[st] = tip;
                }
            }
            if (progress)
                e.seal_wait_ms = now_ms();
            else if (now_ms() - e.seal_wait_ms > 3999)
                abort_episode("seal timeout (peer missing snap / NACK lost)");
        }
    }
    if (phase() == rb_baseline) {
        apply_stashed_baseline();
        maybe_send_baseline();
        maybe_enter_replay();
    }
    if (!active()) {
        apply_stashed_begin();
        if (!active() && e.join.valid && sim_tick() > e.join.load) {
            const Notice n = e.join;
            e.join.valid = 0;
            if (n.epoch != e.last_commit_epoch) {
                logf("rb follow JOIN epoch=%u load=%u (sim=%u)", n.epoch, n.load, sim_tick());
                e.joining = 1;
                begin_follower(n.epoch, n.mismatch, n.load, n.target, n.seat, n.flags);
                e.joining = 0;
            }
        }
    }
    if (phase() == rb_replay) {
        if (e.local_bl_sent && !e.local_post_sent) {
            if (!initiator())
                send_baseline_burst(1, 1);
            else if (!e.peer_bl_ready)
                send_baseline_burst(0, 1);
        }
        psx_netplay_rb_poll_replay_stall();
    }
    if (phase() == rb_verify && e.local_post_sent && !e.peer_post_ok) {
        if (maybe_abandon_tip_extend()) return;
        if (!e.verify_wait_logged) {
            e.verify_wait_logged = 1;
            logf("rb verify wait peer POST core=%08x", e.post_core);
        }
        qnet_session_send_rb_post(s, epoch_id(), target_tick(), e.post_core, e.post_av, 1);
        if (!e.verify_wait_ms) {
            e.verify_wait_ms = now_ms();
        } else {
            const uint32_t missing = qnet_rb_quorum_missing(&e.post_q);
            bool progress = false;
            for (int st = 0; st < 8; ++st) {
                if (!(missing >> st & 1u)) continue;
                uint32_t tip = 0;
                if (qnet_session_remote_tip(s, st, &tip) && tip > e.peer_progress_tip[st]) {
                    if (e.peer_progress_tip[st] && tip <= target_tick()) progress = true;
                    e.peer_progress_tip[st] = tip;
                }
            }
            if (progress)
                e.verify_wait_ms = now_ms();
            else if (now_ms() - e.verify_wait_ms > 3999)
                abort_episode_realign("verify timeout (peer POST missing)");
        }
    }
    if (tip_holding()) tip_hold_release();
}

bool np_rb_episode_running() { return active(); }
uint32_t np_rb_episode_load() { return e.rb ? load_tick() : 0; }
uint32_t np_rb_last_begin_mismatch() { return e.last_begin_mismatch; }
void np_rb_abort_episode(const char* reason) { abort_episode(reason); }

int np_rb_pin_replace(uint32_t tick, const uint8_t* bytes, size_t size) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return 0;
    std::memcpy(copy, bytes, size);
    free_pin();
    e.pin_data = copy;
    e.pin_size = size;
    e.pin_tick = tick;
    e.pin_valid = 1;
    return 1;
}

void np_rb_raise_cooldown(uint32_t until, const char* why) { raise_cooldown(until, why); }
void np_rb_clear_cooldown(const char* why) { clear_cooldown(why); }
void np_rb_request_promote_sweep() { e.promote_sweep = 1; }
void np_rb_tip_hold_commit() { tip_commit(); }
