// Automatch of the in-process lobby client against our lobby server, with a raw second player.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "lobby_test_server.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/qnet/qnet_fallbacks.h"

namespace {

const char* const kDiscFp = "3113940925e3af77abc787b0d6959cc34b7a9e870e16a58e7101e4e203aba220";

void connect_as_ann(const LobbyTestServer& server) {
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("PSX", "1.0");
    psx_lobby_set_disc_fp(kDiscFp);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
}

void bob_queues(RawLobbyPeer& bob) {
    bob.send(std::string("{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"PSX\",\"game_version\":\"1.0\","
                         "\"disc_fp\":\"") +
             kDiscFp + "\",\"ruleset_id\":\"ranked\",\"max_slots\":2}],\"mods_enabled\":false,\"mod_exempt\":[]}");
    ASSERT_FALSE(bob.wait_for("automatch_queued").empty());
}

}  // namespace

TEST(LobbyAutomatch, RulesetsQueueFoundAcceptAndTheRoom) {
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    testing::internal::CaptureStderr();
    connect_as_ann(server);
    RawLobbyPeer bob(server.port());
    ASSERT_FALSE(bob.wait_for("welcome").empty());
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"PSX\",\"game_version\":\"1.0\"}");

    // Rulesets come on request; the one without a seat count has two; the probe measures a round trip.
    EXPECT_EQ(psx_lobby_automatch_available(), 0);
    psx_lobby_automatch_request_rulesets();
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available() == 1; }));
    ASSERT_EQ(psx_lobby_automatch_ruleset_count(), 2);
    PsxLobbyRuleset r{};
    ASSERT_TRUE(psx_lobby_automatch_ruleset_get(1, &r));
    EXPECT_STREQ(r.id, "casual");
    EXPECT_EQ(r.seat_count, 2);
    EXPECT_FALSE(psx_lobby_automatch_ruleset_get(2, &r));
    pump_until([] { return false; }, 300);

    // A second queue before the server answered is refused; cancel changes nothing until it answers.
    ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, "a;;b\n"), 0);
    EXPECT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), -1);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 1; }));
    EXPECT_EQ(psx_lobby_automatch_cancel(), 0);
    EXPECT_EQ(psx_lobby_automatch_state(), 1);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 0; }));

    // Bob queues first and hosts; Ann is offered the match and has 15 s, counted up: a part of a
    // second later it still reads 15, and a loaded machine has most of a second to read it.
    bob_queues(bob);
    ASSERT_EQ(psx_lobby_automatch_queue(nullptr, 0, nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PsxLobbyFound found{};
    ASSERT_TRUE(psx_lobby_automatch_found_get(&found));
    EXPECT_EQ(found.seconds_left, 15);
    EXPECT_STREQ(found.opponent_handle, "Bob");
    EXPECT_STREQ(found.ruleset_label, "Ranked 1v1");
    EXPECT_EQ(found.rtt_ms, 40);
    ASSERT_EQ(psx_lobby_automatch_accept(1), 0);
    EXPECT_EQ(psx_lobby_automatch_state(), 3);
    ASSERT_FALSE(bob.wait_for("automatch_found").empty());
    bob.send("{\"op\":\"automatch_accept\",\"match_id\":\"m1\",\"accept\":true}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    EXPECT_EQ(psx_lobby_automatch_room(), 1);
    EXPECT_EQ(psx_lobby_is_host(), 0);
    EXPECT_EQ(psx_lobby_automatch_state(), 0);

    // After the match nobody hosts a rematch: the room is left, and the page the launcher opens at
    // says how the match ended, once.
    EXPECT_TRUE(zq_np_leave_automatch_room_after_match("The match ended: the other player left."));
    EXPECT_EQ(psx_lobby_in_lobby(), 0);
    char said[256] = "";
    EXPECT_EQ(zq_np_take_match_end(nullptr, said, sizeof said), 1);
    EXPECT_STREQ(said, "The match ended: the other player left. The automatch room has closed.");
    EXPECT_EQ(zq_np_take_match_end(nullptr, said, sizeof said), 0);
    EXPECT_TRUE(pump_until([] { return psx_lobby_automatch_room() == 0; }));

    // Declining: idle at once, then the server's cooldown.
    bob.wait_for("lobby_closed", 500);
    bob_queues(bob);
    ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 2; }));
    ASSERT_EQ(psx_lobby_automatch_accept(0), 0);
    EXPECT_EQ(psx_lobby_automatch_state(), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 4; }));
    EXPECT_STREQ(psx_lobby_automatch_error(), "30 Second Cooldown For Declining");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: automatch 2 ruleset(s) for \"PSX\"\n"), std::string::npos) << err;
    EXPECT_NE(err.find("psx_lobby: automatch probe 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrivel: leaving the automatch room (no host to rematch with)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("psx_lobby: automatch failed: 30 Second Cooldown For Declining\n"), std::string::npos) << err;
    const std::string log = server.log();
    EXPECT_NE(log.find("\"mod_exempt\":[\"a\",\"b\"]"), std::string::npos) << log;
    // The round trip was measured before the first queue request and went with it.
    EXPECT_NE(log.find("\"mod_exempt\":[\"a\",\"b\"],\"rtt_ms\":"), std::string::npos) << log;
}

// A probe reply 2,500 ms after sending comes after the probe timed out: queueing goes on without it.
TEST(LobbyAutomatch, ALateProbeReplyIsIgnored) {
    setenv("LOBBY_PROBE_DELAY_MS", "2500", 1);
    LobbyTestServer server;
    unsetenv("LOBBY_PROBE_DELAY_MS");
    ASSERT_GT(server.port(), 0);
    qnet_fallback_clear();
    testing::internal::CaptureStderr();
    connect_as_ann(server);
    psx_lobby_automatch_request_rulesets();
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_available() == 1; }));
    pump_until([] { return false; }, 3200);
    ASSERT_EQ(psx_lobby_automatch_queue("ranked", 0, ""), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_automatch_state() == 1; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_lobby: automatch probe timed out (127.0.0.1:"), std::string::npos) << err;
    EXPECT_EQ(err.find("rtt="), std::string::npos) << err;
    EXPECT_EQ(server.log().find("\"rtt_ms\""), std::string::npos) << server.log();
    // The match it finds tells the players it was found without the estimate.
    QNetFallback noted{};
    ASSERT_TRUE(qnet_fallback_take(&noted, nullptr));
    EXPECT_EQ(noted, QNetFallback::latency_probe_unanswered);
    qnet_fallback_clear();
}
