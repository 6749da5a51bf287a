// Sessions over ICE on 127.0.0.1: hubs built and adopted, lockstep over agents, and the automatic
// relay fallback through a private coturn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_ice.h"
#include "qnet_ice_test_support.h"
#include "qnet_test_peers.h"
#include "qnet_turn_server.h"

namespace {

using namespace qnet_test;

// Keyed by the address each session passes back as its callback user pointer. session_emit finds a
// box only if that address is the Peer's own; any other key would quietly get a new, empty box
// that nobody delivers from.
std::map<const void*, SignalBox> g_boxes;

void session_emit(const QNetSignal* signal, void* user) { collect_signal(signal, &g_boxes[user]); }

std::unique_ptr<Peer> make_ice_peer(uint8_t seats, uint8_t slot) {
    auto p = make(seats, slot, 2);
    // Replaced on the session that make has already created, so this has to happen before a start
    // call sets up agents that emit signals.
    p->s->callbacks.emit_signal = session_emit;
    // Boxes outlive their peers, and a new Peer may be allocated at the address of a destroyed
    // one. Resetting the entry keeps undelivered signals of an earlier test out of this session.
    g_boxes[p.get()] = SignalBox{};
    return p;
}

// Carries every signal between a hub and its guests as the lobby does: a guest's go to the hub agent
// of its seat, the hub's to the guest its seat field names.
void carry(Peer& hub, const std::vector<Peer*>& guests) {
    // A hub signal whose seat matches no guest in the list is dropped.
    deliver(g_boxes[&hub], [&](const QNetSignal& s) {
        for (Peer* g : guests)
            if (qnet_session_local_slot(g->s) == s.seat) qnet_session_push_signal(g->s, &s);
    });
    for (Peer* g : guests)
        deliver(g_boxes[g], [&](const QNetSignal& s) {
            // A guest does not name itself in its signals: 255 stands where the seat would be. The
            // hub therefore learns the sender from the slot passed beside the signal, and uses it
            // to pick the agent.
            EXPECT_EQ(s.seat, 255);
            qnet_session_push_signal_from(hub.s, qnet_session_local_slot(g->s), &s);
        });
}

// Plays ticks 0 to ticks - 1 and expects the same published input everywhere. The peers must have
// published nothing before the call, since the size of published serves as the tick counter. A
// failed assertion here returns from this helper only, so the calling test goes on.
void run_lockstep(const std::vector<Peer*>& peers, uint32_t ticks) {
    for (uint32_t t = 0; t < ticks; ++t) {
        for (int i = 0; i < 400; ++i) {
            bool all = true;
            // The attempt stands left of "&& all" so that each peer tries to admit in every round,
            // even after another has failed; swapped, the first waiting peer would keep the later
            // ones from trying. The size check comes first so that a peer which has already
            // published tick t does not admit it again.
            for (Peer* p : peers) all = (p->published.size() > t || qnet_session_try_admit(p->s, t)) && all;
            if (all) break;
            for (Peer* p : peers) {
                // The clock moves once per peer, so a round with three peers is 3 ms of session
                // time, and 400 rounds give a tick at most 1200 ms.
                g_now += 1;
                qnet_session_pump(p->s);
            }
            // The injected clock does not move datagrams; they need real time to cross the
            // loopback.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Nobody advances until the round loop has ended for all peers, so no session runs ahead
        // of another by more than the tick being played.
        for (Peer* p : peers) {
            ASSERT_EQ(p->published.size(), t + 1) << t;
            qnet_session_advance(p->s);
        }
    }
    for (Peer* p : peers)
        for (size_t i = 0; i < ticks; ++i) EXPECT_EQ(p->published[i], peers[0]->published[i]) << i;
}

bool all_running(const std::vector<Peer*>& peers) {
    for (Peer* p : peers)
        if (!qnet_session_is_running(p->s)) return false;
    return true;
}

TEST(QNetSessionIce, HubMasks) {
    auto host = make_ice_peer(3, 0);
    QNetIceConfig c = loopback_config(1);
    // Both agents of the accepted mask below come from this one config, so the start has to
    // succeed with two agents even when a fixed port is asked for.
    c.local_port = 40000;
    // Bit n stands for seat n. 0x01 is the host's own seat, 0x100 would be seat 8, past the eight
    // agent places, and 0 leaves no guest. These refusals must leave the session able to start,
    // because the valid mask is tried on it next.
    EXPECT_EQ(qnet_session_start_ice_hub(host->s, &c, 0x01), -1);
    EXPECT_EQ(qnet_session_start_ice_hub(host->s, &c, 0x100), -1);
    EXPECT_EQ(qnet_session_start_ice_hub(host->s, &c, 0), -1);
    // 0x06 has bits 1 and 2 set, so agents are expected at seats 1 and 2 and nowhere else.
    ASSERT_EQ(qnet_session_start_ice_hub(host->s, &c, 0x06), 0);
    EXPECT_EQ(host->s->hub_mask, 0x06u);
    for (int seat = 0; seat < 8; ++seat) EXPECT_EQ(host->s->hub_agents[seat] != nullptr, seat == 1 || seat == 2) << seat;
    EXPECT_EQ(host->s->transport.kind, QNET_LINK_ICE_HUB);
    // Seat 3 is outside the mask and has no agent to take a signal.
    EXPECT_EQ(qnet_session_push_signal_from(host->s, 3, &g_boxes[host.get()].out.emplace_back()), -1);
    QNetSessionStats st;
    qnet_session_get_stats(host->s, &st);
    EXPECT_STREQ(st.path, "pending");
    EXPECT_EQ(qnet_session_is_running(host->s), 0);
}

TEST(QNetSessionIce, ThreeSessionsOverAnIceHubRunInLockstep) {
    auto host = make_ice_peer(3, 0), g1 = make_ice_peer(3, 1), g2 = make_ice_peer(3, 2);
    QNetIceConfig c = loopback_config(1);
    ASSERT_EQ(qnet_session_start_ice_hub(host->s, &c, 0x06), 0);
    ASSERT_EQ(qnet_session_start_ice(g1->s, &c), 0);
    ASSERT_EQ(qnet_session_start_ice(g2->s, &c), 0);
    const std::vector<Peer*> peers{host.get(), g1.get(), g2.get()};
    // Signals are carried in every step, not just once, so that those emitted later in the
    // negotiation also arrive.
    ASSERT_TRUE(wait_until([&] { return all_running(peers); }, 15000, [&] {
        carry(*host, {g1.get(), g2.get()});
        pump({host->s, g1->s, g2->s}, 1);
    }));
    EXPECT_EQ(qnet_session_ice_state(host->s), QNET_ICE_COMPLETED);
    EXPECT_TRUE(qnet_ice_agent_is_frozen(host->s->hub_agents[1]));
    QNetSessionStats st;
    qnet_session_get_stats(host->s, &st);
    // The hub reports one fixed word for all its links, while a guest, with a single agent,
    // reports the kind of route it got.
    EXPECT_STREQ(st.path, "hub");
    qnet_session_get_stats(g1->s, &st);
    EXPECT_STREQ(st.path, "host");
    // rfind from position 0 is a prefix test; the port after the colon varies.
    EXPECT_EQ(std::string(st.remote_address).rfind("127.0.0.1:", 0), 0u);
    // Each seat fills 9 bytes of a published tick, a length and 8 bytes of payload, so index 1 + 9
    // + 0 below is seat 1's first payload byte. With a delay of 2 it was sampled at tick 8: 8 * 3
    // + 100 = 124.
    run_lockstep(peers, 40);
    // Tick 10 carries all three seats' tick-8 samples.
    EXPECT_EQ(host->published[10].second[1 + 9 + 0], uint8_t(8 * 3 + 100));
}

// Two completed pairs of agents: the guests' ends go to guest sessions, the other ends to a hub.
TEST(QNetSessionIce, AdoptedAgentsCarryAMatch) {
    // The agents keep pointers to these boxes, so both live together in an array whose elements
    // never move.
    struct Link {
        SignalBox box_a, box_b;
        QNetIceAgent* a;
        QNetIceAgent* b;
    } links[2];
    for (Link& l : links) {
        QNetIceConfig offer = loopback_config(1), answer = loopback_config(0);
        l.a = qnet_ice_agent_create(&offer, collect_signal, &l.box_a);
        l.b = qnet_ice_agent_create(&answer, collect_signal, &l.box_b);
        ASSERT_EQ(qnet_ice_agent_start_gathering(l.a), 0);
        ASSERT_EQ(qnet_ice_agent_start_gathering(l.b), 0);
    }
    auto host = make_ice_peer(3, 0), g1 = make_ice_peer(3, 1), g2 = make_ice_peer(3, 2);
    // Not yet completed: refused.
    EXPECT_EQ(qnet_session_adopt_ice_agent(g1->s, links[0].a), -1);
    ASSERT_TRUE(wait_until(
        [&] {
            for (Link& l : links)
                if (qnet_ice_agent_state(l.a) != QNET_ICE_COMPLETED || qnet_ice_agent_state(l.b) != QNET_ICE_COMPLETED)
                    return false;
            return true;
        },
        10000, [&] {
            // No session owns the agents yet, so the test has to poll them and swap their signals
            // itself. After adoption, pumping the sessions is enough.
            for (Link& l : links) {
                qnet_ice_agent_poll(l.a);
                qnet_ice_agent_poll(l.b);
                deliver(l.box_a, [&](const QNetSignal& s) { qnet_ice_agent_push_signal(l.b, &s); });
                deliver(l.box_b, [&](const QNetSignal& s) { qnet_ice_agent_push_signal(l.a, &s); });
            }
        }));
    // One seat given twice must be refused as a whole: the mask stays 0 and neither agent is
    // frozen or disturbed, which lets the same agents be adopted properly below.
    const QNetIceHubEntry twice[2] = {{3, links[0].b}, {3, links[1].b}};
    EXPECT_EQ(qnet_session_start_ice_hub_adopt(host->s, twice, 2), -1);
    EXPECT_EQ(host->s->hub_mask, 0u);
    EXPECT_FALSE(qnet_ice_agent_is_frozen(links[0].b));
    EXPECT_EQ(qnet_ice_agent_state(links[1].b), QNET_ICE_COMPLETED);
    // The pairing matters: seat 1 gets the far end of the link that g1, in slot 1, adopts, and
    // seat 2 that of g2.
    const QNetIceHubEntry seats[2] = {{1, links[0].b}, {2, links[1].b}};
    ASSERT_EQ(qnet_session_start_ice_hub_adopt(host->s, seats, 2), 0);
    ASSERT_EQ(qnet_session_adopt_ice_agent(g1->s, links[0].a), 0);
    ASSERT_EQ(qnet_session_adopt_ice_agent(g2->s, links[1].a), 0);
    EXPECT_TRUE(qnet_ice_agent_is_frozen(links[0].a));
    EXPECT_TRUE(qnet_ice_agent_is_frozen(links[1].b));
    const std::vector<Peer*> peers{host.get(), g1.get(), g2.get()};
    // No signals are carried here, as the agents are already connected; only the session handshake
    // remains.
    ASSERT_TRUE(wait_until([&] { return all_running(peers); }, 5000, [&] { pump({host->s, g1->s, g2->s}, 1); }));
    run_lockstep(peers, 20);
}

TEST(QNetSessionIce, FallbackTimersFromTheEnvironment) {
    // A null pointer means the variable is unset, which differs from an empty string. The stall
    // time is taken at 2000 and 60000, but 1000, 60001 and the malformed "7x" fall back to 5000.
    // For the switch, "0", "00" and empty leave the fallback on, while "1" and "yes" disable it.
    struct Case {
        const char* stall;
        const char* off;
        uint64_t stall_ms;
        int disabled;
    } cases[] = {
        {nullptr, nullptr, 5000, 0}, {"1000", "0", 5000, 0}, {"60000", "", 60000, 0},
        {"60001", "1", 5000, 1},     {"7x", "yes", 5000, 1}, {"2000", "00", 2000, 0},
    };
    for (const Case& c : cases) {
        c.stall ? setenv("QNET_ICE_RELAY_FALLBACK_MS", c.stall, 1) : unsetenv("QNET_ICE_RELAY_FALLBACK_MS");
        c.off ? setenv("QNET_ICE_NO_RELAY_FALLBACK", c.off, 1) : unsetenv("QNET_ICE_NO_RELAY_FALLBACK");
        QNetIceFallbackTimers t;
        qnet_ice_fallback_timers(&t);
        EXPECT_EQ(t.stall_ms, c.stall_ms) << (c.stall ? c.stall : "unset");
        EXPECT_EQ(t.disabled, c.disabled) << (c.off ? c.off : "unset");
        // Neither variable touches these two timers.
        EXPECT_EQ(t.private_ms, 2500u);
        EXPECT_EQ(t.dead_ms, 6000u);
    }
    // The environment belongs to the whole process, and later tests count on the default 5000 ms
    // stall.
    unsetenv("QNET_ICE_RELAY_FALLBACK_MS");
    unsetenv("QNET_ICE_NO_RELAY_FALLBACK");
}

// A lone session whose agent has a TURN server but no peer: the stall fallback at 5 s, or none when
// QNET_ICE_NO_RELAY_FALLBACK turns it off.
TEST(QNetSessionIce, StallFallbackFollowsTheSwitch) {
    for (const char* off : {"0", "1"}) {
        setenv("QNET_ICE_NO_RELAY_FALLBACK", off, 1);
        auto guest = make_ice_peer(2, 1);
        QNetIceConfig c = loopback_config(1);
        c.turn_host = "127.0.0.1";
        // The test runs no server on this port. Only having a TURN server configured matters,
        // since the check is whether the fallback starts, not whether it connects.
        c.turn_port = 9;
        c.turn_user = "u";
        c.turn_password = "p";
        ASSERT_EQ(qnet_session_start_ice(guest->s, &c), 0);
        testing::internal::CaptureStderr();
        // Jumps the clock to 10 ms before the limit. The second pump then runs at exactly 5000 ms,
        // so the limit itself must already trigger the fallback.
        g_now += 4990;
        qnet_session_pump(guest->s);
        EXPECT_FALSE(qnet_ice_agent_relay_fallback_done(guest->s->ice_agent));
        g_now += 10;
        qnet_session_pump(guest->s);
        // The capture has to end in each pass, because gtest allows only one stderr capture at a
        // time.
        const std::string log = testing::internal::GetCapturedStderr();
        const bool on = off[0] == '0';
        EXPECT_EQ(qnet_ice_agent_relay_fallback_done(guest->s->ice_agent), on ? 1 : 0) << off;
        EXPECT_EQ(log.find("qnet_ice: TURN fallback after host/STUN stall (5000ms) \xE2\x80\x94 restarting force_relay\n") !=
                      std::string::npos,
                  on)
            << log;
    }
    unsetenv("QNET_ICE_NO_RELAY_FALLBACK");
}

// A relay-only session whose TURN server never answers its allocation reports the failed path
// within seconds instead of connecting until its caller gives up.
TEST(QNetSessionIce, RelayOnlyWithASilentTurnServerFails) {
    TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    // A stopped process keeps its socket open, so requests go unanswered instead of being rejected
    // as on a closed port.
    ASSERT_EQ(kill(turn.pid, SIGSTOP), 0);
    auto guest = make_ice_peer(2, 1);
    QNetIceConfig c = relay_only_config(1, turn.port, TurnServer::kUser, TurnServer::kPassword);
    testing::internal::CaptureStderr();
    ASSERT_EQ(qnet_session_start_ice(guest->s, &c), 0);
    EXPECT_EQ(qnet_session_ice_gave_up(guest->s), 0);
    const bool failed = wait_until([&] { return qnet_session_ice_state(guest->s) == QNET_ICE_FAILED; }, 12000,
                                   [&] { pump({guest->s}, 1); });
    QNetSessionStats st;
    qnet_session_get_stats(guest->s, &st);
    // Nothing is left to try: the relay was the only way.
    const int gave_up = qnet_session_ice_gave_up(guest->s);
    // The session is gone before the log is read, so its last output is captured too. The server
    // is resumed ahead of the first assertion that could return early and leave it stopped.
    guest.reset();
    kill(turn.pid, SIGCONT);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed) << log;
    EXPECT_STREQ(st.path, "failed");
    EXPECT_EQ(gave_up, 2);
    EXPECT_NE(log.find("qnet_ice: relay-only agent failed: TURN server 127.0.0.1:" + std::to_string(turn.port)),
              std::string::npos)
        << log;
}

TEST(QNetSessionIce, RelayFallbackWhenDirectChecksAreBlocked) {
    TurnServer turn;
    std::string why;
    if (!turn.start(&why)) GTEST_SKIP() << why;
    auto host = make_ice_peer(2, 0), guest = make_ice_peer(2, 1);
    QNetIceConfig c = loopback_config(1);
    c.turn_host = "127.0.0.1";
    c.turn_port = uint16_t(turn.port);
    c.turn_user = TurnServer::kUser;
    c.turn_password = TurnServer::kPassword;
    // Notes outlast a session, and one left by an earlier test would break the check below that
    // none exists yet.
    qnet_fallback_clear();
    testing::internal::CaptureStderr();
    ASSERT_EQ(qnet_session_start_ice(guest->s, &c), 0);
    // Blocked before any signal is delivered: only step carries them, so no direct check can
    // succeed first.
    qnet_ice_agent_test_block_direct(guest->s->ice_agent, 1);
    // The guest starts 100 ms ahead, so its 2500 ms timer runs out first. Its restart can then
    // reach the host before the host's own timer is due, which is why the log must show the host
    // adopting a peer's restart.
    g_now += 100;
    QNetIceConfig answer = c;
    answer.gather_at_once = 0;
    ASSERT_EQ(qnet_session_start_ice(host->s, &answer), 0);
    qnet_ice_agent_test_block_direct(host->s->ice_agent, 1);
    // Back to the moment the guest started, from which its timer counts.
    const uint64_t start = g_now - 100;
    auto step = [&] {
        deliver(g_boxes[guest.get()], [&](const QNetSignal& s) { qnet_session_push_signal(host->s, &s); });
        deliver(g_boxes[host.get()], [&](const QNetSignal& s) { qnet_session_push_signal(guest->s, &s); });
        pump({guest->s, host->s}, 1);
    };
    // Direct checks never succeed: until 2.5 s of session time nothing falls back.
    while (g_now < start + 2400) step();
    EXPECT_FALSE(qnet_ice_agent_relay_fallback_done(guest->s->ice_agent));
    // Having seen only private remotes is what selects the early 2500 ms limit over the 5000 ms
    // stall.
    EXPECT_EQ(qnet_ice_agent_remote_only_private(guest->s->ice_agent), 1);
    QNetFallback noted{};
    EXPECT_FALSE(qnet_fallback_take(&noted, nullptr));
    ASSERT_TRUE(wait_until([&] { return qnet_session_is_running(host->s) && qnet_session_is_running(guest->s); },
                           15000, step));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("qnet_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so "
                       "both sides can gather typ relay (early=2500ms stall=5000ms)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("qnet_ice: peer ICE restart \xE2\x80\x94 adopting force_relay\n"), std::string::npos) << log;
    for (Peer* p : {host.get(), guest.get()}) {
        QNetSessionStats st;
        qnet_session_get_stats(p->s, &st);
        EXPECT_STREQ(st.path, "relay");
        EXPECT_TRUE(qnet_ice_agent_relay_fallback_done(p->s->ice_agent));
    }
    // An agent falls back to the relay once; a second forced restart is refused.
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(guest->s->ice_agent), -1);
    // The link that came up after the fall-back is noted for the players to be told.
    ASSERT_TRUE(qnet_fallback_take(&noted, nullptr));
    EXPECT_EQ(noted, QNetFallback::relay_link);
    qnet_fallback_clear();
    run_lockstep({host.get(), guest.get()}, 10);
}

}  // namespace
