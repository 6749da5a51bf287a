// ICE signals relayed between the players of a room, and TURN credentials pointing at a coturn the
// test started (LOBBY_SERVER_TURN_PORT, _HOST, _USER, _PASSWORD, _TTL; without a port none is
// configured).
#include <cstdlib>

#include "lobby_server.h"

namespace lobby_server {

namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// To "to_player_id" when it names a member of the sender's room, else to every other member.
void op_signal(Server& s, Conn& c, const std::string& msg) {
    auto room = s.rooms.find(c.lobby_id);
    if (c.lobby_id.empty() || room == s.rooms.end()) return send_error(s, c, "not_in_lobby");
    const std::string out = "{\"op\":\"signal\",\"type\":" + std::to_string(json_int(msg, "type", 0)) +
                            ",\"flag\":" + std::to_string(json_int(msg, "flag", 0)) + ",\"text\":" +
                            quoted(json_str(msg, "text")) + ",\"from_player_id\":" + quoted(c.player_id) + "}";
    const std::string to = json_str(msg, "to_player_id");
    for (auto& [slot, id] : room->second.seats) {
        Conn* m = conn_by_id(s, id);
        if (!m || m->id == c.id) continue;
        if (to.empty() || m->player_id == to) send_text(s, *m, out);
    }
}

void op_turn(Server& s, Conn& c, const std::string&) {
    const std::string port = env_or("LOBBY_SERVER_TURN_PORT", "");
    if (port.empty()) return send_text(s, c, "{\"op\":\"turn_credentials\",\"ok\":false,\"error\":\"not_configured\"}");
    const std::string host = quoted(env_or("LOBBY_SERVER_TURN_HOST", "127.0.0.1"));
    send_text(s, c,
              "{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":" + host + ",\"stun_port\":" + port +
                  ",\"turn_host\":" + host + ",\"turn_port\":" + port +
                  ",\"username\":" + quoted(env_or("LOBBY_SERVER_TURN_USER", "kestrivel")) +
                  ",\"password\":" + quoted(env_or("LOBBY_SERVER_TURN_PASSWORD", "relay-secret")) +
                  ",\"ttl_secs\":" + env_or("LOBBY_SERVER_TURN_TTL", "86400") + "}");
}

LobbyOpRegistrar reg_signal("signal", op_signal), reg_turn("get_turn_credentials", op_turn);

}  // namespace

}  // namespace lobby_server
