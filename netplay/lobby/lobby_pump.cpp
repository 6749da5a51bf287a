// The lobby's periodic work, on the main thread once per launcher or emulation frame, and the
// small public functions beside it: host reachability, the host ICE step, the connection, then the
// endpoint advertisement, the LAN beacon and the round trips.
#include <cstdlib>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_reach.h"

namespace {

int s_max_slots = 2;

}  // namespace

int lobby_max_slots() { return s_max_slots; }

int host_relay_send(const char* text) {
    if (!psx_lobby_connected() || !g_lc.in_lobby) return -1;
    send_or_queue(text);
    return 0;
}

extern "C" {

void psx_lobby_pump() {
    lobby_reach_pump_before_service();
    lobby_ice_pump();
    lobby_service();
    lobby_automatch_pump();
    lobby_reach_pump_after_service();
}

const char* psx_lobby_default_url() {
    const char* env = std::getenv("PSX_NET_LOBBY_URL");
    return env && *env ? env : "ws://localhost:8765";
}

void psx_lobby_set_max_slots(int n) { s_max_slots = n < 2 ? 2 : n > 8 ? 8 : n; }

int psx_lobby_online_count() { return g_lc.online_count; }
int psx_lobby_online_get(int i, PsxLobbyOnlinePlayer* player) {
    if (!player || i < 0 || i >= g_lc.online_count) return 0;
    *player = g_lc.online[i];
    return 1;
}

}  // extern "C"
