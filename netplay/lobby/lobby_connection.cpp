// The lobby connection: the server URL, the libwebsockets client under it (opened by the first
// connection), the outgoing queue, the reassembly of received messages and the state resets.
// libwebsockets connects asynchronously and does the upgrade and framing; above it the client keeps
// its own rules: at most 8 messages wait, in order, one written per writeable pass; a message over
// 17,806 bytes is dropped whole; and a generation number makes every callback of an abandoned
// connection change nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_lws_calls.h"
#include "platform/clock.h"

// Zero until the two fields below are set in place: a record built aside and copied would write
// all of its 330 KB at every start.
PsxLobbyClientState g_lc{};

namespace {

const bool s_lc_defaults = [] {
    std::snprintf(g_lc.game_version, sizeof g_lc.game_version, "%s", "0.1.1");
    for (int& r : g_lc.member_rtt) r = -1;
    return true;
}();

// Called only with a context made (ensure_context), so with the library loaded.
const LobbyLwsCalls& lib() { return *lobby_lws_calls(); }

lws_context* s_context = nullptr;
uintptr_t s_generation = 1;
int s_connecting = 0;  // started, TCP handshake not finished yet
// A server that takes the TCP connection but never answers the upgrade is given up after this.
constexpr uint64_t kUpgradeLimitMs = 5000;
uint64_t s_upgrade_deadline = 0;  // 0: no upgrade awaited
size_t s_seen = 0;                // bytes of the message being received, kept or not
unsigned s_received = 0;          // receive callbacks so far

uintptr_t next_generation() {
    ++s_generation;
    if (s_generation == 0) s_generation = 1;
    return s_generation;
}

bool is_current(lws* wsi) {
    return wsi && wsi == g_lc.wsi && reinterpret_cast<uintptr_t>(lib().lws_get_opaque_user_data(wsi)) == s_generation;
}

std::string server_url() {
    return "ws://" + std::string(g_lc.host) + ":" + std::to_string(g_lc.port) + (g_lc.path[0] ? g_lc.path : "/");
}

// Why a connection that never opened ended, as the player reads it. A failure before the WebSocket
// opened is said, not left as an empty lobby list.
std::string failure_sentence(lws* wsi, const char* why) {
    const std::string url = server_url();
    if (!g_lc.tcp_connected) return "Could not reach the lobby server at " + url + ".";
    const unsigned status = wsi ? lib().lws_http_client_http_response(wsi) : 0;
    if (status && status != 101)
        return "The lobby server at " + url + " refused the connection (HTTP " + std::to_string(status) + ").";
    if (why && std::strstr(why, "not 101"))
        return "The lobby server at " + url + " refused the connection (no WebSocket upgrade).";
    return "The lobby server at " + url + " closed the connection before it opened.";
}

// The connection ended on its own: forget it without touching the wsi libwebsockets is closing.
void connection_ended(lws* wsi, const char* why = nullptr) {
    if (!is_current(wsi)) return;
    const bool never_opened = !g_lc.ws_open;
    const std::string sentence = never_opened ? failure_sentence(wsi, why) : "";
    g_lc.wsi = nullptr;
    psx_lobby_disconnect();
    if (never_opened) {
        std::fprintf(stderr, "psx_lobby: %s%s%s\n", sentence.c_str(), why && *why ? " - " : "", why ? why : "");
        psx_lobby_set_last_error(sentence.c_str());
    }
}

// A message over the limit is dropped whole; a lobby list that big is said, not shown as no lobbies.
void oversized_arrived(size_t size) {
    g_lc.rx[std::min(g_lc.rx_len, kLobbyMaxMessage)] = '\0';
    char op[32] = "";
    json_get_str(g_lc.rx, "op", op, sizeof op);
    std::fprintf(stderr, "psx_lobby: dropped a \"%s\" message of %zu+ bytes (limit %zu)\n", op[0] ? op : "?", size,
                 kLobbyMaxMessage);
    if (std::strcmp(op, "lobby_list") != 0) return;
    char sentence[192];
    std::snprintf(sentence, sizeof sentence,
                  "The lobby server sent a list of lobbies too large to read (over %zu bytes), so it cannot be "
                  "shown. The server needs to send it in pages.",
                  kLobbyMaxMessage);
    psx_lobby_set_last_error(sentence);
}

void message_arrived(const char* in, size_t len, bool final) {
    s_seen += len;
    if (!g_lc.rx_oversized && g_lc.rx_len + len <= kLobbyMaxMessage) {
        std::memcpy(g_lc.rx + g_lc.rx_len, in, len);
        g_lc.rx_len += len;
    } else {
        // The start is kept: it names the message.
        const size_t room = kLobbyMaxMessage - std::min(g_lc.rx_len, kLobbyMaxMessage);
        std::memcpy(g_lc.rx + g_lc.rx_len, in, std::min(room, len));
        g_lc.rx_len += std::min(room, len);
        g_lc.rx_oversized = 1;
    }
    if (!final) return;
    const size_t seen = s_seen;
    s_seen = 0;
    if (g_lc.rx_oversized) oversized_arrived(seen);
    const bool whole = !g_lc.rx_oversized;
    static char text[kLobbyMaxMessage + 1];
    std::memcpy(text, g_lc.rx, g_lc.rx_len);
    text[g_lc.rx_len] = '\0';
    g_lc.rx_len = 0;
    g_lc.rx_oversized = 0;
    if (whole) handle_server_json(text);
}

int write_one(lws* wsi) {
    if (g_lc.queue_count == 0) return 0;
    static unsigned char frame[LWS_PRE + kLobbyMaxMessage + 1];
    const size_t n = std::strlen(g_lc.queue[0]);
    std::memcpy(frame + LWS_PRE, g_lc.queue[0], n);
    for (int i = 1; i < g_lc.queue_count; ++i) std::memcpy(g_lc.queue[i - 1], g_lc.queue[i], sizeof g_lc.queue[i]);
    --g_lc.queue_count;
    if (lib().lws_write(wsi, frame + LWS_PRE, n, LWS_WRITE_TEXT) < int(n)) return -1;
    if (g_lc.queue_count) lib().lws_callback_on_writable(wsi);
    return 0;
}

int lobby_callback(lws* wsi, lws_callback_reasons reason, void*, void* in, size_t len) {
    switch (reason) {
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
        if (!is_current(wsi)) return -1;
        s_connecting = 0;
        g_lc.tcp_connected = 1;
        g_lc.ws_open = 0;
        s_upgrade_deadline = lobby_now_ms() + kUpgradeLimitMs;
        char peer[64] = "";
        lib().lws_get_peer_simple(wsi, peer, sizeof peer);
        lobby_copy_text(g_lc.peer_address, sizeof g_lc.peer_address, peer);
        if (peer[0] && std::strcmp(peer, g_lc.host) != 0)
            std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", peer, g_lc.host);
        break;
    }
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        if (!is_current(wsi)) return -1;
        g_lc.ws_open = 1;
        s_upgrade_deadline = 0;
        s_seen = 0;
        g_lc.rx_len = 0;
        g_lc.rx_oversized = 0;
        flush_pending();
        break;
    case LWS_CALLBACK_CLIENT_RECEIVE:
        if (!is_current(wsi)) return -1;
        ++s_received;
        if (lib().lws_frame_is_binary(wsi)) break;
        message_arrived(static_cast<const char*>(in), len,
                        lib().lws_is_final_fragment(wsi) && lib().lws_remaining_packet_payload(wsi) == 0);
        break;
    case LWS_CALLBACK_CLIENT_WRITEABLE:
        if (!is_current(wsi)) return -1;
        return write_one(wsi);
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR: {
        char why[128] = "";
        if (in && len)
            std::snprintf(why, sizeof why, "%.*s", int(len < 127 ? len : 127), static_cast<const char*>(in));
        else if (in)
            std::snprintf(why, sizeof why, "%.127s", static_cast<const char*>(in));
        connection_ended(wsi, why);
        break;
    }
    case LWS_CALLBACK_CLIENT_CLOSED:
    case LWS_CALLBACK_WSI_DESTROY:
        connection_ended(wsi);
        break;
    default:
        break;
    }
    return 0;
}

