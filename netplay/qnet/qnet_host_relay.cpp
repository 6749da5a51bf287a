#include "netplay/qnet/qnet_host_relay.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_reach_clock.h"

namespace {

constexpr uint64_t kPortRetryMs = 5000;
constexpr uint64_t kProbeSpacingMs = 400;
constexpr uint64_t kDirectAgainMs = 45000;
constexpr uint64_t kFailAgainMs = 20000;
constexpr int kProbeSends = 6;

void clear_guest(QNetHostRelay* r) {
    qnet_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    r->status.target[0] = 0;
    r->status.path[0] = 0;
    r->next_probe_ms = 0;
}

void open_probe(QNetHostRelay* r, uint64_t now) {
    if (qnet_host_probe_open(&r->probe, r->status.target, kProbeSends) == 0)
        r->status.probe_running = 1;
    else
        r->next_probe_ms = now + kFailAgainMs;
}

void update_host(QNetHostRelay* r, const QNetHostRelayParams* p, uint64_t now) {
    clear_guest(r);
    if (!r->host_port) {
        if (now < r->next_port_open_ms) return;
        if (qnet_host_port_open(&r->host_port, p->port, p->stun_server, 1) != 0) {
            r->next_port_open_ms = now + kPortRetryMs;
            std::memset(&r->status.port_status, 0, sizeof r->status.port_status);
            std::snprintf(r->status.port_status.message, sizeof r->status.port_status.message,
                          "UDP port %u is in use; retrying.", unsigned(p->port));
            return;
        }
    }
    qnet_host_port_pump(r->host_port);
    qnet_host_port_status(r->host_port, &r->status.port_status);
    const QNetHostPortStatus& s = r->status.port_status;
    if (!s.done || !s.endpoint[0] || std::strcmp(s.endpoint, r->status.advertised_endpoint) == 0) return;
    char message[160];
    const int n = std::snprintf(message, sizeof message, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}",
                                s.endpoint);
    if (n < 0 || size_t(n) >= sizeof message || !p->send || p->send(message, p->user) != 0) return;
    std::snprintf(r->status.advertised_endpoint, sizeof r->status.advertised_endpoint, "%s", s.endpoint);
    if (p->advertised_out && p->advertised_out_size)
        std::snprintf(p->advertised_out, p->advertised_out_size, "%s", s.endpoint);
}

void update_guest(QNetHostRelay* r, const QNetHostRelayParams* p, uint64_t now) {
    qnet_host_port_release(&r->host_port);
    r->status.advertised_endpoint[0] = 0;
    const char* target = p->target_endpoint;
    if (!target || !target[0]) {
        clear_guest(r);
        return;
    }
    char stored[64];
    std::snprintf(stored, sizeof stored, "%s", target);
    if (std::strcmp(stored, r->status.target) != 0) {
        qnet_host_probe_close(&r->probe);
        r->status.probe_running = 0;
        r->status.path[0] = 0;
        std::memcpy(r->status.target, stored, sizeof stored);
        r->next_probe_ms = 0;
        open_probe(r, now);
    } else if (!r->probe) {
        if (now < r->next_probe_ms) return;
        open_probe(r, now);
    }
    if (!r->probe) return;
    const int result = qnet_host_probe_pump(r->probe);
    if (result == 0) return;
    qnet_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    const char* path = result == 1 ? "direct" : "fail";
    if (result != 1) qnet_fallback_note(QNetFallback::host_probe_unanswered);
    char message[64];
    std::snprintf(message, sizeof message, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (p->send && p->send(message, p->user) == 0) {
        std::snprintf(r->status.path, sizeof r->status.path, "%s", path);
        ++r->status.reports;
    }
    r->next_probe_ms = now + (result == 1 ? kDirectAgainMs : kFailAgainMs);
}

}  // namespace

QNetHostRelay* qnet_host_relay_create() { return static_cast<QNetHostRelay*>(std::calloc(1, sizeof(QNetHostRelay))); }

