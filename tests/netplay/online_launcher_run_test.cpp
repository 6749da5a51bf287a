// Two real launchers under Xvfb, one per program folder, each signed in silently with its own saved
// secret against our lobby server: a password room online, the guest joining it from the list, chat
// between them and the match the server's launch starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_run_support.h"
#include "lobby_test_server.h"
#include "qnet_turn_server.h"
#include "test_support.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using launcher_run::backspaces;
using launcher_run::ever_traced;
using launcher_run::free_udp_port;
using launcher_run::Launcher;
using launcher_run::lines_with;
using launcher_run::online_loopback_env;
using launcher_run::run_x;
using launcher_run::trace_enabled;

// Each game logs the digest of every 32nd tick it plays.
constexpr char kDigestLine[] = "kestrivel: rb live dig local sim=";

// What one online pair run left behind.
struct PairRun {
    std::string out_a, out_b, trace_a, trace_b, latency_a, latency_b, server_log;
    int port = 0;
    // When each game first logged each of the stamped markers (milliseconds of the clock, -1: never).
    std::vector<long long> stamps_a, stamps_b;
};

// How a pair run ends and what it times.
struct PairEnd {
    std::string until = kDigestLine;  // both games stopped once both logged it `count` times
    int count = 2;
    std::vector<std::string> stamped;
};

// Both launchers sign in with their own secret, A hosts "Ann's Lobby" with a password on a free
// port, B refreshes the list, joins with the password and sends a chat line, and A presses PLAY.
// Positions come from the launcher's item trace of the same pages at the same window size.
// turn_port: the coturn whose credentials the server hands out (0: none).
// extra_env: more variables for both games.
PairRun run_pair(const std::vector<std::string>& server_options, int turn_port = 0,
                 const std::vector<std::string>& extra_env = {}, const PairEnd& end = PairEnd{}) {
    PairRun run;
    setenv("LOBBY_AUTH_SECRETS", "p7:s3cr3t:Ann,p8:b0bs3cr3t:Bob", 1);
    if (turn_port > 0) setenv("LOBBY_SERVER_TURN_PORT", std::to_string(turn_port).c_str(), 1);
    std::vector<std::string> options{"--max-seconds", "180"};
    options.insert(options.end(), server_options.begin(), server_options.end());
    LobbyTestServer server(options);
    unsetenv("LOBBY_AUTH_SECRETS");
    unsetenv("LOBBY_SERVER_TURN_PORT");
    EXPECT_GT(server.port(), 0);
    run.port = free_udp_port();
    EXPECT_GT(run.port, 0);
    if (server.port() <= 0 || run.port <= 0) return run;
    Launcher a, b;
    // Under load the two launchers' frames drift apart: besides their waits they keep step through
    // files the shell below makes from the server's log (B refreshes its list once A's room is
    // made, A presses PLAY once B's chat line arrived).
    const std::string created = (a.folder.dir / "created").string(), chatted = (a.folder.dir / "chatted").string();
    const std::string to_online = "wait:30;view:netplay_mode;wait:120;click:678,260;";
    const std::string script_a =
        to_online + "wait:120;click:119,818;wait:30;click:700,506;key:End;" + backspaces(4) +
        "text:" + std::to_string(run.port) +
        ";wait:5;click:550,584;wait:5;text:pw1;wait:5;click:546,634;wait:800;await:" + chatted +
        ";wait:60;shot:a_room.png;click:971,818;wait:300;shot:a_back.png;wait:300;quit";
    const std::string script_b = "wait:370;" + to_online + "wait:120;await:" + created +
                                 ";click:464,818;wait:60;shot:b_list.png;click:716,173;wait:30;"
                                 "click:550,445;wait:5;text:pw1;wait:5;click:586,495;wait:60;click:846,745;wait:5;"
                                 "text:hello from Bob;wait:5;click:1040,745;wait:60;shot:b_room.png;wait:3000;quit";
    // Loopback only: the offered address, the host-ICE agents and a public-address lookup that fails.
    // The match ends once both games have logged two digests (the shell below stops them), however
    // slowly a loaded machine plays its ticks; the exit timer only bounds a match that never gets there.
    const std::vector<std::string> env =
        online_loopback_env(server.url(), {"PSX_EXIT_AFTER_MS=" + std::to_string(testsupport::scaled_ms(90000))});
    std::vector<std::string> env_a = env, env_b = env;
    env_a.insert(env_a.end(), extra_env.begin(), extra_env.end());
    env_b.insert(env_b.end(), extra_env.begin(), extra_env.end());
    env_a.push_back("PSX_NET_TEST_INPUT_SEED=11");
    env_b.push_back("PSX_NET_TEST_INPUT_SEED=29");
    std::string sh = a.start("a", script_a, env_a, "p7 s3cr3t");
    sh += b.start("b", script_b, env_b, "p8 b0bs3cr3t");
    const std::string log = testsupport::shell_quote(server.log_path().string());
    // One SIGTERM each: a second one ends a game at once, without its shutdown.
    std::string stop = "[ -z \"$ended\" ] && " + a.logged(end.until, end.count) + " && " +
                       b.logged(end.until, end.count) + " && { kill -TERM $pid_a $pid_b 2>/dev/null; ended=1; }\n";
    auto stamp_file = [](const Launcher& l, size_t i) { return l.folder.dir / ("stamp_" + std::to_string(i)); };
    for (size_t i = 0; i < end.stamped.size(); ++i)
        for (const Launcher* l : {&a, &b})
            stop += "[ ! -e " + testsupport::shell_quote(stamp_file(*l, i).string()) + " ] && " +
                    l->logged(end.stamped[i], 1) + " && date +%s%3N >" +
                    testsupport::shell_quote(stamp_file(*l, i).string()) + "\n";
    sh += "while kill -0 $pid_a 2>/dev/null || kill -0 $pid_b 2>/dev/null; do\n" + a.sample("latency_") +
          b.sample("latency_") + "grep -qs '\"op\":\"create\"' " + log + " && touch " + testsupport::shell_quote(created) +
          "\ngrep -qs '\"op\":\"chat\"' " + log + " && touch " + testsupport::shell_quote(chatted) + "\n" + stop +
          "sleep 0.1\ndone\nwait $pid_a\nwait $pid_b\n";
    run_x(a.folder.dir.path(), sh, 170000);
    run.out_a = a.out() + a.err();
    run.out_b = b.out() + b.err();
    run.trace_a = a.trace();
    run.trace_b = b.trace();
    run.latency_a = a.samples();
    run.latency_b = b.samples();
    run.server_log = server.log();
    for (size_t i = 0; i < end.stamped.size(); ++i) {
        auto read = [&](const Launcher& l) {
            return fs::exists(stamp_file(l, i)) ? std::stoll(testsupport::read_text(stamp_file(l, i))) : -1LL;
        };
        run.stamps_a.push_back(read(a));
        run.stamps_b.push_back(read(b));
    }
    // KEEP_SHOT=prefix keeps the pictures for a look.
    a.keep("a_room.png");
    a.keep("a_back.png");
    b.keep("b_list.png");
    b.keep("b_room.png");
    return run;
}

