// ICE agents over libnice on 127.0.0.1: signalling between two agents, data both ways, the receive
// ring, relay-only mode through a private coturn, and the candidate and description texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "netplay/qnet/qnet_ice.h"
#include "qnet_ice_test_support.h"
#include "qnet_turn_server.h"

namespace {

using namespace qnet_test;

// Two agents joined in memory by their signal boxes. The agents hold pointers to box_a and box_b,
// so a Pair must not be copied or moved. The destructor body ends both agents while the boxes
// still exist.
struct Pair {
    SignalBox box_a, box_b;
    QNetIceAgent* a = nullptr;
    QNetIceAgent* b = nullptr;
    // Signal types as the receiving side got them, to compare with the types each box saw emitted.
    std::set<uint32_t> pushed_a, pushed_b;
    Pair(QNetIceConfig offer, QNetIceConfig answer) {
        a = qnet_ice_agent_create(&offer, collect_signal, &box_a);
        b = qnet_ice_agent_create(&answer, collect_signal, &box_b);
    }
    ~Pair() {
        qnet_ice_agent_destroy(a);
        qnet_ice_agent_destroy(b);
    }
    // Polls first and delivers afterwards, so a signal that appears during the poll crosses over
    // in the same step. The recorded type is the one after deliver() has turned it round: what one
    // side emits as 1 or 3 reaches the other as 2 or 4, while 5 stays 5.
    void step() {
        qnet_ice_agent_poll(a);
        qnet_ice_agent_poll(b);
        deliver(box_a, [&](const QNetSignal& s) { pushed_b.insert(s.type), qnet_ice_agent_push_signal(b, &s); });
        deliver(box_b, [&](const QNetSignal& s) { pushed_a.insert(s.type), qnet_ice_agent_push_signal(a, &s); });
    }
    // Returns false at once when either agent cannot start gathering; otherwise steps both until
    // they are completed or the time is up.
    bool connect(int ms) {
        if (qnet_ice_agent_start_gathering(a) != 0 || qnet_ice_agent_start_gathering(b) != 0) return false;
        return wait_until(
            [&] {
                return qnet_ice_agent_state(a) == QNET_ICE_COMPLETED && qnet_ice_agent_state(b) == QNET_ICE_COMPLETED;
            },
            ms, [&] { step(); });
    }
};

// Sends count numbered datagrams and checks each arrives once with its bytes intact.
void exchange(QNetIceAgent* from, QNetIceAgent* to, int count, size_t size) {
    std::vector<int> seen(size_t(count), 0);
    int received = 0;
    // Empties the receive ring of the target. A failed ASSERT in here leaves just the lambda, so
    // exchange() itself goes on, with the failure recorded.
    auto drain = [&] {
        uint8_t buf[2048];
        size_t n = 0;
        while (qnet_ice_agent_recv(to, buf, sizeof buf, &n) == 0) {
            ASSERT_EQ(n, size);
            // The first two bytes carry the index, low byte first. Every later byte is index +
            // position modulo 256, so damaged or mixed-up datagrams do not match.
            const int index = buf[0] | (buf[1] << 8);
            ASSERT_LT(index, count);
            for (size_t i = 2; i < n; ++i) ASSERT_EQ(buf[i], uint8_t(index + i)) << index;
            ++seen[size_t(index)];
            ++received;
        }
    };
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> d(size);
        d[0] = uint8_t(i), d[1] = uint8_t(i >> 8);
        for (size_t k = 2; k < size; ++k) d[k] = uint8_t(i + int(k));
        ASSERT_EQ(qnet_ice_agent_send(from, d.data(), d.size()), int(size));
        // Keeps the sender from outrunning the 256-entry ring. After every 64th send it waits
        // until at most 16 are outstanding: at i = 63 at least 48 must have arrived. About 80 can
        // then be waiting before the next check.
        if (i % 64 == 63) wait_until([&] { return received > i - 16; }, 1000, drain);
    }
    wait_until([&] { return received >= count; }, 3000, drain);
    // Exactly 1 catches a duplicate as well as a loss.
    for (int i = 0; i < count; ++i) EXPECT_EQ(seen[size_t(i)], 1) << i;
    EXPECT_EQ(qnet_ice_agent_recv_drops(to), 0u);
}

