// The LAN room beacon's text, its table of rooms, and the RTT probe over 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "netplay/qnet/qnet_beacon.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_reach_clock.h"
#include "netplay/qnet/qnet_rtt.h"

namespace {

// Checks the LAN announcement text, the listener's table of rooms and the UDP round-trip probe.
// The beacon tests hand text straight to the listener's inject call and run on s_now, a clock
// moved by hand that FakeClock installs for the length of a test, so freshness is decided to the
// exact millisecond without waiting. The probe tests send real datagrams over loopback on the real
// monotonic clock, and so sleep or poll before they expect a result. s_now keeps its value from
// one test to the next, so a test that relies on the absolute time sets it first.
uint64_t s_now = 100000;
uint64_t fake_now() { return s_now; }

// The destructor takes the fake clock out again even when an ASSERT returns early, so no later
// test runs on a time that stands still.
struct FakeClock {
    FakeClock() { qnet_reach_clock_install(fake_now); }
    ~FakeClock() { qnet_reach_clock_install(nullptr); }
};

// A listener that owns no socket of the beacon port: only injected datagrams reach it.
QNetLanBeacon* listener() {
    // Zeroed memory means used starts at 0 and the table holds no room; the test hands the pointer
    // to qnet_lan_beacon_close when it is done.
    auto* b = static_cast<QNetLanBeacon*>(std::calloc(1, sizeof(QNetLanBeacon)));
    b->socket = kQNetInvalidSocket;
    b->port = kQNetLanBeaconPort;
    return b;
}

// The struct starts zeroed, so password, players, max_players and started are 0 unless a test sets
// them. snprintf cuts text that is longer than its field.
QNetLanRoom room(const char* name, const char* endpoint) {
    QNetLanRoom r{};
    std::snprintf(r.room_name, sizeof r.room_name, "%s", name);
    std::snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s", endpoint);
    std::snprintf(r.game, sizeof r.game, "SLUS-00001");
    return r;
}

// A negative length means the room was refused and becomes an empty string, which is how the tests
// recognise a refusal.
std::string announce(const QNetLanRoom& r) {
    char buf[512];
    const int n = qnet_lan_beacon_format_announce(&r, buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, size_t(n));
}

TEST(QNetBeacon, FormatAndInjectRoundTrip) {
    FakeClock clock;
    QNetLanRoom r = room("lobby-7", "192.168.1.20:7777");
    // A nonzero password flag goes out as 1: the 5 is written as pw=1 and reads back as 1 below.
    r.password = 5;
    r.players = 2;
    r.max_players = 4;
    const std::string text = announce(r);
    // Lines six and seven are blank but still sent, which keeps the numbers on line eight.
    EXPECT_EQ(text, "QNETBC1\nANNOUNCE\nlobby-7\n192.168.1.20:7777\nSLUS-00001\n\n\npw=1 players=2 max=4 started=0\n");
    QNetLanBeacon* b = listener();
    EXPECT_EQ(qnet_lan_beacon_listen_inject(b, text.data(), text.size()), 1);
    QNetLanRoom got{};
    ASSERT_EQ(qnet_lan_beacon_get(b, 0, &got), 1);
    EXPECT_STREQ(got.room_name, "lobby-7");
    EXPECT_STREQ(got.game, "SLUS-00001");
    EXPECT_EQ(got.password, 1);
    EXPECT_EQ(got.players, 2);
    EXPECT_EQ(got.max_players, 4);
    EXPECT_EQ(got.started, 0);
    char ep[64];
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "lobby-7", ep, sizeof ep), 1);
    EXPECT_STREQ(ep, "192.168.1.20:7777");
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "lobby-8", ep, sizeof ep), 0);
    // A failed lookup also empties the buffer, so the endpoint found just before does not linger
    // in it.
    EXPECT_STREQ(ep, "");

    QNetLanRoom newline = room("two\nlines", "10.0.0.2:7777");
    // A newline inside a name would push every later line down by one, so it is sent as a space.
    // The three compared lines are 8 + 9 + 10 = 27 characters.
    EXPECT_EQ(announce(newline).substr(0, 27), "QNETBC1\nANNOUNCE\ntwo lines\n");

    const std::string no_line8 = "QNETBC1\nANNOUNCE\nbare\n172.16.0.9:7000\ngame\n";
    EXPECT_EQ(qnet_lan_beacon_listen_inject(b, no_line8.data(), no_line8.size()), 1);
    ASSERT_EQ(qnet_lan_beacon_get(b, 1, &got), 1);
    EXPECT_STREQ(got.room_name, "bare");
    // got last held lobby-7's 1, 2 and 4, so a sum of 0 shows that numbers absent from the text
    // are written as 0 and not left as they were.
    EXPECT_EQ(got.password + got.players + got.max_players + got.started, 0);
    qnet_lan_beacon_close(&b);
}