// Both games ran the same match: the digests they logged agree.
void expect_lockstep(const PairRun& run) {
    const std::vector<std::string> dig_a = lines_with(run.out_a, kDigestLine),
                                   dig_b = lines_with(run.out_b, kDigestLine);
    ASSERT_GE(std::min(dig_a.size(), dig_b.size()), 2u) << run.out_a << "\n----\n" << run.out_b;
    for (size_t i = 0; i < std::min(dig_a.size(), dig_b.size()); ++i) EXPECT_EQ(dig_a[i], dig_b[i]);
}

// The round trips a player sees: the other member's latency on the room page (both sides), the
// guest's list row for the host's lobby, and the path the waiting room reported to the server.
void expect_latency(const PairRun& run) {
    EXPECT_TRUE(ever_traced(run.latency_a, "lobby_member_latency_1", true)) << run.latency_a;
    EXPECT_TRUE(ever_traced(run.latency_b, "lobby_member_latency_0", true)) << run.latency_b;
    // Never beside oneself.
    EXPECT_FALSE(ever_traced(run.latency_a, "lobby_member_latency_0", true)) << run.latency_a;
    EXPECT_FALSE(ever_traced(run.latency_b, "lobby_member_latency_1", true)) << run.latency_b;
    EXPECT_TRUE(ever_traced(run.latency_b, "lobby_latency_0", true)) << run.latency_b;
    // Round trips are timed off the frame loop: on one machine they stay small, so the host picks the
    // smallest input delay (a frame-paced measure of 80-300 ms used to pick 9 or 10).
    for (const std::string* out : {&run.out_a, &run.out_b})
        EXPECT_NE(out->find(" delay=4 "), std::string::npos) << lines_with(*out, " delay=").size() << *out;
    // The server's own record of the report, for the room: loopback is always a direct path.
    EXPECT_NE(run.server_log.find("{\"record\":\"path_report\","), std::string::npos) << run.server_log;
    EXPECT_NE(run.server_log.find("\"lobby_id\":\"L1\",\"path\":\"direct\"}"), std::string::npos) << run.server_log;
}

