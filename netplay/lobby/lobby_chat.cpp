// The lobby chat of the room and the game's server-wide chat: sending lines, and two rings of the
// last 64 received lines each, filtered before they are stored.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

int ring_get(const PsxLobbyChatRing& ring, int i, PsxLobbyChatLine* out) {
    if (!out || i < 0 || i >= ring.count) return 0;
    *out = ring.lines[(ring.head + i) % 64];
    return 1;
}

}  // namespace

void lobby_chat_receive(const char* text, int server) {
    char line_text[256];
    json_get_str(text, "text", line_text, sizeof line_text);
    if (!line_text[0]) return;
    PsxLobbyChatRing& ring = server ? g_lc.server_chat : g_lc.chat;
    int slot;
    if (ring.count < 64) {
        slot = (ring.head + ring.count) % 64;
        ++ring.count;
    } else {
        slot = ring.head;
        ring.head = (ring.head + 1) % 64;
    }
    PsxLobbyChatLine& l = ring.lines[slot];
    l = PsxLobbyChatLine{};
    json_get_str(text, "from_player_id", l.sender_id, sizeof l.sender_id);
    json_get_str(text, "from", l.name, sizeof l.name);
    std::memcpy(l.text, line_text, sizeof l.text);
    if (!server && json_get_bool(text, "system")) {
        l.system = 1;
    } else {
        json_get_str(text, "mid", l.message_id, sizeof l.message_id);
        json_get_str(text, "from_account", l.account, sizeof l.account);
        qnet_chat_filter_apply(l.text, sizeof l.text);
        l.own = g_lc.player_id[0] && std::strcmp(g_lc.player_id, l.sender_id) == 0;
    }
    l.sequence = ++ring.sequence;
}

extern "C" {

int psx_lobby_send_chat(const char* text) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !text || !*text) return -1;
    char escaped[520], message[600];
    json_escape(text, escaped, sizeof escaped);
    std::snprintf(message, sizeof message, "{\"op\":\"chat\",\"text\":\"%s\"}", escaped);
    send_or_queue(message);
    return 0;
}

int psx_lobby_send_server_chat(const char* text) {
    if (!psx_lobby_connected() || !text || !*text) return -1;
    char escaped[520], game[136], message[800];
    json_escape(text, escaped, sizeof escaped);
    json_escape(g_lc.game_name, game, sizeof game);
    std::snprintf(message, sizeof message, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}", game, escaped);
    send_or_queue(message);
    return 0;
}

void psx_lobby_chat_clear() {
    g_lc.chat.head = 0;
    g_lc.chat.count = 0;
}
int psx_lobby_chat_count() { return g_lc.chat.count; }
int psx_lobby_chat_get(int i, PsxLobbyChatLine* line) { return ring_get(g_lc.chat, i, line); }
int psx_lobby_server_chat_count() { return g_lc.server_chat.count; }
int psx_lobby_server_chat_get(int i, PsxLobbyChatLine* line) { return ring_get(g_lc.server_chat, i, line); }

}  // extern "C"
