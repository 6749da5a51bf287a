// The media timeline of the rollback controller and the FMV queries of the driver and the pacer.
#include "netplay/driver/netplay_rb_fmv.h"

#include <algorithm>
#include <cstdio>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/gpu.h"
#include "psx/mdec.h"

namespace {

// These are counted in simulation ticks. For a movie that ends at 1000, settle runs to 1024,
// lockstep lasts until at least 1180, and the wait for matching cores gives up at 1300.
constexpr uint32_t kSettle = 24, kLockMin = 180, kLockMax = 300, kGrace = 64, kUnmatchedGrace = 128;
// The tests compare with streak > kStreak, so 15 confirmed ticks are one too few and 16 are
// enough; hence the kStreak + 1 in the log lines.
constexpr uint32_t kStreak = 15, kHoldExpiry = 600, kCooldown = 600;

// The timeline has three stages: was_in_fmv while media plays, then a nonzero media_end_sim with
// released false while lockstep waits for the cores, then released. Several queries run the update
// within one tick, so the update must be repeatable at the same sim without counting or logging
// twice.
struct FmvState {
    bool was_in_fmv;
    uint32_t media_lo, media_hi;  // 0: unset
    // The range checks go by this flag, so a range that starts at tick 0 still counts.
    bool media_lo_set;
    // Zero means no movie has ended yet, and the update then skips the whole settle and lockstep
    // part.
    uint32_t media_end_sim;
    uint32_t settle_until, lockstep_until;
    bool released;
    uint32_t confirm_seen, streak;
    bool desync_hold;
    uint32_t desync_arm_sim;
    uint32_t extend_logged;
    bool extend_logged_valid;
    uint32_t heartbeat_logged;
};
FmvState s_fmv;

RbFmvInputs live_inputs() {
    RbFmvInputs in{};
    in.bound = g_np.session != nullptr;
    in.sim = in.bound ? qnet_session_sim_tick(g_np.session) : 0;
    in.depth24 = gpu_display_is_depth24() != 0;
    in.mdec = mdec_recently_active(8) != 0;
    in.xa = cdrom_xa_stream_active() != 0;
    // The details of the mismatch are dropped; the timeline needs just the yes or no.
    uint32_t mt = 0, ml = 0, mp = 0;
    in.mismatch_pending = qnet_hc_peek_mismatch(&g_np.hash_confirm, &mt, &ml, &mp);
    in.confirms_media_end = s_fmv.media_end_sim && qnet_hc_confirm_through(&g_np.hash_confirm, s_fmv.media_end_sim);
    in.resolved_through = qnet_hc_resolved_through(&g_np.hash_confirm);
    return in;
}

bool media_plays(const RbFmvInputs& in) { return in.depth24 || in.mdec || in.xa; }

// Ends the hold together with what may stand beside it, the platform_nondet mark and the cooldown.
// lockstep_until is left alone, so lockstep can outlast the hold.
void clear_hold(const char* reason) {
    s_fmv.desync_hold = false;
    s_fmv.desync_arm_sim = 0;
    np_rb_platform_nondet_clear(reason);
    platform::log_raw("kestrivel: rb FMV DESYNC invent-hold cleared (%s)\n", reason ? reason : "?");
    np_rb_clear_cooldown(reason ? reason : "FMV DESYNC invent-hold cleared");
}

// The time limit does not apply while platform_nondet is set. Otherwise a hold armed at 1000 ends
// at the first check with sim at 1600 or later.
void expire_hold(const RbFmvInputs& in) {
    if (s_fmv.desync_hold && !np_rb_heal().platform_nondet && in.sim >= s_fmv.desync_arm_sim + kHoldExpiry)
        clear_hold("invent-hold expired (no rematch)");
}

// Ends the wait for the cores but keeps lockstep on for a grace period. With a movie end at 1000,
// a match found at 1180 gives lockstep until 1244; no match by 1300 gives 1428, plus a desync hold
// and a cooldown until 1900.
void release(uint32_t sim, const char* how, bool unmatched) {
    s_fmv.lockstep_until = std::max(s_fmv.lockstep_until, sim + kGrace);
    s_fmv.released = true;
    const uint32_t cap = s_fmv.media_end_sim + kLockMax;
    if (unmatched) {
        s_fmv.lockstep_until = std::max(s_fmv.lockstep_until, sim + kUnmatchedGrace);
        s_fmv.desync_hold = true;
        s_fmv.desync_arm_sim = sim;
        np_rb_raise_cooldown(sim + kCooldown, "FMV lockstep MAX unmatched (cores never confirmed)");
        platform::log_raw("kestrivel: rb DESYNC \xE2\x80\x94 FMV lockstep MAX unmatched sim=%u streak=%u cap=%u \xE2\x80\x94 "
                          "invent/begin held until cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / "
                          "netplay save\n",
                          sim, s_fmv.streak, cap, kStreak + 1, kHoldExpiry);
    } else {
        np_rb_request_promote_sweep();
    }
    // The literal is split before 113 because a hex escape takes in every hex digit that follows
    // it, and would otherwise swallow those three.
    platform::log_raw("kestrivel: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
                      "promote_sweep%s; %s)\n",
                      sim, s_fmv.streak, cap, s_fmv.lockstep_until, kGrace, how,
                      unmatched ? "DESYNC hold \xE2\x80\x94 invent off until rematch"
                                : "invent off through unlock_grace \xC2\xA7" "113");
}

}  // namespace

