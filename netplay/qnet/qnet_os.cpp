/*
 * Wraps the system's UDP sockets, clocks, random source and address handling for the netplay code.
 * Most calls return -1 on failure, while the yes-or-no checks answer 1 or 0. Sockets are created,
 * bound and made non-blocking in separate steps; kernel arrival times also need
 * qnet_os_enable_arrival_stamps before qnet_os_recvfrom_at can report them. Interface listing
 * feeds raw addresses in host byte order to qnet_ipv4_normalize_candidates, which filters, ranks
 * and merges them.
 */
#include "netplay/qnet/qnet_os.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace {

int s_started = 0;

int fd_of(QNetSocket s) { return static_cast<int>(s); }

}  // namespace

// Returns 0 on the first call and 1 afterwards; neither is a failure. Socket creation and name
// lookup call it themselves.
int qnet_os_startup() {
    if (s_started) return 1;
    s_started = 1;
    return 0;
}

int qnet_os_socket_valid(QNetSocket s) { return s != kQNetInvalidSocket ? 1 : 0; }

QNetSocket qnet_os_socket_create_dgram() {
    qnet_os_startup();
    // Close-on-exec keeps the descriptor from leaking into programs this process starts.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kQNetInvalidSocket : QNetSocket(fd);
}

// Resets the caller's handle, so destroying it a second time does nothing. Other copies of the
// handle are not reset.
void qnet_os_socket_destroy(QNetSocket* s) {
    if (!s || !qnet_os_socket_valid(*s)) return;
    ::close(fd_of(*s));
    *s = kQNetInvalidSocket;
}

int qnet_os_setsockopt_reuseaddr(QNetSocket s, int on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v);
}

