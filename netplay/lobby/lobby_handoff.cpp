// The game process takes over a launcher's lobby room from a launch hand-off record: the player's
// identity, then the server's own seat, room and launch messages, replayed through the dispatcher
// that handles live messages so that room, join record, caps and launch decision come out as the
// launcher's client had them.
#include "netplay/lobby/lobby_handoff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

int s_handoff_active = 0;

int fail(char* reason, size_t size, const char* text) {
    if (reason && size) std::snprintf(reason, size, "%s", text);
    return -1;
}

// The object value of key ("{" to its matching "}"), newly allocated; null when absent, not an
// object or not closed.
char* handoff_object(const char* record, const char* key) {
    if (!record || !key) return nullptr;
    char quoted[80];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* at = std::strstr(record, quoted);
    if (!at) return nullptr;
    at += std::strlen(quoted);
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
    if (*at != ':') return nullptr;
    ++at;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') ++at;
    if (*at != '{') return nullptr;
    int depth = 0;
    bool in_string = false;
    for (const char* p = at; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1])
                ++p;
            else if (*p == '"')
                in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == '{') {
            ++depth;
        } else if (*p == '}' && --depth == 0) {
            const size_t n = size_t(p - at) + 1;
            char* copy = static_cast<char*>(std::malloc(n + 1));
            if (!copy) return nullptr;
            std::memcpy(copy, at, n);
            copy[n] = '\0';
            return copy;
        }
    }
    return nullptr;
}

int handoff_identity(const char* record, char* reason, size_t size) {
    char id[40];
    json_get_str(record, "handoff_player_id", id, sizeof id);
    if (!id[0]) return fail(reason, size, "the launch record names no player");
    lobby_copy_text(g_lc.player_id, sizeof g_lc.player_id, id);
    char url[256], host[128], path[128];
    int port = 0;
    json_get_str(record, "handoff_lobby_url", url, sizeof url);
    if (url[0] && parse_ws_url(url, host, sizeof host, &port, path, sizeof path) == 0) g_lc.port = port;
    char server[64];
    json_get_str(record, "handoff_server_ip", server, sizeof server);
    lobby_copy_text(g_lc.peer_address, sizeof g_lc.peer_address, server);
    return 0;
}

int replay_room(const char* record, char* reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    if (!record) return -1;
    if (handoff_identity(record, reason, size) != 0) return -1;
    char* seat = handoff_object(record, "handoff_seat");
    if (!seat) return fail(reason, size, "the launch record has no seat");
    char* room = handoff_object(record, "handoff_room");
    handle_server_json(seat);
    if (room) handle_server_json(room);
    // The record carries no game socket of this player's own: it is the endpoint the server seated
    // it with, the host's or the guest's.
    if (!g_lc.game_endpoint[0])
        lobby_copy_text(g_lc.game_endpoint, sizeof g_lc.game_endpoint,
                        g_lc.is_host ? g_lc.join.host_endpoint : g_lc.join.guest_endpoint);
    std::free(seat);
    std::free(room);
    return 0;
}

}  // namespace

extern "C" {

int psx_lobby_replay_room(const char* record, char* reason, size_t size) { return replay_room(record, reason, size); }

int psx_lobby_ingest_record(const char* record, char* reason, size_t size) {
    if (replay_room(record, reason, size) != 0) return -1;
    char* launch = handoff_object(record, "handoff_launch");
    if (!launch) return fail(reason, size, "the launch record has no launch");
    handle_server_json(launch);
    std::free(launch);
    if (psx_lobby_launch_pending()) {
        s_handoff_active = 1;
        return 0;
    }
    char text[256];
    std::snprintf(text, sizeof text, "the match could not be joined: %s",
                  g_lc.join.error[0] ? g_lc.join.error : "the launch was refused");
    return fail(reason, size, text);
}

int psx_lobby_handoff_active() { return s_handoff_active; }

}  // extern "C"