bool np_rb_fmv_media_kf() { return np_rb_media_kf_enabled(); }

// Expiry is counted from this tick. The hold by itself keeps the lockstep window open, whatever
// lockstep_until says.
void np_rb_fmv_arm_desync_hold(uint32_t tick) {
    s_fmv.desync_hold = true;
    s_fmv.desync_arm_sim = tick;
}

void np_rb_fmv_raise_lockstep_until(uint32_t tick) { s_fmv.lockstep_until = std::max(s_fmv.lockstep_until, tick); }

// Marks the timeline as inside a movie even if no source is playing at the moment. The next update
// then either carries on with the media or takes the movie-end branch, which starts a new settle
// and lockstep.
void np_rb_fmv_note_episode_load(uint32_t tick) {
    if (!s_fmv.was_in_fmv) {
        s_fmv.was_in_fmv = true;
        platform::log_raw("kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                          np_rb_media_kf_enabled() ? 1 : 0);
    }
    if (!s_fmv.media_lo_set || s_fmv.media_lo > tick) {
        s_fmv.media_lo = tick;
        s_fmv.media_lo_set = true;
    }
    s_fmv.media_hi = std::max(s_fmv.media_hi, tick);
}

void rb_fmv_update(const RbFmvInputs& in) {
    const uint32_t sim = in.sim;
    if (media_plays(in)) {
        if (!s_fmv.was_in_fmv) {
            s_fmv.was_in_fmv = true;
            s_fmv.media_lo = sim;
            s_fmv.media_lo_set = true;
            platform::log_raw("kestrivel: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                              np_rb_media_kf_enabled() ? 1 : 0);
            // A tip still held when the movie starts is committed here, on the entry step alone,
            // so that it does not stay open into the media.
            if (in.bound && psx_netplay_rb_tip_holding()) {
                platform::log_raw("kestrivel: rb FMV mid TipHold \xE2\x80\x94 tip-hold commit through=%u\n",
                                  psx_netplay_rb_episode_target());
                np_rb_tip_hold_commit();
            }
        }
        s_fmv.media_hi = std::max(s_fmv.media_hi, sim);
        // A rewind can bring sim below the recorded start, so the range grows downwards as well as
        // upwards.
        if (!s_fmv.media_lo_set || s_fmv.media_lo > sim) {
            s_fmv.media_lo = sim;
            s_fmv.media_lo_set = true;
        }
        if (in.bound && sim % 32 == 0 && sim != s_fmv.heartbeat_logged) {
            s_fmv.heartbeat_logged = sim;
            CdromDebugSnapshot cd{};
            cdrom_debug_snapshot(&cd);
            platform::log_raw("kestrivel: rb FMV media sim=%u depth24=%d mdec=%d xa=%d fmv_pend=%d cd_reading=%d "
                              "mode=%02x present_pend=%d\n",
                              sim, in.depth24 ? 1 : 0, in.mdec ? 1 : 0, in.xa ? 1 : 0, mdec_source_active() ? 1 : 0,
                              int(cd.reading), unsigned(cd.mode), gpu_depth24_present_hold_tick() ? 1 : 0);
        }
        return;
    }
    if (s_fmv.was_in_fmv) {
        s_fmv.was_in_fmv = false;
        s_fmv.media_end_sim = sim;
        s_fmv.media_hi = std::max(s_fmv.media_hi, sim);
        // Confirmation starts over for this movie. With confirm_seen at 0, the max below makes
        // counting begin at the new media end, not at ticks confirmed earlier.
        s_fmv.streak = 0;
        s_fmv.confirm_seen = 0;
        s_fmv.released = false;
        s_fmv.settle_until = sim + kSettle;
        s_fmv.lockstep_until = sim + kLockMin;
        if (in.bound) qnet_hc_prime_after(&g_np.hash_confirm, sim);
        platform::log_raw("kestrivel: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u "
                          "confirm=%u (no invent through lockstep MIN \xE2\x80\x94 covers loading tip+1; hc primed)\n",
                          s_fmv.settle_until, s_fmv.lockstep_until, s_fmv.lockstep_until, sim + kLockMax, kStreak + 1);
        return;
    }
    if (!s_fmv.media_end_sim) return;
    // A pending mismatch throws away the whole streak. Once released, it also skips the rematch
    // steps below, so a hold cannot be cleared on this pass.
    if (in.mismatch_pending) {
        s_fmv.streak = 0;
        if (s_fmv.released) return;
    } else if (in.confirms_media_end) {
        // Adds just the newly resolved ticks. With the end at 1000, resolved 1005 gives a streak
        // of 5 and 1016 brings it to 16; a second call at 1016 adds 0.
        const uint32_t from = std::max(s_fmv.confirm_seen, s_fmv.media_end_sim);
        // The subtraction is unsigned: a resolved tick behind the starting point would wrap to a
        // huge streak and pass for a match.
        if (in.resolved_through >= from) {
            s_fmv.streak += in.resolved_through - from;
            s_fmv.confirm_seen = in.resolved_through;
        }
    }
    // The streak goes on counting after release, which is how a hold set by an unmatched release
    // can still end early.
    if (s_fmv.released) {
        if (s_fmv.desync_hold && s_fmv.streak > kStreak) {
            char why[64];
            std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", s_fmv.streak, sim);
            clear_hold(why);
        }
        np_rb_heal_sticky_on_rematch(sim, s_fmv.streak);
        return;
    }
    const uint32_t end = s_fmv.media_end_sim;
    if (sim < end + kLockMin) return;
    if (sim < end + kLockMax) {
        if (s_fmv.streak <= kStreak) {
            // Extends by one tick at a time, since the window test is sim < lockstep_until: at
            // 1200 the limit becomes 1201. A match can therefore release on the very next update.
            s_fmv.lockstep_until = std::min(end + kLockMax, sim + 1);
            if (!s_fmv.extend_logged_valid || s_fmv.extend_logged != sim) {
                s_fmv.extend_logged_valid = true;
                s_fmv.extend_logged = sim;
                platform::log_raw("kestrivel: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n",
                                  s_fmv.lockstep_until, sim, s_fmv.streak);
            }
            return;
        }
        release(sim, "; cores matched", false);
        return;
    }
    const bool unmatched = s_fmv.streak <= kStreak;
    release(sim, unmatched ? "; MAX unmatched" : "; MAX", unmatched);
}

// While media plays, the keyframe setting alone decides, even if a desync hold stands.
bool rb_fmv_defer_window(const RbFmvInputs& in) {
    if (media_plays(in)) return !np_rb_fmv_media_kf();
    return s_fmv.desync_hold || in.sim < s_fmv.settle_until;
}

// Unlike the defer window, playing media closes this one to invention whether or not media
// keyframes are enabled.
bool rb_fmv_lockstep_window(const RbFmvInputs& in) {
    if (in.depth24 || in.mdec) return true;
    if (in.xa || s_fmv.desync_hold) return true;
    if (rb_post_fmv_heal_sticky_invent_hold(in.sim)) return true;
    return in.sim < s_fmv.lockstep_until;
}

// The values are matched to RbFmvView by position, so the order here must follow its declaration;
// two swapped uint32_t fields would still compile.
RbFmvView rb_fmv_view() {
    return {s_fmv.was_in_fmv,      s_fmv.released,     s_fmv.desync_hold,    s_fmv.media_lo,
            s_fmv.media_hi,        s_fmv.media_end_sim, s_fmv.settle_until,  s_fmv.lockstep_until,
            s_fmv.streak,          s_fmv.desync_arm_sim};
}

void np_rb_fmv_reset() { s_fmv = FmvState{}; }

void rb_fmv_tick_settle() {
    if (!g_np.rollback_mode) return;
    rb_fmv_update(live_inputs());
}

// Reads the sources without moving the timeline.
int psx_netplay_rb_fmv_media_active() {
    if (!g_np.rollback_mode) return 0;
    return media_plays(live_inputs()) ? 1 : 0;
}

int psx_netplay_rb_fmv_defer_rewind() {
    if (!g_np.rollback_mode) return 0;
    const RbFmvInputs in = live_inputs();
    // The update runs before the expiry check, so a rematch in this tick clears the hold under its
    // own reason. The window is tested last because it reads what both may change.
    rb_fmv_update(in);
    expire_hold(in);
    return rb_fmv_defer_window(in) ? 1 : 0;
}

int psx_netplay_rb_lockstep_no_invent() {
    if (!g_np.rollback_mode) return 0;
    const RbFmvInputs in = live_inputs();
    rb_fmv_update(in);
    expire_hold(in);
    return rb_fmv_lockstep_window(in) ? 1 : 0;
}

int psx_netplay_rb_fmv_settle_active() {
    if (!g_np.rollback_mode) return 0;
    const RbFmvInputs in = live_inputs();
    rb_fmv_update(in);
    // Without a session there is no tick to compare, so a settle limit that has been set counts as
    // active.
    return in.bound ? (in.sim < s_fmv.settle_until ? 1 : 0) : (s_fmv.settle_until ? 1 : 0);
}

int psx_netplay_rb_fmv_desync_hold() {
    if (g_np.rollback_mode) expire_hold(live_inputs());
    return s_fmv.desync_hold ? 1 : 0;
}

void psx_netplay_rb_clear_fmv_desync_hold(const char* reason) {
    if (s_fmv.desync_hold) clear_hold(reason);
}

// During a movie or a hold every tick is unsafe. Afterwards the range is inclusive at both ends:
// media from 1000 to 1200 with settle until 1224 rejects 1000 through 1224 and lets 999 and 1225
// pass.
int rb_fmv_tick_unsafe_for_episode(uint32_t t) {
    if (s_fmv.was_in_fmv || s_fmv.desync_hold) return 1;
    uint32_t w = 0;
    if (s_fmv.media_lo_set)
        w = std::max(s_fmv.media_hi + kSettle, s_fmv.settle_until);
    else if (s_fmv.media_end_sim)
        w = s_fmv.settle_until;
    else
        return 0;
    if (s_fmv.media_end_sim + kSettle > w) w = s_fmv.media_end_sim + kSettle;
    return s_fmv.media_lo <= t && t <= w ? 1 : 0;
}

int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick) {
    if (np_rb_fmv_media_kf() || !g_np.rollback_mode) return 0;
    const RbFmvInputs in = live_inputs();
    rb_fmv_update(in);
    expire_hold(in);
    return rb_fmv_tick_unsafe_for_episode(tick);
}

int psx_netplay_rb_fmv_unlock_grace_active() {
    if (!g_np.session) return s_fmv.released && s_fmv.lockstep_until ? 1 : 0;
    return s_fmv.released && qnet_session_sim_tick(g_np.session) < s_fmv.lockstep_until ? 1 : 0;
}

bool np_rb_fmv_refuses_begin(uint32_t mismatch, bool chain, bool keyframe_exempt) {
    if (!g_np.rollback_mode) return false;
    const RbFmvInputs in = live_inputs();
    rb_fmv_update(in);
    expire_hold(in);
    // A chained or keyframe-exempt begin gets past this gate but still faces the media-range check
    // below when media keyframes are off.
    if (rb_fmv_lockstep_window(in) && !chain && !keyframe_exempt) {
        platform::log_raw("kestrivel: rb begin REFUSED mismatch=%u \xE2\x80\x94 FMV lockstep (no tip episode; admit "
                          "waits for wire)%s\n",
                          mismatch, s_fmv.desync_hold ? " [DESYNC hold]" : "");
        return true;
    }
    if (!np_rb_fmv_media_kf() && rb_fmv_tick_unsafe_for_episode(mismatch)) {
        platform::log_raw("kestrivel: rb begin REFUSED mismatch=%u \xE2\x80\x94 FMV media-range (lo=%u hi=%u "
                          "settle_until=%u; no episode into media)\n",
                          mismatch, s_fmv.media_lo, s_fmv.media_hi, s_fmv.settle_until);
        return true;
    }
    return false;
}
