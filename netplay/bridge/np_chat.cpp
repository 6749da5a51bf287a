// Room chat, server chat, online players and the lobby list.
#include <cstdio>
#include <cstring>

#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lobby_client.h"

namespace {

// Remembers whether a room, LAN or online, was occupied at the last check, so chat_room_boundary
// acts on the change and not on every call.
bool s_chat_was_seated = false;

// Makes text fit for one line of a newline-separated LAN datagram. A line break turns into a
// space, since it would otherwise start a new field; other control bytes are dropped, so "a", tab,
// "b" gives "ab". Output stops at 255 bytes, and null gives an empty string.
std::string clean_chat(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p && out.size() < 255; ++p) {
        // Compared as unsigned so that UTF-8 bytes from 128 up pass; as negative chars they would
        // fail the test against 32.
        const unsigned char u = static_cast<unsigned char>(*p);
        if (*p == '\r' || *p == '\n')
            out += ' ';
        else if (u >= 32)
            out += *p;
    }
    return out;
}

// Empties the LAN chat when the player goes from unseated to seated or back. Sending and counting
// both call this first, so lines from a left room are gone before the next count is reported.
void chat_room_boundary() {
    const bool seated = zq_np_in_lan_room() || psx_lobby_in_lobby();
    if (seated == s_chat_was_seated) return;
    s_chat_was_seated = seated;
    zq_np_lan_chat_clear();
}

void copy_online_line(const PsxLobbyChatLine& l, DravikLauncherCNetplayChatMessage* out) {
    zq_np_copy(out->sender_name, sizeof out->sender_name, l.name);
    zq_np_copy(out->message_id, sizeof out->message_id, l.message_id);
    zq_np_copy(out->sender_account, sizeof out->sender_account, l.account);
    zq_np_copy(out->text, sizeof out->text, l.text);
    out->own_line = l.own;
    out->sequence = l.sequence;
}

// Prunes by the current tick before the count is read. Callers must take their bound from here
// before indexing the discovered rooms, because an older count may be too high.
int fresh_lan_rooms() {
    zq_np_lan_prune(zq_np_lan_ticks());
    return g_lnch_lan_discovered_n;
}

}  // namespace

// Takes one of three routes after cleaning the text: a LAN host shows and sends out the line
// itself, a LAN guest asks the host to do so, and otherwise the online client sends it. Text that
// cleans to nothing is refused with -1.
int zq_np_chat_send(void*, const char* text) {
    chat_room_boundary();
    const std::string clean = clean_chat(text);
    if (clean.empty()) return -1;
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState s;
        if (!zq_np_read_lan_state(&s)) return -1;
        const std::string id = zq_np_lan_local_player_id();
        std::string name;
        // The name in the host's seat comes first, so the chat agrees with the member list; the
        // lobby display name serves when the seat has none.
        if (s.host_slot <= 7 && !s.slot_names[s.host_slot].empty()) {
            name = s.slot_names[s.host_slot];
        } else {
            const char* n = psx_lobby_display_name();
            name = n ? n : "";
        }
        zq_np_lan_chat_push(id.c_str(), name.c_str(), clean.c_str(), 0);
        char buf[448];
        std::snprintf(buf, sizeof buf, "SARN5 CHAT\n%s\n%s\n%s\n", id.c_str(), name.c_str(), clean.c_str());
        // Seats without a live peer are skipped and send results are not looked at, so 0 is
        // returned even when no guest is there to read the line.
        for (int i = 0; i < 8; ++i)
            if (g_lnch_lan_peer_ok[i]) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], buf);
        return 0;
    }
    if (g_lnch_joined_lan) {
        // A guest seated through the room file on the same machine has g_lnch_remote_lan false, so
        // its chat ends here with -1.
        if (!g_lnch_remote_lan || g_lnch_lan_udp < 0) return -1;
        char buf[400];
        // The name is not sent and the line is not added locally. A return of 0 means that the
        // request was sent, not that the host passed it on.
        std::snprintf(buf, sizeof buf, "SARN5 CHATREQ\n%s\n%s\n", zq_np_lan_local_player_id().c_str(), clean.c_str());
        return zq_np_lan_send_to_host(buf) ? 0 : -1;
    }
    return psx_lobby_send_chat(clean.c_str());
}

int zq_np_chat_count(void*) {
    chat_room_boundary();
    return zq_np_in_lan_room() ? g_lnch_lan_chat_count : psx_lobby_chat_count();
}

int zq_np_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out) {
    if (!out) return 0;
    *out = DravikLauncherCNetplayChatMessage{};
    if (zq_np_in_lan_room()) {
        if (index < 0 || index >= g_lnch_lan_chat_count) return 0;
        // The store is a ring of 64 lines starting at the head: with head 60, index 5 reads entry
        // 65 % 64 = 1.
        const ZqLanChatLine& l = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % 64];
        zq_np_copy(out->sender_name, sizeof out->sender_name, l.name);
        zq_np_copy(out->text, sizeof out->text, l.text);
        // A line with an empty sender id never counts as the player's own.
        out->own_line = l.player_id[0] && zq_np_lan_local_player_id() == l.player_id ? 1 : 0;
        out->announcement = l.system;
        out->sequence = index + g_lnch_lan_chat_seq_base;
        return 1;
    }
    PsxLobbyChatLine l{};
    if (!psx_lobby_chat_get(index, &l)) return 0;
    copy_online_line(l, out);
    return 1;
}

