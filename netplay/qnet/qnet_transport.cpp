/*
 * Carries datagrams over one of three links behind the same send and receive calls: a LAN socket,
 * one ICE agent, or an ICE hub with an agent per seat. A hub also relays what it receives from one
 * member to the others, and this happens inside the receive call, so members hear each other only
 * while the hub keeps reading. LAN and single ICE links can pass through a network simulator that
 * holds arrivals until they are due. The transport must be initialised before any start call,
 * since each start first releases what the transport held.
 */
#include "netplay/qnet/qnet_transport.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace {

// Compares address and port, so two peers behind one address remain distinct.
bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void reset(QNetTransport* t) {
    // Destroys the socket before the wipe, while its handle is still known. ICE agents are only
    // forgotten, not released.
    qnet_os_socket_destroy(&t->socket);
    if (t->simulator) qnet_netsim_destroy(t->simulator);
    std::memset(t, 0, sizeof *t);
    // Zeroing alone is not enough, because 0 can be a real socket handle.
    t->socket = kQNetInvalidSocket;
}

// The benches' link simulator, when the environment asks for one. The simulated trip runs from a
// datagram's arrival, however long it waits in the socket for a read (a program that reads once a
// frame would otherwise add up to a frame to every trip), so a LAN socket's stamps go on before the
// first datagram can arrive.
void engage_simulator(QNetTransport* t) {
    // Set even when no simulator results, so that qnet_transport_recv does not try again on every
    // read.
    t->simulator_tried = 1;
    t->simulator = qnet_netsim_create();
    if (t->simulator && t->kind == QNET_LINK_LAN) qnet_os_enable_arrival_stamps(t->socket);
}

// Leaves a non-blocking bound socket, which raw_recv relies on to stop when nothing waits. The
// kind is set last, so a failed bind leaves a transport that refuses to send or receive.
int bind_socket(QNetTransport* t, const char* bind_text) {
    reset(t);
    qnet_os_startup();
    char host[64];
    uint16_t port = 0;
    sockaddr_in addr{};
    if (!bind_text || qnet_os_parse_hostport(bind_text, host, sizeof host, &port) != 0 ||
        qnet_os_resolve_sockaddr(host, port, &addr) != 0)
        return -1;
    t->socket = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(t->socket)) return -1;
    qnet_os_setsockopt_reuseaddr(t->socket, 1);
    qnet_os_setsockopt_recvbuf(t->socket, 0x40000);
    if (qnet_os_bind(t->socket, &addr) != 0 || qnet_os_set_nonblocking(t->socket) != 0) {
        qnet_os_socket_destroy(&t->socket);
        return -1;
    }
    t->kind = QNET_LINK_LAN;
    engage_simulator(t);
    return 0;
}

// One datagram from the link without the simulator: length, 0 when none waits, -1 on a socket error.
// `arrival_ms`, when given, is when it reached this side (the kernel's stamp on a LAN socket that has
// them, else the time of the read).
int raw_recv(QNetTransport* t, uint8_t* buf, size_t capacity, sockaddr_in* from, uint64_t* arrival_ms = nullptr) {
    if (arrival_ms) *arrival_ms = qnet_os_monotonic_ms();
    if (t->kind == QNET_LINK_LAN) {
        for (;;) {
            sockaddr_in src{};
            int would_block = 0;
            const int n = qnet_os_recvfrom_at(t->socket, buf, capacity, &src, &would_block, arrival_ms);
            if (n < 0) return would_block ? 0 : -1;
            if (t->hub) {
                // The message type is a little-endian value in bytes 4 and 5, and the sender's
                // slot is byte 10. Shorter datagrams are still returned, but they teach no address
                // and are not relayed.
                if (n >= 14) {
                    const uint16_t type = uint16_t(buf[4] | (buf[5] << 8));
                    const uint8_t slot = buf[10];
                    // A member's address is refreshed by each such datagram, so a member whose
                    // port changes is followed. START and DELAY_SYNC do not update it.
                    if (type != QNET_MSG_START && type != QNET_MSG_DELAY_SYNC && slot < 8) {
                        t->member_address[slot] = src;
                        t->member_known[slot] = 1;
                        t->peer_known = 1;
                    }
                    // Relays to every known member but the source. Slot 0 is left out, as it is in
                    // qnet_transport_send.
                    for (int s = 1; s < 8; ++s)
                        if (t->member_known[s] && !same_address(t->member_address[s], src))
                            qnet_os_sendto(t->socket, buf, size_t(n), &t->member_address[s]);
                }
                if (from) *from = src;
                return n;
            }
            // Once the peer is known, datagrams from elsewhere are skipped and the next one is
            // read. Before that, anyone's are returned.
            if (t->peer_known && !same_address(src, t->peer_address)) continue;
            if (from) *from = src;
            return n;
        }
    }
    if (t->kind == QNET_LINK_ICE) {
        if (!t->recv_fn || !t->agent) return -1;
        const int n = t->recv_fn(t->agent, buf, capacity);
        // An agent's negative result is treated as nothing waiting, not as a link error.
        return n < 0 ? 0 : n;
    }
    return 0;
}

