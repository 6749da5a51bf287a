// The host port against a fake IGD, a fake NAT-PMP gateway and a fake STUN server on 127.0.0.1, the
// router texts, and the reachability probe answered from the game port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_port_map.h"
#include "reach_fakes.h"

namespace {

// Sets an environment variable for one scope. The destructor removes it and does not bring back an
// earlier value. Only the name's pointer is kept, so the name must outlive the object; a string
// literal does.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~EnvVar() { ::unsetenv(name_); }
    const char* name_;
};

// The override is not tied to one host port: it takes no handle and applies to the ports opened
// while it stands. Each test therefore creates it before the open call and keeps it alive until
// the port is released.
struct Override {
    Override(const std::string& url, const std::string& gateway) {
        qnet_host_port_router_override(url.c_str(), gateway.c_str());
    }
    // Back to "no router at all" rather than discovery, so no test reaches SSDP or the real gateway.
    ~Override() { qnet_host_port_router_override("", ""); }
};

// Searches 32 ports starting at 7777, that is 7777 to 7808. A failed search gives 0, which the
// open call takes as a request to choose a port itself.
uint16_t free_game_port() {
    const int p = qnet_udp_find_free_port(7777, 32);
    return p > 0 ? uint16_t(p) : 0;
}

// Drives the port by hand: the tests see progress through these pump calls, with the status read
// after each one. When the time runs out, the last status is returned with done still 0, so the
// caller's checks on it fail rather than the loop hanging.
QNetHostPortStatus run_until_done(QNetHostPort* hp, int max_ms) {
    QNetHostPortStatus s{};
    const uint64_t end = reachfake::now_ms() + uint64_t(max_ms);
    while (reachfake::now_ms() < end) {
        qnet_host_port_pump(hp);
        qnet_host_port_status(hp, &s);
        if (s.done) break;
        qnet_os_sleep_micros(5000);
    }
    return s;
}

// The port in this text is the one the router opened to the outside, which may differ from the
// game port: the NAT-PMP test expects 40000 here.
std::string game_message(uint16_t port, const char* how) {
    return "Your router forwards UDP port " + std::to_string(port) + " (" + how + ").";
}

// Unlike the text above, this one names the local game port, because no router confirmed a mapping
// that leads to it.
std::string stun_message(uint16_t port) {
    return "No UPnP or NAT-PMP router answered. Players reach you only if UDP port " + std::to_string(port) +
           " is forwarded to this machine; otherwise the lobby server relays the match.";
}

const char* kV1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char* kV2 = "urn:schemas-upnp-org:service:WANIPConnection:2";

