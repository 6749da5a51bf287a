// The lobby client of a build without the lobby server connection: it never connects and is never
// in a lobby; requests answer -1 and texts are empty. What the LAN lobby needs of it is kept here:
// the player's identity, offers, match caps and error text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "netplay/lobby/lobby_client.h"

namespace {

// The one record that the setters below write and the getters read. Its members start empty or
// value-initialised, so before the first set the BIOS and memory card offers have valid 0 and read
// as absent.
struct OffClient {
    std::string game_name, game_version, display_name, url;
    PsxLobbyBiosOffer bios{};
    PsxLobbyMemcardOffer memcard{};
    PsxLobbyModOffer mods{};
    // Presence of a mod offer is kept apart from its contents, because the getter goes by this
    // flag and not by the offer's own valid field.
    bool have_mods = false;
    PsxLobbyMatchCaps caps{};
    // Only the error text in here is ever written; valid stays 0, so the record never describes a
    // joined match.
    PsxLobbyJoinInfo join{};
};

// Built on the first call, so code running during static initialisation can use it too. The object
// never moves, so pointers to its offers and join record stay good for the whole run and show
// later changes.
OffClient& client() {
    static OffClient c;
    return c;
}

// One terminator is enough to make the text empty. A null buffer or a size of 0 is left alone, so
// callers can omit outputs they don't want.
void fill_text(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
}

}  // namespace

extern "C" {

const char* psx_lobby_default_url() {
    const char* env = std::getenv("PSX_NET_LOBBY_URL");
    // A variable that is set but empty counts as unset and gives the built-in address.
    if (env && *env) {
        // The text is copied because a later change to the environment may overwrite what getenv
        // returned. The pointer handed out holds until the next call assigns the string again.
        client().url = env;
        return client().url.c_str();
    }
    return "ws://localhost:8765";
}
int psx_lobby_connect(const char*) { return -1; }
int psx_lobby_connected() { return 0; }
int psx_lobby_connecting() { return 0; }
void psx_lobby_pump() {}
void psx_lobby_set_game_identity(const char* name, const char* version) {
    // Null becomes empty text first, since a std::string must not be assigned from a null pointer.
    client().game_name = name ? name : "";
    client().game_version = version ? version : "";
}
// An empty version falls back to the same default the connected client uses: after setting the
// identity with a null version, this answers "0.1.1". A pointer to the stored text lasts only
// until the identity is set again.
const char* psx_lobby_game_version() { return client().game_version.empty() ? "0.1.1" : client().game_version.c_str(); }
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_set_display_name(const char* name) { client().display_name = name ? name : ""; }
const char* psx_lobby_display_name() { return client().display_name.c_str(); }
const char* psx_lobby_player_id() { return ""; }
const char* psx_lobby_host_player_id() { return ""; }

void psx_lobby_request_list() {}
int psx_lobby_list_count() { return 0; }
int psx_lobby_list_get(int, PsxLobbyListEntry*) { return 0; }
int psx_lobby_create(const char*, const char*, const char*, const char*, const char*, const PsxLobbyMatchCaps*) {
    return -1;
}
int psx_lobby_join(const char*, const char*, const char*) { return -1; }
// Leaving when in no lobby succeeds: the LAN leave returns this result.
int psx_lobby_leave() { return 0; }
int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
int psx_lobby_kick(int) { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_member_count() { return 0; }
int psx_lobby_member_get(int, PsxLobbyMember*) { return 0; }
// -1 means no measurement; 0 would read as a latency of 0 ms.
int psx_lobby_member_latency_ms(int) { return -1; }

int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_incoming(char* name, size_t size, int* seat) {
    fill_text(name, size);
    // Outputs are reset even though the answer is 0, so a caller never sees a name or seat left
    // from an earlier call.
    if (seat) *seat = -1;
    return 0;
}
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_seat_swap_outgoing() { return 0; }
void psx_lobby_seat_swap_clear() {}
int psx_lobby_set_allow_spectators(int) { return -1; }
int psx_lobby_allow_spectators_pref() { return 0; }
int psx_lobby_allow_spectators() { return 0; }
int psx_lobby_max_spectators() { return 0; }
int psx_lobby_spectator_count() { return 0; }
int psx_lobby_local_is_spectator() { return 0; }
int psx_lobby_spectator_slot(int) { return -1; }
int psx_lobby_local_wire_slot() { return -1; }

int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_local_ready() { return 0; }
int psx_lobby_all_ready() { return 0; }
// Null withdraws the offer: the blank copy has valid 0, which makes the getter return null.
// Passing an offer whose valid is 0 has the same effect.
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) { client().bios = offer ? *offer : PsxLobbyBiosOffer{}; }
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return client().bios.valid ? &client().bios : nullptr; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) {
    client().memcard = offer ? *offer : PsxLobbyMemcardOffer{};
}
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return client().memcard.valid ? &client().memcard : nullptr; }
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
    // Any non-null offer counts as present. One with valid 0 and count 0 still comes back as a
    // pointer, where a BIOS offer with valid 0 comes back as null.
    client().have_mods = offer != nullptr;
    client().mods = offer ? *offer : PsxLobbyModOffer{};
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return client().have_mods ? &client().mods : nullptr; }

