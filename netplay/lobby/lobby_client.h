// The lobby client: one WebSocket connection to the online lobby server, its rooms, members, chat,
// offers and start, and the account sign-in. The launcher's netplay bridge and the LAN lobby call
// it; the LAN lobby uses its identity, offers, match caps and error text even when no server is
// reached. Everything runs on the main thread; time advances only inside psx_lobby_pump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/lobby/lobby_match_caps.h"

struct QNetHostRelayStatus;

extern "C" {

struct PsxLobbyBiosOffer {
    int32_t valid;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
};

struct PsxLobbyMemcardOffer {
    int32_t valid;
    int32_t has_card;
    int32_t share;
};

struct PsxLobbyModOffer {
    int32_t valid;
    int32_t count;
    PsxLobbyModPkg pkgs[12];
};

struct PsxLobbyListEntry {
    char id[40];
    char name[64];
    char game_name[64];
    char game_version[64];
    int32_t player_count;
    int32_t seat_count;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t rtt_ms;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
};

// A seated player's link for the match as the waiting room stands: none where the match does not go
// over the waiting room's links (or this side holds none to that player), else it is being made, up
// or found no network path.
enum PsxLobbyLink {
    PSX_LOBBY_LINK_NONE = 0,
    PSX_LOBBY_LINK_CONNECTING = 1,
    PSX_LOBBY_LINK_UP = 2,
    PSX_LOBBY_LINK_FAILED = 3
};

struct PsxLobbyMember {
    int32_t seat;
    char player_id[40];
    char name[64];
    int32_t ready;
    int32_t spectator;
    PsxLobbyBiosOffer bios;
    PsxLobbyMemcardOffer memcard;
    char country[4];
    char account[40];
    char path[8];
    int32_t path_fresh;
    int32_t link;  // PsxLobbyLink, filled by psx_lobby_member_get
};

struct PsxLobbyChatLine {
    char sender_id[40];
    char name[64];
    char text[256];
    char message_id[40];
    char account[40];
    int32_t own;
    int32_t system;
    int32_t sequence;
};

struct PsxLobbyOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    char tag[12];
    char game_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t local;
};

struct PsxLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[48];
    int32_t seat_count;
};

struct PsxLobbyFound {
    char opponent_handle[64];
    char opponent_discord[64];
    char country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int32_t rtt_ms;
    int32_t seconds_left;
};

struct PsxLobbyJoinInfo {
    int32_t valid;
    char lobby_id[40];
    uint32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind_endpoint[64];
    char peer_endpoint[64];
    int32_t player_count;
    int32_t seat_count;  // the lobby's seats ("max_slots")
    int32_t local_spectator;
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t spectator_slot_base;   // 0 or less means 64
    int32_t spectator_relay_base;
    int32_t host_spectates;
    int32_t host_transport;
    int32_t ice_transport;
    int32_t ice_hub;
    char error[192];
    int32_t error_is_code;  // error holds a code of the server's or of the launch ("full"), not a sentence
};

// Identity and connection.
const char* psx_lobby_default_url();
// 0 started (or already connected or connecting), -1 a "wss://" URL, -3 the connection could not
// be started. A null url takes psx_lobby_default_url().
int psx_lobby_connect(const char* url);
// Closes the connection and forgets the room, keeping the player's identity.
void psx_lobby_disconnect();
int psx_lobby_connected();
int psx_lobby_connecting();
void psx_lobby_pump();
void psx_lobby_set_game_identity(const char* name, const char* version);
const char* psx_lobby_game_version();
void psx_lobby_set_disc_fp(const char* fp);
const char* psx_lobby_disc_fp();
void psx_lobby_set_max_slots(int n);
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
const char* psx_lobby_host_player_id();

// Lobby list and rooms.
void psx_lobby_request_list();
int psx_lobby_list_count();
int psx_lobby_list_get(int i, PsxLobbyListEntry* entry);
int psx_lobby_create(const char* name, const char* game, const char* version, const char* password,
                     const char* endpoint, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* id, const char* password, const char* guest_bind);
int psx_lobby_leave();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_kick(int seat);
int psx_lobby_move_member(int from, int to);
int psx_lobby_member_count();
int psx_lobby_member_get(int i, PsxLobbyMember* member);
int psx_lobby_member_latency_ms(int seat);
int psx_lobby_member_is_host(const PsxLobbyMember* member);

