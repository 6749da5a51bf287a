// The host's netplay callback table, the records its slots fill and the settled match it hands the
// launcher. Every function slot takes the table's user pointer first; any slot may be NULL, which
// the launcher treats as a feature that is not offered. Booleans are int 0/1.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct DravikLauncherCSettings;

// One room of the lobby list.
struct DravikLauncherCNetplayLobby {
    char id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t player_count;
    int32_t seat_count;
    int32_t has_password;
    int32_t rtt_ms;  // -1 unknown
    int32_t reserved;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t rtt_estimated;  // rtt_ms is an estimate, not a measured round trip
};

struct DravikLauncherCNetplayMember {
    int32_t seat;
    char display_name[64];
    char account[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_local;
    int32_t bios_offer_known;
    int32_t can_scph1001;
    int32_t prefers_openbios;
    int32_t spectator;
    int32_t memcard_offer_known;
    int32_t has_card;
    int32_t share_card;
    char country[4];
    // The seat's link for the match: 0 none kept by this side, 1 being made, 2 up, 3 no network path.
    int32_t link_state;
};

struct DravikLauncherCNetplayChatMessage {
    char sender_name[64];
    char message_id[40];
    char sender_account[40];
    char text[256];
    int32_t own_line;
    int32_t announcement;
    int32_t sequence;
};

struct DravikLauncherCNetplayOnlinePlayer {
    char display_name[64];
    char account[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
};

struct DravikLauncherCNetplayLocalAddress {
    char address[64];
    char adapter[64];
};

struct DravikLauncherCNetplayRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[48];
    int32_t seat_count;
};

struct DravikLauncherCNetplayFound {
    char opponent_handle[64];
    char opponent_discord[64];
    char country[4];
    char ruleset_label[64];
    int32_t rtt_ms;
    int32_t seconds_left;
};

struct DravikLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t builtin;
    int32_t size;
};

struct DravikLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char reason[96];
    int32_t builtin;
    int32_t size;
    char features[384];
};

// The settled match; the launcher copies it whole into its settings for the host program.
struct DravikLauncherCNetplayLaunch {
    int32_t pending;
    int32_t local_slot;
    int32_t input_player;  // -1
    char bind_endpoint[64];
    char peer_endpoint[64];  // empty for a LAN host
    int32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t seat_count;
    int32_t slot_count;
    int32_t slot_mask;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved0;
    int32_t local_spectator;
    int32_t spectator_wire_slot;
    int32_t guest_memcard_active;
    int32_t host_spectates;
    int32_t slot_map_present;
    int32_t slot_map[9];  // lobby seat of each session slot, -1 unused
    int32_t reserved1;
    int32_t host_relay_transport;
    int32_t reserved2;
};

