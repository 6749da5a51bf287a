// STUN Binding (RFC 5389 over UDP): the response parser shared with the host port, and blocking
// discovery of this machine's public IPv4 address or of the public endpoint of one local UDP port.
#pragma once

#include <cstddef>
#include <cstdint>

// The public server used when the settings name none.
constexpr const char* kQNetStunDefaultHost = "stun.l.google.com";
constexpr uint16_t kQNetStunDefaultPort = 19302;
constexpr uint32_t kQNetStunMagicCookie = 0x2112A442u;
constexpr size_t kQNetStunRequestBytes = 20;

struct QNetExternalIpv4Config {
    const char* server_host;  // null or empty: the built-in server
    uint16_t server_port;     // 0: 19302
    int32_t timeout_ms;       // 0 or less: 750; above 1000: 1000
};

// Writes the 20-byte Binding request carrying the given transaction ID.
void qnet_stun_binding_request(const uint8_t transaction_id[12], uint8_t out[kQNetStunRequestBytes]);

// 0 with the public address (host order) and port; 1 for another transaction's answer; -1 otherwise.
int qnet_stun_parse_binding_response_ex(const uint8_t* data, size_t length, const uint8_t transaction_id[12],
                                        uint32_t* out_address, uint16_t* out_port);
int qnet_stun_parse_binding_response(const uint8_t* data, size_t length, const uint8_t transaction_id[12],
                                     uint32_t* out_address);

void qnet_external_ipv4_config_init(QNetExternalIpv4Config* config);
// 0 and a dotted quad; -1 for a bad buffer; else -2 (resolve), -3 (socket), -4 (silence),
// -5 (only malformed answers), -6 (random source), -7 (bind).
int qnet_external_ipv4_discover(const QNetExternalIpv4Config* config, char* out, size_t out_size);
// The same for the public endpoint ("a.b.c.d:port") of a local "host:port"; -1 also for port 0.
int qnet_external_udp_endpoint_discover(const QNetExternalIpv4Config* config, const char* local_bind, char* out,
                                        size_t out_size);
