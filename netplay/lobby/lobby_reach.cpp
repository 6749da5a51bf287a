// The lobby pump's reachability steps: the host relay (router mapping, STUN and the guests'
// reachability probes), the advertisement of the host's public game endpoint and the LAN beacon.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_reach.h"
#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_host_relay.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_stun.h"

namespace {

// The relay object lives from the first connected step until the connection is lost.
// s_relay_was_in_lobby keeps the previous step's in_lobby, so leaving a room shows up as a change
// from nonzero to zero.
QNetHostRelay* s_relay = nullptr;
int s_relay_was_in_lobby = 0;
int s_relay_hosting = 0;
QNetLanBeacon* s_publisher = nullptr;
QNetLanBeacon* s_listener = nullptr;

// The port after the last ':' when it is 1-65535 and the ':' is not the first character; else 0.
int endpoint_port(const char* text) {
    const char* colon = text ? std::strrchr(text, ':') : nullptr;
    if (!colon || colon == text || !colon[1]) return 0;
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    return end && *end == 0 && port >= 1 && port <= 65535 ? int(port) : 0;
}

// The relay's send callback, which answers -1 without a lobby socket instead of calling
// host_relay_send().
int relay_send(const char* text, void*) { return lobby_has_socket() ? host_relay_send(text) : -1; }

bool is_loopback(const char* e) {
    // The names are matched with their colon or as the whole text, so "localhost:7777" counts but
    // a longer host name that starts with "localhost" does not. An empty endpoint is not loopback
    // either.
    return !std::strncmp(e, "127.", 4) || !std::strncmp(e, "::1:", 4) || !std::strcmp(e, "::1") ||
           !std::strncmp(e, "localhost:", 10) || !std::strcmp(e, "localhost");
}

// Builds the relay's parameters afresh from g_lc on each step, so a change of room, host role,
// caps or launch state reaches the relay with the next update and needs no event of its own.
void host_relay_step() {
    const bool connected = psx_lobby_connected() && lobby_has_socket();
    if (!connected) {
        // The client was disconnected: the relay leaves (removing any router mapping) and goes.
        qnet_host_relay_destroy(&s_relay);
        s_relay_was_in_lobby = 0;
        s_relay_hosting = 0;
        return;
    }
    if (!s_relay) s_relay = qnet_host_relay_create();
    if (!s_relay) return;
    // Fires once per room, on the step where in_lobby drops to 0. The update below then also
    // carries enabled = 0.
    if (s_relay_was_in_lobby && !g_lc.in_lobby) qnet_host_relay_leave(s_relay);
    s_relay_was_in_lobby = g_lc.in_lobby;
    const PsxLobbyMatchCaps& caps = g_lc.caps;
    const int port = endpoint_port(g_lc.game_endpoint);
    QNetHostRelayParams p{};
    // The relay runs only while waiting in a room whose caps want it and do not route it through
    // ICE. A pending launch or a spectator seat turns it off.
    p.enabled = g_lc.in_lobby && caps.valid && caps.relay_host && !caps.relay_via_ice && !g_lc.launch_pending &&
                !g_lc.join.local_spectator;
    p.hosting = g_lc.is_host;
    // A host without a usable port has nothing to offer the relay, while a guest may stay enabled
    // with port 0.
    if (p.hosting && !port) p.enabled = 0;
    p.port = uint16_t(port);
    p.target_endpoint = g_lc.is_host ? nullptr : g_lc.join.host_endpoint;
    const char* stun = std::getenv("QNET_HOST_RELAY_STUN");
    p.stun_server = stun && stun[0] ? stun : nullptr;
    // This is the same field that advertise_step() sends to the server, and on a guest also the
    // memory behind target_endpoint.
    p.advertised_out = g_lc.join.host_endpoint;
    p.advertised_out_size = sizeof g_lc.join.host_endpoint;
    p.send = relay_send;
    // Follows what is asked of the relay in this step, not what the relay reports back.
    s_relay_hosting = p.enabled && p.hosting;
    qnet_host_relay_update(s_relay, &p);
}

// STUN for the public endpoint of the game port: four attempts, even ones bound to the game
// endpoint itself, odd ones to the any-address on the game port.
void discover_public_endpoint() {
    lobby_rtt_direct_close();
    const int game_port = endpoint_port(g_lc.game_endpoint) ? endpoint_port(g_lc.game_endpoint) : 7777;
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    const bool turn_stun = turn->valid && turn->stun_host[0];
    int last = -1;
    for (int attempt = 0; attempt < 4; ++attempt) {
        QNetExternalIpv4Config config;
        qnet_external_ipv4_config_init(&config);
        // With a TURN account that names a STUN host, attempts 0 and 1 ask that host and attempts
        // 2 and 3 use the configuration's defaults. Each server is thus tried with both kinds of
        // bind.
        if (attempt < 2 && turn_stun) {
            config.server_host = turn->stun_host;
            config.server_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 0);
        }
        char bind[64];
        if (attempt % 2 == 0)
            std::snprintf(bind, sizeof bind, "%s", g_lc.game_endpoint);
        else
            std::snprintf(bind, sizeof bind, "0.0.0.0:%d", game_port);
        char mapped[64];
        last = qnet_external_udp_endpoint_discover(&config, bind, mapped, sizeof mapped);
        if (last == 0 && mapped[0] && endpoint_is_public_ipv4(mapped)) {
            lobby_copy_text(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, mapped);
            return;
        }
        if (last == 0) {
            std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", mapped, bind,
                         attempt < 2 && turn_stun ? turn->stun_host : "(default)");
            // A private mapping counts as a failure. Without this the message after the loop would
            // report 0 when the last attempt gave a private address.
            last = -1;
        }
    }
    // When all four attempts fail, join.host_endpoint is left as it was, and advertise_step()
    // still sends it if it is not empty.
    const char* kept = g_lc.join.host_endpoint;
    std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", last, kept[0] ? kept : "(none)",
                 endpoint_is_public_ipv4(kept) ? "" : " (use LAN beacon for local list RTT)");
    qnet_fallback_note(QNetFallback::stun_address_kept);
}