// Each read starts at the seat after the last one served, so a busy member cannot starve the
// others. With next_hub_seat at 3 the order is 3 to 7, then 1 and 2.
int hub_ice_recv(QNetTransport* t, uint8_t* buf, size_t capacity) {
    for (int visit = 0; visit < 8; ++visit) {
        const int seat = (t->next_hub_seat + visit) % 8;
        if (seat == 0 || !t->hub_agents[seat]) continue;
        for (;;) {
            const int n = t->recv_fn(t->hub_agents[seat], buf, capacity);
            if (n <= 0) break;
            // Too short to be a message: dropped, neither relayed nor returned, and the same agent
            // is read again.
            if (n < 14) continue;
            t->member_known[seat] = 1;
            t->peer_known = 1;
            for (int other = 1; other < 8; ++other)
                if (other != seat && t->hub_agents[other]) t->send_fn(t->hub_agents[other], buf, size_t(n));
            t->next_hub_seat = (seat + 1) % 8;
            return n;
        }
    }
    return 0;
}

}  // namespace

// Must run before the first start or shutdown, because both release whatever the fields hold.
void qnet_transport_init(QNetTransport* t) {
    if (!t) return;
    std::memset(t, 0, sizeof *t);
    t->socket = kQNetInvalidSocket;
}

void qnet_transport_shutdown(QNetTransport* t) {
    if (t) reset(t);
}

int qnet_transport_start_lan(QNetTransport* t, const char* bind_text, const char* peer_text) {
    if (!t || bind_socket(t, bind_text) != 0) return -1;
    // Without a peer text the link waits for someone to call in: reads note the sender as pending,
    // and qnet_transport_accept_pending_peer makes it the peer. Until then sending returns -1.
    if (!peer_text || !*peer_text) {
        t->accept_pending = 1;
        return 0;
    }
    char host[64];
    uint16_t port = 0;
    // Port 0 is refused for a peer, as nothing can be sent to it.
    if (qnet_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0 ||
        qnet_os_resolve_sockaddr(host, port, &t->peer_address) != 0) {
        qnet_os_socket_destroy(&t->socket);
        t->kind = QNET_LINK_NONE;
        return -1;
    }
    t->peer_known = 1;
    return 0;
}

int qnet_transport_start_lan_hub(QNetTransport* t, const char* bind_text) {
    if (!t || bind_socket(t, bind_text) != 0) return -1;
    t->hub = 1;
    return 0;
}

int qnet_transport_start_ice_hub(QNetTransport* t, QNetIceSendFn send_fn, QNetIceRecvFn recv_fn,
                                 QNetIceAgent* const agents[8]) {
    if (!t) return -1;
    // The old link is released before the arguments are checked, so a refused call also leaves the
    // transport empty.
    reset(t);
    if (!send_fn || !recv_fn || !agents) return -1;
    bool any = false;
    for (int i = 0; i < 8; ++i) {
        // Seat 0 never has an agent here, whatever the caller passed.
        t->hub_agents[i] = i == 0 ? nullptr : agents[i];
        any = any || t->hub_agents[i];
    }
    if (!any) return -1;
    t->send_fn = send_fn;
    t->recv_fn = recv_fn;
    t->kind = QNET_LINK_ICE_HUB;
    t->hub = 1;
    t->next_hub_seat = 1;
    return 0;
}

int qnet_transport_send(QNetTransport* t, const uint8_t* bytes, size_t length) {
    if (!t || !bytes || !length) return -1;
    switch (t->kind) {
    case QNET_LINK_LAN:
        // A single link without a known peer is an error, while a hub without members returns 0.
        if (!t->hub) return t->peer_known ? qnet_os_sendto(t->socket, bytes, length, &t->peer_address) : -1;
        {
            int last = 0;
            for (int s = 1; s < 8; ++s)
                if (t->member_known[s]) {
                    const int n = qnet_os_sendto(t->socket, bytes, length, &t->member_address[s]);
                    // One member's failure does not stop the rest. The result is the length of the
                    // last send that worked, so it does not show who missed the datagram.
                    if (n >= 0) last = n;
                }
            return last;
        }
    case QNET_LINK_ICE: return t->send_fn && t->agent ? t->send_fn(t->agent, bytes, length) : -1;
    case QNET_LINK_ICE_HUB: {
        int last = 0;
        for (int s = 1; s < 8; ++s)
            if (t->hub_agents[s]) {
                const int n = t->send_fn(t->hub_agents[s], bytes, length);
                if (n >= 0) last = n;
            }
        return last;
    }
    default: return -1;
    }
}