TEST(QNetIceAgent, TwoLoopbackAgentsSignalConnectAndCarryData) {
    // Started before the agents exist, because the log of the selected candidates is checked at
    // the end.
    testing::internal::CaptureStderr();
    Pair p(loopback_config(1), loopback_config(0));
    ASSERT_NE(p.a, nullptr);
    ASSERT_NE(p.b, nullptr);
    const uint8_t early[4] = {1, 2, 3, 4};
    // Nothing can be sent before a connection exists; the call fails and does not queue the data.
    EXPECT_EQ(qnet_ice_agent_send(p.a, early, 4), -1);
    ASSERT_TRUE(p.connect(10000)) << qnet_ice_state_name(qnet_ice_agent_state(p.a)) << " / "
                                  << qnet_ice_state_name(qnet_ice_agent_state(p.b));
    // Both sides may complete while signals are still waiting in a box. These steps let the
    // remaining ones cross before the sets of types are compared.
    for (int i = 0; i < 20; ++i) p.step();
    const std::set<uint32_t> emitted_a(p.box_a.emitted_types.begin(), p.box_a.emitted_types.end());
    const std::set<uint32_t> emitted_b(p.box_b.emitted_types.begin(), p.box_b.emitted_types.end());
    EXPECT_EQ(emitted_a, (std::set<uint32_t>{1, 3, 5}));
    EXPECT_EQ(emitted_b, (std::set<uint32_t>{1, 3, 5}));
    EXPECT_EQ(p.pushed_a, (std::set<uint32_t>{2, 4, 5}));
    EXPECT_EQ(p.pushed_b, (std::set<uint32_t>{2, 4, 5}));
    // The description must leave first, ahead of the candidates and the final signal.
    EXPECT_EQ(p.box_a.emitted_types.front(), 1u);

    exchange(p.a, p.b, 1000, 300);
    exchange(p.b, p.a, 1000, 300);

    char path[16], local[96], remote[96];
    qnet_ice_agent_selected_info(p.a, path, sizeof path, local, sizeof local, remote, sizeof remote);
    EXPECT_STREQ(path, "host");
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
    // Address buffers that are not wanted may be null with size 0.
    qnet_ice_agent_selected_info(p.b, path, sizeof path, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(path, "host");
    const std::string log = testing::internal::GetCapturedStderr();
    size_t first = log.find("qnet_ice: selected candidates\n  local:  a=candidate:");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("\n  remote: a=candidate:", first), std::string::npos) << log;
    // Searching from just past the first match finds the other agent's entry instead of the same
    // one again.
    EXPECT_NE(log.find("qnet_ice: selected candidates", first + 10), std::string::npos) << "both agents log";
}

