// The netplay driver in-process: configuration, the "off" answers, start rules, pads, the starvation
// latch, the save barrier and the texts; a raw UDP socket or a bare session on 127.0.0.1 stands in
// for the other player.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_session_internal.h"
#include "psx/sio.h"
#include "qnet_test_peers.h"
#include "rb_session_fixture.h"

namespace {

// Sets variables and removes them at the end of the scope, so one test's settings do not reach the
// next. They are unset, not restored: a value present before set() is gone afterwards.
struct Env {
    std::vector<std::string> names;
    // setenv copies the value, so a temporary string's c_str() may be passed here.
    void set(const char* name, const char* value) {
        setenv(name, value, 1);
        names.emplace_back(name);
    }
    ~Env() {
        for (const std::string& n : names) unsetenv(n.c_str());
    }
};

TEST(NetplayConfig, DefaultsThenEnvironment) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    // The defaults are expected to survive this call, so none of the netplay variables may be set
    // in the environment the tests run in.
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    EXPECT_EQ(c.local_slot, 0);
    EXPECT_EQ(c.transport, 0);
    {
        Env env;
        env.set("PSX_NETPLAY", "0");
        env.set("PSX_NET_TRANSPORT", "udp");
        env.set("PSX_NET_MODE", "rb");
        // Eighty characters are cut to 63, which leaves the text terminated.
        env.set("PSX_NET_BIND", std::string(80, 'x').c_str());
        env.set("PSX_NET_SLOT", "1");
        // 4000000000 is above the signed 32-bit limit of 2147483647, so the id must be read as
        // unsigned.
        env.set("PSX_NET_SESSION_ID", "4000000000");
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.enabled, 0);
        EXPECT_EQ(c.transport, 0);
        EXPECT_EQ(c.mode, 1);
        EXPECT_EQ(std::string(c.bind), std::string(63, 'x'));
        EXPECT_EQ(c.local_slot, 1);
        EXPECT_EQ(c.session_id, 4000000000u);
    }
    {
        Env env;
        // The same c goes on from the block above, where mode became 1. Reading 0 afterwards shows
        // that delay-sync is written, not merely left at its default.
        env.set("PSX_NETPLAY", "1");
        // Upper case is accepted for the transport name: LAN gives 2.
        env.set("PSX_NET_TRANSPORT", "LAN");
        env.set("PSX_NET_MODE", "delay-sync");
        env.set("PSX_NET_HOST_SPECTATES", "0");
        psx_netplay_apply_env(&c);
        EXPECT_EQ(c.enabled, 1);
        EXPECT_EQ(c.transport, 2);
        EXPECT_EQ(c.mode, 0);
        EXPECT_EQ(c.host_spectates, 0);
    }
    // Null is allowed for both calls. The test passes if they return without touching it.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

// A value the program cannot take is said, with what is used instead.
TEST(NetplayConfig, AValueOutOfRangeOrUnknownIsSaid) {
    // The numbers are the configuration after the environment is applied. Rows about another
    // variable keep the default prediction of 4. A number outside the range goes to the nearer
    // bound, 40 to 16 and 1 to 2, while a text that is no number ends at 2.
    const struct {
        const char *name, *value;
        int prediction, mode, transport;
        const char* said;  // nullptr: nothing is said
    } cases[] = {
        {"PSX_NET_PREDICTION", "7", 7, 0, 0, nullptr},
        {"PSX_NET_PREDICTION", "40", 16, 0, 0, "PSX_NET_PREDICTION=40 is not a whole number from 2 to 16: 16 is used"},
        {"PSX_NET_PREDICTION", "1", 2, 0, 0, "PSX_NET_PREDICTION=1 is not a whole number from 2 to 16: 2 is used"},
        {"PSX_NET_PREDICTION", "six", 2, 0, 0, "PSX_NET_PREDICTION=six is not a whole number"},
        {"PSX_NET_MODE", "rolback", 4, 0, 0, "PSX_NET_MODE=rolback ignored (expected rollback or delay-sync)"},
        {"PSX_NET_TRANSPORT", "tcp", 4, 0, 0, "PSX_NET_TRANSPORT=tcp ignored (expected udp, lan or ice)"},
        {"PSX_NET_TRANSPORT", "ice", 4, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        PsxNetplayConfig config;
        psx_netplay_config_defaults(&config);
        Env env;
        env.set(c.name, c.value);
        // The capture surrounds just the environment step, because a row with a null text demands
        // complete silence.
        testing::internal::CaptureStderr();
        psx_netplay_apply_env(&config);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(config.prediction, c.prediction);
        EXPECT_EQ(config.mode, c.mode);
        EXPECT_EQ(config.transport, c.transport);
        if (c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
}

TEST(NetplayState, EveryQueryIsOffWithoutASession) {
    psx_netplay_driver_install();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_running(), 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_local_port(), -1);
    EXPECT_EQ(psx_netplay_sim_tick(), 0u);
    EXPECT_EQ(psx_netplay_is_host(), 0);
    EXPECT_EQ(psx_netplay_seat_count(), 0);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 7000u);
    // With no session the poll admits the frame, so a game without netplay is not held up.
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_remote_lead(), 0);
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
    EXPECT_FALSE(psx_netplay_needs_local_sample());
    // Eight bytes hold seven characters and the terminator.
    char tag[8];
    // The outputs start at 9 so that a zero shows it was written by the call.
    uint32_t sim = 9;
    int32_t lead = 9;
    psx_netplay_admit_wait_info(tag, sizeof tag, &sim, &lead);
    EXPECT_STREQ(tag, "inactiv");  // cut to the buffer, terminated
    EXPECT_EQ(sim, 0u);
    char arch[16];
    int max_players = 5, players = 5;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    EXPECT_STREQ(arch, "off");
    EXPECT_EQ(players, 0);
}

