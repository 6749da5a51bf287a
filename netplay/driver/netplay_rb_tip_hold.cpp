// Tip hold and commit: after a matched verify the episode holds at its tip while held buttons or a peer
// ahead may still extend it, then commits and advertises the new agreed tick. Emulation thread only.
#include <algorithm>
#include <cstring>

#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_proto.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

namespace {

// Reads the first two payload bytes as a little-endian word, so bytes 0xFE, 0xFF give 0xFFFE. The
// result is -1 with no session, no stored input, or a payload too short to hold both bytes, so
// callers must test for a negative value before treating it as buttons.
int peek_buttons(int seat, uint32_t tick) {
    if (!session()) return -1;
    QNetInputFrame in{};
    // The session's queues are indexed by wire tick, so the sim tick is converted first.
    const uint32_t w = np_sched_wire_for_sim(tick);
    const int ok = seat == g_np.local_slot ? qnet_session_peek_local_input(session(), w, &in)
                                           : qnet_session_peek_remote_input(session(), seat, w, &in);
    if (!ok || !in.valid || in.length <= 1) return -1;
    return in.payload[0] | (in.payload[1] << 8);
}

// A valid history row overrides what the wire holds, and the row's invented flag is not looked at,
// so a predicted row counts too. The result is -1 only when neither source has the tick.
int buttons_at(int seat, uint32_t T) {
    int b = peek_buttons(seat, T);
    QNetHistFrame f{};
    if (qnet_ih_get(np_rb_input_history(), seat, T, &f) && f.valid) b = f.buttons;
    return b;
}

// Returns 1 when a remote seat holds something at T and its received input changes within the
// runway. Any differing word counts, including a further press. Seats that are unknown (-1) or
// idle (0xFFFF) are skipped.
int wire_pending_release(uint32_t T) {
    const uint32_t runway = qnet_rb_get_tip_runway(e.rb);
    if (!e.rb || !T || !runway) return 0;
    for (int s = 0; s < seat_count(); ++s) {
        if (s == g_np.local_slot) continue;
        const int b = buttons_at(s, T);
        if (b < 0 || b == 0xFFFF) continue;
        for (uint32_t t = T + 1; t <= T + runway; ++t) {
            QNetInputFrame in{};
            // The scan stops at the first gap, so a change that arrived beyond a missing tick is
            // not seen yet.
            if (!qnet_session_peek_remote_input(session(), s, np_sched_wire_for_sim(t), &in) || !in.valid) break;
            if (in.length > 1 && (in.payload[0] | (in.payload[1] << 8)) != b) return 1;
        }
    }
    return 0;
}

}  // namespace

