// Starting a rollback episode: the agreed watermark both machines have confirmed, the choice of the load
// tick below the mismatch, and the begin itself with its refusals. Emulation thread only.

#include <algorithm>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

namespace {

// Tells whether load L must wait because it lies past the tick the peers reported as resolved. A
// frontier of zero means nothing has been reported, so nothing is held back. The call has side
// effects: the first blocked one starts the wait, and np_rb_choose_load_tick and begin_at share
// that one timer.
bool peer_gate_blocks(uint32_t L) {
    if (e.peer_resolved_through == 0) return false;
    if (e.peer_resolved_through >= L) {
        e.past_frontier_sticky = 0;
        return false;
    }
    // The sticky mark blocks whatever the timer says. In this file only a frontier that reaches L,
    // or one that moves forward in apply_peer_resolved, lifts it.
    if (e.past_frontier_sticky) return true;
    if (e.gate_expired) return false;
    const uint64_t now = now_ms();
    if (!e.gate_wait_t0_ms) {
        e.gate_wait_t0_ms = now;
        return true;
    }
    // A wait begun at 1000 ms still blocks at 1499 and opens at 1500. The gate then stays open
    // until advertise or apply_peer_resolved sees progress and re-arms it, so a silent peer costs
    // one wait rather than one for each begin.
    if (now - e.gate_wait_t0_ms > 499) {
        logf("rb peer RESOLVED stall force \xE2\x80\x94 waited %u ms want=%u peer=%u (open begin; NACK recoverable)",
             500u, L, e.peer_resolved_through);
        e.gate_expired = 1;
        e.gate_wait_t0_ms = 0;
        return false;
    }
    return true;
}

bool holdoff_active() {
    if (!e.holdoff_t0_ms) return false;
    const uint64_t now = now_ms();
    // A start time later than now counts as still holding off. Without that first test the
    // unsigned subtraction would wrap to a huge value and end the holdoff at once.
    return now < e.holdoff_t0_ms || now - e.holdoff_t0_ms < 300;
}

// Moves the agreed tick up to the newest held snapshot on the interval without asking the digests
// to confirm it; C is only logged. It is the last resort for when no confirmed tick is usable.
void raise_to_newest_interval(const char* label, uint32_t C) {
    if (!ring_count()) return;
    const uint32_t st = step();
    for (uint32_t t = ring_newest();; --t) {
        if (held(t) && (st == 1 || t % st == 0)) {
            // The first match is the newest candidate, so if the agreed tick is already there or
            // later the walk ends: this path never lowers it.
            if (e.agreed_valid && e.agreed_through >= t) return;
            logf("rb agreed %s %u\xE2\x86\x92%u (hc=%u oldest=%u)", label, e.agreed_valid ? e.agreed_through : 0, t, C,
                 ring_oldest());
            set_agreed(t, t);
            return;
        }
        // The test for zero has to come before the loop's decrement, or the unsigned tick would
        // wrap and the walk would not end.
        if (t == 0 || t <= ring_oldest()) return;
    }
}

}  // namespace

// Passes a resolved tick to the local rollback state and to the peers. The three sends carry the
// same tick, and a repeat does no harm at the receiver, since apply_peer_resolved keeps the
// maximum for each seat.
void advertise(uint32_t t) {
    if (!t || !e.rb) return;
    qnet_rb_set_peer_convergence(e.rb, t);
    if (!session()) return;
    for (int i = 0; i < 3; ++i) qnet_session_send_rb_resolved(session(), t);
    const uint32_t before = e.local_advertised_through;
    e.local_advertised_through = t;
    e.resolved_hb_ms = now_ms();
    // This side has just moved past both its own last report and the peers' frontier, so a wait
    // that ran out for an older tick must not leave the gate open for this one.
    if (t > before && t > e.peer_resolved_through) {
        e.gate_wait_t0_ms = 0;
        e.gate_expired = 0;
    }
}

// Sets the agreed span lo..t. Held snapshots inside it pass as loads in np_rb_choose_load_tick
// without a digest check. There is no monotonic guard here, so callers decide whether the span may
// move back.
void set_agreed(uint32_t t, uint32_t lo) {
    e.agreed_valid = 1;
    e.agreed_through = t;
    e.agreed_span_lo = lo;
}

