// The driver's state record and the queries through which the rest of the program asks what the
// match is doing; every query answers "off" while no session is active.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/log.h"

NetplayDriverState g_np;
NetplayStarvationLatch g_starv;
int g_np_port_of_slot[3] = {-1, -1, -1};
int g_np_port_map_valid = 0;
int g_np_host_spectates = 0;
uint32_t g_np_peer_seats = 0;
char g_np_diag_arch[24] = "off";
int g_np_diag_configured = 0;
int g_np_diag_player_count = 0;
int g_np_diag_max_players = 0;

bool np_on() { return g_np.active && g_np.session; }

int psx_netplay_is_running() { return np_on() && qnet_session_is_running(g_np.session) ? 1 : 0; }

const char* psx_netplay_transport_name() {
    if (!np_on()) return "none";
    return g_np.ice_hub ? "ice_hub" : g_np.ice_transport ? "ice" : "lan";
}

int psx_netplay_ice_failed() {
    return np_on() && g_np.ice_transport && qnet_session_ice_state(g_np.session) == 5 ? 1 : 0;
}

int psx_netplay_link_gave_up() {
    return np_on() && (g_np.ice_transport || g_np.ice_hub) ? qnet_session_ice_gave_up(g_np.session) : 0;
}

int psx_netplay_is_spectator() { return g_np.session && g_np.spectator ? 1 : 0; }
int psx_netplay_host_spectates() { return g_np.session && g_np.host_spectates ? 1 : 0; }
int psx_netplay_local_slot() { return np_on() ? g_np.local_slot : -1; }

int psx_netplay_local_port() {
    if (!np_on() || g_np.spectator || g_np.local_slot > 2) return -1;
    if (g_np_port_map_valid) return g_np_port_of_slot[g_np.local_slot];
    return g_np.host_spectates ? g_np.local_slot - 1 : g_np.local_slot;
}

int psx_netplay_input_player() { return np_on() ? g_np.input_player : 0; }
int psx_netplay_seat_count() { return np_on() ? g_np.seat_count : 0; }
int psx_netplay_in_load_barrier() { return np_on() && g_np.barrier_state != 0 ? 1 : 0; }

uint32_t psx_netplay_barrier_progress() {
    if (!np_on()) return 0;
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    const uint32_t parts[] = {uint32_t(g_np.barrier_state),
                              st.xfer_size,
                              st.xfer_done_bytes,
                              st.probe_replied,
                              st.inbound_mask,
                              uint32_t(g_np.save_target_hold),
                              uint32_t(g_np.save_write_acked),
                              uint32_t(g_np.load_peer_wait),
                              uint32_t(g_np.load_peer_ready),
                              uint32_t(g_np.load_applied),
                              st.sim_tick};
    return qnet_checksum(parts, sizeof parts);
}

int psx_netplay_consume_load_apply_failed() {
    const int v = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return v;
}

uint32_t psx_netplay_peer_seats() { return g_np_peer_seats; }

int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
    return np_on() && qnet_session_peer_disconnected(g_np.session, timeout_ms) ? 1 : 0;
}

int psx_netplay_peer_said_goodbye() {
    if (!np_on() || !g_np.session) return 0;
    QNetSessionStats st{};
    qnet_session_get_stats(g_np.session, &st);
    return st.bye ? 1 : 0;
}

void psx_netplay_touch_peer_liveness() {
    if (np_on()) qnet_session_touch_peer_liveness(g_np.session);
}

uint32_t np_liveness_from_text(const char* text) {
    // An outage of up to five seconds (a wireless hiccup, a router's reconnect) is ridden out: its silence
    // lasts longer by the link's delay and the second between the datagrams a quiet side still sends. A
    // player gone is not waited for long.
    if (!text || !*text) return 7000;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*end && v >= 500 && v <= 60000) return uint32_t(v);
    platform::log_error("PSX_NET_LIVENESS_MS=%s is not a number of milliseconds from 500 to 60000: 7000 is used", text);
    return 7000;
}

uint32_t psx_netplay_running_liveness_timeout_ms() {
    if (!np_on()) return np_liveness_from_text(nullptr);
    // No rollback pacer exists to hold a boot or capture stall tag: only the first ticks are exempt.
    if (qnet_session_sim_tick(g_np.session) < 48) return 0;
    static const uint32_t s_cached = np_liveness_from_text(std::getenv("PSX_NET_LIVENESS_MS"));
    return s_cached;
}