TEST(QNetIceAgent, AFullReceiveRingKeepsTheNewest256) {
    Pair p(loopback_config(1), loopback_config(0));
    ASSERT_TRUE(p.connect(10000));
    // Nobody reads from b during the loop, so its ring must overflow: 300 datagrams for 256 places
    // push out the 44 oldest, numbers 0 to 43.
    for (int i = 0; i < 300; ++i) {
        const uint8_t d[2] = {uint8_t(i), uint8_t(i >> 8)};
        ASSERT_EQ(qnet_ice_agent_send(p.a, d, 2), 2);
        // Paced so the kernel's socket buffer never overflows: only the agent's own ring may drop.
        if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wait_until([&] { return qnet_ice_agent_recv_drops(p.b) >= 44; }, 3000);
    // The wait above ends at 44 drops or more. The pause gives a surplus drop time to show before
    // the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(qnet_ice_agent_recv_drops(p.b), 44u);
    uint8_t buf[8];
    size_t n = 0;
    uint64_t at = 0;
    // Number 44 is the oldest one kept, and the rest must follow in order up to 299.
    int expected = 44;
    while (qnet_ice_agent_recv_at(p.b, buf, sizeof buf, &n, &at) == 0) {
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(buf[0] | (buf[1] << 8), expected);
        EXPECT_GT(at, 0u);
        ++expected;
    }
    EXPECT_EQ(expected, 300);
    // The read that finds the ring empty also sets the length to 0.
    EXPECT_EQ(n, 0u);
}

TEST(QNetIceAgent, RelayOnlyThroughCoturn) {
    TurnServer turn;
    std::string why;
    // Without a TURN server that starts, the test is skipped and gives the reason; it does not
    // fail.
    if (!turn.start(&why)) GTEST_SKIP() << why;
    QNetIceConfig offer = relay_only_config(1, turn.port, TurnServer::kUser, TurnServer::kPassword);
    QNetIceConfig answer = offer;
    // The answering side differs from the offer in this one setting; both use the same TURN server
    // and login.
    answer.gather_at_once = 0;
    testing::internal::CaptureStderr();
    {
        // The inner block ends both agents before the captured log is read, and while the TURN
        // server is still running.
        Pair p(offer, answer);
        ASSERT_TRUE(p.connect(15000));
        for (int i = 0; i < 20; ++i) p.step();
        for (QNetIceAgent* agent : {p.a, p.b}) {
            char path[16];
            qnet_ice_agent_selected_info(agent, path, sizeof path, nullptr, 0, nullptr, 0);
            EXPECT_STREQ(path, "relay");
            // Checked for both sides: the selected path is a relay and the agent was set to allow
            // nothing else.
            EXPECT_TRUE(qnet_ice_agent_is_force_relay(agent));
        }
        exchange(p.a, p.b, 100, 200);
        exchange(p.b, p.a, 100, 200);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // The escaped bytes are a dash in UTF-8. The space after \x94 matters, because a hex escape
    // swallows every hex digit that follows it.
    EXPECT_NE(log.find("qnet_ice: force_relay \xE2\x80\x94 strip non-relay from SDP/trickle ("), std::string::npos)
        << log;
}

// Every description and candidate line that leaves a relay-only agent names a relay candidate.
TEST(QNetIceAgent, RelayOnlySignalsCarryOnlyRelayCandidates) {
    TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    QNetIceConfig offer = relay_only_config(1, turn.port, TurnServer::kUser, TurnServer::kPassword);
    QNetIceConfig answer = offer;
    answer.gather_at_once = 0;
    SignalBox box_a, box_b;
    std::vector<QNetSignal> seen;
    QNetIceAgent* a = qnet_ice_agent_create(&offer, collect_signal, &box_a);
    QNetIceAgent* b = qnet_ice_agent_create(&answer, collect_signal, &box_b);
    ASSERT_EQ(qnet_ice_agent_start_gathering(a), 0);
    ASSERT_EQ(qnet_ice_agent_start_gathering(b), 0);
    int relay_candidates = 0;
    const bool done = wait_until(
        [&] { return qnet_ice_agent_state(a) == QNET_ICE_COMPLETED && qnet_ice_agent_state(b) == QNET_ICE_COMPLETED; },
        15000, [&] {
            qnet_ice_agent_poll(a);
            qnet_ice_agent_poll(b);
            // Copied before deliver() passes them on, so seen keeps the types as emitted, where 3
            // is a single candidate.
            for (const QNetSignal& s : box_a.out) seen.push_back(s);
            for (const QNetSignal& s : box_b.out) seen.push_back(s);
            deliver(box_a, [&](const QNetSignal& s) { qnet_ice_agent_push_signal(b, &s); });
            deliver(box_b, [&](const QNetSignal& s) { qnet_ice_agent_push_signal(a, &s); });
        });
    // EXPECT and not ASSERT, so the signals are still examined and both agents destroyed when
    // connecting fails.
    EXPECT_TRUE(done);
    for (const QNetSignal& s : seen) {
        std::string text(s.text);
        size_t at = 0;
        // Looks at every candidate in the text, since a description can contain several. The step
        // of 10 is the length of "candidate:".
        while ((at = text.find("candidate:", at)) != std::string::npos) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
            // Adds 1 for a separately sent candidate. Those inside descriptions are checked but
            // not counted.
            relay_candidates += s.type == 3;
            at += 10;
        }
    }
    // Without this, a run that emitted no candidates would pass the loop above unnoticed.
    EXPECT_GT(relay_candidates, 0);
    qnet_ice_agent_destroy(a);
    qnet_ice_agent_destroy(b);
}

// A TURN server that binds but answers late (frozen right after start, like a slow path to a real
// one): a relay-only agent waits past libnice's usual 2 s for its allocation, and once the wait is
// over it fails, says which server, and stays failed.
TEST(QNetIceAgent, RelayOnlyWaitsForASlowTurnAllocationThenFails) {
    // 2500 ms lies past libnice's usual 2 s, so the first case passes only if the agent waits
    // longer. In the second case the server stays frozen until the agent is gone.
    const struct {
        int resume_ms;  // -1: never answers
    } cases[] = {{2500}, {-1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.resume_ms);
        TurnServer turn;
        std::string why;
        if (!turn.start(&why)) GTEST_SKIP() << why;
        // A stopped process keeps its sockets bound, so requests are queued by the system and not
        // refused. To the agent that looks like a slow server.
        ASSERT_EQ(kill(turn.pid, SIGSTOP), 0);
        QNetIceConfig c = relay_only_config(1, turn.port, TurnServer::kUser, TurnServer::kPassword);
        SignalBox box;
        testing::internal::CaptureStderr();
        QNetIceAgent* a = qnet_ice_agent_create(&c, collect_signal, &box);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(qnet_ice_agent_start_gathering(a), 0);
        // Measured in real time from the start of gathering; the resume moment is counted from
        // here.
        const auto started = std::chrono::steady_clock::now();
        auto since = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count();
        };
        bool resumed = false;
        const bool ended = wait_until(
            [&] {
                // Gathering has ended when the agent fails or emits signal 5, whichever comes
                // first.
                return qnet_ice_agent_state(a) == QNET_ICE_FAILED ||
                       std::find(box.emitted_types.begin(), box.emitted_types.end(), 5u) != box.emitted_types.end();
            },
            12000, [&] {
                // Wakes the server once. If kill() fails, resumed stays false and the next step
                // tries again.
                if (k.resume_ms >= 0 && !resumed && since() >= k.resume_ms) resumed = kill(turn.pid, SIGCONT) == 0;
                qnet_ice_agent_poll(a);
            });
        const long long took = since();
        // About 100 ms of further polling before the state is read, so a failure that did not last
        // would show.
        for (int i = 0; i < 20; ++i) qnet_ice_agent_poll(a), std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int state = qnet_ice_agent_state(a);
        qnet_ice_agent_destroy(a);
        // In the second case the server is still stopped here and has to run again. For a server
        // already running the signal changes nothing.
        kill(turn.pid, SIGCONT);
        const std::string log = testing::internal::GetCapturedStderr();
        // Asserted after the agent is destroyed and the server resumed, so a failure here leaves
        // nothing frozen behind.
        ASSERT_TRUE(ended) << qnet_ice_state_name(state) << "\n" << log;
        std::printf("turn resumed at %d ms: gathering ended after %lld ms in state %s\n", k.resume_ms, took,
                    qnet_ice_state_name(state));
        const std::string line =
            "qnet_ice: relay-only agent failed: TURN server 127.0.0.1:" + std::to_string(turn.port) +
            " gave no relay candidate (allocation timed out or was refused)\n";
        const int candidates = int(std::count(box.emitted_types.begin(), box.emitted_types.end(), 3u));
        if (k.resume_ms >= 0) {
            // An allocation answered after 2.5 s must still yield a relay candidate, and the
            // failure line must not appear.
            EXPECT_NE(state, QNET_ICE_FAILED);
            EXPECT_GT(candidates, 0);
            EXPECT_EQ(log.find(line), std::string::npos) << log;
        } else {
            EXPECT_EQ(state, QNET_ICE_FAILED);
            EXPECT_EQ(candidates, 0);
            // The log has to name the server and its port, but neither the user name nor the
            // password may show up in it.
            EXPECT_NE(log.find(line), std::string::npos) << log;
            EXPECT_EQ(log.find(TurnServer::kPassword), std::string::npos) << log;
            EXPECT_EQ(log.find(TurnServer::kUser), std::string::npos) << log;
        }
    }
}

