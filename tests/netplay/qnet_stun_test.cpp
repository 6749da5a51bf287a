// STUN Binding responses and discovery against a scriptable server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_stun.h"
#include "reach_fakes.h"

namespace {

const uint8_t kTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct Attr {
    uint16_t type;
    std::vector<uint8_t> value;
};

// Builds the 8-byte IPv4 value of an address attribute: a zero byte, family 1, then port and
// address in network order. The XOR form masks the address with the STUN magic cookie and the port
// with its upper 16 bits, so port 5000 (0x1388) goes out as 0x329A.
std::vector<uint8_t> address_value(uint32_t address, uint16_t port, bool xored) {
    if (xored) {
        address ^= 0x2112A442u;
        port ^= 0x2112;
    }
    return {0, 1, uint8_t(port >> 8), uint8_t(port), uint8_t(address >> 24), uint8_t(address >> 16),
            uint8_t(address >> 8), uint8_t(address)};
}

// Assembles a Binding success response: a 20-byte header holding type, length, cookie and
// transaction id, followed by the attributes in the given order. Passing another tid yields a
// well-formed answer to somebody else's request.
std::vector<uint8_t> response(const std::vector<Attr>& attrs, const uint8_t* tid = kTid) {
    std::vector<uint8_t> b = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    for (int i = 0; i < 12; ++i) b.push_back(tid[i]);
    for (const Attr& a : attrs) {
        b.push_back(uint8_t(a.type >> 8));
        b.push_back(uint8_t(a.type));
        // The length field carries the unpadded size, while the zero padding below brings the
        // attribute to a multiple of four. A 3-byte value is announced as 3 but takes 8 bytes with
        // its attribute header. Testing b.size() works because the message header is itself a
        // multiple of four.
        b.push_back(uint8_t(a.value.size() >> 8));
        b.push_back(uint8_t(a.value.size()));
        for (uint8_t v : a.value) b.push_back(v);
        while (b.size() % 4) b.push_back(0);
    }
    // The message length leaves out the header but counts padding, so it can only be filled in
    // once the attributes are written.
    const size_t body = b.size() - 20;
    b[2] = uint8_t(body >> 8);
    b[3] = uint8_t(body);
    return b;
}

constexpr uint32_t kPublic = 0xCB007107;  // 203.0.113.7

TEST(QNetStun, ParserTable) {
    const uint8_t other_tid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    auto overrun = response({{0x0020, address_value(kPublic, 5000, true)}});
    // Offsets 20 and 21 hold the first attribute's type, 22 and 23 its length. The message length
    // stays at the true 12, so only the attribute is inconsistent.
    overrun[22] = 0;
    overrun[23] = 12;  // the attribute claims 12 bytes, 8 are there
    // Result 0 means an address was found, 1 a response to a different transaction, -1 an unusable
    // message. The port 0 row travels as 0x2112 on the wire, so the zero shows only after
    // unmasking.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"both, XOR wins",
         response({{0x0001, address_value(0x0A000001, 1111, false)}, {0x0020, address_value(kPublic, 5000, true)}}), 0,
         kPublic, 5000},
        {"XOR first, MAPPED later still loses",
         response({{0x0020, address_value(kPublic, 5000, true)}, {0x0001, address_value(0x0A000001, 1111, false)}}), 0,
         kPublic, 5000},
        {"MAPPED alone", response({{0x0001, address_value(kPublic, 6000, false)}}), 0, kPublic, 6000},
        {"unknown attributes skipped",
         response({{0x8022, {'a', 'b', 'c'}}, {0x0020, address_value(kPublic, 5000, true)}}), 0, kPublic, 5000},
        {"length 0", response({}), -1, 0, 0},
        {"decoded port 0", response({{0x0020, address_value(kPublic, 0, true)}}), -1, 0, 0},
        {"first octet 224", response({{0x0020, address_value(0xE0000001, 5000, true)}}), -1, 0, 0},
        {"first octet 0", response({{0x0001, address_value(0x00000001, 5000, false)}}), -1, 0, 0},
        {"attribute past the end", overrun, -1, 0, 0},
        {"family IPv6", [] {
             auto v = address_value(kPublic, 5000, true);
             // Only the family byte changes; the value keeps its 8-byte IPv4 size.
             v[1] = 2;
             return response({{0x0020, v}});
         }(), -1, 0, 0},
        {"foreign transaction id", response({{0x0020, address_value(kPublic, 5000, true)}}, other_tid), 1, 0, 0},
        {"short", std::vector<uint8_t>(19, 0), -1, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(qnet_stun_parse_binding_response_ex(c.bytes.data(), c.bytes.size(), kTid, &address, &port), c.result)
            << c.name;
        // The outputs are compared only on success; the zeros in the failing rows are
        // placeholders.
        if (c.result == 0) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    // One byte too many: the header announces a 12-byte body, but 13 bytes follow it. The variant
    // without a port output must refuse this too.
    auto wrong_length = response({{0x0020, address_value(kPublic, 5000, true)}});
    wrong_length.push_back(0);
    uint32_t a = 0;
    EXPECT_EQ(qnet_stun_parse_binding_response(wrong_length.data(), wrong_length.size(), kTid, &a), -1);
}

QNetExternalIpv4Config config_for(const reachfake::StunServer& server, int timeout) {
    QNetExternalIpv4Config c;
    // Init runs before the assignments, so the fields not set here keep what it gives them.
    qnet_external_ipv4_config_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = server.port();
    c.timeout_ms = timeout;
    return c;
}

TEST(QNetStun, DiscoversAddressAndEndpointFromTheServer) {
    reachfake::StunServer server(reachfake::StunServer::Mode::ForeignThenAnswer);
    QNetExternalIpv4Config c = config_for(server, 750);
    char out[64];
    EXPECT_EQ(qnet_external_ipv4_discover(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");

    const int port = qnet_udp_find_free_port(41000, 200);
    ASSERT_GT(port, 0);
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out), 0);
    // Over loopback no address translation takes place, so the endpoint the server sees equals the
    // one bound locally.
    EXPECT_EQ(std::string(out), bind);

    char tiny[8] = "x";
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, bind.c_str(), tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    // The endpoint call needs a concrete local port: port 0 and an empty bind string are both
    // refused.
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, "0.0.0.0:0", out, sizeof out), -1);
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, "", out, sizeof out), -1);
    EXPECT_EQ(qnet_external_ipv4_discover(&c, nullptr, 0), -1);
}