void agree_committed(uint32_t t, uint32_t lo) {
    // Refusing every older load from a tip the peer may not share left its correction of the tip
    // unfollowed: the games stayed apart until a state resync.
    if (e.guess_epoch != kNone && e.guess_epoch == epoch_id()) {
        // The first guess remembers the agreed tick from before it, so this must run before
        // set_agreed overwrites that. With 100 agreed, a commit at 120 gives floor 100 and tip
        // 120; a further one at 130 raises the tip and leaves the floor at 100. With nothing
        // agreed before, the floor is 0.
        if (e.guess_tip == kNone) e.guess_floor = e.agreed_valid ? std::min(e.agreed_through, t) : 0;
        e.guess_tip = e.guess_tip == kNone ? t : std::max(e.guess_tip, t);
        if (once(&e.guess_logged, e.guess_epoch))
            logf("rb kept tip=%u is a guess until the peer's digests match (loads from %u followed)", t, e.guess_floor);
    }
    set_agreed(t, lo);
}

// Takes a tick whose digests matched. With a guessed tip of 120 and floor 100, a match at 110 only
// lifts the floor to 110, while one at 120 or later ends the guess.
void confirm_guess(uint32_t t) {
    if (e.guess_tip == kNone) return;
    if (t >= e.guess_tip)
        e.guess_tip = kNone;
    else
        e.guess_floor = std::max(e.guess_floor, t);
}

// While the tip is a guess the floor falls back to what was agreed before it: agreed 120 with
// guess floor 100 gives 100. The minimum covers an agreed tick that was since set below the guess
// floor.
uint32_t zombie_floor() { return e.guess_tip == kNone ? e.agreed_through : std::min(e.guess_floor, e.agreed_through); }

// Remembers a correction that could not begin. There is a single slot and the oldest mismatch
// wins, because a replay that starts before it also starts before the later ones: with 50 owed, 60
// is ignored and 40 replaces it. Tick 0 is never owed, as no load lies before it.
void owe_mismatch(uint32_t M, int S) {
    if (!M || (e.owed_mismatch != kNone && e.owed_mismatch <= M)) return;
    e.owed_mismatch = M;
    e.owed_seat = S;
    logf("rb correction owed mismatch=%u slot=%d (begin refused)", M, S);
}

// Only a load strictly before the owed tick pays the debt, since the replay begins at L + 1. For
// an owed mismatch of 50, load 49 settles it and load 50 does not.
void settle_owed(uint32_t L) {
    if (e.owed_mismatch == kNone || L >= e.owed_mismatch) return;
    logf("rb correction owed mismatch=%u replayed from load=%u", e.owed_mismatch, L);
    e.owed_mismatch = kNone;
}

// Tries the owed correction again once nothing else is in progress, or drops it when the digests
// have come to confirm that tick.
void retry_owed() {
    if (e.owed_mismatch == kNone || !e.rb || !session()) return;
    if (hc_confirms(e.owed_mismatch)) {
        logf("rb correction owed mismatch=%u dropped (digests confirm it)", e.owed_mismatch);
        e.owed_mismatch = kNone;
        return;
    }
    const uint32_t N = sim_tick();
    if (active() || e.pending_load_valid || e.live_realign_pending || e.pending_resume_valid || N < e.cooldown_until ||
        e.owed_retry_tick == N)
        return;
    // Marked before the call, so a begin that is refused and owed again is not tried twice within
    // one simulated tick.
    e.owed_retry_tick = N;
    psx_netplay_rb_begin_rewind(e.owed_mismatch, e.owed_seat);
}