const PsxLobbyMatchCaps* psx_lobby_match_caps() { return client().caps.valid ? &client().caps : nullptr; }
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
    client().caps = caps ? *caps : PsxLobbyMatchCaps{};
}
// Refuses without storing, so the getter keeps returning what psx_lobby_set_local_match_caps last
// stored.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
// Without the server's codec no caps travel: encoding fails and nothing decodes.
int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps*) {
    fill_text(out, size);
    return 0;
}
int psx_lobby_decode_match_caps(const char*, PsxLobbyMatchCaps* out) {
    // The output is overwritten even on failure, so caps from an earlier use can't pass for
    // decoded ones.
    if (out) *out = PsxLobbyMatchCaps{};
    return 0;
}
void psx_lobby_set_relay_host_pref(int) {}
void psx_lobby_set_relay_via_ice_pref(int) {}
int psx_lobby_ice_available() { return 0; }

int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size) {
    // Token, refusal and checksum are all cleared, so the 0 result comes with neither a token nor
    // a reason to show.
    fill_text(token, token_size);
    fill_text(refusal, refusal_size);
    if (crc) *crc = 0;
    return 0;
}
int psx_lobby_request_start(const PsxLobbyMatchCaps*) { return -1; }
int psx_lobby_launch_pending() { return 0; }
void psx_lobby_clear_launch_pending() {}
// Never null, so callers can read the error text without a check.
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &client().join; }
void psx_lobby_set_last_error(const char* text) {
    // Text longer than 191 bytes is cut to fit the 192-byte field with its terminator. The
    // argument must not point into this same field, because snprintf does not allow overlapping
    // source and destination.
    std::snprintf(client().join.error, sizeof client().join.error, "%s", text ? text : "");
}
int psx_lobby_ingest_record(const char*, char* error, size_t size) {
    // The reason goes only to the caller's buffer, cut to its size; the stored last error is not
    // changed.
    if (error && size) std::snprintf(error, size, "%s", "this build has no online lobby");
    return -1;
}
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_resume_waiting_room_rtt() {}
int psx_lobby_automatch_room() { return 0; }

int psx_lobby_send_chat(const char*) { return -1; }
int psx_lobby_chat_count() { return 0; }
int psx_lobby_chat_get(int, PsxLobbyChatLine*) { return 0; }
int psx_lobby_send_server_chat(const char*) { return -1; }
int psx_lobby_server_chat_count() { return 0; }
int psx_lobby_server_chat_get(int, PsxLobbyChatLine*) { return 0; }
int psx_lobby_online_count() { return 0; }
int psx_lobby_online_get(int, PsxLobbyOnlinePlayer*) { return 0; }
int psx_lobby_report_chat(const char* const*, int, const char*, const char*) { return -1; }
int psx_lobby_set_blocks(const char*) { return -1; }
// The word list comes with the server connection; without it chat text passes unchanged.
void qnet_chat_filter_apply(char*, size_t) {}

int psx_lobby_automatch_available() { return 0; }
void psx_lobby_automatch_request_rulesets() {}
int psx_lobby_automatch_ruleset_count() { return 0; }
int psx_lobby_automatch_ruleset_get(int, PsxLobbyRuleset*) { return 0; }
int psx_lobby_automatch_queue(const char*, int, const char*) { return -1; }
int psx_lobby_automatch_cancel() { return -1; }
int psx_lobby_automatch_state() { return 0; }
int psx_lobby_automatch_queued_secs() { return 0; }
int psx_lobby_automatch_pool() { return 0; }
int psx_lobby_automatch_found_get(PsxLobbyFound*) { return 0; }
int psx_lobby_automatch_accept(int) { return -1; }
// A literal empty string, not null, so it can be printed or compared directly.
const char* psx_lobby_automatch_error() { return ""; }

int psx_lobby_need_mods_count() { return 0; }
int psx_lobby_need_mods_get(int, PsxLobbyModPkg*) { return 0; }
int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
// Reports no failure and empties the text: a start refused with -1 is known only from that call's
// result.
int psx_lobby_mod_xfer_failed(char* buffer, size_t size) {
    fill_text(buffer, size);
    return 0;
}

}  // extern "C"
