// The host relay controller: on the host it runs the host port and advertises the public endpoint
// to the lobby server; on a guest it probes the host's advertised endpoint and reports whether the
// host answered ("direct") or not ("fail"), so the server can relay the match when needed.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_port_map.h"

// Hands one JSON message to the lobby server; 0 when it was queued.
using QNetHostRelaySendFn = int (*)(const char* json, void* user);

// What the lobby client passes to every update (the one record both the lobby pump and the
// controller use).
struct QNetHostRelayParams {
    int32_t enabled;              // 0 tears everything down
    int32_t hosting;              // non-zero: host; 0: guest
    uint16_t port;                // host: the UDP port to open; 0: first free of 7777..7808
    const char* target_endpoint;  // guest: the host's advertised endpoint
    const char* stun_server;      // host:port; null or empty: the built-in server
    char* advertised_out;         // when set, receives each endpoint the server accepted
    size_t advertised_out_size;
    QNetHostRelaySendFn send;
    void* user;
};

struct QNetHostRelayStatus {
    int32_t mode;  // 0 idle, 1 hosting, 2 guest checking the host
    QNetHostPortStatus port_status;
    char advertised_endpoint[64];
    int32_t probe_running;
    char target[64];
    char path[8];  // "direct", "fail" or empty
    int32_t reports;
};

struct QNetHostProbe {
    QNetSocket socket;
    sockaddr_in target;
    char probe_text[96];
    char expected[112];
    size_t probe_length;
    size_t expected_length;
    int32_t max_sends;
    int32_t sends;
    uint64_t next_send_ms;
};

struct QNetHostRelay {
    QNetHostPort* host_port;
    QNetHostProbe* probe;
    uint64_t next_port_open_ms;
    uint64_t next_probe_ms;
    QNetHostRelayStatus status;
};

QNetHostRelay* qnet_host_relay_create();
void qnet_host_relay_update(QNetHostRelay* relay, const QNetHostRelayParams* params);
void qnet_host_relay_status(const QNetHostRelay* relay, QNetHostRelayStatus* out);
void qnet_host_relay_release_port(QNetHostRelay* relay);
void qnet_host_relay_leave(QNetHostRelay* relay);
void qnet_host_relay_destroy(QNetHostRelay** relay);
void qnet_host_relay_path_cleared(QNetHostRelay* relay);

int qnet_host_probe_open(QNetHostProbe** out, const char* target, int max_sends);
// 1 answered; 0 waiting; -1 all sends used and the last wait over.
int qnet_host_probe_pump(QNetHostProbe* probe);
void qnet_host_probe_close(QNetHostProbe** probe);
