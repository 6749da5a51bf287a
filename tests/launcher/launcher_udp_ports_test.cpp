// The netplay pages' UDP port tests and endpoint texts, on loopback sockets of the test's own.
#include "launcher/launcher_udp_ports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Holds the UDP ports first..last bound on 0.0.0.0 while it lives.
struct Held {
    std::vector<int> fds;
    Held(int first, int last) {
        for (int port = first; port <= last; ++port) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
                fds.push_back(fd);
            else if (fd >= 0)
                ::close(fd);
        }
    }
    void release_last() {
        ::close(fds.back());
        fds.pop_back();
    }
    ~Held() {
        for (const int fd : fds) ::close(fd);
    }
};

TEST(LauncherUdpPorts, SearchRangesAndTheGuestBind) {
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    {
        Held h(65530, 65535);
        EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);  // nothing past 65535
        h.release_last();
        EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
    }
    {
        Held h(7777, 7808);
        EXPECT_EQ(launcher_udp_port_available(7777), 0);
        EXPECT_EQ(launcher_udp_find_free_port(0, 0), -1);  // 7777..7808
        h.release_last();
        EXPECT_EQ(launcher_udp_find_free_port(0, 0), 7808);
    }
    {
        Held h(7778, 7809);
        char out[32] = "unchanged";
        EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), -1);
        EXPECT_STREQ(out, "unchanged");
        h.release_last();
        EXPECT_EQ(launcher_udp_prepare_guest_bind(out, sizeof out), 0);
        EXPECT_STREQ(out, "0.0.0.0:7809");
        EXPECT_EQ(launcher_udp_prepare_guest_bind(out, 15), -1);
    }
    EXPECT_EQ(lng_net_startup(), 1);  // started by the tests above
}

TEST(LauncherUdpPorts, EndpointTexts) {
    const struct {
        const char* text;
        int port;
    } ports[] = {{"[::1]:7790", 7790}, {"host:", 7777}, {"host:70000", 7777}, {"host:12ab", 12},
                 {"host", 7777},       {"", 7777},      {nullptr, 7777},      {"a:b:4000", 4000}};
    for (const auto& c : ports) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "null");

    const struct {
        const char* before;
        size_t size;
        int port, result;
        const char* after;
    } sets[] = {{":1234", 64, 7777, 0, "0.0.0.0:7777"}, {"myhost", 64, 7777, 0, "myhost:7777"},
                {"[::1]:1", 64, 9000, 0, "[::1]:9000"}, {"tenletters:1", 8, 7777, -1, "tenlett"},
                {"host:1", 64, 0, -1, "host:1"},        {"host:1", 3, 7777, -1, "host:1"}};
    for (const auto& c : sets) {
        char text[64];
        std::strcpy(text, c.before);
        EXPECT_EQ(launcher_endpoint_set_port(text, c.size, c.port), c.result) << c.before;
        EXPECT_STREQ(text, c.after) << c.before;
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7777), -1);
}

TEST(LauncherUdpPorts, PortRanges) {
    const struct {
        const char* text;
        int result, first, last;
    } ranges[] = {{"9000-9031", 0, 9000, 9031}, {"9000", 0, 9000, 9000},   {"1-256", 0, 1, 256},
                  {"1-257", -1, 0, 0},          {"0-10", -1, 0, 0},        {"9001-9000", -1, 0, 0},
                  {"65535-65536", -1, 0, 0},    {"123456", -1, 0, 0},      {"9000-", -1, 0, 0},
                  {"-9000", -1, 0, 0},          {" 9000", -1, 0, 0},       {"9000-9001x", -1, 0, 0},
                  {"9000 - 9001", -1, 0, 0},    {"", -1, 0, 0},            {nullptr, -1, 0, 0}};
    for (const auto& c : ranges) {
        int first = 0, last = 0;
        EXPECT_EQ(launcher_port_range_parse(c.text, &first, &last), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(first, c.first) << (c.text ? c.text : "null");
        EXPECT_EQ(last, c.last) << (c.text ? c.text : "null");
    }
}

}  // namespace
