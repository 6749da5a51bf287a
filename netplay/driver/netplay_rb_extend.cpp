// Tip extends and re-replays: raising an open episode's target as new inputs arrive, and replaying again
// from a snapshot when earlier ticks changed. Emulation thread only.
#include <algorithm>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

// Takes over once the machine holds the state of tick L, whether it was loaded or kept by
// keep_live. The clock goes to L + 1 and that tick is armed if its rows are ready; otherwise the
// function returns with nothing armed. With L=100 and a target of 105, replay starts at 101.
void arm_rereplay_after_load(uint32_t L) {
    e.audit_valid = 0;
    qnet_hc_prime_after(hc(), L);
    e.prime_tick = L;
    e.snap_applied = 1;
    e.pending_load_valid = 0;
    const uint32_t T = target_tick();
    // The target does not pass L, so there is nothing to replay and the clock stays on L instead
    // of L + 1.
    if (T < L + 1) {
        if (session()) qnet_session_set_sim_tick(session(), L);
        e.needs_advance = 0;
        // Verify is entered at once only when no resume is owed. Otherwise empty_span_pending
        // records that it still has to follow.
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

// Tries to replay from the live machine instead of a ring snapshot. It returns 1 when the audit
// record shows that the machine still stands at the end of tick P, and has then already set up the
// replay. Every return of 0 comes before any state is changed, so the caller can go on to choose a
// snapshot.
int keep_live(uint32_t P) {
    CPUState* cpu = g_np.cpu;
    if (!cpu || !e.audit_valid || e.audit_sim != P) return 0;
    const uint32_t sim = sim_tick();
    // For P=100 the clock may read 101, or 100 as long as needs_advance is clear. Any other
    // position means the machine is not at the end of P.
    if (!(sim == P + 1 || (sim == P && !e.needs_advance))) return 0;
    const uint32_t core = core_of(cpu);
    // The clock alone is not proof: the value computed from the CPU now must equal the one the
    // audit recorded, or the state has changed since.
    if (core != e.audit_core) return 0;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    // Refreshes the ring's entry for P from the live machine, so that a later load at P does not
    // bring back the stale one. Without a resume pc or a ring the save is skipped and the live
    // state is still kept.
    if (pc && ring()) {
        uint32_t bios = 0, entry = 0;
        integrity(&bios, &entry);
        // The snapshot needs its own pc, so it is set in a copy and the running CPU's pc is left
        // alone.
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
    // Set before arm_rereplay_after_load, which may move straight on to verify when the span is
    // empty; setting it afterwards would undo that.
    qnet_rb_set_phase(e.rb, rb_replay);
    logf("rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)", P, core, target_tick());
    arm_rereplay_after_load(P);
    return 1;
}

// Has the open episode replay again from tick M, by the cheapest way that works: keep the live
// state, let a running replay go on, or schedule a snapshot load. The ideal start is the tick
// before M, but never one below the episode's load tick. M=0 therefore falls back to the load
// tick.
void schedule_episode_rereplay(uint32_t M) {
    const uint32_t L = load_tick();
    const uint32_t prefer = std::max(L, M ? M - 1 : 0);
    if (keep_live(prefer)) return;
    // The running replay has not gone past the tick before M, so it will reach M by itself. With
    // M=106 and the clock at 103, 105 >= 103 and nothing is redone.
    if (phase() == rb_replay && e.snap_applied && !e.pending_load_valid && prefer >= sim_tick()) {
        logf("rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)", sim_tick(), prefer,
             target_tick());
        return;
    }
    uint32_t pick = L;
    const bool has_prefer = held(prefer);
    // A pin at L settles the choice on L. Without it the ring is asked for L first, then for the
    // preferred tick, then for the newest tick held between them. With L=100, M=106 and only 103
    // held, the load is at 103.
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
    // Only requests the load. snap_applied stays clear until the state is in, and the old digests
    // are dropped because they belong to the replay being replaced.
    e.pending_load_tick = pick;
    e.pending_load_valid = 1;
    e.extend_rereplay = 1;
    e.snap_applied = 0;
    e.needs_advance = 0;
    reset_post_state();
    qnet_rb_set_phase(e.rb, rb_replay);
    logf("rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d", pick, prefer, target_tick(),
         has_prefer ? 1 : 0);
}

// Starts the re-replay that psx_netplay_rb_tip_extend put off during tip hold. Returns 0 when none
// is pending.
int flush_tip_hold_deferred_rereplay() {
    if (!e.rereplay_pending) return 0;
    const uint32_t T = target_tick();
    const uint32_t d = e.rereplay_from ? e.rereplay_from : T;
    // The recorded mismatch counts only if it lies after d and not past the target. With d=100 and
    // a target of 105, 103 is used as it is, while an unset 0 gives 101.
    uint32_t first_bad = e.rereplay_mismatch > d && e.rereplay_mismatch <= T ? e.rereplay_mismatch : d + 1;
    // A machine still at d can go on from there: starting at d + 1 makes d the preferred tick,
    // which is the one keep_live tests.
    const bool parked = sim_tick() <= d || (e.audit_valid && e.audit_sim == d);
    const uint32_t start = parked ? d + 1 : first_bad;
    logf("rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d prefer_plus=%u", d,
         first_bad, T, e.coalesce_n, parked ? 1 : 0, start);
    e.rereplay_pending = 0;
    e.extend_from = d;
    // Flag 2 marks a begin that asks for a re-replay; the low bit is carried over from the
    // correction's own flags.
    if (initiator()) send_begin(start, T, uint8_t(2 | (qnet_rb_get_corr_flags(e.rb) & 1)));
    schedule_episode_rereplay(start);
    e.tip_hold_until = std::max(e.tip_hold_until, T + qnet_rb_get_tip_runway(e.rb));
    e.tip_hold_quiet_t0_ms = 0;
    return 1;
}

// Gives up an extension when the peer has already committed this epoch at a lower tick K, since it
// will not verify anything later with us. In replay or verify the episode is aborted and live play
// realigned; in tip hold the commit is clamped to K. Returns 0 when the episode should carry on.
int maybe_abandon_tip_extend() {
    const uint32_t p = phase();
    if (p != rb_replay && p != rb_verify && p != rb_commit) return 0;
    if (e.peer_commit_epoch != epoch_id() || !e.peer_commit_tick) return 0;
    const uint32_t K = e.peer_commit_tick, T = target_tick();
    uint32_t X = e.extend_from;
    if (p != rb_commit) {
        if (!X) return 0;
        // In verify, the peer's commit matters only if our digests went out for a target above K.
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
    // With an extension from 100 to 108 in replay, K=100 or K=104 abandons it. K=108 does not,
    // because the peer then committed the very target being worked towards.
    if (!(K <= T && ((X < K && K < T) || p == rb_commit || K == X))) return 0;
    uint32_t at = 0;
    if (held(K))
        at = K;
    else if (e.pin_valid && e.pin_tick >= 1 && e.pin_tick <= K)
        at = e.pin_tick;
    else {
        // The t >= 1 test also ends the loop before the unsigned tick could wrap below zero.
        for (uint32_t t = K; t >= 1 && t >= ring_oldest(); --t)
            if (held(t)) {
                at = t;
                break;
            }
        if (!at) return 0;
        logf("rb tip-extend abandon snap fallback commit=%u \xE2\x86\x92 snap=%u", K, at);
    }
    if (p != rb_commit) {
        logf(
            "rb tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) "
            "\xE2\x80\x94 commit "
            "there",
            epoch_id(), K, X, e.post_target);
        // The agreed tick becomes the snapshot's, not K, because play restarts from there: with
        // K=104 and 102 the newest held below it, both sides are told 102.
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
    logf(
        "rb tip-extend ABANDON (TipHold) \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) "
        "\xE2\x80\x94 finalize",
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
    // The epoch is noted while the episode is still open, before its state is ended.
    note_commit(epoch_id());
    end_episode_state();
    free_pin();
    e.holdoff_t0_ms = now_ms();
    pacer_boundary();
    return 1;
}

}  // namespace rb_episode

using namespace rb_episode;

// Offers a mismatch at tick M of seat S to the open episode, a negative S naming no seat. Returns
// 1 when the episode has dealt with it, by raising its target, replaying again, or ending; 0 means
// it was not taken.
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
            logf("rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (keep target=%u; no raise through media)",
                 M, target_tick());
        return 0;
    }
    const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
    // The loaded snapshot already holds the loaded tick's play: a mismatch there needs an earlier load.
    if (M <= load_tick()) return 0;
    // An episode corrects one seat, so another seat's mismatch is not merged into it.
    if (S >= 0 && corr >= 0 && S != corr) return 0;
    const uint32_t T = target_tick();
    if (e.peer_commit_epoch == epoch_id() && e.peer_commit_tick >= 1 && e.peer_commit_tick <= T) {
        logf("rb tip-extend REFUSED mismatch=%u \xE2\x80\x94 peer COMMIT epoch=%u tick=%u (tip=%u)", M, epoch_id(),
             e.peer_commit_tick, T);
        // maybe_abandon_tip_extend does nothing in tip hold for a K below the tip while no
        // extension start is known, so the tip is given as one.
        if (p == rb_commit && !e.rereplay_pending && !e.extend_from)
            e.extend_from = T;
        else if (p != rb_commit && p != rb_replay && p != rb_verify)
            return 0;
        maybe_abandon_tip_extend();
        return 1;
    }
    const uint32_t sim = sim_tick();
    // The new target covers the old one, the mismatch and the clock: T=100, M=98 and a clock of
    // 103 give 103.
    const uint32_t N = std::max({T, M, sim});
    const bool extending = N > T;
    // Whether M has to be played again depends on the phase. Replay has passed M only if it is
    // below the clock, and verify has played everything through T. During seal and baseline
    // nothing has been replayed yet, so it stays false.
    bool rereplay = false;
    if (p == rb_commit)
        rereplay = std::max(M, sim) > T;
    else if (p == rb_replay)
        rereplay = M < sim;
    else if (p == rb_verify)
        rereplay = M <= T;
    if (extending && !qnet_rb_can_extend_target(e.rb, N)) {
        if (p == rb_commit) {
            logf(
                "rb tip-extend SPAN CAP epoch=%u %u\xE2\x86\x92%u (seal span would exceed %u) \xE2\x80\x94 tip-hold "
                "commit",
                epoch_id(), T, N, kSealWindow);
            tip_commit();
            return 1;
        }
        return 0;
    }
    // Digests at the old tip say nothing about the new one. The extension's start is remembered
    // for maybe_abandon_tip_extend; a deferred re-replay keeps its earlier start, so 100 raised to
    // 103 and then 106 still counts from 100.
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
        // These rows enter the span only once the target is raised, so they are signed after that
        // and the seals exported again: T=100 and N=103 sign 101 to 103.
        if (S >= 0) qnet_rb_resign_slot_range(e.rb, uint32_t(S), T + 1, N);
        if (initiator())
            send_begin(rereplay ? M : qnet_rb_get_mismatch_tick(e.rb), N,
                       uint8_t((rereplay ? 2 : 0) | (qnet_rb_get_corr_flags(e.rb) & 1)));
        export_local_seals();
        logf("rb tip-extend epoch=%u %u\xE2\x86\x92%u mismatch=%u slot=%d (light=%u rereplay=%d)", epoch_id(), T, N, M,
             S, unsigned(qnet_rb_get_corr_flags(e.rb) & 1), rereplay ? 1 : 0);
        if (!rereplay) {
            if (p == rb_commit) {
                e.tip_hold_until = std::max(e.tip_hold_until, N + runway);
                e.coalesce_n++;
            } else if (p == rb_verify) {
                // The machine already stands at the old tip, so replay goes on at T + 1 without a
                // load.
                e.extend_from = T;
                e.snap_applied = 1;
                qnet_rb_set_phase(e.rb, rb_replay);
                if (session()) qnet_session_set_sim_tick(session(), T + 1);
                if (rows_ready(T + 1)) arm_replay_tick(T + 1);
                logf("rb tip-extend Verify\xE2\x86\x92Replay raise-only epoch=%u %u\xE2\x86\x92%u first=%u (no snap)",
                     epoch_id(), T, N, T + 1);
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
        // The first deferral fixes the start; later ones only lower the mismatch, so 105 followed
        // by 103 leaves 103. flush_tip_hold_deferred_rereplay reads both.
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
