// ICE over the lobby against our lobby server on 127.0.0.1: signals relayed both ways and queued,
// TURN credentials and their lifetime, host ICE signals routed to the table, and the host's hand-over
// of three guests connected over ICE in the waiting room.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "lobby_test_server.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/qnet/qnet_ws.h"
#include "psx/sio.h"
#include "qnet_turn_server.h"

namespace {

// A raw player greets the server and joins the test room L1.
void join(RawLobbyPeer& p, const std::string& name) {
    // The greeting is taken before anything is sent. The answer to the join is left in the
    // connection for the caller, which takes "joined" itself and in some tests reads its seat from
    // it.
    p.take("welcome");
    p.send("{\"op\":\"hello\",\"display_name\":\"" + name + "\",\"game_name\":\"Lobby Game\"}");
    p.send("{\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"\",\"guest_bind\":\"0.0.0.0:7778\","
           "\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\"}");
}

std::string str_of(const std::string& msg, const char* key) {
    char out[2048] = "";
    lobby_json::json_get_str(msg.c_str(), key, out, sizeof out);
    return out;
}

// Counts matches that do not overlap, because the search resumes behind each match: "aa" is found
// twice in "aaaa". The searched text must not be empty, or the position would stay where it is and
// the loop would not end.
int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Leaves the in-process client hosting a new room as Ann. The client is one per process, so the
// connection of an earlier test is dropped first. The ASSERT macros need a void function, and a
// failure returns from this helper, not from the test that called it.
void host_room(const LobbyTestServer& server, int seats, bool relay_over_ice) {
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Ann");
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    psx_lobby_set_max_slots(seats);
    // Relay over ICE is asked for in two places that have to agree: the client's preference here
    // and the room's match settings below.
    psx_lobby_set_relay_via_ice_pref(relay_over_ice ? 1 : 0);
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    // Connecting and creating are both answered later by the server, so each is followed by a
    // wait. The player id shows that the server has accepted this client, and the room is
    // requested after that.
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    caps.relay_host = relay_over_ice ? 1 : 0;
    caps.relay_via_ice = relay_over_ice ? 1 : 0;
    // The room's game port is one no other test process holds, not the usual 7777.
    const std::string game = "0.0.0.0:" + std::to_string(qnet_udp_find_free_port(44000, 200));
    ASSERT_EQ(psx_lobby_create("Ann's room", nullptr, nullptr, "", game.c_str(), &caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_is_host(); }));
}