TEST(QNetStun, SilenceAndMalformedAnswersTimeOut) {
    // Requests go out at 0, 250 and 750 ms, as long as the timeout has not been reached. A timeout
    // of 0 behaves like 750, which ends just as the third request would be due, and 5000 is cut to
    // 1000. Silence gives -4, while malformed answers give -5 after the same full wait.
    struct Case {
        reachfake::StunServer::Mode mode;
        int timeout;
        int result;
        std::vector<uint64_t> sends;  // expected request times, ms after the first
        uint64_t elapsed;
    } cases[] = {
        {reachfake::StunServer::Mode::Silent, 0, -4, {0, 250}, 750},
        {reachfake::StunServer::Mode::Silent, 1000, -4, {0, 250, 750}, 1000},
        {reachfake::StunServer::Mode::Silent, 5000, -4, {0, 250, 750}, 1000},
        {reachfake::StunServer::Mode::MalformedThenSilent, 750, -5, {0, 250}, 750},
    };
    for (const Case& c : cases) {
        reachfake::StunServer server(c.mode);
        QNetExternalIpv4Config config = config_for(server, c.timeout);
        char out[32] = "x";
        const uint64_t start = reachfake::now_ms();
        EXPECT_EQ(qnet_external_ipv4_discover(&config, out, sizeof out), c.result) << c.timeout;
        const uint64_t elapsed = reachfake::now_ms() - start;
        // Never early; lateness only bounded loosely, as a loaded machine delays any wake-up. The
        // clamp of long timeouts shows in the number of requests, not in this bound.
        EXPECT_GE(elapsed + 5, c.elapsed);
        EXPECT_LT(elapsed, c.elapsed + 500);
        EXPECT_STREQ(out, "");
        // The fake server's thread may not have taken the last request yet on a loaded machine.
        std::vector<uint64_t> times = server.request_times();
        // Polls for up to 100 rounds of 20 ms, about two seconds, and stops early once enough
        // requests are recorded.
        for (int waits = 0; waits < 100 && times.size() < c.sends.size(); ++waits) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            times = server.request_times();
        }
        // Must be an ASSERT: the loop below indexes c.sends by positions in times, so the sizes
        // have to match.
        ASSERT_EQ(times.size(), c.sends.size()) << c.timeout;
        // Each request falls in its own slot of the back-off: not before its time, and before the next
        // request's time (the last one before the timeout).
        for (size_t i = 0; i < times.size(); ++i) {
            // For sends 0, 250, 750 and an end at 1000, the slots are 0 to 250, 250 to 750 and 750
            // to 1000, each without its upper bound.
            const uint64_t slot_end = i + 1 < c.sends.size() ? c.sends[i + 1] : c.elapsed;
            // The 20 ms of slack is added on the left because the values are unsigned: subtracting
            // it from an expected time of 0 would wrap around.
            EXPECT_GE(times[i] + 20, c.sends[i]) << i;
            EXPECT_LT(times[i], slot_end) << i;
        }
    }
}

}  // namespace