// Whether a UDP socket on 127.0.0.1 holds the port (the TURN server's relay end of an allocation).
bool loopback_udp_port_bound(int port) {
    // Linux only. If the file cannot be opened, no line is read and the answer is false.
    std::ifstream f("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof local, " 0100007F:%04X ", port);
    for (std::string line; std::getline(f, line);)
        if (line.find(local) != std::string::npos) return true;
    return false;
}

// The relay port of the first relay candidate among the signals, or 0.
int relay_port(const std::vector<QNetSignal>& seen) {
    for (const QNetSignal& s : seen) {
        if (s.type != 3 || !std::strstr(s.text, " typ relay")) continue;
        std::istringstream words(s.text);
        std::string word[6];
        for (std::string& w : word) words >> w;
        return std::atoi(word[5].c_str());
    }
    return 0;
}

// An agent that holds a relay gives it back when it ends, and an end is never held by a TURN
// server that stopped answering (a player quitting over a dead link).
TEST(QNetIceAgent, EndingGivesTheRelayBackWithoutWaitingOnASilentServer) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent server" : "answering server");
        TurnServer turn;
        std::string why;
        if (!turn.start(&why)) GTEST_SKIP() << why;
        QNetIceConfig c = relay_only_config(1, turn.port, TurnServer::kUser, TurnServer::kPassword);
        SignalBox box;
        std::vector<QNetSignal> seen;
        testing::internal::CaptureStderr();
        QNetIceAgent* a = qnet_ice_agent_create(&c, collect_signal, &box);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(qnet_ice_agent_start_gathering(a), 0);
        int port = 0;
        // The condition also stores the port, which stays set for the checks after the wait. It
        // remains 0 if no relay candidate came in time.
        wait_until([&] { return (port = relay_port(seen)) != 0; }, 10000,
                   [&] {
                       qnet_ice_agent_poll(a);
                       // The signals go to no other agent; they are collected just to find the
                       // relay port in them.
                       seen.insert(seen.end(), box.out.begin(), box.out.end());
                       box.out.clear();
                   });
        // Read while the agent still holds the relay, but asserted further down, so that the agent
        // is destroyed and the server resumed even when this is false.
        const bool allocated = port && loopback_udp_port_bound(port);
        if (silent) kill(turn.pid, SIGSTOP);
        // Times the destroy call alone. With a frozen server it has to return within a second and
        // not wait for the reply to the give-back.
        const auto started = std::chrono::steady_clock::now();
        qnet_ice_agent_destroy(a);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Must come before the last check: a frozen server cannot release the port, whatever the
        // agent has sent.
        kill(turn.pid, SIGCONT);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(allocated) << port;
        if (silent) {
            EXPECT_LT(took.count(), 1000);
        }
        // An allocation nobody gave back would hold its relay port for ten minutes; one whose server
        // fell silent is given back by the agent's thread once the server answers again.
        EXPECT_TRUE(wait_until([&] { return !loopback_udp_port_bound(port); }, 5000)) << port;
    }
}

