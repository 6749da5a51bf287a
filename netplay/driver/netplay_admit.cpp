// The gate before every guest frame: lockstep admission of the sim tick with the starvation latch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/bisect_traces.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/qnet/qnet_session.h"
#include "psx/savestate.h"
#include "psx/sio.h"

namespace {

QNetSessionStats stats() {
    QNetSessionStats st;
    qnet_session_get_stats(g_np.session, &st);
    return st;
}

int env_number(const char* name, int fallback) {
    return np_env_small_number(std::getenv(name), fallback);
}

// Read once per process, as every switch.
int enter_frames() {
    static const int v = env_number("PSX_NET_STARVATION_ENTER_FRAMES", 4);
    return v;
}
int exit_frames() {
    static const int v = env_number("PSX_NET_STARVATION_EXIT_FRAMES", 3);
    return v;
}
int exit_margin() {
    static const int v = env_number("PSX_NET_STARVATION_EXIT_HR_LEAD", 0);
    return v;
}
int recovery_burst() {
    static const int v = env_number("PSX_NET_STARVATION_RECOVERY_BURST", 0);
    return v;
}

void clear_latch_counters() {
    g_starv.exit_count = 0;
    g_starv.latched = 0;
    g_starv.enter_count = 0;
    g_starv.just_cleared = 0;
}

// A coordinated load applies at the guest's next safe point: the frame runs on the inputs already on
// the ports, without waiting for the peers.
int load_barrier_admit() {
    if (!qnet_session_prepare_local_tip(g_np.session, qnet_session_sim_tick(g_np.session))) {
        np_reassert_pad_wiring();
        return 0;
    }
    g_np.tick_admitted = 1;
    return 1;
}

}  // namespace

int np_env_small_number(const char* text, int fallback) {
    if (!text || !*text) return fallback;
    int v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return fallback;
        v = v * 10 + (*c - '0');
        if (v > 64) return fallback;
    }
    return v;
}

bool np_delay_sync_diag_enabled() {
    static const bool on = [] {
        const char* a = std::getenv("PSX_NET_DELAY_SYNC_DIAG");
        if (a && *a) return *a != '0';
        const char* b = std::getenv("PSX_NET_STARVATION_DIAG");
        return b && *b && *b != '0';
    }();
    return on;
}

// A delay-sync guest whose write is done holds for the host's hash probe. The host plays on after its
// own: a guest that heard of the save late writes at a later tick, and the frame that write waits for
// may need the host's next inputs. A rollback guest plays on too: the file it wrote is compared after,
// and the running game is never replaced by the host's file.
bool np_guest_save_holds() {
    return !g_np.rollback_mode && g_np.barrier_state == NP_BARRIER_SAVE_COORD && g_np.local_slot != 0 &&
           g_np.save_target_hold && !savestate_pending();
}

bool np_correction_admits() {
    const int b = g_np.barrier_state;
    const bool episode_may_run = b == NP_BARRIER_NONE || b == NP_BARRIER_SAVE_COORD || b == NP_BARRIER_SAVE_PROBE ||
                                 b == NP_BARRIER_SAVE_XFER || b == NP_BARRIER_LOAD_PROBE || b == NP_BARRIER_LOAD_XFER;
    return g_np.rollback_mode && episode_may_run && (psx_netplay_rb_active() || psx_netplay_rb_load_pending()) &&
           (!psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending());
}

int np_try_admit_gameplay() {
    // Rollback peers exchange no lockstep confirms: every admission goes through the pacer.
    if (g_np.rollback_mode) return np_try_admit_rollback();
    if (qnet_session_try_admit(g_np.session, qnet_session_sim_tick(g_np.session))) {
        g_np.tick_admitted = 1;
        return 1;
    }
    np_reassert_pad_wiring();
    return 0;
}

