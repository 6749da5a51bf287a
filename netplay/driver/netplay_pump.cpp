// Pumping a running session, and ending it.
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/qnet/qnet_session.h"

void np_pump() {
    if (np_on()) np_pump_session();
}

void np_pump_session() {
    if (!g_np.session) return;
    qnet_session_pump(g_np.session);
}

void psx_netplay_shutdown() {
    if (g_np.session) {
        qnet_session_send_bye(g_np.session);
        qnet_session_destroy(g_np.session);
        g_np.session = nullptr;
    }
    g_np_host_spectates = 0;
    g_np_port_map_valid = 0;
    g_np = NetplayDriverState{};
    g_starv = NetplayStarvationLatch{};
    psx_netplay_cold_reset();
}

void psx_netplay_cold_reset() {
    np_sim_pad_cache_clear();
    g_starv = NetplayStarvationLatch{};
}
