// The test lobby server: one process on 127.0.0.1 (or the address it is given) speaking the lobby
// protocol over WebSocket text frames. Ops are handled through a table; a file adds its ops with a
// LobbyOpRegistrar. One thread serves every connection without ever waiting on one: what a
// connection sent is kept until it makes a whole frame, what it is sent waits in its own queue.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace lobby_server {

struct Conn {
    int id = 0;
    int fd = -1;
    std::string peer_ip;
    std::string in;   // received bytes: the upgrade request, then frames not yet whole
    std::string out;  // bytes waiting for the socket to take them
    bool upgraded = false;
    bool closing = false;  // dropped once its queue is written (or at once when it is stuck)
    bool pinged = false;   // a ping went out since it was last heard from
    uint64_t opened_ms = 0, heard_ms = 0;
    std::string player_id, name, game;
    std::string lobby_id;  // empty: in no room
    bool ready = false;
    std::string bios_offer, memcard_offer;  // objects as the member sent them, echoed in its slot
    std::string swap_asker;                 // player id of a pending seat-swap request towards this member
    std::string path;                       // the member's last path report ("direct", "fail"), in its seat
};

struct Room {
    std::string id, name, game, version, password, disc_fp;
    std::string host_id;  // player id
    std::string host_endpoint, guest_endpoint;
    int max_slots = 2;
    bool allow_spectators = false;
    uint32_t session_id = 1;
    std::string match_caps;  // the object text, empty when none
    std::map<int, int> seats;  // slot -> conn id (players 0-7, spectators 64-67)
};

struct Options {
    std::string misbehave;  // "", split, pair, close, no101, hold, oversized, unpaged
    std::string transport = "host";
    std::string relay_endpoint;  // sent in "launch"
    bool relay_via_off = false;  // "launch" carries an empty "relay_via" whatever the match caps ask
    int idle_seconds = 120;      // a connection that sends nothing for this long is closed
    int handshake_seconds = 5;   // the upgrade request must be whole within this
    int max_rooms = 200;         // more are refused with "lobby_limit"
};

// Limits that keep every message within what a client reads (17,806 characters).
constexpr size_t kNameLimit = 63;      // display and room names, in bytes (cut at a character)
constexpr size_t kTextLimit = 512;     // a chat line
constexpr size_t kListBudget = 16000;  // one "lobby_list" message
constexpr int kListPageRooms = 32;     // rooms in one page of the list
constexpr size_t kOutLimit = 1 << 20;  // bytes waiting for a slow reader before it is closed

struct Server {
    Options options;
    std::map<int, Conn> conns;
    std::map<std::string, Room> rooms;
    int next_conn = 1, next_room = 1;
};

using OpHandler = void (*)(Server&, Conn&, const std::string& msg);
std::map<std::string, OpHandler>& op_table();
// Two files registering one op would leave the winner to link order: the second one stops the server.
struct LobbyOpRegistrar {
    LobbyOpRegistrar(const char* op, OpHandler handler) {
        if (!op_table().emplace(op, handler).second) {
            std::fprintf(stderr, "lobby_server: op \"%s\" is registered twice\n", op);
            std::abort();
        }
    }
};

// A plain-HTTP request on the lobby port (the account endpoints): a file sets this to answer it.
// The handler returns the whole response, or "" when the request is not one of its own.
using HttpHandler = std::string (*)(const std::string& request);
HttpHandler& http_handler();

// Flat key lookup as the client does it: the first occurrence of the quoted key anywhere.
std::string json_str(const std::string& msg, const char* key, bool* found = nullptr);
long long json_int(const std::string& msg, const char* key, long long fallback);
bool json_bool(const std::string& msg, const char* key, bool fallback);
std::string json_object(const std::string& msg, const char* key);  // "{...}" or empty
std::string json_array(const std::string& msg, const char* key);   // "[...]" or empty
std::string json_escape(const std::string& text);
std::string quoted(const std::string& text);  // "\"escaped\""
// The text cut to at most limit bytes without splitting a UTF-8 character.
std::string capped(const std::string& text, size_t limit);

// Sends one text frame to the connection (with the misbehaviour the server was started with).
void send_text(Server& s, Conn& c, const std::string& text);
void send_error(Server& s, Conn& c, const std::string& code, const std::string& extra = "");
Conn* find_player(Server& s, const std::string& player_id);
Conn* conn_by_id(Server& s, int id);

// Rooms: every room message carries the whole room; sent to each member with its own local_slot.
int slot_of(const Room& r, int conn_id);
std::string room_message(Server& s, const Room& r, const std::string& op, const Conn& to, const std::string& extra = "");
void broadcast_room(Server& s, Room& r, const std::string& op, const std::string& extra = "");
void remove_from_room(Server& s, Conn& c, const char* why);

// Automatch's part of a connection's end, and its clock (offers that lapse).
void automatch_forget(Server& s, int conn_id);
void automatch_tick(Server& s);

}  // namespace lobby_server
