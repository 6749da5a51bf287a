// Host ICE between two lobby clients in one process (agents on 127.0.0.1 without STUN, a moved clock),
// the signal hold, probe round trips and the waiting-room measurement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/qnet/qnet_host_ice.h"
#include "qnet_ice_test_support.h"

namespace {

using namespace qnet_test;

// The tables under test read this clock, so their timers move only when a test adds to it. The
// stamps written into crafted probes come from it too, which makes the measured round trips exact.
uint64_t g_ice_now = 100000;
uint64_t ice_clock() { return g_ice_now; }

// One lobby player with its own table. Its address is handed to the table as the callbacks' user
// pointer, so a Client must stay where it is while its table is in use.
struct Client {
    QNetHostIce* table = qnet_host_ice_create();
    std::string id;
    int seat;
    std::vector<std::string> reports;
    Client(std::string player, int s) : id(std::move(player)), seat(s) {}
    ~Client() { qnet_host_ice_destroy(&table); }
};

// A signal in flight. The table names the receiver; the sending Client's id and seat are filled in
// by on_signal.
struct Routed {
    std::string to, from;
    int from_seat, type, generation;
    std::string text;
};

std::vector<Routed> g_wire;

// Only queues the signal. Delivery waits for deliver(), so a push into the other table never runs
// inside the table call that emitted it.
void on_signal(const char* player_id, int type, int generation, const char* text, void* user) {
    auto* c = static_cast<Client*>(user);
    g_wire.push_back({player_id, c->id, c->seat, type, generation, text});
}

int on_path(const char* json, void* user) {
    static_cast<Client*>(user)->reports.push_back(json);
    return 0;
}

// Swaps the queue out first, because a push may make the receiving table emit signals that
// on_signal appends to g_wire, and that would invalidate the loop. Such answers wait for the next
// call. A signal for an id that is not among the clients is dropped.
void deliver(const std::vector<Client*>& clients) {
    std::vector<Routed> batch;
    batch.swap(g_wire);
    for (const Routed& r : batch)
        for (Client* c : clients)
            if (c->id == r.to)
                qnet_host_ice_push_signal(c->table, r.from.c_str(), r.from_seat, r.type, r.generation, r.text.c_str());
}

void update(Client& c, int hosting, const std::vector<QNetHostIceMember>& members) {
    // data() of an empty vector may be null. This entry keeps the members pointer non-null while
    // member_count stays 0.
    static const QNetHostIceMember kNone{nullptr, -1};
    QNetHostIceParams p{};
    p.enabled = 1;
    p.hosting = hosting;
    p.local_seat = c.seat;
    p.members = members.empty() ? &kNone : members.data();
    p.member_count = int32_t(members.size());
    p.on_signal = on_signal;
    p.on_path = on_path;
    p.user = &c;
    qnet_host_ice_update(c.table, &p);
}

class HostIce : public testing::Test {
protected:
    void SetUp() override {
        setenv("QNET_HOST_ICE_BIND", "127.0.0.1", 1);
        setenv("QNET_HOST_ICE_NO_STUN", "1", 1);
        // Tables are created in the test bodies, so the bind address, the missing STUN and the
        // clock are in place before the first one exists.
        qnet_ice_set_test_clock(ice_clock);
        g_ice_now = 100000;
        // The queue is global; signals left by an earlier test would otherwise be the first ones
        // seen here.
        g_wire.clear();
    }
    // The Clients are locals of the test body, so their tables are already destroyed when the real
    // clock comes back.
    void TearDown() override {
        qnet_ice_set_test_clock(nullptr);
        unsetenv("QNET_HOST_ICE_BIND");
        unsetenv("QNET_HOST_ICE_NO_STUN");
    }
};

// Sends one crafted probe datagram from an agent.
void send_text(QNetIceAgent* agent, const char* magic, char kind, uint64_t stamp) {
    // The last argument is the wait field. With 0 nothing is taken off the elapsed time, so a
    // stamp 80 ms in the past measures as 80.
    char text[48];
    const int n = qnet_ice_probe_format(text, sizeof text, magic, kind, stamp, 0);
    ASSERT_GT(n, 0);
    ASSERT_EQ(qnet_ice_agent_send(agent, reinterpret_cast<const uint8_t*>(text), size_t(n)), n);
}

TEST_F(HostIce, HeldDescriptionConnectsReportsAndMeasures) {
    Client host("host-id", 0), guest("guest-id", 1);
    const std::vector<QNetHostIceMember> to_host{{"host-id", 0}};
    const std::vector<QNetHostIceMember> to_guest{{"guest-id", 1}};
    // The guest starts before the host knows it: the host is hosting with an empty member list, so
    // whatever the guest sends must go into the hold.
    update(guest, 0, to_host);
    update(host, 1, {});
    ASSERT_FALSE(g_wire.empty());
    EXPECT_EQ(g_wire[0].type, 131);
    EXPECT_EQ(g_wire[0].generation, 1);
    deliver({&host, &guest});
    // How many signals the guest has emitted by now is not fixed, so the checks use at least one,
    // and then one more than before.
    const int held = qnet_host_ice_held_count(host.table, "guest-id");
    EXPECT_GE(held, 1);
    // The same description arriving from another seat stays held but is never applied.
    qnet_host_ice_push_signal(host.table, "guest-id", 5, 135, 1, "");
    EXPECT_EQ(qnet_host_ice_held_count(host.table, "guest-id"), held + 1);
    // Once the guest is a member, its hold is emptied in this same update, including the signal
    // from the wrong seat.
    update(host, 1, to_guest);
    EXPECT_EQ(qnet_host_ice_held_count(host.table, "guest-id"), 0);
    // The moved clock stands still during this loop, so neither the 25 s failure limit nor the 45
    // s report timer can fire, however long connecting takes.
    ASSERT_TRUE(wait_until(
        [&] {
            return qnet_host_ice_peer_completed(host.table, "guest-id") &&
                   qnet_host_ice_peer_completed(guest.table, "host-id");
        },
        10000, [&] {
            update(guest, 0, to_host);
            update(host, 1, to_guest);
            deliver({&host, &guest});
        }));
    // The wait may end right after a delivery, before the guest's table has looked at its finished
    // agent. One more update makes sure the report has gone out.
    update(guest, 0, to_host);
    ASSERT_FALSE(guest.reports.empty());
    EXPECT_EQ(guest.reports.back(), "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
    // Path reports come from the guest's side; the host finished the same connection and reported
    // nothing.
    EXPECT_TRUE(host.reports.empty());
    QNetHostIceStatus st;
    qnet_host_ice_status(guest.table, &st);
    EXPECT_EQ(st.role, 2);
    EXPECT_EQ(st.completed, 1);
    EXPECT_STREQ(st.entry[0].path, "host");
    EXPECT_STREQ(st.last_path, "direct");
    EXPECT_EQ(st.path_reports, 1);
    // Reported again only after 45 s.
    g_ice_now += 44999;
    update(guest, 0, to_host);
    EXPECT_EQ(guest.reports.size(), 1u);
    g_ice_now += 1;
    update(guest, 0, to_host);
    EXPECT_EQ(guest.reports.size(), 2u);

    // Round trips from crafted pongs: the host's side goes quiet, stray pongs are consumed first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    update(guest, 0, to_host);
    guest.table->peers[0].rtt_ms = -1;
    // Still owned by the host's table. It must not be used after the new generation below replaces
    // it.
    QNetIceAgent* host_agent = host.table->peers[0].agent;
    ASSERT_NE(host_agent, nullptr);
    for (int step = 0; step < 3; ++step) {
        // The first sample is taken as it is; later ones count a quarter, rounded to nearest:
        // (3*80 + 60) / 4 = 75, then (3*75 + 70) / 4 = 73.75, shown as 74.
        const int delay[3] = {80, 60, 70}, expected[3] = {80, 75, 74};
        const int before = qnet_host_ice_peer_rtt_ms(guest.table, 0);
        send_text(host_agent, "QNETHP1", 'Q', g_ice_now - uint64_t(delay[step]));
        // Waiting for a change works because neighbouring values differ: -1, 80, 75, 74. Equal
        // neighbours would run into the 2000 ms limit.
        wait_until([&] { return qnet_host_ice_peer_rtt_ms(guest.table, 0) != before; }, 2000,
                   [&] { update(guest, 0, to_host); });
        EXPECT_EQ(qnet_host_ice_peer_rtt_ms(guest.table, 0), expected[step]) << step;
    }
    EXPECT_EQ(qnet_host_ice_peer_rtt_ms(guest.table, 3), -1);

    // A repeated description is ignored; a new generation rebuilds the host's agent for that guest.
    // (A rebuilt agent may reuse the old one's address: its state tells them apart.)
    qnet_host_ice_push_signal(host.table, "guest-id", 1, 131, 1, "v=0");
    EXPECT_TRUE(qnet_host_ice_peer_completed(host.table, "guest-id"));
    EXPECT_TRUE(qnet_ice_agent_is_frozen(host.table->peers[0].agent));
    // A higher generation replaces the agent at once, inside the push, without waiting for an
    // update. Completed and frozen both fall back to false.
    qnet_host_ice_push_signal(host.table, "guest-id", 1, 131, 2, "v=0");
    EXPECT_FALSE(qnet_host_ice_peer_completed(host.table, "guest-id"));
    EXPECT_FALSE(qnet_ice_agent_is_frozen(host.table->peers[0].agent));
    EXPECT_EQ(host.table->peers[0].generation, 2u);

    // Taking the guest's agent hands it over frozen and empties the slot.
    QNetIceAgent* taken = qnet_host_ice_take_completed(guest.table, "host-id");
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(qnet_ice_agent_is_frozen(taken));
    EXPECT_EQ(qnet_host_ice_take_completed(guest.table, "host-id"), nullptr);
    qnet_host_ice_destroy_agent(taken);
}

TEST_F(HostIce, AGuestThatNeverConnectsReportsFailAndRebuilds) {
    Client guest("guest-id", 2);
    const std::vector<QNetHostIceMember> to_host{{"host-id", 0}};
    update(guest, 0, to_host);
    // Exactly 25000 ms still counts as connecting; the failure is declared at 25001 ms.
    g_ice_now += 25000;
    update(guest, 0, to_host);
    EXPECT_TRUE(guest.reports.empty());
    g_ice_now += 1;
    update(guest, 0, to_host);
    ASSERT_EQ(guest.reports.size(), 1u);
    EXPECT_EQ(guest.reports[0], "{\"op\":\"path_report\",\"path\":\"fail\"}");
    // Drops the first generation's signals, so that g_wire[0] below belongs to the rebuilt agent.
    g_wire.clear();
    // The rebuild is timed from the failure report, and this limit is inclusive: generation 1 at
    // 19999 ms, generation 2 at 20000 ms.
    g_ice_now += 19999;
    update(guest, 0, to_host);
    QNetHostIceStatus st;
    qnet_host_ice_status(guest.table, &st);
    EXPECT_EQ(st.entry[0].generation, 1u);
    g_ice_now += 1;
    update(guest, 0, to_host);
    qnet_host_ice_status(guest.table, &st);
    EXPECT_EQ(st.entry[0].generation, 2u);
    EXPECT_STREQ(st.last_path, "fail");
    ASSERT_FALSE(g_wire.empty());
    EXPECT_EQ(g_wire[0].type, 131);
    EXPECT_EQ(g_wire[0].generation, 2);
    // Rebuilding reports nothing by itself: the path stays "fail" and the count stays 1.
    EXPECT_EQ(guest.reports.size(), 1u);
}

// No route either way: the host's seat and the guest's pair are shown failed once the guest's failure
// limit passed (libnice alone would keep them connecting), and connecting again for the rebuilt pair.
TEST_F(HostIce, PairsWithoutARouteAreShownFailedAfterTheLimit) {
    Client host("host-id", 0), guest("guest-id", 1);
    const std::vector<QNetHostIceMember> guests{{"guest-id", 1}}, to_host{{"host-id", 0}};
    update(host, 1, guests);
    update(guest, 0, to_host);
    g_wire.clear();  // nothing reaches the other side
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // lambda that returns one.
    auto state = [](const Client& c) {
        QNetHostIceStatus st;
        qnet_host_ice_status(c.table, &st);
        EXPECT_EQ(st.entries, 1);
        return st.entry[0].ice_state;
    };
    g_ice_now += 25000;
    EXPECT_NE(state(host), QNET_ICE_FAILED);
    EXPECT_NE(state(guest), QNET_ICE_FAILED);
    g_ice_now += 1;
    update(guest, 0, to_host);
    // The host has had no update since the clock moved, so its status call works out the failed
    // state from the clock by itself.
    EXPECT_EQ(state(host), QNET_ICE_FAILED);
    EXPECT_EQ(state(guest), QNET_ICE_FAILED);
    // The guest rebuilds 20 s after its "fail" report and tries again.
    g_ice_now += 20000;
    update(guest, 0, to_host);
    EXPECT_NE(state(guest), QNET_ICE_FAILED);
}

TEST_F(HostIce, SignalsTheTableRefuses) {
    Client host("host-id", 0), guest("guest-id", 1);
    // A table takes its role from its first update. Before that it refuses signals, and still
    // counts them as rejected.
    EXPECT_EQ(qnet_host_ice_push_signal(host.table, "guest-id", 1, 131, 1, "v=0"), -1) << "no role yet";
    update(host, 1, {});
    update(guest, 0, {{"host-id", 0}});
    // Being one of the table's types is not enough to be accepted: 132 passes here and is refused
    // by the hosting table below.
    EXPECT_EQ(qnet_host_ice_sig_is_ours(132), 1);
    EXPECT_EQ(qnet_host_ice_sig_is_ours(137), 0);
    // The host's rows cover types it does not take in its role, an empty player id, a negative
    // seat and a generation of 256. The last row goes to the guest's table and is counted there.
    struct {
        QNetHostIce* table;
        const char* from;
        int seat, type, generation;
    } refused[] = {
        {host.table, "guest-id", 1, 132, 1}, {host.table, "guest-id", 1, 136, 1}, {host.table, "guest-id", 1, 130, 1},
        {host.table, "", 1, 131, 1},         {host.table, "guest-id", -1, 131, 1}, {host.table, "guest-id", 1, 131, 256},
        {guest.table, "other-id", 0, 133, 1},
    };
    for (const auto& r : refused)
        EXPECT_EQ(qnet_host_ice_push_signal(r.table, r.from, r.seat, r.type, r.generation, "x"), -1) << r.type;
    QNetHostIceStatus st;
    qnet_host_ice_status(host.table, &st);
    // Six rows of the table plus the early signal make 7.
    EXPECT_EQ(st.rejected, 7) << "the signal before any role counts too";
    qnet_host_ice_status(guest.table, &st);
    EXPECT_EQ(st.rejected, 1);
    // st still holds the guest's role, so reading 0 shows that a null table clears the struct
    // rather than leaving it alone.
    qnet_host_ice_status(nullptr, &st);
    EXPECT_EQ(st.role, 0);
}

TEST(SigHold, TwentyFourPerPlayerEightPlayersThirtySeconds) {
    QNetSigHold hold{};
    QNetSignal s{2, 1, 255, "v=0"};
    // Stamps run from 1000 to 1023; the first one decides when p0 expires.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(qnet_sig_hold_push(&hold, "p0", 1, &s, 1000 + uint64_t(i)), 0);
    EXPECT_EQ(qnet_sig_hold_push(&hold, "p0", 1, &s, 1100), -1);
    EXPECT_EQ(hold.overflows, 1u);
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p0"), 24);
    EXPECT_EQ(qnet_sig_hold_get(&hold, "p0", 23)->seat, 1);
    EXPECT_EQ(qnet_sig_hold_get(&hold, "p0", 24), nullptr);
    // p1 to p7 join p0 and fill all eight player places, so p8 finds none.
    for (int p = 1; p < 8; ++p) ASSERT_EQ(qnet_sig_hold_push(&hold, ("p" + std::to_string(p)).c_str(), 2, &s, 5000), 0);
    EXPECT_EQ(qnet_sig_hold_push(&hold, "p8", 2, &s, 5000), -1);
    // An empty id is refused without counting as an overflow, so the counter stays at 2: one for
    // p0's 25th signal, one for p8.
    EXPECT_EQ(qnet_sig_hold_push(&hold, "", 2, &s, 5000), -1);
    EXPECT_EQ(hold.overflows, 2u);
    // Age is measured from the player's first signal and must exceed the limit: 31000 - 1000 =
    // 30000 keeps all 24, and one more millisecond drops them all, even the one stamped 1023. p1,
    // stamped 5000, stays.
    qnet_sig_hold_expire(&hold, 31000, 30000);
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p0"), 24);
    qnet_sig_hold_expire(&hold, 31001, 30000);
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p0"), 0);
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p1"), 1);
    qnet_sig_hold_drop(&hold, "p1");
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p1"), 0);
    qnet_sig_hold_clear(&hold);
    EXPECT_EQ(qnet_sig_hold_count(&hold, "p2"), 0);
    // Clearing empties the hold but keeps the overflow counter.
    EXPECT_EQ(hold.overflows, 2u);
}

TEST_F(HostIce, HeldSignalsExpire30001MsAfterTheFirst) {
    Client host("host-id", 0);
    update(host, 1, {});
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(qnet_host_ice_push_signal(host.table, "guest-id", 1, 133, 1, "a=candidate:x"), i < 24 ? 0 : -1);
        g_ice_now += 10;
    }
    QNetHostIceStatus st;
    qnet_host_ice_status(host.table, &st);
    EXPECT_EQ(st.held_overflows, 1);
    // Set outright, because the loop has already moved the clock by 250 ms. The first signal came
    // at 100000.
    g_ice_now = 100000 + 30000;
    update(host, 1, {});
    EXPECT_EQ(qnet_host_ice_held_count(host.table, "guest-id"), 24);
    // All 24 go together, though the last one was held for just 29771 ms (130001 - 100230).
    g_ice_now = 100000 + 30001;
    update(host, 1, {});
    EXPECT_EQ(qnet_host_ice_held_count(host.table, "guest-id"), 0);
}

TEST(IceProbe, FormatParseAndSamples) {
    char text[48];
    // The text is the magic, the kind letter, the stamp, a space and the wait.
    const int n = qnet_ice_probe_format(text, sizeof text, "QNETHP1", 'Q', 123456, 7);
    EXPECT_STREQ(text, "QNETHP1Q123456 7");
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t wait = 0;
    ASSERT_EQ(qnet_ice_probe_parse(reinterpret_cast<const uint8_t*>(text), size_t(n), "QNETHP1", &kind, &stamp, &wait),
              0);
    EXPECT_EQ(kind, 'Q');
    EXPECT_EQ(stamp, 123456u);
    EXPECT_EQ(wait, 7u);
    // A probe without the wait part is accepted and wait is set to 0, overwriting the 7 left from
    // the parse above.
    EXPECT_EQ(qnet_ice_probe_parse(reinterpret_cast<const uint8_t*>("QNETIR2P55"), 10, "QNETIR2", &kind, &stamp, &wait),
              0);
    EXPECT_EQ(stamp, 55u);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(qnet_ice_probe_parse(reinterpret_cast<const uint8_t*>("QNETHP1"), 7, "QNETHP1", &kind, &stamp, &wait), -1);
    EXPECT_EQ(qnet_ice_probe_parse(reinterpret_cast<const uint8_t*>(text), size_t(n), "QNETIR2", &kind, &stamp, &wait),
              -1);
    // A sample is now - stamp - wait, held at 0 when the wait is longer than the trip (80 - 90). A
    // stamp in the future gives -1, and so does an elapsed time of 60000 ms or more.
    EXPECT_EQ(qnet_ice_probe_sample(1000, 1080, 0), 80);
    EXPECT_EQ(qnet_ice_probe_sample(1000, 1080, 30), 50);
    EXPECT_EQ(qnet_ice_probe_sample(1000, 1080, 90), 0);
    EXPECT_EQ(qnet_ice_probe_sample(1081, 1080, 0), -1);
    EXPECT_EQ(qnet_ice_probe_sample(1000, 61000, 0), -1);
    EXPECT_EQ(qnet_ice_probe_sample(1000, 60999, 0), 59999);
}

TEST_F(HostIce, WaitingRoomKeepsTheSmallestSample) {
    SignalBox box_p, box_a;
    QNetIceConfig offer = loopback_config(1), answer = loopback_config(0);
    QNetIceRtt* prober = nullptr;
    QNetIceRtt* answerer = nullptr;
    ASSERT_EQ(qnet_ice_rtt_open(&prober, &offer, collect_signal, &box_p), 0);
    ASSERT_EQ(qnet_ice_rtt_open(&answerer, &answer, collect_signal, &box_a), 0);
    char path[16];
    // Without a session the path is "none"; an open session that has not connected yet says
    // "pending".
    qnet_ice_rtt_selected_path(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "none");
    qnet_ice_rtt_selected_path(prober, path, sizeof path);
    EXPECT_STREQ(path, "pending");
    // The answerer is only polled, never pumped: it sends no pongs of its own.
    ASSERT_TRUE(wait_until(
        [&] {
            return qnet_ice_rtt_state(prober) == QNET_ICE_COMPLETED && qnet_ice_rtt_state(answerer) == QNET_ICE_COMPLETED;
        },
        10000, [&] {
            qnet_ice_rtt_pump(prober);
            qnet_ice_agent_poll(answerer->agent);
            deliver(box_p, [&](const QNetSignal& s) { qnet_ice_rtt_push_signal(answerer, &s); });
            deliver(box_a, [&](const QNetSignal& s) { qnet_ice_rtt_push_signal(prober, &s); });
        }));
    qnet_ice_rtt_pump(prober);
    qnet_ice_rtt_selected_path(prober, path, sizeof path);
    EXPECT_STREQ(path, "host");
    // Connected but not measured: -1 stands for no sample, so 0 stays a valid round trip.
    EXPECT_EQ(qnet_ice_rtt_ms(prober), -1);
    for (int delay : {80, 60, 70}) {
        // Waits on the sample count and not on the value, because the third sample of 70 leaves
        // the minimum at 60.
        const uint32_t before = qnet_ice_rtt_samples(prober);
        send_text(answerer->agent, "QNETIR2", 'Q', g_ice_now - uint64_t(delay));
        wait_until([&] { return qnet_ice_rtt_samples(prober) > before; }, 2000, [&] { qnet_ice_rtt_pump(prober); });
    }
    EXPECT_EQ(qnet_ice_rtt_samples(prober), 3u);
    // The smallest of 80, 60 and 70, unlike the host table's running average.
    EXPECT_EQ(qnet_ice_rtt_ms(prober), 60);
    qnet_ice_rtt_close(&prober);
    qnet_ice_rtt_close(&answerer);
    EXPECT_EQ(prober, nullptr);
    EXPECT_EQ(qnet_ice_rtt_ms(nullptr), -1);
}

}  // namespace
