// The harness's netplay table: its answers come from a JSON fixture (LNG_HARNESS_NETPLAY_FIXTURE),
// every call is logged as one JSON line on stdout, and the room follows what the pages ask (create,
// join, leave, start). Without a fixture it answers as an idle table, with LNG_HARNESS_IN_LOBBY,
// LNG_HARNESS_AUTOMATCH_STATE, LNG_HARNESS_QUEUED_SECS and LNG_HARNESS_POOL.
#include "tests/launcher/launcher_harness_netplay.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Plays the part of a netplay backend from a set of globals, with no network behind them.
// harness_netplay_fill has to run first: it loads g_fx, copies the state that can change during a
// run (room, errors, chats, swap count) into globals of its own, and hands out the function table.
// The remaining answers are looked up in g_fx or the environment at the time of the call, or are
// constants. State belongs to the process, as the void* argument is ignored throughout, so two
// tables would share one room.
json g_fx = json::object();
bool g_in_lobby = false;
bool g_is_host = false;
int g_launch_pending = 0;
std::vector<std::string> g_errors;
json g_members = json::array();
json g_chat = json::array();
json g_server_chat = json::array();
int g_swaps_left = 0;
// The pump count serves as the clock for seat swaps, which makes their timing depend on frames
// pumped rather than on real time.
long g_pumps = 0, g_swap_after = 0;
bool g_swap_waiting = false;
std::string g_last_url;

// Copies args and adds the name under "call", so an argument with that key would be overwritten.
// The flush lets a test that reads stdout react to the call straight away.
void log_call(const std::string& name, const json& args = json::object()) {
    json line = args;
    line["call"] = name;
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
}

// An unset or empty variable gives the fallback, while text that is not a number gives 0 through
// atoi.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// A value of another type counts as absent. JSON true is not a number, so a fixture has to write 1
// for flags read through here.
int num(const char* key, int fallback) {
    const auto it = g_fx.find(key);
    return it != g_fx.end() && it->is_number() ? it->get<int>() : fallback;
}

