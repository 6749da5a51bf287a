// The post-movie heal of the rollback controller: when heal keyframe episodes are wanted, the request
// from the driver's fork recovery, the sticky window after a heal, the platform-nondeterministic state
// with its keyframe stream, and accepting the platform's fork when the same fork keeps coming back.
#include <algorithm>
#include <cstdio>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rb_media_kf.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_hash_confirm.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"

namespace {

// Serves two purposes: the ceiling for saturating sums and the "nothing logged yet" mark of
// s_sticky_hold_logged.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// The interval and the sticky length are counted in sim ticks. The cap is compared after the
// increment, so six stream rewinds at one stale fork may start and the seventh attempt accepts the
// fork instead.
constexpr uint32_t kStreamInterval = 16, kSticky = 300, kStreamCap = 6, kLoopStorm = 4;

RbHealState s_heal;
uint32_t s_sticky_hold_logged = kAllOnes;

bool bound() { return g_np.session != nullptr; }
// Without a session the clock reads 0, so a non-zero sticky_until then counts as still open in the
// tests against it.
uint32_t sim_now() { return bound() ? qnet_session_sim_tick(g_np.session) : 0; }

// Testing against the remaining headroom avoids a wrap: 0xFFFFFFF0 + 300 gives 0xFFFFFFFF rather
// than a small tick that would close a window at once.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > kAllOnes - b ? kAllOnes : a + b; }

void raise_sticky(uint32_t end, uint32_t fork, uint32_t tip) {
    // The window can be lengthened here but not shortened; a later heal with an earlier end leaves
    // the old end standing.
    s_heal.sticky_until = std::max(s_heal.sticky_until, end);
    platform::log_raw("kestrivel: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u \xE2\x80\x94 re-heal + invent hold)\n",
                      s_heal.sticky_until, fork, tip);
}

}  // namespace

RbHealState& np_rb_heal() { return s_heal; }

void np_rb_heal_reset() {
    s_heal = RbHealState{};
    s_sticky_hold_logged = kAllOnes;
}

bool rb_want_heal_kf(uint32_t M, uint32_t L) {
    if (!np_rb_media_kf_enabled()) return false;
    // The FMV-unsafe test covers a playing movie and the desync hold as well as the movie's window.
    if (rb_fmv_tick_unsafe_for_episode(L) || rb_fmv_tick_unsafe_for_episode(M)) return true;
    // request covers the rewind about to begin, heal_kf the heal episode already running, so a new
    // begin during a heal stays a heal.
    return s_heal.request || s_heal.heal_kf;
}

// The desync hold decides first, then the stretch after the movie, then the sticky window. The
// stretch ends at the later of media_end + 364 and lockstep_until + 64, inclusive: with media_end
// 1000 and lockstep_until 1350 the candidates are 1364 and 1414, so tick 1414 still qualifies.
bool rb_post_fmv_heal_eligible() {
    if (!np_rb_media_kf_enabled() || psx_netplay_rb_fmv_media_active()) return false;
    const RbFmvView v = rb_fmv_view();
    if (v.desync_hold) return true;
    const uint32_t sim = sim_now();
    if (v.media_end && !v.released) {
        if (!bound()) return true;
        const uint32_t base = v.media_end + 364;
        const uint32_t l2 = v.lockstep_until + 64 > base ? v.lockstep_until + 64 : base;
        if (sim <= l2) return true;
    }
    return sim < s_heal.sticky_until;
}

int psx_netplay_rb_post_fmv_heal_eligible() { return rb_post_fmv_heal_eligible() ? 1 : 0; }

// Unlike the eligibility test, this looks at neither the switch nor a playing movie, just at the
// window's end.
int psx_netplay_rb_post_fmv_heal_sticky() { return sim_now() < s_heal.sticky_until ? 1 : 0; }

// Zero means that no fork has been accepted, so tick 0 is not reported as one.
int psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
    return s_heal.accepted_fork != 0 && tick == s_heal.accepted_fork ? 1 : 0;
}