TEST(QNetBeacon, OnlyPrivateEndpointsAreSentOrAccepted) {
    FakeClock clock;
    QNetLanBeacon* b = listener();
    QNetLanBeacon* pub = nullptr;
    ASSERT_EQ(qnet_lan_beacon_publish_open(&pub, 0), 0);
    for (const char* bad : {"8.8.8.8:7777", "172.32.0.1:7777", "192.168.1.2:0", "127.0.0.1:7777",
                            "169.254.1.1:7777", "host.lan:7777", "10.0.0.1:7777x", "10.0.0.256:7777"}) {
        const QNetLanRoom r = room("r", bad);
        EXPECT_EQ(announce(r), "") << bad;
        EXPECT_EQ(qnet_lan_beacon_publish_set(pub, "r", bad, "g"), -1) << bad;
        // announce() gives no text for these endpoints, so the datagram is put together by hand to
        // reach the listener's own check.
        const std::string forged = std::string("QNETBC1\nANNOUNCE\nr\n") + bad + "\ng\n\n\npw=0 players=1 max=2 started=0\n";
        EXPECT_EQ(qnet_lan_beacon_listen_inject(b, forged.data(), forged.size()), 0) << bad;
    }
    EXPECT_EQ(qnet_lan_beacon_count(b), 0);
    // Nothing is announced after a refused room, so the tick sends nothing and succeeds.
    EXPECT_EQ(qnet_lan_beacon_publish_tick(pub), 0);
    // Still 0: a tick with no room to announce does not set a time for the next send.
    EXPECT_EQ(pub->next_send_ms, 0u);
    for (const char* good : {"10.1.2.3:1", "172.16.0.1:7777", "172.31.255.255:65535", "192.168.0.1:7777"})
        EXPECT_EQ(announce(room("r", good)).empty(), false) << good;
    qnet_lan_beacon_close(&pub);
    qnet_lan_beacon_close(&b);
}

TEST(QNetBeacon, TableKeepsNewestPerNameAndForgetsStaleRooms) {
    FakeClock clock;
    QNetLanBeacon* b = listener();
    auto inject = [&](const std::string& name, const char* endpoint) {
        const std::string text = announce(room(name.c_str(), endpoint));
        return qnet_lan_beacon_listen_inject(b, text.data(), text.size());
    };
    // Set outright because s_now is shared and another test may have moved it.
    s_now = 100000;
    inject("same", "10.0.0.1:7777");
    // The clock moves 10 ms before each further announcement, so no two are heard at the same time
    // and the oldest entry is never a tie.
    s_now += 10;
    inject("same", "10.0.0.2:7777");
    EXPECT_EQ(qnet_lan_beacon_count(b), 1);
    char ep[64];
    qnet_lan_beacon_lookup(b, "same", ep, sizeof ep);
    EXPECT_STREQ(ep, "10.0.0.2:7777");

    // "same" and room1 to room31 make 32 names, which fills the table exactly.
    for (int i = 1; i < 32; ++i) {
        s_now += 10;
        inject("room" + std::to_string(i), "10.0.0.3:7777");
    }
    EXPECT_EQ(b->used, 32);
    s_now += 10;
    inject("room32", "10.0.0.4:7777");  // the 33rd name takes the oldest entry, "same"
    EXPECT_EQ(b->used, 32);
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "same", ep, sizeof ep), 0);
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "room32", ep, sizeof ep), 1);
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "room1", ep, sizeof ep), 1);

    // Age everything but "room32" to 5001 ms.
    const uint64_t last = s_now;
    for (auto& e : b->entries)
        if (std::strcmp(e.room.room_name, "room32") != 0) e.heard_ms = last - 1;
    s_now = last + 5000;
    EXPECT_EQ(qnet_lan_beacon_count(b), 32 - 31 + 0);  // room32 heard exactly 5000 ms ago is fresh
    EXPECT_EQ(qnet_lan_beacon_lookup(b, "room1", ep, sizeof ep), 0);
    QNetLanRoom got{};
    EXPECT_EQ(qnet_lan_beacon_get(b, 0, &got), 1);
    EXPECT_STREQ(got.room_name, "room32");
    // Indices run over the fresh rooms only: index 1 finds nothing although 31 stale entries still
    // sit in the table.
    EXPECT_EQ(qnet_lan_beacon_get(b, 1, &got), 0);
    s_now += 1;
    EXPECT_EQ(qnet_lan_beacon_count(b), 0);
    // Age is judged when the table is read. Expired entries keep their places, so used stays 32
    // while the count is 0.
    EXPECT_EQ(b->used, 32);
    qnet_lan_beacon_close(&b);
}

