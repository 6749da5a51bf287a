// The lobby pump's reachability and round trips against our lobby server on 127.0.0.1: endpoint
// advertisement, the host relay's set_host_endpoint and path_report, the direct probe and the
// member latency table. One lobby client lives in this process; the other player is a raw peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lobby_test_server.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_port_map.h"
#include "netplay/qnet/qnet_rtt.h"
#include "reach_fakes.h"

namespace {

struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~EnvVar() { ::unsetenv(name_); }
    const char* name_;
};

void connect_as(const LobbyTestServer& server, const char* name) {
    psx_lobby_disconnect();
    psx_lobby_pump();  // lets the reachability steps drop what the last connection held
    psx_lobby_set_display_name(name);
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; })) << server.log();
}

bool log_has(const LobbyTestServer& server, const std::string& text) { return server.log().find(text) != std::string::npos; }

std::string free_endpoint(int first) {
    const int port = qnet_udp_find_free_port(first, 200);
    return "0.0.0.0:" + std::to_string(port);
}

int port_of(const std::string& endpoint) { return std::atoi(endpoint.c_str() + endpoint.rfind(':') + 1); }

TEST(LobbyReach, LatencyTableKeepsTheLargestUntilTheRoomIsEnteredAgain) {
    psx_lobby_disconnect();
    const char* joined =
        "{\"op\":\"joined\",\"lobby_id\":\"L9\",\"local_slot\":1,\"max_slots\":4,\"host_player_id\":\"p1\","
        "\"slots\":[{\"slot\":0,\"player_id\":\"p1\",\"display_name\":\"Ann\"},"
        "{\"slot\":1,\"player_id\":\"p2\",\"display_name\":\"Me\"},"
        "{\"slot\":65,\"player_id\":\"p3\",\"display_name\":\"Cy\",\"spectator\":true}]}";
    std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "p2");
    handle_server_json(joined);
    ASSERT_EQ(psx_lobby_member_count(), 3);
    lobby_rtt_record("p1", 80);
    lobby_rtt_record("p1", 40);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 80);
    lobby_rtt_record("p3", 70);
    EXPECT_EQ(g_lc.member_rtt[9], 70);
    EXPECT_EQ(psx_lobby_member_latency_ms(65), 70);
    EXPECT_EQ(psx_lobby_member_latency_ms(68), -1);
    EXPECT_EQ(psx_lobby_member_latency_ms(8), -1);
    EXPECT_EQ(psx_lobby_member_latency_ms(-1), -1);
    lobby_rtt_record("p2", 30);  // the local player's own seat
    EXPECT_EQ(g_lc.member_rtt[1], 30);
    EXPECT_EQ(psx_lobby_member_latency_ms(1), -1);
    lobby_rtt_record("p1", 60001);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 80);
    handle_server_json(joined);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
    lobby_rtt_record("p1", 40);
    EXPECT_EQ(psx_lobby_member_latency_ms(0), 40);
    psx_lobby_disconnect();
}

