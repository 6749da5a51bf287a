/*
 * Plays the network side that a client looks for when it wants to be reachable: a STUN server, a
 * UPnP gateway over HTTP, and a NAT-PMP gateway, each on a loopback socket. A constructor binds
 * its socket before starting the thread that serves it, so the port is known before any request
 * arrives. The serving threads log requests under a mutex and the accessors return copies under
 * the same lock, so a test can read them while the fake still runs. Destructors raise the stop
 * flag, join the thread and then close the socket.
 */
#include "reach_fakes.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace reachfake {

namespace {

constexpr const char* kWanIp1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char* kWanIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";

// Port 0 lets the kernel choose, and getsockname then reports the choice through bound, in host
// byte order. A null bound is allowed when the caller already knows the port. Returns -1 if the
// socket cannot be made or bound.
int bind_loopback(int type, uint16_t port, uint16_t* bound) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Datagram sockets go without this option, so a second bind of the same UDP port fails instead
    // of sharing it.
    if (type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (bound) *bound = ntohs(a.sin_port);
    if (type == SOCK_STREAM) ::listen(fd, 8);
    return fd;
}

// Also true on hangup or a socket error, which poll reports unasked, so callers must still check
// what recv returns. Timeouts and poll failures both give false.
bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Works byte by byte and keeps the length, so an offset found in the lowered copy is valid in the
// original too; handle() relies on this.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Steady clock, so only differences between two readings mean anything, and wall clock changes
// don't disturb them.
uint64_t now_ms() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// ---- STUN ----

StunServer::StunServer(Mode mode) : mode_(mode) {
    fd_ = bind_loopback(SOCK_DGRAM, 0, &port_);
    thread_ = std::thread([this] { serve(); });
}

StunServer::~StunServer() {
    stop_ = true;
    // Join before close: the thread still uses the descriptor until its loop sees the flag.
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::vector<uint64_t> StunServer::request_times() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint64_t> out;
    // Times are relative to the first request: arrivals at 5000, 5500 and 6500 come back as 0, 500
    // and 1500. With no requests the loop body, and so front(), is not reached.
    for (uint64_t t : times_) out.push_back(t - times_.front());
    return out;
}

std::vector<uint16_t> StunServer::request_ports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ports_;
}

