// Pumping a running session, and ending it.
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_session.h"

namespace {

void pump_lobby() {
    if (g_np.ice_transport || psx_lobby_connected()) psx_lobby_pump();
    drain_lobby_signals();
}

}  // namespace

void np_bye_at_exit() {
    if (g_np.session) qnet_session_send_bye(g_np.session);
}

void np_pump() {
    if (!np_on()) return;
    if (g_np.rollback_mode && psx_netplay_rb_is_resimulating()) {
        // Replayed ticks keep the wire moving and nothing else: no agreement, barrier or diagnostics work,
        // and the controller is pumped by the replayed tick's own end.
        pump_lobby();
        qnet_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        return;
    }
    np_pump_session();
    psx_netplay_diag_tick();
}

void np_pump_session() {
    if (!g_np.session) return;
    pump_lobby();
    qnet_session_pump(g_np.session);
    if (qnet_session_state_busy(g_np.session))
        for (int i = 0; i < 12; ++i) qnet_session_pump(g_np.session);
    np_drain_peer_frame_commits();
    if (g_np.rollback_mode) psx_netplay_rb_pump();
    // Nothing else happens before the machines agree on their content.
    if (!np_content_pump()) return;
    np_barrier_pump();
}

void psx_netplay_shutdown() {
    np_diag_close();
    np_leave_sandboxes();
    if (g_np.session) {
        qnet_session_send_bye(g_np.session);
        qnet_session_destroy(g_np.session);
        g_np.session = nullptr;
    }
    np_sched_unbind();
    psx_netplay_rb_unbind();
    g_np_host_spectates = 0;
    g_np_port_map_valid = 0;
    np_fallback_notices_end();
    CPUState* const cpu = g_np.cpu;
    g_np = NetplayDriverState{};
    g_netplay_match_live = 0;
    g_np.cpu = cpu;
    g_starv = NetplayStarvationLatch{};
    psx_netplay_cold_reset();
}

void psx_netplay_cold_reset() {
    np_sim_pad_cache_clear();
    g_starv = NetplayStarvationLatch{};
}