TEST(LobbyReach, LoopbackHostEndpointIsAdvertisedWithoutStun) {
    LobbyTestServer server;
    connect_as(server, "Ann");
    testing::internal::CaptureStderr();
    const std::string game = free_endpoint(44000);
    ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, nullptr, game.c_str(), nullptr), 0);
    const bool recorded = pump_until([&] { return log_has(server, "\"record\":\"set_host_endpoint\""); }, 2500);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recorded) << server.log();
    const std::string host = "127.0.0.1:" + std::to_string(port_of(game));
    EXPECT_TRUE(log_has(server, "\"host_endpoint\":\"" + host + "\"}")) << server.log();
    EXPECT_NE(err.find("psx_lobby: advertised host_endpoint=" + host + " (LAN via local beacon)\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("psx_lobby: STUN"), std::string::npos) << err;
    psx_lobby_disconnect();
}

TEST(LobbyReach, RelayHostAdvertisesItsStunEndpointAndAGuestReportsDirect) {
    reachfake::StunServer stun(reachfake::StunServer::Mode::Answer);
    EnvVar no_router("QNET_HOST_RELAY_NO_ROUTER", "1");
    EnvVar stun_server("QNET_HOST_RELAY_STUN", stun.endpoint().c_str());
    LobbyTestServer server;
    {
        // This client hosts with relay-host caps: its host port asks the loopback STUN server from
        // the game port and the relay advertises what it answered.
        connect_as(server, "Ann");
        PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
        caps.valid = 1;
        caps.relay_host = 1;
        const std::string game = free_endpoint(44000);
        ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, nullptr, game.c_str(), &caps), 0);
        const std::string want = "\"host_endpoint\":\"127.0.0.1:" + std::to_string(port_of(game)) + "\"}";
        ASSERT_TRUE(pump_until([&] { return log_has(server, "{\"record\":\"set_host_endpoint\",\"player_id\":\"p1\""); },
                               3000))
            << server.log();
        EXPECT_TRUE(log_has(server, want)) << server.log();
        EXPECT_EQ(stun.request_ports().empty() ? 0 : stun.request_ports().back(), port_of(game));
        // The launcher's match relay line reads the same host port state.
        char line[200] = "x";
        EXPECT_EQ(zq_np_relay_status(nullptr, line, sizeof line), 1);
        EXPECT_EQ(std::string(line), "You carry the match at 127.0.0.1:" + std::to_string(port_of(game)) +
                                         " (stun). Guests who can reach you: 0 of 0.");
        EXPECT_EQ(zq_np_relay_status(nullptr, nullptr, sizeof line), 0);
        EXPECT_EQ(zq_np_relay_status(nullptr, line, 0), 0);
        g_lnch_hosting_lan = true;  // a LAN room never shows the online relay line
        EXPECT_EQ(zq_np_relay_status(nullptr, line, sizeof line), 0);
        EXPECT_STREQ(line, "");
        g_lnch_hosting_lan = false;
        psx_lobby_disconnect();
        psx_lobby_pump();
        std::snprintf(line, sizeof line, "x");
        EXPECT_EQ(zq_np_relay_status(nullptr, line, sizeof line), 0);  // outside a room
        EXPECT_STREQ(line, "");
    }
    {
        // A raw host with relay-host caps whose game port answers reachability probes; this client
        // joins and reports the path it found.
        RawLobbyPeer bob(server.port());
        ASSERT_TRUE(bob.open());
        ASSERT_FALSE(bob.wait_for("welcome").empty());
        const std::string host_game = free_endpoint(44300);
        QNetHostPort* host_port = nullptr;
        EnvVar endpoint("QNET_HOST_RELAY_ENDPOINT", "127.0.0.1:1");  // the host port only answers probes
        ASSERT_EQ(qnet_host_port_open(&host_port, uint16_t(port_of(host_game)), nullptr, 0), 0);
        bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
        bob.send("{\"op\":\"create\",\"name\":\"Bob's room\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\","
                 "\"host_bind\":\"" + host_game + "\",\"match_caps\":{\"v\":1,\"relay\":\"host\"}}");
        ASSERT_FALSE(bob.wait_for("created").empty());
        connect_as(server, "Cy");
        ASSERT_EQ(psx_lobby_join("L2", nullptr, free_endpoint(44600).c_str()), 0);
        const bool reported = pump_until(
            [&] {
                qnet_host_port_pump(host_port);
                return log_has(server, "\"record\":\"path_report\"");
            },
            4000);
        EXPECT_TRUE(reported) << server.log();
        EXPECT_TRUE(log_has(server, "\"path\":\"direct\"}")) << server.log();
        char line[200];
        EXPECT_EQ(zq_np_relay_status(nullptr, line, sizeof line), 1);
        EXPECT_EQ(std::string(line), "The host carries the match; you reach it directly (127.0.0.1:" +
                                         std::to_string(port_of(host_game)) + ").");
        qnet_host_port_release(&host_port);
        psx_lobby_disconnect();
        psx_lobby_pump();
    }
}

TEST(LobbyReach, GuestMeasuresTheHostOverTheDirectProbe) {
    LobbyTestServer server;
    RawLobbyPeer bob(server.port());
    ASSERT_TRUE(bob.open());
    ASSERT_FALSE(bob.wait_for("welcome").empty());
    const std::string host_game = free_endpoint(44900);
    QNetRttProbe* host = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&host, host_game.c_str()), 0);
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
    bob.send("{\"op\":\"create\",\"name\":\"Bob's room\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\","
             "\"host_bind\":\"" + host_game + "\"}");
    ASSERT_FALSE(bob.wait_for("created").empty());
    connect_as(server, "Cy");
    ASSERT_EQ(psx_lobby_join("L1", nullptr, free_endpoint(45200).c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() != 0; }));
    EXPECT_EQ(psx_lobby_member_latency_ms(0), -1);
    const bool measured = pump_until(
        [&] {
            qnet_rtt_probe_pump(host, nullptr);
            return psx_lobby_member_latency_ms(0) >= 0;
        },
        3000);
    EXPECT_TRUE(measured);
    // The guest tells the room what it measured.
    EXPECT_TRUE(pump_until([&] { return log_has(server, "\"type\":102"); }, 1000)) << server.log();
    qnet_rtt_probe_close(&host);
    psx_lobby_disconnect();
}

TEST(LobbyReach, ListedLobbyGetsItsRoundTripFromTheListRun) {
    LobbyTestServer server;
    RawLobbyPeer bob(server.port());
    ASSERT_TRUE(bob.open());
    ASSERT_FALSE(bob.wait_for("welcome").empty());
    const std::string host_game = free_endpoint(45500);
    QNetRttProbe* host = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&host, host_game.c_str()), 0);
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
    bob.send("{\"op\":\"create\",\"name\":\"Bob's room\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\","
             "\"host_bind\":\"" + host_game + "\"}");
    ASSERT_FALSE(bob.wait_for("created").empty());
    connect_as(server, "Cy");
    psx_lobby_request_list();
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 1; })) << server.log();
    PsxLobbyListEntry e{};
    const bool measured = pump_until(
        [&] {
            qnet_rtt_probe_pump(host, nullptr);
            return psx_lobby_list_get(0, &e) && e.rtt_ms >= 0;
        },
        3000);
    EXPECT_TRUE(measured) << e.host_endpoint;
    EXPECT_LT(e.rtt_ms, 1500);
    qnet_rtt_probe_close(&host);
    psx_lobby_disconnect();
}

}  // namespace