// Seats and spectators.
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_seat_swap_outgoing();
void psx_lobby_seat_swap_clear();
int psx_lobby_set_allow_spectators(int flag);
int psx_lobby_allow_spectators_pref();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_spectator_slot(int i);
int psx_lobby_spectator_slot_base();
int psx_lobby_seat_valid(int slot);
int psx_lobby_local_wire_slot();

// Readiness and offers.
int psx_lobby_set_ready(int ready);
int psx_lobby_ready_message(int ready, char* buffer, size_t size);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyModOffer* psx_lobby_mod_offer();

// Match caps.
const PsxLobbyMatchCaps* psx_lobby_match_caps();
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps);
int psx_lobby_decode_match_caps(const char* json, PsxLobbyMatchCaps* out);
void psx_lobby_set_relay_host_pref(int flag);
void psx_lobby_set_relay_via_ice_pref(int flag);
int psx_lobby_ice_available();
// 1 with the host reachability state copied (host carrying the match, or a guest checking it).
int psx_lobby_host_relay_status(QNetHostRelayStatus* out);

// Start and launch.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buffer, size_t size);
int psx_lobby_launch_pending();
void psx_lobby_clear_launch_pending();
const PsxLobbyJoinInfo* psx_lobby_join_info();
// The last error as a sentence the player reads as it is; null or empty clears it.
void psx_lobby_set_last_error(const char* text);
// The last error as a code ("full", "sfu_required"), which the launcher turns into its sentence.
void psx_lobby_set_last_error_code(const char* code);
int psx_lobby_ingest_record(const char* text, char* error, size_t size);
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int flag);
void psx_lobby_resume_waiting_room_rtt();
int psx_lobby_automatch_room();

// Chat and players.
// The first string value of key anywhere in text (the lobby's flat reader): 1 found, else 0.
int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size);

int psx_lobby_send_chat(const char* text);
void psx_lobby_chat_clear();
int psx_lobby_chat_count();
int psx_lobby_chat_get(int i, PsxLobbyChatLine* line);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get(int i, PsxLobbyChatLine* line);
int psx_lobby_online_count();
int psx_lobby_online_get(int i, PsxLobbyOnlinePlayer* player);
int psx_lobby_report_chat(const char* const* ids, int count, const char* reason, const char* note);
int psx_lobby_set_blocks(const char* list);
// The chat word filter: masks matched words with "*" in place; the number of matches.
int qnet_chat_filter_apply(char* text, size_t size);
int qnet_chat_filter_copy(const char* source, char* out, size_t size);
int qnet_chat_filter_enabled();
int qnet_chat_filter_word_count();
// Context texts: game, game version, platform, server, lobby, scope (null entries count as empty).
size_t qnet_chat_report_build(char* out, size_t size, const char* const* ids, int count, const char* reason,
                              const char* note, const char* const* context);

// Automatch.
int psx_lobby_automatch_available();
void psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int i, PsxLobbyRuleset* ruleset);
int psx_lobby_automatch_queue(const char* id, int flags, const char* extra);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
int psx_lobby_automatch_found_get(PsxLobbyFound* found);
int psx_lobby_automatch_accept(int accept);
const char* psx_lobby_automatch_error();

// Mods the server says this player needs; transfer is not offered.
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int i, PsxLobbyModPkg* pkg);
int psx_lobby_need_mods_can_transfer();
int psx_lobby_mod_xfer_start();
void psx_lobby_mod_xfer_cancel();
int psx_lobby_mod_xfer_progress();
int psx_lobby_mod_xfer_failed(char* buffer, size_t size);

// Accounts.
void qnet_account_init(const char* url);
void qnet_account_set_secret_path(const char* path);
void qnet_account_pump();
int qnet_account_state();  // 0 idle, 1 job running, 2 signed in, 3 failed
int qnet_account_available();
int qnet_account_login_begin();
const char* qnet_account_handle();
const char* qnet_account_username();
const char* qnet_account_error();
int qnet_account_sign_out();
int qnet_account_set_handle(const char* handle);

}  // extern "C"
