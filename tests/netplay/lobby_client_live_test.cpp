// The lobby client against our lobby server on 127.0.0.1: the opening exchange, rooms with a
// second (raw) player, and the transport rules kept above libwebsockets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lobby_test_server.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_internal.h"

namespace {

// The ops of the messages the server received from one player, in order.
std::vector<std::string> ops_from(const std::string& log, const std::string& player) {
    std::vector<std::string> ops;
    // The quote after the player's name is part of the search text, so "p1" does not also match
    // the records of "p10".
    const std::string from = "{\"from\":\"" + player + "\"";
    size_t at = 0;
    while ((at = log.find(from, at)) != std::string::npos) {
        // The 6 is the length of the searched text "op":" itself, so op points at the first letter
        // of the value and the substring runs up to its closing quote. This counts on the log
        // writing an op after the sender in each record.
        const size_t op = log.find("\"op\":\"", at) + 6;
        ops.push_back(log.substr(op, log.find('"', op) - op));
        // The next search starts inside the op just read, past this record's sender, so the loop
        // moves forward and counts no record twice.
        at = op;
    }
    return ops;
}

// Disconnects first because the client is one per process, and connecting while a connection is up
// would keep the old one. It returns once the client has a player id, which the server gives out,
// so callers may send room requests straight away. A failed ASSERT here ends only this helper; the
// calling test runs on.
void connect_as(const LobbyTestServer& server, const char* name) {
    psx_lobby_disconnect();
    psx_lobby_set_display_name(name);
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; })) << server.log();
}

