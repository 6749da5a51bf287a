// The server's messages applied to the client state: the opening exchange, room entry and exit,
// seat swaps, chat, signals and errors. One message, one "op"; unknown ops are ignored.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"

namespace {

// Applies one JSON text from the server to the shared client record g_lc. handle_server_json reads
// the op and passes the whole text to one handler. Creating and joining both start with
// room_entered, which wipes what an earlier room left, then set their own role and counts, and
// finish with room_common_steps, which derives the endpoints from those fields. lobby_room_exit
// takes the record back to the state without a room.
const char* const kRoomErrorCodes[] = {"bad_password",     "full",          "gone",          "already_in_lobby", "lobby_limit",
                                       "version_mismatch", "game_mismatch", "disc_mismatch", "need_mods"};

void room_common_steps(const char* text) {
    // Static, so the large buffer stays off the stack; each call overwrites it, so two calls must
    // not overlap.
    static char caps[9615];
    // A message without match_caps leaves the caps as they were.
    if (json_extract_object(text, "match_caps", caps, sizeof caps)) parse_match_caps_object(caps, &g_lc.caps);
    // Needs the caps parsed above, since the relay choice reads force_input_relay, and needs
    // is_host and the join counts already set by the calling handler.
    fill_peer_bind_from_join();
    parse_slots_array(text);
}

void read_host_player_id(const char* text) {
    char id[40];
    // A missing or empty id keeps the known host, so a message that omits it does not erase the
    // role information.
    if (json_get_str(text, "host_player_id", id, sizeof id) && id[0]) lobby_copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, id);
}

// Must run before the handler writes its own fields. It leaves is_host, the seat and the player
// counts to the caller, because they differ between creating and joining.
void room_entered(const char* text) {
    psx_lobby_chat_clear();
    // Agents still held from an earlier launch belong to the old room and are destroyed here.
    lobby_ice_discard_handover();
    // -1 lies outside the 0 to 60000 ms that on_signal accepts, so it cannot be mistaken for a
    // measured time.
    for (int& r : g_lc.member_rtt) r = -1;
    g_lc.join.ice_hub = 0;
    g_lc.in_lobby = 1;
    g_lc.join.valid = 1;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    json_get_str(text, "lobby_id", g_lc.join.lobby_id, sizeof g_lc.join.lobby_id);
    g_lc.join.session_id = uint32_t(json_get_int(text, "session_id", 1));
    json_get_str(text, "host_endpoint", g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint);
    json_get_str(text, "guest_endpoint", g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint);
    g_lc.join.error[0] = '\0';
}

