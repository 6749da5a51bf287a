// The waiting room's ICE round trip through our lobby server: this client hosts, a raw second player
// answers with an ICE agent of its own, signals pass through the server, the host stores the
// guest's latency and reports the path.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lobby_test_server.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/qnet/qnet_host_ice.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_ws.h"

namespace {

// The buffer starts as an empty string, so the result is well formed even if the lookup writes
// nothing into it. The text is bounded by the 2048 bytes, terminator included.
std::string str_of(const std::string& msg, const char* key) {
    char out[2048] = "";
    lobby_json::json_get_str(msg.c_str(), key, out, sizeof out);
    return out;
}

// The guest's RTT agent calls this for each signal it wants delivered, and user is the
// RawLobbyPeer given to qnet_ice_rtt_open. The text is escaped because it goes inside a JSON
// string; the empty to_player_id addresses the room rather than one player.
void emit_to_server(const QNetSignal* signal, void* user) {
    char escaped[4096];
    json_escape(signal->text, escaped, sizeof escaped);
    static_cast<RawLobbyPeer*>(user)->send("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":" +
                                        std::to_string(signal->type) + ",\"flag\":" + std::to_string(signal->flag) +
                                        ",\"text\":\"" + escaped + "\"}");
}

TEST(LobbyIceRtt, HostMeasuresTheGuestAndReportsTheDirectPath) {
    ::setenv("QNET_HOST_ICE_BIND", "127.0.0.1", 1);
    ::setenv("QNET_HOST_ICE_NO_STUN", "1", 1);
    // Credentials name a TURN port on loopback where nothing answers: the direct path must carry it.
    ::setenv("LOBBY_SERVER_TURN_PORT", std::to_string(qnet_udp_find_free_port(46000, 200)).c_str(), 1);
    LobbyTestServer server;
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    // The room's game port is one no other test process holds, not the usual 7777.
    const std::string game = "0.0.0.0:" + std::to_string(qnet_udp_find_free_port(44000, 200));
    ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, "", game.c_str(), nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_is_host(); }));

    // Capture starts before Bob connects, since the probe start line expected below belongs to the
    // time when the room gets its second player.
    testing::internal::CaptureStderr();
    RawLobbyPeer bob(server.port());
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
    bob.send("{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"\",\"guest_bind\":\"0.0.0.0:7778\","
             "\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\"}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    QNetIceConfig config{};
    config.bind_address = "127.0.0.1";
    QNetIceRtt* guest = nullptr;
    ASSERT_EQ(qnet_ice_rtt_open(&guest, &config, emit_to_server, &bob), 0);
    // Both ends run on this one thread, so the predicate itself moves the guest: it reads Bob's
    // socket, hands the signals to the agent and pumps it. A plain wait would leave Ann's probe
    // without an answer.
    const bool measured = pump_until(
        [&] {
            bob.read();
            for (const std::string& m : bob.inbox)
                if (m.find("\"op\":\"signal\"") != std::string::npos) {
                    QNetSignal s{};
                    const int type = lobby_json::json_get_int(m.c_str(), "type", 0);
                    // What one end sends as its own is pushed into the other end under a different
                    // number: 1 becomes 2 and 3 becomes 4. Other types keep their number.
                    s.type = uint32_t(type == 1 ? 2 : type == 3 ? 4 : type);
                    s.flag = uint8_t(lobby_json::json_get_int(m.c_str(), "flag", 0));
                    std::snprintf(s.text, sizeof s.text, "%s", str_of(m, "text").c_str());
                    qnet_ice_rtt_push_signal(guest, &s);
                }
            // The whole inbox has been handed over by now; without clearing it the next pass would
            // push the same signals again.
            bob.inbox.clear();
            qnet_ice_rtt_pump(guest);
            // A latency of 0 ms counts as measured, which loopback can well give; a negative value
            // means there is none yet. The server's record is awaited too, because the report may
            // arrive after the measurement.
            return psx_lobby_member_latency_ms(1) >= 0 && server.log().find("\"record\":\"path_report\"") != std::string::npos;
        },
        15000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(measured) << err << server.log();
    EXPECT_NE(err.find("psx_lobby: ICE RTT probe start (controlling=1 force_relay=0)"), std::string::npos) << err;
    EXPECT_NE(err.find("psx_lobby: path_report direct (telemetry)"), std::string::npos) << err;
    EXPECT_NE(server.log().find("\"path\":\"direct\"}"), std::string::npos) << server.log();
    // The agent sends through bob, so it is closed while bob still exists. It is a plain pointer
    // that no destructor frees.
    qnet_ice_rtt_close(&guest);
    psx_lobby_disconnect();
    psx_lobby_pump();
    ::unsetenv("QNET_HOST_ICE_BIND");
    ::unsetenv("QNET_HOST_ICE_NO_STUN");
    ::unsetenv("LOBBY_SERVER_TURN_PORT");
}

}  // namespace
