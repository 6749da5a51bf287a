// What carries the wire protocol: the 128-slot input ring, the datagram transport over a LAN socket
// (plain or hub) or ICE agents, and the opt-in link simulator.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_proto.h"

struct QNetIceAgent;

// ---- input ring: the frame of tick T lives in slot T & 0x7F ----
struct QNetInputRing {
    QNetInputFrame slots[128];
};

void qnet_ring_clear(QNetInputRing* ring);
void qnet_ring_store(QNetInputRing* ring, const QNetInputFrame* frame);
int qnet_ring_get(const QNetInputRing* ring, uint32_t tick, QNetInputFrame* out);
uint32_t qnet_ring_highest_valid(const QNetInputRing* ring);

// ---- link simulator ----
// A delay-sync match sends about 1,300 datagrams a second each way, in bursts of several thousand a
// second while a side waits for input: 256 slots overflowed at 30 ms. This holds the 2,000 ms ceiling.
constexpr int kQNetSimSlots = 4096;

struct QNetLinkSimSlot {
    uint64_t length;
    uint64_t due_ms;
    sockaddr_in source;
    uint8_t in_use;
};

struct QNetLinkSim {
    // The slots are scanned on every receive; the copies lie apart so the scan stays in cache.
    QNetLinkSimSlot slots[kQNetSimSlots];
    uint8_t data[kQNetSimSlots][kQNetMaxDatagram];
    uint32_t latency_ms, jitter_ms, loss_pct, rng;
    uint64_t next_heartbeat_ms;
    uint64_t held, overflow, dropped;
    uint32_t queue, peak;
    // Held datagrams due by this millisecond have been offered to the reader: it looked for them, or
    // a wait woke for them. One the reader leaves held wakes no wait again.
    uint64_t offered_ms;
};

// Null when the environment does not engage it.
QNetLinkSim* qnet_netsim_create();
void qnet_netsim_destroy(QNetLinkSim* sim);
// 1 when taken (held or dropped), 0 when it must be delivered now. The delay counts from `arrival_ms`
// (monotonic), when the datagram reached the socket; 0 or a time still to come counts from now.
int qnet_netsim_hold(QNetLinkSim* sim, const uint8_t* bytes, size_t length, const sockaddr_in* source,
                     uint64_t arrival_ms = 0);
int qnet_netsim_due(QNetLinkSim* sim, uint8_t* out, size_t capacity, sockaddr_in* source);
void qnet_netsim_heartbeat(QNetLinkSim* sim);
// When the first held datagram not yet offered to the reader falls due (monotonic ms); UINT64_MAX
// with none.
uint64_t qnet_netsim_next_due_ms(const QNetLinkSim* sim);

// ---- transport ----
using QNetIceSendFn = int (*)(QNetIceAgent* agent, const uint8_t* bytes, size_t length);
using QNetIceRecvFn = int (*)(QNetIceAgent* agent, uint8_t* buf, size_t capacity);

enum QNetTransportKind : int { QNET_LINK_NONE = 0, QNET_LINK_LAN = 1, QNET_LINK_ICE = 2, QNET_LINK_ICE_HUB = 3 };

struct QNetTransport {
    int kind;
    QNetSocket socket;
    sockaddr_in peer_address;
    sockaddr_in pending_address;
    int pending;
    int peer_known;
    int accept_pending;
    int hub;
    int member_known[8];
    sockaddr_in member_address[8];
    QNetIceSendFn send_fn;
    QNetIceRecvFn recv_fn;
    QNetIceAgent* agent;
    QNetIceAgent* hub_agents[8];
    int next_hub_seat;
    QNetLinkSim* simulator;
    int simulator_tried;
};

void qnet_transport_init(QNetTransport* t);
void qnet_transport_shutdown(QNetTransport* t);
int qnet_transport_start_lan(QNetTransport* t, const char* bind_text, const char* peer_text);
int qnet_transport_start_lan_hub(QNetTransport* t, const char* bind_text);
int qnet_transport_start_ice_hub(QNetTransport* t, QNetIceSendFn send_fn, QNetIceRecvFn recv_fn,
                                 QNetIceAgent* const agents[8]);
int qnet_transport_send(QNetTransport* t, const uint8_t* bytes, size_t length);
int qnet_transport_recv(QNetTransport* t, uint8_t* buf, size_t capacity);
void qnet_transport_accept_pending_peer(QNetTransport* t);
// Waits until a datagram can be read (one reaches a LAN socket, or the link simulator's next held
// one falls due) or `deadline_ns` (monotonic) passes: 1 for a datagram, 0 at the deadline. A link
// without a socket to wait on (ICE) sleeps to the deadline. A held datagram wakes one wait: left
// unread, the next wait sleeps to the next datagram or the deadline.
int qnet_transport_wait_until(QNetTransport* t, uint64_t deadline_ns);
