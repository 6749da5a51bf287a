/*
 * Asks a STUN server which public IPv4 address and port it sees for a UDP socket of this machine,
 * and reads its answer. Both public discovery calls go through discover, which opens a temporary
 * socket, repeats one request until a usable answer or the timeout, and closes the socket again.
 * The request builder and the response parser touch no socket, so they also serve callers that
 * have one of their own. Discovery blocks for up to a second after the name lookup, and its result
 * codes tell the failing stage.
 */
#include "netplay/qnet/qnet_stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "netplay/qnet/qnet_os.h"

namespace {

constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMapped = 0x0001;
constexpr uint16_t kAttrXorMapped = 0x0020;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Decodes one 8-byte address value; false rejects the whole response.
bool read_address(const uint8_t* v, uint16_t length, bool xored, uint32_t* address, uint16_t* port) {
    // Only family 1, IPv4, with its fixed 8-byte value is accepted; an IPv6 answer fails here.
    if (length != 8 || v[0] != 0 || v[1] != 0x01) return false;
    uint16_t p = be16(v + 2);
    uint32_t a = be32(v + 4);
    if (xored) {
        // The port is masked with the cookie's upper half, 0x2112, and the address with the whole
        // cookie. A port sent as 0x3E82 decodes to 0x1F90, which is 8080.
        p ^= uint16_t(kQNetStunMagicCookie >> 16);
        a ^= kQNetStunMagicCookie;
    }
    const uint32_t first = a >> 24;
    // A first byte of 0 or above 223 (multicast and reserved ranges) cannot be a host's public
    // address, and port 0 cannot be an endpoint.
    if (first == 0 || first > 223 || p == 0) return false;
    *address = a;
    *port = p;
    return true;
}

// No config and a timeout of 0 or less both give 750 ms, and 5000 is cut to 1000, so a caller
// never blocks longer than a second waiting for answers.
int clamp_timeout(const QNetExternalIpv4Config* config) {
    const int32_t t = config ? config->timeout_ms : 0;
    if (t <= 0) return 750;
    return std::min<int32_t>(t, 1000);
}

struct Discovery {
    uint32_t address = 0;
    uint16_t port = 0;
};

// A null local_bind lets the system choose the port, which is enough to learn the address. An
// endpoint lookup has to bind the very port asked about, because a NAT maps each local port
// separately.
int discover(const QNetExternalIpv4Config* config, const char* local_bind, Discovery* found) {
    const char* host = config && config->server_host && config->server_host[0] ? config->server_host
                                                                                : kQNetStunDefaultHost;
    const uint16_t server_port = config && config->server_port ? config->server_port : kQNetStunDefaultPort;
    const int timeout = clamp_timeout(config);
    qnet_os_startup();
    // A bind text that cannot work is refused before the server's name is looked up.
    char bind_host[128] = "";
    uint16_t bind_port = 0;
    if (local_bind && (qnet_os_parse_hostport(local_bind, bind_host, sizeof bind_host, &bind_port) != 0 || bind_port == 0))
        return -1;
    sockaddr_in server{};
    if (qnet_os_resolve_sockaddr(host, server_port, &server) != 0) return -2;
    uint8_t tid[12];
    // The random transaction ID ties answers to this call, so without random bytes no request is
    // sent.
    if (qnet_os_random_bytes(tid, sizeof tid) != 0) return -6;

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (local_bind && qnet_os_resolve_sockaddr(bind_host, bind_port, &local) != 0) return -2;
    QNetSocket s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return -3;
    qnet_os_setsockopt_reuseaddr(s, 1);
    if (qnet_os_set_nonblocking(s) != 0) {
        qnet_os_socket_destroy(&s);
        return -3;
    }
    if (qnet_os_bind(s, &local) != 0) {
        qnet_os_socket_destroy(&s);
        return -7;
    }

    uint8_t request[kQNetStunRequestBytes];
    qnet_stun_binding_request(tid, request);
    const uint64_t start = qnet_os_monotonic_ms();
    // The wait doubles between requests. With 750 ms they go out at 0 and 250; with 1000 ms at 0,
    // 250 and 750. All carry the same transaction ID, so a late answer to an earlier one still
    // counts.
    uint64_t interval = 250;
    bool malformed = false;
    // While rc is 1 the search goes on; any other value ends both loops and becomes the result.
    int rc = 1;
    auto elapsed = [&] { return qnet_os_monotonic_ms() - start; };
    while (rc == 1 && elapsed() < uint64_t(timeout)) {
        if (qnet_os_sendto(s, request, sizeof request, &server) < 0) {
            rc = -3;
            break;
        }
        uint64_t wait_end = std::min<uint64_t>(qnet_os_monotonic_ms() + interval, start + uint64_t(timeout));
        while (rc == 1) {
            const uint64_t now = qnet_os_monotonic_ms();
            if (now >= wait_end) break;
            const int ready = qnet_os_poll_recv(s, int(wait_end - now));
            if (ready < 0) {
                rc = -3;
                break;
            }
            if (ready == 0) break;
            uint8_t buf[1500];
            sockaddr_in from{};
            int would_block = 0;
            const int n = qnet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
            if (n < 0) {
                if (!would_block) rc = -3;
                break;
            }
            // Datagrams from other senders are skipped without extending the wait, so stray
            // traffic cannot delay the next request.
            if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
            const int parsed = qnet_stun_parse_binding_response_ex(buf, size_t(n), tid, &found->address, &found->port);
            if (parsed == 0) {
                rc = 0;
                break;
            }
            // An answer to another transaction returns 1 and is not counted as malformed. The flag
            // only decides between -5 and -4 when time runs out.
            if (parsed < 0) malformed = true;
            // An unusable answer gets a fresh wait of its own, never beyond the whole timeout.
            wait_end = std::min<uint64_t>(qnet_os_monotonic_ms() + interval, start + uint64_t(timeout));
        }
        interval = interval < uint64_t(timeout) / 2 ? interval * 2 : uint64_t(timeout);
    }
    qnet_os_socket_destroy(&s);
    if (rc == 1) rc = malformed ? -5 : -4;
    return rc;
}

}  // namespace