int free_port() { return qnet_udp_find_free_port(42000, 300); }

// A pump result of 1 means a PONG gave a round trip; 0 may still mean that a PING was read and
// answered. ms counts tries with a sleep of 1 ms after each, so the real wait can run somewhat
// longer.
bool pump_until(QNetRttProbe* p, uint32_t* rtt, int ms) {
    for (int i = 0; i < ms; ++i) {
        if (qnet_rtt_probe_pump(p, rtt) == 1) return true;
        qnet_os_sleep_micros(1000);
    }
    return false;
}

// Sends from a throwaway socket, so the text reaches the probe from a port it never pinged.
void send_raw(const std::string& text, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

TEST(QNetRtt, PingPongBetweenTwoProbes) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    const std::string host_ep = "127.0.0.1:" + std::to_string(port);
    QNetRttProbe* host = nullptr;
    QNetRttProbe* guest = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&host, host_ep.c_str()), 0);
    ASSERT_EQ(qnet_rtt_probe_open(&guest, nullptr), 0);
    EXPECT_EQ(qnet_rtt_probe_ping(guest), -1);  // no peer yet
    ASSERT_EQ(qnet_rtt_probe_set_peer(guest, host_ep.c_str()), 0);
    EXPECT_EQ(qnet_rtt_probe_peer_known(host), 0);
    uint64_t stamp = 0;
    ASSERT_EQ(qnet_rtt_probe_ping_ts(guest, &stamp), 0);
    // 99999 would fail the limit checked below, so passing it shows that the pump wrote a value.
    uint32_t rtt = 99999;
    // The host answers and adopts the guest as its peer.
    for (int i = 0; i < 200 && !qnet_rtt_probe_peer_known(host); ++i) {
        // Answering a PING is not a measurement, so the host's pump returns 0 even in the round
        // where it learns its peer.
        EXPECT_EQ(qnet_rtt_probe_pump(host, &rtt), 0);
        qnet_os_sleep_micros(1000);
    }
    EXPECT_EQ(qnet_rtt_probe_peer_known(host), 1);
    ASSERT_TRUE(pump_until(guest, &rtt, 500));
    EXPECT_LT(rtt, 1000u);

    // A PING from another sender is answered but does not replace the adopted peer.
    QNetRttProbe* third = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&third, nullptr), 0);
    ASSERT_EQ(qnet_rtt_probe_set_peer(third, host_ep.c_str()), 0);
    ASSERT_EQ(qnet_rtt_probe_ping(third), 0);
    // The host is pumped just once here, so the datagram needs time to arrive first.
    qnet_os_sleep_micros(20000);
    qnet_rtt_probe_pump(host, nullptr);
    ASSERT_TRUE(pump_until(third, &rtt, 500));
    // The host's own ping still goes to the guest.
    ASSERT_EQ(qnet_rtt_probe_ping(host), 0);
    qnet_os_sleep_micros(20000);
    EXPECT_EQ(qnet_rtt_probe_pump(guest, nullptr), 0);  // answered the host's PING
    // Since the host's ping only the guest has been pumped, so the PONG that completes it can only
    // be the guest's. The third probe is pumped after this, not before.
    ASSERT_TRUE(pump_until(host, &rtt, 500));
    EXPECT_EQ(qnet_rtt_probe_pump(third, &rtt), 0);

    // The one-shot measurement blocks, so the host answers from a thread meanwhile.
    std::atomic<bool> stop{false};
    // While this thread runs, nothing else touches host: the test thread uses only the address
    // text and rtt.
    std::thread answer([&] {
        while (!stop) {
            qnet_rtt_probe_pump(host, nullptr);
            qnet_os_sleep_micros(1000);
        }
    });
    EXPECT_EQ(qnet_rtt_probe_once(host_ep.c_str(), 500, &rtt), 1);
    // stop has to be set before the join, or the thread would loop forever, and the join has to
    // come before host is closed, because the thread still pumps it.
    stop = true;
    answer.join();
    EXPECT_EQ(qnet_rtt_probe_once("127.0.0.1:0", 10, &rtt), 0);
    qnet_rtt_probe_close(&third);
    qnet_rtt_probe_close(&guest);
    qnet_rtt_probe_close(&host);
    EXPECT_EQ(host, nullptr);
}