// Acts only in advert_state 1. Losing the room or the host role, or a pending launch, puts the
// state back to 0; a finished step ends in 2, so one request leads to at most one message.
void advertise_step() {
    if (g_lc.advert_state != 1) return;
    if (!g_lc.is_host || !g_lc.in_lobby || g_lc.launch_pending) {
        g_lc.advert_state = 0;
        g_lc.advert_deadline_ms = 0;
        return;
    }
    if (using_server_input_relay()) {
        g_lc.advert_state = 2;
        return;
    }
    // Waits for the TURN credentials, whose STUN host discovery tries first, but goes on without
    // them once advert_deadline_ms has passed.
    if (!psx_lobby_turn_credentials()->valid && lobby_now_ms() < g_lc.advert_deadline_ms) return;
    if (!g_lc.game_endpoint[0]) {
        g_lc.advert_state = 2;
        return;
    }
    // A loopback endpoint is advertised as it stands, because discovery could replace it with the
    // public one.
    if (!is_loopback(g_lc.join.host_endpoint)) {
        discover_public_endpoint();
        lobby_rtt_ensure();
    }
    lobby_lan_beacon_publish_update();
    g_lc.advert_state = 2;
    // The state is already 2 here, so an unknown endpoint ends the request without a message and
    // without another try.
    if (!g_lc.join.host_endpoint[0]) return;
    char escaped[136], message[200];
    json_escape(g_lc.join.host_endpoint, escaped, sizeof escaped);
    std::snprintf(message, sizeof message, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", escaped);
    send_or_queue(message);
    std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", g_lc.join.host_endpoint);
}

// Returns true when the host is in a lobby (the listener part is then skipped).
bool beacon_step() {
    const bool hosting = g_lc.is_host && g_lc.in_lobby;
    if (hosting && !g_lc.launch_pending) {
        // The update can leave s_publisher null, for instance when the game endpoint is not a
        // private address, hence the second test.
        if (!s_publisher) lobby_lan_beacon_publish_update();
        if (s_publisher) qnet_lan_beacon_publish_tick(s_publisher);
    } else {
        qnet_lan_beacon_close(&s_publisher);
    }
    if (hosting) return true;
    QNetLanBeacon* listener = lobby_lan_listener(1);
    if (!listener) return false;
    const int heard = qnet_lan_beacon_listen_pump(listener);
    // A run starts only when the listener heard something, no run is active and some entry is
    // still unmeasured (rtt_ms below 0).
    if (heard <= 0 || g_lc.list_count <= 0 || lobby_list_rtt_active()) return false;
    for (int i = 0; i < g_lc.list_count; ++i)
        if (g_lc.list[i].rtt_ms < 0) {
            lobby_list_rtt_start(0);
            break;
        }
    return false;
}

}  // namespace

int lobby_host_relay_holds_game_port() { return s_relay_hosting; }

extern "C" int psx_lobby_host_relay_status(QNetHostRelayStatus* out) {
    if (!out) return 0;
    qnet_host_relay_status(s_relay, out);
    return out->mode != 0 ? 1 : 0;
}

QNetLanBeacon* lobby_lan_listener(int open) {
    if (!s_listener && open) qnet_lan_beacon_listen_open(&s_listener, 0);
    return s_listener;
}

void lobby_lan_beacon_publish_update() {
    // Returning here leaves an open publisher alone; beacon_step() closes it when hosting ends or
    // a launch is pending.
    if (!g_lc.is_host || !g_lc.in_lobby || g_lc.launch_pending || !g_lc.join.lobby_id[0]) return;
    char host[64];
    uint16_t port = 0;
    in_addr a{};
    const char* colon = std::strrchr(g_lc.game_endpoint, ':');
    bool usable = colon && colon != g_lc.game_endpoint && endpoint_port(g_lc.game_endpoint) &&
                  qnet_os_parse_hostport(g_lc.game_endpoint, host, sizeof host, &port) == 0 &&
                  inet_pton(AF_INET, host, &a) == 1;
    if (usable) {
        const uint32_t v = ntohl(a.s_addr);
        usable = (v >> 24) == 10 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8;
    }
    if (!usable) {
        qnet_lan_beacon_close(&s_publisher);
        return;
    }
    if (!s_publisher && qnet_lan_beacon_publish_open(&s_publisher, 0) != 0) return;
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, int(port));
    if (qnet_lan_beacon_publish_set(s_publisher, g_lc.join.lobby_id, endpoint, g_lc.game_name) == 0)
        std::fprintf(stderr, "psx_lobby: LAN beacon publish %s → %s\n", g_lc.join.lobby_id, endpoint);
    else
        qnet_lan_beacon_close(&s_publisher);
}

void lobby_reach_pump_before_service() { host_relay_step(); }

void lobby_reach_pump_after_service() {
    if (!psx_lobby_connected() || !lobby_has_socket()) {
        qnet_lan_beacon_close(&s_publisher);
        return;
    }
    // Goes before the direct probe's pump, because discovery closes that probe and
    // lobby_rtt_ensure() is called afterwards.
    advertise_step();
    beacon_step();
    if (g_lc.in_lobby)
        lobby_rtt_direct_pump();
    else
        lobby_rtt_direct_close();
    lobby_ice_rtt_step();
    lobby_list_rtt_pump();
}
