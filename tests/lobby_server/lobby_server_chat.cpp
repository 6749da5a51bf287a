// Lobby and server chat, chat reports and block lists.
#include "lobby_server.h"

namespace lobby_server {

namespace {

// The sender's name, id and text go through quoted(), so a quote in them cannot end the JSON
// string early; op is pasted as is and must need no escaping.
std::string line(const char* op, const Conn& c, const std::string& text, int mid) {
    return std::string("{\"op\":\"") + op + "\",\"text\":" + quoted(text) + ",\"from_player_id\":" + quoted(c.player_id) +
           ",\"from\":" + quoted(c.name) + ",\"mid\":\"m" + std::to_string(mid) + "\",\"from_account\":\"\"}";
}

// One counter serves room and server chat, so an id is not shared between the two; the first line
// gets "m1".
int next_mid() {
    static int mid = 0;
    return ++mid;
}

void op_chat(Server& s, Conn& c, const std::string& msg) {
    auto it = s.rooms.find(c.lobby_id);
    if (c.lobby_id.empty() || it == s.rooms.end()) return send_error(s, c, "not_in_lobby");
    // Built once before the loop, so every member sees the same mid. The sender sits in a seat too
    // and gets its own line back.
    const std::string text = line("chat", c, capped(json_str(msg, "text"), kTextLimit), next_mid());
    for (auto& [slot, id] : it->second.seats)
        if (Conn* m = conn_by_id(s, id)) send_text(s, *m, text);
}

void op_server_chat(Server& s, Conn& c, const std::string& msg) {
    const std::string game = json_str(msg, "game_name");
    const std::string text = line("server_chat", c, capped(json_str(msg, "text"), kTextLimit), next_mid());
    // A connection still in its HTTP upgrade must not receive a WebSocket frame.
    for (auto& [id, m] : s.conns)
        if (m.upgraded && m.game == game) send_text(s, m, text);
}

void op_chat_report(Server& s, Conn& c, const std::string& msg) {
    send_text(s, c, "{\"op\":\"chat_report_ok\",\"count\":" + std::to_string(json_array(msg, "mids").empty() ? 0 : 1) + "}");
}

// Registered although it does nothing: dispatch answers an op missing from the table with
// "unknown_op".
void op_set_blocks(Server&, Conn&, const std::string&) {}

LobbyOpRegistrar reg_chat("chat", op_chat), reg_server_chat("server_chat", op_server_chat),
    reg_report("chat_report", op_chat_report), reg_blocks("set_blocks", op_set_blocks);

}  // namespace

}  // namespace lobby_server