struct DravikLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, DravikLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buffer, size_t size);
    int (*external_ip)(void* user, char* buffer, size_t size);
    // endpoint: in/out, 96 chars; lan: non-zero opens a LAN / Direct IP room.
    int (*create)(void* user, const char* room_name, char* endpoint, const char* password,
                  const DravikLauncherCSettings* settings, int lan, int seat_count);
    // guest_bind: in/out, 64 chars. -2 wrong password, -3 no answer.
    int (*join)(void* user, const char* lobby_id, const char* password, char* guest_bind);
    int (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, DravikLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_seat, int to_seat);
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, const DravikLauncherCSettings* settings);
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, DravikLauncherCNetplayLaunch* launch);
    int (*local_address_get)(void* user, int index, DravikLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int seat);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);
    int (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    int (*force_input_relay_set)(void* user, int flag);
    int (*lobby_max_slots)(void* user);
    int (*force_turn_get)(void* user);
    int (*force_turn_set)(void* user, int flag);
    int (*rollback_get)(void* user);
    int (*rollback_set)(void* user, int flag);
    int (*input_prediction_get)(void* user);
    int (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    int (*multitap_analog_set)(void* user, int flag);
    int (*connecting)(void* user);
    int (*need_mods_count)(void* user);
    int (*need_mods_get)(void* user, int index, DravikLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void* user);
    int (*mod_xfer_start)(void* user);
    void (*mod_xfer_cancel)(void* user);
    int (*mod_xfer_progress)(void* user);
    int (*mod_xfer_failed)(void* user, char* buffer, size_t size);
    int (*link_cable_available)(void* user);
    int (*lobby_kind_get)(void* user);  // 0 standard, 1 RUV-Ozod
    void (*lobby_kind_set)(void* user, int kind);
    void (*push_match_caps_cb)(void* user);
    int (*lobby_mods_count)(void* user);
    int (*lobby_mods_get)(void* user, int index, DravikLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*lobby_mods_download)(void* user);
    int (*lobby_mods_can_download)(void* user);
    int (*lobby_mod_download_one)(void* user, int package_index);
    int (*lobby_mod_progress_one)(void* user, int package_index);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);
    int (*seat_swap_incoming)(void* user, char* name, size_t size, int* seat);
    int (*seat_swap_respond)(void* user, int accept);
    int (*seat_swap_outgoing)(void* user);
    void (*seat_swap_clear)(void* user);
    int (*allow_spectators_get)(void* user);
    int (*allow_spectators_set)(void* user, int flag);
    int (*lobby_allow_spectators)(void* user);
    int (*lobby_max_spectators)(void* user);
    int (*lobby_spectator_count)(void* user);
    int (*local_is_spectator)(void* user);
    int (*spectator_slot)(void* user, int index);
    int (*memcard_offer_set)(void* user, int has_card, int share);
    int (*guest_memcard_get)(void* user);
    int (*guest_memcard_set)(void* user, int flag);
    int (*chat_send)(void* user, const char* text);
    int (*chat_count)(void* user);
    int (*chat_get)(void* user, int index, DravikLauncherCNetplayChatMessage* out);
    int (*host_can_spectate)(void* user);
    int (*online_count)(void* user);
    int (*online_get)(void* user, int index, DravikLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(void* user, const char* text);
    int (*server_chat_count)(void* user);
    int (*server_chat_get)(void* user, int index, DravikLauncherCNetplayChatMessage* out);
    int (*name_check)(void* user, const char* name);  // non-zero refuses the name
    int (*account_available)(void* user);
    int (*account_login_begin)(void* user);
    int (*account_state)(void* user);  // 0 idle, 1 job running, 2 signed in, 3 failed
    const char* (*account_handle)(void* user);
    const char* (*account_username)(void* user);
    const char* (*account_error)(void* user);
    int (*account_sign_out)(void* user);
    int (*account_set_handle)(void* user, const char* handle);
    int (*chat_report)(void* user, const char* const* message_ids, int count, const char* reason, const char* note);
    int (*set_blocks)(void* user, const char* accounts);  // ids separated by ';', NULL for none
    int (*list_scope_set)(void* user, int scope);         // 0 online and LAN, 1 LAN, 2 online
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    int (*automatch_ruleset_get)(void* user, int index, DravikLauncherCNetplayRuleset* out);
    int (*automatch_queue)(void* user, const char* ruleset_id);
    int (*automatch_cancel)(void* user);
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    int (*automatch_found_get)(void* user, DravikLauncherCNetplayFound* out);
    int (*automatch_accept)(void* user, int accept);
    const char* (*automatch_error)(void* user);
    int (*conn_type_count)(void* user);
    const char* (*conn_type_get)(void* user, int index, int* id);
    int (*conn_type_current)(void* user);
    void (*conn_type_set)(void* user, int id);
    int (*link_kind_max_players)(void* user, int link_kind);
    void (*host_players_set)(void* user, int players);
    int (*ingest_launch)(void* user, const char* record, char* reason, size_t reason_size);
    int (*relay_host_get)(void* user);
    int (*relay_host_set)(void* user, int flag);
    int (*relay_status)(void* user, char* buffer, size_t size);
    void (*local_media_ready_set)(void* user, int can_launch);
    int (*relay_via_ice_get)(void* user);
    int (*relay_via_ice_set)(void* user, int flag);
    // How a lobby match ended where no room follows it (an automatch room closes with its match): 1
    // with the sentence, once; 0 when none waits.
    int (*take_match_end)(void* user, char* buffer, size_t size);
    // The ports a LAN scan asks, first..last: 0, or -1 for a range the scan cannot take.
    int (*lan_scan_ports_set)(void* user, int first, int last);
    // 1 when last_error holds a code (the launcher words it), 0 when it is a sentence shown as it is.
    int (*last_error_is_code)(void* user);
};

}  // extern "C"

static_assert(sizeof(DravikLauncherCNetplayCallbacks) == 128 * sizeof(void*));
static_assert(offsetof(DravikLauncherCNetplayCallbacks, ingest_launch) == 118 * sizeof(void*));
static_assert(offsetof(DravikLauncherCNetplayCallbacks, relay_via_ice_set) == 124 * sizeof(void*));
