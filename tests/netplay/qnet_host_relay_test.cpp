// The host relay controller on a moved clock: advertising the host's endpoint, the guest's path
// reports and their spacing, and the retry of a busy port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_host_relay.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_port_map.h"
#include "netplay/qnet/qnet_reach_clock.h"

namespace {

// Clock of the relay under test. It moves only when a test or run() moves it, so report times can
// be compared for equality.
uint64_t s_now = 1000000;
uint64_t fake_now() { return s_now; }

// What the relay sent, each message with the moved time at which it went out. While refuse is set,
// capture() returns -1 and records nothing.
struct Sent {
    std::vector<std::pair<uint64_t, std::string>> messages;
    int refuse = 0;
};

int capture(const char* json, void* user) {
    auto* sent = static_cast<Sent*>(user);
    if (sent->refuse) return -1;
    sent->messages.emplace_back(s_now, json);
    return 0;
}

class HostRelay : public ::testing::Test {
protected:
    void SetUp() override {
        s_now = 1000000;
        // Installed before the relay is created, so that no time it takes comes from the real
        // clock.
        qnet_reach_clock_install(fake_now);
        qnet_host_port_router_override("", "");
        relay = qnet_host_relay_create();
        ASSERT_NE(relay, nullptr);
    }
    void TearDown() override {
        // The relay goes first, while the moved clock is still installed. The environment endpoint
        // is removed as well, so it cannot leak into the next test.
        qnet_host_relay_destroy(&relay);
        qnet_reach_clock_install(nullptr);
        ::unsetenv("QNET_HOST_RELAY_ENDPOINT");
    }
    // Stores the target pointer as given, so the caller's string must outlive the params. The
    // relay writes the advertised endpoint into the fixture's buffer, and its messages end up in
    // sent.
    QNetHostRelayParams params(int hosting, uint16_t port, const char* target) {
        QNetHostRelayParams p{};
        p.enabled = 1;
        p.hosting = hosting;
        p.port = port;
        p.target_endpoint = target;
        p.stun_server = "127.0.0.1:9";
        p.advertised_out = advertised;
        p.advertised_out_size = sizeof advertised;
        p.send = capture;
        p.user = &sent;
        return p;
    }
    QNetHostRelayStatus status() {
        QNetHostRelayStatus s{};
        qnet_host_relay_status(relay, &s);
        return s;
    }
    QNetHostRelay* relay = nullptr;
    Sent sent;
    char advertised[64] = {};
};

uint16_t free_port() { return uint16_t(qnet_udp_find_free_port(43000, 300)); }

TEST_F(HostRelay, EnvironmentEndpointIsAdvertisedOnceAtTheFirstUpdate) {
    ::setenv("QNET_HOST_RELAY_ENDPOINT", "198.51.100.9:7777", 1);
    const QNetHostRelayParams p = params(1, free_port(), nullptr);
    // The endpoint is known after the first update (done is 1), but it counts as advertised only
    // once send has returned 0. Until then each update tries again.
    sent.refuse = 1;
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(status().port_status.done, 1);
    EXPECT_STREQ(status().advertised_endpoint, "");  // refused: tried again next time
    sent.refuse = 0;
    qnet_host_relay_update(relay, &p);
    QNetHostRelayStatus s = status();
    EXPECT_EQ(s.mode, 1);
    EXPECT_STREQ(s.port_status.method, "env");
    EXPECT_STREQ(s.port_status.message, "Advertising QNET_HOST_RELAY_ENDPOINT (test override).");
    EXPECT_STREQ(s.advertised_endpoint, "198.51.100.9:7777");
    EXPECT_STREQ(advertised, "198.51.100.9:7777");
    // A third update with nothing changed sends nothing; the count stays at one message.
    qnet_host_relay_update(relay, &p);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0].second, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"198.51.100.9:7777\"}");

    // Back to hosting after a release: the same endpoint is not sent again.
    qnet_host_relay_release_port(relay);
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(sent.messages.size(), 1u);
    // Guest mode forgets it, so hosting again advertises again.
    const QNetHostRelayParams guest = params(0, 0, nullptr);
    qnet_host_relay_update(relay, &guest);
    EXPECT_EQ(status().mode, 2);
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(sent.messages.size(), 2u);

    QNetHostRelayStatus zero{};
    // A non-zero start value shows that a null relay really overwrites the struct.
    zero.mode = 7;
    qnet_host_relay_status(nullptr, &zero);
    EXPECT_EQ(zero.mode, 0);
}

TEST_F(HostRelay, BusyPortIsRetriedAfterFiveSeconds) {
    ::setenv("QNET_HOST_RELAY_ENDPOINT", "198.51.100.9:7777", 1);
    const uint16_t port = free_port();
    // Holds the port on all interfaces, since the zeroed address means INADDR_ANY, so the relay's
    // own bind has to fail.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const QNetHostRelayParams p = params(1, port, nullptr);
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(std::string(status().port_status.message), "UDP port " + std::to_string(port) + " is in use; retrying.");
    EXPECT_EQ(relay->next_port_open_ms, s_now + 5000);
    ::close(holder);
    // The port is free again by now, yet one millisecond before the deadline nothing is opened:
    // the timer decides, not the state of the port.
    s_now += 4999;
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(relay->host_port, nullptr);
    s_now += 1;
    qnet_host_relay_update(relay, &p);
    ASSERT_NE(relay->host_port, nullptr);
    EXPECT_EQ(status().port_status.game_port, port);
    // The attempts that found the port busy advertised nothing; the one message belongs to the
    // successful open.
    EXPECT_EQ(sent.messages.size(), 1u);
}