// Everything before the launch: the two identities, the locked room, the join, the chat line and
// both ready.
void expect_room(const PairRun& run) {
    const std::string& log = run.server_log;
    EXPECT_NE(run.out_a.find("psx_lobby: hello as \"Ann\" for game \"Demo\""), std::string::npos) << run.out_a;
    EXPECT_NE(run.out_b.find("psx_lobby: hello as \"Bob\" for game \"Demo\""), std::string::npos) << run.out_b;
    EXPECT_NE(log.find("\"session\":\"sess-p7-"), std::string::npos) << log;
    EXPECT_NE(log.find("\"session\":\"sess-p8-"), std::string::npos) << log;
    EXPECT_NE(log.find("\"op\":\"create\",\"name\":\"Ann's Lobby\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"password\":\"pw1\""), std::string::npos) << log;
    EXPECT_NE(log.find(":" + std::to_string(run.port) + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"op\":\"join\",\"lobby_id\":\"L1\",\"password\":\"pw1\""), std::string::npos) << log;
    // Both sent their disc's fingerprint, the same one.
    for (const char* op : {"create", "join"}) {
        const std::vector<std::string> sent = lines_with(log, std::string("\"op\":\"") + op + "\"");
        ASSERT_EQ(sent.size(), 1u) << log;
        const size_t at = sent[0].find("\"disc_fp\":\"");
        ASSERT_NE(at, std::string::npos) << sent[0];
        EXPECT_EQ(sent[0].find('"', at + 11), at + 11 + 64) << sent[0];
    }
    EXPECT_NE(log.find("\"op\":\"chat\",\"text\":\"hello from Bob\""), std::string::npos) << log;
    EXPECT_NE(run.trace_a.find("lobby_chat_line_0 "), std::string::npos) << run.trace_a;
    // Only the host can kick, and only the guest: every other kick square is drawn disabled.
    EXPECT_EQ(trace_enabled(run.trace_a, "lobby_kick_0"), 0) << run.trace_a;
    EXPECT_EQ(trace_enabled(run.trace_a, "lobby_kick_1"), 1) << run.trace_a;
    EXPECT_EQ(trace_enabled(run.trace_b, "lobby_kick_0"), 0) << run.trace_b;
    EXPECT_EQ(trace_enabled(run.trace_b, "lobby_kick_1"), 0) << run.trace_b;
    EXPECT_GE(lines_with(log, "\"op\":\"set_ready\",\"ready\":true").size(), 2u) << log;
    EXPECT_NE(log.find("\"op\":\"start\""), std::string::npos) << log;
    EXPECT_EQ(run.out_b.find("Lobby error"), std::string::npos) << run.out_b;
}

TEST(OnlineLauncherRun, SignedInPlayersMeetInAPasswordRoomChatAndStartAMatchOverUdp) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    // A "launch" of transport host without "relay_via": the games meet at the room's endpoints.
    const PairRun run = run_pair({"--transport", "host", "--relay-via", "off"});
    expect_room(run);
    expect_latency(run);
    // This server has no TURN: each side is refused once at sign-in and the waiting room does not ask
    // again on every pump.
    for (const std::string* out : {&run.out_a, &run.out_b})
        EXPECT_LE(lines_with(*out, "psx_lobby: turn_credentials failed (not_configured)").size(), 2u) << *out;
    EXPECT_NE(run.out_a.find("bind=127.0.0.1:" + std::to_string(run.port)), std::string::npos) << run.out_a;
    EXPECT_NE(run.out_b.find("peer=127.0.0.1:" + std::to_string(run.port)), std::string::npos) << run.out_b;
    EXPECT_NE(run.out_a.find("psx_netplay: started transport=lan slot=0"), std::string::npos) << run.out_a;
    EXPECT_NE(run.out_b.find("psx_netplay: started transport=lan slot=1"), std::string::npos) << run.out_b;
    expect_lockstep(run);
}