TEST(NetplayState, SwitchTexts) {
    // The edges of the accepted range: 500 and 60000 are taken as they are, while 400 and 70000
    // fall back to 7000 and are not moved to the nearer bound.
    struct {
        const char* text;
        uint32_t ms;
    } liveness[] = {{nullptr, 7000}, {"400", 7000}, {"500", 500}, {"60000", 60000}, {"70000", 7000}, {"x", 7000}};
    for (const auto& c : liveness) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(np_liveness_from_text(c.text), c.ms) << (c.text ? c.text : "null");
        // A value not taken is said.
        const bool refused = c.text && std::string(c.text) != std::to_string(c.ms);
        // A text counts as refused when it differs from the value used. For example, "400" against
        // 7000 must be reported, "500" against 500 must be silent, and null, a variable not set,
        // must be silent too.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("PSX_NET_LIVENESS_MS=") != std::string::npos, refused)
            << (c.text ? c.text : "null");
    }
    struct {
        const char* text;
        int value;
    } numbers[] = {{nullptr, 4}, {"", 4}, {"4x", 4}, {"65", 4}, {"64", 64}, {"0", 0}, {"-1", 4}};
    // The second argument is the fallback. Empty text, a trailing letter, 65 and -1 all give it
    // back, while 0 and 64 are the accepted ends.
    for (const auto& c : numbers) EXPECT_EQ(np_env_small_number(c.text, 4), c.value) << (c.text ? c.text : "null");
}

// A guest-side driver session linked to a raw host socket that has sent START.
struct RawHost {
    int fd = -1;
    sockaddr_in to{};
    RawHost() {
        // Non-blocking, so a recv on the empty queue returns -1 at once. The loop that counts BYE
        // messages ends that way.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in lo{};
        lo.sin_family = AF_INET;
        lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port was left at zero, so the system picks a free one, and port() reads it back.
        // Tests therefore do not collide on a fixed port.
        bind(fd, reinterpret_cast<sockaddr*>(&lo), sizeof lo);
    }
    ~RawHost() { close(fd); }
    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // to_port is in host byte order. The 7 in the message is the session_id that guest_config()
    // sets; change the two together.
    void send_start(int to_port) {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(to_port));
        uint8_t b[kQNetMaxDatagram];
        const int n = qnet_proto_encode_start(b, sizeof b, kQNetMagic, 7, 0);
        sendto(fd, b, size_t(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

// The driver binds to port 0 in these tests, so its real port has to be read from the live socket.
// g_np.session is dereferenced, which makes a successful start a precondition.
int session_port() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(int(g_np.session->transport.socket), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Slot and delay are passed on unchecked, so a test can hand the driver values out of range. The
// host socket must be bound already, because its port goes into the peer text.
PsxNetplayConfig guest_config(const RawHost& host, int slot, int delay) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = slot;
    c.delay = delay;
    c.session_id = 7;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", host.port());
    return c;
}

// Brings a started guest to the running state. START goes out once, and the loop then gives the
// driver up to 200 rounds of waiting and pumping. A failed ASSERT here leaves this helper only,
// and the calling test goes on.
void run_guest(RawHost& host) {
    host.send_start(session_port());
    for (int i = 0; i < 200 && !psx_netplay_is_running(); ++i) {
        psx_netplay_wait_recv(5);
        psx_netplay_pump();
    }
    ASSERT_TRUE(psx_netplay_is_running());
}

TEST(NetplayStart, ClampsAndAnswers) {
    psx_netplay_driver_install();
    sio_init();
    RawHost host;
    // Slot 5 and delay 25 are both too large for two seats. The start succeeds all the same, and
    // the log line below shows them as slot=1 and delay=20.
    PsxNetplayConfig c = guest_config(host, 5, 25);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: started transport=lan slot=1 input_player=0 session=7 delay=20 "
                       "force_input_relay=0 force_turn=0 bind=127.0.0.1:0 peer=127.0.0.1:" +
                       std::to_string(host.port()) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(g_netplay_match_live, 1);  // the interrupt poll's copy
    EXPECT_EQ(psx_netplay_local_slot(), 1);
    EXPECT_EQ(psx_netplay_local_port(), 1);
    EXPECT_EQ(g_np.input_delay, 20);
    EXPECT_STREQ(psx_netplay_transport_name(), "lan");
    // A bit mask by seat: the local player sits in seat 1, so the peer in seat 0 gives bit 0.
    EXPECT_EQ(psx_netplay_peer_seats(), 0x1u);
    char arch[16];
    int max_players = 0, players = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    EXPECT_STREQ(arch, "p2p");
    EXPECT_EQ(players, 2);
    // Unlike the answer without a session, an active match that has not begun refuses the frame.
    EXPECT_EQ(psx_netplay_poll_admit(), 0);  // not running yet
    run_guest(host);
    EXPECT_EQ(psx_netplay_is_host(), 0);
    // The tick is moved by hand to both sides of the edge: at 47 the timeout is still reported as
    // 0, and at 48 it becomes 7000.
    qnet_session_set_sim_tick(g_np.session, 47);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0u);
    qnet_session_set_sim_tick(g_np.session, 48);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 7000u);
    // Shutdown has to clear the copy in g_netplay_match_live as well as the session, since the two
    // are read separately.
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(g_netplay_match_live, 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    // The host heard the BYE of the shutdown.
    uint8_t b[kQNetMaxDatagram];
    int byes = 0;
    // Reads what has queued up on the host's socket. Other datagrams of the guest may lie among
    // them, so the type is checked before counting. Nothing is waited for, which means the
    // messages must have been sent by the time shutdown returns.
    for (ssize_t n; (n = recv(host.fd, b, sizeof b, 0)) > 0;) {
        QNetDecoded* d = new QNetDecoded;
        if (qnet_proto_decode(b, size_t(n), kQNetMagic, d) == 0 && d->type == QNET_MSG_BYE) ++byes;
        delete d;
    }
    // Shutdown sends the message three times. A change in that repetition has to be made here too.
    EXPECT_EQ(byes, 3);
}

// One configuration is spoiled in a new way step by step. The previous cause must be cleared
// first, otherwise its refusal would answer for the next one.
TEST(NetplayStart, Refusals) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(psx_netplay_start(&c), -1);  // not requested
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    c.enabled = 1;
    // Sixty-three hex digits are one too few for a hash. The next attempt has the right length of
    // 64 but ends in g, which is no hex digit.
    std::snprintf(c.content_hash, sizeof c.content_hash, "%s", std::string(63, 'a').c_str());
    EXPECT_EQ(psx_netplay_start(&c), -5);
    std::snprintf(c.content_hash, sizeof c.content_hash, "%s", (std::string(63, 'a') + "g").c_str());
    EXPECT_EQ(psx_netplay_start(&c), -5);
    // An empty hash is acceptable, so the start gets past this check to the spectator's slot.
    c.content_hash[0] = 0;
    c.spectator = 1;
    // With two seats, slots 0 and 1 belong to players, so relay slot 1 cannot serve a spectator.
    c.relay_slot = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("spectator without a usable relay slot (1, seats=2)"),
              std::string::npos);
    c.spectator = 0;
    // The peer is still empty from the defaults, and relaying input needs an endpoint to send to.
    // relay_slot stays at 1, which does not matter once spectator is 0.
    c.force_input_relay = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a peer or SFU endpoint (empty peer)"),
              std::string::npos);
    c.force_input_relay = 0;
    std::snprintf(c.bind, sizeof c.bind, "not an address");
    EXPECT_EQ(psx_netplay_start(&c), -3);
    EXPECT_EQ(psx_netplay_active(), 0);
    // The call that builds the sentence is captured as well, which keeps whatever it prints out of
    // the test's output.
    testing::internal::CaptureStderr();
    EXPECT_STREQ(netplay_start_failure(-3, c),
                 "Netplay could not start: \"not an address\" is not an address and a port to listen on.");
    testing::internal::GetCapturedStderr();
}

