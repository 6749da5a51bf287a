// Hello, the lobby list and rooms: create, join (with its refusals), leave, kick, moves, readiness,
// match caps, seat swaps and start.
#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "lobby_server.h"

namespace lobby_server {

namespace {

// Spectators sit at slots 64 to 67 in the same seats map as the players, whose slots end at 7
// because max_slots never exceeds 8. Nothing is seated between, so a test against 8 is enough to
// tell the two apart.
constexpr int kSpectatorBase = 64;

std::string bool_text(bool b) { return b ? "true" : "false"; }

// Takes what follows the last colon, so "host:7000" gives "7000". Text without a colon gives an
// empty port.
std::string port_of(const std::string& endpoint) {
    const size_t c = endpoint.rfind(':');
    return c == std::string::npos ? "" : endpoint.substr(c + 1);
}

// Null when the connection is in no room, which the handlers turn into a refusal. The pointer goes
// into s.rooms, so it must not be used once the room is erased.
Room* room_of(Server& s, const Conn& c) {
    auto it = s.rooms.find(c.lobby_id);
    return c.lobby_id.empty() || it == s.rooms.end() ? nullptr : &it->second;
}

int player_count(const Room& r) {
    int n = 0;
    for (const auto& [slot, id] : r.seats) n += slot < 8;
    return n;
}

// Needs at least two players, and the host's own flag counts like the others'. Spectators are
// ignored, and so is a seat whose connection can't be found.
bool all_ready(Server& s, const Room& r) {
    if (player_count(r) < 2) return false;
    for (const auto& [slot, id] : r.seats) {
        const Conn* c = conn_by_id(s, id);
        if (slot < 8 && c && !c->ready) return false;
    }
    return true;
}

std::string seat_object(const Conn& c, int slot) {
    std::string o = "{\"slot\":" + std::to_string(slot) + ",\"player_id\":" + quoted(c.player_id) +
                    ",\"display_name\":" + quoted(c.name) + ",\"ready\":" + bool_text(c.ready);
    // The offers are kept as JSON object text, so they go in unquoted. An empty one is left out
    // with its key, as a key without a value would break the message.
    if (!c.bios_offer.empty()) o += ",\"bios_offer\":" + c.bios_offer;
    if (!c.memcard_offer.empty()) o += ",\"memcard_offer\":" + c.memcard_offer;
    if (!c.path.empty()) o += ",\"path\":" + quoted(c.path) + ",\"path_fresh\":true";
    return o + "}";
}

// The lowest free player slot, or -1 when full. With max_slots 4 and seats 0 and 2 taken it gives
// 1.
int free_seat(const Room& r) {
    for (int i = 0; i < r.max_slots; ++i)
        if (!r.seats.count(i)) return i;
    return -1;
}

int free_spectator_slot(const Room& r) {
    for (int i = kSpectatorBase; i < kSpectatorBase + 4; ++i)
        if (!r.seats.count(i)) return i;
    return -1;
}

bool slot_valid(const Room& r, int slot) {
    return (slot >= 0 && slot < r.max_slots) || (slot >= kSpectatorBase && slot < kSpectatorBase + 4);
}

std::string lobby_object(const Room& r) {
    int spectators = 0;
    for (const auto& [slot, cid] : r.seats) spectators += slot >= 8;
    return "{\"lobby_id\":" + quoted(r.id) + ",\"name\":" + quoted(r.name) + ",\"game_name\":" + quoted(r.game) +
           ",\"game_version\":" + quoted(r.version) + ",\"player_count\":" + std::to_string(player_count(r)) +
           ",\"max_slots\":" + std::to_string(r.max_slots) + ",\"has_password\":" + bool_text(!r.password.empty()) +
           ",\"host_endpoint\":" + quoted(r.host_endpoint) + ",\"allow_spectators\":" + bool_text(r.allow_spectators) +
           ",\"max_spectators\":4,\"spectator_count\":" + std::to_string(spectators) + "}";
}

// One page of the list from the room at offset: at most a page of rooms and never more bytes than a
// client reads, with the total so that the client asks for the next page. The players come with the
// first page (as many as fit). --misbehave unpaged sends every room in one message, as a server
// without these limits would.
std::string list_message(Server& s, const Conn& to, size_t offset) {
    const bool unpaged = s.options.misbehave == "unpaged";
    std::vector<const Room*> rooms;
    // A connection that named no game sees all rooms. The offset and lobbies_total both count
    // within this filtered list, so an offset past its end gives an empty page with the right
    // total.
    for (const auto& [id, r] : s.rooms)
        if (to.game.empty() || r.game == to.game) rooms.push_back(&r);
    std::string players, lobbies;
    // Only the objects and their commas are charged to the budget. The 160 bytes held back are for
    // the envelope around them.
    size_t budget = kListBudget - 160;
    size_t shown = 0;
    for (size_t i = offset; i < rooms.size() && (unpaged || shown < size_t(kListPageRooms)); ++i) {
        const std::string o = lobby_object(*rooms[i]);
        // Stops at the first room that doesn't fit instead of trying smaller ones after it. The
        // page stays one unbroken run, so the next offset is this one plus the rooms received.
        if (!unpaged && o.size() + 1 > budget) break;
        lobbies += (lobbies.empty() ? "" : ",") + o;
        // An unpaged list can outgrow the budget, and the min keeps the unsigned subtraction from
        // wrapping around.
        budget -= std::min(budget, o.size() + 1);
        ++shown;
    }
    // Players are added after the rooms and get only the bytes the rooms left over. Connections
    // that have not given a name are not listed.
    for (const auto& [id, c] : s.conns) {
        if (offset > 0) break;
        if (!c.upgraded || c.name.empty()) continue;
        const Room* r = c.lobby_id.empty() ? nullptr : &s.rooms[c.lobby_id];
        const std::string o = "{\"display_name\":" + quoted(c.name) + ",\"game_name\":" + quoted(c.game) +
                              ",\"lobby_id\":" + quoted(c.lobby_id) + ",\"lobby_name\":" + quoted(r ? r->name : "") +
                              ",\"hosting\":" + bool_text(r && r->host_id == c.player_id) + "}";
        if (!unpaged && o.size() + 1 > budget) break;
        players += (players.empty() ? "" : ",") + o;
        budget -= std::min(budget, o.size() + 1);
    }
    return "{\"op\":\"lobby_list\",\"offset\":" + std::to_string(offset) +
           ",\"lobbies_total\":" + std::to_string(rooms.size()) + ",\"players\":[" + players + "],\"lobbies\":[" +
           lobbies + "]}";
}

// Package ids of a "mods" array (inside match caps or an offer).
std::set<std::string> mod_ids(const std::string& text) {
    std::set<std::string> ids;
    // An offer may carry its packages under "pkgs", which is read only when "mods" yields nothing.
    const std::string arr = json_array(text, "mods").empty() ? json_array(text, "pkgs") : json_array(text, "mods");
    size_t at = 0;
    while ((at = arr.find("\"id\":", at)) != std::string::npos) {
        at += 5;
        // Steps back over the five characters of the key, so that json_str starts at this id and
        // not at the first one in the array.
        ids.insert(json_str(arr.substr(at - 5), "id"));
    }
    return ids;
}

// The package objects of the caps' mods that the offer lacks.
std::string missing_mods(const std::string& caps, const std::string& offer) {
    // Caps without mods give an empty result, which op_join takes as nothing missing.
    const std::string arr = json_array(caps, "mods");
    const std::set<std::string> have = mod_ids(offer);
    std::string out;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < arr.size(); ++i) {
        // Depth counts open braces, so an object nested in a package stays part of it. With
        // packages a and b in the caps and only a offered, the result is b's whole object, ready
        // to be put between brackets.
        if (arr[i] == '{' && depth++ == 0) start = i;
        if (arr[i] == '}' && --depth == 0) {
            const std::string obj = arr.substr(start, i - start + 1);
            if (!have.count(json_str(obj, "id"))) out += (out.empty() ? "" : ",") + obj;
        }
    }
    return out;
}

// Sends no reply. The game stored here is what list_message filters by, and the name is what makes
// the connection appear among the players.
void op_hello(Server&, Conn& c, const std::string& msg) {
    c.name = capped(json_str(msg, "display_name"), kNameLimit);
    c.game = capped(json_str(msg, "game_name"), kNameLimit);
}

void op_list(Server& s, Conn& c, const std::string& msg) {
    const long long offset = json_int(msg, "offset", 0);
    // A negative offset would turn into a huge size_t, so it is read as 0.
    send_text(s, c, list_message(s, c, offset > 0 ? size_t(offset) : 0));
}

void op_create(Server& s, Conn& c, const std::string& msg) {
    if (!c.lobby_id.empty()) return send_error(s, c, "already_in_lobby");
    if (s.rooms.size() >= size_t(s.options.max_rooms)) return send_error(s, c, "lobby_limit");
    Room r;
    r.id = "L" + std::to_string(s.next_room++);
    r.name = capped(json_str(msg, "name"), kNameLimit);
    r.game = capped(json_str(msg, "game_name"), kNameLimit);
    r.version = capped(json_str(msg, "game_version"), kNameLimit);
    r.password = capped(json_str(msg, "password"), kNameLimit);
    r.disc_fp = json_str(msg, "disc_fp");
    r.max_slots = int(json_int(msg, "max_slots", 2));
    // A size out of range falls back to 2 instead of the nearest limit: 12 becomes 2, not 8. The
    // upper limit keeps player slots below 8, which the seat counts depend on.
    if (r.max_slots < 2 || r.max_slots > 8) r.max_slots = 2;
    r.allow_spectators = json_bool(msg, "allow_spectators", false);
    r.match_caps = json_object(msg, "match_caps");
    r.host_id = c.player_id;
    // The address is the one the server sees for the connection; only the port is taken from the
    // client's host_bind.
    r.host_endpoint = c.peer_ip + ":" + port_of(json_str(msg, "host_bind"));
    r.seats[0] = c.id;
    const std::string name = capped(json_str(msg, "display_name"), kNameLimit);
    // An empty name keeps the one given in hello.
    if (!name.empty()) c.name = name;
    c.lobby_id = r.id;
    c.ready = false;
    s.rooms[r.id] = r;
    // Sent from the stored copy, after the seat and lobby_id are set. The creator is the only
    // member yet, so nobody else gets "created".
    broadcast_room(s, s.rooms[r.id], "created");
}

void op_join(Server& s, Conn& c, const std::string& msg) {
    // All refusals come before the first change, so a refused join leaves both the room and the
    // connection as they were. The first failing check decides the error that is sent.
    if (!c.lobby_id.empty()) return send_error(s, c, "already_in_lobby");
    auto it = s.rooms.find(json_str(msg, "lobby_id"));
    if (it == s.rooms.end()) return send_error(s, c, "gone");
    Room& r = it->second;
    if (r.password != json_str(msg, "password")) return send_error(s, c, "bad_password");
    // The stored game and version were capped when the room was created. The joiner's must be
    // capped too, or a name over the limit would never match itself.
    if (r.game != capped(json_str(msg, "game_name"), kNameLimit)) return send_error(s, c, "game_mismatch");
    if (r.version != capped(json_str(msg, "game_version"), kNameLimit)) return send_error(s, c, "version_mismatch");
    const std::string fp = json_str(msg, "disc_fp");
    // Fingerprints are compared only when both sides sent one.
    if (!r.disc_fp.empty() && !fp.empty() && fp != r.disc_fp) return send_error(s, c, "disc_mismatch");
    const std::string missing = missing_mods(r.match_caps, json_object(msg, "mod_offer"));
    if (!missing.empty()) return send_error(s, c, "need_mods", ",\"need_mods\":[" + missing + "],\"can_transfer\":false");
    int slot = free_seat(r);
    // A spectator seat is tried only once the player seats are full, and only if the room allows
    // it.
    if (slot < 0 && r.allow_spectators) slot = free_spectator_slot(r);
    if (slot < 0) return send_error(s, c, "full");
    const std::string name = capped(json_str(msg, "display_name"), kNameLimit);
    if (!name.empty()) c.name = name;
    // The room holds a single guest endpoint, so a later joiner replaces it.
    r.guest_endpoint = c.peer_ip + ":" + port_of(json_str(msg, "guest_bind"));
    r.seats[slot] = c.id;
    c.lobby_id = r.id;
    c.ready = false;
    // Runs after the newcomer is seated, so the messages already include them. The newcomer gets
    // "joined" and the others "lobby_update".
    for (auto& [sl, id] : r.seats)
        if (Conn* m = conn_by_id(s, id)) send_text(s, *m, room_message(s, r, m->id == c.id ? "joined" : "lobby_update", *m));
}

void op_leave(Server& s, Conn& c, const std::string&) {
    if (c.lobby_id.empty()) return;
    remove_from_room(s, c, "left");
}

void op_kick(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r || r->host_id != c.player_id) return send_error(s, c, "not_host");
    auto it = r->seats.find(int(json_int(msg, "slot", -1)));
    // The host can't kick themselves, which would close the room through remove_from_room. A
    // missing slot reads as -1, which matches no seat.
    if (it == r->seats.end() || it->second == c.id) return send_error(s, c, "bad_slot");
    if (Conn* k = conn_by_id(s, it->second)) remove_from_room(s, *k, "kicked");
}