int qnet_os_setsockopt_broadcast(QNetSocket s, int on) {
    const int v = on ? 1 : 0;
    return ::setsockopt(fd_of(s), SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

int qnet_os_setsockopt_recvbuf(QNetSocket s, int bytes) {
    return ::setsockopt(fd_of(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int qnet_os_bind(QNetSocket s, const sockaddr_in* addr) {
    if (!addr) return -1;
    return ::bind(fd_of(s), reinterpret_cast<const sockaddr*>(addr), sizeof *addr);
}

int qnet_os_set_nonblocking(QNetSocket s) {
    // F_SETFL replaces the whole flag set, so the current flags are read first and kept.
    const int flags = ::fcntl(fd_of(s), F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

// A return of 0 is an empty datagram, not a closed connection. On -1, would_block tells an empty
// queue from a real error. A datagram longer than size is cut without notice.
int qnet_os_recvfrom(QNetSocket s, void* buf, size_t size, sockaddr_in* from, int* would_block) {
    if (would_block) *would_block = 0;
    sockaddr_in scratch{};
    socklen_t len = sizeof scratch;
    const ssize_t n = ::recvfrom(fd_of(s), buf, size, 0, reinterpret_cast<sockaddr*>(&scratch), &len);
    if (n < 0) {
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && would_block) *would_block = 1;
        return -1;
    }
    if (from) *from = scratch;
    return int(n);
}

int qnet_os_enable_arrival_stamps(QNetSocket s) {
    const int on = 1;
    return ::setsockopt(fd_of(s), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : -1;
}

int qnet_os_recvfrom_at(QNetSocket s, void* buf, size_t size, sockaddr_in* from, int* would_block,
                        uint64_t* arrival_ms) {
    if (would_block) *would_block = 0;
    sockaddr_in scratch{};
    iovec io{buf, size};
    // The CMSG macros need a buffer aligned for cmsghdr, and CMSG_SPACE adds room for the header
    // and padding around the timestamp.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &scratch;
    m.msg_namelen = sizeof scratch;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_of(s), &m, 0);
    if (n < 0) {
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && would_block) *would_block = 1;
        return -1;
    }
    if (from) *from = scratch;
    const uint64_t now = qnet_os_monotonic_ms();
    // The fallback when the kernel attached no timestamp or its value cannot be used.
    if (arrival_ms) *arrival_ms = now;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c && arrival_ms; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        // Copied out because the control data need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        // The kernel stamps on the wall clock: how long ago that was, taken off the monotonic now.
        const int64_t ago = qnet_os_wall_ms() - (int64_t(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000);
        // With a wall clock of 5007, a stamp of 5000 and a monotonic now of 900, ago is 7 and the
        // arrival is 893. A wall clock set back can make ago negative, and an ago of now or more
        // would wrap; both keep the fallback.
        if (ago > 0 && uint64_t(ago) < now) *arrival_ms = now - uint64_t(ago);
    }
    return int(n);
}

int qnet_os_sendto(QNetSocket s, const void* data, size_t len, const sockaddr_in* to) {
    if (!to) return -1;
    const ssize_t n =
        ::sendto(fd_of(s), data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    return n < 0 ? -1 : int(n);
}

int qnet_os_poll_recv(QNetSocket s, int timeout_ms) {
    if (!qnet_os_socket_valid(s)) return -1;
    pollfd p{fd_of(s), POLLIN, 0};
    // A negative timeout would make poll wait forever, so it becomes an immediate check.
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (r < 0) return -1;
    if (r == 0) return 0;
    // Errors and hang-ups count as ready, so that the following receive picks up the error.
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

// The deadline is on the platform::mono_ns clock. One that has already passed still checks the
// socket once, without waiting.
int qnet_os_poll_recv_until(QNetSocket s, uint64_t deadline_ns) {
    if (!qnet_os_socket_valid(s)) return -1;
    const uint64_t now = platform::mono_ns();
    const uint64_t left = deadline_ns > now ? deadline_ns - now : 0;
    // With 1,500,000,000 ns left this is 1 second and 500,000,000 ns.
    const timespec timeout{time_t(left / 1000000000u), long(left % 1000000000u)};
    pollfd p{fd_of(s), POLLIN, 0};
    const int r = ::ppoll(&p, 1, &timeout, nullptr);
    // A signal ends the wait as if nothing had come, so 0 can be returned before the deadline;
    // qnet_os_poll_recv reports the same case as -1.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

// Read this straight after the failing call, as later library calls may change errno.
int qnet_os_last_error() { return errno; }

uint64_t qnet_os_monotonic_ms() { return platform::mono_ms(); }

// This clock can jump when the system time is set, so intervals belong on the monotonic one.
int64_t qnet_os_wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void qnet_os_sleep_micros(uint32_t micros) {
    if (micros) platform::sleep_micros(micros);
}

int qnet_os_random_bytes(void* buf, size_t count) {
    if (count == 0) return 0;
    if (!buf) return -1;
    auto* p = static_cast<unsigned char*>(buf);
    size_t done = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full. After a failure the buffer may be partly written.
    while (done < count) {
        const ssize_t n = ::getrandom(p + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += size_t(n);
    }
    return 0;
}

// Splits at the last colon and needs one, so a bare host fails. An empty host becomes the wildcard
// address, and port 0 is accepted. The host is written before the port is checked, so it may have
// changed even when -1 is returned; port changes only on success.
int qnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    if (host && host_size) {
        const size_t n = size_t(colon - text);
        if (n >= host_size) return -1;
        if (n == 0) {
            // The wildcard text takes seven characters and a terminator.
            if (host_size < 8) return -1;
            std::memcpy(host, "0.0.0.0", 8);
        } else {
            std::memcpy(host, text, n);
            host[n] = 0;
        }
    }
    const char* digits = colon + 1;
    if (!*digits) return -1;
    unsigned long value = 0;
    for (const char* c = digits; *c; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = value * 10 + unsigned(*c - '0');
        // Checking after each digit stops a long number before value can overflow.
        if (value > 65535) return -1;
    }
    *port = uint16_t(value);
    return 0;
}

int qnet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out) {
    if (!out) return -1;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // No host, an empty one or the wildcard all mean any local address, as wanted for binding.
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    // A numeric address is settled here and skips getaddrinfo, which may block on a name server.
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    qnet_os_startup();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
    int rc = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(out, a->ai_addr, sizeof *out);
            rc = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return rc;
}

// Replaces the port in place and accepts text with a bad port or none: "myhost:abc", "myhost:" and
// "myhost" with port 7000 all become "myhost:7000". The size is that of the whole buffer, and text
// stays unchanged on failure.
int qnet_endpoint_set_port(char* text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char host[64] = {0};
    uint16_t old_port = 0;
    // A well-formed endpoint ends here; the branches after it recover the host from text the
    // parser refused, cut to 63 characters.
    if (qnet_os_parse_hostport(text, host, sizeof host, &old_port) == 0 && host[0]) {
        // parsed
    } else if (!text[0] || text[0] == ':') {
        std::snprintf(host, sizeof host, "0.0.0.0");
    } else if (const char* colon = std::strrchr(text, ':')) {
        std::snprintf(host, sizeof host, "%.*s", int(std::min<size_t>(size_t(colon - text), 63)), text);
    } else {
        std::snprintf(host, sizeof host, "%.63s", text);
    }
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
    char out[96];
    const int n = std::snprintf(out, sizeof out, "%s:%d", host, port);
    // The length leaves out the terminator, so a result exactly as long as the buffer does not
    // fit.
    if (n < 0 || size_t(n) >= size) return -1;
    std::memcpy(text, out, size_t(n) + 1);
    return 0;
}

namespace {

// Binds a temporary socket on the wildcard address and closes it again. The port is not reserved,
// so another program may take it before the caller binds.
bool port_binds(int port) {
    QNetSocket s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const bool ok = qnet_os_bind(s, &a) == 0;
    qnet_os_socket_destroy(&s);
    return ok;
}

// Lower is better: private, shared, public, link-local, loopback.
uint32_t address_class(uint32_t a) {
    // The address is in host byte order, which puts its first octet in the top byte.
    const uint32_t o1 = a >> 24, o2 = (a >> 16) & 0xFF;
    if (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168)) return 0;
    if (o1 == 100 && o2 >= 64 && o2 <= 127) return 1;
    if (o1 == 169 && o2 == 254) return 3;
    if (o1 == 127) return 4;
    return 2;
}

struct Ranked {
    uint32_t address;
    char name[128];
    uint32_t preferred;
    uint32_t cls;
};

// The address the host would use outbound; learnt by a connected UDP socket, nothing is sent.
uint32_t outbound_address() {
    QNetSocket s = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(s)) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
    uint32_t result = 0;
    // Connecting a UDP socket makes the kernel choose a route and a local address, which
    // getsockname then reads. A failure leaves 0, which the ranking treats as no preference.
    if (::connect(int(s), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(int(s), reinterpret_cast<sockaddr*>(&local), &len) == 0)
            result = ntohl(local.sin_addr.s_addr);
    }
    qnet_os_socket_destroy(&s);
    return result;
}

}  // namespace

int qnet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    return port_binds(port) ? 1 : 0;
}

// A first port out of range becomes 7777 and a count of zero or less becomes 32. The search ends
// at 65535: starting at 65530 it tries at most six ports.
int qnet_udp_find_free_port(int first, int count) {
    if (first < 1 || first > 65535) first = 7777;
    if (count <= 0) count = 32;
    for (int i = 0; i < count && first + i <= 65535; ++i)
        if (port_binds(first + i)) return first + i;
    return -1;
}

// Returns the number of distinct addresses, which can exceed capacity; only the first capacity
// entries are written. A null out with capacity 0 therefore just counts.
int qnet_ipv4_normalize_candidates(const QNetIpv4Raw* raw, long count, uint32_t preferred, QNetIpv4Candidate* out,
                                   int capacity) {
    if ((!raw && count) || (!out && capacity > 0) || count < 0 || count > 2147483647L) return -1;
    if (count == 0) return 0;
    std::vector<Ranked> list;
    for (long i = 0; i < count; ++i) {
        const uint32_t a = raw[i].address;
        const uint32_t o1 = a >> 24;
        // A first octet of 0, or of 224 and above, covers unspecified, multicast and reserved
        // ranges, which a host cannot be reached at.
        if (o1 == 0 || o1 >= 224) continue;
        Ranked r{};
        r.address = a;
        std::snprintf(r.name, sizeof r.name, "%s", raw[i].interface_name);
        r.preferred = preferred != 0 && a == preferred;
        r.cls = address_class(a);
        list.push_back(r);
    }
    // The preferred address comes first, then the better class, then the lower number. Equal
    // addresses agree on all three, so they end up side by side and the name decides which one is
    // kept.
    std::sort(list.begin(), list.end(), [](const Ranked& x, const Ranked& y) {
        if (x.preferred != y.preferred) return x.preferred > y.preferred;
        if (x.cls != y.cls) return x.cls < y.cls;
        if (x.address != y.address) return x.address < y.address;
        return std::strcmp(x.name, y.name) < 0;
    });
    int distinct = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // Relies on the sort: duplicates are neighbours, so comparing with the previous entry is
        // enough.
        if (i > 0 && list[i].address == list[i - 1].address) continue;
        if (distinct < capacity) {
            QNetIpv4Candidate& c = out[distinct];
            in_addr in{htonl(list[i].address)};
            inet_ntop(AF_INET, &in, c.address, sizeof c.address);
            std::snprintf(c.interface_name, sizeof c.interface_name, "%s", list[i].name);
        }
        ++distinct;
    }
    return distinct;
}

int qnet_ipv4_enumerate(QNetIpv4Candidate* out, int capacity) {
    if (!out && capacity > 0) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    std::vector<QNetIpv4Raw> raw;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
        QNetIpv4Raw r{};
        r.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        std::snprintf(r.interface_name, sizeof r.interface_name, "%.127s",
                      a->ifa_name && a->ifa_name[0] ? a->ifa_name : "Unnamed interface");
        raw.push_back(r);
    }
    freeifaddrs(list);
    // The outbound address is passed as the preferred one, so it leads the list if an interface
    // has it.
    return qnet_ipv4_normalize_candidates(raw.data(), long(raw.size()), outbound_address(), out, capacity);
}

// Cuts the text in place, and the returned pointers lead into it, so it must outlive them. Blank
// lines are kept as empty strings, but a final newline adds no extra line: "a\n\nb\n" gives three.
// Anything after max lines is left uncut.
int qnet_split_lines(char* text, char** lines, int max) {
    int count = 0;
    char* at = text;
    while (count < max && *at) {
        char* end = std::strchr(at, '\n');
        if (end) *end = 0;
        size_t n = std::strlen(at);
        while (n && (at[n - 1] == '\r' || at[n - 1] == '\n')) at[--n] = 0;
        lines[count++] = at;
        if (!end) break;
        at = end + 1;
    }
    return count;
}