// The room's default match settings (relay host, relay via ICE): the games take over the waiting
// room's connected host-ICE agents, with the server handing out credentials of a coturn on loopback.
TEST(OnlineLauncherRun, HostRelayOverIceAdoptsTheWaitingRoomAgents) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    qnet_test::TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    const PairRun run = run_pair({"--transport", "host"}, turn.port);
    expect_room(run);
    expect_latency(run);
    for (const std::string* out : {&run.out_a, &run.out_b}) {
        EXPECT_NE(out->find("psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP "
                            "bind, no dial)"),
                  std::string::npos)
            << *out;
        EXPECT_EQ(out->find("turn_credentials failed"), std::string::npos) << *out;
    }
    EXPECT_NE(run.out_a.find("psx_netplay: started transport=ice_hub slot=0"), std::string::npos) << run.out_a;
    EXPECT_NE(run.out_b.find("psx_netplay: started transport=ice_hub slot=1"), std::string::npos) << run.out_b;
    EXPECT_NE(run.server_log.find("\"op\":\"path_report\",\"path\":\"direct\""), std::string::npos) << run.server_log;
    // The guest's seat shows its link being made until the link is up, on the host's page and on the
    // guest's own, and "Connected" only then (a_room.png shows it up).
    for (const std::string* out : {&run.out_a, &run.out_b}) {
        const std::vector<std::string> said = lines_with(*out, "[launcher] seat 2: ");
        ASSERT_FALSE(said.empty()) << *out;
        EXPECT_NE(said.front().find("(link being made)"), std::string::npos) << said.front();
        EXPECT_EQ(said.back(), "[launcher] seat 2: Connected (link up)") << *out;
        for (const std::string& line : said) {
            if (line.find(": Connected ") != std::string::npos) {
                EXPECT_NE(line.find("(link up)"), std::string::npos) << line;
            }
        }
    }
    expect_lockstep(run);
}

// A "launch" of transport ice: the games connect peer to peer, signalling through the lobby server.
TEST(OnlineLauncherRun, IceLaunchConnectsThePlayersPeerToPeer) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    qnet_test::TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    const PairRun run = run_pair({"--transport", "ice"}, turn.port);
    expect_room(run);
    expect_latency(run);
    for (const std::string* out : {&run.out_a, &run.out_b}) {
        EXPECT_NE(out->find("psx_lobby: launch transport=ice (peer-to-peer, signalled over the lobby)"),
                  std::string::npos)
            << *out;
        EXPECT_NE(out->find("psx_netplay: lobby launch transport=ice \xE2\x80\x94 ICE peer-to-peer"), std::string::npos)
            << *out;
    }
    EXPECT_NE(run.out_a.find("psx_netplay: started transport=ice slot=0"), std::string::npos) << run.out_a;
    EXPECT_NE(run.out_b.find("psx_netplay: started transport=ice slot=1"), std::string::npos) << run.out_b;
    // Signals crossed the server after the start: the match's own ICE exchange.
    const size_t start = run.server_log.find("\"op\":\"start\"");
    ASSERT_NE(start, std::string::npos);
    EXPECT_NE(run.server_log.find("\"op\":\"signal\"", start), std::string::npos) << run.server_log;
    expect_lockstep(run);
}

// A match that may only go through the relay, whose TURN server does not answer: each game stops
// waiting for the link as soon as the relay is known to be missing, and its launcher says why.
TEST(OnlineLauncherRun, AnUnreachableRelayEndsAForcedRelayMatchWithASentence) {
    if (!testsupport::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    const std::string said =
        "[launcher] netplay status: The match could not start: the relay (TURN) server did not answer, and this match "
        "goes through the relay only.";
    PairEnd end;
    end.until = said;
    end.count = 1;
    end.stamped = {"psx_netplay: FORCE_TURN", said};
    // The server hands out credentials of a TURN port nobody listens on.
    const PairRun run = run_pair({"--transport", "ice"}, qnet_test::free_udp_port(), {"PSX_NET_FORCE_TURN=1"}, end);
    const struct {
        const std::string& out;
        const std::vector<long long>& stamps;
    } sides[] = {{run.out_a, run.stamps_a}, {run.out_b, run.stamps_b}};
    for (const auto& side : sides) {
        EXPECT_NE(side.out.find("qnet_ice: relay-only agent failed: TURN server 127.0.0.1:"), std::string::npos)
            << side.out;
        EXPECT_NE(side.out.find("netplay link failed (the TURN server gave no relay)"), std::string::npos) << side.out;
        EXPECT_EQ(side.out.find("netplay link stall timeout"), std::string::npos) << side.out;
        // From the match's start to the sentence on the player's screen: seconds, not the link stall limit.
        ASSERT_GE(side.stamps[0], 0) << side.out;
        ASSERT_GE(side.stamps[1], 0) << side.out;
        EXPECT_LE(side.stamps[1] - side.stamps[0], 10000) << side.out;
    }
    EXPECT_GT(launcher_run::trace_rect(run.trace_a, "netplay_status")[2], 0) << run.trace_a;
}

}  // namespace