void on_created(const char* text) {
    // Automatch makes the room with its first player as host: that player's offer ends here too, as
    // the guest's does on "joined", or the "Match found" window would stay over the room.
    const int automatch_room = lobby_automatch_found_or_accepted();
    room_entered(text);
    lobby_set_automatch_room(automatch_room);
    lobby_automatch_reset();
    g_lc.is_host = 1;
    g_lc.join.local_slot = json_get_int(text, "local_slot", 0);
    g_lc.join.player_count = 1;
    g_lc.join.seat_count = json_get_int(text, "max_slots", lobby_max_slots());
    // The creator is taken as host first; a host_player_id in the message then replaces this
    // value.
    if (g_lc.player_id[0]) lobby_copy_text(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    read_host_player_id(text);
    room_common_steps(text);
    // When no member is listed after the slots were parsed, the local player is entered as the
    // only one, so lookups by its own id succeed before the first update arrives.
    if (g_lc.member_count == 0) {
        PsxLobbyMember& m = g_lc.members[0];
        m = PsxLobbyMember{};
        lobby_copy_text(m.player_id, sizeof m.player_id, g_lc.player_id);
        lobby_copy_text(m.name, sizeof m.name, g_lc.display_name);
        g_lc.member_count = 1;
        g_lc.local_ready = 0;
    }
    // State and deadline are set as a pair, with the deadline half a second from now;
    // lobby_room_exit zeroes both.
    g_lc.advert_state = 1;
    g_lc.advert_deadline_ms = lobby_now_ms() + 500;
}

void on_joined(const char* text) {
    // Whether this room came from automatch is read before the automatch state is reset.
    const int automatch_room = lobby_automatch_found_or_accepted();
    room_entered(text);
    lobby_set_automatch_room(automatch_room);
    lobby_automatch_reset();
    g_lc.is_host = 0;
    // The defaults describe the smallest room: the host in slot 0, this guest in slot 1, two
    // players on two seats.
    g_lc.join.local_slot = json_get_int(text, "local_slot", 1);
    g_lc.join.player_count = json_get_int(text, "player_count", 2);
    g_lc.join.seat_count = json_get_int(text, "max_slots", 2);
    read_host_player_id(text);
    room_common_steps(text);
}

// Refreshes the room in place, without room_entered, so chat, round-trip times and a prepared
// hand-over survive. Counts and session id keep their present values when the message omits them,
// while a missing all_ready counts as not ready.
void on_lobby_update(const char* text) {
    g_lc.in_lobby = 1;
    json_get_str(text, "host_endpoint", g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint);
    json_get_str(text, "guest_endpoint", g_lc.join.guest_endpoint, sizeof g_lc.join.guest_endpoint);
    g_lc.join.player_count = json_get_int(text, "player_count", g_lc.join.player_count);
    g_lc.join.seat_count = json_get_int(text, "max_slots", g_lc.join.seat_count);
    g_lc.join.session_id = uint32_t(json_get_int(text, "session_id", int(g_lc.join.session_id)));
    g_lc.all_ready = json_get_bool(text, "all_ready", 0);
    read_host_player_id(text);
    // The role follows the host id in each update, so it can change during a room's life. It is
    // left alone while either id is unknown, and is settled before the endpoints are derived from
    // it.
    if (g_lc.host_player_id[0] && g_lc.player_id[0]) g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0;
    room_common_steps(text);
}

void on_welcome(const char* text) {
    // Stored first because the host test and the member lookups compare against this id.
    json_get_str(text, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    lobby_automatch_forget();
    lobby_set_automatch_room(0);
    queue_hello();
    std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", g_lc.display_name,
                 g_lc.game_name[0] ? g_lc.game_name : "(none)");
    queue_list_request();
    if (psx_lobby_connected()) {
        queue_send("{\"op\":\"get_turn_credentials\"}");
        lobby_ice_turn_requested();
    }
    // Comes last, after the hello, the list request and the credentials request.
    flush_pending();
}

void on_signal(const char* text) {
    const int type = json_get_int(text, "type", 0);
    // These two types are dropped before their text is read and never reach the ICE code.
    if (type == 100 || type == 101) return;
    char from[40], body[2048];
    json_get_str(text, "from_player_id", from, sizeof from);
    json_get_str(text, "text", body, sizeof body);
    // The text of this type is a time in milliseconds: "85" is recorded for its sender, "70000" is
    // ignored. It ends here and is not queued as an ICE signal.
    if (type == 102) {
        const int ms = std::atoi(body);
        if (ms >= 0 && ms <= 60000) lobby_rtt_record(from, ms);
        return;
    }
    lobby_ice_receive_signal(type, json_get_int(text, "flag", 0), body, from);
}

void on_error(const char* text) {
    char code[64];
    json_get_str(text, "code", code, sizeof code);
    psx_lobby_set_last_error_code(code);
    // An error that automatch takes for itself ends here, so the room, its join record and the mod
    // list stay untouched.
    if (lobby_automatch_take_error(code, text)) return;
    // Emptied on each remaining error, so a list from an earlier refusal is not shown with a
    // different one.
    g_lc.need_mods_count = 0;
    g_lc.need_mods_transfer = 0;
    const char* key = std::strcmp(code, "need_mods") == 0 ? std::strstr(text, "\"need_mods\"") : nullptr;
    if (key) {
        // 11 is the length of the quoted word, nine characters and two quotes; the search for the
        // colon starts behind it.
        const char* v = std::strchr(key + 11, ':');
        if (v)
            for (++v; *v == ' ';) ++v;
        const int n = v ? parse_mod_pkg_array_value(v, g_lc.need_mods) : -1;
        // -1 stands for no usable list; zero entries are still accepted, together with the
        // can_transfer flag.
        if (n >= 0) {
            g_lc.need_mods_count = n;
            g_lc.need_mods_transfer = json_get_bool(text, "can_transfer", 0);
        }
    }
    bool room_code = false;
    for (const char* c : kRoomErrorCodes) room_code = room_code || std::strcmp(code, c) == 0;
    // Outside a room, an error of whatever code invalidates the join record. Inside one, only the
    // listed codes do: "full" clears it, while a code not in the list leaves the current room
    // joined.
    if (!g_lc.in_lobby || room_code) g_lc.join.valid = 0;
}

}  // namespace