int psx_netplay_poll_admit() {
    if (!np_on()) return 1;
    np_pump_session();
    if (!qnet_session_is_running(g_np.session)) {
        sio_netplay_canonicalize_session_pads();
        g_starv = NetplayStarvationLatch{};
        psx_netplay_diag_tick();
        return 0;
    }
    if (!np_content_complete()) return 0;
    if (!g_np.gameplay_open) return 0;
    if (g_np.barrier_state == NP_BARRIER_LOAD_APPLYING) {
        if (!savestate_pending()) return 0;
        if (g_np.tick_admitted) return 1;
        return load_barrier_admit();
    }
    if (g_np.barrier_state == NP_BARRIER_LOAD_READY) {
        if (!g_np.load_applied || !g_np.load_peer_ready || g_np.tick_admitted) return 0;
        if (!np_try_admit_gameplay()) return 0;
        g_np.barrier_state = NP_BARRIER_NONE;
        g_np.load_peer_wait = g_np.load_peer_ready = g_np.load_applied = 0;
        if (g_np.barrier_slot == kNpResyncSlot) {
            std::printf("kestrivel: netplay resynced \xE2\x80\x94 both games go on from the host's\n");
            std::fflush(stdout);
            np_rb_resync_loaded(true);
            return 1;
        }
        std::printf("kestrivel: netplay load slot=%d \xE2\x80\x94 peer ready, resuming lockstep\n", g_np.barrier_slot);
        std::fflush(stdout);
        return 1;
    }
    // A coordinated save waiting for its target tick, or comparing and sending its file, lets a
    // correction replay first: the save touches no machine state after its write. A load's probe and
    // transfer touch none before it is applied: a correction or a realign found meanwhile runs on its
    // own admission too, not the live one, which loads no snapshot and plays no sealed row.
    if (np_correction_admits()) {
        g_np.tick_admitted = 0;
        const int admitted = psx_netplay_rb_try_admit();
        // A load was applied: the guest continues from its resume point, here between frames.
        if (psx_netplay_rb_resume_pending()) psx_netplay_rb_flush_resume();
        if (!admitted) return 0;
        np_rb_produce_local_tip_for_sim(qnet_session_sim_tick(g_np.session));
        return admitted;
    }
    if (g_np.tick_admitted) return 1;
    const uint32_t sim = qnet_session_sim_tick(g_np.session);
    if (g_np.barrier_state == NP_BARRIER_SAVE_COORD) {
        clear_latch_counters();
        np_maybe_stage_target_save();
        if (np_guest_save_holds()) return 0;
        return np_try_admit_gameplay();
    }
    // The pacer decides when a rollback tick waits: no starvation latch on top of it.
    if (g_np.rollback_mode && g_np.barrier_state == NP_BARRIER_NONE) return np_try_admit_rollback();
    if (g_np.barrier_state != NP_BARRIER_NONE || sim < 60) {
        clear_latch_counters();
        return np_try_admit_gameplay();
    }
    const int d = psx_netplay_input_delay();
    if (g_starv.latched) {
        const int lead = psx_netplay_remote_lead();
        if (lead < d + exit_margin()) {
            g_starv.exit_count = 0;
            // The peer may be waiting on this side's confirm of a tick lost with the link.
            qnet_session_resend_unanswered(g_np.session);
            return 0;
        }
        if (++g_starv.exit_count < exit_frames()) return 0;
        g_starv.latched = 0;
        g_starv.exit_count = 0;
        g_starv.latch_logged = 0;
        g_starv.just_cleared = 1;
    }
    if (!np_try_admit_gameplay()) {
        g_starv.just_cleared = 0;
        if (g_starv.enter_count + 1 < enter_frames()) {
            ++g_starv.enter_count;
            return 0;
        }
        g_starv.latched = 1;
        g_starv.enter_count = 0;
        if (!g_starv.latch_logged) {
            if (np_delay_sync_diag_enabled()) {
                std::fprintf(stderr, "kestrivel: delay_sync_starvation latched sim=%u lead=%d D=%d (enter=%d)\n", sim,
                             psx_netplay_remote_lead(), d, enter_frames());
                std::fflush(stderr);
            }
            g_starv.latch_logged = 1;
        }
        return 0;
    }
    g_starv.enter_count = 0;
    if (g_starv.just_cleared) {
        g_starv.just_cleared = 0;
        g_starv.recovery_burst = recovery_burst();
        if (np_delay_sync_diag_enabled()) {
            if (g_starv.recovery_burst > 0)
                std::fprintf(stderr, "kestrivel: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 recovery burst %d\n",
                             sim, psx_netplay_remote_lead(), d, g_starv.recovery_burst);
            else
                std::fprintf(stderr,
                             "kestrivel: delay_sync_starvation cleared sim=%u lead=%d D=%d \xE2\x80\x94 resume 1:1 "
                             "(rebuild input buffer)\n",
                             sim, psx_netplay_remote_lead(), d);
            std::fflush(stderr);
        }
    }
    return 1;
}

int psx_netplay_wait_recv(int ms) { return np_on() ? qnet_session_wait_recv(g_np.session, ms) : 0; }

int psx_netplay_wait_recv_until(uint64_t deadline_ns) {
    return np_on() ? qnet_session_wait_recv_until(g_np.session, deadline_ns) : 0;
}

int psx_netplay_catchup_budget() {
    if (!np_on() || psx_start_bisect_no_catchup()) return 0;
    static const int cap = [] {
        const char* v = std::getenv("PSX_NET_CATCHUP_CAP");
        const int n = np_env_small_number(v, 0);
        return n >= 1 ? n : 0;
    }();
    if (!cap) return 0;
    const int burst = g_starv.recovery_burst > 0 ? g_starv.recovery_burst : 0;
    const int ahead = psx_netplay_remote_lead() - psx_netplay_input_delay();
    const int want = burst > ahead ? burst : ahead;
    return want < cap ? want : cap;
}

int psx_netplay_catchup_consume_frame() {
    if (g_starv.recovery_burst > 0) --g_starv.recovery_burst;
    return g_starv.recovery_burst;
}

int psx_netplay_remote_lead() { return np_on() ? stats().remote_lead : 0; }

int psx_netplay_request_delay(int delay) {
    return np_on() && g_np.local_slot == 0 ? qnet_session_request_delay_change(g_np.session, delay) : 0;
}