// Raises a flag and starts nothing itself; rb_want_heal_kf reads it. The window is the same as in
// rb_post_fmv_heal_eligible and has to be kept in step with it.
void psx_netplay_rb_request_post_fmv_heal_kf() {
    if (!np_rb_media_kf_enabled() || psx_netplay_rb_fmv_media_active()) return;
    const RbFmvView v = rb_fmv_view();
    const uint32_t sim = sim_now();
    bool window = v.desync_hold || sim < s_heal.sticky_until;
    if (!window && v.media_end && !v.released) {
        const uint32_t base = v.media_end + 364;
        window = !bound() || sim <= std::max(v.lockstep_until + 64, base);
    }
    if (!window) return;
    // Heals that keep looping at one fork are not the cure outside the platform-nondeterministic state.
    if (s_heal.loop_count >= kLoopStorm && !s_heal.platform_nondet) return;
    s_heal.request = true;
    platform::log_raw("kestrivel: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
                      "platform=%d)\n",
                      s_heal.sticky_until, s_heal.loop_count, s_heal.platform_nondet ? 1 : 0);
}

// Inside the window the hold depends on remote_lead being positive; without a session there are no
// statistics to ask, so the hold stands. The window is half open: at t equal to sticky_until it is
// over.
int rb_post_fmv_heal_sticky_invent_hold(uint32_t t) {
    if (t >= s_heal.sticky_until) return 0;
    if (!bound()) return 1;
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    return st.remote_lead > 0 ? 1 : 0;
}

void np_rb_platform_nondet_clear(const char* reason) {
    // Makes repeated calls silent: the line is logged when at least one of the four fields was
    // set. The sticky window and the desync hold are left to the caller.
    if (!s_heal.platform_nondet && !s_heal.keep_tick && !s_heal.kf_next_sim && !s_heal.kf_stream_count) return;
    s_heal.platform_nondet = false;
    s_heal.keep_tick = 0;
    s_heal.kf_next_sim = 0;
    s_heal.kf_stream_count = 0;
    // The literal is split after \xA7 because a hex escape takes in all hex digits that follow,
    // and 114 would become part of it.
    platform::log_raw("kestrivel: rb \xC2\xA7" "114 platform nondet cleared (%s)\n",
                      reason ? reason : "FMV DESYNC invent-hold cleared");
}

// Needs a streak of at least 16. Matching cores before the fork prove nothing about it, so the
// window closes once sim is past fork_tick: with a fork at 500, sim 500 still holds and 501
// clears.
void np_rb_heal_sticky_on_rematch(uint32_t sim, uint32_t streak) {
    if (!s_heal.sticky_until || streak <= 15) return;
    if (s_heal.fork_tick == 0 || s_heal.fork_tick < sim) {
        s_heal.sticky_until = 0;
        s_heal.fork_tick = 0;
        s_heal.loop_count = s_heal.loop_fork = 0;
        platform::log_raw("kestrivel: rb post-FMV heal sticky cleared (%s)\n", "cores rematched");
        return;
    }
    // Limits the hold line to one for repeated calls at the same tick.
    if (s_sticky_hold_logged != sim) {
        s_sticky_hold_logged = sim;
        platform::log_raw("kestrivel: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u \xE2\x80\x94 need walk past "
                          "fork before clear)\n",
                          sim, s_heal.fork_tick);
    }
}

// Pins the tip, arms the desync hold and opens the sticky window. With tip 1000 and fork and live
// both 0, live and fork_tick become 1000, sticky and lockstep reach 1300, and the stream may first
// act at 1016. kf_stream_count is left alone, so heals that come back here still add up toward the
// cap.
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
    s_heal.platform_nondet = true;
    if (!live) live = tip;
    if (tip) {
        s_heal.keep_tick = tip;
        np_rb_fmv_arm_desync_hold(std::max(live, 1u));
        const uint32_t end = saturating_add(tip, kSticky);
        s_heal.fork_tick = fork ? fork : tip;
        np_rb_fmv_raise_lockstep_until(end);
        raise_sticky(end, s_heal.fork_tick, tip);
    } else {
        // Without a tip the old keep_tick stays and lockstep is not raised; a known fork still
        // opens the sticky window.
        np_rb_fmv_arm_desync_hold(std::max(live, 1u));
        if (fork) {
            s_heal.fork_tick = fork;
            raise_sticky(saturating_add(fork, kSticky), fork, tip);
        }
    }
    s_heal.loop_count = 0;
    s_heal.request = false;
    s_heal.heal_kf = false;
    s_heal.kf_next_sim = live + kStreamInterval;
    np_rb_clear_cooldown("\xC2\xA7" "114 platform nondet");
    platform::log_raw("kestrivel: rb \xC2\xA7" "114 platform nondet keep-live pin=%u fork=%u live=%u \xE2\x80\x94 invent off "
                      "until rematch; KF stream iv=%u (%s)\n",
                      s_heal.keep_tick, fork, live, kStreamInterval, reason ? reason : "?");
}