TEST(NetplayStart, TransportDecisionAndSeatMapping) {
    // Inputs of the transport decision and its result, where -1 is a refusal. With hub_ice set,
    // ICE must be available and the transport must not be 2, or the start is refused. Plain
    // transport 1 without ICE falls back to 0 instead, and force with neither lobby nor peer is
    // refused.
    struct {
        int transport, hub_ice, relay, force, lobby, peer, ice, expected;
    } cases[] = {
        {0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1}, {0, 0, 1, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 1, -1}, {0, 0, 0, 0, 1, 1, 1, 0},  {1, 0, 0, 0, 0, 0, 1, 1},
        {1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(psx_transport_decide(c.transport, c.hub_ice, c.relay, c.force, c.lobby, c.peer, c.ice), c.expected);
    int out[8] = {}, error = -1;
    const int two[2] = {0, 1};
    // Entries 0 and 1 get session slots 1 and 2, because slot 0 is the local one.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, two, 2, out, &error), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // Two entries naming the same source must fail with error 3, so that two slots do not end up
    // on one connection.
    const int same[2] = {0, 0};
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, same, 2, out, &error), -1);
    EXPECT_EQ(error, 3);
    // The same table cut to one entry leaves a slot uncovered, which is error 4.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, two, 1, out, &error), -1);
    EXPECT_EQ(error, 4);
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    // A code outside the known ones still yields a printable text.
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
    sockaddr_in a{};
    EXPECT_EQ(netplay_hostport_addr("nocolon", &a), -1);
    // An empty host part stands for every local address. The colon itself is required, as the line
    // before shows.
    EXPECT_EQ(netplay_hostport_addr(":7777", &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(ntohs(a.sin_port), 7777);
    // 70000 is beyond the largest port, 65535. The address below fails because the whole port text
    // has to be a number.
    EXPECT_EQ(netplay_hostport_addr("1.2.3.4:70000", &a), -1);
    EXPECT_EQ(netplay_hostport_addr("a:7x", &a), -1);
}

TEST(NetplayAdmit, StarvationLatchesOnTheFourthRefusal) {
    psx_netplay_driver_install();
    RawHost host;
    PsxNetplayConfig c = guest_config(host, 1, 2);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    run_guest(host);
    testing::internal::GetCapturedStderr();
    // The raw host takes no part in the content and card agreements.
    s_content.enabled = 0;
    g_np.gameplay_open = 1;
    // Jumping to tick 100 leaves no input for it from either player, so the polls below are
    // refused without waiting.
    qnet_session_set_sim_tick(g_np.session, 100);
    // Three refusals raise the counter and nothing else. The fourth sets the latch and returns the
    // counter to 0, so a short gap in the input does not latch.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
        EXPECT_EQ(g_starv.latched, 0) << i;
        EXPECT_EQ(g_starv.enter_count, i);
    }
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    EXPECT_EQ(g_starv.latched, 1);
    EXPECT_EQ(g_starv.enter_count, 0);
    // While latched and the lead is below D, no admission is tried.
    EXPECT_EQ(psx_netplay_poll_admit(), 0);
    // Leaving the latch has its own counter, which does not move while the lead is still too low.
    EXPECT_EQ(g_starv.exit_count, 0);
    char tag[32];
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "wait_local_input");  // the jump to tick 100 left ticks 100 and 101 unsampled
    psx_netplay_shutdown();
    // The latch is global state. Left set, it would hold back the start of the next match.
    EXPECT_EQ(g_starv.latched, 0);
}