int psx_netplay_input_delay() {
    if (!np_on()) return 2;
    const int d = stats().input_delay;
    return d ? d : 2;
}

void np_admit_wait_info(char* buf, size_t size, uint32_t* out_sim, int32_t* out_lead) {
    QNetSessionStats st{};
    char text[96] = "";
    const char* session_tag = "inactive";
    if (np_on()) {
        st = stats();
        session_tag = qnet_admit_stall_name(st.admit_result);
        const auto progress = [&](const char* name) {
            if (st.xfer_size) std::snprintf(text, sizeof text, "%s_%u/%u", name, st.xfer_done_bytes, st.xfer_size);
            else std::snprintf(text, sizeof text, "%s", name);
        };
        switch (g_np.barrier_state) {
        case NP_BARRIER_MC_UPLOAD: progress("mc_upload"); break;
        case NP_BARRIER_MC_PROBE: std::snprintf(text, sizeof text, "mc_probe"); break;
        case NP_BARRIER_MC_XFER: progress("mc_xfer"); break;
        case NP_BARRIER_SAVE_COORD: std::snprintf(text, sizeof text, "save_coord"); break;
        case NP_BARRIER_SAVE_PROBE: std::snprintf(text, sizeof text, "save_probe"); break;
        case NP_BARRIER_SAVE_XFER: progress("save_xfer"); break;
        case NP_BARRIER_LOAD_PROBE: std::snprintf(text, sizeof text, "load_probe"); break;
        case NP_BARRIER_LOAD_XFER: progress("load_xfer"); break;
        case NP_BARRIER_LOAD_APPLYING:
            std::snprintf(text, sizeof text, "%s%s",
                          !savestate_pending() ? "load_apply_done+"
                          : g_starv.latched    ? "load_applying+starv_"
                                               : "load_applying+",
                          session_tag);
            break;
        case NP_BARRIER_LOAD_READY:
            std::snprintf(text, sizeof text, "%s%s",
                          g_np.load_peer_ready  ? "load_ready_admit+"
                          : g_np.load_peer_wait ? "load_ready_wait_peer+"
                                                : "load_ready+",
                          session_tag);
            break;
        default:
            // The host still expects the guest's memory card.
            if (g_np.guest_memcard && g_np.local_slot == 0 && !g_np.card_probe_armed) {
                if (st.xfer_size) std::snprintf(text, sizeof text, "mc_guest_recv_%u/%u", st.xfer_done_bytes, st.xfer_size);
                else std::snprintf(text, sizeof text, "mc_guest_wait");
            }
            break;
        }
        if (g_np.rollback_mode && !text[0] && g_np.gameplay_open) {
            const char* tag = np_sched_admit_stall_tag();
            if (tag && *tag) std::snprintf(text, sizeof text, "%s", tag);
        }
        if (const char* content = np_content_stall_tag()) std::snprintf(text, sizeof text, "%s", content);
    }
    if (buf && size) std::snprintf(buf, size, "%s", text[0] ? text : session_tag);
    if (out_sim) *out_sim = st.sim_tick;
    if (out_lead) *out_lead = st.remote_lead;
}

void psx_netplay_finish_frame() {
    if (!np_on()) return;
    if (g_np.rollback_mode && psx_netplay_rb_is_resimulating()) {
        // A replayed tick: the controller finishes it and arms the next.
        const uint32_t t = qnet_session_sim_tick(g_np.session);
        qnet_session_pump(g_np.session);
        if (qnet_session_is_running(g_np.session)) np_rollback_reconcile_wire();
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_pump();
        psx_netplay_rb_ownership_step();
        // Committed before the tick's snapshot, as a live tick is: the capture resets the dirty records
        // the digest reads. A coordinated load may have replaced the game inside this tick: like a live
        // one, a tick finished while the load applies, or after it until the ticks count again, is not
        // the old timeline's.
        const bool loading =
            g_np.barrier_state == NP_BARRIER_LOAD_APPLYING || g_np.barrier_state == NP_BARRIER_LOAD_READY;
        if (psx_netplay_rb_is_resimulating() && !loading) np_emit_frame_commit(t);
        np_cd_bisect_tick(t);
        psx_netplay_rb_finish_frame();
        np_drain_peer_frame_commits();
        ++g_np.frames_finished;
        g_np.tick_admitted = 0;
        g_np.staged_tick_valid = 0;
        return;
    }
    if (!g_np.tick_admitted) return;
    // The tick is committed to the peers, then the session moves on; the next tick needs a new admission
    // and a new local sample.
    // A frame run to reach a coordinated load's safe point is no lockstep tick: the load resynchronises
    // the session and both machines count again from 0.
    const uint32_t tick = qnet_session_sim_tick(g_np.session);
    if (g_np.barrier_state != NP_BARRIER_LOAD_APPLYING) np_emit_frame_commit(tick);
    np_cd_bisect_tick(tick);
    np_rb_tick_end(tick);
    qnet_session_advance(g_np.session);
    g_np.input_delay = qnet_session_committed_delay(g_np.session);
    ++g_np.frames_finished;
    g_np.tick_admitted = 0;
    g_np.staged_tick_valid = 0;
}