// Steps the relay with the clock moving 10 ms per step while real datagrams flow on loopback.
void run(QNetHostRelay* relay, const QNetHostRelayParams& p, uint64_t ms, QNetHostPort* host = nullptr) {
    // The moved clock ends up ms later, having passed one update per 10 ms: 1000 gives 100
    // updates.
    for (uint64_t t = 0; t < ms; t += 10) {
        if (host) qnet_host_port_pump(host);
        qnet_host_relay_update(relay, &p);
        // Loopback datagrams need real time, which the moved clock does not provide. The short
        // sleep lets them arrive between steps.
        if (host) qnet_os_sleep_micros(300);
        s_now += 10;
    }
}

TEST_F(HostRelay, SilentHostIsReportedAsFailOncePerRunTwentySecondsApart) {
    // A bound socket that never answers.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding with port 0 lets the system pick one; getsockname then tells which port to aim at.
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const QNetHostRelayParams p = params(0, 0, target.c_str());
    const uint64_t start = s_now;
    // The fallback notes belong to no relay object, so leftovers from earlier tests are cleared
    // before counting.
    qnet_fallback_clear();
    run(relay, p, 50000);
    // Runs start at 0, 22400 and 44800 ms and fail at 2400, 24800 and 47200 ms, so 50000 ms holds
    // exactly three reports.
    ASSERT_EQ(sent.messages.size(), 3u);
    // The players hear of it once, not at every run.
    QNetFallback noted{};
    // Taking a note removes it. The second take coming back empty shows that three failed runs
    // left a single note.
    ASSERT_TRUE(qnet_fallback_take(&noted, nullptr));
    EXPECT_EQ(noted, QNetFallback::host_probe_unanswered);
    EXPECT_FALSE(qnet_fallback_take(&noted, nullptr));
    qnet_fallback_clear();
    for (const auto& m : sent.messages) EXPECT_EQ(m.second, "{\"op\":\"path_report\",\"path\":\"fail\"}");
    // Six sends 400 ms apart, declared after the last wait: 2400 ms per run, 20 s between runs.
    EXPECT_EQ(sent.messages[0].first - start, 2400u);
    EXPECT_EQ(sent.messages[1].first - sent.messages[0].first, 20000u + 2400u);
    EXPECT_EQ(status().reports, 3);
    EXPECT_STREQ(status().path, "fail");
    EXPECT_STREQ(status().target, target.c_str());
    char buf[64];
    int datagrams = 0;
    while (::recv(silent, buf, sizeof buf, MSG_DONTWAIT) > 0) ++datagrams;
    // Three runs of six sends each, all still queued on the socket because nobody read it before.
    EXPECT_EQ(datagrams, 18);
    ::close(silent);

    // A cleared path probes again at the next update.
    qnet_host_relay_path_cleared(relay);
    EXPECT_STREQ(status().path, "");
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(status().probe_running, 1);
    // Disabled: everything guest-side is cleared.
    QNetHostRelayParams off = p;
    off.enabled = 0;
    qnet_host_relay_update(relay, &off);
    EXPECT_EQ(status().mode, 0);
    EXPECT_EQ(status().probe_running, 0);
    EXPECT_STREQ(status().target, "");
}

TEST_F(HostRelay, AnsweringHostIsDirectAndProbedAgainAfterFortyFiveSeconds) {
    ::setenv("QNET_HOST_RELAY_ENDPOINT", "198.51.100.9:7777", 1);
    QNetHostPort* host = nullptr;
    const uint16_t port = free_port();
    ASSERT_EQ(qnet_host_port_open(&host, port, nullptr, 0), 0);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const QNetHostRelayParams p = params(0, 0, target.c_str());
    qnet_fallback_clear();
    // 1000 ms is less than the 2400 ms a silent run takes, so a report within it can come only
    // from an answer.
    run(relay, p, 1000, host);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0].second, "{\"op\":\"path_report\",\"path\":\"direct\"}");
    QNetFallback noted{};
    EXPECT_FALSE(qnet_fallback_take(&noted, nullptr));
    EXPECT_STREQ(status().path, "direct");
    const uint64_t first = sent.messages[0].first;
    EXPECT_EQ(relay->next_probe_ms, first + 45000);
    // 10 ms before the next probe is due nothing starts. The run() that follows begins exactly on
    // the due time.
    s_now = first + 44990;
    qnet_host_relay_update(relay, &p);
    EXPECT_EQ(status().probe_running, 0);
    s_now = first + 45000;
    run(relay, p, 1000, host);
    ASSERT_EQ(sent.messages.size(), 2u);
    EXPECT_EQ(sent.messages[1].second, "{\"op\":\"path_report\",\"path\":\"direct\"}");
    QNetHostPortStatus hs{};
    qnet_host_port_status(host, &hs);
    // One answer for each of the two runs: a run stops sending once it has been answered.
    EXPECT_EQ(hs.probes_answered, 2u);
    qnet_host_port_release(&host);
}

}  // namespace