TEST(NetplayPads, Normalisation) {
    // The dead zone depends on the mode. In mode 1, 105 and 151 lie 23 from the centre 128 and
    // become 0x80, while 104 and 152 lie 24 away and stay. In mode 3 a distance of 8 is centred
    // and one of 10 stays. An unknown mode such as 7 becomes 0 with all sticks centred.
    struct {
        uint8_t mode, in[4], out_mode, out[4];
    } cases[] = {
        {7, {1, 2, 3, 4}, 0, {0x80, 0x80, 0x80, 0x80}},
        {1, {104, 105, 151, 152}, 1, {104, 0x80, 0x80, 152}},
        {2, {110, 0, 255, 140}, 2, {0x80, 0, 255, 0x80}},
        {3, {120, 118, 138, 128}, 3, {0x80, 118, 138, 128}},
    };
    for (const auto& c : cases) {
        // The button word must pass through unchanged. The last field starts at 0 and has to come
        // back as 1, the mark that the pad has been through this step.
        PsxNetPad p{0xFFF7, {c.in[0], c.in[1], c.in[2], c.in[3]}, c.mode, 0};
        psx_netplay_normalize_pad(&p);
        EXPECT_EQ(p.mode, c.out_mode);
        EXPECT_EQ(p.normalized, 1);
        EXPECT_EQ(p.buttons, 0xFFF7);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.sticks[i], c.out[i]) << int(c.mode) << " " << i;
    }
    psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayPads, FirstSampleOfATickIsSentAndPublishedPadsReachThePorts) {
    psx_netplay_driver_install();
    sio_init();
    RawHost host;
    PsxNetplayConfig c = guest_config(host, 1, 2);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    run_guest(host);
    testing::internal::GetCapturedStderr();
    // The driver wants a sample until one is staged for the tick, and then reports that it has it.
    EXPECT_TRUE(psx_netplay_needs_local_sample());
    // Pad words are active low: a cleared bit is a pressed button. 0xFFEF has bit 4 down and
    // 0xFFDF bit 5, so the two samples can be told apart.
    const PsxNetPad first{0xFFEF, {0x80, 0x80, 0x80, 0x80}, 1, 0}, second{0xFFDF, {0x80, 0x80, 0x80, 0x80}, 1, 0};
    psx_netplay_stage_local(&first);
    EXPECT_FALSE(psx_netplay_needs_local_sample());
    // A second sample for the same tick does not replace the one to be sent, yet it does become
    // the live pad. Both effects are checked below.
    psx_netplay_stage_local(&second);
    QNetInputFrame f{};
    // Sampling for tick 3 takes the staged pad and stamps the frame with the tick asked for.
    host_sample_local(3, &f, nullptr);
    EXPECT_EQ(f.tick, 3u);
    EXPECT_EQ(f.length, 8);
    // The payload holds the buttons low byte first, then four stick bytes, then the mode in byte
    // 6.
    EXPECT_EQ(f.payload[0] | (f.payload[1] << 8), 0xFFEF);
    EXPECT_EQ(f.valid, 1);
    uint16_t live = 0;
    ASSERT_TRUE(psx_netplay_live_pad_buttons(&live));
    EXPECT_EQ(live, 0xFFDF);
    // Five seats published: two are this match's; each lands on its port.
    QNetInputFrame frames[5] = {};
    // Every seat has a different button down, so a word that reaches the wrong port is noticed.
    const uint16_t words[5] = {0xFFFE, 0xFFFD, 0xFFFB, 0xFFF7, 0xFFEF};
    for (int i = 0; i < 5; ++i) {
        frames[i].tick = 0;
        frames[i].length = 8;
        frames[i].valid = 1;
        frames[i].payload[0] = uint8_t(words[i]);
        frames[i].payload[1] = uint8_t(words[i] >> 8);
        std::memset(frames[i].payload + 2, 0x80, 4);
    }
    frames[1].payload[6] = 9;  // read as mode 0
    host_publish(0, frames, 5, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFEu);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFDu);
    PsxNetPad sim{};
    ASSERT_TRUE(psx_netplay_sim_pad(1, &sim));
    // A mode received from the network is checked like a local one: 9 is unknown and turns into 0.
    EXPECT_EQ(sim.mode, 0);
    // Seat 2 was in the published frames but is not in this two-seat match, so there is no pad to
    // give.
    EXPECT_FALSE(psx_netplay_sim_pad(2, &sim));
    // A short or invalid frame is the quiet analog pad.
    frames[0].length = 4;
    host_publish(0, frames, 2, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
    psx_netplay_shutdown();
    // The published pads end with the session, although their last values were valid.
    EXPECT_FALSE(psx_netplay_sim_pad(1, &sim));
}

TEST(NetplayPads, HostSpectatingMovesSeatsDownAPort) {
    sio_init();
    // The globals are set directly, with no session. The port map is marked invalid so that the
    // spectating rule alone decides where a seat lands.
    g_np_host_spectates = 1;
    g_np_port_map_valid = 0;
    const PsxNetPad pad{0xBFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    // With the host only watching, seat 1 is the first player and drives port 0.
    apply_pad_slot(1, &pad);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFFu);
    const PsxNetPad other{0x7FFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    // Seat 0 is the spectating host, so its pad must be dropped. Neither port may show 0x7FFF, and
    // port 0 keeps the word of seat 1.
    apply_pad_slot(0, &other);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFFu);
    EXPECT_NE(sio_get_pad_buttons_slot(1), 0x7FFFu);
    // Put back by hand, since no shutdown runs here and later tests share the flag.
    g_np_host_spectates = 0;
}

