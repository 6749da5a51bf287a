// Aborting an episode and realigning the live game on a snapshot both machines hold; peer aborts and
// NACKs of our begin. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "psx/guest_scheduler.h"

namespace rb_episode {

namespace {

int pick_realign_tip(uint32_t* out) {
    retire_unreachable_fork_cap();
    const uint32_t F = e.fork_cap;
    auto below = [&](uint32_t t) { return (F == 0 || t < F) && within_reach(t); };
    if (e.baseline_matched) {
        if (e.pin_valid && below(e.pin_tick)) return *out = e.pin_tick, 1;
        if (e.episode_load_tick && below(e.episode_load_tick) && held(e.episode_load_tick))
            return *out = e.episode_load_tick, 1;
    }
    if (e.agreed_valid && below(e.agreed_through) && held(e.agreed_through)) return *out = e.agreed_through, 1;
    if (F && ring_count()) {
        for (uint32_t t = F - 1;; --t) {
            if (t < ring_oldest() || !within_reach(t)) break;
            if (held(t)) {
                logf("rb realign tip below fork cap %u \xE2\x86\x92 %u", F, t);
                return *out = t, 1;
            }
            if (t == 0) break;
        }
    }
    return 0;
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
                int w = hf ? std::snprintf(line + len, sizeof line - len, " s%d=%04x%s", s, f.buttons,
                                           f.invented ? "P" : "")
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
        logf(
            "rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork was %u ticks "
            "earlier)",
            first, fl, fp, T, T - first);
    else if (both)
        logf(
            "rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip cores matched; "
            "wire "
            "dig_m is core-only)",
            ok);
    else if (np)
        logf("rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks in ring");
    else
        logf(
            "rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in load..tip; relay "
            "loss?)");
}

int honor_peer_abort_realign(uint32_t a, int applied, bool played_with, const char* why) {
    if (!e.rb || !ring() || !a) return 0;
    retire_unreachable_fork_cap();
    uint32_t s = a;
    if (e.fork_cap && e.fork_cap <= a) {
        if (e.fork_cap == 1) return 0;
        s = e.fork_cap - 1;
    }
    for (;; --s) {
        if (held(s)) break;
        if (s == 0) return 0;
    }
    if (!within_reach(s)) {
        logf("rb peer abort realign %u — snap=%u lies beyond the inputs still held (newest=%u); keep-live", a, s,
             newest_tick());
        return 0;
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
        uint32_t t = 0, l = 0, p = 0;
        if (!played_with && e.agreed_valid && e.agreed_through <= a && e.peer_resolved_through >= e.agreed_through &&
            !qnet_hc_peek_mismatch(hc(), &t, &l, &p)) {
            // The peer's correction never reached this game, and both sides' frontiers still agree at
            // the agreed tick: the peer's realign mends its own game, not this one.
            logf("rb peer abort realign %u keep-live (frontiers agree at %u; live=%u)", a, e.agreed_through, N);
            return 1;
        }
        logf("rb peer abort realign live-ahead %u (snap=%u live=%u)", a, s, N);
        schedule_live_realign(s, why);
    }
    return 1;
}

}  // namespace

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
    if (!within_reach(t)) {
        logf("rb realign SKIPPED tick=%u \xE2\x80\x94 beyond the inputs still held (newest=%u) (%s)", t, newest_tick(),
             why);
        return;
    }
    if (active() && phase() == rb_baseline && !e.snap_applied && load_tick() != t) {
        // The correction's load waits where the realign goes: left waiting, it is never applied and the
        // clock stands still. It ends, and the peer is told.
        logf("rb realign tick=%u overtakes the episode's load=%u not yet applied", t, load_tick());
        e.carried_realign = 0;
        abort_episode("overtaken by a realign before its load");
    }
    e.pending_load_tick = t;
    e.pending_load_valid = 1;
    e.live_realign_pending = 1;
    invalidate_evidence(t);
    if (session()) {
        if (!e.realign_clock_valid) {
            e.realign_clock_from = qnet_session_sim_tick(session());
            e.realign_clock_valid = 1;
        }
        qnet_session_set_sim_tick(session(), t + 1);
    }
    g_np.tick_admitted = 0;
    logf("rb realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)", t, t + 1, e.pin_valid && e.pin_tick == t ? 1 : 0,
         why);
}