// One room serves all the checks, so their order matters: credentials first while Ann is alone,
// then the launch flag, then Bob, then the signal queue. The ageing of the credentials comes last
// because it rewrites the client's own record.
TEST(LobbyIce, SignalsQueueAndCredentials) {
    setenv("LOBBY_SERVER_TURN_PORT", "3478", 1);
    setenv("LOBBY_SERVER_TURN_TTL", "600", 1);
    LobbyTestServer server;
    // The variables are needed while the server is being started. Removing them at once keeps them
    // from the servers of later tests, one of which depends on having no TURN configured.
    unsetenv("LOBBY_SERVER_TURN_PORT");
    unsetenv("LOBBY_SERVER_TURN_TTL");
    EXPECT_EQ(psx_lobby_send_signal(1, 0, "v=0"), -1) << "not in a lobby";
    host_room(server, 2, false);
    ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid == 1; })) << server.log();
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    EXPECT_STREQ(turn->turn_host, "127.0.0.1");
    EXPECT_EQ(turn->turn_port, 3478);
    EXPECT_EQ(turn->ttl, 600u);

    // The waiting room's ICE round trip would take the queued signals; a started launch keeps it off.
    g_lc.launch_started = 1;
    RawLobbyPeer bob(server.port());
    join(bob, "Bob");
    ASSERT_FALSE(bob.take("joined").empty());
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));

    // Signals to the room reach the other player with the sender's id.
    ASSERT_EQ(psx_lobby_send_signal(3, 0, "a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host"), 0);
    // Ann was the first to connect to this server, which makes her p1. Bob receives the id the
    // server put in, as Ann's call named no sender.
    const std::string relayed = bob.take("signal");
    EXPECT_EQ(str_of(relayed, "from_player_id"), "p1");
    EXPECT_EQ(str_of(relayed, "text"), "a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host");

    // Kept only while accepting; the 33rd evicts the first.
    psx_lobby_set_ice_signal_accept(0);
    bob.send("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"p1\",\"type\":1,\"flag\":0,\"text\":\"dropped\"}");
    // The predicate stays false, so this is a fixed 200 ms of pumping in which the signal can
    // arrive and be dropped. Running into the time limit is the expected end, and the result is
    // ignored.
    pump_until([] { return false; }, 200);
    EXPECT_EQ(psx_lobby_poll_signal(nullptr, nullptr, nullptr, 0), 0);
    psx_lobby_set_ice_signal_accept(1);
    // Sends s0 to s32, one more than the queue holds. Even numbers go out as type 1 and odd ones
    // as type 3, so that the reading loop can check that type and text stayed together.
    for (int i = 0; i < 33; ++i)
        bob.send("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"p1\",\"type\":" + std::string(i % 2 ? "3" : "1") +
                 ",\"flag\":0,\"text\":\"s" + std::to_string(i) + "\"}");
    // A host ICE type from the room's member goes to the host ICE table, never to the queue.
    bob.send("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"p1\",\"type\":133,\"flag\":1,\"text\":\"x\"}");
    // Waits until the server has logged the last two messages; the 200 ms after it give the client
    // time to take them in. The result is not checked, as a lost message shows in the counts
    // below.
    pump_until([&] { return count_of(server.log(), "\"type\":133") == 1 && count_of(server.log(), "\"text\":\"s32\"") == 1; },
               3000);
    pump_until([] { return false; }, 200);
    int type = 0, flag = -1;
    char text[64];
    std::vector<std::string> got;
    while (psx_lobby_poll_signal(&type, &flag, text, sizeof text)) {
        got.push_back(text);
        // The size is taken after the push and equals the number in the text, because s0 was
        // evicted. The first entry is s1 with size 1, which was sent as type 3; the second is s2
        // with size 2, sent as type 1.
        EXPECT_EQ(type, got.size() % 2 ? 3 : 1) << text;
    }
    // This also proves that type 133 stayed out of the queue: as a 34th entry it would have
    // evicted s1 and left "x" at the back.
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front(), "s1");
    EXPECT_EQ(got.back(), "s32");

    // Credentials of 600 s are asked for again once 541 s old, not at 539 s.
    auto* record = const_cast<PsxLobbyTurnCredentials*>(psx_lobby_turn_credentials());
    // Requests made while the room was set up are in the log already, so the checks compare
    // against this count instead of a fixed number.
    const int before = count_of(server.log(), "get_turn_credentials");
    record->received_s = int64_t(std::time(nullptr)) - 539;
    // The call returns 0 both when it sends a request and when it finds the credentials fresh
    // enough. Only the server's log tells the two apart, hence the pause and the count.
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    pump_until([] { return false; }, 200);
    EXPECT_EQ(count_of(server.log(), "get_turn_credentials"), before);
    record->received_s = int64_t(std::time(nullptr)) - 541;
    EXPECT_EQ(psx_lobby_request_turn_credentials(), 0);
    EXPECT_TRUE(pump_until([&] { return count_of(server.log(), "get_turn_credentials") == before + 1; }));
    // Past the whole ttl the record reads as invalid.
    ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid == 1; }));
    // An age equal to the ttl is already too old. There is no pump between this write and the next
    // read, so the getter has to work out the expiry when it is called.
    record->received_s = int64_t(std::time(nullptr)) - 600;
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
}