// Raises the agreed tick to the newest snapshot that is held, on the interval and confirmed by
// digests, then tells the peers. It does nothing while an episode, a pending load or resume, a
// realign or the holdoff stands, as those may still change which ticks count as agreed.
void advance_agreed_from_hc() {
    if (!e.agreed_valid || !ring() || active() || e.pending_load_valid || e.pending_resume_valid ||
        e.live_realign_pending || holdoff_active() || ring_count() == 0)
        return;
    if (e.agreed_hold_until_ms && now_ms() < e.agreed_hold_until_ms) return;
    const uint32_t C = hc_resolved();
    // The resolved tick is not proof by itself: it must be confirmed too before it can serve as
    // the upper bound.
    if (e.agreed_through >= C || !hc_confirms(C)) return;
    const uint32_t hi = std::min(ring_newest(), C), lo = std::max(ring_oldest(), e.agreed_through + 1);
    for (uint32_t t = hi; t >= lo && t != kNone; --t) {
        if (held(t) && aligned(t) && hc_confirms(t)) {
            logf("rb agreed ADVANCE %u\xE2\x86\x92%u (hc=%u live confirm)", e.agreed_through, t, C);
            set_agreed(t, t);
            confirm_guess(t);
            // Both sides' digests match at or past the fork cap, so the bisect below it has
            // nothing left to look for.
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

// Keeps the agreed tick usable as the ring drops old snapshots. It tries in turn to leave it
// alone, to move it to a confirmed snapshot, and last to force it onto the newest interval
// snapshot.
void heal_agreed_if_aged_out() {
    if (!ring_count()) return;
    qnet_hc_heal_stale_gap(hc());
    const uint32_t C = hc_resolved();
    if (!e.agreed_valid) {
        // Nothing is agreed yet, but a confirmed tick within the ring is enough:
        // np_rb_choose_load_tick then takes its ceiling from the digests.
        if (C >= ring_oldest() && hc_confirms(C)) return;
        raise_to_newest_interval("BOOTSTRAP", C);
        return;
    }
    // One held snapshot at or below the agreed tick is enough to load from, so the agreed tick
    // stays as it is.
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
    // Reached when no confirmed interval snapshot was found. With 100 agreed and a ring that
    // starts at 160, each load would be refused, so an unconfirmed tick is taken. Unlike the step
    // above, it is not advertised to the peers.
    if (e.agreed_through < ring_oldest()) raise_to_newest_interval("HEAL-FORCE", C);
}

// Folds one peer's resolved report into the common frontier. Each seat keeps its highest report
// and the frontier is the lowest of those: seats at 120 and 90 give 90, and a seat still at zero
// holds it at zero.
void apply_peer_resolved(int seat, uint32_t tick) {
    if (!tick) return;
    const uint32_t mask = peer_mask();
    uint32_t combined = tick;
    if (mask) {
        if (seat >= 0 && seat <= 15 && (mask >> seat & 1u)) {
            e.peer_frontier[seat] = std::max(e.peer_frontier[seat], tick);
        } else {
            // A report without a usable seat number is credited to the sole peer, if there is just
            // one.
            const int sole = qnet_rb_quorum_sole_seat(mask);
            if (sole >= 0) e.peer_frontier[sole] = std::max(e.peer_frontier[sole], tick);
        }
        combined = kNone;
        for (int s = 0; s < 8; ++s)
            if (mask >> s & 1u) combined = std::min(combined, e.peer_frontier[s]);
    }
    // The frontier only moves forward, so late or repeated reports change nothing. Real progress
    // also clears the gate's wait, its expiry and the sticky mark.
    if (combined > e.peer_resolved_through && combined != kNone) {
        e.peer_resolved_through = combined;
        e.gate_wait_t0_ms = 0;
        e.gate_expired = 0;
        e.past_frontier_sticky = 0;
    }
    if (e.rb) qnet_rb_set_peer_convergence(e.rb, e.peer_resolved_through);
    // A frontier at or past the tick under verification shows that every peer has settled it, so
    // it stands in for their digest message and the episode goes on to its tip hold.
    if (phase() == rb_verify && e.local_post_sent && e.post_target <= combined && combined != kNone) {
        logf("rb verify accept peer RESOLVED tip=%u (local_post=%u \xE2\x80\x94 POST may have been lost)",
             e.post_target, e.post_target);
        enter_tip_hold(e.post_target);
    }
}

}  // namespace rb_episode

using namespace rb_episode;

// Picks the snapshot to load for mismatch M: 1 with the tick in out, or 0 with out untouched. It
// first works out a ceiling X from the agreed tick, the digests and the peers' frontier, then
// walks down from it to the first held snapshot that passes. It is not a pure query: it may move
// and advertise the agreed tick and may start the peer gate's wait.
int np_rb_choose_load_tick(uint32_t M, uint32_t* out) {
    qnet_hc_heal_stale_gap(hc());
    if (ring_count()) heal_agreed_if_aged_out();
    advance_agreed_from_hc();
    const uint32_t Dr = hc_resolved();
    // D is the resolved tick only when the digests confirm it, otherwise zero, and the tests below
    // read zero as no confirmed tick.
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
    // During the holdoff the agreed tick alone is the ceiling, and confirmed digests may not push
    // it higher. With nothing agreed, the confirmed tick serves, then the peers' frontier; with
    // none of these the walk is skipped and the fallback decides.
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
        // The commit frontier may lag behind the agreed tick during the holdoff; the lower one
        // binds.
        if (holdoff && R != 0 && R < X) {
            if (once(&e.clamp_logged, R))
                logf("rb choose_load clamp %u\xE2\x86\x92%u (commit frontier; tip-hold agreed holdoff)", X, R);
            X = R;
        } else if (!holdoff) {
            // Outside the holdoff the peers' frontier may lift the ceiling: X = 110 with P = 130
            // gives 130. That only widens the search, as the walk still tests each snapshot it
            // meets.
            uint32_t nx, dense = 0;
            if (W != 0 && X < D && P >= D && held(D)) {
                nx = std::max(D, P);
                dense = D;
            } else {
                nx = std::max(X, P);
            }
            if (nx > X) {
                if (once(&e.raise_logged, nx))
                    logf("rb choose_load raise %u\xE2\x86\x92%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)", X,
                         nx, e.agreed_valid ? e.agreed_through : 0, hc_iv, dense, P);
                X = nx;
            }
        }
        if (peer_gate_blocks(X)) {
            // When the gate blocks, the ceiling drops to the peers' frontier, or to this side's
            // newest confirmed interval snapshot if that is later: X = 140, P = 120 and hc_iv =
            // 125 give 125.
            const uint32_t c = std::max(hc_iv, P);
            if (c < X) {
                if (once(&e.peer_clamp_logged, c))
                    logf("rb choose_load clamp %u\xE2\x86\x92%u (peer RESOLVED; hc_iv=%u)", X, c, hc_iv);
                X = c;
            }
        }
        // Every tick from a movie's end while the machines settle is snapshotted, off the interval.
        const RbFmvView fmv = rb_fmv_view();
        const auto settling_snap = [&](uint32_t t) {
            return e.fmv_dense_through != 0 && t >= fmv.media_end && t <= e.fmv_dense_through;
        };
        // The test for M != 0 comes first because M - 1 would wrap for tick 0.
        const bool media_case = M != 0 && np_rb_media_kf_enabled() &&
                                (rb_fmv_tick_unsafe_for_episode(M - 1) || rb_fmv_tick_unsafe_for_episode(M) ||
                                 np_rb_heal().request || np_rb_heal().heal_kf);
        if (media_case && ring_count()) {
            // Into a movie: the movie's own snapshots (its interval, and every tick snapshotted from its
            // first tick through the dense window) are loadable, up to just before the mismatch.
            uint32_t start = std::min(X, M - 1), low = start >= 255 ? start - 255 : 0;
            if (M != 1 && X < M - 1) {
                if (once(&e.media_raise_logged, M))
                    logf("rb choose_load MEDIA-KF raise walk %u\xE2\x86\x92%u (mismatch=%u agreed=%u hc_iv=%u)", start,
                         M - 1, M, e.agreed_valid ? e.agreed_through : 0, hc_iv);
                // The walk may start above the ceiling here, right below the mismatch, and covers
                // at most 256 ticks: for M = 1000 it runs from 999 down to 744, or to the oldest
                // snapshot if that is later.
                start = M - 1;
                low = M - 1 >= 255 ? M - 256 : 0;
            }
            low = std::max(low, ring_oldest());
            const uint32_t u = fmv_media_snap_interval();
            for (uint32_t t = start; t >= low; --t) {
                if (held(t)) {
                    const bool agreed = !e.agreed_valid ? hc_confirms(t) || aligned(t) || settling_snap(t)
                                                        : (t >= e.agreed_span_lo && t <= e.agreed_through) ||
                                                              (aligned(t) && (hc_confirms(t) || P >= t));
                    const bool movie = u < 2 || t % u == 0 ||
                                       (e.fmv_dense_through != 0 && t >= fmv.media_lo && t <= e.fmv_dense_through);
                    if (agreed || (D && t <= D && hc_confirms(t)) || movie) {
                        *out = t;
                        return 1;
                    }
                }
                if (t == 0) break;
            }
            // No snapshot passed the movie's tests, so the looser walk below gets its turn instead
            // of a refusal.
            goto fallback;
        }
        if (M != 0) {
            if (!ring_count() || X < ring_oldest()) goto fallback;
            // The load has to lie before the mismatch however high the ceiling is, since the
            // replay starts at the tick after the load.
            const uint32_t start = std::min(X, M - 1);
            const uint32_t low = std::max(start >= 255 ? start - 255 : 0, ring_oldest());
            for (uint32_t t = start;; --t) {
                if (held(t)) {
                    bool ok;
                    // With a snapshot at every tick there is no interval to respect, so the peers'
                    // frontier vouches for any tick. With an interval, it vouches only for aligned
                    // ones; an off-interval snapshot needs the agreed span or its own digest
                    // match.
                    if (snap_interval() < 2) {
                        ok = !e.agreed_valid || (t >= e.agreed_span_lo && t <= e.agreed_through) || hc_confirms(t) ||
                             P >= t || (D && t <= D && hc_confirms(t));
                    } else if (!e.agreed_valid) {
                        ok = hc_confirms(t) || aligned(t) || settling_snap(t) || (D && t <= D && hc_confirms(t));
                    } else {
                        ok = (t >= e.agreed_span_lo && t <= e.agreed_through) ||
                             (aligned(t) && (hc_confirms(t) || P >= t)) || (D && t <= D && hc_confirms(t));
                    }
                    if (ok) {
                        *out = t;
                        return 1;
                    }
                }
                if (t == 0 || t <= low) break;
            }
            // Once something is agreed, a failed walk is a refusal: falling through would load a
            // snapshot that neither the digests nor the peers vouch for.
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
                // A tick with a matching record ends the walk at once; the first held one is only
                // remembered, and is used when the whole range has no match.
                if (np_rb_media_crc_has(t) || (matched && t <= matched)) return *out = t, 1;
                if (first == kNone) first = t;
            }
            if (t == 0 || t <= low) break;
        }
        if (first != kNone) return *out = first, 1;
    }
    {
        // The snapshot of the mismatched tick holds its play from the misprediction: the replay starts
        // after the load, so only a tick before the mismatch mends it.
        if (M == 0) return 0;
        const uint32_t last = M - 1;
        const uint32_t st = step();
        const uint32_t newest = ring_newest();
        // The first pass stays a full interval below the newest snapshot. With M = 101, an
        // interval of 8 and newest = 96, it starts at 88, and 96 itself is reached only by the
        // last walk.
        uint32_t n = newest >= st ? std::min(last, newest - st) : last;
        if (snap_interval() < 2) {
            for (uint32_t t = n;; --t) {
                if (held(t)) return *out = t, 1;
                if (t == 0) break;
            }
        } else {
            // Rounded down to the interval so that the steps of st land on interval ticks; the
            // test for t < st then stops the walk before it can wrap below zero.
            n -= n % st;
            for (uint32_t t = n;; t -= st) {
                if (held(t)) return *out = t, 1;
                if (t < st) break;
            }
            if (held(0)) return *out = 0, 1;
        }
        // Last resort: any held snapshot before the mismatch, on the interval or not.
        for (uint32_t t = last;; --t) {
            if (held(t)) return *out = t, 1;
            if (t == 0) break;
        }
    }
    return 0;
}

