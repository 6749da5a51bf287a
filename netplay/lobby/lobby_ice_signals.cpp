// ICE signals through the lobby server: sending to the room or to one player, the queue of received
// signals that the waiting room's agent or the match's session drains, and the TURN credentials the
// server hands out.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"

namespace {

constexpr int kQueueSlots = 32;

struct QueuedSignal {
    int type;
    int flag;
    char text[2048];
};

struct SignalQueue {
    QueuedSignal entries[kQueueSlots];
    int head, tail, count;
    int accept;
};

constexpr uint64_t kTurnRetryAfterRefusalMs = 30000;

SignalQueue s_queue;
PsxLobbyTurnCredentials s_turn;
uint64_t s_turn_refused_ms = 0;  // monotonic time of the last refused reply, 0 none

int64_t wall_seconds() { return int64_t(std::time(nullptr)); }

bool can_send() { return psx_lobby_connected() && lobby_has_socket() && g_lc.in_lobby; }

int send_signal_json(const char* to_player_id, int type, int flag, const char* text) {
    if (!can_send()) return -1;
    char lobby[88], to[88];
    static char body[4096];
    static char message[4608];
    json_escape(g_lc.join.lobby_id, lobby, sizeof lobby);
    json_escape(to_player_id ? to_player_id : "", to, sizeof to);
    json_escape(text ? text : "", body, sizeof body);
    std::snprintf(message, sizeof message,
                  "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,\"flag\":%d,\"text\":\"%s\"}",
                  lobby, to, type, flag, body);
    // libwebsockets writes from its own callback: an open socket gets the message on the next service.
    const int queued = queue_send(message);
    if (g_lc.ws_open) {
        flush_pending();
        return queued ? 0 : -1;
    }
    return 0;
}

}  // namespace

int lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text) {
    return send_signal_json(to_player_id, type, flag, text);
}

void lobby_ice_turn_requested() { s_turn.request_sent = 1; }

bool lobby_ice_turn_auto_request_due() {
    return !s_turn_refused_ms || lobby_now_ms() - s_turn_refused_ms >= kTurnRetryAfterRefusalMs;
}

void lobby_ice_turn_credentials(const char* text) {
    s_turn = PsxLobbyTurnCredentials{};
    s_turn_refused_ms = 0;
    if (!json_get_bool(text, "ok", 0)) {
        const uint64_t now = lobby_now_ms();
        s_turn_refused_ms = now ? now : 1;
        char error[160];
        json_get_str(text, "error", error, sizeof error);
        std::fprintf(stderr,
                     "psx_lobby: turn_credentials failed (%s) \xE2\x80\x94 online ICE requires Coturn (or PSX_NET_TURN_* / "
                     "PSX_NET_ALLOW_STUN_ONLY=1)\n",
                     error[0] ? error : "unknown");
        return;
    }
    PsxLobbyTurnCredentials t{};
    json_get_str(text, "stun_host", t.stun_host, sizeof t.stun_host);
    json_get_str(text, "turn_host", t.turn_host, sizeof t.turn_host);
    json_get_str(text, "username", t.user, sizeof t.user);
    json_get_str(text, "password", t.password, sizeof t.password);
    t.stun_port = json_get_int(text, "stun_port", 3478);
    t.turn_port = json_get_int(text, "turn_port", 3478);
    t.ttl = uint32_t(json_get_int(text, "ttl_secs", 86400));
    if (!t.turn_host[0] || !t.user[0] || !t.password[0]) {
        std::fprintf(stderr, "psx_lobby: turn_credentials ok but incomplete fields\n");
        return;
    }
    t.valid = 1;
    t.received_s = wall_seconds();
    s_turn = t;
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.user, t.ttl);
}

void lobby_ice_queue_signal(int type, int flag, const char* text) {
    if (!s_queue.accept) return;
    if (s_queue.count == kQueueSlots) {
        s_queue.head = (s_queue.head + 1) % kQueueSlots;
        --s_queue.count;
    }
    QueuedSignal& e = s_queue.entries[s_queue.tail];
    e.type = type;
    e.flag = flag;
    lobby_copy_text(e.text, sizeof e.text, text ? text : "");
    s_queue.tail = (s_queue.tail + 1) % kQueueSlots;
    ++s_queue.count;
}

extern "C" {

int psx_lobby_send_signal(int type, int flag, const char* text) { return send_signal_json("", type, flag, text); }

int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity) {
    if (s_queue.count == 0) return 0;
    const QueuedSignal& e = s_queue.entries[s_queue.head];
    if (type) *type = e.type;
    if (flag) *flag = e.flag;
    if (text && capacity) lobby_copy_text(text, capacity, e.text);
    s_queue.head = (s_queue.head + 1) % kQueueSlots;
    --s_queue.count;
    return 1;
}

void psx_lobby_clear_signals() { s_queue.head = s_queue.tail = s_queue.count = 0; }

void psx_lobby_set_ice_signal_accept(int flag) { s_queue.accept = flag ? 1 : 0; }

int psx_lobby_request_turn_credentials() {
    if (!psx_lobby_connected() || !lobby_has_socket()) return -1;
    const int64_t now = wall_seconds();
    if (s_turn.valid && s_turn.received_s && s_turn.ttl && s_turn.received_s <= now &&
        now - s_turn.received_s + 60 < int64_t(s_turn.ttl))
        return 0;
    queue_send("{\"op\":\"get_turn_credentials\"}");
    flush_pending();
    s_turn.request_sent = 1;
    return 0;
}

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() {
    const int64_t now = wall_seconds();
    if (s_turn.valid && s_turn.received_s && s_turn.ttl && s_turn.received_s <= now &&
        now - s_turn.received_s >= int64_t(s_turn.ttl))
        s_turn = PsxLobbyTurnCredentials{};
    return &s_turn;
}

}  // extern "C"
