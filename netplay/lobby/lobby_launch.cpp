// The server's "launch": the join record is updated from it and the transport of the match is
// decided; an accepted launch is left pending for the launcher and the netplay driver, a refused
// one leaves its reason code in the last-error text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

bool is_private_ipv4(const char* h) {
    int a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(h, "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4) return false;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool is_loopback(const char* h) { return !std::strncmp(h, "127.", 4) || !std::strcmp(h, "::1") || !std::strcmp(h, "localhost"); }

// The relay endpoint as this client can reach it: a loopback or public host the server named is
// replaced by the address this client reaches the server at.
void rewrite_relay_endpoint(char* relay) {
    const char* colon = std::strrchr(relay, ':');
    if (!colon || colon == relay || !colon[1]) return;
    const long port = std::strtol(colon + 1, nullptr, 10);
    if (port < 1 || port > 65535) return;
    char h[128];
    std::snprintf(h, sizeof h, "%.*s", int(colon - relay) > 127 ? 127 : int(colon - relay), relay);
    if (is_private_ipv4(h)) return;
    const char* replacement = nullptr;
    const char* peer = g_lc.peer_address;
    const bool url_host_usable = g_lc.host[0] && !is_loopback(g_lc.host);
    if (peer[0] && (is_private_ipv4(peer) || is_loopback(peer))) replacement = peer;
    else if (is_loopback(h) && url_host_usable) replacement = g_lc.host;
    if (!replacement || !std::strcmp(replacement, h)) return;
    char updated[200];
    const int n = std::snprintf(updated, sizeof updated, "%s:%ld", replacement, port);
    if (n >= 1 && n <= 63) std::fprintf(stderr, "psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", relay, updated);
    std::snprintf(relay, 64, "%.63s", updated);
}

void accept_launch() {
    g_lc.join.error[0] = '\0';
    g_lc.launch_pending = 1;
    g_lc.launch_started = 1;
    lobby_rtt_close_waiting_room();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(1);
    g_lc.advert_state = 0;
    g_lc.advert_deadline_ms = 0;
}

void refuse_launch(const char* code) {
    psx_lobby_set_last_error_code(code);
    g_lc.launch_pending = 0;
}

void decide(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    if (j.ice_hub) {
        if (lobby_ice_prepare_handover() == 0) accept_launch();
        else refuse_launch("ice_not_connected");
        return;
    }
    const int relay = j.host_transport ? 0 : using_server_input_relay();
    const bool peer_missing = !j.peer_endpoint[0] || endpoint_port_is_zero(j.peer_endpoint);
    char transport[24];
    json_get_str(text, "transport", transport, sizeof transport);
    auto peer_check = [&] {
        if (peer_missing) refuse_launch("missing_endpoints");
        else accept_launch();
    };
    if (!std::strcmp(transport, "ice_p2p")) {
        if (relay) return peer_check();
        std::fprintf(stderr, "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (§108; upgrade lobby server)\n");
        return refuse_launch("sfu_required");
    }
    if (j.ice_transport) {
        std::fprintf(stderr, "psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)\n");
        return accept_launch();
    }
    if (relay) return peer_check();
    if (!j.host_endpoint[0]) return refuse_launch("missing_endpoints");
    if (!g_lc.is_host) return peer_check();
    const int seats = j.player_count >= 2 ? j.player_count : j.seat_count;
    if (seats > 2 || j.guest_endpoint[0]) accept_launch();
    else refuse_launch("missing_endpoints");
}

}  // namespace

void lobby_apply_launch(const char* text) {
    PsxLobbyJoinInfo& j = g_lc.join;
    json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    char relay[64], transport[16];
    json_get_str(text, "relay_endpoint", relay, sizeof relay);
    json_get_str(text, "transport", transport, sizeof transport);
    j.host_transport = !std::strcmp(transport, "host");
    j.ice_transport = !std::strcmp(transport, "ice");
    lobby_ice_discard_handover();
    j.player_count = json_get_int(text, "player_count", j.player_count);
    j.seat_count = json_get_int(text, "max_slots", j.seat_count);
    j.session_id = uint32_t(json_get_int(text, "session_id", int(j.session_id)));
    static char caps[9615];
    if (json_extract_object(text, "match_caps", caps, sizeof caps)) parse_match_caps_object(caps, &g_lc.caps);
    char via[12];
    json_get_str(text, "relay_via", via, sizeof via);
    g_lc.caps.relay_via_ice = !std::strcmp(via, "ice");
    if (g_lc.caps.relay_via_ice) {
        g_lc.caps.valid = 1;
        j.ice_hub = j.host_transport;
    } else {
        j.ice_hub = 0;
    }
    if (!j.ice_transport && relay[0] && !endpoint_port_is_zero(relay)) {
        rewrite_relay_endpoint(relay);
        std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "%s", relay);
        std::snprintf(j.guest_endpoint, sizeof j.guest_endpoint, "%s", relay);
        g_lc.caps.valid = 1;
        g_lc.caps.force_input_relay = 1;
    } else if (g_lc.caps.valid) {
        g_lc.caps.force_input_relay = 0;
    }
    fill_peer_bind_from_join();
    parse_slots_array(text);
    decide(text);
}