// A server without TURN refuses the credentials: the waiting room's pump does not ask again on every
// pass (the refusal is logged once), only after a pause.
TEST(LobbyIce, ARefusedCredentialRequestIsNotRepeatedEveryPump) {
    LobbyTestServer server;
    // Capture begins before the room is made, so that a refusal during its creation is counted as
    // well.
    testing::internal::CaptureStderr();
    host_room(server, 2, false);
    RawLobbyPeer bob(server.port());
    join(bob, "Bob");
    ASSERT_FALSE(bob.take("joined").empty());
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    // One second of pumping with two players in the room. If each pass asked again, the counts
    // would grow with the number of passes; the limit of 2 leaves room for the first request and
    // one repeat after the pause.
    pump_until([] { return false; }, 1000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LE(count_of(server.log(), "get_turn_credentials"), 2) << server.log();
    EXPECT_LE(count_of(err, "psx_lobby: turn_credentials failed (not_configured)"), 2) << err;
    EXPECT_EQ(psx_lobby_turn_credentials()->valid, 0);
    psx_lobby_disconnect();
}

// Three raw guests run their own host ICE tables (guest role) in this process; their signals travel
// through the server to the lobby client's host table, and the launch hands the three agents over.
TEST(LobbyIce, HostHandsThreeIceGuestsOver) {
    setenv("QNET_HOST_ICE_BIND", "127.0.0.1", 1);
    setenv("QNET_HOST_ICE_NO_STUN", "1", 1);
    LobbyTestServer server;
    host_room(server, 4, true);
    // One raw guest with its own connection and its own host ICE table. The table is made by the
    // member initialiser and is a plain pointer, so it has to be destroyed by hand at the end of
    // the test.
    struct Guest {
        std::unique_ptr<RawLobbyPeer> raw;
        QNetHostIce* table = qnet_host_ice_create();
        std::string id;
        int seat = -1;
    };
    // The size is fixed here and must stay so: the address of each element is given to its table
    // as the callback's user pointer, and a reallocation would leave those pointers dangling.
    std::vector<Guest> guests(3);
    // Captures nothing, so that it converts to the plain function pointer the table's parameters
    // take; the guest comes in through user. The generation travels in the message's flag field
    // and is read back from there on the other side.
    auto send_signal = [](const char* to, int type, int generation, const char* text, void* user) {
        char escaped[4096];
        json_escape(text, escaped, sizeof escaped);
        static_cast<Guest*>(user)->raw->send(std::string("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"") + to +
                                             "\",\"type\":" + std::to_string(type) + ",\"flag\":" +
                                             std::to_string(generation) + ",\"text\":\"" + escaped + "\"}");
    };
    // Returns 0 without sending anything, so these raw guests report no path to the server.
    auto accept_path = [](const char*, void*) { return 0; };
    // The guests join one after another, each waiting for its answer, which makes the ids
    // predictable: Ann is p1, so index 0 is p2 and index 2 is p4. The seat is read from the
    // server's answer instead of being assumed.
    for (size_t i = 0; i < guests.size(); ++i) {
        guests[i].raw = std::make_unique<RawLobbyPeer>(server.port());
        join(*guests[i].raw, "Guest" + std::to_string(i + 1));
        const std::string joined = guests[i].raw->take("joined");
        ASSERT_FALSE(joined.empty());
        guests[i].seat = lobby_json::json_get_int(joined.c_str(), "local_slot", -1);
        guests[i].id = "p" + std::to_string(i + 2);
    }
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 4; }));
    // A guest's table gets the host as its sole member, since guests connect to the host and not
    // to each other.
    const QNetHostIceMember host_member{"p1", 0};
    // One pass for all three guests: update the table, which may send signals, then read the
    // socket and push what came in. The hosting field stays 0, which gives the table the guest
    // role. Each inbox is emptied so that no signal is pushed twice.
    auto step = [&] {
        for (Guest& g : guests) {
            QNetHostIceParams p{};
            p.enabled = 1;
            p.local_seat = g.seat;
            p.members = &host_member;
            p.member_count = 1;
            p.on_signal = send_signal;
            p.on_path = accept_path;
            p.user = &g;
            qnet_host_ice_update(g.table, &p);
            g.raw->read();
            for (const std::string& m : g.raw->inbox)
                if (m.find("\"op\":\"signal\"") != std::string::npos)
                    qnet_host_ice_push_signal(g.table, str_of(m, "from_player_id").c_str(), 0,
                                              lobby_json::json_get_int(m.c_str(), "type", 0),
                                              lobby_json::json_get_int(m.c_str(), "flag", 0), str_of(m, "text").c_str());
            g.raw->inbox.clear();
        }
        return false;
    };
    QNetHostIceStatus st{};
    // The host's table belongs to the lobby client, while the three guest tables move only through
    // step, so both have to advance in the same loop. The status is refilled on each pass, and st
    // keeps the last one for the checks below.
    const bool connected = pump_until(
        [&] {
            step();
            return psx_lobby_host_ice_status(&st) && st.completed == 3;
        },
        15000);
    ASSERT_TRUE(connected) << "entries " << st.entries << " completed " << st.completed;
    // Role 1 is the hosting side; the test in which the client is a guest expects 2.
    EXPECT_EQ(st.role, 1);
    // The launcher's match line lists every seat as connected, with its chosen path.
    std::string want;
    // Builds the expected text from the status. Seats count from 0 inside and from 1 on screen, so
    // seat 1 with the path "direct" reads "Seat 2: connected (direct)". Lines are separated by a
    // newline with none at the end, and an empty path gets no brackets.
    for (int i = 0; i < st.entries; ++i)
        want += std::string(i ? "\n" : "") + "Seat " + std::to_string(st.entry[i].seat + 1) + ": connected" +
                (st.entry[i].path[0] ? std::string(" (") + st.entry[i].path + ")" : "");
    char line[512];
    EXPECT_EQ(zq_np_relay_status(nullptr, line, sizeof line), 1);
    EXPECT_EQ(std::string(line), want);

    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; })) << psx_lobby_join_info()->error;
    EXPECT_EQ(psx_lobby_join_info()->ice_hub, 1);
    PsxLobbyIceSeat seats[8];
    // Room for 2 seats when 3 are waiting: the call fails as a whole and hands nothing over. The
    // later call with 8 still gets all three agents.
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 2), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
    // This client is the host, so it has no guest agent to give. Asking for one must also leave
    // the error text of the hub call as it was, which the next line checks.
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "output array too small for 3 seats");
    // The agents now belong to the caller, which is why the loop destroys each one after checking
    // it. They come out in the order of the seats, which here is the order in which the guests
    // joined.
    ASSERT_EQ(psx_lobby_ice_take_hub(seats, 8), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seats[i].slot, guests[size_t(i)].seat);
        EXPECT_EQ(qnet_ice_agent_state(seats[i].agent), QNET_ICE_COMPLETED);
        EXPECT_TRUE(qnet_ice_agent_is_frozen(seats[i].agent));
        psx_lobby_ice_destroy_agent(seats[i].agent);
    }
    // The handover works once; with the agents gone, even a large enough array gets -1.
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
    for (Guest& g : guests) qnet_host_ice_destroy(&g.table);
    unsetenv("QNET_HOST_ICE_BIND");
    unsetenv("QNET_HOST_ICE_NO_STUN");
}

