/*
 * Tests UDP ports by binding a socket to them for a moment, and reads or rewrites the port in
 * endpoint and range texts. The availability check, the search and the guest's endpoint all rest
 * on the same bind test, while the text functions open no socket. Reading an endpoint falls back
 * to 7777 when it has no usable port; parsing a range or setting a port reports -1 instead.
 */
#include "launcher/launcher_udp_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kDefaultPort = 7777;

// The socket is closed again before returning, so the answer describes this moment only and
// reserves nothing. A failure to create the socket counts as not bindable.
bool bindable(int port) {
    lng_net_startup();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int lng_net_startup() {
    static int started = 0;
    if (started) return 1;
    started = 1;
    return 0;
}

// The range is checked before the bind because the cast to 16 bits would turn 65537 into port 1.
int launcher_udp_port_available(int port) { return port >= 1 && port <= 65535 && bindable(port) ? 1 : 0; }

int launcher_udp_find_free_port(int start, int count) {
    if (start < 1 || start > 65535) start = kDefaultPort;
    if (count <= 0) count = 32;
    // The search ends at the last valid port: from 65530 with a count of 32 it tries only 6 ports.
    for (int i = 0; i < count && start + i <= 65535; ++i)
        if (bindable(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* out, size_t size) {
    if (!out || size < 16) return -1;
    const int port = launcher_udp_find_free_port(kDefaultPort + 1, 32);
    if (port < 0) return -1;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "0.0.0.0:%d", port);
    if (n < 0 || size_t(n) >= size) return -1;
    std::memcpy(out, text, size_t(n) + 1);
    return 0;
}

int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !endpoint[0]) return kDefaultPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kDefaultPort;
    // Text that is not a number reads as 0, which the range check turns into the default.
    const int port = std::atoi(colon + 1);
    return port >= 1 && port <= 65535 ? port : kDefaultPort;
}

int launcher_port_range_parse(const char* text, int* first, int* last) {
    if (!text || !first || !last) return -1;
    long a = 0, b = 0;
    int used = 0;
    // The digit test is needed because sscanf itself accepts leading blanks and a sign. At most
    // five digits are read, so a sixth is left over and fails the end-of-text check below.
    if (std::sscanf(text, "%5ld%n", &a, &used) != 1 || text[0] < '0' || text[0] > '9') return -1;
    b = a;
    if (text[used] == '-') {
        const char* rest = text + used + 1;
        int more = 0;
        if (rest[0] < '0' || rest[0] > '9' || std::sscanf(rest, "%5ld%n", &b, &more) != 1) return -1;
        used += 1 + more;
    }
    // The difference is one less than the number of ports: 7777-8032 spans 256 and passes,
    // 7777-8033 is refused.
    if (text[used] || a < 1 || b > 65535 || b < a || b - a >= kLauncherLanScanMostPorts) return -1;
    *first = int(a);
    *last = int(b);
    return 0;
}

int launcher_endpoint_set_port(char* endpoint, size_t size, int port) {
    if (!endpoint || size < 4 || port < 1 || port > 65535) return -1;
    const char* colon = std::strrchr(endpoint, ':');
    const size_t length = colon ? size_t(colon - endpoint) : std::strlen(endpoint);
    // The host is copied out first because the result is printed over the same buffer it comes
    // from.
    char host[64];
    std::snprintf(host, sizeof host, "%.*s", int(length < 63 ? length : 63), endpoint);
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
    const int n = std::snprintf(endpoint, size, "%s:%d", host, port);
    return n < 0 || size_t(n) >= size ? -1 : 0;
}
