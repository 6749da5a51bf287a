// The host's netplay callback table and the settled match it hands the launcher. The slots the
// launcher entry calls carry their types; the others are typed with the netplay pages.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The settled match; the launcher copies it whole.
struct DravikLauncherCNetplayLaunch {
    // Three four-byte fields in a row need no padding, so the struct is 12 bytes and a whole copy
    // carries just these values. A field added here changes that size for the host that writes it
    // and the launcher that copies it, so both have to be built with the same definition.
    int32_t active;
    int32_t slot;
    uint32_t session_id;
};

// Placeholder type for a slot whose real signature is not spelled out here. It is as wide as the
// typed function pointers, so it keeps the place of its slot, but it takes no arguments, not even
// the user pointer. Calling through it as it stands would be undefined when the function behind it
// has another signature: give the slot its real type first, or cast to it.
typedef void (*DravikLauncherCNetplaySlot)(void);

// Host and launcher agree on this table by position alone, so the order of the members is the
// contract. Moving, inserting or removing one shifts every slot after it, and a call would then
// land in a different function. Replacing a placeholder by a full signature is harmless to the
// layout, because both are one function pointer wide.
struct DravikLauncherCNetplayCallbacks {
    // Opaque to the launcher: the typed slots below take it as their first argument, which lets
    // the host find its own state without globals.
    void* user;
    const char* (*default_url)(void* user);
    DravikLauncherCNetplaySlot set_lobby_url;
    DravikLauncherCNetplaySlot connect;
    DravikLauncherCNetplaySlot connected;
    // Sixth pointer of the table, so with 8-byte pointers it sits at byte 5 * 8 = 40, whatever
    // types the slots before it have.
    void (*pump)(void* user);
    DravikLauncherCNetplaySlot set_player_name;
    DravikLauncherCNetplaySlot player_name;
    void (*request_list)(void* user);
    DravikLauncherCNetplaySlot list_count;
    DravikLauncherCNetplaySlot list_get;
    DravikLauncherCNetplaySlot local_ip;
    DravikLauncherCNetplaySlot external_ip;
    DravikLauncherCNetplaySlot create;
    DravikLauncherCNetplaySlot join;
    DravikLauncherCNetplaySlot leave;
    int (*in_lobby)(void* user);
    DravikLauncherCNetplaySlot is_host;
    DravikLauncherCNetplaySlot member_count;
    DravikLauncherCNetplaySlot member_get;
    DravikLauncherCNetplaySlot move_member;
    DravikLauncherCNetplaySlot local_ready;
    DravikLauncherCNetplaySlot all_ready;
    DravikLauncherCNetplaySlot set_ready;
    DravikLauncherCNetplaySlot request_start;
    DravikLauncherCNetplaySlot launch_pending;
    void (*clear_launch_pending)(void* user);
    // The launch struct belongs to the caller and is filled in place, so the host hands over no
    // memory that would have to be freed.
    int (*fill_launch)(void* user, DravikLauncherCNetplayLaunch* launch);
    DravikLauncherCNetplaySlot local_address_get;
    DravikLauncherCNetplaySlot kick_member;
    const char* (*last_error)(void* user);
    DravikLauncherCNetplaySlot clear_last_error;
    DravikLauncherCNetplaySlot input_delay_get;
    DravikLauncherCNetplaySlot input_delay_set;
    DravikLauncherCNetplaySlot force_input_relay_get;
    DravikLauncherCNetplaySlot force_input_relay_set;
    DravikLauncherCNetplaySlot lobby_max_slots;
    DravikLauncherCNetplaySlot force_turn_get;
    DravikLauncherCNetplaySlot force_turn_set;
    DravikLauncherCNetplaySlot rollback_get;
    DravikLauncherCNetplaySlot rollback_set;
    DravikLauncherCNetplaySlot input_prediction_get;
    DravikLauncherCNetplaySlot input_prediction_set;
    DravikLauncherCNetplaySlot multitap_analog_get;
    DravikLauncherCNetplaySlot multitap_analog_set;
    DravikLauncherCNetplaySlot connecting;
    DravikLauncherCNetplaySlot need_mods_count;
    DravikLauncherCNetplaySlot need_mods_get;
    DravikLauncherCNetplaySlot need_mods_can_transfer;
    DravikLauncherCNetplaySlot mod_xfer_start;
    DravikLauncherCNetplaySlot mod_xfer_cancel;
    DravikLauncherCNetplaySlot mod_xfer_progress;
    DravikLauncherCNetplaySlot mod_xfer_failed;
    DravikLauncherCNetplaySlot link_cable_available;
    DravikLauncherCNetplaySlot lobby_kind_get;
    DravikLauncherCNetplaySlot lobby_kind_set;
    DravikLauncherCNetplaySlot push_match_caps_cb;
    DravikLauncherCNetplaySlot lobby_mods_count;
    DravikLauncherCNetplaySlot lobby_mods_get;
    DravikLauncherCNetplaySlot lobby_mods_missing;
    DravikLauncherCNetplaySlot lobby_mods_download;
    DravikLauncherCNetplaySlot lobby_mods_can_download;
    DravikLauncherCNetplaySlot lobby_mod_download_one;
    DravikLauncherCNetplaySlot lobby_mod_progress_one;
    DravikLauncherCNetplaySlot seat_move_self;
    DravikLauncherCNetplaySlot seat_swap_request;
    DravikLauncherCNetplaySlot seat_swap_incoming;
    DravikLauncherCNetplaySlot seat_swap_respond;
    DravikLauncherCNetplaySlot seat_swap_outgoing;
    DravikLauncherCNetplaySlot seat_swap_clear;
    DravikLauncherCNetplaySlot allow_spectators_get;
    DravikLauncherCNetplaySlot allow_spectators_set;
    DravikLauncherCNetplaySlot lobby_allow_spectators;
    DravikLauncherCNetplaySlot lobby_max_spectators;
    DravikLauncherCNetplaySlot lobby_spectator_count;
    DravikLauncherCNetplaySlot local_is_spectator;
    DravikLauncherCNetplaySlot spectator_slot;
    DravikLauncherCNetplaySlot memcard_offer_set;
    DravikLauncherCNetplaySlot guest_memcard_get;
    DravikLauncherCNetplaySlot guest_memcard_set;
    DravikLauncherCNetplaySlot chat_send;
    DravikLauncherCNetplaySlot chat_count;
    DravikLauncherCNetplaySlot chat_get;
    DravikLauncherCNetplaySlot host_can_spectate;
    DravikLauncherCNetplaySlot online_count;
    DravikLauncherCNetplaySlot online_get;
    DravikLauncherCNetplaySlot server_chat_send;
    DravikLauncherCNetplaySlot server_chat_count;
    DravikLauncherCNetplaySlot server_chat_get;
    DravikLauncherCNetplaySlot name_check;
    DravikLauncherCNetplaySlot account_available;
    // Returns nothing, so a caller cannot learn the outcome from the call itself; the state and
    // error slots that follow are the typed ways to ask.
    void (*account_login_begin)(void* user);
    int (*account_state)(void* user);
    DravikLauncherCNetplaySlot account_handle;
    DravikLauncherCNetplaySlot account_username;
    const char* (*account_error)(void* user);
    DravikLauncherCNetplaySlot account_sign_out;
    DravikLauncherCNetplaySlot account_set_handle;
    DravikLauncherCNetplaySlot chat_report;
    DravikLauncherCNetplaySlot set_blocks;
    void (*list_scope_set)(void* user, int scope);
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    DravikLauncherCNetplaySlot automatch_ruleset_get;
    DravikLauncherCNetplaySlot automatch_queue;
    void (*automatch_cancel)(void* user);
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    DravikLauncherCNetplaySlot automatch_found_get;
    DravikLauncherCNetplaySlot automatch_accept;
    DravikLauncherCNetplaySlot automatch_error;
    DravikLauncherCNetplaySlot conn_type_count;
    DravikLauncherCNetplaySlot conn_type_get;
    DravikLauncherCNetplaySlot conn_type_current;
    DravikLauncherCNetplaySlot conn_type_set;
    DravikLauncherCNetplaySlot unnamed_slot;
    DravikLauncherCNetplaySlot host_players_set;
    // The reason goes into a buffer the caller provides, and reason_size is its whole capacity, so
    // the text written there, with its terminator, has to fit in that many bytes.
    int (*ingest_launch)(void* user, const char* record, char* reason, size_t reason_size);
    DravikLauncherCNetplaySlot relay_host_get;
    DravikLauncherCNetplaySlot relay_host_set;
    DravikLauncherCNetplaySlot relay_status;
    DravikLauncherCNetplaySlot local_media_ready_set;
    DravikLauncherCNetplaySlot relay_via_ice_get;
    // A new slot goes after this one, which leaves the position of the existing slots alone, and
    // the count in the assertion below goes up with it.
    DravikLauncherCNetplaySlot relay_via_ice_set;
};

}  // extern "C"

// One user pointer and 124 slots make 125, or 1000 bytes with 8-byte pointers. This stops the
// build when a slot is added or dropped without changing the count, or when padding creeps in. It
// cannot notice two slots that traded places, since the size stays the same.
static_assert(sizeof(DravikLauncherCNetplayCallbacks) == 125 * sizeof(void*));
