// The host port: opens the game's UDP port, asks the router to forward it (UPnP IGD, then NAT-PMP),
// falls back to a STUN query sent from the game socket itself, and answers guests' reachability
// probes on that socket. Stepped from the main thread without blocking; the UPnP calls run one at a
// time on a worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct QNetHostPortStatus {
    int32_t done;
    char endpoint[64];
    char method[12];  // "upnp", "nat-pmp", "stun", "env" or empty
    char stage[32];   // "upnp", "nat-pmp", "stun", "done"
    char message[200];
    uint16_t game_port;
    uint32_t probes_answered;
};

struct QNetHostPort;

constexpr const char* kQNetHostProbePrefix = "VORLA_HOSTPROBE1 ";
constexpr size_t kQNetHostProbePrefixBytes = 17;
constexpr const char* kQNetHostProbeAckPrefix = "VORLA_HOSTPROBE1_ACK ";

// 0; -1 for a null output or no memory; -2 when no port could be bound (port 0: 7777..7808).
int qnet_host_port_open(QNetHostPort** out, uint16_t port, const char* stun_server, int router_discovery);
void qnet_host_port_pump(QNetHostPort* hp);
void qnet_host_port_status(const QNetHostPort* hp, QNetHostPortStatus* out);
// Closes everything and frees the host port; the router mapping stays.
void qnet_host_port_release(QNetHostPort** hp);
// Removes the router mapping (waiting at most 600 ms for UPnP), then releases.
void qnet_host_port_unmap_release(QNetHostPort** hp);

// Tests only: the IGD description URL and the NAT-PMP gateway address to use instead of SSDP and the
// routing table. An empty text skips that method; null for both restores discovery.
void qnet_host_port_router_override(const char* description_url, const char* natpmp_gateway);

// Router texts.
int qnet_hr_xml_text(const char* xml, const char* name, char* out, size_t size);
int qnet_hr_igd_control_url(const char* description, const char* description_url, char* out_control, size_t control_size,
                            char* out_service, size_t service_size);
int qnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size);
int qnet_hr_default_gateway(char* out, size_t size);
int qnet_hr_gateway_from_route(const char* route_table, char* out, size_t size);