void StunServer::serve() {
    while (!stop_) {
        // The 20 ms wait bounds how long an idle thread takes to notice stop_.
        if (fd_ < 0 || !wait_readable(fd_, 20)) continue;
        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A STUN header is 20 bytes and a Binding request has type 0x0001; other datagrams are
        // dropped unlogged.
        if (n < 20 || buf[0] != 0 || buf[1] != 1) continue;
        size_t index;
        {
            // Logged before the mode is looked at, so requests that get no answer still count.
            // index is this request's zero-based position.
            std::lock_guard<std::mutex> lock(mutex_);
            times_.push_back(now_ms());
            ports_.push_back(ntohs(from.sin_port));
            index = times_.size() - 1;
        }
        uint8_t r[32] = {0x01, 0x01, 0x00, 0x0c};
        // Echoes the magic cookie and transaction ID, by which the client matches a reply to its
        // request.
        std::memcpy(r + 4, buf + 4, 16);
        // XOR-MAPPED-ADDRESS hides the port under the cookie's top 16 bits and the address under
        // all 32. Port 40000 (0x9C40) goes out as 0xBD52.
        const uint16_t port = ntohs(from.sin_port) ^ 0x2112;
        const uint32_t addr = ntohl(from.sin_addr.s_addr) ^ 0x2112A442u;
        const uint8_t attr[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, uint8_t(port >> 8), uint8_t(port),
                                  uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
        std::memcpy(r + 20, attr, sizeof attr);
        size_t out = 32;
        switch (mode_) {
        // continue here belongs to the while loop, so it skips the send below the switch.
        case Mode::Silent: continue;
        case Mode::MalformedThenSilent:
            if (index > 0) continue;
            r[3] = 0x10;  // claims more than was sent
            break;
        case Mode::ForeignThenAnswer:
            if (index == 0) {
                // Byte 8 starts the transaction ID. Flipping it makes a reply to some other
                // request; the second flip restores it, so the matching answer follows at once.
                r[8] ^= 0xff;
                ::sendto(fd_, r, out, 0, reinterpret_cast<sockaddr*>(&from), len);
                r[8] ^= 0xff;
            }
            break;
        case Mode::Answer: break;
        }
        ::sendto(fd_, r, out, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// ---- IGD ----

Igd::Igd(Options options) : options_(std::move(options)) {
    fd_ = bind_loopback(SOCK_STREAM, 0, &port_);
    thread_ = std::thread([this] { serve(); });
}

Igd::~Igd() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

// The path must stay the one handle() serves for GET.
std::string Igd::description_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/desc/root.xml"; }

std::vector<std::string> Igd::actions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
}

std::vector<std::string> Igd::control_paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

uint64_t Igd::delete_at_ms() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delete_ms_;
}

// Counts refused POSTs only; a 404 or a request whose header never completes is not included.
int Igd::bad_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bad_;
}

void Igd::serve() {
    while (!stop_) {
        if (fd_ < 0 || !wait_readable(fd_, 20)) continue;
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        // Clients are served one at a time, and handle() leaves closing the socket to this loop.
        handle(client);
        ::close(client);
    }
}

void Igd::handle(int client) {
    std::string in;
    size_t header_end = std::string::npos;
    size_t want = 0;
    const uint64_t give_up = now_ms() + 2000;
    while (now_ms() < give_up) {
        // Without a Content-Length, want stays 0 and the request ends at the blank line. A
        // 200-byte header announcing 350 bytes is complete at 550.
        if (header_end != std::string::npos && in.size() >= header_end + want) break;
        if (!wait_readable(client, 50)) continue;
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, size_t(n));
        if (header_end == std::string::npos) {
            const size_t at = in.find("\r\n\r\n");
            if (at != std::string::npos) {
                header_end = at + 4;
                const std::string head = lower(in.substr(0, at));
                const size_t cl = head.find("content-length:");
                if (cl != std::string::npos) want = size_t(std::strtoul(head.c_str() + cl + 15, nullptr, 10));
            }
        }
    }
    // The client gets no reply, just a closed connection.
    if (header_end == std::string::npos) return;
    const std::string head = in.substr(0, header_end);
    const std::string body = in.substr(header_end);
    const size_t sp = head.find(' ');
    // With no space in the header, sp + 1 wraps to 0 and method becomes the whole header, which
    // ends in the 404 branch.
    const size_t sp2 = head.find(' ', sp + 1);
    const std::string method = head.substr(0, sp);
    const std::string path = head.substr(sp + 1, sp2 - sp - 1);
    std::string reply;
    if (method == "GET" && path == "/desc/root.xml") {
        // Against the description's URL the relative form resolves to /desc/ctl/IPConn1, the other
        // to /ctl/IPConn1. POST accepts any path and logs it, so control_paths() shows how the
        // client resolved it.
        const std::string ctl = options_.relative_control ? "ctl/IPConn" : "/ctl/IPConn";
        std::string services;
        auto service = [&](const char* type, const std::string& url) {
            services += "<service><serviceType>" + std::string(type) +
                        "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>" + url +
                        "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service>";
        };
        if (options_.offer_v1) service(kWanIp1, ctl + "1");
        if (options_.offer_v2) service(kWanIp2, ctl + "2");
        const std::string xml =
            "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
            "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1"
            "</deviceType><friendlyName>Fake IGD</friendlyName><deviceList><device><deviceType>"
            "urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device><deviceType>"
            "urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList>" +
            services + "</serviceList></device></deviceList></device></deviceList></device></root>\r\n";
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(xml.size()) +
                "\r\nConnection: close\r\n\r\n" + xml;
    } else if (method == "POST") {
        // The SOAPAction header and the body's action element must name the same service and action.
        const std::string lhead = lower(head);
        // The header name is matched in lower case, but the value is cut from head to keep its
        // case.
        const size_t sa = lhead.find("soapaction:");
        std::string action_header;
        if (sa != std::string::npos) {
            const size_t q1 = head.find('"', sa);
            // Guards against npos + 1, which would wrap to 0 and search from the start.
            const size_t q2 = q1 == std::string::npos ? q1 : head.find('"', q1 + 1);
            if (q2 != std::string::npos) action_header = head.substr(q1 + 1, q2 - q1 - 1);
        }
        const size_t hash = action_header.find('#');
        bool good = hash != std::string::npos && body.find("<s:Envelope") != std::string::npos;
        std::string type, action;
        if (good) {
            type = action_header.substr(0, hash);
            action = action_header.substr(hash + 1);
            // A plain text match, not XML parsing: the s and u prefixes, the spacing and the
            // double quotes must be exactly these.
            good = body.find("<u:" + action + " xmlns:u=\"" + type + "\"") != std::string::npos;
        }
        if (good && action == "AddPortMapping")
            good = body.find("<NewProtocol>UDP</NewProtocol>") != std::string::npos &&
                   body.find("<NewInternalClient>127.0.0.1</NewInternalClient>") != std::string::npos &&
                   body.find("<NewLeaseDuration>7200</NewLeaseDuration>") != std::string::npos;
        std::string xml;
        {
            // Logged before the reply is sent, so a client that has its answer can already find
            // the call in actions(). Both vectors grow together and share indexes.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!good) {
                ++bad_;
            } else {
                actions_.push_back(action_header);
                paths_.push_back(path);
                if (action == "DeletePortMapping") delete_ms_ = now_ms();
            }
        }
        if (good) {
            std::string inner;
            if (action == "GetExternalIPAddress")
                inner = "<NewExternalIPAddress>" + options_.external_ip + "</NewExternalIPAddress>";
            xml = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                  action + "Response xmlns:u=\"" + type + "\">" + inner + "</u:" + action +
                  "Response></s:Body></s:Envelope>\r\n";
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
                    std::to_string(xml.size()) + "\r\nConnection: close\r\n\r\n" + xml;
        } else {
            reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
    } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// ---- NAT-PMP ----

NatPmpGateway::NatPmpGateway(std::string external_ip, uint16_t mapped_port)
    : external_ip_(std::move(external_ip)), mapped_port_(mapped_port) {
    // NAT-PMP clients expect this fixed port, so only one such gateway can hold it at a time.
    fd_ = bind_loopback(SOCK_DGRAM, 5351, nullptr);
    thread_ = std::thread([this] { serve(); });
}

NatPmpGateway::~NatPmpGateway() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

std::vector<NatPmpGateway::Request> NatPmpGateway::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void NatPmpGateway::serve() {
    while (!stop_) {
        if (fd_ < 0 || !wait_readable(fd_, 20)) continue;
        uint8_t in[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 2 || in[0] != 0) continue;
        // A reply's opcode is the request's plus 128, so 1 becomes 129. Result code 0 means
        // success, and the epoch stays at 100 seconds in each reply.
        uint8_t out[16] = {0, uint8_t(128 + in[1]), 0, 0, 0, 0, 0, 100};
        size_t out_len = 0;
        Request r{in[1], 0, 0, 0};
        if (in[1] == 0) {
            in_addr a{};
            inet_pton(AF_INET, external_ip_.c_str(), &a);
            std::memcpy(out + 8, &a, 4);
            out_len = 12;
        } else if (in[1] == 1 && n >= 12) {
            r.internal_port = uint16_t(in[4] << 8 | in[5]);
            r.external_port = uint16_t(in[6] << 8 | in[7]);
            // Big-endian; widening before the shift keeps a high top byte out of the sign bit.
            // Bytes 0, 0, 0x1C, 0x20 give 7200.
            r.lifetime = uint32_t(in[8]) << 24 | uint32_t(in[9]) << 16 | uint32_t(in[10]) << 8 | in[11];
            out[8] = in[4];
            out[9] = in[5];
            // Lifetime 0 asks for deletion and is answered with external port 0. Otherwise the
            // configured port is granted, whatever port was requested.
            const uint16_t mapped = r.lifetime ? mapped_port_ : 0;
            out[10] = uint8_t(mapped >> 8);
            out[11] = uint8_t(mapped);
            std::memcpy(out + 12, in + 8, 4);
            out_len = 16;
        } else {
            // Other opcodes, TCP mapping among them, and short mapping requests are neither
            // answered nor logged.
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(r);
        }
        ::sendto(fd_, out, out_len, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

}  // namespace reachfake