// One long session whose stages build on each other: Ann connects first and is p1, Bob second and
// p2, and her room is L1. Moving a stage changes the ids, seats and pending flags that later ones
// expect.
TEST(LobbyClientLive, OpeningRoomsAndKick) {
    LobbyTestServer server;
    ASSERT_GT(server.port(), 0);
    connect_as(server, "Ann");
    // The player id can be there before the server has logged the whole opening, so this waits for
    // three messages before the exact comparison, which also fails on a fourth.
    ASSERT_TRUE(pump_until([&] { return ops_from(server.log(), "p1").size() >= 3; }));
    const std::vector<std::string> opening = ops_from(server.log(), "p1");
    EXPECT_EQ(opening, (std::vector<std::string>{"hello", "list", "get_turn_credentials"}));

    // Ann hosts; a raw second player joins with the password.
    ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, "pw", nullptr, nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_is_host(); }));
    // A copy, because the pointer leads to the client's own record, which changes when Ann leaves,
    // joins or is kicked.
    const PsxLobbyJoinInfo host = *psx_lobby_join_info();
    EXPECT_EQ(host.valid, 1);
    EXPECT_EQ(host.local_slot, 0);
    EXPECT_STREQ(host.lobby_id, "L1");
    EXPECT_STREQ(host.host_endpoint, "127.0.0.1:7777");
    EXPECT_NE(server.log().find("\"host_bind\":\"0.0.0.0:7777\""), std::string::npos);

    RawLobbyPeer bob(server.port());
    ASSERT_TRUE(bob.open());
    ASSERT_FALSE(bob.wait_for("welcome").empty());
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
    bob.send("{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"nope\",\"guest_bind\":\"0.0.0.0:7778\","
             "\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\"}");
    EXPECT_NE(bob.wait_for("error").find("bad_password"), std::string::npos);
    bob.send("{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"pw\",\"guest_bind\":\"0.0.0.0:7778\","
             "\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\"}");
    ASSERT_FALSE(bob.wait_for("joined").empty());
    // Bob's "joined" came over his own socket. Ann's client learns of him only by being pumped, so
    // her member count needs a wait of its own.
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    PsxLobbyMember m{};
    ASSERT_TRUE(psx_lobby_member_get(1, &m));
    EXPECT_STREQ(m.name, "Bob");
    EXPECT_EQ(m.seat, 1);
    EXPECT_TRUE(psx_lobby_member_get(0, &m) && psx_lobby_member_is_host(&m));

    // Kicks: seats 0-7 and the spectator slots 64-67 are accepted, 8 is not.
    EXPECT_EQ(psx_lobby_kick(8), -1);
    // Nobody sits in these slots: 0 means the request was accepted for sending, not that someone
    // was removed. Bob stays in seat 1 for the steps below.
    for (int slot = 64; slot <= 67; ++slot) EXPECT_EQ(psx_lobby_kick(slot), 0) << slot;
    // A second seat-swap request before the answer is refused.
    EXPECT_EQ(psx_lobby_seat_swap_request(1), 0);
    EXPECT_EQ(psx_lobby_seat_swap_request(1), -1);
    EXPECT_FALSE(bob.wait_for("seat_swap_ask").empty());
    bob.send("{\"op\":\"seat_swap_answer\",\"accept\":false,\"asker_player_id\":\"p1\"}");
    // A declined request reads -1 and stays that way until it is cleared, which brings it back to
    // 0.
    ASSERT_TRUE(pump_until([] { return psx_lobby_seat_swap_outgoing() == -1; }));
    psx_lobby_seat_swap_clear();
    EXPECT_EQ(psx_lobby_seat_swap_outgoing(), 0);

    // A chat line crosses; both ready.
    ASSERT_EQ(psx_lobby_send_chat("hello Bob"), 0);
    EXPECT_NE(bob.wait_for("chat").find("hello Bob"), std::string::npos);
    EXPECT_EQ(psx_lobby_set_ready(1), 0);
    bob.send("{\"op\":\"set_ready\",\"ready\":true}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_all_ready() == 1; }));

    // Ann starts: the server's launch names the host transport and both endpoints, and the
    // launcher's bridge turns the accepted launch into the host's game socket plan.
    ASSERT_EQ(psx_lobby_request_start(nullptr), 0);
    const std::string launch = bob.wait_for("launch");
    EXPECT_NE(launch.find("\"transport\":\"host\""), std::string::npos) << launch;
    EXPECT_NE(launch.find("\"host_endpoint\":\"127.0.0.1:7777\",\"guest_endpoint\":\"127.0.0.1:7778\""), std::string::npos)
        << launch;
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    DravikLauncherCNetplayLaunch plan{};
    ASSERT_EQ(zq_np_fill_launch(nullptr, &plan), 1);
    EXPECT_EQ(plan.local_slot, 0);
    EXPECT_STREQ(plan.bind_endpoint, "0.0.0.0:7777");
    EXPECT_STREQ(plan.peer_endpoint, "");
    EXPECT_EQ(plan.host_relay_transport, 1);
    // Without this the flag would still be set when Bob starts his match, and the wait for that
    // second launch would end at once on the first one.
    psx_lobby_clear_launch_pending();

    // Ann leaves; Bob hosts and Ann joins as the guest at slot 1, then Bob kicks her.
    EXPECT_EQ(psx_lobby_leave(), 0);
    // The host's leaving closes the room for the guest too. Bob must have seen this before he
    // creates a room of his own.
    EXPECT_FALSE(bob.wait_for("lobby_closed").empty());
    bob.send("{\"op\":\"create\",\"name\":\"Bob's\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\",\"password\":\"\","
             "\"max_slots\":2,\"host_bind\":\"0.0.0.0:7777\"}");
    const std::string created = bob.wait_for("created");
    ASSERT_FALSE(created.empty());
    psx_lobby_request_list();
    // The list requested on connecting dates from before any room. Exactly one entry now shows
    // both that Ann's closed room is gone and that Bob's is there.
    ASSERT_TRUE(pump_until([] { return psx_lobby_list_count() == 1; }));
    PsxLobbyListEntry e{};
    ASSERT_TRUE(psx_lobby_list_get(0, &e));
    EXPECT_STREQ(e.name, "Bob's");
    EXPECT_EQ(e.player_count, 1);
    ASSERT_EQ(psx_lobby_join(e.id, "", nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; }));
    const PsxLobbyJoinInfo guest = *psx_lobby_join_info();
    EXPECT_EQ(guest.valid, 1);
    EXPECT_EQ(guest.local_slot, 1);
    EXPECT_EQ(psx_lobby_is_host(), 0);
    EXPECT_STREQ(psx_lobby_host_player_id(), "p2");
    EXPECT_NE(server.log().find("\"guest_bind\":\"0.0.0.0:7778\""), std::string::npos);
    // Bob starts: Ann, the guest, binds her own game socket and dials the host's.
    EXPECT_EQ(psx_lobby_set_ready(1), 0);
    bob.send("{\"op\":\"set_ready\",\"ready\":true}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_all_ready() == 1; }));
    bob.send("{\"op\":\"start\"}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    ASSERT_EQ(zq_np_fill_launch(nullptr, &plan), 1);
    EXPECT_EQ(plan.local_slot, 1);
    EXPECT_STREQ(plan.bind_endpoint, "0.0.0.0:7778");
    EXPECT_STREQ(plan.peer_endpoint, "127.0.0.1:7777");
    psx_lobby_clear_launch_pending();
    bob.send("{\"op\":\"kick\",\"slot\":1}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 0; }));
    // After a kick the join info is invalid and its room id empty, so nothing can go on using the
    // room she was removed from.
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    EXPECT_STREQ(psx_lobby_join_info()->lobby_id, "");

    // Outside a room lobby chat is refused while the server chat works.
    EXPECT_EQ(psx_lobby_send_chat("nobody hears"), -1);
    EXPECT_EQ(psx_lobby_send_server_chat("hello server"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }));
    PsxLobbyChatLine line{};
    ASSERT_TRUE(psx_lobby_server_chat_get(0, &line));
    EXPECT_STREQ(line.text, "hello server");
    EXPECT_EQ(line.own, 1);
}

// Here the raw player hosts and the client is the guest, so the client's offers decide whether it
// gets in. The refused join, the offer and the second join have to stay in this order.
TEST(LobbyClientLive, OffersBlocksReportsAndNeededMods) {
    LobbyTestServer server;
    connect_as(server, "Ann");
    RawLobbyPeer bob(server.port());
    ASSERT_FALSE(bob.wait_for("welcome").empty());
    bob.send("{\"op\":\"hello\",\"display_name\":\"Bob\",\"game_name\":\"Lobby Game\"}");
    // Bob's room needs a package Ann does not offer: the refusal lists it.
    bob.send("{\"op\":\"create\",\"name\":\"modded\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\",\"password\":\"\","
             "\"max_slots\":2,\"host_bind\":\"0.0.0.0:7777\",\"match_caps\":{\"v\":1,\"mods\":[{\"id\":\"pack.x\",\"ver\":\"2\","
             "\"name\":\"Pack X\",\"feats\":\"\",\"builtin\":false,\"size\":5}]}}");
    ASSERT_FALSE(bob.wait_for("created").empty());
    // The 0 only says that the request went out. The refusal comes later as a server message and
    // is read from the join info's error and the list of needed packages.
    ASSERT_EQ(psx_lobby_join("L1", "", nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_need_mods_count() == 1; })) << server.log();
    EXPECT_STREQ(psx_lobby_join_info()->error, "need_mods");
    EXPECT_EQ(psx_lobby_join_info()->valid, 0);
    PsxLobbyModPkg need{};
    ASSERT_TRUE(psx_lobby_need_mods_get(0, &need));
    EXPECT_STREQ(need.name, "Pack X");
    // With the package offered the join goes through; the offers travel with the ready message.
    PsxLobbyModOffer offer{};
    offer.valid = 1;
    offer.count = 1;
    // Only the id is filled in; the version stays empty although the room names "2", and the join
    // is still accepted.
    std::snprintf(offer.pkgs[0].id, sizeof offer.pkgs[0].id, "pack.x");
    psx_lobby_set_mod_offer(&offer);
    ASSERT_EQ(psx_lobby_join("L1", "", nullptr), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() == 1; })) << server.log();
    EXPECT_EQ(psx_lobby_need_mods_count(), 0);
    PsxLobbyBiosOffer bios{};
    bios.valid = 1;
    psx_lobby_set_bios_offer(&bios);
    // Only valid was set above, yet the stored offer reads can_openbios 1: the client completes an
    // offer rather than keeping it as given.
    EXPECT_EQ(psx_lobby_bios_offer()->can_openbios, 1);
    PsxLobbyMemcardOffer card{1, 1, 1};
    psx_lobby_set_memcard_offer(&card);
    ASSERT_EQ(psx_lobby_set_ready(1), 0);
    // Bob hosts, so member 1 is Ann herself. The wait ends when her own entry shows the ready flag
    // together with both offers.
    ASSERT_TRUE(pump_until([] {
        PsxLobbyMember m{};
        return psx_lobby_member_get(1, &m) && m.ready && m.bios.valid && m.memcard.share;
    }));
    const std::string log = server.log();
    EXPECT_NE(log.find("\"bios_offer\":{\"v\":1,\"prefer\":\"scph1001\",\"can_openbios\":true,\"can_scph1001\":false,"
                       "\"retail_crc\":\"\"},\"memcard_offer\":{\"v\":1,\"has_card\":true,\"share\":true}"),
              std::string::npos)
        << log;
    char token[8];
    EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, nullptr, nullptr, 0), -1);
    // Blocks: an id of 40 characters is skipped, the others kept; a chat report names its lines.
    ASSERT_EQ(psx_lobby_set_blocks(("acc1;" + std::string(40, 'x') + ";acc2").c_str()), 0);
    const char* ids[] = {"m1"};
    ASSERT_EQ(psx_lobby_report_chat(ids, 1, "spam", "note"), 0);
    // The block list was sent before the report on the same connection, so once the report is in
    // the log the block list must be there as well.
    ASSERT_TRUE(pump_until([&] { return server.log().find("chat_report") != std::string::npos; }));
    EXPECT_NE(server.log().find("{\"op\":\"set_blocks\",\"accounts\":[\"acc1\",\"acc2\"]}"), std::string::npos);
    EXPECT_NE(server.log().find("\"scope\":\"lobby\",\"mids\":[\"m1\"]"), std::string::npos) << server.log();
    // The client outlives this test's server, so the offers are withdrawn here; otherwise they
    // would still be set for the tests that follow.
    psx_lobby_set_mod_offer(nullptr);
    psx_lobby_set_bios_offer(nullptr);
    psx_lobby_set_memcard_offer(nullptr);
}