// Type 0x0001 with a body length of zero, since the request carries no attributes, then the cookie
// in network byte order and the transaction ID.
void qnet_stun_binding_request(const uint8_t transaction_id[12], uint8_t out[kQNetStunRequestBytes]) {
    out[0] = 0x00;
    out[1] = 0x01;
    out[2] = 0;
    out[3] = 0;
    out[4] = uint8_t(kQNetStunMagicCookie >> 24);
    out[5] = uint8_t(kQNetStunMagicCookie >> 16);
    out[6] = uint8_t(kQNetStunMagicCookie >> 8);
    out[7] = uint8_t(kQNetStunMagicCookie);
    std::memcpy(out + 8, transaction_id, 12);
}

// Checks the header, then walks the attributes. The outputs are written only on success, and
// either may be null.
int qnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length, const uint8_t transaction_id[12],
                                        uint32_t* out_address, uint16_t* out_port) {
    if (!data || !transaction_id || length < 20) return -1;
    // Only a success response passes; a STUN error response counts as malformed.
    if (be16(data) != kBindingSuccess || be32(data + 4) != kQNetStunMagicCookie) return -1;
    if (std::memcmp(data + 8, transaction_id, 12) != 0) return 1;
    const size_t body = be16(data + 2);
    // The stated length must match the datagram exactly, so both a cut-off answer and trailing
    // bytes are refused. This also keeps the walk below inside the data.
    if (body == 0 || body % 4 != 0 || body != length - 20) return -1;
    bool have_xor = false, have_mapped = false;
    uint32_t xor_address = 0, mapped_address = 0;
    uint16_t xor_port = 0, mapped_port = 0;
    size_t at = 20;
    while (at < length) {
        if (length - at < 4) return -1;
        const uint16_t type = be16(data + at);
        const uint16_t alen = be16(data + at + 2);
        // Attribute values are padded to four bytes, and the stated length leaves the padding out:
        // a 5-byte value takes 8.
        const size_t padded = (size_t(alen) + 3) & ~size_t(3);
        const size_t left = length - at - 4;
        if (left < alen || left < padded) return -1;
        const uint8_t* value = data + at + 4;
        // A broken address attribute rejects the whole answer, while other attribute types are
        // stepped over unread.
        if (type == kAttrXorMapped) {
            if (!read_address(value, alen, true, &xor_address, &xor_port)) return -1;
            have_xor = true;
        } else if (type == kAttrMapped) {
            if (!read_address(value, alen, false, &mapped_address, &mapped_port)) return -1;
            have_mapped = true;
        }
        at += 4 + padded;
    }
    if (!have_xor && !have_mapped) return -1;
    // The masked form wins when both are present, because some NATs rewrite plain addresses they
    // find inside a packet.
    if (out_address) *out_address = have_xor ? xor_address : mapped_address;
    if (out_port) *out_port = have_xor ? xor_port : mapped_port;
    return 0;
}

int qnet_stun_parse_binding_response(const uint8_t* data, size_t length, const uint8_t transaction_id[12],
                                     uint32_t* out_address) {
    return qnet_stun_parse_binding_response_ex(data, length, transaction_id, out_address, nullptr);
}

void qnet_external_ipv4_config_init(QNetExternalIpv4Config* config) {
    if (!config) return;
    config->server_host = kQNetStunDefaultHost;
    config->server_port = kQNetStunDefaultPort;
    config->timeout_ms = 750;
}

int qnet_external_ipv4_discover(const QNetExternalIpv4Config* config, char* out, size_t out_size) {
    if (!out || out_size == 0) return -1;
    // The output is an empty string on every failure from here on, so a caller may print it
    // without checking the code.
    out[0] = 0;
    Discovery found;
    const int rc = discover(config, nullptr, &found);
    if (rc != 0) return rc;
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", found.address >> 24, (found.address >> 16) & 255u,
                  (found.address >> 8) & 255u, found.address & 255u);
    // A buffer that is too small gives -1 and stays empty; the text is never cut short.
    if (std::strlen(text) >= out_size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}

int qnet_external_udp_endpoint_discover(const QNetExternalIpv4Config* config, const char* local_bind, char* out,
                                        size_t out_size) {
    if (!out || out_size == 0) return -1;
    out[0] = 0;
    if (!local_bind || !local_bind[0]) return -1;
    Discovery found;
    const int rc = discover(config, local_bind, &found);
    if (rc != 0) return rc;
    // The longest text is 15 characters of address, a colon and 5 digits, 22 bytes with the
    // terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", found.address >> 24, (found.address >> 16) & 255u,
                  (found.address >> 8) & 255u, found.address & 255u, unsigned(found.port));
    if (std::strlen(text) >= out_size) return -1;
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}