std::string text(const json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Like num, but for a member of a list entry; the same rule about true and 1 holds.
int field(const json& j, const char* key, int fallback = 0) {
    const auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<int>() : fallback;
}

// The array reference lets the compiler supply the size, so a plain pointer will not compile here.
// Text that is too long is cut and still terminated.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// Returns a C string that outlives the caller's temporary. Eight buffers are used in turn, so a
// pointer holds until the eighth keep call after it overwrites the same buffer.
const char* keep(const std::string& s) {
    static std::string slots[8];
    static int next = 0;
    std::string& slot = slots[next++ % 8];
    slot = s;
    return slot.c_str();
}

void fill_chat(const json& j, int index, DravikLauncherCNetplayChatMessage* out) {
    *out = {};
    put(out->sender_name, text(j, "sender"));
    put(out->message_id, text(j, "id"));
    put(out->sender_account, text(j, "account"));
    put(out->text, text(j, "text"));
    // A message the player sent carries own = 1, as t_chat_send stores it.
    out->own_line = field(j, "own");
    out->announcement = field(j, "system");
    // Numbered from 1 by position. Messages are only added at the end, so a message keeps its
    // number.
    out->sequence = index + 1;
}

// The local player's entry. It starts ready, and the latency of -1 is the same value the member
// and lobby getters use when a fixture gives none.
json self_member(int seat, bool host) {
    const char* name = std::getenv("LNG_HARNESS_PLAYER_NAME");
    return json{{"seat", seat}, {"name", name ? name : "Me"}, {"host", host ? 1 : 0}, {"local", 1}, {"ready", 1},
                {"latency", -1}};
}

// Slots
const char* t_default_url(void*) {
    log_call("default_url");
    return "lobby.example:7777";
}
void t_set_lobby_url(void*, const char* url) {
    log_call("set_lobby_url", {{"url", url ? url : ""}});
    g_last_url = url ? url : "";
}
// Accepts the request without changing anything: whether the table is connected or connecting
// comes from the fixture alone.
int t_connect(void*) {
    log_call("connect");
    return 0;
}
int t_connected(void*) { return num("connected", 0); }
int t_connecting(void*) { return num("connecting", 0); }
void t_pump(void*) { ++g_pumps; }
void t_set_player_name(void*, const char* name) { log_call("set_player_name", {{"name", name ? name : ""}}); }
void t_request_list(void*) { log_call("request_list"); }
int t_list_scope_set(void*, int) { return 0; }
// Reads the fixture's list on each call, and an absent key counts as an empty list. t_list_get
// uses the same list, so indices from 0 to this count minus 1 are valid there.
int t_list_count(void*) { return int(g_fx.value("lobbies", json::array()).size()); }
int t_list_get(void*, int index, DravikLauncherCNetplayLobby* out) {
    const json lobbies = g_fx.value("lobbies", json::array());
    if (index < 0 || index >= int(lobbies.size())) return 0;
    const json& l = lobbies[size_t(index)];
    *out = {};
    put(out->id, text(l, "id"));
    put(out->name, text(l, "name"));
    // An entry with just an id and a name shows one player, two seats and an rtt of -1.
    out->player_count = field(l, "players", 1);
    out->seat_count = field(l, "seats", 2);
    out->has_password = field(l, "locked");
    out->rtt_ms = field(l, "rtt", -1);
    out->rtt_estimated = field(l, "rtt_estimated");
    put(out->host_country, text(l, "country"));
    out->allow_spectators = field(l, "spectators_allowed");
    out->max_spectators = field(l, "max_spectators");
    out->spectator_count = field(l, "spectator_count");
    return 1;
}
int t_local_address_get(void*, int index, DravikLauncherCNetplayLocalAddress* out) {
    // One loopback entry stands in when the key is absent. An empty array in the fixture replaces
    // it and so gives no address at all.
    const json list = g_fx.value("local_addresses", json::array({{{"address", "127.0.0.1"}, {"adapter", "lo"}}}));
    if (index < 0 || index >= int(list.size())) return 0;
    *out = {};
    put(out->address, text(list[size_t(index)], "address"));
    put(out->adapter, text(list[size_t(index)], "adapter"));
    return 1;
}
int t_local_ip(void*, char* buffer, size_t size) {
    std::snprintf(buffer, size, "127.0.0.1");
    return 1;
}
int t_external_ip(void*, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", g_fx.value("external_ip", "").c_str());
    // Reports success only when there is an address, so a fixture without external_ip acts as if
    // the lookup had found nothing.
    return buffer[0] != 0;
}
int t_create(void*, const char* name, char* endpoint, const char* password, const DravikLauncherCSettings*, int lan,
             int seats) {
    // The fixture picks the result. Zero means success and opens the room; any other value is
    // logged and returned with the room state untouched.
    const int rc = num("create_result", 0);
    log_call("create", {{"name", name}, {"endpoint", endpoint}, {"password", password}, {"lan", lan}, {"seats", seats},
                        {"result", rc}});
    if (rc == 0) {
        g_in_lobby = true;
        g_is_host = true;
        // The member list starts over with the local player in seat 0 as host, followed by
        // members_after_create, so members from the fixture's opening room do not carry over.
        g_members = json::array({self_member(0, true)});
        for (const json& m : g_fx.value("members_after_create", json::array())) g_members.push_back(m);
    }
    return rc;
}
int t_join(void*, const char* id, const char* password, char* bind) {
    const json results = g_fx.value("join_results", json::object());
    // Results are set per lobby id: {"L2": -3} makes joining L2 return -3, while an id not listed
    // succeeds with 0.
    const int rc = results.contains(id) ? results[id].get<int>() : 0;
    log_call("join", {{"id", id}, {"password", password}, {"bind", bind}, {"result", rc}});
    if (rc == 0) {
        // Joining leaves g_members alone, so the room shows whatever list was there before, at
        // first the fixture's "members".
        g_in_lobby = true;
        g_is_host = false;
    }
    return rc;
}
int t_leave(void*) {
    log_call("leave");
    // Only the flag is cleared. Members, chat and the host flag keep their values until something
    // else sets them.
    g_in_lobby = false;
    return 0;
}
int t_in_lobby(void*) { return g_in_lobby ? 1 : 0; }
int t_is_host(void*) { return g_is_host ? 1 : 0; }
int t_member_count(void*) { return int(g_members.size()); }
int t_member_get(void*, int index, DravikLauncherCNetplayMember* out) {
    if (index < 0 || index >= int(g_members.size())) return 0;
    const json& m = g_members[size_t(index)];
    *out = {};
    out->seat = field(m, "seat");
    put(out->display_name, text(m, "name"));
    put(out->account, text(m, "account"));
    out->ready = field(m, "ready");
    out->is_host = field(m, "host");
    out->latency_ms = field(m, "latency", -1);
    out->is_local = field(m, "local");
    out->spectator = field(m, "spectator");
    put(out->country, text(m, "country"));
    return 1;
}
int t_lobby_max_slots(void*) { return num("max_slots", 0); }
// Logged and accepted, but the member list is not updated, so t_member_get goes on giving the
// earlier ready value.
int t_set_ready(void*, int ready) {
    log_call("set_ready", {{"ready", ready}});
    return 0;
}
int t_request_start(void*, const DravikLauncherCSettings*) {
    const int rc = num("start_result", 0);
    log_call("request_start", {{"result", rc}});
    // A start that succeeds leads to a launch only if the fixture sets launch_after_start, so a
    // test can also hold the page at the point after the request.
    if (rc == 0 && num("launch_after_start", 0)) g_launch_pending = 1;
    return rc;
}
int t_launch_pending(void*) { return g_launch_pending; }
void t_clear_launch_pending(void*) {
    log_call("clear_launch_pending");
    g_launch_pending = 0;
}
// Fills launch only while one is pending and does not use it up; the caller ends it with
// t_clear_launch_pending. The host gets slot 0 and anyone else slot 1.
int t_fill_launch(void*, DravikLauncherCNetplayLaunch* launch) {
    if (!g_launch_pending) return 0;
    *launch = {};
    launch->pending = 1;
    launch->local_slot = g_is_host ? 0 : 1;
    launch->session_id = 77;
    return 1;
}
// Shows the oldest error without removing it, so repeated calls give the same code until
// t_clear_last_error moves on to the next. Polling with no error returns before the log call and
// adds no line to the output.
const char* t_last_error(void*) {
    if (g_errors.empty()) return nullptr;
    log_call("last_error", {{"code", g_errors.front()}});
    // A kept copy, because clearing the error erases the string in g_errors while the caller may
    // still hold the pointer.
    return keep(g_errors.front());
}
void t_clear_last_error(void*) {
    log_call("clear_last_error");
    if (!g_errors.empty()) g_errors.erase(g_errors.begin());
}
// The setters for delay, prediction and rollback log the value and drop it. Their getters still
// answer from the fixture: after setting a delay of 3, t_input_delay_get gives 6 unless the
// fixture says otherwise.
int t_input_delay_set(void*, int frames) {
    log_call("input_delay_set", {{"frames", frames}});
    return 0;
}
int t_input_prediction_set(void*, int frames) {
    log_call("input_prediction_set", {{"frames", frames}});
    return 0;
}
int t_rollback_get(void*) { return num("rollback", 1); }
int t_rollback_set(void*, int flag) {
    log_call("rollback_set", {{"flag", flag}});
    return 0;
}
int t_input_delay_get(void*) { return num("input_delay", 6); }
int t_input_prediction_get(void*) { return num("input_prediction", 10); }
int t_lobby_mods_missing(void*) { return num("lobby_mods_missing", 0); }
// Offers one swap request at a time. Once offered it stays waiting, so further polls return the
// same request without lowering the count again. The outputs are written only when the result is
// 1.
int t_seat_swap_incoming(void*, char* name, size_t size, int* seat) {
    // The first request is due at once, as g_swap_after starts at 0. With swap_requests 2 and
    // swap_gap 30, answering the first at pump 100 makes the second due at pump 130.
    if (!g_swap_waiting && g_swaps_left > 0 && g_pumps >= g_swap_after) {
        g_swap_waiting = true;
        --g_swaps_left;
    }
    if (!g_swap_waiting) return 0;
    std::snprintf(name, size, "%s", g_fx.value("swap_name", "Bob").c_str());
    *seat = num("swap_seat", 1);
    return 1;
}
int t_seat_swap_respond(void*, int accept) {
    // Logged before the check, so an answer with no request waiting appears in the output too, and
    // then returns -1. The number left no longer includes the request being answered.
    log_call("seat_swap_respond", {{"accept", accept}, {"left", g_swaps_left}});
    if (!g_swap_waiting) return -1;
    g_swap_waiting = false;
    // The gap runs from the answer, not from when the request was shown. Accepting and declining
    // have the same effect here, and seats do not move.
    g_swap_after = g_pumps + num("swap_gap", 0);
    return 0;
}
int t_chat_send(void*, const char* line) {
    log_call("chat_send", {{"text", line}});
    // The line joins the room chat directly, so the next t_chat_count already includes it.
    g_chat.push_back({{"sender", std::getenv("LNG_HARNESS_PLAYER_NAME") ? std::getenv("LNG_HARNESS_PLAYER_NAME") : "Me"},
                      {"text", line},
                      {"own", 1}});
    return 0;
}
int t_chat_count(void*) { return int(g_chat.size()); }
int t_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out) {
    if (index < 0 || index >= int(g_chat.size())) return 0;
    fill_chat(g_chat[size_t(index)], index, out);
    return 1;
}
// Count and get read the same fixture list, which does not change as the player creates or joins a
// room.
int t_online_count(void*) { return int(g_fx.value("online", json::array()).size()); }
int t_online_get(void*, int index, DravikLauncherCNetplayOnlinePlayer* out) {
    const json list = g_fx.value("online", json::array());
    if (index < 0 || index >= int(list.size())) return 0;
    const json& p = list[size_t(index)];
    *out = {};
    put(out->display_name, text(p, "name"));
    put(out->account, text(p, "account"));
    put(out->country, text(p, "country"));
    put(out->lobby_name, text(p, "lobby"));
    out->in_lobby = field(p, "in_lobby");
    out->hosting = field(p, "hosting");
    out->is_local = field(p, "self");
    return 1;
}
// Unlike the room chat, the line is logged but not added, so g_server_chat stays as the fixture
// gave it.
int t_server_chat_send(void*, const char* line) {
    log_call("server_chat_send", {{"text", line}});
    return 0;
}
int t_server_chat_count(void*) { return int(g_server_chat.size()); }
int t_server_chat_get(void*, int index, DravikLauncherCNetplayChatMessage* out) {
    if (index < 0 || index >= int(g_server_chat.size())) return 0;
    fill_chat(g_server_chat[size_t(index)], index, out);
    return 1;
}
int t_name_check(void*, const char*) { return 0; }
int t_account_available(void*) { return num("account_available", 1); }
int t_account_login_begin(void*) {
    log_call("account_login_begin");
    return 0;
}
int t_account_state(void*) { return num("account_state", 0); }
const char* t_account_handle(void*) { return keep(g_fx.value("account_handle", "")); }
const char* t_account_error(void*) { return keep(g_fx.value("account_error", "")); }
int t_set_blocks(void*, const char* accounts) {
    log_call("set_blocks", {{"accounts", accounts ? accounts : ""}});
    return 0;
}
int t_automatch_available(void*) { return 1; }
// These three read the environment at each call and ignore the fixture; unset variables give 0.
int t_automatch_state(void*) { return env_int("LNG_HARNESS_AUTOMATCH_STATE", 0); }
int t_automatch_queued_secs(void*) { return env_int("LNG_HARNESS_QUEUED_SECS", 0); }
int t_automatch_pool(void*) { return env_int("LNG_HARNESS_POOL", 0); }

}  // namespace