void move_seat(Server& s, Room& r, int from, int to) {
    auto it = r.seats.find(from);
    // A refused move is silent: no error and no broadcast. Moving to one's own slot ends here too,
    // since that slot is taken.
    if (it == r.seats.end() || r.seats.count(to) || !slot_valid(r, to)) return;
    const int id = it->second;
    r.seats.erase(it);
    // Only the seat changes. Host rights follow host_id, so a host moved off slot 0 remains the
    // host.
    r.seats[to] = id;
    broadcast_room(s, r, "lobby_update");
}

void op_move(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r || r->host_id != c.player_id) return send_error(s, c, "not_host");
    move_seat(s, *r, int(json_int(msg, "from_slot", -1)), int(json_int(msg, "to_slot", -1)));
}

// Any member may use this, but only for their own seat, as the source slot comes from the
// connection and not from the message.
void op_seat_move(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r) return send_error(s, c, "not_in_lobby");
    move_seat(s, *r, slot_of(*r, c.id), int(json_int(msg, "to_slot", -1)));
}

void op_seat_swap_request(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r) return send_error(s, c, "not_in_lobby");
    auto it = r->seats.find(int(json_int(msg, "target_slot", -1)));
    Conn* t = it == r->seats.end() ? nullptr : conn_by_id(s, it->second);
    if (!t || t->id == c.id) return send_error(s, c, "bad_slot");
    // Only one asker is remembered. If A asks and then B does, an answer to A gets "no_request".
    t->swap_asker = c.player_id;
    send_text(s, *t, "{\"op\":\"seat_swap_ask\",\"asker_player_id\":" + quoted(c.player_id) + ",\"asker_name\":" + quoted(c.name) +
                         ",\"from_slot\":" + std::to_string(slot_of(*r, c.id)) + "}");
}