namespace {

// A NACK floor keeps the load the peer refused from being begun again. Held until a commit, a floor at
// the agreed tick refuses every load for good, as no correction is kept while it stands. It goes once
// the agreed tick passes the one the NACK left (the loads start past it), or after a second of play:
// the load is then begun once more, and the peer follows it or refuses it again.
void release_nack_floor() {
    if (!e.nack_floor) return;
    const char* why = nullptr;
    // The later of the two ticks counts: with a floor of 100 and 108 agreed when the NACK came,
    // the floor goes only when 109 or later is agreed.
    if (e.agreed_valid && e.agreed_through > std::max(e.nack_floor, e.nack_floor_agreed))
        why = "the agreed tick passed it";
    else if (sim_tick() >= e.nack_floor_tick + kNackFloorHold)
        why = "held a second";
    if (!why) return;
    logf("rb peer NACK floor %u released (%s)", e.nack_floor, why);
    e.nack_floor = 0;
    e.floor_logged = kNone;
}

// A new episode for mismatch M, no episode running.
int begin_at(uint32_t M, int S) {
    // Returns 1 with the episode open, or 0 when refused. The checks run in order: refusals that
    // need no load, the choice of L, its adjustments, the checks on the final L, then the target
    // T. A refusal for lack of a load, for the holdoff or for the peer gate is recorded as owed;
    // the others are only counted.
    const uint32_t N = sim_tick();
    uint32_t rt = 0;
    // Waiting reports are taken in first, so that the load choice and the gate below see the
    // peers' latest frontier.
    while (qnet_session_take_rb_resolved(session(), &rt))
        apply_peer_resolved(qnet_session_rb_last_take_from(session()), rt);
    RbHealState& heal = np_rb_heal();
    if (psx_netplay_rb_platform_fork_accepted(M)) {
        // Stored as M + 1 so that a refusal at tick 0 differs from a stored zero.
        if (heal.accepted_refusal_logged != M + 1) {
            heal.accepted_refusal_logged = M + 1;
            logf(
                "rb begin REFUSED mismatch=%u \xE2\x80\x94 \xC2\xA7"
                "115 platform fork already accepted",
                M);
        }
        heal.request = false;
        e.refused++;
        return 0;
    }
    const bool kf = np_rb_media_kf_enabled();
    const bool kf_exempt = kf && (np_rb_media_kf_episode() || heal.request || heal.heal_kf || heal.platform_nondet);
    if (np_rb_fmv_refuses_begin(M, e.chain != 0, kf_exempt)) {
        e.refused++;
        return 0;
    }
    // A chained episode, a requested heal and the platform_nondet state go ahead in spite of the
    // cooldown.
    if (N < e.cooldown_until && !e.chain && !heal.request && !heal.platform_nondet) {
        if (once(&e.cooldown_logged, N))
            logf("rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u", M, N, e.cooldown_until,
                 e.bl_mismatch_streak);
        e.refused++;
        return 0;
    }
    // Both may lift a limit that would refuse the load, so they have to run before one is chosen.
    retire_unreachable_fork_cap();
    release_nack_floor();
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
        // The cap stands in for the mismatch, which makes the load fall below it: a cap of 200
        // with M = 260 searches from 199 down. Each lower cap thus moves the load further back.
        if (e.nack_floor && e.nack_floor >= L) {
            if (once(&e.floor_logged, L))
                logf(
                    "rb choose_load refuse load=%u \xE2\x89\xA4 peer NACK floor %u (fork cap %u \xE2\x80\x94 no "
                    "mutually-loadable "
                    "snap)",
                    L, e.nack_floor, e.fork_cap);
        } else if (L < e.fork_cap) {
            if (once(&e.fork_logged, L)) logf("rb choose_load bisect load=%u (< fork cap %u)", L, e.fork_cap);
            ok = true;
        } else if (once(&e.fork_logged, e.fork_cap + 0x80000000u)) {
            logf(
                "rb choose_load refuse load=%u \xE2\x89\xA5 fork cap %u (no provably-safe snap below the mismatched "
                "baseline)",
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
        // Repeats for the same mismatch are only counted; the count is logged when the mismatch
        // changes or a begin gets through.
        if (M == e.refused_mismatch) {
            e.refused_similar++;
        } else {
            if (e.refused_similar)
                logf("rb begin REFUSED (+%u similar for mismatch=%u)", e.refused_similar, e.refused_mismatch);
            e.refused_similar = 0;
            logf(
                "rb begin REFUSED mismatch=%u slot=%d \xE2\x80\x94 no confirmed snap (ring count=%u oldest=%u "
                "newest=%u hc=%u "
                "agreed=%u)",
                M, S, cnt, oldest, newest, hc_resolved(), e.agreed_valid ? e.agreed_through : 0);
            e.refused_mismatch = M;
        }
        owe_mismatch(M, S);
        return 0;
    }
    const uint32_t P = e.peer_resolved_through;
    // Moves the load up to the newest held snapshot the peers have already resolved. With L = 100,
    // P = 118 and M = 130 it looks from 118 down to 101; ticks at or below the NACK floor stay
    // excluded.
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
    // Runs after the forced load and overrides it: a chain goes on from the tick right before the
    // mismatch. skip_snap lets that stand even with no snapshot held there.
    if (e.chain && M != 0 && (e.skip_snap || held(M - 1))) {
        if (L != M - 1)
            logf("rb ownership force load %u\xE2\x86\x92%u (chain tip; skip-snap=%d)", L, M - 1, e.skip_snap);
        L = M - 1;
    }
    // Checked only now, because each step above may have moved L.
    if (!within_reach(L)) {
        if (once(&e.reach_logged, L))
            logf("rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 beyond the inputs still held (newest=%u)", M, L,
                 newest_tick());
        e.refused++;
        return 0;
    }
    if (rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(M)) {
        if (!kf) {
            const RbFmvView v = rb_fmv_view();
            logf("rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 FMV media-range load (lo=%u hi=%u settle_until=%u)",
                 M, L, v.media_lo, v.media_hi, v.settle_until);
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
        if (once(&e.defer_logged, N))
            logf("rb begin DEFER mismatch=%u load=%u frontier=%u \xE2\x80\x94 tip-hold agreed holdoff", M, L, R);
        owe_mismatch(M, S);
        return 0;
    }
    const uint32_t hc_floor = hc_confirms(hc_resolved()) ? hc_resolved() : 0;
    // The gate is asked first, so its wait advances even when this side's digests already cover L
    // and the begin goes ahead anyway.
    if (peer_gate_blocks(L) && hc_floor < L) {
        if (once(&e.defer_logged, N))
            logf("rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer RESOLVED", M, L,
                 e.peer_resolved_through, hc_floor);
        owe_mismatch(M, S);
        return 0;
    }
    if (e.refused_similar)
        logf("rb begin REFUSED (+%u similar for mismatch=%u)", e.refused_similar, e.refused_mismatch);
    e.refused_similar = 0;
    e.refused_mismatch = kNone;
    // The target is never before the load. T equal to L is an empty span: the state is loaded and
    // no tick is replayed.
    uint32_t T = std::max(L, qnet_rb_suggest_target(e.rb, M, N));
    const char* suffix = "";
    if (e.chain) {
        T = std::max(T, e.chain_frontier);
        suffix = " ownership-chain";
    }
    // The forced load is used up here, and the episode stops being a chain. The light mark set in
    // its place travels in the flags of send_begin.
    if (forced) {
        e.chain = 0;
        e.peer_ahead_light = 1;
        e.peer_ahead_force_load = 0;
        suffix = "";
    }
    if (T > L + kMaxSpan) {
        logf("rb begin SPAN CAP mismatch=%u load=%u target %u\xE2\x86\x92%u (max_span=%u)%s", M, L, T, L + kMaxSpan,
             kMaxSpan, suffix);
        T = L + kMaxSpan;
    }
    const bool eligible = rb_post_fmv_heal_eligible();
    bool heal_kf = false;
    if (heal.request && eligible) {
        // Counts heals in a row for the same mismatch; a different one starts again at 1. The
        // first three go ahead, and the fourth drops the heal and sets a cooldown of 600 ticks.
        heal.loop_count = heal.loop_fork == M && heal.loop_count ? heal.loop_count + 1 : 1;
        heal.loop_fork = M;
        if (heal.loop_count > 3) {
            logf(
                "rb DESYNC \xE2\x80\x94 post-FMV heal loop storm fork=%u (%u\xC3\x97) \xE2\x80\x94 tip+1 platform "
                "nondet; "
                "\xC2\xA7"
                "114 keep-live KF stream, cooldown %u ticks",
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
            logf("rb begin post-FMV heal KF CAP target %u\xE2\x86\x92%u (apply-only; mismatch=%u load=%u loop=%u)", T,
                 L, M, L, heal.loop_count);
        heal_kf = true;
        heal.fork_tick = M;
        heal.request = false;
        e.chain = 0;
        e.chain_frontier = 0;
        e.peer_ahead_light = 0;
        // A heal replays nothing, so the target becomes the load and the chain's frontier no
        // longer counts.
        T = L;
    }
    if (!e.chain && !heal_kf && seat_count() == 2 && T > M) {
        // The replay ends at the newest tick the peer's own inputs are here for: waiting for the peer
        // to play and send the rest held live play for a round trip. The ticks after it play on live.
        uint32_t held_through = L;
        QNetHistFrame f{};
        while (held_through < T && np_rb_input_row(other_seat(), held_through + 1, &f) && f.valid && !f.invented)
            ++held_through;
        // The cut applies only if the peer's real inputs reach the mismatch. With L = 100, M = 105
        // and T = 112, inputs held through 108 make the target 108; held only through 103, the
        // target stays 112, since a shorter replay would not correct M.
        if (held_through >= M && held_through < T) {
            logf("rb begin target %u\xE2\x86\x92%u (the peer's inputs are here through it)", T, held_through);
            T = held_through;
        }
    }
    e.epoch++;
    // The low three bits carry the local seat, so begins made on two seats at once get different
    // ids: counter 5 on seat 1 gives 41.
    const uint32_t E = (e.epoch << 3) | (uint32_t(local_seat()) & 7);
    const bool unsafe = rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(T);
    const uint8_t flags =
        e.agreed_valid && !heal_kf && !unsafe &&
                qnet_rb_is_light_tip_candidate_ex(L, T, e.agreed_through, qnet_rb_get_light_tip_max_depth(e.rb))
            ? 1
            : 0;
    e.last_begin_mismatch = M;
    open_episode(E, M, L, T, S, true, flags);
    timing_episode_begin();
    pacer_boundary();
    clear_episode_wire_state();
    const bool safe = !rb_fmv_tick_unsafe_for_episode(L) && !rb_fmv_tick_unsafe_for_episode(M);
    const bool media = kf && (heal_kf || rb_want_heal_kf(M, L) || (eligible && safe));
    heal.heal_kf = media && (heal_kf || (eligible && safe));
    // Must come before send_begin, which reads this mark to set the keyframe flag.
    np_rb_media_kf_mark(media);
    e.snap_applied = e.empty_span_pending = e.needs_advance = 0;
    e.catchup_cap = T;
    // The rows must be sealed before export_local_seals, which sends nothing for an unsealed
    // episode.
    qnet_rb_seal_inputs(e.rb, L, T);
    e.nack.valid = 0;
    e.seal_wait_ms = now_ms();
    send_begin(M, T, uint8_t((qnet_rb_get_corr_flags(e.rb) & 1) | (media ? 4 : 0)));
    export_local_seals();
    logf(
        "rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d (snaps=%u %u..%u "
        "local_slot=%d)",
        E, M, L, T, S, unsigned(qnet_rb_get_corr_flags(e.rb) & 1), media ? 1 : 0, heal.heal_kf ? 1 : 0, ring_count(),
        ring_oldest(), ring_newest(), g_np.local_slot);
    // With every peer row here the baseline phase starts at once, and it takes up stashed
    // baselines itself. Otherwise the episode stays in its seal phase, and baselines that arrived
    // before the begin are applied now.
    if (peer_rows_here())
        enter_awaiting_baseline();
    else
        apply_stashed_baseline();
    return 1;
}

}  // namespace

// The entry for a detected misprediction at tick M by seat S. A running episode is first asked to
// extend its tip; only a tip hold can give way to a new episode. Returns nonzero when the
// correction was taken up.
int psx_netplay_rb_begin_rewind(uint32_t M, int S) {
    if (!e.rb || !session()) return 0;
    if (active()) {
        const int taken = psx_netplay_rb_tip_extend(M, S);
        if (taken) return taken;
        if (!tip_holding()) return 0;
        const int32_t corr = qnet_rb_get_corrected_slot(e.rb);
        // The same seat, or one that is not known, keeps the hold. The quiet time starts over, so
        // the hold does not end as quiet while corrections still come in.
        if (S < 0 || corr < 0 || S == corr) {
            e.tip_hold_block_quiet = 1;
            e.tip_hold_quiet_t0_ms = 0;
            return 0;
        }
        logf("rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \xE2\x80\x94 tip-hold commit", corr, S,
             M);
        tip_commit();
        logf("rb tip-hold yielded \xE2\x80\x94 begin fresh episode mismatch=%u slot=%d", M, S);
        // The commit may itself leave an episode running, and begin_at needs none to be.
        if (active()) return 0;
    }
    const uint32_t owed = e.owed_mismatch;
    // The latest load that could mend the owed tick is the one right before it. Once that is
    // beyond the held inputs no replay can mend it, so the debt is dropped.
    if (owed != kNone && (hc_confirms(owed) || !within_reach(owed - 1))) {
        logf("rb correction owed mismatch=%u dropped (%s)", owed,
             hc_confirms(owed) ? "digests confirm it" : "beyond the inputs still held");
        e.owed_mismatch = kNone;
    } else if (owed != kNone && owed < M) {
        // A load after the owed mismatch would keep the tick it mispredicted for good.
        logf("rb begin mismatch %u\xE2\x86\x92%u (a correction owed before it)", M, owed);
        // If the owed correction is refused again, the new mismatch is still tried below; the owed
        // one stays recorded, as it is the older.
        if (begin_at(owed, e.owed_seat)) return 1;
    }
    return begin_at(M, S);
}