void abort_episode(const char* reason) {
    logf("rb episode ABORT \xE2\x80\x94 %s", reason);
    timing_episode_end("abort");
    const bool was = active();
    if (was && session() && !e.abort_from_peer)
        for (int i = 0; i < 3; ++i)
            qnet_session_send_rb_sync(session(), epoch_id(), e.abort_class, e.abort_realign_tick, 0, 0, 2, 0);
    e.abort_class = 1;
    e.abort_realign_tick = 0;
    pacer_boundary();
    if (was && !e.snap_applied && e.carried_realign && !e.live_realign_pending &&
        ((e.pin_valid && e.pin_tick == e.carried_realign_tick && e.pin_data) || held(e.carried_realign_tick))) {
        // The clock stands where the realign set it back, the game where it was before: a tick played
        // now would start from a state of ticks ahead.
        e.pending_load_tick = e.carried_realign_tick;
        e.pending_load_valid = 1;
        e.live_realign_pending = 1;
        logf("rb abort keeps the realign to tick=%u (the episode's load was not applied)", e.carried_realign_tick);
    }
    e.carried_realign = 0;
    if (!e.live_realign_pending) e.pending_load_valid = 0;
    if (was && e.snap_applied && ring()) {
        // Cut off after its load, a correction leaves the game on its own timeline at the tick it reached.
        // Later snapshots were taken on the timeline it replaced: those before its mismatch and those both
        // machines agreed on still hold; a load of any other would start ticks counted as played from
        // real inputs from a state only this machine held.
        const uint32_t M = qnet_rb_get_mismatch_tick(e.rb);
        uint32_t keep = std::max(sim_tick() ? sim_tick() - 1 : 0, M ? M - 1 : 0);
        if (e.agreed_valid) keep = std::max(keep, e.agreed_through);
        const uint32_t dropped = ziz_snap_ring_drop_after(ring(), keep);
        if (dropped) logf("rb abort drops %u snapshots after sim=%u (the replaced timeline)", dropped, keep);
    }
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
            logf(
                "rb \xC2\xA7"
                "114 resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no load-1 realign)",
                at_tick, L);
            if (e.fork_cap == L) e.fork_cap = 0;
            abort_episode(reason);
            rb_post_fmv_platform_nondet_enter(L, at_tick, N, reason);
            if (L && held(L))
                schedule_live_realign(L,
                                      "\xC2\xA7"
                                      "114 platform nondet keep pin");
            return;
        }
        if (L && (!e.fork_cap || L < e.fork_cap)) {
            e.fork_cap = L;
            logf("rb fork cap \xE2\x80\x94 next load must be < %u (resim diverge there)", L);
        }
        if (e.resim_diverge_streak == 1 && rb_post_fmv_heal_eligible() && at_tick != heal.fork_tick &&
            heal.loop_count == 0) {
            logf("rb post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only KF)",
                 at_tick, L);
            if (e.fork_cap == L) e.fork_cap = 0;
            psx_netplay_rb_request_post_fmv_heal_kf();
            e.abort_class = 1;
            abort_episode(reason);
            clear_cooldown("post-FMV heal escalate");
            if (g_np.local_slot <= 0 && at_tick) psx_netplay_rb_begin_rewind(at_tick, seat_count() > 1 ? 1 : 0);
            return;
        }
        if (e.resim_diverge_streak > 1) {
            logf(
                "rb DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline "
                "nondeterminism) "
                "\xE2\x80\x94 \xC2\xA7"
                "114 keep-live KF stream, cooldown %u ticks",
                S, e.resim_diverge_streak, 600u);
            abort_episode(reason);
            if (e.fork_cap == L) e.fork_cap = 0;
            rb_post_fmv_platform_nondet_enter(L, at_tick, N, "resim diverge storm");
            if (L && held(L))
                schedule_live_realign(L,
                                      "\xC2\xA7"
                                      "114 resim storm keep pin");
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
            logf(
                "rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline mismatches: %s) "
                "\xE2\x80\x94 "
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
        return;
    }
    e.bl_mismatch_streak++;
    e.abort_class = 3;
    e.abort_realign_tick = 0;
    abort_episode(reason);
    if (catchup && e.fork_cap)
        logf("rb realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live", e.fork_cap, reason);
    else if (catchup)
        logf("rb realign SKIPPED \xE2\x80\x94 no snap within the inputs still held (%s); keep-live", reason);
    std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason, N, e.bl_mismatch_streak, 3u);
    raise_cooldown(N + 90, why);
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
        // Before its load the followed correction has not touched this game: a realign is owed only as for
        // an idle machine's.
        if (!honor_peer_abort_realign(R, applied, applied != 0, text) && applied && have_tip)
            schedule_live_realign(tip, text);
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
    const int ends_first = R && active() && e.snap_applied && R <= load_tick();
    if (ends_first) {
        // A realign to or before the running episode's load, honoured inside it, let the replay play on
        // from a state the peer's replay did not start from: the episode ends, and the peer realigns
        // with it.
        logf("rb peer abort realign %u at or before the running episode's load=%u \xE2\x80\x94 it ends first", R,
             load_tick());
        e.abort_class = 0;
        e.abort_realign_tick = R;
        abort_episode(text);
    }
    // The episode's load was applied: the realign is done even at the replay's first tick, which may
    // already have run on from the load.
    if (R && honor_peer_abort_realign(R, ends_first, E == e.last_commit_epoch, text)) {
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

namespace {

// This side's episode whose tip was kept before the peer's digests at it came: a refusal from the peer
// can come after it, and is handled as if the episode were still running with its snapshot applied.
bool kept_tip_refused(uint32_t E) {
    return !active() && e.late_post_valid && e.late_post_epoch == E && (E & 7) == (uint32_t(local_seat()) & 7);
}

// Ends the refused episode and tells the peer, as an abort does; a kept tip's episode has ended already.
void end_refused(bool kept, uint32_t E, const char* text) {
    if (!kept) {
        abort_episode(text);
        return;
    }
    logf("rb kept tip=%u refused by the peer \xE2\x80\x94 %s", e.late_post_tip, text);
    e.late_post_valid = 0;
    if (session())
        for (int i = 0; i < 3; ++i)
            qnet_session_send_rb_sync(session(), E, e.abort_class, e.abort_realign_tick, 0, 0, 2, 0);
    e.abort_class = 1;
    e.abort_realign_tick = 0;
}

// Begins a correction of mismatch M whose load is L, the tick the refusal named or one before it; a begin
// refused leaves nothing of that load behind.
bool begin_from_forced_load(uint32_t L, uint32_t M) {
    e.peer_ahead_force_load = L;
    if (psx_netplay_rb_begin_rewind(M, other_seat())) return true;
    e.peer_ahead_force_load = 0;
    e.peer_ahead_light = 0;
    return false;
}

// Begins the correction again from the refuser's frontier F, a tick both games agree on, or the newest
// snapshot before it held here: it replays to the live tick within one hold, where a realign there played
// every tick after it again at the live rate, seen as the game going back. False when none could begin.
bool reopen_from_frontier(uint32_t F, uint32_t N, bool applied, uint32_t refused, bool first) {
    if (!F || F >= N || !ring()) return false;
    // The frontier is often the peer's kept tip, off the snapshot interval: the newest snapshot before it
    // is a state both agree on too, which the peer takes from an answer to its refusal.
    uint32_t L = F;
    while (!held(L) && L > ring_oldest()) --L;
    if (L != F && !aligned(L) && L > ring_oldest() && (L != refused || first)) {
        // A snapshot before the frontier off the interval (the refused load itself, mostly a kept tip, or
        // one this side's own replay or live play took) is often one the peer never held: the answer from
        // it was refused in turn, then one side went back. The interval snapshot before it survives the
        // peer's replays; a refusal of that answer in turn is not stepped down again.
        uint32_t a = L - 1;
        while (!(held(a) && aligned(a)) && a > ring_oldest()) --a;
        if (held(a) && aligned(a) && within_reach(a))
            L = a;
        else if (L == refused)
            return false;
    }
    if (!held(L) || !within_reach(L)) return false;
    // The refused load again: not where the peer named it as its frontier (it holds no snapshot there),
    // nor once it was refused as an answer already.
    if (L == refused && (F == refused || !first)) return false;
    // The refused correction's load put the game on a timeline the peer never took: no snapshot past L
    // is loaded again, as after the realign this takes the place of.
    if (applied) invalidate_evidence(L);
    // The refused load's floor does not hold this answer back (the peer takes it as one), but stays for
    // the next refusal: an answer refused in turn is not begun again.
    const uint32_t floor = e.nack_floor;
    if (e.nack_floor >= L) e.nack_floor = 0;
    const uint32_t M = std::max(N, L + 1);
    logf("rb NACK reopen from the peer's frontier=%u mismatch=%u load=%u", F, M, L);
    const bool begun = begin_from_forced_load(L, M);
    e.nack_floor = std::max(e.nack_floor, floor);
    if (begun) return true;
    logf("rb NACK reopen from the peer's frontier deferred (begin refused)");
    return false;
}

}  // namespace

void on_nack(uint32_t E, uint32_t Lr, uint32_t Fr) {
    const bool kept = kept_tip_refused(E);
    if (!kept && (!active() || epoch_id() != E || !initiator())) return;
    const uint32_t N = sim_tick();
    const int applied = kept ? 1 : e.snap_applied;
    char text[96];
    if (Lr != 0 && Fr >= Lr) {
        const bool raised = e.nack_floor < Lr;
        if (raised) {
            e.nack_floor = Lr;
            e.nack_floor_tick = N;
            logf("rb peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)", Lr, Fr);
        }
        apply_peer_resolved(qnet_session_rb_last_take_from(session()), Fr);
        advertise(Fr);
        std::snprintf(text, sizeof text, "peer follow NACK load=%u (peer tip=%u ahead)", Lr, Fr);
        e.abort_class = 1;
        e.abort_realign_tick = 0;
        // The peer's frontier counts as agreed only after the abort dropped this side's snapshots past the
        // correction's reach: they were taken on the timeline it replaced, and the reopen loads one.
        end_refused(kept, E, text);
        if (!e.agreed_valid || e.agreed_through < Fr) set_agreed(Fr, Fr);
        if (raised) e.nack_floor_agreed = e.agreed_through;
        clear_cooldown("peer-ahead NACK");
        if (reopen_from_frontier(Fr, N, applied, Lr, raised)) return;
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
        // Begun at the frontier if it may be after all; a refusal leaves the correction owed.
        begin_from_forced_load(Fr, std::max(N, Fr + 1));
        return;
    }
    std::snprintf(text, sizeof text, "peer follow NACK load=%u", Lr);
    if (Fr && Fr < Lr && Fr < N) {
        // The peer's frontier is behind the load: both games agree there, so neither goes back live;
        // this side corrects from it, and the peer follows.
        e.abort_class = 1;
        e.abort_realign_tick = 0;
        end_refused(kept, E, text);
        if (e.agreed_valid && e.agreed_through > Fr) e.agreed_through = Fr;
        e.agreed_span_lo = std::min(e.agreed_span_lo, Fr);
        qnet_rb_demote_resolved_through(e.rb, Fr);
        qnet_hc_prime_after(hc(), Fr);
        if (e.pin_valid && e.pin_tick > Fr) free_pin();
        e.baseline_matched = 0;
        clear_cooldown(text);
        if (reopen_from_frontier(Fr, N, applied, Lr, true)) return;
        uint32_t t = Fr;
        while (!held(t) && t > ring_oldest()) --t;
        if (applied && held(t)) {
            logf("rb NACK realign (snap was applied) demote=%u realign=%u live_was=%u load=%u", Fr, t, N, Lr);
            schedule_live_realign(t, text);
        }
        return;
    }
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
        end_refused(kept, E, text);
        logf("rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u",
             applied ? "snap was applied" : "live past refused load", Dm, Dm, N, Lr);
        schedule_live_realign(Dm, text);
        clear_cooldown(text);
    } else if (Dm && held(Dm)) {
        e.abort_class = 0;
        e.abort_realign_tick = Dm;
        end_refused(kept, E, text);
        logf("rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no local rewind)",
             Dm, Dm, N);
        clear_cooldown(text);
    } else {
        e.abort_class = 1;
        e.abort_realign_tick = 0;
        end_refused(kept, E, text);
        logf("rb NACK keep-live demote=%u realign_wire=%u live=%u (%s \xE2\x80\x94 no local rewind)", Dm, 0u, N,
             applied ? "no snapshot held at or before it" : "snap never applied");
        raise_cooldown(N + 24, text);
    }
}

}  // namespace rb_episode
