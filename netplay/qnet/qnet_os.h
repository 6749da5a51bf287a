// The operating-system layer under the netplay transport: IPv4 datagram sockets, clocks, random
// bytes, "host:port" texts and the host's ranked IPv4 addresses.
#pragma once

#include <cstddef>
#include <cstdint>

struct sockaddr_in;

using QNetSocket = int64_t;
constexpr QNetSocket kQNetInvalidSocket = -1;

int qnet_os_startup();
int qnet_os_socket_valid(QNetSocket s);
QNetSocket qnet_os_socket_create_dgram();
void qnet_os_socket_destroy(QNetSocket* s);
int qnet_os_setsockopt_reuseaddr(QNetSocket s, int on);
int qnet_os_setsockopt_broadcast(QNetSocket s, int on);
int qnet_os_setsockopt_recvbuf(QNetSocket s, int bytes);
int qnet_os_bind(QNetSocket s, const sockaddr_in* addr);
int qnet_os_set_nonblocking(QNetSocket s);
// Length of one datagram, or -1 (would_block set to 1 when nothing was waiting).
int qnet_os_recvfrom(QNetSocket s, void* buf, size_t size, sockaddr_in* from, int* would_block);
// The kernel stamps each datagram of the socket as it arrives: 0, or -1 when it cannot.
int qnet_os_enable_arrival_stamps(QNetSocket s);
// As qnet_os_recvfrom (from may be null), with the datagram's arrival on the monotonic millisecond
// clock: the kernel's stamp where the socket has them, so the time does not depend on when the
// caller got round to reading; else the time of the read.
int qnet_os_recvfrom_at(QNetSocket s, void* buf, size_t size, sockaddr_in* from, int* would_block,
                        uint64_t* arrival_ms);
int qnet_os_sendto(QNetSocket s, const void* data, size_t len, const sockaddr_in* to);
// -1 invalid socket or failed poll, 0 time-out, 1 readable (or hang-up / error).
int qnet_os_poll_recv(QNetSocket s, int timeout_ms);
// The same until `deadline_ns` on the monotonic clock (platform::mono_ns), to the nanosecond.
int qnet_os_poll_recv_until(QNetSocket s, uint64_t deadline_ns);
int qnet_os_last_error();

uint64_t qnet_os_monotonic_ms();
int64_t qnet_os_wall_ms();
void qnet_os_sleep_micros(uint32_t micros);
int qnet_os_random_bytes(void* buf, size_t count);

// Splits at the last ':'; an empty host is "0.0.0.0". 0 or -1.
int qnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
int qnet_os_resolve_sockaddr(const char* host, uint16_t port, sockaddr_in* out);
int qnet_endpoint_set_port(char* text, size_t size, int port);
int qnet_udp_port_available(int port);
int qnet_udp_find_free_port(int first, int count);

struct QNetIpv4Candidate {
    char address[16];
    char interface_name[128];
};

// One raw address before ranking: host byte order.
struct QNetIpv4Raw {
    uint32_t address;
    char interface_name[128];
};

int qnet_ipv4_enumerate(QNetIpv4Candidate* out, int capacity);
int qnet_ipv4_normalize_candidates(const QNetIpv4Raw* raw, long count, uint32_t preferred, QNetIpv4Candidate* out,
                                   int capacity);

// Splits text in place at line feeds, cutting trailing CR/LF; returns the number of lines (at most max).
int qnet_split_lines(char* text, char** lines, int max);
