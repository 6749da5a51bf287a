// Following a peer's episode: a BEGIN notice is checked against the local snapshots, the agreed frontier
// and the movie gates, then joined, deferred, stashed or refused with a NACK. Emulation thread only.

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

namespace {

// Of two corrections begun before either side had the other's, the one both keep: the later-numbered
// (a side that followed the other's numbers its next one past it), at the same number the lower seat's.
bool outranks(uint32_t ours, uint32_t peer) {
    return (ours >> 3) > (peer >> 3) || ((ours >> 3) == (peer >> 3) && (ours & 7) < (peer & 7));
}

// This side's own correction, kept before the peer's digests at its tip came.
bool own_kept_guess() { return e.late_post_valid && (e.late_post_epoch & 7) == (uint32_t(local_seat()) & 7); }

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

bool nacked(uint32_t E) {
    return std::find(std::begin(e.nacked_epochs), std::end(e.nacked_epochs), E) != std::end(e.nacked_epochs);
}

// The refusals that log their own line do so once per (epoch, load).
bool refusal_once(const Notice& n) {
    if (e.refusal_epoch == n.epoch && e.refusal_load == n.load) return false;
    e.refusal_epoch = n.epoch;
    e.refusal_load = n.load;
    return true;
}

void follow_refuse(const Notice& n, const char* reason) {
    bool logged = false;
    if (e.follow_ref_epoch == n.epoch && e.follow_ref_load == n.load) {
        if (++e.follow_ref_similar % 32 == 0)
            logf("rb follow REFUSED (+%u similar epoch=%u load=%u) \xE2\x80\x94 %s", e.follow_ref_similar, n.epoch,
                 n.load, reason);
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
    open_episode(E, M, L, T, S, false, uint8_t(F & 1));
    if (F & 8) np_frame_commits_told(M);
    timing_episode_begin();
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
    e.snap_applied = e.empty_span_pending = e.needs_advance = 0;
    e.nack.valid = 0;
    e.agreed_hold_until_ms = 0;
    drop_stashed_begin_of(E);
    qnet_rb_seal_inputs(e.rb, L, T);
    e.seal_wait_ms = now_ms();
    export_local_seals();
    logf("rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)", E, M, L, T,
         np_rb_media_kf_episode() ? 1 : 0, ring_count(), g_np.local_slot);
    consume_seal_stash(E);
    if (phase() == rb_seal) {
        if (peer_rows_here())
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
            logf("rb tip-extend FOLLOW REFUSED epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 FMV lockstep (keep target)",
                 epoch_id(), T, N);
        }
        return;
    }
    if (N > T && !qnet_rb_can_extend_target(e.rb, N)) {
        if (p == rb_commit) {
            logf("rb tip-extend FOLLOW SPAN CAP epoch=%u %u\xE2\x86\x92%u \xE2\x80\x94 tip-hold commit", epoch_id(), T,
                 N);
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
            logf("rb tip-extend FOLLOW Verify\xE2\x86\x92Replay epoch=%u %u\xE2\x86\x92%u first=%u (no snap)",
                 epoch_id(), T, N, T + 1);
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
        logf("rb tip-extend FOLLOW rereplay epoch=%u %u\xE2\x86\x92%u prefer_plus=%u (phase=%d)", epoch_id(), T, N,
             from, int(p));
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
            logf(
                "rb follow REFUSED epoch=%u load=%u mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u "
                "settle_until=%u)",
                n.epoch, n.load, n.mismatch, v.media_lo, v.media_hi, v.settle_until);
    }
    e.nack = n;
    e.nack.valid = 1;
    e.nack_sends = 1;
    send_nack(n, log);
    return true;
}

}  // namespace

void send_nack(const Notice& n, bool log) {
    if (!session()) return;
    const uint32_t F = nack_frontier();
    // The refused side corrects again from that frontier: kept still until that correction comes (a
    // second at most), the agreed tick does not refuse it in turn as behind it.
    if (F && F < n.load) e.agreed_hold_until_ms = now_ms() + 1000;
    qnet_session_send_rb_sync(session(), n.epoch, n.mismatch, n.load, F, uint8_t(n.seat > 0 ? n.seat : 0), 0, 0);
    if (!nacked(n.epoch)) {
        e.nacked_epochs[e.nacked_next] = n.epoch;
        e.nacked_next = (e.nacked_next + 1) % std::size(e.nacked_epochs);
    }
    if (log) logf("rb follow NACK epoch=%u load=%u frontier=%u", n.epoch, n.load, F);
}

void begin_follower(uint32_t E, uint32_t M, uint32_t L, uint32_t T, int S, uint8_t F) {
    if (!e.rb) return;
    Notice n{1, F, E, M, L, T, S};
    if (active() && epoch_id() == E && load_tick() == L && (T > target_tick() || ((F & 2) && T >= target_tick()))) {
        follow_tip_extend(M, T, S, F);
        return;
    }
    if (nacked(E)) {
        // Refused here already, it was ended by its initiator, which answers the refusal with another:
        // followed now (sent again, from the stash, or taken over a kept tip) it left the two games on
        // different timelines, and its initiator's abort took this one back.
        follow_refuse(n, "refused already (its initiator ends it)");
        return;
    }
    if (tip_holding() && epoch_id() != E) {
        logf("rb tip-hold yield FOLLOW new epoch=%u (was epoch=%u) \xE2\x80\x94 tip-hold commit", E, epoch_id());
        tip_commit();
    }
    if (active() && epoch_id() != E && (E & 7) != (epoch_id() & 7)) {
        const uint32_t peer = E & 7, ours = epoch_id() & 7;
        const bool win = outranks(epoch_id(), E);
        // A later-numbered begin waits for this episode's end: its peer may have followed this one first.
        if ((phase() == rb_seal || phase() == rb_baseline) && !win && (E >> 3) == (epoch_id() >> 3)) {
            logf("rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)", epoch_id(), E, peer, ours,
                 e.snap_applied ? "; post-snap" : "");
            e.abort_class = 0;
            abort_episode("tie-break yield (dual initiation)");
            clear_cooldown("tie-break yield");
        } else if (win) {
            if (e.tie_win_epoch == E) {
                e.tie_win_repeats++;
            } else {
                if (e.tie_win_repeats) logf("rb tie-break WIN (suppressed %u repeats)", e.tie_win_repeats);
                e.tie_win_epoch = E;
                e.tie_win_repeats = 0;
                logf("rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u, %u) \xE2\x80\x94 drop", epoch_id(), E,
                     ours, peer);
            }
            return;
        }
    }
    if (active()) {
        if (E == epoch_id() || committed_here(E)) return;
        if (!e.stash_begin.valid || e.stash_begin.epoch != E) {
            if (!e.stash_begin.valid)
                logf(
                    "rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active \xE2\x80\x94 apply when "
                    "idle)",
                    E, L, T);
        }
        e.stash_begin = n;
        return;
    }
    if (committed_here(E)) {
        // The initiator sends its begin again until it hears from us; one that crossed our commit
        // needs no answer, and a refusal would have it correct again from our agreed tip.
        if (once(&e.committed_begin_logged, E)) logf("rb begin of committed epoch=%u ignored (sent again)", E);
        return;
    }
    // The peer's correction and this side's kept one were begun apart: each refusing the other's as
    // behind its own tip, or each following the other's, left the games apart. Both keep one: the peer
    // drops the other and follows this one, whatever its agreed tick, as its load is no zombie.
    bool supersedes = false;
    if (own_kept_guess() && E != e.late_post_epoch) {
        if (outranks(e.late_post_epoch, E)) {
            if (once(&e.tie_win_epoch, E))
                logf("rb tie-break WIN kept epoch=%u tip=%u over peer epoch=%u load=%u \xE2\x80\x94 drop",
                     e.late_post_epoch, e.late_post_tip, E, L);
            return;
        }
        supersedes = true;
    }
    // An answer to this side's refusal loads the frontier it named, or the newest snapshot before it the
    // other side holds: held here too, a state both games agree on, no zombie.
    const bool answers_refusal = (F & 16) && held(L) && L <= e.agreed_through;
    if (e.agreed_valid && L < zombie_floor() && !e.joining && !supersedes && !answers_refusal) {
        char why[64];
        std::snprintf(why, sizeof why, "behind agreed tip=%u (zombie load)", e.agreed_through);
        follow_refuse(n, why);
        e.agreed_hold_until_ms = now_ms() + 1000;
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
                logf("rb follow DEFER epoch=%u load=%u \xE2\x80\x94 not reached yet (sim=%u); joining when it arrives",
                     E, L, sim_tick());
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
            if (log)
                logf("rb follow REFUSED epoch=%u load=%u \xE2\x80\x94 past frontier=%u (unconfirmed tip)", E, L,
                     frontier);
            e.nack = n;
            e.nack.valid = 1;
            e.nack_sends = 1;
            send_nack(n, log);
            return;
        }
    }
    if (supersedes) {
        // The kept tip is replayed over: a refusal of it, or its digests, no longer concern the games.
        logf("rb tie-break YIELD kept epoch=%u tip=%u to peer epoch=%u load=%u", e.late_post_epoch, e.late_post_tip, E,
             L);
        e.late_post_valid = 0;
    }
    open_following(E, M, L, T, S, F);
}

void apply_stashed_begin() {
    if (!e.stash_begin.valid || active()) return;
    const Notice n = e.stash_begin;
    e.stash_begin.valid = 0;
    if (committed_here(n.epoch)) return;
    logf("rb BEGIN unstash epoch=%u load=%u target=%u", n.epoch, n.load, n.target);
    begin_follower(n.epoch, n.mismatch, n.load, n.target, n.seat, n.flags);
}

}  // namespace rb_episode
