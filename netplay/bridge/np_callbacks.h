// The launcher bridge: the runtime's netplay callback table and the zq_np_* callbacks behind its
// slots. Each callback decides per call between the online lobby and a LAN room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_game_info.h"
#include "launcher/contracts/launcher_netplay_choices.h"
#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/contracts/launcher_settings.h"
#include "netplay/lobby/lobby_match_caps.h"

struct ifaddrs;

struct ZqSlotPlan {
    int local_index;
    int slot_count;
    int slot_mask;
    int slot_map[9];
};

extern DravikLauncherCNetplayCallbacks g_lnch_netplay_callbacks;
extern int32_t g_lnch_relay_via_ice;
extern int32_t g_lnch_host_max_slots;
extern int32_t g_lnch_list_scope;
extern int32_t g_lnch_game_players;
// The session disc fingerprint the host program gives the lobbies (64 hex digits).
extern std::string g_lnch_session_disc_fp;
extern DravikLauncherCNetplayLaunch g_lnch_pending_direct_launch;

// Sets the slots filled at run time (46 to 124; the mod slots 46 to 61 only with content negotiation).
void zq_np_install_runtime_slots(DravikLauncherCNetplayCallbacks* table, bool content_negotiation);
// The host program's computation of this player's BIOS offer (bios_path may be null).
void zq_np_set_bios_offer_refresher(void (*refresh)(const char* bios_path));
void zq_np_refresh_bios_offer(const char* bios_path);
bool zq_np_in_lan_room();
// The up, non-loopback IPv4 addresses of an interface list, each once (0.0.0.0 and 127.0.0.1 left
// out), with the first interface that has it.
std::vector<DravikLauncherCNetplayLocalAddress> zq_np_collect_local_addresses(const ifaddrs* list);
// The dotted address in an address lookup service's reply (after the headers when there are any).
bool zq_np_lookup_reply_address(const char* reply, char* out, size_t size);
// The launcher's disc check, which the host program gives the netplay query answer.
void zq_np_set_disc_verifier(DravikLauncherCDiscVerifyFn verify);
// Answers the netplay query in the file at query_path into "<query_path>.answer": the process's
// exit code (1 when the answer could not be written).
int zq_np_answer_query(const char* query_path, const DravikLauncherCSettings* settings, const char* disc_path);
// Appends text as a JSON string literal: quote and backslash escaped, bytes 1 to 31 as spaces.
void zq_np_json_escaped(std::string& out, const char* text);
// Copies a text into a field, cut to fit and always terminated (null copies as empty).
void zq_np_copy(char* dst, size_t size, const char* src);

// Slots 1 to 45.
const char* zq_np_default_url(void*);
void zq_np_set_lobby_url(void*, const char* url);
int zq_np_connect(void*);
int zq_np_connected(void*);
void zq_np_pump(void*);
void zq_np_set_player_name(void*, const char* name);
const char* zq_np_player_name(void*);
void zq_np_request_list(void*);
int zq_np_list_count(void*);
int zq_np_list_get(void*, int index, DravikLauncherCNetplayLobby* out);
int zq_np_local_ip(void*, char* buffer, size_t size);
int zq_np_external_ip(void*, char* buffer, size_t size);
int zq_np_create(void*, const char* name, char* endpoint, const char* password, const DravikLauncherCSettings* settings,
                 int lan, int seats);
int zq_np_join(void*, const char* id, const char* password, char* guest_bind);
int zq_np_leave(void*);
int zq_np_in_lobby(void*);
int zq_np_is_host(void*);
int zq_np_member_count(void*);
int zq_np_member_get(void*, int index, DravikLauncherCNetplayMember* out);
int zq_np_move_member(void*, int from, int to);
int zq_np_local_ready(void*);
int zq_np_all_ready(void*);
int zq_np_set_ready(void*, int ready);
int zq_np_request_start(void*, const DravikLauncherCSettings* settings);
int zq_np_launch_pending(void*);
void zq_np_clear_launch_pending(void*);
int zq_np_fill_launch(void*, DravikLauncherCNetplayLaunch* launch);
// For the host program: the launch record's host relay word names an online launch over the host's ICE hub.
int zq_np_launch_is_ice_hub(int host_transport);
int zq_np_local_address_get(void*, int index, DravikLauncherCNetplayLocalAddress* out);
int zq_np_kick_member(void*, int seat);
const char* zq_np_last_error(void*);
void zq_np_clear_last_error(void*);
int zq_np_last_error_is_code(void*);
int zq_np_input_delay_get(void*);
int zq_np_input_delay_set(void*, int frames);
int zq_np_force_input_relay_get(void*);
int zq_np_force_input_relay_set(void*, int flag);
int zq_np_lobby_max_slots(void*);
int zq_np_force_turn_get(void*);
int zq_np_force_turn_set(void*, int flag);
int zq_np_rollback_get(void*);
int zq_np_rollback_set(void*, int flag);
int zq_np_input_prediction_get(void*);
int zq_np_input_prediction_set(void*, int frames);
int zq_np_multitap_analog_get(void*);
int zq_np_multitap_analog_set(void*, int flag);
int zq_np_connecting(void*);

