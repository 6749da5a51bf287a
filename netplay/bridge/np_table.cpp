// The callback table, the room kind of each call, the match-setting preferences and the per-frame
// pump.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/state/host_state.h"
#include "mods/mod_netplay.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/bridge/np_status_lines.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lobby_client.h"

// These preferences apply until the room has valid match settings of its own; from then on the
// getters below report the room's values.
int32_t g_lnch_relay_via_ice = 1;
int32_t g_lnch_host_max_slots = 2;
int32_t g_lnch_list_scope = 0;
int32_t g_lnch_game_players = 2;
std::string g_lnch_session_disc_fp;

namespace {

// Null until zq_np_set_bios_offer_refresher is called; until then a refresh does nothing.
void (*s_refresh_bios_offer)(const char*) = nullptr;

// The LAN hook takes no arguments, so this adapter supplies the null path.
void refresh_bios_offer_for_lan() { zq_np_refresh_bios_offer(nullptr); }

// Folds "no settings" and "settings not valid" into null, so that a getter needs a single test to
// choose between the room's value and the local preference.
const PsxLobbyMatchCaps* lobby_caps() {
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    return caps && caps->valid ? caps : nullptr;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// Slots 1 to 45 are fixed; the rest are set by zq_np_install_runtime_slots.
DravikLauncherCNetplayCallbacks g_lnch_netplay_callbacks = [] {
    // Value-initialised, so a slot that is not assigned here stays null until
    // zq_np_install_runtime_slots fills it.
    DravikLauncherCNetplayCallbacks t{};
    t.default_url = zq_np_default_url;
    t.set_lobby_url = zq_np_set_lobby_url;
    t.connect = zq_np_connect;
    t.connected = zq_np_connected;
    t.pump = zq_np_pump;
    t.set_player_name = zq_np_set_player_name;
    t.player_name = zq_np_player_name;
    t.request_list = zq_np_request_list;
    t.list_count = zq_np_list_count;
    t.list_get = zq_np_list_get;
    t.local_ip = zq_np_local_ip;
    t.external_ip = zq_np_external_ip;
    t.create = zq_np_create;
    t.join = zq_np_join;
    t.leave = zq_np_leave;
    t.in_lobby = zq_np_in_lobby;
    t.is_host = zq_np_is_host;
    t.member_count = zq_np_member_count;
    t.member_get = zq_np_member_get;
    t.move_member = zq_np_move_member;
    t.local_ready = zq_np_local_ready;
    t.all_ready = zq_np_all_ready;
    t.set_ready = zq_np_set_ready;
    t.request_start = zq_np_request_start;
    t.launch_pending = zq_np_launch_pending;
    t.clear_launch_pending = zq_np_clear_launch_pending;
    t.fill_launch = zq_np_fill_launch;
    t.local_address_get = zq_np_local_address_get;
    t.kick_member = zq_np_kick_member;
    t.last_error = zq_np_last_error;
    t.clear_last_error = zq_np_clear_last_error;
    t.take_match_end = zq_np_take_match_end;
    // zq_np_lan_scan_ports_set takes just the two ports, so the lambda drops the table's user
    // pointer.
    t.lan_scan_ports_set = [](void*, int first, int last) { return zq_np_lan_scan_ports_set(first, last); };
    t.last_error_is_code = zq_np_last_error_is_code;
    t.input_delay_get = zq_np_input_delay_get;
    t.input_delay_set = zq_np_input_delay_set;
    t.force_input_relay_get = zq_np_force_input_relay_get;
    t.force_input_relay_set = zq_np_force_input_relay_set;
    t.lobby_max_slots = zq_np_lobby_max_slots;
    t.force_turn_get = zq_np_force_turn_get;
    t.force_turn_set = zq_np_force_turn_set;
    t.rollback_get = zq_np_rollback_get;
    t.rollback_set = zq_np_rollback_set;
    t.input_prediction_get = zq_np_input_prediction_get;
    t.input_prediction_set = zq_np_input_prediction_set;
    t.multitap_analog_get = zq_np_multitap_analog_get;
    t.multitap_analog_set = zq_np_multitap_analog_set;
    t.connecting = zq_np_connecting;
    return t;
}();

// Adds the remaining slots to a table that already holds the fixed ones. The flag governs the
// mod-transfer and lobby-mod slots together with push_match_caps_cb; the others are set either
// way. Calling it again with another flag value switches the governed group over completely.
void zq_np_install_runtime_slots(DravikLauncherCNetplayCallbacks* t, bool content_negotiation) {
    if (!t) return;
    // Runs whatever the flag says, so LAN rooms can refresh the BIOS offer even without content
    // negotiation.
    zq_np_lan_set_bios_offer_refresh(refresh_bios_offer_for_lan);
    if (content_negotiation) {
        t->need_mods_count = zq_np_need_mods_count;
        t->need_mods_get = zq_np_need_mods_get;
        t->need_mods_can_transfer = zq_np_need_mods_can_transfer;
        t->mod_xfer_start = zq_np_mod_xfer_start;
        t->mod_xfer_cancel = zq_np_mod_xfer_cancel;
        t->mod_xfer_progress = zq_np_mod_xfer_progress;
        t->mod_xfer_failed = zq_np_mod_xfer_failed;
        t->push_match_caps_cb = zq_np_push_match_caps_cb;
        t->lobby_mods_count = zq_np_lobby_mods_count;
        t->lobby_mods_get = zq_np_lobby_mods_get;
        t->lobby_mods_missing = zq_np_lobby_mods_missing;
        t->lobby_mods_download = zq_np_lobby_mods_download;
        t->lobby_mods_can_download = zq_np_lobby_mods_can_download;
    } else {
        // Cleared explicitly instead of being left alone, so that a table first installed with
        // negotiation on does not keep those callbacks.
        t->need_mods_count = nullptr;
        t->need_mods_get = nullptr;
        t->need_mods_can_transfer = nullptr;
        t->mod_xfer_start = nullptr;
        t->mod_xfer_cancel = nullptr;
        t->mod_xfer_progress = nullptr;
        t->mod_xfer_failed = nullptr;
        t->push_match_caps_cb = nullptr;
        t->lobby_mods_count = nullptr;
        t->lobby_mods_get = nullptr;
        t->lobby_mods_missing = nullptr;
        t->lobby_mods_download = nullptr;
        t->lobby_mods_can_download = nullptr;
    }
    t->seat_move_self = zq_np_seat_move_self;
    t->seat_swap_request = zq_np_seat_swap_request;
    t->seat_swap_incoming = zq_np_seat_swap_incoming;
    t->seat_swap_respond = zq_np_seat_swap_respond;
    t->seat_swap_outgoing = zq_np_seat_swap_outgoing;
    t->seat_swap_clear = zq_np_seat_swap_clear;
    t->allow_spectators_get = zq_np_allow_spectators_get;
    t->allow_spectators_set = zq_np_allow_spectators_set;
    t->lobby_allow_spectators = zq_np_lobby_allow_spectators;
    t->lobby_max_spectators = zq_np_lobby_max_spectators;
    t->lobby_spectator_count = zq_np_lobby_spectator_count;
    t->local_is_spectator = zq_np_local_is_spectator;
    t->spectator_slot = zq_np_spectator_slot;
    t->memcard_offer_set = zq_np_memcard_offer_set;
    t->guest_memcard_get = zq_np_guest_memcard_get;
    t->guest_memcard_set = zq_np_guest_memcard_set;
    t->chat_send = zq_np_chat_send;
    t->chat_count = zq_np_chat_count;
    t->chat_get = zq_np_chat_get;
    t->host_can_spectate = zq_np_host_can_spectate;
    t->online_count = zq_np_online_count;
    t->online_get = zq_np_online_get;
    t->server_chat_send = zq_np_server_chat_send;
    t->server_chat_count = zq_np_server_chat_count;
    t->server_chat_get = zq_np_server_chat_get;
    t->account_available = zq_np_account_available;
    t->account_login_begin = zq_np_account_login_begin;
    t->account_state = zq_np_account_state;
    t->account_handle = zq_np_account_handle;
    t->account_username = zq_np_account_username;
    t->account_error = zq_np_account_error;
    t->account_sign_out = zq_np_account_sign_out;
    t->account_set_handle = zq_np_account_set_handle;
    t->chat_report = zq_np_chat_report;
    t->set_blocks = zq_np_set_blocks;
    t->list_scope_set = zq_np_list_scope_set;
    t->automatch_available = zq_np_automatch_available;
    t->automatch_ruleset_count = zq_np_automatch_ruleset_count;
    t->automatch_ruleset_get = zq_np_automatch_ruleset_get;
    t->automatch_queue = zq_np_automatch_queue;
    t->automatch_cancel = zq_np_automatch_cancel;
    t->automatch_state = zq_np_automatch_state;
    t->automatch_queued_secs = zq_np_automatch_queued_secs;
    t->automatch_pool = zq_np_automatch_pool;
    t->automatch_found_get = zq_np_automatch_found_get;
    t->automatch_accept = zq_np_automatch_accept;
    t->automatch_error = zq_np_automatch_error;
    t->ingest_launch = zq_np_ingest_launch;
    t->relay_host_get = zq_np_relay_host_get;
    t->relay_host_set = zq_np_relay_host_set;
    t->relay_status = zq_np_relay_status;
    t->relay_via_ice_get = zq_np_relay_via_ice_get;
    t->relay_via_ice_set = zq_np_relay_via_ice_set;
}

void zq_np_set_bios_offer_refresher(void (*refresh)(const char*)) { s_refresh_bios_offer = refresh; }

void zq_np_refresh_bios_offer(const char* bios_path) {
    if (s_refresh_bios_offer) s_refresh_bios_offer(bios_path);
}

// Copies at most size - 1 bytes and terminates the result: "hello" into a buffer of 4 becomes
// "hel". A null src gives an empty string, and a null dst or zero size does nothing. The cut is
// made by bytes, so it can fall inside a multi-byte character. src and dst must not overlap,
// because memcpy does the copying.
void zq_np_copy(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    const size_t n = src ? std::min(std::strlen(src), size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Hosting and having joined both count. Many functions here test this first, because in a LAN room
// the online lobby's settings do not apply.
bool zq_np_in_lan_room() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// The result may point into g_lnch_lobby_url and then holds only until that string next changes.
const char* zq_np_default_url(void*) {
    return !g_lnch_lobby_url.empty() ? g_lnch_lobby_url.c_str() : psx_lobby_default_url();
}

// An empty or null URL puts the default back, and that default is what gets saved. The account is
// synced at once instead of at the next zq_np_pump, which makes the same call.
void zq_np_set_lobby_url(void*, const char* url) {
    g_lnch_lobby_url = url && *url ? url : psx_lobby_default_url();
    // The name is null here, as the URL is in zq_np_set_player_name: each setter hands over only
    // its own half of the identity.
    zq_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
    dravik_netplay_account_sync(g_lnch_lobby_url.c_str());
}

namespace {
void set_identity() {
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    psx_lobby_set_disc_fp(g_lnch_session_disc_fp.c_str());
    // A room needs at least two seats, so a player count of 0 or 1 is raised to 2.
    psx_lobby_set_max_slots(g_lnch_game_players < 2 ? 2 : g_lnch_game_players);
    zq_np_refresh_mod_offer();
}
}  // namespace

int zq_np_connect(void*) {
    // The identity is set on both sides of the connect call. The second pass reports no result, so
    // rc from psx_lobby_connect is what the caller gets.
    set_identity();
    const int rc = psx_lobby_connect(zq_np_default_url(nullptr));
    set_identity();
    return rc;
}

int zq_np_connected(void*) { return psx_lobby_connected(); }
int zq_np_connecting(void*) { return psx_lobby_connecting(); }

void zq_np_set_player_name(void*, const char* name) {
    // The "Player" placeholder is shown but not saved, so clearing the name field does not
    // overwrite a stored name.
    psx_lobby_set_display_name(name && *name ? name : "Player");
    if (name && *name) zq_np_save_identity(name, nullptr);
}

const char* zq_np_player_name(void*) { return psx_lobby_display_name(); }

// Meant to run once per frame. The account goes first, so that a signed-in handle is in place
// before the lobby is pumped. The room checks, the LAN work, the ready resend and the failure
// notice follow, and so work on the state that this frame's lobby pump left behind.
void zq_np_pump(void*) {
    dravik_netplay_account_sync(zq_np_default_url(nullptr));
    qnet_account_pump();
    const char* handle = qnet_account_handle();
    // While an account is signed in its handle wins: a name set through zq_np_set_player_name is
    // replaced at the next pump. The comparison avoids setting the same name again every frame.
    if (qnet_account_state() == 2 && handle && *handle) {
        const char* current = psx_lobby_display_name();
        if (!current || std::strcmp(current, handle) != 0) psx_lobby_set_display_name(handle);
    }
    psx_lobby_pump();
    // A room the server made (automatch) holds none of its host's match settings: they go out at once,
    // so that the waiting room's links are made before PLAY, not by it.
    static bool s_automatch_caps_sent = false;
    // Fetched after psx_lobby_pump, so settings that arrived in this frame already count.
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // Failing any one condition, such as leaving the room or losing the host role, re-arms the
    // flag, so the next automatch room gets its own push.
    if (zq_np_in_lan_room() || !psx_lobby_in_lobby() || !psx_lobby_is_host() || !psx_lobby_automatch_room()) {
        s_automatch_caps_sent = false;
    } else if (!s_automatch_caps_sent && !(caps && caps->valid)) {
        // Set before the push and kept for the rest of the stay. Without it the settings would go
        // out on every pump until the room's caps became valid.
        s_automatch_caps_sent = true;
        zq_np_push_match_caps(nullptr);
    }
    // An open browse socket takes precedence, and the pending file is left waiting until that
    // socket is closed.
    if (g_lan_browse_sock >= 0) {
        zq_np_lan_browse_pump();
    } else if (g_lan_browse_file_pending) {
        // Cleared before the room check, so the promotion is tried once; inside a LAN room it is
        // dropped, not postponed.
        g_lan_browse_file_pending = 0;
        if (!zq_np_in_lan_room()) zq_np_lan_file_promote_without_rtt();
    }
    zq_np_lan_udp_pump();
    zq_np_pump_ready_resend();
    zq_np_ice_failure_notice();
}

// The LAN flags are tested before the online lobby, whose answer would say nothing about a LAN
// room.
int zq_np_is_host(void*) {
    if (g_lnch_hosting_lan) return 1;
    if (g_lnch_joined_lan) return 0;
    return psx_lobby_is_host();
}

int zq_np_local_ready(void*) { return psx_lobby_local_ready(); }
int zq_np_all_ready(void*) { return psx_lobby_all_ready(); }

int zq_np_set_ready(void*, int ready) {
    // The offers are refreshed before ready is announced, so that they are current when the others
    // see it. Withdrawing ready needs no refresh.
    if (ready) {
        zq_np_refresh_bios_offer(nullptr);
        zq_np_refresh_mod_offer();
    }
    return psx_lobby_set_ready(ready);
}

// Returns null instead of an empty string when there is no error, so a caller can test the pointer
// alone.
const char* zq_np_last_error(void*) {
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    return info && info->error[0] ? info->error : nullptr;
}

void zq_np_clear_last_error(void*) { psx_lobby_set_last_error(nullptr); }

int zq_np_last_error_is_code(void*) {
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    return info && info->error[0] && info->error_is_code ? 1 : 0;
}

// The pattern of the setting getters: online, the room's valid caps decide, while in a LAN room or
// without valid caps the local preference does. Room values are clamped on reading, so 30 is
// reported as 20; the preference was clamped when it was set.
int zq_np_input_delay_get(void*) {
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    return caps ? clamp(caps->input_delay, 2, 20) : g_lnch_lobby_input_delay;
}
// Changes the preference and pushes it, but not what the getter reports from a room. With room
// caps at 3, setting 6 stores 6 while zq_np_input_delay_get goes on returning 3 until the caps
// themselves carry the new value.
int zq_np_input_delay_set(void*, int frames) {
    g_lnch_lobby_input_delay = clamp(frames, 2, 20);
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_input_prediction_get(void*) {
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    // The ceiling is 16 here against 20 for the input delay, so a room value of 18 is reported as
    // 16.
    return caps ? clamp(caps->input_prediction, 2, 16) : g_lnch_lobby_input_prediction;
}
int zq_np_input_prediction_set(void*, int frames) {
    g_lnch_lobby_input_prediction = clamp(frames, 2, 16);
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_force_input_relay_get(void*) {
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    return caps ? (caps->force_input_relay ? 1 : 0) : g_lnch_force_input_relay;
}
int zq_np_force_input_relay_set(void*, int flag) {
    g_lnch_force_input_relay = flag ? 1 : 0;
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_force_turn_get(void*) {
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    return caps ? (caps->force_turn ? 1 : 0) : g_lnch_force_turn;
}
int zq_np_force_turn_set(void*, int flag) {
    // Ignored in a LAN room, where even the stored preference stays as it was; the input-relay
    // setter above has no such exception.
    if (zq_np_in_lan_room()) return 0;
    g_lnch_force_turn = flag ? 1 : 0;
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_rollback_get(void*) {
    // Missing rollback support outranks the room: the answer is 0 even if the caps have it on.
    if (!psx_mod_netplay_rollback_supported()) return 0;
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    return caps ? (caps->rollback ? 1 : 0) : g_lnch_rollback;
}
int zq_np_rollback_set(void*, int flag) {
    // A request to turn rollback on without support is stored as 0, so the preference does not
    // come back by itself later.
    g_lnch_rollback = flag && psx_mod_netplay_rollback_supported() ? 1 : 0;
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_multitap_analog_get(void*) {
    // Forced digital pads outrank both the room's caps and the preference, and the setter stores 0
    // while they are in force.
    if (g_force_digital_pads) return 0;
    const PsxLobbyMatchCaps* caps = zq_np_in_lan_room() ? nullptr : lobby_caps();
    return caps ? (caps->multitap_analog ? 1 : 0) : g_lnch_multitap_analog;
}
int zq_np_multitap_analog_set(void*, int flag) {
    g_lnch_multitap_analog = flag && !g_force_digital_pads ? 1 : 0;
    zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_relay_host_get(void*) {
    if (zq_np_in_lan_room()) return 0;
    // Unlike the getters above, this one consults the caps only while in a lobby, so that settings
    // left from an earlier room cannot hide the preference.
    const PsxLobbyMatchCaps* caps = psx_lobby_in_lobby() ? lobby_caps() : nullptr;
    return caps ? (caps->relay_host ? 1 : 0) : g_lnch_relay_host;
}
int zq_np_relay_host_set(void*, int flag) {
    g_lnch_relay_host = flag ? 1 : 0;
    // The preference is stored and given to the lobby client even in a LAN room; only the push to
    // an online room is skipped there.
    psx_lobby_set_relay_host_pref(g_lnch_relay_host);
    if (!zq_np_in_lan_room()) zq_np_push_match_caps(nullptr);
    return 0;
}
int zq_np_relay_via_ice_get(void*) {
    // Without ICE the option reads as off, whatever the room or the preference says.
    if (zq_np_in_lan_room() || !psx_lobby_ice_available()) return 0;
    const PsxLobbyMatchCaps* caps = psx_lobby_in_lobby() ? lobby_caps() : nullptr;
    // In a room the ICE route counts only together with relay_host: caps with relay_host 0 and
    // relay_via_ice 1 give 0. The local preference is returned without that check.
    return caps ? (caps->relay_host && caps->relay_via_ice ? 1 : 0) : g_lnch_relay_via_ice;
}
int zq_np_relay_via_ice_set(void*, int flag) {
    g_lnch_relay_via_ice = flag ? 1 : 0;
    psx_lobby_set_relay_via_ice_pref(g_lnch_relay_via_ice);
    if (!zq_np_in_lan_room()) zq_np_push_match_caps(nullptr);
    return 0;
}