const lws_protocols s_protocols[] = {
    {"kestrivel-lobby", lobby_callback, 0, 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

bool ensure_context() {
    if (s_context) return true;
    if (!lobby_lws_calls()) return false;
    lib().lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = s_protocols;
    info.gid = -1;
    info.uid = -1;
    info.fd_limit_per_thread = 16;
    info.connect_timeout_secs = 3;
    info.timeout_secs = 10;
    s_context = lib().lws_create_context(&info);
    return s_context != nullptr;
}

void close_connection() {
    if (g_lc.wsi) lib().lws_set_timeout(g_lc.wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
    g_lc.wsi = nullptr;
}

}  // namespace

int parse_ws_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size) {
    if (!url || !host || !host_size || !port || !path || !path_size) return -1;
    if (std::strncmp(url, "wss://", 6) == 0) return -1;
    if (std::strncmp(url, "ws://", 5) == 0) url += 5;
    char part[192];
    const char* slash = std::strchr(url, '/');
    if (slash) {
        std::snprintf(part, sizeof part, "%.*s", int(slash - url), url);
        std::snprintf(path, path_size, "%.127s", slash);
    } else {
        std::snprintf(part, sizeof part, "%s", url);
        std::snprintf(path, path_size, "%s", "/");
    }
    char* colon = std::strrchr(part, ':');
    if (colon && !std::strchr(part, ']')) {
        *colon = '\0';
        int p = 0;
        for (const char* d = colon + 1; *d >= '0' && *d <= '9' && p < 100000; ++d) p = p * 10 + (*d - '0');
        *port = p;
    } else {
        *port = 8765;
    }
    std::snprintf(host, host_size, "%.127s", part);
    return 0;
}

int lobby_has_socket() { return g_lc.wsi != nullptr; }

int queue_send(const char* text) {
    if (!text || g_lc.queue_count >= kLobbyQueueSlots || std::strlen(text) > kLobbyMaxMessage) return 0;
    std::memcpy(g_lc.queue[g_lc.queue_count++], text, std::strlen(text) + 1);
    return 1;
}

void flush_pending() {
    if (g_lc.ws_open && g_lc.wsi && g_lc.queue_count) lib().lws_callback_on_writable(g_lc.wsi);
}

void send_or_queue(const char* text) {
    queue_send(text);
    flush_pending();
}

void lobby_client_reset_keep_identity() {
    char name[64], game[64], version[64], fp[65];
    std::snprintf(name, sizeof name, "%s", g_lc.display_name);
    std::snprintf(game, sizeof game, "%s", g_lc.game_name);
    std::snprintf(version, sizeof version, "%s", g_lc.game_version);
    std::memcpy(fp, g_lc.disc_fp, sizeof fp);
    std::memset(&g_lc, 0, sizeof g_lc);
    std::memcpy(g_lc.display_name, name, sizeof name);
    std::memcpy(g_lc.disc_fp, fp, sizeof fp);
    std::memcpy(g_lc.game_name, game, sizeof game);
    std::snprintf(g_lc.game_version, sizeof g_lc.game_version, "%s", version[0] ? version : "0.1.1");
    for (int& r : g_lc.member_rtt) r = -1;
    lobby_default_match_caps(&g_lc.caps);
}

void lobby_service() {
    // One pass reads one buffer's worth: while data keeps coming, a few more passes this frame, so
    // a busy server (a chat flood, a long list) is read as fast as it writes.
    for (int pass = 0; s_context && pass < 32; ++pass) {
        const unsigned before = s_received;
        lib().lws_service(s_context, -1);
        if (s_received == before) break;
    }
    if (s_upgrade_deadline && g_lc.wsi && !g_lc.ws_open && lobby_now_ms() >= s_upgrade_deadline) {
        const std::string sentence = "The lobby server at " + server_url() + " did not answer as a lobby server (no " +
                                     "WebSocket upgrade in " + std::to_string(kUpgradeLimitMs / 1000) + " s).";
        std::fprintf(stderr, "psx_lobby: %s\n", sentence.c_str());
        psx_lobby_disconnect();
        psx_lobby_set_last_error(sentence.c_str());
    }
}

uint64_t lobby_now_ms() { return platform::mono_ms(); }

extern "C" {

int psx_lobby_connect(const char* url) {
    if (psx_lobby_connected() || s_connecting) return 0;
    lobby_rtt_close_waiting_room();
    close_connection();
    lobby_client_reset_keep_identity();
    const char* chosen = url ? url : psx_lobby_default_url();
    if (parse_ws_url(chosen, g_lc.host, sizeof g_lc.host, &g_lc.port, g_lc.path, sizeof g_lc.path) != 0) return -1;
    if (!ensure_context()) return -3;
    const uintptr_t gen = next_generation();
    lws_client_connect_info ci{};
    ci.context = s_context;
    ci.address = g_lc.host;
    ci.port = g_lc.port;
    ci.path = g_lc.path[0] ? g_lc.path : "/";
    ci.host = g_lc.host;
    ci.origin = g_lc.host;
    ci.ietf_version_or_minus_one = -1;
    ci.local_protocol_name = s_protocols[0].name;
    ci.opaque_user_data = reinterpret_cast<void*>(gen);
    ci.pwsi = &g_lc.wsi;
    s_connecting = 1;
    if (!lib().lws_client_connect_via_info(&ci)) {
        if (s_generation == gen) {
            s_connecting = 0;
            g_lc.wsi = nullptr;
        }
        return -3;
    }
    return 0;
}

void psx_lobby_disconnect() {
    lobby_ice_discard_handover();
    next_generation();
    s_connecting = 0;
    s_upgrade_deadline = 0;
    lobby_automatch_reset();
    lobby_rtt_close_waiting_room();
    close_connection();
    lobby_client_reset_keep_identity();
}

int psx_lobby_connected() { return g_lc.tcp_connected && g_lc.wsi ? 1 : 0; }
int psx_lobby_connecting() { return s_connecting; }

}  // extern "C"
