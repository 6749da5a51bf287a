// Host reachability ops: the host's advertised endpoint and the members' path reports, recorded per
// member and written to the server's log as {"record":...} lines a test can look for.
#include <cstdio>

#include "lobby_server.h"

namespace lobby_server {

namespace {

void record(const char* what, const Conn& c, const std::string& key, const std::string& value) {
    std::printf("{\"record\":\"%s\",\"player_id\":%s,\"lobby_id\":%s,\"%s\":%s}\n", what, quoted(c.player_id).c_str(),
                quoted(c.lobby_id).c_str(), key.c_str(), quoted(value).c_str());
    std::fflush(stdout);
}

// Only the host of a room may move its endpoint; the room hears the new one.
void op_set_host_endpoint(Server& s, Conn& c, const std::string& msg) {
    auto it = s.rooms.find(c.lobby_id);
    if (c.lobby_id.empty() || it == s.rooms.end()) return send_error(s, c, "not_in_lobby");
    if (it->second.host_id != c.player_id) return send_error(s, c, "not_host");
    const std::string endpoint = json_str(msg, "host_endpoint");
    record("set_host_endpoint", c, "host_endpoint", endpoint);
    send_text(s, c, "{\"op\":\"host_endpoint_ok\"}");
    if (endpoint.empty() || endpoint == it->second.host_endpoint) return;
    it->second.host_endpoint = endpoint;
    broadcast_room(s, it->second, "lobby_update");
}

void op_path_report(Server& s, Conn& c, const std::string& msg) {
    if (c.lobby_id.empty() || s.rooms.find(c.lobby_id) == s.rooms.end()) return send_error(s, c, "not_in_lobby");
    const std::string path = json_str(msg, "path");
    record("path_report", c, "path", path);
    // The room hears a changed path in the member's seat.
    if (path == c.path) return;
    c.path = path;
    broadcast_room(s, s.rooms[c.lobby_id], "lobby_update");
}

LobbyOpRegistrar reg_endpoint("set_host_endpoint", op_set_host_endpoint), reg_path("path_report", op_path_report);

}  // namespace

}  // namespace lobby_server