void op_seat_swap_answer(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    Conn* asker = find_player(s, json_str(msg, "asker_player_id"));
    if (!r || !asker || asker->player_id != c.swap_asker) return send_error(s, c, "no_request");
    // Cleared before the answer is looked at, so a request can be answered only once, whether
    // accepted or declined.
    c.swap_asker.clear();
    const bool accept = json_bool(msg, "accept", false);
    send_text(s, *asker, std::string("{\"op\":\"seat_swap_result\",\"accept\":") + bool_text(accept) + "}");
    // The asker may have left or changed rooms since asking. slot_of would then give -1, and the
    // swap would add a bogus seat to the map.
    if (!accept || asker->lobby_id != c.lobby_id) return;
    // Both slots are looked up before either is written, because the first write would already
    // change what slot_of finds.
    const int a = slot_of(*r, asker->id), b = slot_of(*r, c.id);
    r->seats[a] = c.id;
    r->seats[b] = asker->id;
    broadcast_room(s, *r, "lobby_update");
}

void op_set_ready(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r) return send_error(s, c, "not_in_lobby");
    c.ready = json_bool(msg, "ready", false);
    // Both offers are replaced by what this message carries, so a client repeats them whenever it
    // changes its readiness.
    c.bios_offer = json_object(msg, "bios_offer");
    c.memcard_offer = json_object(msg, "memcard_offer");
    broadcast_room(s, *r, "lobby_update");
}

