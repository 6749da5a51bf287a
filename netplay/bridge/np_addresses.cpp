// This machine's IPv4 addresses for the launcher's host dialogs, and its public address from a
// plain-HTTP lookup service.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/bridge/np_callbacks.h"

namespace {

// Finds IPv4 addresses in two ways: by walking the network adapters, or by asking an HTTP service
// and picking the address out of its reply. The local getters share one helper that applies the
// environment override and builds a fresh list per call. The external lookup resolves the service,
// sends one request with socket timeouts and hands the reply to the text scanner. It blocks its
// caller meanwhile.
constexpr const char* kLookupHost = "api.ipify.org";
// Divided down to whole seconds where it is used, so keep it at 1000 or more: a smaller value
// gives a zero timeval, which means no timeout.
constexpr int kLookupTimeoutMs = 3000;

// PSX_NET_LOCAL_ADDRESS names the one address to offer instead of the adapters' (tests keep rooms on
// loopback).
std::vector<DravikLauncherCNetplayLocalAddress> local_addresses() {
    const char* only = std::getenv("PSX_NET_LOCAL_ADDRESS");
    in_addr parsed{};
    // The override counts only if it parses as IPv4; a host name or malformed text falls through
    // to the adapters.
    if (only && *only && inet_pton(AF_INET, only, &parsed) == 1) {
        DravikLauncherCNetplayLocalAddress a{};
        zq_np_copy(a.address, sizeof a.address, only);
        zq_np_copy(a.adapter, sizeof a.adapter, "lo");
        return {a};
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<DravikLauncherCNetplayLocalAddress> out = zq_np_collect_local_addresses(list);
    // Can be freed here because the collected entries hold their own text, not pointers into the
    // list.
    freeifaddrs(list);
    return out;
}

}  // namespace

// Reads the caller's list without taking ownership. Results keep the list's order, which decides
// the address zq_np_local_ip reports.
std::vector<DravikLauncherCNetplayLocalAddress> zq_np_collect_local_addresses(const ifaddrs* list) {
    std::vector<DravikLauncherCNetplayLocalAddress> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (!std::strcmp(text, "0.0.0.0") || !std::strcmp(text, "127.0.0.1")) continue;
        bool seen = false;
        // An address found on two adapters is listed once, under the first adapter's name.
        for (const DravikLauncherCNetplayLocalAddress& a : out) seen = seen || !std::strcmp(a.address, text);
        if (seen) continue;
        DravikLauncherCNetplayLocalAddress a{};
        zq_np_copy(a.address, sizeof a.address, text);
        zq_np_copy(a.adapter, sizeof a.adapter, i->ifa_name ? i->ifa_name : "");
        out.push_back(a);
    }
    return out;
}

bool zq_np_lookup_reply_address(const char* reply, char* out, size_t size) {
    if (!reply || !out || !size) return false;
    const char* body = std::strstr(reply, "\r\n\r\n");
    // The 4 skips the blank line that ends the HTTP headers, so digits in the status line or
    // headers are not mistaken for the address. Text without that separator is scanned from its
    // start.
    const char* p = body ? body + 4 : reply;
    while (*p && !((*p >= '0' && *p <= '9') || *p == '.')) ++p;
    if (!*p) return false;
    size_t n = 0;
    while (n < 63 && ((p[n] >= '0' && p[n] <= '9') || p[n] == '.')) ++n;
    // The n + 1 limit ends the copy after the matched run, since p continues into the rest of the
    // reply: 11 matched characters give a limit of 12, terminator included.
    zq_np_copy(out, std::min(size, n + 1), p);
    return true;
}

// With no address the buffer still receives displayable text, so test the return value and not the
// buffer.
int zq_np_local_ip(void*, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    const std::vector<DravikLauncherCNetplayLocalAddress> list = local_addresses();
    zq_np_copy(buffer, size, list.empty() ? "Unavailable" : list[0].address);
    return list.empty() ? 0 : 1;
}

// Each call enumerates again, so an index may refer to a different adapter if the network changes
// between calls. An index past the end returns 0 with out cleared.
int zq_np_local_address_get(void*, int index, DravikLauncherCNetplayLocalAddress* out) {
    if (!out || index < 0) return 0;
    *out = DravikLauncherCNetplayLocalAddress{};
    const std::vector<DravikLauncherCNetplayLocalAddress> list = local_addresses();
    if (size_t(index) < list.size()) *out = list[size_t(index)];
    return out->address[0] ? 1 : 0;
}

// The service is named by PSX_NET_ADDRESS_LOOKUP ("host" or "host:port") when set.
int zq_np_external_ip(void*, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    const char* setting = std::getenv("PSX_NET_ADDRESS_LOOKUP");
    std::string host = setting && *setting ? setting : kLookupHost;
    std::string port = "80";
    // "name:8080" splits into host "name" and port "8080"; without a colon the port stays 80. The
    // port is taken before the host is cut, as the cut removes it.
    if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    addrinfo hints{};
    // Keeps the results to the same family as the socket created below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ok = 0;
    if (fd >= 0) {
        timeval tv{kLookupTimeoutMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // On Linux the send timeout also bounds connect.
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: kestrivel-netplay/1.0\r\nConnection: close\r\n\r\n";
        char reply[1024];
        // MSG_NOSIGNAL turns a closed connection into a send error instead of a SIGPIPE that could
        // end the process. A short send counts as failure.
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            // One byte is held back for the terminator that the string search relies on.
            const ssize_t n = recv(fd, reply, sizeof reply - 1, 0);
            if (n > 0) {
                reply[n] = '\0';
                char address[64];
                if (zq_np_lookup_reply_address(reply, address, sizeof address)) {
                    // The caller's buffer is written here alone, so after a return of 0 it holds
                    // what it held before.
                    zq_np_copy(buffer, size, address);
                    ok = 1;
                }
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}