TEST(LobbyClientLive, ConnectingTwiceKeepsTheConnectionAndQueuedMessagesKeepTheirOrder) {
    LobbyTestServer server;
    // connect_as is not used because it pumps until the player id arrives, and this test needs the
    // time before that.
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    EXPECT_EQ(psx_lobby_connect("wss://127.0.0.1:1/lobby"), -1);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    // Eight wait before the upgrade, the ninth and a message of 17,807 characters are refused.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(queue_send(("{\"op\":\"note\",\"n\":" + std::to_string(i) + "}").c_str()), 1);
    EXPECT_EQ(queue_send("{\"op\":\"note\",\"n\":8}"), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    // Reports success but changes nothing: the id stays p1 and the eight notes still reach the
    // first server.
    EXPECT_EQ(psx_lobby_connect("ws://127.0.0.1:1/other"), 0);
    ASSERT_TRUE(pump_until([&] { return server.log().find("\"n\":7") != std::string::npos; }));
    EXPECT_STREQ(psx_lobby_player_id(), "p1");
    EXPECT_EQ(psx_lobby_connected(), 1);
    const std::string log = server.log();
    size_t at = 0;
    for (int i = 0; i < 8; ++i) {
        // Each search starts where the previous note was found, so a note logged out of order is
        // missed and fails the test.
        const size_t next = log.find("\"n\":" + std::to_string(i) + "}", at);
        ASSERT_NE(next, std::string::npos) << i << "\n" << log;
        at = next;
    }
    EXPECT_EQ(log.find("\"n\":8}"), std::string::npos);
    std::string big(kLobbyMaxMessage + 1, 'x');
    // The eight notes have gone out by now, so the length alone causes this refusal. One character
    // less, 17,806, is exactly the limit and is accepted.
    EXPECT_EQ(queue_send(big.c_str()), 0);
    big.pop_back();
    EXPECT_EQ(queue_send(big.c_str()), 1);
}

TEST(LobbyClientLive, FramesTheServerSplitsPairsClosesOrOversizes) {
    psx_lobby_set_display_name("Ann");
    {
        LobbyTestServer server("pair");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_server_chat_count() == 1; }));
        // The wait was for the chat line, so finding the id as well shows that both messages were
        // handled.
        EXPECT_STREQ(psx_lobby_player_id(), "p1");
    }
    {
        LobbyTestServer server("split");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    }
    {
        LobbyTestServer server("oversized");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_server_chat_count() >= 1; }));
        PsxLobbyChatLine line{};
        ASSERT_TRUE(psx_lobby_server_chat_get(0, &line));
        // The first stored line is the one sent after the oversized message: that message left no
        // line behind and did not end the connection.
        EXPECT_STREQ(line.text, "after");
    }
    {
        LobbyTestServer server("close");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0' || psx_lobby_connected() == 0; }));
        // Both must be 0, as an attempt still under way does not count as ended.
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0 && psx_lobby_connecting() == 0; }));
        EXPECT_STREQ(psx_lobby_player_id(), "");
    }
    // A server that never upgrades, or refuses the upgrade: the connection ends with a sentence that
    // names the server (the launcher shows it), within seconds.
    {
        LobbyTestServer server("hold");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        EXPECT_EQ(psx_lobby_connecting(), 1);
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 1; }));
        // Connected already reads 1 here although the WebSocket is not open, so it does not prove
        // a usable session; the tests wait for the player id instead.
        EXPECT_EQ(g_lc.ws_open, 0);
        EXPECT_STREQ(psx_lobby_player_id(), "");
        // The client gives up after 5 s; 7 s leaves room for that.
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0; }, 7000));
        EXPECT_EQ(
            "The lobby server at " + server.url() + " did not answer as a lobby server (no WebSocket upgrade in 5 s).",
            std::string(psx_lobby_join_info()->error));
    }
    {
        LobbyTestServer server("no101");
        ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0 && psx_lobby_connecting() == 0; }));
        EXPECT_EQ("The lobby server at " + server.url() + " refused the connection (HTTP 403).",
                  std::string(psx_lobby_join_info()->error));
    }
    {
        // Nobody listens there any more.
        int port = 0;
        {
            // A server that lives only for this block supplies a port that was just in use and has
            // no listener once the block ends.
            LobbyTestServer gone;
            port = gone.port();
        }
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/lobby";
        // Even with nobody listening the call returns 0; the failure appears only while pumping.
        ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
        ASSERT_TRUE(pump_until([] { return psx_lobby_connected() == 0 && psx_lobby_connecting() == 0; }));
        EXPECT_EQ("Could not reach the lobby server at " + url + ".", std::string(psx_lobby_join_info()->error));
    }
}

TEST(LobbyClientLive, DisconnectKeepsTheIdentity) {
    LobbyTestServer server;
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Lobby Game", "");
    psx_lobby_set_disc_fp(std::string(64, 'A').c_str());
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    psx_lobby_disconnect();
    EXPECT_EQ(psx_lobby_connected(), 0);
    EXPECT_STREQ(psx_lobby_player_id(), "");
    EXPECT_STREQ(psx_lobby_display_name(), "Ann");
    EXPECT_STREQ(g_lc.game_name, "Lobby Game");
    // The version was set to an empty string, and the client reports its default instead.
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.1");
    // The fingerprint was given as 64 capital letters and is kept in lower case.
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), std::string(64, 'a'));
}

}  // namespace