TEST(QNetIceAgent, ForceRelayWithoutTurnWarnsAndStillCreates) {
    testing::internal::CaptureStderr();
    QNetIceConfig c = loopback_config(1);
    c.force_relay = 1;
    QNetIceAgent* a = qnet_ice_agent_create(&c, nullptr, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(log.find("qnet_ice: force_relay set but no TURN server in QNetIceConfig \xE2\x80\x94 agent created "
                       "without relay\n"),
              std::string::npos)
        << log;
    // A host candidate pushed into a relay-only agent is neither counted nor used.
    QNetSignal s{4, 0, 255, "a=candidate:1 1 UDP 2130706431 192.168.1.7 5000 typ host"};
    qnet_ice_agent_push_signal(a, &s);
    EXPECT_EQ(qnet_ice_agent_remote_only_private(a), 0);
    // Refused: this agent is already limited to relays and has no TURN server to restart with.
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(a), -1);
    qnet_ice_agent_destroy(a);
}

TEST(QNetIceAgent, PrivateRemotesAndTheOneRelayRestart) {
    QNetIceConfig c = loopback_config(0);
    c.turn_host = "127.0.0.1";
    c.turn_port = 9;
    c.turn_user = "u";
    c.turn_password = "p";
    QNetIceAgent* a = qnet_ice_agent_create(&c, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(qnet_ice_agent_has_turn(a));
    // No remote candidates at all is not the same as private ones only, so the answer is 0.
    EXPECT_EQ(qnet_ice_agent_remote_only_private(a), 0);
    QNetSignal s{4, 0, 255, "a=candidate:1 1 UDP 2130706431 192.168.1.7 5000 typ host"};
    qnet_ice_agent_push_signal(a, &s);
    // This candidate comes without the "a=" prefix, and both forms are accepted.
    std::snprintf(s.text, sizeof s.text, "candidate:2 1 UDP 2130706431 10.0.0.3 5001 typ host");
    qnet_ice_agent_push_signal(a, &s);
    EXPECT_EQ(qnet_ice_agent_remote_only_private(a), 1);
    std::snprintf(s.text, sizeof s.text, "a=candidate:3 1 UDP 1694498815 100.64.0.9 5002 typ srflx raddr 0.0.0.0 rport 0");
    qnet_ice_agent_push_signal(a, &s);
    EXPECT_EQ(qnet_ice_agent_remote_only_private(a), 0);
    // Frozen on purpose, so the restart has to thaw the agent as well as limit it to relays.
    qnet_ice_agent_freeze(a);
    EXPECT_TRUE(qnet_ice_agent_is_frozen(a));
    testing::internal::CaptureStderr();
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(a), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("qnet_ice: auto TURN fallback"), std::string::npos);
    EXPECT_FALSE(qnet_ice_agent_is_frozen(a));
    EXPECT_TRUE(qnet_ice_agent_is_force_relay(a));
    EXPECT_TRUE(qnet_ice_agent_relay_fallback_done(a));
    EXPECT_EQ(qnet_ice_agent_remote_only_private(a), 0);
    // The fallback is available once per agent; a second request is refused and the agent stays
    // relay-only.
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(a), -1);
    qnet_ice_agent_destroy(a);
}