int qnet_transport_recv(QNetTransport* t, uint8_t* buf, size_t capacity) {
    if (!t || !buf || !capacity) return -1;
    if (t->kind == QNET_LINK_ICE_HUB) return hub_ice_recv(t, buf, capacity);
    if (t->kind != QNET_LINK_LAN && t->kind != QNET_LINK_ICE) return -1;
    // An ICE link gets its simulator at the first read, while a LAN socket already had its chance
    // when it was bound.
    if (!t->simulator_tried) engage_simulator(t);
    const bool learning = t->accept_pending && !t->peer_known;
    sockaddr_in from{};
    if (!t->simulator) {
        const int n = raw_recv(t, buf, capacity, &from);
        // The most recent caller replaces an earlier one until a peer is accepted.
        if (n > 0 && learning) t->pending_address = from, t->pending = 1;
        return n;
    }
    qnet_netsim_heartbeat(t->simulator);
    uint8_t scratch[kQNetMaxDatagram];
    bool failed = false;
    // Everything waiting is moved into the simulator before asking what is due, so the held
    // datagrams keep their arrival times. One the simulator does not hold is returned at once.
    for (;;) {
        uint64_t arrival_ms = 0;
        const int n = raw_recv(t, scratch, sizeof scratch, &from, &arrival_ms);
        if (n < 0) failed = true;
        if (n <= 0) break;
        if (qnet_netsim_hold(t->simulator, scratch, size_t(n), &from, arrival_ms)) continue;
        if (size_t(n) <= capacity) {
            std::memcpy(buf, scratch, size_t(n));
            if (learning) t->pending_address = from, t->pending = 1;
            return n;
        }
        break;
    }
    const int due = qnet_netsim_due(t->simulator, buf, capacity, &from);
    if (due > 0) {
        if (learning) t->pending_address = from, t->pending = 1;
        return due;
    }
    // A link error is reported only when no held datagram was due, so those that arrived earlier
    // are still delivered.
    return failed ? -1 : 0;
}

// Returns 1 when a read is worth trying and 0 when the deadline passed. The deadline is on the
// clock of platform::mono_ns.
int qnet_transport_wait_until(QNetTransport* t, uint64_t deadline_ns) {
    if (!t) return 0;
    if (t->simulator) {
        const uint64_t due_ms = qnet_netsim_next_due_ms(t->simulator);
        // Due once the millisecond clock reaches it, as qnet_netsim_due reads it.
        const uint64_t due_ns = due_ms < UINT64_MAX / 1000000u ? due_ms * 1000000u : UINT64_MAX;
        const uint64_t now_ns = platform::mono_ns();
        if (due_ns <= now_ns || due_ns < deadline_ns) {
            if (due_ns > now_ns) {
                // A real datagram can end this wait early, and the read that follows puts it into
                // the simulator. Other links have no socket to watch and sleep until the due time.
                if (t->kind == QNET_LINK_LAN && qnet_os_poll_recv_until(t->socket, due_ns) == 1) return 1;
                if (t->kind != QNET_LINK_LAN) platform::sleep_until_ns(due_ns);
            }
            // A reader that leaves what fell due held is not woken for it again: no wait spins on it.
            t->simulator->offered_ms = std::max(t->simulator->offered_ms, qnet_os_monotonic_ms());
            return 1;
        }
    }
    if (t->kind == QNET_LINK_LAN) return qnet_os_poll_recv_until(t->socket, deadline_ns) == 1 ? 1 : 0;
    // Without a LAN socket nothing can cut the sleep short, so arrivals are noticed only after the
    // deadline.
    platform::sleep_until_ns(deadline_ns);
    return 0;
}

void qnet_transport_accept_pending_peer(QNetTransport* t) {
    if (!t || !t->accept_pending || t->peer_known || !t->pending) return;
    // From here on raw_recv lets only this address through, and reads stop recording callers.
    t->peer_address = t->pending_address;
    t->peer_known = 1;
}