// Ends the healing: the hash confirmation is primed after the later of both ticks, while
// accepted_fork keeps the fork itself. With through 1039 and fork 1001, confirmation is primed
// after 1039 and 1001 is the tick later recognised as accepted.
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason) {
    if (through || fork) {
        qnet_hc_prime_after(&g_np.hash_confirm, std::max(through, fork));
        s_heal.accepted_fork = fork ? fork : through;
    }
    s_heal.request = false;
    s_heal.heal_kf = false;
    s_heal.kf_stream_count = 0;
    np_rb_platform_nondet_clear(reason);
    if (s_heal.sticky_until) {
        // Closed outright, without the rematch streak that np_rb_heal_sticky_on_rematch asks for.
        s_heal.sticky_until = 0;
        s_heal.fork_tick = 0;
        platform::log_raw("kestrivel: rb post-FMV heal sticky cleared (%s)\n", reason ? reason : "?");
    }
    psx_netplay_rb_clear_fmv_desync_hold(reason);
    psx_netplay_hc_fork_recovery_clear();
    platform::log_raw("kestrivel: rb \xC2\xA7" "115 platform fork accepted through=%u fork=%u (%s) \xE2\x80\x94 invent "
                      "unlocked; no re-heal for this tip+1\n",
                      through, fork, reason ? reason : "?");
}

// Runs on the seat with slot 0 or below, at most one attempt per interval. A mismatch is peeked
// at, not taken, so the same fork can show up again at the next attempt.
void np_rb_platform_kf_stream_step() {
    if (!s_heal.platform_nondet && !psx_netplay_rb_fmv_desync_hold()) return;
    if (!np_rb_media_kf_enabled() || !bound() || np_rb_episode_running()) return;
    if (qnet_session_state_busy(g_np.session)) return;
    if (g_np.local_slot > 0) return;
    const uint32_t sim = sim_now();
    if (sim < s_heal.kf_next_sim) return;
    uint32_t F = 0, local = 0, peer = 0;
    if (!qnet_hc_peek_mismatch(&g_np.hash_confirm, &F, &local, &peer)) {
        s_heal.kf_next_sim = sim + kStreamInterval;
        return;
    }
    if (F == 0) F = std::max(sim, 1u);
    // F may be moved to sim below; acceptance must still name the tick that the hash confirmation
    // reported.
    const uint32_t reported = F;
    if (F == s_heal.accepted_fork) {
        s_heal.kf_next_sim = sim + kStreamInterval;
        return;
    }
    // The known fork, or the tick right after the pin, is a repeat. With keep_tick 1000, a
    // mismatch at 1001 and sim 1040, the rewind is begun for 1040 instead of 1001.
    if (F == s_heal.fork_tick || (s_heal.keep_tick && F == s_heal.keep_tick + 1)) {
        if (F < sim) {
            platform::log_raw("kestrivel: rb \xC2\xA7" "115 KF stream ride host tip fork=%u\xE2\x86\x92%u sim=%u (stale "
                              "tip+1)\n",
                              F, sim, sim);
            F = sim;
        }
        if (++s_heal.kf_stream_count > kStreamCap) {
            platform::log_raw("kestrivel: rb \xC2\xA7" "115 KF stream CAP fork=%u count=%u sim=%u \xE2\x80\x94 accept "
                              "platform tip+1\n",
                              F, s_heal.kf_stream_count, sim);
            rb_post_fmv_platform_accept(std::max(s_heal.keep_tick, sim ? sim - 1 : 0), reported,
                                        "KF stream limit at stale tip+1");
            return;
        }
    } else {
        // A different fork is a new problem and gets the full number of attempts.
        s_heal.kf_stream_count = 0;
    }
    // Set directly, past the loop limit of the request function, and before the rewind begins so
    // that it can be opened as a heal.
    s_heal.request = true;
    s_heal.loop_count = 0;
    s_heal.kf_next_sim = sim + kStreamInterval;
    platform::log_raw("kestrivel: rb \xC2\xA7" "114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; "
                      "stream=%u)\n",
                      F, F, sim, s_heal.kf_stream_count);
    psx_netplay_rb_begin_rewind(F, g_np.seat_count >= 2 ? 1 : 0);
}