void op_set_match_caps(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r || r->host_id != c.player_id) return send_error(s, c, "not_host");
    r->match_caps = json_object(msg, "match_caps");
    broadcast_room(s, *r, "lobby_update");
}

void op_start(Server& s, Conn& c, const std::string& msg) {
    Room* r = room_of(s, c);
    if (!r || r->host_id != c.player_id) return send_error(s, c, "not_host");
    const std::string caps = json_object(msg, "match_caps");
    // Caps sent with the start replace the stored ones; without them the room's earlier caps stay
    // in force.
    if (!caps.empty()) r->match_caps = caps;
    // Raised before the broadcast, so the launch message carries the new session's number.
    ++r->session_id;
    const std::string via = s.options.relay_via_off ? "" : json_str(r->match_caps, "relay_via");
    // These keys go in ahead of match_caps, which may hold its own relay_via. The client reads the
    // first one, so an empty value here really does switch it off.
    broadcast_room(s, *r, "launch",
                   ",\"transport\":" + quoted(s.options.transport) + ",\"relay_endpoint\":" + quoted(s.options.relay_endpoint) +
                       ",\"relay_via\":" + quoted(via));
}

// These objects are constructed during static initialisation, which ties the op names to their
// handlers. A new op needs a handler above and an entry here.
LobbyOpRegistrar reg_hello("hello", op_hello), reg_list("list", op_list), reg_create("create", op_create),
    reg_join("join", op_join), reg_leave("leave", op_leave), reg_kick("kick", op_kick), reg_move("move", op_move),
    reg_seat_move("seat_move", op_seat_move), reg_swap_req("seat_swap_request", op_seat_swap_request),
    reg_swap_ans("seat_swap_answer", op_seat_swap_answer), reg_ready("set_ready", op_set_ready),
    reg_caps("set_match_caps", op_set_match_caps), reg_start("start", op_start);

}  // namespace

