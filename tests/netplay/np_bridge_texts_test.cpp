// The launcher bridge's account log lines, LAN refusals, address answers and traffic status lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "host/state/host_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/bridge/np_status_lines.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_client.h"
#include "platform/socket.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs body in a child whose standard error goes to err_file; the child's exit code.
int in_child(const fs::path& err_file, const std::function<int()>& body) {
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        const int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        const int rc = body();
        std::fflush(stderr);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

struct FakeInterface {
    const char* name;
    const char* address;
    unsigned flags;
};

// An interface list as getifaddrs gives it.
struct FakeList {
    std::vector<ifaddrs> nodes;
    std::vector<sockaddr_in> addresses;
    explicit FakeList(const std::vector<FakeInterface>& interfaces)
        : nodes(interfaces.size()), addresses(interfaces.size()) {
        for (size_t i = 0; i < interfaces.size(); ++i) {
            addresses[i] = sockaddr_in{};
            addresses[i].sin_family = AF_INET;
            inet_pton(AF_INET, interfaces[i].address, &addresses[i].sin_addr);
            nodes[i] = ifaddrs{};
            nodes[i].ifa_name = const_cast<char*>(interfaces[i].name);
            nodes[i].ifa_flags = interfaces[i].flags;
            nodes[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
            nodes[i].ifa_next = i + 1 < interfaces.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const ifaddrs* head() const { return nodes.empty() ? nullptr : &nodes[0]; }
};

std::string joined(const std::vector<DravikLauncherCNetplayLocalAddress>& list) {
    std::string out;
    for (const auto& a : list) out += std::string(a.address) + "@" + a.adapter + " ";
    return out;
}

}  // namespace

TEST(BridgeTexts, AccountStateIsLoggedOncePerChangeWithTheFailureText) {
    testsupport::TempDir dir;
    const fs::path err = dir / "stderr.txt";
    const int listen = platform::tcp_listen_loopback(0, 1, nullptr, nullptr);
    const int port = platform::tcp_local_port(listen);
    platform::tcp_close(listen);
    testsupport::write_text(dir / "netplay_secret", "p9 hunter2\n");
    // A saved sign-in against a server that does not answer: working (1) for about a second, then failed (3).
    const int rc = in_child(err, [&] {
        qnet_account_set_secret_path((dir / "netplay_secret").c_str());
        qnet_account_init(("ws://127.0.0.1:" + std::to_string(port) + "/lobby").c_str());
        qnet_account_pump();
        for (int frame = 0; frame < 600 && zq_np_account_state(nullptr) != 3; ++frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        zq_np_account_state(nullptr);
        return qnet_account_state() == 3 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(testsupport::read_text(err),
              "netplay.account: state=1\n"
              "netplay.account: state=3\n"
              "netplay.account: failure=Could not reach the sign-in server. Your sign-in is saved; this will retry "
              "next time.\n");
}

TEST(BridgeTexts, LanRoomRefusesLobbyRequests) {
    g_lnch_hosting_lan = true;
    EXPECT_EQ(zq_np_automatch_queue(nullptr, "ranked"), -1);
    EXPECT_EQ(zq_np_automatch_state(nullptr), 0);
    EXPECT_EQ(zq_np_automatch_available(nullptr), 0);
    const char* ids[] = {"m1"};
    EXPECT_EQ(zq_np_chat_report(nullptr, ids, 1, "spam", ""), -1);
    EXPECT_EQ(zq_np_set_blocks(nullptr, "a1 a2"), -1);
    g_lnch_hosting_lan = false;
}

// A LAN room whose mod plan cannot be made is refused with the reason the Host Lobby dialog shows.
TEST(BridgeTexts, AModdedRoomThatCannotBeMadeSaysWhy) {
    zq_np_set_mod_plan_filler([](PsxLobbyMatchCaps*, std::string* error) {
        *error = "too many enabled mods for lobby caps";
        return 0;
    });
    const bool negotiation = g_netplay_content_negotiation;
    g_netplay_content_negotiation = true;
    zq_np_clear_last_error(nullptr);
    char endpoint[96] = "127.0.0.1:7777";
    EXPECT_EQ(zq_np_create(nullptr, "Room", endpoint, "", nullptr, 1, 2), -1);
    const char* why = zq_np_last_error(nullptr);
    EXPECT_STREQ(why ? why : "", "Could not create lobby: too many enabled mods for lobby caps.");
    EXPECT_FALSE(g_lnch_hosting_lan);
    zq_np_clear_last_error(nullptr);
    g_netplay_content_negotiation = negotiation;
    zq_np_set_mod_plan_filler(nullptr);
}

TEST(BridgeTexts, LocalAddressesSkipLoopbackAndRepeats) {
    const FakeList list({{"lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK},
                         {"eth0", "192.168.1.20", IFF_UP},
                         {"eth1", "10.0.0.5", 0},
                         {"wlan0", "192.168.1.20", IFF_UP},
                         {"tun0", "0.0.0.0", IFF_UP},
                         {"wlan0", "172.16.4.2", IFF_UP}});
    EXPECT_EQ(joined(zq_np_collect_local_addresses(list.head())), "192.168.1.20@eth0 172.16.4.2@wlan0 ");
    const FakeList loopback({{"lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK}});
    EXPECT_EQ(joined(zq_np_collect_local_addresses(loopback.head())), "");

    // A machine with only loopback (a fresh network namespace) has no address to offer.
    testsupport::TempDir dir;
    const fs::path out = dir / "out.txt";
    const int rc = in_child(dir / "err.txt", [&] {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return 77;
        char ip[64] = "x";
        DravikLauncherCNetplayLocalAddress entry{};
        const int got = zq_np_local_ip(nullptr, ip, sizeof ip);
        const int second = zq_np_local_address_get(nullptr, 0, &entry);
        testsupport::write_text(out, std::to_string(got) + " " + ip + " " + std::to_string(second));
        return 0;
    });
    if (rc == 77) GTEST_SKIP() << "no network namespace here";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(testsupport::read_text(out), "0 Unavailable 0");
    char buf[8] = "keep";
    EXPECT_EQ(zq_np_local_ip(nullptr, buf, 0), 0);
    EXPECT_EQ(zq_np_local_address_get(nullptr, -1, nullptr), 0);
}

TEST(BridgeTexts, PublicAddressComesFromTheLookupReply) {
    char out[64];
    struct Case {
        const char* reply;
        const char* address;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n203.0.113.9\n", "203.0.113.9"},
        {"198.51.100.4", "198.51.100.4"},
        {"HTTP/1.1 200 OK\r\n\r\n  ip: 10.1.2.3 more", "10.1.2.3"},
        {"HTTP/1.1 200 OK\r\n\r\nnone", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(zq_np_lookup_reply_address(c.reply, out, sizeof out), c.address != nullptr);
        if (c.address) {
            EXPECT_STREQ(out, c.address);
        }
    }

    // The real request to a lookup service of ours on loopback.
    const int listen = platform::tcp_listen_loopback(0, 1, nullptr, nullptr);
    const std::string where = "127.0.0.1:" + std::to_string(platform::tcp_local_port(listen));
    std::string request;
    std::thread service([&] {
        int err = 0;
        const int fd = platform::tcp_accept(listen, 5000, &err);
        if (fd < 0) return;
        char buf[512];
        while (request.find("\r\n\r\n") == std::string::npos && platform::tcp_wait_readable(fd, 2000) == 1) {
            const long n = platform::tcp_recv(fd, buf, sizeof buf, &err);
            if (n <= 0) break;
            request.append(buf, size_t(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n203.0.113.9\n";
        platform::tcp_send_all(fd, reply.data(), reply.size(), 512, 1000, 2000);
        platform::tcp_close_graceful(fd, 200);
    });
    setenv("PSX_NET_ADDRESS_LOOKUP", where.c_str(), 1);
    char address[64] = "";
    const int got = zq_np_external_ip(nullptr, address, sizeof address);
    unsetenv("PSX_NET_ADDRESS_LOOKUP");
    service.join();
    platform::tcp_close(listen);
    EXPECT_EQ(got, 1);
    EXPECT_STREQ(address, "203.0.113.9");
    const std::string host = where.substr(0, where.find(':'));
    EXPECT_EQ(request,
              "GET / HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: kestrivel-netplay/1.0\r\nConnection: close\r\n\r\n");
}

TEST(BridgeTexts, RelayAndIceStatusLines) {
    char line[512];
    zq_np_relay_host_line(true, 7777, "", "198.51.100.7:7777", "upnp", "", 1, 2, line, sizeof line);
    EXPECT_STREQ(line,
                 "You carry the match at 198.51.100.7:7777 (upnp). Guests who can reach you: 1 of 2. Any guest who "
                 "cannot sends the match through the lobby server's relay.");
    zq_np_relay_host_line(true, 7777, "", "198.51.100.7:7777", "upnp", "", 2, 2, line, sizeof line);
    EXPECT_STREQ(line, "You carry the match at 198.51.100.7:7777 (upnp). Guests who can reach you: 2 of 2.");
    zq_np_relay_host_line(false, 7777, "", "", "", "", 0, 0, line, sizeof line);
    EXPECT_STREQ(line, "You carry the match. Opening UDP port 7777 (starting)...");
    zq_np_relay_host_line(true, 7777, "", "", "", "Port 7777 is open on this network only.", 0, 1, line, sizeof line);
    EXPECT_STREQ(line, "Port 7777 is open on this network only.");

    zq_np_relay_guest_line(true, "", "", line, sizeof line);
    EXPECT_STREQ(line, "The host carries the match. Checking you can reach the host...");
    zq_np_relay_guest_line(false, "203.0.113.5:7777", "direct", line, sizeof line);
    EXPECT_STREQ(line, "The host carries the match; you reach it directly (203.0.113.5:7777).");
    zq_np_relay_guest_line(false, "203.0.113.5:7777", "relay", line, sizeof line);
    EXPECT_STREQ(
        line, "The host's port did not answer (203.0.113.5:7777): the lobby server will relay this match. Retrying.");

    const ZqIceSeatStatus seats[] = {{0, 4, "host udp"}, {1, 1, ""}};
    zq_np_ice_status_line(1, seats, 2, 1, line, sizeof line);
    EXPECT_STREQ(line,
                 "Seat 1: connected (host udp)\nSeat 2: connecting\nPlay starts once every seat is connected. A seat "
                 "that stays on failed can't reach you; check its firewall.");
    zq_np_ice_status_line(1, nullptr, 0, 0, line, sizeof line);
    EXPECT_STREQ(line, "Waiting for guests to connect through you...");
    const ZqIceSeatStatus failed[] = {{0, 5, ""}};
    zq_np_ice_status_line(2, failed, 1, 0, line, sizeof line);
    EXPECT_STREQ(line, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
    const ZqIceSeatStatus up[] = {{0, 4, ""}};
    zq_np_ice_status_line(2, up, 1, 1, line, sizeof line);
    EXPECT_STREQ(line, "Connection to the host: connected.");
    // A small buffer keeps whole seat lines only.
    char small[24];
    zq_np_ice_status_line(1, seats, 2, 1, small, sizeof small);
    EXPECT_STREQ(small, "");
    char fits[40];
    zq_np_ice_status_line(1, seats, 2, 1, fits, sizeof fits);
    EXPECT_STREQ(fits, "Seat 1: connected (host udp)");

    // The room's sentence when a pair found no route.
    zq_np_ice_failure_sentence(1, 2, "Bob", line, sizeof line);
    EXPECT_STREQ(line,
                 "Seat 2 (Bob) cannot be reached: no network path to that player was found. They should check their "
                 "firewall.");
    zq_np_ice_failure_sentence(2, 1, "Ann", line, sizeof line);
    EXPECT_STREQ(line, "No network path to the host was found. Check that your firewall allows the game, then rejoin.");
}

TEST(BridgeTexts, JsonTextEscaper) {
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"disc ok", "\"disc ok\""},
        {"line one\nline two", "\"line one line two\""},
        {"tab\there \\ back", "\"tab here \\\\ back\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"caf\xC3\xA9 \x7f", "\"caf\xC3\xA9 \x7f\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        std::string out = "x";
        zq_np_json_escaped(out, c.text);
        EXPECT_EQ(out, std::string("x") + c.escaped) << c.text;
    }
    std::string none;
    zq_np_json_escaped(none, nullptr);
    EXPECT_EQ(none, "\"\"");
}
