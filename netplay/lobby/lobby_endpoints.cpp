// Endpoint texts of a room: whether the server relays the input, the netplay bind and peer
// endpoints derived from the join record, and the public-address test.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

// Works out from g_lc.join where the game socket binds and which peer it sends to.
// fill_peer_bind_from_join first asks using_server_input_relay, then chooses by ICE hub, relay,
// host or guest, and rewrites both texts on each call. Caps, role, counts and endpoints must
// therefore be set before it. A missing port reads as zero, which means no usable endpoint.
int port_after_colon(const char* text) {
    const char* c = text ? std::strrchr(text, ':') : nullptr;
    if (!c || !c[1]) return 0;
    return std::atoi(c + 1);
}

}  // namespace

int endpoint_port_is_zero(const char* text) { return port_after_colon(text) == 0; }

int endpoint_is_public_ipv4(const char* text) {
    if (!text || !*text) return 0;
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text || !colon[1]) return 0;
    const long port = std::strtol(colon + 1, nullptr, 10);
    if (port < 1 || port > 65535) return 0;
    const size_t len = size_t(colon - text);
    if (len > 127) return 0;
    char addr[128];
    std::memcpy(addr, text, len);
    addr[len] = '\0';
    int o[4], n = 0;
    const char* p = addr;
    for (; n < 4; ++n) {
        if (*p < '0' || *p > '9') return 0;
        int v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            // Checked after each digit, so a long run of digits is refused before the int can
            // overflow.
            if (v > 255) return 0;
        }
        o[n] = v;
        if (n < 3 && *p++ != '.') return 0;
    }
    if (*p) return 0;
    // Refuses 0, loopback, the 10 block, and multicast and reserved space from 224 up; the next
    // line refuses link-local and the other private blocks.
    if (o[0] < 1 || o[0] > 223 || o[0] == 10 || o[0] == 127) return 0;
    if ((o[0] == 169 && o[1] == 254) || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168)) return 0;
    return 1;
}

int using_server_input_relay() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (j.host_transport || j.ice_transport) return 0;
    if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
    // The same endpoint for both sides means a relay in between, unless it is this player's own
    // game endpoint.
    if (j.host_endpoint[0] && j.guest_endpoint[0] && !endpoint_port_is_zero(j.host_endpoint) && !endpoint_port_is_zero(j.guest_endpoint) &&
        !std::strcmp(j.host_endpoint, j.guest_endpoint))
        return !g_lc.game_endpoint[0] || std::strcmp(g_lc.game_endpoint, j.host_endpoint) != 0;
    return 0;
}

void fill_peer_bind_from_join() {
    PsxLobbyJoinInfo& j = g_lc.join;
    const int relay = j.host_transport ? 0 : using_server_input_relay();
    // A host alone has player_count 1, so the seats decide: with four seats, players is 4 and no
    // single peer is set.
    const int players = j.player_count >= 2 ? j.player_count : j.seat_count;
    const bool many = g_lc.is_host && players > 2 && !relay;
    // Cleared first because some branches below set no peer.
    j.bind_endpoint[0] = j.peer_endpoint[0] = '\0';
    auto set = [](char* out, const char* text) { std::snprintf(out, 64, "%.63s", text); };
    if (j.ice_hub) {
        set(j.bind_endpoint, "0.0.0.0:0");
    } else if (relay) {
        set(j.bind_endpoint, "0.0.0.0:0");
        if (!endpoint_port_is_zero(j.host_endpoint)) set(j.peer_endpoint, j.host_endpoint);
        else if (!endpoint_port_is_zero(j.guest_endpoint)) set(j.peer_endpoint, j.guest_endpoint);
    } else if (g_lc.is_host) {
        set(j.bind_endpoint, g_lc.game_endpoint);
        if (!many && !j.host_transport && !endpoint_port_is_zero(j.guest_endpoint)) set(j.peer_endpoint, j.guest_endpoint);
    } else {
        set(j.bind_endpoint, players > 2 ? "0.0.0.0:0" : g_lc.game_endpoint);
        set(j.peer_endpoint, j.host_endpoint);
    }
}