// Both ends read late, as a frame-paced pump does: the round trip is still the network's (loopback),
// not the 300 ms the datagrams waited to be read.
TEST(QNetRtt, ReadingLateDoesNotLengthenTheRoundTrip) {
    QNetRttProbe *asker = nullptr, *answerer = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&asker, nullptr), 0);
    ASSERT_EQ(qnet_rtt_probe_open(&answerer, nullptr), 0);
    // The answerer was opened without an address, so its port is not known in advance and is read
    // back from the socket.
    sockaddr_in at{};
    socklen_t len = sizeof at;
    ::getsockname(int(answerer->socket), reinterpret_cast<sockaddr*>(&at), &len);
    ASSERT_EQ(qnet_rtt_probe_set_peer(asker, ("127.0.0.1:" + std::to_string(ntohs(at.sin_port))).c_str()), 0);
    // The kernel starts stamping arrivals a moment after the first socket asks (a deferred switch);
    // a datagram received before then is stamped when it is read. One exchange first lets it settle.
    ASSERT_EQ(qnet_rtt_probe_ping(asker), 0);
    qnet_os_sleep_micros(20000);
    qnet_rtt_probe_pump(answerer, nullptr);
    qnet_os_sleep_micros(20000);
    // This first round trip may include the time spent waiting to be read, so its value is not
    // checked. Pumping it also takes the PONG off the socket before the measured rounds.
    uint32_t settle = 0;
    qnet_rtt_probe_pump(asker, &settle);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(qnet_rtt_probe_ping(asker), 0);
        // The PING waits about 150 ms to be read, and so does the PONG after it. Timed by the
        // reads, the trip would come to about 300 ms and fail the limit of 50.
        qnet_os_sleep_micros(150000);
        EXPECT_EQ(qnet_rtt_probe_pump(answerer, nullptr), 0);  // answers the PING
        qnet_os_sleep_micros(150000);
        uint32_t rtt = 99999;
        ASSERT_EQ(qnet_rtt_probe_pump(asker, &rtt), 1);
        EXPECT_LT(rtt, 50u) << round;
    }
    qnet_rtt_probe_close(&asker);
    qnet_rtt_probe_close(&answerer);
}

TEST(QNetRtt, PongsOfOddStampsAreClampedOrSkipped) {
    QNetRttProbe* p = nullptr;
    ASSERT_EQ(qnet_rtt_probe_open(&p, nullptr), 0);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ::getsockname(int(p->socket), reinterpret_cast<sockaddr*>(&self), &len);
    const uint16_t port = ntohs(self.sin_port);
    // A PONG carries back a stamp of this clock, so now is the base for one stamp ahead of it and
    // one behind it.
    const uint64_t now = qnet_os_monotonic_ms();
    send_raw("QNETDJ1\nPONG\nnot-a-number\n", port);
    send_raw("QNETDJ1\nPONG\n" + std::to_string(now + 600000) + "\n", port);  // from the future
    send_raw("QNETDJ1\nPONG\n" + std::to_string(now - 70000) + "\n", port);
    qnet_os_sleep_micros(30000);
    uint32_t rtt = 0;
    uint64_t echoed = 0;
    // One call goes past the two unusable PONGs and stops at the third. Its age of at least 70000
    // ms is cut to 60000, while the echoed stamp comes back unchanged.
    EXPECT_EQ(qnet_rtt_probe_pump_ex(p, &rtt, &echoed), 1);
    EXPECT_EQ(rtt, 60000u);
    EXPECT_EQ(echoed, now - 70000);
    // Nothing is left to read: the two odd PONGs were used up by the first call, not put off until
    // the next.
    EXPECT_EQ(qnet_rtt_probe_pump(p, &rtt), 0);
    qnet_rtt_probe_close(&p);
}

}  // namespace