// Fills the table and sets the starting state. The fixture comes first because everything below
// reads g_fx, and the "absent" pass comes last because it clears slots assigned above it.
void harness_netplay_fill(DravikLauncherCNetplayCallbacks* t) {
    *t = {};
    const char* path = std::getenv("LNG_HARNESS_NETPLAY_FIXTURE");
    if (path && *path) {
        std::ifstream in(path);
        // The false argument turns parse exceptions off, so bad JSON comes back as a discarded
        // value. A file that cannot be opened reads as empty input and ends the same way: a
        // message on stderr and exit code 2, before a test can run against an idle table by
        // mistake.
        g_fx = json::parse(in, nullptr, false);
        if (g_fx.is_discarded() || !g_fx.is_object()) {
            std::fprintf(stderr, "harness: %s is not a JSON object\n", path);
            std::exit(2);
        }
    }
    // The environment wins over the fixture: LNG_HARNESS_IN_LOBBY=0 starts outside the room even
    // when in_lobby is 1.
    g_in_lobby = env_int("LNG_HARNESS_IN_LOBBY", num("in_lobby", 0)) != 0;
    g_is_host = num("is_host", 0) != 0;
    g_launch_pending = num("launch_pending", 0);
    // The entries must be strings, as get throws on another type. Their order is the order in
    // which t_last_error shows them.
    for (const json& e : g_fx.value("errors", json::array())) g_errors.push_back(e.get<std::string>());
    // Copies, so what the calls add or replace later does not alter g_fx.
    g_members = g_fx.value("members", json::array());
    g_chat = g_fx.value("chat", json::array());
    g_server_chat = g_fx.value("server_chat", json::array());
    g_swaps_left = num("swap_requests", 0);

    t->default_url = &t_default_url;
    t->set_lobby_url = &t_set_lobby_url;
    t->connect = &t_connect;
    t->connected = &t_connected;
    t->connecting = &t_connecting;
    t->pump = &t_pump;
    t->set_player_name = &t_set_player_name;
    t->request_list = &t_request_list;
    t->list_scope_set = &t_list_scope_set;
    t->list_count = &t_list_count;
    t->list_get = &t_list_get;
    t->local_address_get = &t_local_address_get;
    t->local_ip = &t_local_ip;
    t->external_ip = &t_external_ip;
    t->create = &t_create;
    t->join = &t_join;
    t->leave = &t_leave;
    t->in_lobby = &t_in_lobby;
    t->is_host = &t_is_host;
    t->member_count = &t_member_count;
    t->member_get = &t_member_get;
    t->lobby_max_slots = &t_lobby_max_slots;
    t->set_ready = &t_set_ready;
    t->request_start = &t_request_start;
    t->launch_pending = &t_launch_pending;
    t->clear_launch_pending = &t_clear_launch_pending;
    t->fill_launch = &t_fill_launch;
    t->last_error = &t_last_error;
    t->clear_last_error = &t_clear_last_error;
    t->input_delay_get = &t_input_delay_get;
    t->input_delay_set = &t_input_delay_set;
    t->input_prediction_get = &t_input_prediction_get;
    t->input_prediction_set = &t_input_prediction_set;
    t->rollback_get = &t_rollback_get;
    t->rollback_set = &t_rollback_set;
    t->lobby_mods_missing = &t_lobby_mods_missing;
    t->seat_swap_incoming = &t_seat_swap_incoming;
    t->seat_swap_respond = &t_seat_swap_respond;
    t->chat_send = &t_chat_send;
    t->chat_count = &t_chat_count;
    t->chat_get = &t_chat_get;
    t->online_count = &t_online_count;
    t->online_get = &t_online_get;
    t->server_chat_send = &t_server_chat_send;
    t->server_chat_count = &t_server_chat_count;
    t->server_chat_get = &t_server_chat_get;
    t->name_check = &t_name_check;
    t->set_blocks = &t_set_blocks;
    t->automatch_available = &t_automatch_available;
    t->automatch_state = &t_automatch_state;
    t->automatch_queued_secs = &t_automatch_queued_secs;
    t->automatch_pool = &t_automatch_pool;
    // Without this key the five account slots stay null, so a fixture that sets only
    // account_available or account_handle gets no account calls. An account_state of 0 is enough
    // to bring them in.
    if (g_fx.contains("account_state")) {
        t->account_available = &t_account_available;
        t->account_login_begin = &t_account_login_begin;
        t->account_state = &t_account_state;
        t->account_handle = &t_account_handle;
        t->account_error = &t_account_error;
    }
    // Slots a fixture names in "absent" are left out, as a runtime without the feature does.
    for (const json& name : g_fx.value("absent", json::array())) {
        const std::string n = name.get<std::string>();
        // Four names are known here, and others pass without effect. "online" and "chat" clear
        // their whole group, so no count is left without its getter; "chat" covers the room chat
        // and leaves the server chat in place.
        if (n == "connect") t->connect = nullptr;
        if (n == "online") t->online_count = nullptr, t->online_get = nullptr;
        if (n == "list_count") t->list_count = nullptr;
        if (n == "chat") t->chat_send = nullptr, t->chat_count = nullptr, t->chat_get = nullptr;
    }
}