TEST(NetplayTexts, ExitReasonsAndRefusals) {
    EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
                 "The match ended: the other player left or stopped responding.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
                 "The match ended: the players' games stopped running in step.");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_content_mismatch"),
                 "The match could not start: the players do not have the same game (their discs, game options or "
                 "mods differ).");
    EXPECT_STREQ(netplay_exit_reason_text("netplay_desync"),
                 "The match ended: the players' games no longer matched and could not be put back in step.");
    // An exit reason without a sentence gives null, so a caller has to check before printing.
    EXPECT_EQ(netplay_exit_reason_text("netplay_barrier_escape"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
    // built says whether the netplay library is present, and its absence overrides the code. kind
    // is the step that failed: 1 binding the port, 3 opening a socket, 4 the peer's address, with
    // 0 and -1 giving no detail. An empty host in bind is shown as 0.0.0.0. A system text
    // containing a line break is left out entirely, leaving the number alone.
    struct {
        int code, built;
        const char *bind, *peer;
        int kind, error;
        const char *system, *expected;
    } cases[] = {
        {-3, 1, "0.0.0.0:7777", "", 1, 10048, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 10048). Another program or the operating "
         "system holds that port. Choose another port and start again."},
        {-3, 1, ":7777", "", 1, 13, "",
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow "
         "this port. Choose another port and start again."},
        {-3, 1, "10.0.0.9:7777", "", 1, 99, "",
         "Netplay could not listen on 10.0.0.9 (system error 99). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "1.2.3.4:5", "", 1, 5, "I/O\nerror", "Netplay could not open UDP port 5 on 1.2.3.4 (system error 5)."},
        {-3, 1, "1.2.3.4:5", "", 1, 5, "Input/output error",
         "Netplay could not open UDP port 5 on 1.2.3.4 (system error 5: Input/output error)."},
        {-3, 1, "1.2.3.4:5", "", 3, 24, "Too many open files",
         "Netplay could not open a network socket (system error 24: Too many open files)."},
        {-3, 1, "1.2.3.4:5", "x:y", 4, 0, "", "Netplay could not start: the other player's address \"x:y\" could not be used."},
        {-3, 1, "1.2.3.4:5", "", 0, 0, "", "Netplay could not start its connection on 1.2.3.4:5."},
        {-4, 1, "", "", -1, 0, "", "Netplay could not start the online connection."},
        {-2, 1, "", "", -1, 0, "", "Netplay could not start (code -2)."},
        {-3, 0, "", "", -1, 0, "", "This build has no netplay: it was built without the netplay library."},
    };
    for (const auto& c : cases) {
        char buf[256];
        netplay_start_failure_text(c.code, c.built, c.bind, c.peer, c.kind, c.error, c.system, buf, sizeof buf);
        EXPECT_STREQ(buf, c.expected);
    }
    char buf[256];
    // The report form hides the host address but keeps the port and the cause. Error 98 is address
    // in use on Linux, as 10048 is on Windows, so both lead to the same advice.
    netplay_start_failure_report_text(-3, 1, "192.168.1.5:7777", "10.0.0.1:7777", 1, 98, "", buf, sizeof buf);
    EXPECT_STREQ(buf,
                 "Netplay could not open UDP port 7777 on (address) (system error 98). Another program or the "
                 "operating system holds that port. Choose another port and start again.");
    // 777777 is not a valid port, and the replacement must still cover the whole text instead of
    // leaving digits behind.
    netplay_start_failure_report_text(-3, 1, "192.168.1.5:777777", "", 0, 0, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Netplay could not start its connection on (address).");
    EXPECT_EQ(netplay_seat_refusal(0, 1, buf, sizeof buf), 0);
    // The first argument is the kind of device and the second the port named in the sentence. Both
    // -1 and 1 are refused, and 0 is accepted.
    EXPECT_EQ(netplay_seat_refusal(-1, 2, buf, sizeof buf), 1);
    EXPECT_STREQ(buf,
                 "Netplay needs a pad or the keyboard: port 2 is set to a device that is not a pad. Change the "
                 "controller for that port and start again.");
    // Without a buffer the answer is still given, so a caller may ask without wanting the
    // sentence.
    EXPECT_EQ(netplay_seat_refusal(1, 1, nullptr, 0), 1);
    // A first time of 0 means no mismatch has been seen, however late it is now. Otherwise the
    // mismatch is final once the full wait has passed: 5000 plus 3000 is reached at 8000, not at
    // 7999.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 9000, 3000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(5000, 8000, 3000), 1);
    EXPECT_EQ(netplay_boot_mismatch_final(5000, 7999, 3000), 0);
}

// The host's boot flags replace the local ones as 0 or 1; only a difference in truth counts as a change.
TEST(NetplayExitText, BootModeSettle) {
    struct Case {
        NetplayBootModes host, local, settled;
        int changed;
    };
    // Values count by truth. Host {7, 0, -1} against {1, 0, 1} is no change, yet it is stored as
    // {1, 0, 1}. Local {2, 5, 9} is likewise rewritten to ones without being reported as changed.
    const Case cases[] = {
        {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, 0},
        {{1, 0, 1}, {0, 0, 1}, {1, 0, 1}, 1},
        {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}, 1},
        {{7, 0, -1}, {1, 0, 1}, {1, 0, 1}, 0},
        {{1, 1, 1}, {2, 5, 9}, {1, 1, 1}, 0},
        {{0, 0, 0}, {0, 0, 3}, {0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        // The call settles the local flags in place, so it works on a copy of the constant row.
        NetplayBootModes local = c.local;
        EXPECT_EQ(netplay_boot_mode_settle(&c.host, &local), c.changed) << c.local.hle << c.local.fast_boot;
        EXPECT_EQ(local.hle, c.settled.hle);
        EXPECT_EQ(local.keep_intro, c.settled.keep_intro);
        EXPECT_EQ(local.fast_boot, c.settled.fast_boot);
    }
}

}  // namespace

namespace {

TEST(NetplayFrameCommits, PromoteGateFollowsConfirmThrough) {
    EXPECT_FALSE(np_hash_confirm_promote_gate(nullptr));
    // A gate without a confirm record stays closed, as does a null gate.
    NetplayPromoteGate gate{nullptr, 0};
    EXPECT_FALSE(np_hash_confirm_promote_gate(&gate));
    static QNetHashConfirm hc;
    // Priming at 10 counts ticks up to and including 10 as confirmed. The gate therefore opens for
    // 10 and stays closed for 11.
    qnet_hc_prime_after(&hc, 10);
    gate = {&hc, 10};
    EXPECT_TRUE(np_hash_confirm_promote_gate(&gate));
    gate.tick = 11;
    EXPECT_FALSE(np_hash_confirm_promote_gate(&gate));
}

TEST(NetplayFrameCommits, NothingIsDigestedWithoutABoundCpuOrASession) {
    // Unbinding makes the state independent of earlier tests. Emitting and draining must then
    // return without a digest, which leaves the confirmed tick at 0.
    psx_netplay_bind_cpu(nullptr);
    np_emit_frame_commit(0);
    np_drain_peer_frame_commits();
    EXPECT_EQ(qnet_hc_resolved_through(&g_np.hash_confirm), 0u);
}

}  // namespace

namespace {

TEST(NetplayContent, IdentityIsTheBuildMixOfTheLoweredHash) {
    // Sixty-four hex digits and the terminator.
    char a[65], b[65], c[65];
    // An empty hash is not an error. It yields a full identity, different from that of a given
    // hash.
    ASSERT_EQ(np_content_identity("", a), 1);
    ASSERT_EQ(np_content_identity(std::string(64, 'A').c_str(), b), 1);
    // Upper and lower case of the same hash must give the same identity, otherwise two players
    // with one disc could be told that they differ.
    ASSERT_EQ(np_content_identity(std::string(64, 'a').c_str(), c), 1);
    EXPECT_EQ(std::strlen(a), 64u);
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(b, c);
    EXPECT_EQ(np_content_identity(std::string(63, 'a').c_str(), c), 0);
    EXPECT_EQ(np_content_identity(std::string(64, 'g').c_str(), c), 0);
    // The mask 0x200 contains seat 9 alone, without the local seat 0, and arming refuses it.
    EXPECT_EQ(np_content_arm(a, 0x200, 0), -1);
}

TEST(NetplayContent, FourMatchingPartsAgreeAndAnyOtherWordIsAMismatchForGood) {
    // The 64 digits are read as eight 32-bit words, the leftmost digits first, so 01234567 is word
    // 0 and 5555aaaa is word 7.
    const std::string id = "0123456789abcdef00000000111111112222222233333333444444445555aaaa";
    ASSERT_EQ(np_content_arm(id.c_str(), 0x3, 0), 0);
    EXPECT_EQ(s_content.words[0], 0x01234567u);
    EXPECT_EQ(s_content.words[7], 0x5555AAAAu);
    EXPECT_STREQ(np_content_stall_tag(), "content_agreement");
    // The return value says whether the message belonged to this agreement. One with another kind
    // or another tag gives 0. One that belongs here gives 1, even if its seat is then ignored.
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 1, 2, 3, 1, 5, 0), 0);  // another kind
    EXPECT_EQ(psx_netplay_content_note(0x1234u, 1, 2, 3, 1, 4, 0), 0);
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 9, 9, 3, 9, 4, 0), 1);  // seat 9 and the local seat: ignored
    EXPECT_EQ(psx_netplay_content_note(0x504D4431u, 9, 9, 3, 0, 4, 0), 1);
    EXPECT_EQ(s_content.mismatch, 0);
    // One message carries two words: part p holds words 2p and 2p+1, so part 3 brings words 6 and
    // 7. The seat has agreed once the four parts have matched.
    for (int p = 0; p < 4; ++p)
        psx_netplay_content_note(0x504D4431u, s_content.words[2 * p], s_content.words[2 * p + 1], 0x3, 1, 4, p);
    EXPECT_EQ(s_content.agreed_mask, 0x3u);
    EXPECT_TRUE(np_content_complete());
    EXPECT_EQ(np_content_stall_tag(), nullptr);

    // Arming again starts a new agreement, this time as seat 1 with seat 0 as the peer. The
    // earlier agreement does not carry over.
    ASSERT_EQ(np_content_arm(id.c_str(), 0x3, 1), 0);
    testing::internal::CaptureStderr();
    psx_netplay_content_note(0x504D4431u, s_content.words[0], s_content.words[1], 0x1, 0, 4, 0);
    // Word 4 is right and word 5 is inverted, so half a matching part is still a mismatch.
    psx_netplay_content_note(0x504D4431u, s_content.words[4], ~s_content.words[5], 0x1, 0, 4, 2);
    // The match ends once the peer said it saw the mismatch too (or after a second and a half).
    EXPECT_EQ(psx_netplay_content_mismatch_final(), 0);
    // With 0x81 in place of a part number, the message is the peer's notice that it saw the
    // mismatch, which makes the result final at once.
    psx_netplay_content_note(0x504D4431u, 0, 0, 0x1, 0, 4, 0x81);
    EXPECT_EQ(psx_netplay_content_mismatch_final(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The mask holds just the local seat 1. Seat 0 had one matching part before the wrong one,
    // which is not enough to count.
    EXPECT_EQ(s_content.agreed_mask, 0x2u);
    EXPECT_STREQ(np_content_stall_tag(), "content_mismatch");
    size_t lines = 0;
    // Moving one character past a hit finds a repeat of the text if there is one. The mismatch
    // must be reported once, although another message followed it.
    for (size_t at = 0; (at = err.find("LAN content differs between peers", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_NE(err.find("kestrivel: LAN content differs between peers; choose matching mods, options and media before "
                       "restarting.\n"),
              std::string::npos);
    // An online match says so, not "LAN".
    g_np.ice_transport = 1;
    ASSERT_EQ(np_content_arm(id.c_str(), 0x3, 1), 0);
    testing::internal::CaptureStderr();
    psx_netplay_content_note(0x504D4431u, s_content.words[4], ~s_content.words[5], 0x1, 0, 4, 2);
    const std::string online = testing::internal::GetCapturedStderr();
    g_np.ice_transport = 0;
    EXPECT_NE(online.find("kestrivel: Online content differs between peers; choose matching mods"), std::string::npos)
        << online;
    EXPECT_EQ(online.find("LAN"), std::string::npos) << online;
    // An empty identity turns the agreement off, which counts as complete. This also removes the
    // mismatch for the tests that follow.
    np_content_arm("", 0x3, 0);
    EXPECT_TRUE(np_content_complete());
}

}  // namespace

namespace {

TEST(NetplayDiag, IntervalsNatClassesAndTextsWhenOff) {
    // The text is a rate per second, turned into milliseconds. "10" gives 1000 / 10 = 100, and
    // "50" gives 33, which is the interval of a rate capped at 30. Zero and text that is no number
    // act as 1 per second, and a missing or empty value as 2.
    EXPECT_EQ(np_diag_interval_ms("50"), 33u);
    EXPECT_EQ(np_diag_interval_ms("10"), 100u);
    EXPECT_EQ(np_diag_interval_ms("0"), 1000u);
    EXPECT_EQ(np_diag_interval_ms("x"), 1000u);
    EXPECT_EQ(np_diag_interval_ms(""), 500u);
    EXPECT_EQ(np_diag_interval_ms(nullptr), 500u);
    // The ICE candidate type is turned into a short class. An empty type means none is known yet,
    // which is kept apart from a type that is not recognised.
    EXPECT_STREQ(np_diag_ice_nat("relay"), "turn");
    EXPECT_STREQ(np_diag_ice_nat("srflx"), "stun");
    EXPECT_STREQ(np_diag_ice_nat(""), "pending");
    EXPECT_STREQ(np_diag_ice_nat("lan"), "lan");
    EXPECT_STREQ(np_diag_ice_nat("odd"), "unknown");
    char text[64];
    psx_netplay_link_diag(text, sizeof text);
    EXPECT_STREQ(text, "inactive");
}

}  // namespace

namespace {

TEST(NetplayBarrier, RequestsOutsideAMatchAreNotHandledAndAGuestsAreIgnored) {
    psx_netplay_driver_install();
    // Zero tells the caller that netplay did not take the request, since there is no match to
    // coordinate.
    EXPECT_EQ(psx_netplay_request_save(3), 0);
    EXPECT_EQ(psx_netplay_request_load(3), 0);
    RawHost host;
    PsxNetplayConfig c = guest_config(host, 1, 2);
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    run_guest(host);
    testing::internal::GetCapturedStderr();
    s_content.enabled = 0;
    g_np.gameplay_open = 1;
    // A guest defers to the host: handled, nothing changes.
    EXPECT_EQ(psx_netplay_request_save(15), 1);
    // The slot number does not matter for a guest: -3 is handled and ignored as well, and no
    // barrier is opened.
    EXPECT_EQ(psx_netplay_request_load(-3), 1);
    EXPECT_EQ(g_np.barrier_state, NP_BARRIER_NONE);
    char tag[96];
    // The states are set by hand to read their texts, with no real save or load behind them.
    g_np.barrier_state = NP_BARRIER_LOAD_PROBE;
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    EXPECT_STREQ(tag, "load_probe");
    g_np.barrier_state = NP_BARRIER_LOAD_READY;
    g_np.load_peer_wait = 1;
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    // Only the beginning is compared, since the text after the plus sign names what the session
    // itself is waiting for at that moment.
    EXPECT_EQ(std::string(tag).rfind("load_ready_wait_peer+", 0), 0u) << tag;
    EXPECT_EQ(psx_netplay_in_load_barrier(), 1);
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
}

// The host has written its file of a coordinated save while the guest's write is still to come: a
// guest that heard of the save late (its arm probe lost on the way, resent) writes where it is by then,
// and the frame of that write may need inputs the host has yet to send. The host plays on after its
// own write; held until the guest's answer, neither machine ever played another tick.
TEST(NetplayBarrier, AHostWhoseSaveIsWrittenPlaysOnUntilTheGuestsWriteIsAnswered) {
    psx_netplay_driver_install();
    sio_init();
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 0;
    c.delay = 2;
    c.session_id = 7;
    // No peer is given: the driver is the host here and waits for the guest, which is then started
    // with the host's real port.
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    auto guest = qnet_test::make(2, 1, 2);
    ASSERT_EQ(qnet_session_start_lan(guest->s, "127.0.0.1:0", qnet_test::endpoint(session_port()).c_str()), 0);
    // One turn for both machines. The test clock moves by 10, the driver gets an idle pad if it
    // lacks a sample, and the guest receives and advances. Both have to be served in the same
    // turn, because each needs the other's inputs to be admitted.
    const auto round = [&] {
        qnet_test::g_now += 10;
        if (psx_netplay_needs_local_sample()) {
            const PsxNetPad idle{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 0};
            psx_netplay_stage_local(&idle);
        }
        // finish_frame closes an admitted frame and may follow only a successful poll.
        if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
        qnet_session_wait_recv(guest->s, 1);
        qnet_session_pump(guest->s);
        // The guest is a bare session without a driver. It plays its ticks but does not answer a
        // save, which is exactly the situation the test needs.
        if (qnet_session_is_running(guest->s) && qnet_session_try_admit(guest->s, qnet_session_sim_tick(guest->s)))
            qnet_session_advance(guest->s);
    };
    const auto play_to = [&](uint32_t tick) {
        // Runs until both sides have reached the tick. The limit of 3000 rounds turns a standstill
        // into a failed check instead of an endless loop.
        for (int i = 0; i < 3000 && (psx_netplay_sim_tick() < tick || qnet_session_sim_tick(guest->s) < tick); ++i)
            round();
        return psx_netplay_sim_tick() >= tick && qnet_session_sim_tick(guest->s) >= tick;
    };
    s_content.enabled = 0;
    g_np.gameplay_open = 1;
    ASSERT_TRUE(play_to(10));
    testing::internal::GetCapturedStderr();
    // The host's write at its target is done; no answer has come from the guest.
    const uint32_t target = psx_netplay_sim_tick();
    // Sets the barrier as it stands after the host's write: the target is the current tick, and
    // the hold flag marks the write as done.
    g_np.barrier_state = NP_BARRIER_SAVE_COORD;
    g_np.barrier_slot = 3;
    g_np.save_target_tick = target;
    g_np.save_target_hold = 1;
    // Twelve ticks are far more than the input delay of 2, so the inputs already sent cannot carry
    // the machines that far. They arrive only if the host goes on sending.
    EXPECT_TRUE(play_to(target + 12)) << "host sim=" << psx_netplay_sim_tick()
                                      << " guest sim=" << qnet_session_sim_tick(guest->s);
    // The barrier must still be open. Otherwise the progress would come from the save having
    // ended, not from the host playing on.
    EXPECT_EQ(g_np.barrier_state, NP_BARRIER_SAVE_COORD);
    psx_netplay_shutdown();
}

// After its save's write a delay-sync guest holds until the host compares the files; a rollback guest
// plays on, the comparison after it: held, it stopped both games for the probe's round trip and the
// transfer. A rollback session lets its inputs through the save's comparison and transfer for that.
TEST(NetplayBarrier, OnlyADelaySyncGuestHoldsAfterItsSaveWrite) {
    // Three conditions must meet: delay-sync, the guest's seat and a finished write. The other
    // rows change at least one of them, and the hold must then be absent.
    const struct {
        bool rollback;
        int seat;
        bool written, holds;
    } cases[] = {{false, 1, true, true},  {false, 1, false, false}, {false, 0, true, false},
                 {true, 1, true, false},  {true, 1, false, false},  {true, 0, true, false}};
    for (const auto& c : cases) {
        // A fresh state for every row, so the answer depends on the four fields set here and not
        // on a previous row.
        g_np = NetplayDriverState{};
        g_np.rollback_mode = c.rollback ? 1 : 0;
        g_np.local_slot = c.seat;
        g_np.barrier_state = NP_BARRIER_SAVE_COORD;
        g_np.save_target_hold = c.written ? 1 : 0;
        EXPECT_EQ(np_guest_save_holds(), c.holds) << "rollback " << c.rollback << " seat " << c.seat;
    }
    g_np = NetplayDriverState{};
    psx_netplay_driver_install();
    for (const int mode : {0, 1}) {
        RawHost host;
        PsxNetplayConfig c = guest_config(host, 1, 2);
        c.mode = mode;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        ASSERT_EQ(psx_netplay_start(&c), 0);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // The session's switch has the same value as the mode: 0 for delay-sync, where inputs stop
        // during a save, and 1 for rollback.
        EXPECT_EQ(g_np.session->inputs_through_saves, mode) << "mode " << mode;
        psx_netplay_shutdown();
    }
}

// A save asked while a correction replays an earlier tick takes its target from the furthest tick,
// the one both games play live: from the replayed tick the target lies behind the guest, which then
// writes at another tick, and its file is replaced by a transfer.
using NetplayRollbackSave = RbSessionFixture;

TEST_F(NetplayRollbackSave, TheTargetCountsFromTheFurthestTickNotTheReplayedOne) {
    psx_netplay_driver_install();
    g_np.gameplay_open = 1;
    const struct {
        uint32_t reached, replayed, target;
    } cases[] = {{160, 150, 167}, {200, 200, 207}};
    // The target lies 7 ticks after the furthest one. With 160 reached and 150 replayed it is 167,
    // where counting from the replay would give 157. The second row has no replay: 200 gives 207.
    for (const auto& c : cases) {
        // The order matters: going to the reached tick first and then back is what makes the
        // second call a replay.
        at_tick(c.reached);
        at_tick(c.replayed);
        testing::internal::CaptureStdout();
        EXPECT_EQ(psx_netplay_request_save(3), 1);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_np.barrier_state, NP_BARRIER_SAVE_COORD) << said;
        EXPECT_EQ(g_np.save_target_tick, c.target) << said;
        // Passes messages between the two sessions so that the host's probe arrives at the guest
        // before it is read.
        qnet_test::pump({host->s, guest->s}, 3);
        // Kind and size start at values the probe does not carry, so the zeros checked below must
        // come from the message.
        uint8_t kind = 9, slot = 0;
        uint32_t size = 1, tick = 0;
        ASSERT_TRUE(qnet_session_state_probe_pending(guest->s, &kind, &slot, &size, &tick)) << said;
        EXPECT_EQ(kind, 0);
        EXPECT_EQ(slot, 3);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(tick, c.target);
        // Ends the probe and the barrier by hand, because no guest answers. A request in the next
        // row would otherwise meet a save still under way.
        qnet_session_state_probe_finish(host->s);
        g_np.barrier_state = NP_BARRIER_NONE;
    }
}

}  // namespace

namespace {

// An ICE start outside a lobby: STUN at a silent loopback port, agents bound to 127.0.0.1.
TEST(NetplayStartIce, StunOnlyNeedsTheOverride) {
    np_ice_test_first_address("127.0.0.1");
    setenv("PSX_NET_STUN_HOST", "127.0.0.1", 1);
    setenv("PSX_NET_STUN_PORT", "9", 1);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.transport = 1;
    c.local_slot = 0;
    c.session_id = 9;
    // An empty value and "0" both count as no permission, and "1" alone lets the start go through.
    // The notice about STUN without TURN is printed in all three cases.
    for (const char* allow : {"", "0", "1"}) {
        setenv("PSX_NET_ALLOW_STUN_ONLY", allow, 1);
        testing::internal::CaptureStderr();
        const int rc = psx_netplay_start(&c);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:9 bind=127.0.0.1 \xE2\x80\x94 online "
                           "Sarn requires Coturn"),
                  std::string::npos)
            << err;
        if (allow[0] == '1') {
            EXPECT_EQ(rc, 0) << err;
            EXPECT_STREQ(psx_netplay_transport_name(), "ice");
            EXPECT_NE(err.find("psx_netplay: started transport=ice slot=0"), std::string::npos) << err;
            EXPECT_NE(err.find("peer=(ice)"), std::string::npos) << err;
            // Nothing answers on the STUN port, so directly after the start the agents can be no
            // further than gathering.
            EXPECT_EQ(qnet_session_ice_state(g_np.session) <= QNET_ICE_GATHERING, true);
            psx_netplay_shutdown();
        } else {
            EXPECT_EQ(rc, -4) << allow;
            EXPECT_EQ(psx_netplay_active(), 0);
        }
    }
    // Relay-only without TURN is refused even with the override.
    setenv("PSX_NET_FORCE_TURN", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("psx_netplay: FORCE_TURN requires Coturn credentials"),
              std::string::npos);
    for (const char* name : {"PSX_NET_FORCE_TURN", "PSX_NET_ALLOW_STUN_ONLY", "PSX_NET_STUN_HOST", "PSX_NET_STUN_PORT"})
        unsetenv(name);
    // Ends the address override, which would otherwise apply to later ICE starts in this process.
    np_ice_test_first_address(nullptr);
}

// The hub path without a hand-over refuses and leaves the reason as the lobby's last error.
TEST(NetplayStartIce, HubWithoutHandoverRefuses) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.host_relay_ice = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, "
                       "no dial)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("psx_netplay: host relay over ICE refused: no ICE connection was handed over for this launch\n"),
              std::string::npos)
        << err;
    // Forcing the LAN transport is refused earlier, with -4, before a hand-over is looked for.
    c.transport = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -4);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("host relay over ICE refused (PSX_NET_TRANSPORT=lan forces UDP)"),
              std::string::npos);
}