// Returns 0 when the rollback core refuses the hold. The catch-up cap and chain counters are
// cleared even then, while the rest of the episode state stays as it was.
int enter_tip_hold(uint32_t tip) {
    e.catchup_cap = 0;
    e.chain_hops = 0;
    e.chain_origin = 0;
    if (!qnet_rb_enter_tip_hold(e.rb)) return 0;
    pacer_boundary();
    agree_committed(tip, load_tick());
    qnet_hc_prime_after(hc(), tip);
    qnet_rb_set_peer_convergence(e.rb, tip);
    if (session()) {
        // The resolved tick, and the post state if one was already sent, go out eight times in a
        // row so that losing some of the packets does not lose the message.
        for (int i = 0; i < 8; ++i) {
            qnet_session_send_rb_resolved(session(), tip);
            if (e.local_post_sent)
                qnet_session_send_rb_post(session(), epoch_id(), e.post_target ? e.post_target : tip, e.post_core,
                                          e.post_av, 1);
        }
        e.local_advertised_through = std::max(e.local_advertised_through, tip);
        e.resolved_hb_ms = now_ms();
        // With a session the deadline counts from whichever is later, the tip or the current sim
        // tick. For tip 100, sim 104 and runway 6 it is 110; counted from the tip it would be 106.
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
    // A pin already taken at this tip is kept; otherwise the state is pinned from the CPU now.
    if (e.pin_valid && e.pin_tick == tip) {
        e.auth_snap_through = std::max(e.auth_snap_through, tip);
        logf("rb tip-hold keep verify pin tip=%u bytes=%zu", tip, e.pin_size);
    } else if (!pin_from_cpu(tip)) {
        logf("rb tip-hold pin FAILED tip=%u \xE2\x80\x94 flush may SNAP-STALE", tip);
    }
    // The verify time is recorded only while the stored value is below 4 ms, and only from a
    // sample of 4 to 2000 ms, so a stalled wait cannot distort it.
    if (e.verify_ema_ms < 4 && e.local_post_sent && e.verify_wait_ms) {
        const uint64_t d = now_ms() - e.verify_wait_ms;
        if (d >= 4 && d <= 2000) e.verify_ema_ms = uint32_t(d);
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
    timing_episode_end("commit");
    e.carried_realign = 0;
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
    // A replay still pending from an earlier tick lowers the commit to that tick: with a target of
    // 120 and a replay from 112, 112 is committed and advertised.
    if (e.rereplay_pending && e.rereplay_from > 0 && e.rereplay_from < C) {
        logf("rb tip-hold commit clamp %u\xE2\x86\x92%u (deferred extension dropped)", C, e.rereplay_from);
        C = e.rereplay_from;
    }
    e.episode_count++;
    agree_committed(C, C);
    qnet_hc_prime_after(hc(), C);
    advertise(C);
    logf("rb episode commit through=%u (tip-hold)", C);
    // The epoch is read before end_episode_state resets the rollback session, because the steps
    // below still need it.
    const uint32_t E = epoch_id();
    note_commit(E);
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

// A deferred replay gets the first chance. The hold is finalized only if the flush reports nothing
// done and the hold still stands afterwards.
void tip_commit() {
    if (!flush_tip_hold_deferred_rereplay() && tip_holding()) finalize_tip_hold();
}

void tip_hold_release() {
    if (maybe_abandon_tip_extend()) return;
    if (!tip_holding()) return;
    const uint32_t T = target_tick(), sim = sim_tick();
    // E is the hold's age in milliseconds here, not an epoch as in finalize_tip_hold.
    const uint64_t E = now_ms() - e.tip_hold_enter_ms;
    QNetSessionStats st{};
    if (session()) qnet_session_get_stats(session(), &st);
    const uint32_t remote = st.remote_tip;
    // For T = 100 the peer is ahead from tick 101 and far ahead from 125.
    const bool A = T<remote, FAR = remote> T + 24;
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
    // Once set, the block keeps the hold from counting as quiet until nothing is held or pending.
    if (!H && !P)
        e.tip_hold_block_quiet = 0;
    else if (e.tip_hold_block_quiet)
        P = true;
    const uint32_t C = np_rb_tip_hold_cap_ms(A && remote >= T + 8, only_remote);
    auto commit_line = [&](const char* label, uint32_t cap) {
        logf(
            "rb tip-hold %s CAP %u \xE2\x80\x94 commit through=%u held=%d pending=%d held_local=%d held_remote=%d "
            "remote_tip=%u sim=%u",
            label, cap, T, H ? 1 : 0, P ? 1 : 0, held_local ? 1 : 0, held_remote ? 1 : 0, remote, sim);
        tip_commit();
    };
    // After two folds an idle hold gets only 100 ms, or less if its deadline tick passes first.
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
            // Far ahead, a pending replay may still wait until 400 ms; without one the commit is
            // immediate.
            if (e.rereplay_pending && E < 400 && E < C) {
                if (once(&e.race_logged, T))
                    logf(
                        "rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u "
                        "\xE2\x80\x94 "
                        "wait coalesce (cap %u ms)",
                        T, unsigned(E), remote, 400u);
                return;
            }
            commit_line("RACE", 24);
            return;
        }
        // Label and cap feed only the log line. Whether to commit is decided by the tests on E and
        // C below.
        const char* label = A && E >= 400 && E < 2000 ? "DEFER-PEER"
                            : E >= 2000 && C == 2000  ? "ABSOLUTE"
                            : E < C && E < 2000       ? "SAFETY"
                            : A && remote >= T + 8    ? "PEER-AHEAD"
                                                      : "REMOTE-HELD";
        const uint32_t cap = !std::strcmp(label, "DEFER-PEER") ? 400u
                             : !std::strcmp(label, "ABSOLUTE") ? 2000u
                             : !std::strcmp(label, "SAFETY")   ? 250u
                                                               : C;
        // Held buttons wait for the full cap: with only a remote seat holding and no peer 8 ahead,
        // 300 ms waits and 500 ms commits.
        if (H) {
            if (E >= C) {
                commit_line(label, cap);
                return;
            }
            if (E < 400 && A) {
                if (once(&e.defer_tick_logged, T))
                    logf(
                        "rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after "
                        "%u ms%s",
                        T, unsigned(E), remote, 400u,
                        e.rereplay_pending ? " coalesce" : " (bare peer-ahead; no ABSOLUTE 2000)");
            } else if (once(&e.safety_logged, T)) {
                logf(
                    "rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d held_remote=%d "
                    "remote_tip=%u",
                    T, unsigned(E), held_local ? 1 : 0, held_remote ? 1 : 0, remote);
            }
            return;
        }
        // With nothing held, a peer ahead delays the commit to 400 ms; otherwise it happens at 250
        // ms.
        if (E < C && E < 400 && A) {
            if (once(&e.defer_tick_logged, T))
                logf(
                    "rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \xE2\x80\x94 flush after %u "
                    "ms%s",
                    T, unsigned(E), remote, 400u,
                    e.rereplay_pending ? " coalesce" : " (bare peer-ahead; no ABSOLUTE 2000)");
            return;
        }
        commit_line(label, cap);
        return;
    }
    if (e.tip_hold_until && e.tip_hold_until < sim && !H && !A) {
        tip_commit();
        return;
    }
    // Any activity restarts the quiet timer, so the window below must pass without interruption.
    if (sim < T + qnet_rb_get_tip_seal_slack(e.rb) || H || A || P) {
        e.tip_hold_quiet_t0_ms = 0;
        return;
    }
    const uint32_t runway = qnet_rb_get_tip_runway(e.rb);
    if (!runway) return;
    if (!e.tip_hold_quiet_t0_ms) e.tip_hold_quiet_t0_ms = now_ms();
    // A runway of 5 gives 100 ms, 8 gives 133 ms (8 ticks at 60 per second), and 10 or more gives
    // 150 ms.
    const uint64_t window = runway < 6 ? 100 : runway < 10 ? runway * 1000 / 60 : 150;
    if (now_ms() - e.tip_hold_quiet_t0_ms >= window) tip_commit();
}

}  // namespace rb_episode

using namespace rb_episode;

// The tip-hold caps as a table: held local, held remote only, a peer ahead by 8, idle (250), after two
// folds (100).
uint32_t np_rb_tip_hold_cap_ms(bool peer_ahead8, bool only_remote) {
    // The order matters: when both flags are set, the shorter 400 ms wins over 500.
    if (peer_ahead8) return 400;
    if (only_remote) return 500;
    return 2000;
}