int zq_np_server_chat_send(void*, const char* text) {
    const std::string clean = clean_chat(text);
    if (zq_np_in_lan_room() || !psx_lobby_connected() || clean.empty()) return -1;
    return psx_lobby_send_server_chat(clean.c_str());
}

int zq_np_server_chat_count(void*) { return zq_np_in_lan_room() ? 0 : psx_lobby_server_chat_count(); }

int zq_np_server_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out) {
    if (!out) return 0;
    *out = DravikLauncherCNetplayChatMessage{};
    PsxLobbyChatLine l{};
    if (!psx_lobby_server_chat_get(index, &l)) return 0;
    copy_online_line(l, out);
    return 1;
}

int zq_np_online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }

int zq_np_online_get(void*, int index, DravikLauncherCNetplayOnlinePlayer* out) {
    if (!out) return 0;
    PsxLobbyOnlinePlayer p{};
    // The record is cleared after a successful lookup, so a bad index leaves the caller's old
    // contents in place.
    if (!psx_lobby_online_get(index, &p)) return 0;
    *out = DravikLauncherCNetplayOnlinePlayer{};
    zq_np_copy(out->display_name, sizeof out->display_name, p.name);
    zq_np_copy(out->account, sizeof out->account, p.account);
    zq_np_copy(out->country, sizeof out->country, p.country);
    zq_np_copy(out->lobby_name, sizeof out->lobby_name, p.lobby_name);
    out->in_lobby = p.in_lobby;
    out->hosting = p.hosting;
    out->is_local = p.local;
    return 1;
}

int zq_np_list_scope_set(void*, int scope) {
    // 1 lists LAN rooms alone and 2 online lobbies alone; other values fall back to 0, which lists
    // both.
    g_lnch_list_scope = scope == 1 || scope == 2 ? scope : 0;
    return 0;
}

void zq_np_request_list(void*) {
    // An online-only list shows no LAN rooms: its page, which asks every few seconds, broadcasts none.
    if (g_lnch_list_scope != 2) zq_np_lan_rescan();
    if (g_lnch_list_scope != 1) psx_lobby_request_list();
}

// Must follow the same order and rules as zq_np_list_get: online entries first, then LAN rooms.
// With no discovered room, a visible local room still adds one entry.
int zq_np_list_count(void*) {
    const int online = g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count();
    if (g_lnch_list_scope == 2) return online;
    const int lan = fresh_lan_rooms();
    if (lan > 0) return online + lan;
    return online + (zq_np_lan_list_visible() ? 1 : 0);
}

int zq_np_list_get(void*, int index, DravikLauncherCNetplayLobby* out) {
    if (!out || index < 0) return 0;
    const int online = g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count();
    if (index < online) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e)) return 0;
        *out = DravikLauncherCNetplayLobby{};
        zq_np_copy(out->id, sizeof out->id, e.id);
        zq_np_copy(out->name, sizeof out->name, e.name);
        zq_np_copy(out->game_name, sizeof out->game_name, e.game_name);
        zq_np_copy(out->game_version, sizeof out->game_version, e.game_version);
        out->player_count = e.player_count;
        out->seat_count = e.seat_count;
        out->has_password = e.has_password;
        out->rtt_ms = e.rtt_ms;
        zq_np_copy(out->host_country, sizeof out->host_country, e.host_country);
        out->allow_spectators = e.allow_spectators;
        out->max_spectators = e.max_spectators;
        out->spectator_count = e.spectator_count;
        return 1;
    }
    if (g_lnch_list_scope == 2) return 0;
    // LAN rooms follow the online ones: with 3 online entries, index 4 is LAN room 1.
    const int i = index - online;
    const int lan = fresh_lan_rooms();
    if (lan == 0) return i == 0 && zq_np_lan_list_visible() ? zq_np_read_lan_lobby(out) : 0;
    if (i >= lan) return 0;
    const ZqLanRoom& r = g_lnch_lan_discovered[i];
    *out = DravikLauncherCNetplayLobby{};
    // zq_np_join recognises the "lan:" prefix and uses the rest as the host's endpoint, so both
    // sides must keep this form.
    std::snprintf(out->id, sizeof out->id, "lan:%s", r.endpoint);
    std::snprintf(out->name, sizeof out->name, "LAN - %s", r.room_name[0] ? r.room_name : "Lobby");
    zq_np_copy(out->game_name, sizeof out->game_name, r.game_name[0] ? r.game_name : "PSX");
    out->player_count = r.members;
    out->seat_count = r.max_slots;
    out->has_password = r.has_password;
    out->rtt_ms = r.rtt_ms;
    out->rtt_estimated = r.rtt_ms >= 0 ? r.rtt_estimated : 0;
    return 1;
}