// Offers, mods and match settings.
int zq_np_need_mods_count(void*);
int zq_np_need_mods_get(void*, int index, DravikLauncherCNetplayNeedMod* out);
int zq_np_need_mods_can_transfer(void*);
int zq_np_mod_xfer_start(void*);
void zq_np_mod_xfer_cancel(void*);
int zq_np_mod_xfer_progress(void*);
int zq_np_mod_xfer_failed(void*, char* buffer, size_t size);
void zq_np_push_match_caps_cb(void*);
void zq_np_push_match_caps(const DravikLauncherCSettings* settings);
int zq_np_lobby_mods_count(void*);
int zq_np_lobby_mods_get(void*, int index, DravikLauncherCNetplayLobbyMod* out);
int zq_np_lobby_mods_missing(void*);
int zq_np_lobby_mods_download(void*);
int zq_np_lobby_mods_can_download(void*);
int zq_np_memcard_offer_set(void*, int has_card, int share);
int zq_np_guest_memcard_get(void*);
int zq_np_guest_memcard_set(void*, int flag);
void zq_np_refresh_mod_offer();

// Seats and spectators.
int zq_np_seat_move_self(void*, int seat);
int zq_np_seat_swap_request(void*, int seat);
int zq_np_seat_swap_incoming(void*, char* name, size_t size, int* seat);
int zq_np_seat_swap_respond(void*, int accept);
int zq_np_seat_swap_outgoing(void*);
void zq_np_seat_swap_clear(void*);
int zq_np_allow_spectators_get(void*);
int zq_np_allow_spectators_set(void*, int flag);
int zq_np_lobby_allow_spectators(void*);
int zq_np_lobby_max_spectators(void*);
int zq_np_lobby_spectator_count(void*);
int zq_np_local_is_spectator(void*);
int zq_np_spectator_slot(void*, int index);
int zq_np_host_can_spectate(void*);

// Chat, players and the lobby list.
int zq_np_chat_send(void*, const char* text);
int zq_np_chat_count(void*);
int zq_np_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out);
int zq_np_online_count(void*);
int zq_np_online_get(void*, int index, DravikLauncherCNetplayOnlinePlayer* out);
int zq_np_server_chat_send(void*, const char* text);
int zq_np_server_chat_count(void*);
int zq_np_server_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out);
int zq_np_list_scope_set(void*, int scope);

// Accounts, automatch, reports.
int zq_np_account_available(void*);
int zq_np_account_login_begin(void*);
int zq_np_account_state(void*);
const char* zq_np_account_handle(void*);
const char* zq_np_account_username(void*);
const char* zq_np_account_error(void*);
int zq_np_account_sign_out(void*);
int zq_np_account_set_handle(void*, const char* handle);
int zq_np_chat_report(void*, const char* const* ids, int count, const char* reason, const char* note);
int zq_np_set_blocks(void*, const char* accounts);
int zq_np_automatch_available(void*);
int zq_np_automatch_ruleset_count(void*);
int zq_np_automatch_ruleset_get(void*, int index, DravikLauncherCNetplayRuleset* out);
int zq_np_automatch_queue(void*, const char* id);
int zq_np_automatch_cancel(void*);
int zq_np_automatch_state(void*);
int zq_np_automatch_queued_secs(void*);
int zq_np_automatch_pool(void*);
int zq_np_automatch_found_get(void*, DravikLauncherCNetplayFound* out);
int zq_np_automatch_accept(void*, int accept);
const char* zq_np_automatch_error(void*);
void dravik_netplay_account_sync(const char* url);

// Start, launch and rematch.
// The pump's step for a seated online player: keeps it ready and re-sends changed offers.
void zq_np_pump_ready_resend();
int zq_np_ingest_launch(void*, const char* record, char* error, size_t size);
int zq_np_relay_host_get(void*);
int zq_np_relay_host_set(void*, int flag);
int zq_np_relay_status(void*, char* buffer, size_t size);
int zq_np_relay_via_ice_get(void*);
int zq_np_relay_via_ice_set(void*, int flag);
int zq_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, bool hosting,
                             ZqSlotPlan* plan);
bool zq_np_prepare_lobby_rematch();
// why: the sentence the match ended with, if any; it is kept for the page the launcher opens at.
bool zq_np_leave_automatch_room_after_match(const char* why);
int zq_np_take_match_end(void*, char* buffer, size_t size);
void zq_np_save_identity(const char* player_name, const char* lobby_url);
bool zq_np_exe_dir_path(void*, const char* name, char* buffer, size_t size);