// Serves closing, leaving and being kicked alike. The player id and display name are kept, since
// they are not tied to a room.
void lobby_room_exit() {
    psx_lobby_chat_clear();
    lobby_ice_discard_handover();
    lobby_automatch_reset();
    lobby_set_automatch_room(0);
    g_lc.swap = PsxLobbySeatSwap{};
    // Zero is a real slot, so the cleared swap needs -1 to say that nobody asks.
    g_lc.swap.asker_slot = -1;
    g_lc.launch_started = 0;
    lobby_rtt_close_waiting_room();
    g_lc.member_count = g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 0;
    g_lc.advert_state = 0;
    g_lc.advert_deadline_ms = 0;
    g_lc.in_lobby = g_lc.is_host = 0;
    g_lc.host_player_id[0] = '\0';
    g_lc.join = PsxLobbyJoinInfo{};
    // Without this a next room whose message carries no match_caps would inherit the caps of this
    // one.
    lobby_default_match_caps(&g_lc.caps);
    for (int& r : g_lc.member_rtt) r = -1;
}

// Null text and text without an op are dropped. Automatch is offered the op before the error and
// room-closing branches, so an op it claims does not reach them.
void handle_server_json(const char* text) {
    if (!text) return;
    char op[32];
    if (!json_get_str(text, "op", op, sizeof op)) return;
    if (!std::strcmp(op, "welcome")) on_welcome(text);
    else if (!std::strcmp(op, "turn_credentials")) lobby_ice_turn_credentials(text);
    else if (!std::strcmp(op, "lobby_list")) lobby_apply_list(text);
    else if (!std::strcmp(op, "created")) on_created(text);
    else if (!std::strcmp(op, "host_endpoint_ok")) return;
    else if (!std::strcmp(op, "joined")) on_joined(text);
    else if (!std::strcmp(op, "lobby_update")) on_lobby_update(text);
    else if (!std::strcmp(op, "launch")) lobby_apply_launch(text);
    else if (!std::strcmp(op, "seat_swap_ask")) {
        g_lc.swap.incoming = 1;
        json_get_str(text, "asker_player_id", g_lc.swap.asker_id, sizeof g_lc.swap.asker_id);
        json_get_str(text, "asker_name", g_lc.swap.asker_name, sizeof g_lc.swap.asker_name);
        g_lc.swap.asker_slot = json_get_int(text, "from_slot", -1);
    } else if (!std::strcmp(op, "seat_swap_result")) {
        // 2 marks an accepted swap and -1 a refused one; a result without "accept" counts as
        // refused.
        g_lc.swap.outgoing = json_get_bool(text, "accept", 0) ? 2 : -1;
    } else if (!std::strcmp(op, "server_chat")) lobby_chat_receive(text, 1);
    else if (!std::strcmp(op, "chat")) lobby_chat_receive(text, 0);
    else if (!std::strcmp(op, "signal")) on_signal(text);
    else if (lobby_automatch_handle_op(op, text)) return;
    else if (!std::strcmp(op, "error")) on_error(text);
    else if (!std::strcmp(op, "lobby_closed") || !std::strcmp(op, "left") || !std::strcmp(op, "kicked")) lobby_room_exit();
}
