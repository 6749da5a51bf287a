/*
 * Measures round trips over UDP with small newline-separated text messages. A probe is opened,
 * given a peer and pinged, and the pump later drains its socket, answering PINGs on the way and
 * turning a usable PONG into milliseconds. No outstanding ping is remembered, because the stamp
 * comes back in the answer, so the state between calls is just the socket and the peer's address.
 * That address may also be learned from a PING received. The one-shot call runs the whole sequence
 * against a deadline.
 */
#include "netplay/qnet/qnet_rtt.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kMagicLine = "QNETDJ1";
constexpr size_t kMaxDatagram = 256;
// A PONG must stay within 254 bytes.
constexpr size_t kMaxEchoedStamp = 240;

// Accepts plain decimal digits, so an empty text, a sign or a space fails, and *out is left
// untouched on failure.
bool parse_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t next = v * 10 + uint64_t(*c - '0');
        // A wrapped product cannot divide back to v: with v = 1844674407370955161 and digit 6,
        // next becomes 0, and 0 / 10 differs from v.
        if (next / 10 != v) return false;
        v = next;
    }
    *out = v;
    return true;
}

int resolve_endpoint(const char* text, sockaddr_in* out) {
    char host[128];
    uint16_t port = 0;
    if (qnet_os_parse_hostport(text, host, sizeof host, &port) != 0 || port == 0) return -1;
    return qnet_os_resolve_sockaddr(host, port, out);
}

}  // namespace

int qnet_rtt_probe_open(QNetRttProbe** out, const char* local_bind) {
    if (!out) return -1;
    *out = nullptr;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Without a bind text the port stays zero and the system picks a free one; a text that is
    // given must name a port other than zero.
    if (local_bind && local_bind[0] && resolve_endpoint(local_bind, &local) != 0) return -1;
    auto* p = static_cast<QNetRttProbe*>(std::calloc(1, sizeof(QNetRttProbe)));
    if (!p) return -1;
    p->socket = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(p->socket)) {
        std::free(p);
        return -1;
    }
    qnet_os_setsockopt_reuseaddr(p->socket, 1);
    // Round trips are timed by the datagrams' arrival, not by when the frame loop reads them.
    qnet_os_enable_arrival_stamps(p->socket);
    // The pump reads until the socket would block, so on a blocking socket it would hang its
    // caller.
    if (qnet_os_set_nonblocking(p->socket) != 0 || qnet_os_bind(p->socket, &local) != 0) {
        qnet_os_socket_destroy(&p->socket);
        std::free(p);
        return -1;
    }
    *out = p;
    return 0;
}

void qnet_rtt_probe_close(QNetRttProbe** probe) {
    if (!probe || !*probe) return;
    qnet_os_socket_destroy(&(*probe)->socket);
    std::free(*probe);
    *probe = nullptr;
}