// A "transport":"ice" launch: the in-process client's netplay driver starts its own agent with the
// server's coturn credentials, and a raw second player runs a session of its own; every signal of
// the match crosses the lobby server, and both sessions run.
TEST(LobbyIce, MatchOverIceSignalledThroughTheLobby) {
    // A real TURN server is needed here, and where it cannot be started the test is skipped with
    // the reason. Its port goes to the lobby server through the environment, so it must be running
    // before the lobby server starts.
    qnet_test::TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    setenv("LOBBY_SERVER_TURN_PORT", std::to_string(turn.port).c_str(), 1);
    LobbyTestServer server("", "--transport", "ice");
    unsetenv("LOBBY_SERVER_TURN_PORT");
    host_room(server, 2, false);
    // The credentials have to be in before the launch, because Ann's driver takes its STUN and
    // TURN address from them. The logged line checked below must show the port of this TURN
    // server.
    ASSERT_TRUE(pump_until([] { return psx_lobby_turn_credentials()->valid == 1; }));
    // Bob plays no waiting room: Ann's waiting-room ICE round trip stays off, so its signals never
    // reach Bob's match agent.
    g_lc.launch_started = 1;
    RawLobbyPeer bob(server.port());
    join(bob, "Bob");
    ASSERT_FALSE(bob.take("joined").empty());
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    ASSERT_FALSE(bob.take("launch").empty());
    EXPECT_EQ(psx_lobby_join_info()->ice_transport, 1);

    // Bob's session: seat 1 of 2, offering, with the same coturn.
    struct BobSide {
        RawLobbyPeer* raw;
        // Counts what Bob's agent sends towards Ann. The check at the end wants at least 2, enough
        // for a description and one candidate.
        int to_host = 0;
    } side{&bob};
    // Addressed to the room, which reaches Ann because she is the only other player in it. The
    // counter shows afterwards that Bob's signals really took the way through the lobby server.
    auto bob_emit = [](const QNetSignal* signal, void* user) {
        auto* b = static_cast<BobSide*>(user);
        char escaped[4096];
        json_escape(signal->text, escaped, sizeof escaped);
        b->raw->send("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"\",\"type\":" +
                     std::to_string(signal->type) + ",\"flag\":" + std::to_string(signal->flag) + ",\"text\":\"" + escaped +
                     "\"}");
        ++b->to_host;
    };
    // Empty input frames are enough, and publish drops what it gets: the test asks whether both
    // sessions run, not what they exchange.
    auto sample = [](uint32_t, QNetInputFrame* out, void*) { out->length = 0; };
    auto publish = [](uint32_t, const QNetInputFrame*, int, void*) {};
    // Both ends of a match must agree on these settings. The session id comes from the launch, and
    // Ann's configuration below takes it from the same place.
    QNetSessionConfig bc{};
    bc.seats = 2;
    bc.local_slot = 1;
    bc.input_delay = 2;
    bc.redundancy = 3;
    bc.session_id = psx_lobby_join_info()->session_id;
    bc.magic = kQNetMagic;
    // The fourth entry is the signal callback and the last is its user pointer. Here side must
    // outlive the session, which is destroyed before the function returns.
    QNetSessionCallbacks bcb{sample, publish, nullptr, bob_emit, &side};
    QNetSession* bob_session = qnet_session_create(&bc, &bcb);
    ASSERT_NE(bob_session, nullptr);
    const std::string port = std::to_string(turn.port);
    QNetIceConfig ice{};
    // STUN and TURN share one address and port because the same server answers both.
    ice.stun_host = "127.0.0.1";
    ice.stun_port = uint16_t(turn.port);
    ice.turn_host = "127.0.0.1";
    ice.turn_port = uint16_t(turn.port);
    ice.turn_user = qnet_test::TurnServer::kUser;
    ice.turn_password = qnet_test::TurnServer::kPassword;
    ice.bind_address = "127.0.0.1";
    ice.gather_at_once = 1;
    ASSERT_EQ(qnet_session_start_ice(bob_session, &ice), 0);

    // Ann's match, started as the launcher would after the launch.
    psx_netplay_driver_install();
    sio_init();
    np_ice_test_first_address("127.0.0.1");
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 0;
    c.session_id = psx_lobby_join_info()->session_id;
    testing::internal::CaptureStderr();
    const int rc = psx_netplay_start(&c);
    int from_bob_types[8] = {};
    // If the start failed there is nothing to pump, and the test goes straight to the checks with
    // the log. Otherwise each pass moves both ends: Ann through her driver, Bob by reading his
    // socket, pushing the signals and pumping his session.
    const bool running = rc == 0 && pump_until(
                                        [&] {
                                            psx_netplay_pump();
                                            bob.read();
                                            for (const std::string& m : bob.inbox) {
                                                if (m.find("\"op\":\"signal\"") == std::string::npos) continue;
                                                QNetSignal s{};
                                                const int type = lobby_json::json_get_int(m.c_str(), "type", 0);
                                                s.type = uint32_t(type == 1 ? 2 : type == 3 ? 4 : type);
                                                s.flag = uint8_t(lobby_json::json_get_int(m.c_str(), "flag", 0));
                                                s.seat = 255;
                                                std::snprintf(s.text, sizeof s.text, "%s", str_of(m, "text").c_str());
                                                // Counted under the number the sender used, before
                                                // the change made for the session: a description
                                                // from Ann arrives as 1 and is counted there, though
                                                // the session gets it as 2. The range check keeps
                                                // larger types out of the array of 8.
                                                if (type >= 0 && type < 8) ++from_bob_types[type];
                                                qnet_session_push_signal(bob_session, &s);
                                            }
                                            bob.inbox.clear();
                                            qnet_session_pump(bob_session);
                                            return psx_netplay_is_running() && qnet_session_is_running(bob_session);
                                        },
                                        15000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0) << err;
    EXPECT_TRUE(running) << err;
    EXPECT_NE(err.find("psx_netplay: lobby launch transport=ice \xE2\x80\x94 ICE peer-to-peer\n"), std::string::npos) << err;
    EXPECT_NE(err.find("psx_netplay: ICE stun=127.0.0.1:" + port + " turn=127.0.0.1:" + port +
                       " user=kestrivel bind=127.0.0.1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("psx_netplay: started transport=ice slot=0"), std::string::npos) << err;
    // The host's description and candidates reached Bob through the server, and Bob's reached the host.
    EXPECT_GE(from_bob_types[1], 1);
    EXPECT_GE(from_bob_types[3], 1);
    EXPECT_GE(side.to_host, 2);
    // Read before the shutdown, while the driver still has its session.
    EXPECT_EQ(qnet_session_ice_state(g_np.session), QNET_ICE_COMPLETED);
    psx_netplay_shutdown();
    qnet_session_destroy(bob_session);
    np_ice_test_first_address(nullptr);
}

// Host relay over ICE with one guest: the waiting room connects the host's agent to the guest's
// through the server; the launcher's clear of the launch stashes it, and the host's match adopts it
// while the guest's session adopts its own end. No socket is bound or dialled for the match.
TEST(LobbyIce, HostRelayOverIceAdoptsTheWaitingRoomsAgent) {
    setenv("QNET_HOST_ICE_BIND", "127.0.0.1", 1);
    setenv("QNET_HOST_ICE_NO_STUN", "1", 1);
    LobbyTestServer server;
    host_room(server, 2, true);
    RawLobbyPeer bob(server.port());
    join(bob, "Bob");
    const std::string joined = bob.take("joined");
    ASSERT_FALSE(joined.empty());
    const int bob_seat = lobby_json::json_get_int(joined.c_str(), "local_slot", -1);
    // The match below depends on this seat: Bob's session is set up as slot 1, and the expected
    // log line maps lobby seat 1 to session slot 1.
    ASSERT_EQ(bob_seat, 1);
    ASSERT_TRUE(pump_until([] { return psx_lobby_member_count() == 2; }));
    QNetHostIce* bob_table = qnet_host_ice_create();
    auto send_signal = [](const char* to, int type, int generation, const char* text, void* user) {
        char escaped[4096];
        json_escape(text, escaped, sizeof escaped);
        static_cast<RawLobbyPeer*>(user)->send(std::string("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"") + to +
                                            "\",\"type\":" + std::to_string(type) + ",\"flag\":" +
                                            std::to_string(generation) + ",\"text\":\"" + escaped + "\"}");
    };
    const QNetHostIceMember host_member{"p1", 0};
    // Moves Bob's end by one pass, in the same order as for the three guests above. It is needed
    // until both agents have connected; after that Bob's session takes over.
    auto bob_step = [&] {
        QNetHostIceParams p{};
        p.enabled = 1;
        p.local_seat = bob_seat;
        p.members = &host_member;
        p.member_count = 1;
        p.on_signal = send_signal;
        p.on_path = [](const char*, void*) { return 0; };
        p.user = &bob;
        qnet_host_ice_update(bob_table, &p);
        bob.read();
        for (const std::string& m : bob.inbox)
            if (m.find("\"op\":\"signal\"") != std::string::npos)
                qnet_host_ice_push_signal(bob_table, str_of(m, "from_player_id").c_str(), 0,
                                          lobby_json::json_get_int(m.c_str(), "type", 0),
                                          lobby_json::json_get_int(m.c_str(), "flag", 0), str_of(m, "text").c_str());
        bob.inbox.clear();
    };
    QNetHostIceStatus st{};
    // Each end notices on its own that the connection is complete, so both are awaited. The host's
    // agent is needed for the launch, and Bob's is taken from his table further down.
    ASSERT_TRUE(pump_until(
        [&] {
            bob_step();
            return psx_lobby_host_ice_status(&st) && st.completed == 1 && qnet_host_ice_peer_completed(bob_table, "p1");
        },
        15000));
    PsxLobbyMatchCaps caps = *psx_lobby_match_caps();
    ASSERT_EQ(psx_lobby_request_start(&caps), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; }));
    // The same launch gives 1 or 0 depending on the argument alone. The match configuration below
    // uses the call with 1.
    EXPECT_EQ(zq_np_launch_is_ice_hub(1), 1);
    EXPECT_EQ(zq_np_launch_is_ice_hub(0), 0);
    zq_np_clear_launch_pending(nullptr);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 1);
    EXPECT_EQ(psx_lobby_launch_pending(), 0);

    // Bob's end, taken from his table as his lobby client would hand it over.
    QNetIceAgent* bob_agent = qnet_host_ice_take_completed(bob_table, "p1");
    ASSERT_NE(bob_agent, nullptr);
    auto sample = [](uint32_t, QNetInputFrame* out, void*) { out->length = 0; };
    auto publish = [](uint32_t, const QNetInputFrame*, int, void*) {};
    QNetSessionConfig bc{};
    bc.seats = 2;
    bc.local_slot = 1;
    bc.input_delay = 2;
    bc.redundancy = 3;
    // Still readable after the launch was cleared: the clear ends the pending state but leaves the
    // join information in place.
    bc.session_id = psx_lobby_join_info()->session_id;
    bc.magic = kQNetMagic;
    // No signal callback this time. The agent handed to this session is already connected, so
    // nothing is left to exchange through the lobby server.
    QNetSessionCallbacks bcb{sample, publish, nullptr, nullptr, nullptr};
    QNetSession* bob_session = qnet_session_create(&bc, &bcb);
    // From here on the session uses the agent, and the test frees the session without destroying
    // the agent separately.
    ASSERT_EQ(qnet_session_adopt_ice_agent(bob_session, bob_agent), 0);

    psx_netplay_driver_install();
    sio_init();
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 0;
    c.host_relay = 1;
    c.host_relay_ice = zq_np_launch_is_ice_hub(1);
    c.session_id = bc.session_id;
    testing::internal::CaptureStderr();
    const int rc = psx_netplay_start(&c);
    // Unlike in the signalled match, Bob's socket is not read here. The two sessions talk over the
    // adopted connection alone, and reaching the running state proves that it survived the
    // handover.
    const bool running = rc == 0 && pump_until(
                                        [&] {
                                            psx_netplay_pump();
                                            qnet_session_pump(bob_session);
                                            return psx_netplay_is_running() && qnet_session_is_running(bob_session);
                                        },
                                        10000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0) << err;
    EXPECT_TRUE(running) << err;
    EXPECT_NE(err.find("psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, "
                       "no dial)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("psx_netplay: ICE hub lobby seat 1 -> session slot 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("psx_netplay: started transport=ice_hub slot=0"), std::string::npos) << err;
    EXPECT_EQ(err.find("host relay - LAN transport"), std::string::npos) << err;
    // The stash held 1 before the start. It is empty now because the match took the agents out of
    // it.
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    psx_netplay_shutdown();
    qnet_session_destroy(bob_session);
    qnet_host_ice_destroy(&bob_table);
    unsetenv("QNET_HOST_ICE_BIND");
    unsetenv("QNET_HOST_ICE_NO_STUN");
}

// The in-process client as a guest of a raw host whose host ICE table runs in this process: the
// client's agent towards the host connects through the server, reports its path, and is handed over
// at the launch.
TEST(LobbyIce, GuestReportsItsPathAndHandsItsAgentOver) {
    setenv("QNET_HOST_ICE_BIND", "127.0.0.1", 1);
    setenv("QNET_HOST_ICE_NO_STUN", "1", 1);
    LobbyTestServer server;
    // Ann is a raw connection this time and connects first, which makes her p1. Her room must
    // exist before the client joins it, hence the wait for "created".
    RawLobbyPeer ann(server.port());
    ann.take("welcome");
    ann.send("{\"op\":\"hello\",\"display_name\":\"Ann\",\"game_name\":\"Lobby Game\"}");
    ann.send("{\"op\":\"create\",\"name\":\"Ann's room\",\"game_name\":\"Lobby Game\",\"game_version\":\"1.0\","
             "\"password\":\"\",\"max_slots\":2,\"host_bind\":\"0.0.0.0:7777\",\"match_caps\":{\"v\":1,"
             "\"relay\":\"host\",\"relay_via\":\"ice\"}}");
    ASSERT_FALSE(ann.take("created").empty());
    psx_lobby_disconnect();
    psx_lobby_set_display_name("Bob");
    psx_lobby_set_game_identity("Lobby Game", "1.0");
    ASSERT_EQ(psx_lobby_connect(server.url().c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_player_id()[0] != '\0'; }));
    const std::string bind = "0.0.0.0:" + std::to_string(qnet_udp_find_free_port(44600, 200));
    ASSERT_EQ(psx_lobby_join("L1", "", bind.c_str()), 0);
    ASSERT_TRUE(pump_until([] { return psx_lobby_in_lobby() && psx_lobby_member_count() == 2; }));
    // The setting was written as JSON in Ann's create message, so this shows that a guest learns
    // it from the room.
    EXPECT_EQ(psx_lobby_match_caps()->relay_via_ice, 1);
    const std::string bob_id = psx_lobby_player_id();

    QNetHostIce* ann_table = qnet_host_ice_create();
    auto send_signal = [](const char* to, int type, int generation, const char* text, void* user) {
        char escaped[4096];
        json_escape(text, escaped, sizeof escaped);
        static_cast<RawLobbyPeer*>(user)->send(std::string("{\"op\":\"signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"") + to +
                                            "\",\"type\":" + std::to_string(type) + ",\"flag\":" +
                                            std::to_string(generation) + ",\"text\":\"" + escaped + "\"}");
    };
    // The member keeps a bare pointer to the id. That is why the id was copied into a string of
    // this function, which stays alive and unchanged for as long as the table is updated.
    const QNetHostIceMember guest_member{bob_id.c_str(), 1};
    QNetHostIceStatus st{};
    // This time the raw side hosts: hosting is 1 and the member is the guest in seat 1. No path
    // callback is set, so the report found in the server's log comes from the client under test.
    // Both conditions are needed, as the report follows the connection.
    ASSERT_TRUE(pump_until(
        [&] {
            QNetHostIceParams p{};
            p.enabled = 1;
            p.hosting = 1;
            p.local_seat = 0;
            p.members = &guest_member;
            p.member_count = 1;
            p.on_signal = send_signal;
            p.user = &ann;
            qnet_host_ice_update(ann_table, &p);
            ann.read();
            for (const std::string& m : ann.inbox)
                if (m.find("\"op\":\"signal\"") != std::string::npos)
                    qnet_host_ice_push_signal(ann_table, str_of(m, "from_player_id").c_str(), 1,
                                              lobby_json::json_get_int(m.c_str(), "type", 0),
                                              lobby_json::json_get_int(m.c_str(), "flag", 0), str_of(m, "text").c_str());
            ann.inbox.clear();
            return psx_lobby_host_ice_status(&st) && st.completed == 1 &&
                   server.log().find("\"op\":\"path_report\"") != std::string::npos;
        },
        15000))
        << server.log();
    EXPECT_EQ(st.role, 2);
    EXPECT_STREQ(st.last_path, "direct");
    EXPECT_NE(server.log().find("{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}"), std::string::npos)
        << server.log();

    ann.send("{\"op\":\"start\"}");
    ASSERT_TRUE(pump_until([] { return psx_lobby_launch_pending() == 1; })) << psx_lobby_join_info()->error;
    PsxLobbyIceSeat seats[8];
    // The counterpart of the host's case: a guest has no hub to take, and the call says so without
    // touching the one agent, which the next call still gets.
    EXPECT_EQ(psx_lobby_ice_take_hub(seats, 8), -1);
    EXPECT_STREQ(psx_lobby_ice_launch_error(), "no ICE hub handover is pending");
    QNetIceAgent* agent = psx_lobby_ice_take_guest_agent();
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(qnet_ice_agent_state(agent), QNET_ICE_COMPLETED);
    EXPECT_TRUE(qnet_ice_agent_is_frozen(agent));
    // The agent changed hands with the first call, so a second one gets null. The test now owns it
    // and destroys it below.
    EXPECT_EQ(psx_lobby_ice_take_guest_agent(), nullptr);
    psx_lobby_ice_destroy_agent(agent);
    qnet_host_ice_destroy(&ann_table);
    unsetenv("QNET_HOST_ICE_BIND");
    unsetenv("QNET_HOST_ICE_NO_STUN");
}

}  // namespace
