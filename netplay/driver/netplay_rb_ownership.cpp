// Ownership after verify: a matched tip either chains into another replay toward the confirmed frontier,
// holds at the tip, or hands play back to the live game. Emulation thread only.

#include <algorithm>
#include <cstdlib>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_episode_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_input_history.h"
#include "netplay/qnet/qnet_rollback.h"
#include "netplay/qnet/qnet_session.h"

namespace rb_episode {

namespace {

// Both bounds are inclusive, and a value outside them is replaced by the fallback, not clamped:
// with bounds 0 to 64 and fallback 2, "65" gives 2. Trailing characters also give the fallback.
// The variable is read on each call.
uint32_t env_range(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || n < long(lo) || n > long(hi)) return fallback;
    return uint32_t(n);
}

void commit_now(uint32_t tip, uint32_t span_lo) {
    e.episode_count++;
    agree_committed(tip, span_lo);
    qnet_hc_prime_after(hc(), tip);
    advertise(tip);
    pacer_boundary();
}

// Closes the episode by whichever way its state allows, settling a heal first. With suppress set,
// it also keeps new ownership chains away for a while.
void exit_to_live(uint32_t tip, uint32_t F, const char* reason, bool suppress) {
    logf("rb ownership Live tip=%u frontier=%u (%s) \xE2\x80\x94 no TipHold", tip, F, reason);
    RbHealState& heal = np_rb_heal();
    if (heal.heal_kf) {
        // The mismatch that opened the last episode is the better fork; the heal's stored one
        // serves when there is none.
        const uint32_t fork = e.last_begin_mismatch != kNone ? e.last_begin_mismatch : heal.fork_tick;
        heal.heal_kf = false;
        // A replay that got past the pinned tick ends in acceptance, otherwise the platform state
        // is entered anew. With keep_tick 1000, tip 1000 enters again and tip 1017 accepts.
        if (heal.platform_nondet && heal.keep_tick && heal.keep_tick < tip)
            rb_post_fmv_platform_accept(tip, fork, "heal Live past platform keep");
        else
            rb_post_fmv_platform_nondet_enter(tip, fork, tip, "post-FMV heal KF Live");
    }
    drop_stashed_begin_of(epoch_id());
    // The hop count and origin belong to one chain; left standing, they would use up the budget of
    // the next.
    e.catchup_cap = e.chain_hops = e.chain_origin = 0;
    if (tip_holding()) {
        finalize_tip_hold();
    } else if (active()) {
        if (enter_tip_hold(tip))
            finalize_tip_hold();
        else {
            // The episode state refuses tip hold outside verify: commit without it.
            commit_now(tip, tip);
            note_commit(epoch_id());
            if (session())
                for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(session(), epoch_id(), 0, tip, 0, 0, 3, 0);
            end_episode_state();
            free_pin();
        }
    } else {
        // No episode is active, so there is no state to end and no pin to free; the commit alone
        // remains.
        commit_now(tip, tip);
    }
    if (suppress) {
        const uint32_t ticks = env_range("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48);
        const uint32_t ms = env_range("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800);
        // The two limits are independent and 0 leaves one out. With the defaults and tip 1000,
        // chains are held back until a tip of 1048 and until 800 ms have passed, whichever comes
        // later.
        e.chain_suppress_tip = ticks ? tip + ticks : 0;
        e.chain_suppress_ms = ms ? now_ms() + ms : 0;
        logf("rb ownership chain suppress until tip=%u +%ums (from tip=%u)", e.chain_suppress_tip, ms, tip);
    }
}

}  // namespace

// Decides what follows a verified tip. The special exits for a light episode and a heal come
// first, so neither can chain; then the distance to the confirmed frontier chooses between another
// replay and live play.
void ownership_on_post_match(uint32_t tip) {
    const uint32_t F = psx_netplay_rb_confirmed_frontier(tip + 1);
    const uint32_t min_ahead = np_rb_chain_min_ahead(uint32_t(std::max(g_np.input_delay, 0)));
    if (e.peer_ahead_light) {
        // Cleared before leaving, so it applies to this one episode.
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
    // Strictly greater: with min_ahead 6 and tip 1000, a frontier of 1007 may chain while 1006
    // falls through to the live exit below.
    if (F > tip + min_ahead) {
        const uint64_t now = now_ms();
        if (e.chain_suppress_tip && tip >= e.chain_suppress_tip) e.chain_suppress_tip = 0;
        if (e.chain_suppress_ms && now >= e.chain_suppress_ms) e.chain_suppress_ms = 0;
        // Each limit was zeroed above once it expired, so one still running is enough to suppress.
        // The exit passes false, because renewing the window here could put off chaining again and
        // again.
        if (e.chain_suppress_tip || e.chain_suppress_ms) {
            logf("rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \xE2\x86\x92 Live", tip, F,
                 min_ahead, e.chain_suppress_tip);
            exit_to_live(tip, F, "chain suppress", false);
            return;
        }
        const uint32_t max_hops = env_range("PSX_RB_CHAIN_MAX_HOPS", 0, 64, 2);
        const uint32_t max_ticks = env_range("PSX_RB_CHAIN_MAX_TICKS", 1, 512, 48);
        // An origin of 0 means no chain has started, which gives span 0. With origin 1000 and tip
        // 1050 the span is 50 and exceeds the default of 48. A hop limit of 0 turns the hop test
        // off, not the span test.
        const uint32_t span = e.chain_origin ? tip - e.chain_origin : 0;
        if ((max_hops && e.chain_hops >= max_hops) || (e.chain_origin && span >= max_ticks)) {
            logf(
                "rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u max_ticks=%u) \xE2\x86\x92 "
                "Live",
                tip, F, e.chain_hops, span, max_hops, max_ticks);
            exit_to_live(tip, F, "chain budget", true);
            return;
        }
        const uint32_t E = epoch_id();
        e.episode_count++;
        // The load tick is capped at the tip, so the agreed range cannot start after its end.
        set_agreed(tip, std::min(load_tick(), tip));
        qnet_hc_prime_after(hc(), tip);
        advertise(tip);
        note_commit(E);
        drop_stashed_begin_of(E);
        if (session())
            for (int i = 0; i < 3; ++i) qnet_session_send_rb_sync(session(), E, 0, tip, 0, 0, 3, 0);
        // The pin taken for verify is reused when it is exactly the tip; otherwise a new one is
        // captured. If that fails, the chain still goes on, but without skip_snap.
        if (e.pin_valid && e.pin_tick == tip) {
            e.auth_snap_through = std::max(e.auth_snap_through, tip);
            logf("rb ownership chain keep verify pin tip=%u bytes=%zu", tip, e.pin_size);
        } else if (!pin_from_cpu(tip)) {
            logf("rb ownership chain tip=%u \xE2\x80\x94 CPU pin FAILED (skip-snap disabled)", tip);
        }
        end_episode_state();
        // Set after the old episode state has ended, and just for a pin at this very tip; any
        // other pin would start the next replay from the wrong tick.
        e.skip_snap = e.pin_valid && e.pin_tick == tip;
        e.bl_mismatch_streak = e.fork_streak = 0;
        e.fork_cap = 0;
        e.nack_floor = 0;
        // Kept from the first hop on, so the span measures the whole chain and not the last hop.
        if (!e.chain_origin) e.chain_origin = tip;
        e.chain_hops++;
        if (g_np.local_slot > 0) {
            logf("rb ownership chain tip=%u frontier=%u \xE2\x80\x94 wait FOLLOW (slot %d; skip-snap pin=%d hop=%u)",
                 tip, F, g_np.local_slot, e.skip_snap, e.chain_hops);
            // Slots above 0 do not open the next episode themselves; a begin that arrived early is
            // applied now.
            apply_stashed_begin();
            return;
        }
        // Both fields are set around the begin call and cleared after it, whether it succeeds or
        // is refused, so a later ordinary rewind is not taken for a chain.
        e.chain_frontier = F;
        e.chain = 1;
        logf(
            "rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \xE2\x80\x94 no TipHold; "
            "skip-snap "
            "pin=%d hop=%u)",
            tip, F, tip + 1, e.skip_snap, e.chain_hops);
        const int seat = seat_count() == 1 ? local_seat() : other_seat();
        if (!psx_netplay_rb_begin_rewind(tip + 1, seat)) {
            logf("rb ownership chain begin refused tip=%u \xE2\x80\x94 play continues live", tip);
            // Nothing will use the pin shortcut or the chain budget now, so both are dropped
            // before play goes on live.
            e.skip_snap = 0;
            e.catchup_cap = e.chain_hops = e.chain_origin = 0;
        }
        e.chain = 0;
        e.chain_frontier = 0;
        return;
    }
    // The frontier is ahead, but by no more than min_ahead: too little for another episode, so
    // live play covers the rest.
    if (tip < F) {
        logf("rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 Live (confirmed ahead)", tip, F,
             min_ahead);
        exit_to_live(tip, F, "final confirmed ahead", true);
        return;
    }
    // A verified tip is committed at once and play runs on: holding it while a held pad might still
    // extend the episode held live play for 400 ms to 2 s. A later misprediction is corrected by an
    // episode of its own.
    logf("rb ownership final tip=%u frontier=%u min_ahead=%u \xE2\x86\x92 Live (verified tip)", tip, F, min_ahead);
    exit_to_live(tip, F, "verified tip", false);
}

}  // namespace rb_episode

using namespace rb_episode;

// The default is at least 6 and grows with the delay: 2 to 7 give 6, 10 gives 9. Delays below 2
// are handled apart because delay - 1 would wrap at 0 and win the max.
uint32_t np_rb_chain_min_ahead(uint32_t delay) {
    return env_range("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, delay < 2 ? 6 : std::max<uint32_t>(6, delay - 1));
}

// Extends a running replay toward confirmed input, so that one episode can cover what would
// otherwise need a chain.
void psx_netplay_rb_ownership_step() {
    if (!session() || phase() != rb_replay) return;
    const uint32_t sim = sim_tick(), T = target_tick();
    const uint32_t F = psx_netplay_rb_confirmed_frontier(sim + 1);
    if (F <= std::max(sim, T)) return;
    // The end is held to 23 ticks past the seal base, and to catchup_cap when that is non-zero.
    // With base 1000, target 1010 and frontier 1040 it is 1023; a cap of 1015 makes it 1015.
    uint32_t end = std::min(F, qnet_rb_get_seal_base_tick(e.rb) + 23);
    if (e.catchup_cap && e.catchup_cap < end) end = e.catchup_cap;
    if (end <= T) return;
    const int seat = seat_count() == 1 ? local_seat() : other_seat();
    QNetHistFrame tmp{};
    // Both seats' rows are requested for each added tick before the target moves; the copies in
    // tmp are not used. With a single seat, both calls ask for the same row.
    for (uint32_t t = T + 1; t <= end; ++t) {
        np_rb_input_row(seat, t, &tmp);
        np_rb_input_row(local_seat(), t, &tmp);
    }
    if (qnet_rb_can_extend_target(e.rb, end)) {
        logf("rb ownership extend sim=%u target %u\xE2\x86\x92%u frontier=%u", sim, T, end, F);
        psx_netplay_rb_tip_extend(end, seat);
    } else {
        logf("rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will chain)", sim, T, end,
             F);
    }
}

// Counts the ticks left that are both confirmed and inside the episode: at sim 1000, with frontier
// 1010 and target 1006, the answer is 6. Once sim reaches the target it is 0, however far the
// frontier is.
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