void qnet_host_relay_update(QNetHostRelay* relay, const QNetHostRelayParams* params) {
    if (!relay || !params) return;
    const uint64_t now = qnet_reach_now_ms();
    if (!params->enabled) {
        qnet_host_port_release(&relay->host_port);
        clear_guest(relay);
        relay->status.mode = 0;
        return;
    }
    if (params->hosting) {
        relay->status.mode = 1;
        update_host(relay, params, now);
    } else {
        relay->status.mode = 2;
        update_guest(relay, params, now);
    }
}

void qnet_host_relay_status(const QNetHostRelay* relay, QNetHostRelayStatus* out) {
    if (!out) return;
    if (!relay) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    *out = relay->status;
}

void qnet_host_relay_release_port(QNetHostRelay* relay) {
    if (!relay) return;
    qnet_host_port_release(&relay->host_port);
    qnet_host_probe_close(&relay->probe);
    relay->status.probe_running = 0;
}

void qnet_host_relay_leave(QNetHostRelay* relay) {
    if (!relay) return;
    qnet_host_port_unmap_release(&relay->host_port);
    qnet_host_probe_close(&relay->probe);
    relay->next_probe_ms = 0;
    relay->next_port_open_ms = 0;
    std::memset(&relay->status, 0, sizeof relay->status);
}

void qnet_host_relay_destroy(QNetHostRelay** relay) {
    if (!relay || !*relay) return;
    qnet_host_relay_leave(*relay);
    std::free(*relay);
    *relay = nullptr;
}

void qnet_host_relay_path_cleared(QNetHostRelay* relay) {
    if (!relay || relay->status.mode != 2 || relay->probe || !relay->status.path[0]) return;
    relay->status.path[0] = 0;
    relay->next_probe_ms = 0;
}

int qnet_host_probe_open(QNetHostProbe** out, const char* target, int max_sends) {
    if (!out) return -1;
    *out = nullptr;
    char host[128];
    uint16_t port = 0;
    sockaddr_in to{};
    if (!target || qnet_os_parse_hostport(target, host, sizeof host, &port) != 0 || port == 0 ||
        qnet_os_resolve_sockaddr(host, port, &to) != 0)
        return -1;
    uint32_t token = 0;
    if (qnet_os_random_bytes(&token, sizeof token) != 0) return -1;
    auto* p = static_cast<QNetHostProbe*>(std::calloc(1, sizeof(QNetHostProbe)));
    if (!p) return -1;
    p->socket = qnet_os_socket_create_dgram();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!qnet_os_socket_valid(p->socket) || qnet_os_set_nonblocking(p->socket) != 0 || qnet_os_bind(p->socket, &any) != 0) {
        qnet_os_socket_destroy(&p->socket);
        std::free(p);
        return -1;
    }
    p->target = to;
    p->probe_length = size_t(std::snprintf(p->probe_text, sizeof p->probe_text, "%s%u", kQNetHostProbePrefix, token));
    p->expected_length =
        size_t(std::snprintf(p->expected, sizeof p->expected, "%s%u", kQNetHostProbeAckPrefix, token));
    p->max_sends = max_sends > 0 ? max_sends : kProbeSends;
    *out = p;
    return 0;
}

int qnet_host_probe_pump(QNetHostProbe* probe) {
    if (!probe) return -1;
    for (;;) {
        char buf[256];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qnet_os_recvfrom(probe->socket, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
            if (!would_block && qnet_os_last_error() == ECONNREFUSED) continue;
            break;
        }
        if (size_t(n) == probe->expected_length && std::memcmp(buf, probe->expected, probe->expected_length) == 0)
            return 1;
    }
    const uint64_t now = qnet_reach_now_ms();
    if (now < probe->next_send_ms) return 0;
    if (probe->sends >= probe->max_sends) return -1;
    qnet_os_sendto(probe->socket, probe->probe_text, probe->probe_length, &probe->target);
    ++probe->sends;
    probe->next_send_ms = now + kProbeSpacingMs;
    return 0;
}

void qnet_host_probe_close(QNetHostProbe** probe) {
    if (!probe || !*probe) return;
    qnet_os_socket_destroy(&(*probe)->socket);
    std::free(*probe);
    *probe = nullptr;
}