int qnet_rtt_probe_set_peer(QNetRttProbe* probe, const char* peer_endpoint) {
    if (!probe) return -1;
    // The old peer is dropped before the new one is parsed, so a failed call leaves none. An empty
    // endpoint just clears it, and the sender of the next PING is then adopted.
    probe->peer_known = 0;
    std::memset(&probe->peer, 0, sizeof probe->peer);
    if (!peer_endpoint || !peer_endpoint[0]) return 0;
    char host[128];
    uint16_t port = 0;
    if (qnet_os_parse_hostport(peer_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        peer_endpoint[0] == ':')
        return -1;
    if (qnet_os_resolve_sockaddr(host, port, &probe->peer) != 0) return -1;
    probe->peer_known = 1;
    return 0;
}

int qnet_rtt_probe_peer_known(const QNetRttProbe* probe) { return probe && probe->peer_known ? 1 : 0; }

int qnet_rtt_probe_ping_ts(QNetRttProbe* probe, uint64_t* out_stamp) {
    if (!probe || !probe->peer_known || !qnet_os_socket_valid(probe->socket)) return -1;
    const uint64_t stamp = qnet_os_monotonic_ms();
    char text[64];
    // At most 8 + 5 + 20 + 1 = 34 characters, so the text fits and n is its true length.
    const int n = std::snprintf(text, sizeof text, "%s\nPING\n%llu\n", kMagicLine, (unsigned long long)stamp);
    if (qnet_os_sendto(probe->socket, text, size_t(n), &probe->peer) < 0) return -1;
    if (out_stamp) *out_stamp = stamp;
    return 0;
}

int qnet_rtt_probe_ping(QNetRttProbe* probe) { return qnet_rtt_probe_ping_ts(probe, nullptr); }

// Returns at the first measured PONG and leaves later datagrams queued, so a caller that wants the
// newest value calls again until it gets 0.
int qnet_rtt_probe_pump_ex(QNetRttProbe* probe, uint32_t* out_rtt_ms, uint64_t* out_echoed_stamp) {
    if (!probe || !qnet_os_socket_valid(probe->socket)) return -1;
    for (;;) {
        char buf[kMaxDatagram + 1];
        sockaddr_in from{};
        int would_block = 0;
        uint64_t arrival = 0;
        const int n = qnet_os_recvfrom_at(probe->socket, buf, kMaxDatagram, &from, &would_block, &arrival);
        if (n < 0) {
            // A port-unreachable report from an earlier send is no reason to stop.
            if (would_block) return 0;
            if (qnet_os_last_error() == ECONNREFUSED) continue;
            return -1;
        }
        if (n == 0) continue;
        buf[n] = 0;
        char* lines[4] = {};
        const int count = qnet_split_lines(buf, lines, 4);
        if (count < 2 || std::strcmp(lines[0], kMagicLine) != 0) continue;
        if (std::strcmp(lines[1], "PING") == 0) {
            // A PING without a stamp is still answered, with 0 echoed in its place.
            const char* stamp = count > 2 ? lines[2] : "0";
            if (std::strlen(stamp) <= kMaxEchoedStamp) {
                // The answer says how long the PING waited here for the reader, which the asker
                // takes off its round trip.
                const uint64_t now = qnet_os_monotonic_ms();
                char reply[kMaxDatagram];
                const int r = std::snprintf(reply, sizeof reply, "%s\nPONG\n%s\n%llu\n", kMagicLine, stamp,
                                            (unsigned long long)(now > arrival ? now - arrival : 0));
                qnet_os_sendto(probe->socket, reply, size_t(r), &from);
            }
            // The first asker becomes the peer if none is set; later PINGs from elsewhere are
            // answered without changing it.
            if (!probe->peer_known) {
                probe->peer = from;
                probe->peer_known = 1;
            }
            continue;
        }
        if (std::strcmp(lines[1], "PONG") != 0) continue;
        uint64_t stamp = 0;
        if (count < 3 || !parse_u64(lines[2], &stamp)) continue;
        // Written before the round trip is judged, so it can change although the call ends with 0.
        // Without out_rtt_ms the pump drains on and the last stamp read remains.
        if (out_echoed_stamp) *out_echoed_stamp = stamp;
        if (!out_rtt_ms) continue;
        // Stamps are whole milliseconds of two clocks: an answer may seem to arrive a moment early.
        if (arrival + 2 < stamp) continue;
        // With stamp 1000, arrival 1045 and 12 ms held, the result is 45 - 12 = 33. A held time as
        // long as the trip gives 0 instead of wrapping.
        uint64_t rtt = arrival > stamp ? arrival - stamp : 0, held = 0;
        // An older peer sends no waiting time.
        if (count > 3 && parse_u64(lines[3], &held)) rtt = held < rtt ? rtt - held : 0;
        *out_rtt_ms = rtt > kQNetRttMaxMs ? kQNetRttMaxMs : uint32_t(rtt);
        return 1;
    }
}

int qnet_rtt_probe_pump(QNetRttProbe* probe, uint32_t* out_rtt_ms) {
    return qnet_rtt_probe_pump_ex(probe, out_rtt_ms, nullptr);
}

// Returns 1 with an answer and 0 for any failure or a timeout. One PING is sent and not repeated,
// so a lost datagram costs the whole wait.
int qnet_rtt_probe_once(const char* peer_endpoint, int timeout_ms, uint32_t* out_rtt_ms) {
    QNetRttProbe* probe = nullptr;
    if (qnet_rtt_probe_open(&probe, nullptr) != 0) return 0;
    int result = 0;
    if (qnet_rtt_probe_set_peer(probe, peer_endpoint) == 0 && probe->peer_known && qnet_rtt_probe_ping(probe) == 0) {
        const uint64_t end = qnet_os_monotonic_ms() + uint64_t(timeout_ms > 0 ? timeout_ms : 1);
        uint32_t rtt = 0;
        while (result == 0) {
            // Pumping before the deadline test lets an answer that came during the last poll
            // count. A pump error is treated as no answer yet.
            if (qnet_rtt_probe_pump(probe, &rtt) == 1) {
                if (out_rtt_ms) *out_rtt_ms = rtt;
                result = 1;
                break;
            }
            if (qnet_os_monotonic_ms() >= end) break;
            qnet_os_poll_recv(probe->socket, 5);
        }
    }
    qnet_rtt_probe_close(&probe);
    return result;
}