TEST(QNetRouterTexts, ControlUrlAndRouteTable) {
    char out[512], service[96];
    // The four rules of resolving a control URL: a relative path replaces the last segment of the
    // base, a leading slash keeps only scheme and host, a full URL is taken as it is, and a base
    // without a path gains a slash.
    struct UrlCase {
        const char* url;
        const char* base;
        const char* expected;
    } urls[] = {
        {"ctl/IPConn", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/desc/ctl/IPConn"},
        {"/ctl/IPConn", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.1:5000/ctl/IPConn"},
        {"http://10.0.0.2/x", "http://10.0.0.1:5000/desc/root.xml", "http://10.0.0.2/x"},
        {"ctl", "http://10.0.0.1:5000", "http://10.0.0.1:5000/ctl"},
    };
    for (const UrlCase& c : urls) {
        EXPECT_EQ(qnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1) << c.url;
        EXPECT_STREQ(out, c.expected) << c.url;
    }
    // Version 1 comes first in the document and version 2 second, with a namespace prefix on its
    // type tag. Version 2 must still be chosen, so neither the order nor the prefix may decide.
    // Its relative URL is resolved against /desc/.
    const std::string both = std::string("<root><device><serviceList>") + "<service><serviceType>" + kV1 +
                             "</serviceType><controlURL>/one</controlURL></service>" + "<service><s:serviceType>" +
                             kV2 + "</s:serviceType><controlURL>ctl/two</controlURL></service>" +
                             "</serviceList></device></root>";
    ASSERT_EQ(qnet_hr_igd_control_url(both.c_str(), "http://h:1/desc/root.xml", out, sizeof out, service, sizeof service), 1);
    EXPECT_STREQ(out, "http://h:1/desc/ctl/two");
    EXPECT_STREQ(service, kV2);
    // A URLBase element takes precedence over the address the description was fetched from, so the
    // result is on port 2 and not on port 1.
    const std::string based = "<root><URLBase>http://h:2/</URLBase><service><serviceType>" + std::string(kV1) +
                              "</serviceType><controlURL>c</controlURL></service></root>";
    ASSERT_EQ(qnet_hr_igd_control_url(based.c_str(), "http://h:1/desc/root.xml", out, sizeof out, service, sizeof service), 1);
    EXPECT_STREQ(out, "http://h:2/c");
    const std::string empty_control = "<service><serviceType>" + std::string(kV1) + "</serviceType><controlURL></controlURL></service>";
    EXPECT_EQ(qnet_hr_igd_control_url(empty_control.c_str(), "http://h/", out, sizeof out, service, sizeof service), 0);
    // The tag name has to match as a whole: serviceList begins with the same letters but must not
    // be taken for service.
    EXPECT_EQ(qnet_hr_xml_text("<serviceList><service>x</service>", "service", out, sizeof out), 1);
    EXPECT_STREQ(out, "x");

    // The addresses are hex words in little-endian order, so 0100A8C0 reads backwards as
    // C0.A8.00.01, which is 192.168.0.1. The first row has a destination and is no default route;
    // the second is a default route with a zero gateway and is passed over for the third.
    const char* route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "eth0\t0010A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
        "eth0\t00000000\t00000000\t0003\t0\t0\t0\t00000000\n"
        "eth0\t00000000\t0100A8C0\t0003\t0\t0\t0\t00000000\n";
    EXPECT_EQ(qnet_hr_gateway_from_route(route, out, sizeof out), 1);
    EXPECT_STREQ(out, "192.168.0.1");
    EXPECT_EQ(qnet_hr_gateway_from_route("Iface\tDestination\tGateway\n", out, sizeof out), 0);
}

TEST(QNetHostPort, UpnpThroughWanIpConnection2AndRemovalOnLeave) {
    reachfake::Igd igd({});
    Override o(igd.description_url(), "");
    const uint16_t port = free_game_port();
    QNetHostPort* hp = nullptr;
    ASSERT_EQ(qnet_host_port_open(&hp, port, "127.0.0.1:9", 1), 0);
    QNetHostPortStatus s{};
    // Read before the first pump: opening alone already sets the stage and the message.
    qnet_host_port_status(hp, &s);
    EXPECT_EQ(std::string(s.message), "Opening UDP port " + std::to_string(port) + "...");
    EXPECT_STREQ(s.stage, "upnp");
    s = run_until_done(hp, 5000);
    EXPECT_EQ(s.done, 1);
    EXPECT_STREQ(s.method, "upnp");
    EXPECT_EQ(std::string(s.endpoint), "203.0.113.7:" + std::to_string(port));
    EXPECT_EQ(std::string(s.message), game_message(port, "UPnP"));
    EXPECT_EQ(igd.bad_requests(), 0);
    // Exactly two requests, in this order: the mapping is made first, then the external address is
    // asked for to build the endpoint.
    ASSERT_EQ(igd.actions().size(), 2u);
    EXPECT_EQ(igd.actions()[0], std::string(kV2) + "#AddPortMapping");
    EXPECT_EQ(igd.actions()[1], std::string(kV2) + "#GetExternalIPAddress");
    EXPECT_EQ(igd.control_paths()[0], "/ctl/IPConn2");

    const uint64_t leave = reachfake::now_ms();
    // Removal happens inside this call: when it returns, the handle is null and the router has
    // already seen the delete request.
    qnet_host_port_unmap_release(&hp);
    EXPECT_EQ(hp, nullptr);
    ASSERT_EQ(igd.actions().size(), 3u);
    EXPECT_EQ(igd.actions()[2], std::string(kV2) + "#DeletePortMapping");
    // The subtraction is unsigned, so a delete stamped before the leave time would wrap to a huge
    // value and fail as well. The limits keep leaving a match quick: 600 ms for the request, 700
    // ms for the whole call.
    EXPECT_LT(igd.delete_at_ms() - leave, 600u);
    EXPECT_LE(reachfake::now_ms() - leave, 700u);
}

TEST(QNetHostPort, RelativeControlUrlUnderTheDescriptionPath) {
    reachfake::Igd::Options opt;
    opt.offer_v2 = false;
    // The control URL is given without a leading slash, so it has to land beneath the directory of
    // the description, as /desc/ctl/IPConn1.
    opt.relative_control = true;
    reachfake::Igd igd(opt);
    Override o(igd.description_url(), "");
    QNetHostPort* hp = nullptr;
    ASSERT_EQ(qnet_host_port_open(&hp, free_game_port(), "127.0.0.1:9", 1), 0);
    const QNetHostPortStatus s = run_until_done(hp, 5000);
    EXPECT_STREQ(s.method, "upnp");
    ASSERT_FALSE(igd.control_paths().empty());
    EXPECT_EQ(igd.control_paths()[0], "/desc/ctl/IPConn1");
    EXPECT_EQ(igd.actions()[0], std::string(kV1) + "#AddPortMapping");
    qnet_host_port_release(&hp);
    EXPECT_EQ(igd.actions().size(), 2u);  // release keeps the mapping
}

TEST(QNetHostPort, ZeroExternalAddressFallsToNatPmpWhichMapsAnotherPort) {
    reachfake::Igd::Options opt;
    // The router accepts the mapping but reports an address nobody can reach, so UPnP does not
    // finish the search and the next stage takes over.
    opt.external_ip = "0.0.0.0";
    reachfake::Igd igd(opt);
    reachfake::NatPmpGateway gateway("198.51.100.4", 40000);
    // NAT-PMP uses the fixed UDP port 5351, so the fake cannot move elsewhere when that port is
    // taken.
    ASSERT_TRUE(gateway.ok()) << "UDP 127.0.0.1:5351 is taken";
    Override o(igd.description_url(), "127.0.0.1");
    const uint16_t port = free_game_port();
    QNetHostPort* hp = nullptr;
    ASSERT_EQ(qnet_host_port_open(&hp, port, "127.0.0.1:9", 1), 0);
    const QNetHostPortStatus s = run_until_done(hp, 5000);
    EXPECT_STREQ(s.method, "nat-pmp");
    EXPECT_STREQ(s.endpoint, "198.51.100.4:40000");
    EXPECT_EQ(std::string(s.message), game_message(40000, "NAT-PMP"));
    ASSERT_EQ(gateway.requests().size(), 2u);
    // The first request asks for the external address and the second, with opcode 1, for a UDP
    // mapping. The same port is proposed on both sides, yet the endpoint has to carry the 40000
    // that the gateway granted.
    EXPECT_EQ(gateway.requests()[1].opcode, 1);
    EXPECT_EQ(gateway.requests()[1].internal_port, port);
    EXPECT_EQ(gateway.requests()[1].external_port, port);
    EXPECT_EQ(gateway.requests()[1].lifetime, 7200u);

    qnet_host_port_unmap_release(&hp);
    // The removal is a datagram, so the fake may record it slightly after the call has returned.
    qnet_os_sleep_micros(100000);
    // NAT-PMP replaced the UPnP record: the removal goes to the NAT-PMP gateway only.
    ASSERT_EQ(gateway.requests().size(), 3u);
    EXPECT_EQ(gateway.requests()[2].internal_port, port);
    // In NAT-PMP a lifetime of 0 with external port 0 deletes the mapping of the given internal
    // port.
    EXPECT_EQ(gateway.requests()[2].external_port, 0);
    EXPECT_EQ(gateway.requests()[2].lifetime, 0u);
    EXPECT_EQ(igd.actions().size(), 2u);
}

TEST(QNetHostPort, StunFromTheGamePortWhenNoRouterAnswers) {
    // One server serves all three blocks, so the last entry of its request list belongs to the
    // block that is running.
    reachfake::StunServer stun(reachfake::StunServer::Mode::Answer);
    {
        // The UPnP mapping is made but its address is useless and no NAT-PMP gateway exists: STUN,
        // and leaving still removes the UPnP mapping.
        reachfake::Igd::Options opt;
        opt.external_ip = "0.0.0.0";
        reachfake::Igd igd(opt);
        Override o(igd.description_url(), "127.0.0.1");
        const uint16_t port = free_game_port();
        QNetHostPort* hp = nullptr;
        ASSERT_EQ(qnet_host_port_open(&hp, port, stun.endpoint().c_str(), 1), 0);
        const QNetHostPortStatus s = run_until_done(hp, 5000);
        EXPECT_STREQ(s.method, "stun");
        // There is no translation on loopback, so the server reports the sender's own port. Seeing
        // the game port here shows that the request left from the game socket and not from a
        // separate one.
        EXPECT_EQ(std::string(s.endpoint), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(std::string(s.message), stun_message(port));
        const uint64_t leave = reachfake::now_ms();
        qnet_host_port_unmap_release(&hp);
        ASSERT_EQ(igd.actions().size(), 3u);
        EXPECT_EQ(igd.actions()[2], std::string(kV2) + "#DeletePortMapping");
        EXPECT_LT(igd.delete_at_ms() - leave, 600u);
    }
    {
        // No router at all: nothing listens at the description URL or on the gateway.
        Override o("http://127.0.0.1:9/desc/root.xml", "127.0.0.1");
        const uint16_t port = free_game_port();
        QNetHostPort* hp = nullptr;
        ASSERT_EQ(qnet_host_port_open(&hp, port, stun.endpoint().c_str(), 1), 0);
        const QNetHostPortStatus s = run_until_done(hp, 5000);
        EXPECT_STREQ(s.method, "stun");
        EXPECT_EQ(std::string(s.message), stun_message(port));
        EXPECT_EQ(stun.request_ports().back(), port);
        qnet_host_port_unmap_release(&hp);
    }
    {
        // QNET_HOST_RELAY_NO_ROUTER: the fakes hear nothing, STUN starts at once.
        reachfake::Igd igd({});
        reachfake::NatPmpGateway gateway("198.51.100.4", 40000);
        Override o(igd.description_url(), "127.0.0.1");
        // Must be set before the port is opened, because the stage is already checked right after
        // that call.
        EnvVar no_router("QNET_HOST_RELAY_NO_ROUTER", "1");
        const uint16_t port = free_game_port();
        QNetHostPort* hp = nullptr;
        ASSERT_EQ(qnet_host_port_open(&hp, port, stun.endpoint().c_str(), 1), 0);
        QNetHostPortStatus s{};
        // No pump has run yet, so STUN is the opening stage and not one reached after the router
        // stages failed.
        qnet_host_port_status(hp, &s);
        EXPECT_STREQ(s.stage, "stun");
        s = run_until_done(hp, 2000);
        EXPECT_STREQ(s.method, "stun");
        EXPECT_EQ(stun.request_ports().back(), port);
        qnet_host_port_release(&hp);
        EXPECT_TRUE(igd.actions().empty());
        EXPECT_TRUE(gateway.requests().empty());
    }
}

TEST(QNetHostPort, NothingFoundAndPortChoice) {
    reachfake::StunServer silent(reachfake::StunServer::Mode::Silent);
    Override o("", "");
    // Port 0 takes the first free port from 7777; with 7777 held it cannot be 7777.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(7777);
    // The port counts as held either because this bind succeeded or because someone else already
    // has it. The checks that depend on it run only in that case.
    const bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || !qnet_udp_port_available(7777);
    // Other tests running beside this one may hold the next ports too.
    int first_free = 0;
    // Together with 7777 these are the 32 ports the automatic choice may try. The lowest free one
    // is noted before opening, since the opened port would no longer show as free.
    for (int port = 7778; port <= 7808 && !first_free; port++)
        if (qnet_udp_port_available(port)) first_free = port;
    QNetHostPort* hp = nullptr;
    ASSERT_EQ(qnet_host_port_open(&hp, 0, silent.endpoint().c_str(), 1), 0);
    QNetHostPortStatus s{};
    qnet_host_port_status(hp, &s);
    if (held) {
        EXPECT_NE(s.game_port, 7777);
    }
    EXPECT_GE(s.game_port, 7777);
    EXPECT_LE(s.game_port, 7808);
    if (held) {
        EXPECT_EQ(s.game_port, first_free);
    }
    QNetHostPort* busy = nullptr;
    // A port asked for by number is not swapped for a free one: the call fails with -2 and leaves
    // the handle null. The holder must stay open until this check is done.
    EXPECT_EQ(qnet_host_port_open(&busy, 7777, silent.endpoint().c_str(), 1), -2);
    EXPECT_EQ(busy, nullptr);
    ::close(holder);

    const uint64_t start = reachfake::now_ms();
    s = run_until_done(hp, 3000);
    EXPECT_EQ(s.done, 1);
    // The clock starts after the open call, so part of the wait may already be over; the 20 ms
    // make up for that. With nobody answering, the search may not give up before about 1500 ms,
    // and it sends three requests in that time.
    EXPECT_GE(reachfake::now_ms() - start + 20, 1500u);
    EXPECT_STREQ(s.endpoint, "");
    EXPECT_STREQ(s.method, "");
    EXPECT_STREQ(s.stage, "done");
    EXPECT_STREQ(s.message, "Could not find a public address for this machine: the lobby server will relay the match.");
    EXPECT_EQ(silent.request_times().size(), 3u);
    qnet_host_port_release(&hp);
}

// Sends one datagram to the game port, pumps the host port and returns the answer ("<none>").
std::string ask(QNetHostPort* hp, uint16_t port, const std::string& probe) {
    // A fresh socket for each probe, so a late answer to an earlier probe cannot be mistaken for
    // this one.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Only one pump follows, so the datagram needs a moment to reach the game socket first.
    qnet_os_sleep_micros(10000);
    qnet_host_port_pump(hp);
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    ::close(fd);
    if (n < 0) return "<none>";
    // The answer has to come from the port that was probed; a reply from another socket would
    // prove nothing about the game port.
    EXPECT_EQ(ntohs(from.sin_port), port);
    return std::string(buf, size_t(n));
}

TEST(QNetHostPort, ProbesAreAnsweredFromTheGamePortInEveryStage) {
    reachfake::StunServer silent(reachfake::StunServer::Mode::Silent);
    {
        // A router that accepts the connection and never answers holds the UPnP stage.
        const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at 0, so the system picks one and getsockname reads it back for the
        // URL. The backlog lets clients connect although nothing ever calls accept, which is what
        // keeps the UPnP stage waiting.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(mute, 4);
        ::getsockname(mute, reinterpret_cast<sockaddr*>(&a), &len);
        Override o("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/desc/root.xml", "");
        const uint16_t port = free_game_port();
        QNetHostPort* hp = nullptr;
        ASSERT_EQ(qnet_host_port_open(&hp, port, silent.endpoint().c_str(), 1), 0);
        QNetHostPortStatus s{};
        qnet_host_port_status(hp, &s);
        EXPECT_STREQ(s.stage, "upnp");
        // The acknowledgement repeats whatever follows the prefix, so the sender can match it to
        // its probe.
        EXPECT_EQ(ask(hp, port, "VORLA_HOSTPROBE1 123"), "VORLA_HOSTPROBE1_ACK 123");
        qnet_host_port_release(&hp);
        ::close(mute);
    }
    {
        Override o("", "127.0.0.1");  // no gateway listens: NAT-PMP waits out its 800 ms
        const uint16_t port = free_game_port();
        QNetHostPort* hp = nullptr;
        ASSERT_EQ(qnet_host_port_open(&hp, port, silent.endpoint().c_str(), 1), 0);
        QNetHostPortStatus s{};
        qnet_host_port_status(hp, &s);
        EXPECT_STREQ(s.stage, "nat-pmp");
        EXPECT_EQ(ask(hp, port, "VORLA_HOSTPROBE1 123"), "VORLA_HOSTPROBE1_ACK 123");
        qnet_host_port_release(&hp);
    }
    Override o("", "");
    const uint16_t port = free_game_port();
    QNetHostPort* hp = nullptr;
    ASSERT_EQ(qnet_host_port_open(&hp, port, silent.endpoint().c_str(), 1), 0);
    QNetHostPortStatus s{};
    qnet_host_port_status(hp, &s);
    EXPECT_STREQ(s.stage, "stun");
    EXPECT_EQ(ask(hp, port, "VORLA_HOSTPROBE1 123"), "VORLA_HOSTPROBE1_ACK 123");
    s = run_until_done(hp, 3000);
    ASSERT_EQ(s.done, 1);
    // Probes are still answered after the search has ended, as long as the port keeps being
    // pumped.
    EXPECT_EQ(ask(hp, port, "VORLA_HOSTPROBE1 123"), "VORLA_HOSTPROBE1_ACK 123");
    // The prefix is 17 bytes long, so 234 digits make a probe of 251 bytes, the longest that is
    // answered. The reply has a prefix of 21 bytes and comes to 255. One more digit gets silence,
    // and so does the bare prefix.
    const std::string longest = "VORLA_HOSTPROBE1 " + std::string(251 - 17, '7');
    EXPECT_EQ(ask(hp, port, longest), "VORLA_HOSTPROBE1_ACK " + std::string(251 - 17, '7'));
    EXPECT_EQ(ask(hp, port, longest + "7"), "<none>");  // 252 bytes
    EXPECT_EQ(ask(hp, port, "VORLA_HOSTPROBE1 "), "<none>");
    qnet_host_port_status(hp, &s);
    // Counts the probes answered by this handle: one during the STUN stage, one after the end and
    // the longest one. The two refused probes are left out, and the blocks above used handles of
    // their own.
    EXPECT_EQ(s.probes_answered, 3u);
    qnet_host_port_release(&hp);
}

}  // namespace
