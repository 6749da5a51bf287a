// The lobby client's one state record and the functions its files share. Only netplay/lobby/ and
// the lobby client's tests include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/lobby/lobby_client.h"

struct lws;

constexpr size_t kLobbyMaxMessage = 17806;  // characters of one message, without the NUL
constexpr int kLobbyQueueSlots = 8;
constexpr int kLobbyMaxMembers = 12;
// Lobbies of the list: the server sends them in pages that each fit a message, and the client asks
// for the next page until it has them all or this many.
constexpr int kLobbyMaxListed = 128;

struct PsxLobbyChatRing {
    PsxLobbyChatLine lines[64];
    int head, count, sequence;
};

struct PsxLobbySeatSwap {
    int incoming;
    char asker_id[40];
    char asker_name[64];
    int asker_slot;
    int outgoing;  // 0 none, 1 pending, 2 accepted, -1 declined
};

struct PsxLobbyClientState {
    // Connection.
    lws* wsi;
    int tcp_connected;
    int ws_open;
    char player_id[40];
    char display_name[64];
    char host[128];
    int port;
    char peer_address[64];
    char path[128];
    char rx[kLobbyMaxMessage + 1];  // one message being reassembled from its fragments
    size_t rx_len;
    int rx_oversized;
    // Lists.
    PsxLobbyListEntry list[kLobbyMaxListed];
    int list_count;
    int list_total;  // lobbies the server has, from its list pages (-1 unknown)
    PsxLobbyOnlinePlayer online[64];
    int online_count;
    // Room.
    int in_lobby, is_host;
    char host_player_id[40];
    char game_endpoint[64];
    char game_name[64];
    char game_version[64];
    char disc_fp[65];
    PsxLobbyJoinInfo join;
    PsxLobbyMember members[kLobbyMaxMembers];
    int member_count, local_ready, all_ready, launch_pending, launch_started;
    // Caps, mods, offers, swaps.
    PsxLobbyMatchCaps caps;
    PsxLobbyModOffer mod_offer;
    PsxLobbyModPkg need_mods[12];
    int need_mods_count, need_mods_transfer;
    PsxLobbyBiosOffer bios;
    PsxLobbyMemcardOffer memcard;
    PsxLobbySeatSwap swap;
    // Chat.
    PsxLobbyChatRing chat, server_chat;
    // Outgoing queue.
    char queue[kLobbyQueueSlots][kLobbyMaxMessage + 1];
    int queue_count;
    // Host endpoint advertisement: 0 idle, 1 pending, 2 advertised.
    int advert_state;
    uint64_t advert_deadline_ms;
    int member_rtt[kLobbyMaxMembers];
};

extern PsxLobbyClientState g_lc;

// Connection (lobby_connection.cpp).
int parse_ws_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size);
int lobby_has_socket();  // a connection exists (TCP connected or upgrading or open)
int queue_send(const char* text);
void flush_pending();
void send_or_queue(const char* text);
void lobby_client_reset_keep_identity();
void lobby_service();  // one non-blocking pass over the connection
uint64_t lobby_now_ms();

// JSON (lobby_json.cpp), in a namespace of its own: other parts of the program have readers of
// the same names.
namespace lobby_json {
char* json_get_str(const char* text, const char* key, char* out, size_t size);
int json_get_int(const char* text, const char* key, int fallback);
int json_get_bool(const char* text, const char* key, int fallback = 0);
int json_extract_object(const char* text, const char* key, char* out, size_t capacity);
void json_escape(const char* in, char* out, size_t capacity);
// Arrays of objects: the position after the "[" of key's array, then each object in turn (at most
// limit characters of it are copied); null when the array ended.
const char* json_array_start(const char* text, const char* key);
const char* json_next_object(const char* p, char* out, size_t limit, size_t capacity);
}  // namespace lobby_json
using lobby_json::json_array_start;
using lobby_json::json_escape;
using lobby_json::json_extract_object;
using lobby_json::json_get_bool;
using lobby_json::json_get_int;
using lobby_json::json_get_str;
using lobby_json::json_next_object;
void lobby_copy_text(char* out, size_t size, const char* in);

// Messages (lobby_dispatch.cpp, lobby_rooms.cpp, lobby_members.cpp, lobby_chat.cpp).
void handle_server_json(const char* text);
void queue_hello();
void queue_list_request(int offset = 0);
void lobby_apply_list(const char* text);
void lobby_room_exit();
const char* lobby_effective_version();
int parse_slots_array(const char* text);
void lobby_chat_receive(const char* text, int server);
int lobby_max_slots();
// The networking layer's way to the server: queued and written like every lobby message.
int host_relay_send(const char* text);

// Match caps and mod packages (lobby_match_caps.cpp).
void lobby_default_match_caps(PsxLobbyMatchCaps* caps);
size_t append_match_caps_json(char* out, size_t size, const PsxLobbyMatchCaps* caps);
int parse_match_caps_object(const char* text, PsxLobbyMatchCaps* caps);
size_t append_mod_pkg_array(char* out, size_t size, const PsxLobbyModPkg* pkgs, int count);
int parse_mod_pkg_array(const char* text, PsxLobbyModPkg* pkgs);
int parse_mod_pkg_array_value(const char* array, PsxLobbyModPkg* pkgs);  // array points at its bracket
int lobby_relay_via_ice_pref();

// Launch and endpoints (lobby_launch.cpp, lobby_endpoints.cpp).
void lobby_apply_launch(const char* text);
void fill_peer_bind_from_join();
int using_server_input_relay();
int endpoint_is_public_ipv4(const char* text);
int endpoint_port_is_zero(const char* text);

// Pieces of other features the client calls at fixed points; each is idle until its feature exists.
void lobby_automatch_reset();
int lobby_automatch_handle_op(const char* op, const char* text);
int lobby_automatch_take_error(const char* code, const char* text);
int lobby_automatch_found_or_accepted();
void lobby_set_automatch_room(int flag);
void lobby_automatch_forget();  // a new connection: rulesets, probe and round trip too
void lobby_automatch_pump();    // reads the latency probe's reply
const char* qnet_account_session();
void lobby_ice_discard_handover();
int lobby_ice_prepare_handover();
void lobby_ice_turn_requested();
void lobby_ice_turn_credentials(const char* text);
// Whether the pump may ask for credentials by itself: not for a while after the server refused them
// (a server without TURN would otherwise be asked on every pump).
bool lobby_ice_turn_auto_request_due();
void lobby_ice_receive_signal(int type, int flag, const char* text, const char* from);
void lobby_rtt_record(const char* from, int ms);
void lobby_rtt_close_waiting_room();