// The sentence a failed online start shows (the refusal box and its report) names the cause stderr gives,
// after the code's own sentence; the next start's failure no longer carries it.
TEST(NetplayStartIce, AFailedOnlineStartSaysWhy) {
    np_ice_test_first_address("127.0.0.1");
    const std::string online = "Netplay could not start the online connection. ";
    const std::string credentials =
        "no relay credentials came from the lobby or the PSX_NET_TURN_HOST, PSX_NET_TURN_USER and PSX_NET_TURN_PASS "
        "settings.";
    // One row is one cause of a refused start, with the variables and options that produce it and
    // the complete sentence expected.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        int transport, host_relay_ice, force_input_relay, code;
        std::string expected;
    } const cases[] = {
        {"relay only without credentials",
         {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_FORCE_TURN", "1"}},
         1,
         0,
         0,
         -4,
         online + "This match goes through the relay (TURN) server only, and " + credentials},
        {"no relay server",
         {},
         1,
         0,
         0,
         -4,
         online + "This online match needs a relay (TURN) server, and " + credentials},
        {"host relay on the LAN transport",
         {},
         2,
         1,
         0,
         -4,
         online + "The host relay over ICE cannot be used: PSX_NET_TRANSPORT=lan forces UDP."},
        {"server relay without an address",
         {},
         0,
         0,
         1,
         -4,
         online + "The server input relay needs the address of the other player or of the relay server, and none "
                  "was given."},
        {"host relay without a hand-over",
         {},
         0,
         1,
         0,
         -5,
         "Netplay could not start (code -5). The host relay over ICE was refused: no ICE connection was handed over "
         "for this launch."},
    };
    for (const Case& k : cases) {
        // Env lives for one row. FORCE_TURN from the first row must be gone before the second, or
        // the wrong cause would be named.
        Env env;
        env.set("PSX_NET_STUN_HOST", "127.0.0.1");
        env.set("PSX_NET_STUN_PORT", "9");
        for (const auto& [name, value] : k.env) env.set(name, value);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.session_id = 9;
        c.transport = k.transport;
        c.host_relay_ice = k.host_relay_ice;
        c.force_input_relay = k.force_input_relay;
        testing::internal::CaptureStderr();
        const int rc = psx_netplay_start(&c);
        // The sentence draws on the cause kept from the start just made, so it has to be asked for
        // before another start.
        const std::string shown = rc ? netplay_start_failure(rc, c) : "";
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, k.code) << k.what << "\n" << err;
        EXPECT_EQ(shown, k.expected) << k.what;
        // The cause names no address: the report reads the same.
        EXPECT_EQ(std::string(netplay_start_failure_report()), k.expected) << k.what;
        EXPECT_EQ(psx_netplay_active(), 0) << k.what;
    }
    // The five failures above left a cause behind. This start fails for a different reason, and
    // its sentence must be free of the earlier text.
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "not an address");
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), -3);
    EXPECT_STREQ(netplay_start_failure(-3, c),
                 "Netplay could not start: \"not an address\" is not an address and a port to listen on.");
    testing::internal::GetCapturedStderr();
    np_ice_test_first_address(nullptr);
}

}  // namespace