TEST(QNetIceText, CandidateTypesPathsAndAddresses) {
    struct {
        const char* line;
        const char* type;
        int is_public;
    } cases[] = {
        {"a=candidate:1 1 UDP 2130706431 192.168.1.7 5000 typ host", "host", 0},
        {"candidate:1 1 UDP 2130706431 10.0.0.3 5000 typ host", "host", 0},
        {"a=candidate:1 1 UDP 1 172.31.2.2 5000 typ srflx raddr 0.0.0.0 rport 0", "srflx", 0},
        {"a=candidate:1 1 UDP 1 172.32.2.2 5000 typ prflx", "prflx", 1},
        {"a=candidate:1 1 UDP 1 169.254.3.3 5000 typ relay raddr 1.2.3.4 rport 9", "relay", 0},
        {"a=candidate:1 1 UDP 1 100.64.0.9 5000 typ srflx", "srflx", 1},
        {"a=candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "host", 0},
        {"a=candidate:1 1 UDP 1 256.1.1.1 5000 typ host", "host", -1},
        {"a=candidate:1 1 UDP 1 fe80::1 5000 typ host", "host", -1},
        {"a=candidate:1 1 UDP 1 host.example 5000", "unknown", -1},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(qnet_ice_candidate_type(c.line), c.type) << c.line;
        EXPECT_EQ(qnet_ice_candidate_address_public(c.line), c.is_public) << c.line;
    }
    const char* srflx = "a=candidate:1 1 UDP 1 8.8.8.8 5000 typ srflx";
    const char* host = "a=candidate:1 1 UDP 1 8.8.4.4 5000 typ host";
    const char* relay = "a=candidate:1 1 UDP 1 1.1.1.1 5000 typ relay";
    // The path is named from both ends: a host end outranks a server-reflexive one, and a relay
    // end also does. One empty side leaves the other to decide, and two empty sides give
    // "unknown".
    EXPECT_STREQ(qnet_ice_path_type(srflx, host), "host");
    EXPECT_STREQ(qnet_ice_path_type(relay, srflx), "relay");
    EXPECT_STREQ(qnet_ice_path_type(host, ""), "host");
    EXPECT_STREQ(qnet_ice_path_type("", ""), "unknown");
    EXPECT_STREQ(qnet_ice_state_name(4), "completed");
    // A number outside the known states gives a name too, so the result can always be printed.
    EXPECT_STREQ(qnet_ice_state_name(6), "unknown");
}

TEST(QNetIceText, RelayOnlyDescriptions) {
    char out[4096];
    // Covers all three line endings (\r\n, \n and a lone \r) and candidates that are indented or
    // lack "a=". Non-relay candidate lines vanish entirely, the blank line stays, each ending
    // becomes \n, and the last line gains one.
    ASSERT_EQ(qnet_ice_strip_non_relay("v=0\r\na=ice-ufrag:x\r\n\r\n  a=candidate:1 1 UDP 1 1.2.3.4 5 typ host\r\n"
                                       "a=candidate:2 1 UDP 1 1.2.3.4 6 typ relay raddr 0.0.0.0 rport 0\n"
                                       "\tcandidate:3 1 UDP 1 1.2.3.4 7 typ srflx\rm=application",
                                       out, sizeof out),
              0);
    EXPECT_STREQ(out, "v=0\na=ice-ufrag:x\n\na=candidate:2 1 UDP 1 1.2.3.4 6 typ relay raddr 0.0.0.0 rport 0\nm=application\n");
    // A description whose stripped form passes 4094 bytes is refused (the caller sends it unstripped).
    std::string big;
    while (big.size() < 4200) big += "a=ice-options:trickle-and-some-padding-text\n";
    // 96 lines of 44 bytes make 4224. None is a candidate, so nothing is removed and the result
    // stays above the limit.
    EXPECT_EQ(qnet_ice_strip_non_relay(big.c_str(), out, sizeof out), -1);
}

}  // namespace