// Gives -1 for a connection without a seat; room_message passes that on as local_slot.
int slot_of(const Room& r, int conn_id) {
    for (const auto& [slot, id] : r.seats)
        if (id == conn_id) return slot;
    return -1;
}

// Built anew for each recipient because local_slot differs. The extra text is pasted in as it is,
// so it must be empty or start with a comma.
std::string room_message(Server& s, const Room& r, const std::string& op, const Conn& to, const std::string& extra) {
    std::string slots, spectators;
    for (const auto& [slot, id] : r.seats) {
        const Conn* c = conn_by_id(s, id);
        // A seat whose connection can't be found is left out of the lists, though player_count and
        // spectator_count still include it.
        if (!c) continue;
        std::string& list = slot < 8 ? slots : spectators;
        list += (list.empty() ? "" : ",") + seat_object(*c, slot);
    }
    int spectator_count = 0;
    for (const auto& [slot, id] : r.seats) spectator_count += slot >= 8;
    // Top-level keys come before the nested objects: the client reads the first occurrence.
    std::string m = "{\"op\":" + quoted(op) + ",\"lobby_id\":" + quoted(r.id) + ",\"session_id\":" + std::to_string(r.session_id) +
                    ",\"local_slot\":" + std::to_string(slot_of(r, to.id)) + ",\"host_player_id\":" + quoted(r.host_id) +
                    ",\"player_count\":" + std::to_string(player_count(r)) + ",\"max_slots\":" + std::to_string(r.max_slots) +
                    ",\"all_ready\":" + bool_text(all_ready(s, r)) + ",\"host_endpoint\":" + quoted(r.host_endpoint) +
                    ",\"guest_endpoint\":" + quoted(r.guest_endpoint) + extra + ",\"allow_spectators\":" +
                    bool_text(r.allow_spectators) + ",\"max_spectators\":4,\"spectator_count\":" +
                    std::to_string(spectator_count) + ",\"spectator_slot_base\":" + std::to_string(kSpectatorBase);
    if (!r.match_caps.empty()) m += ",\"match_caps\":" + r.match_caps;
    return m + ",\"slots\":[" + slots + "],\"spectators\":[" + spectators + "]}";
}

void broadcast_room(Server& s, Room& r, const std::string& op, const std::string& extra) {
    for (auto& [slot, id] : r.seats)
        if (Conn* m = conn_by_id(s, id)) send_text(s, *m, room_message(s, r, op, *m, extra));
}

void remove_from_room(Server& s, Conn& c, const char* why) {
    // Looked up before lobby_id is cleared, since that is the key.
    auto it = s.rooms.find(c.lobby_id);
    c.lobby_id.clear();
    c.ready = false;
    c.path.clear();
    if (it == s.rooms.end()) return;
    Room& r = it->second;
    // The notice needs an open, upgraded connection, so removing one whose socket is already
    // closed sends it nothing.
    if (c.fd >= 0 && c.upgraded) send_text(s, c, std::string("{\"op\":\"") + why + "\"}");
    // The room does not outlive its host: the other members are released and told "lobby_closed",
    // and no one takes over.
    if (r.host_id == c.player_id) {
        for (auto& [slot, id] : r.seats) {
            Conn* m = conn_by_id(s, id);
            if (!m || m->id == c.id) continue;
            m->lobby_id.clear();
            m->ready = false;
            m->path.clear();
            send_text(s, *m, "{\"op\":\"lobby_closed\"}");
        }
        // Erased only after the loop, because r and its seats live inside this entry.
        s.rooms.erase(it);
        return;
    }
    // The seat goes first, so the update reaches only those who remain and no longer counts the
    // one who left.
    r.seats.erase(slot_of(r, c.id));
    broadcast_room(s, r, "lobby_update");
}

}  // namespace lobby_server
