/*
 * Announces a LAN room by UDP broadcast and collects the announcements of others, with one
 * structure for both roles. A publisher is given a room and then ticked regularly, which sends
 * about once a second; a listener is pumped regularly, which parses waiting datagrams into a fixed
 * table. Queries read that table and skip entries that are too old, so nothing has to be removed
 * on a timer. The publisher flag keeps each role's calls from acting on the other's beacon, and
 * closing is common to both.
 */
#include "netplay/qnet/qnet_beacon.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_reach_clock.h"

namespace {

constexpr const char* kMagicLine = "QNETBC1";
// One less than the 512-byte text buffers, which leaves room for the terminator.
constexpr size_t kMaxDatagram = 511;

// Copies at most size-1 bytes and turns line breaks into spaces, so a name cannot add a line.
void copy_field(char* dst, size_t size, const char* src) {
    size_t n = 0;
    if (src)
        for (; src[n] && n + 1 < size; ++n) dst[n] = (src[n] == '\n' || src[n] == '\r') ? ' ' : src[n];
    dst[n] = 0;
}

// An entry heard at 1000 ms counts up to and including 6000 ms.
bool fresh(const QNetLanBeaconEntry& e, uint64_t now) {
    return e.room.room_name[0] && now - e.heard_ms <= kQNetLanBeaconFreshMs;
}

QNetLanBeacon* make_beacon(uint16_t port, int publisher) {
    // Zeroed memory means no room to announce and a table of free entries. The socket is set
    // apart, because 0 can be a real descriptor.
    auto* b = static_cast<QNetLanBeacon*>(std::calloc(1, sizeof(QNetLanBeacon)));
    if (!b) return nullptr;
    b->socket = kQNetInvalidSocket;
    b->port = port ? port : kQNetLanBeaconPort;
    b->publisher = publisher;
    return b;
}

// On failure no socket stays open, but the beacon itself is still the caller's to free.
int open_socket(QNetLanBeacon* b, bool reuse, uint16_t bind_port) {
    b->socket = qnet_os_socket_create_dgram();
    if (!qnet_os_socket_valid(b->socket)) return -1;
    if (reuse) qnet_os_setsockopt_reuseaddr(b->socket, 1);
    // Sending to the broadcast address is refused by the system without this option.
    qnet_os_setsockopt_broadcast(b->socket, 1);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(bind_port);
    if (qnet_os_set_nonblocking(b->socket) != 0 || qnet_os_bind(b->socket, &any) != 0) {
        qnet_os_socket_destroy(&b->socket);
        return -1;
    }
    return 0;
}

}  // namespace

int qnet_lan_endpoint_valid(const char* endpoint) {
    if (!endpoint) return 0;
    unsigned octet[4] = {0, 0, 0, 0};
    const char* p = endpoint;
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return 0;
        unsigned v = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + unsigned(*p++ - '0');
            if (++digits > 3 || v > 255) return 0;
        }
        octet[i] = v;
        if (*p++ != (i < 3 ? '.' : ':')) return 0;
    }
    if (*p < '0' || *p > '9') return 0;
    unsigned long port = 0;
    while (*p >= '0' && *p <= '9') {
        port = port * 10 + unsigned(*p++ - '0');
        // Tested after each digit, so a long run of digits stops here before the number can
        // overflow.
        if (port > 65535) return 0;
    }
    if (*p || port == 0) return 0;
    const bool is_private = octet[0] == 10 || (octet[0] == 172 && octet[1] >= 16 && octet[1] <= 31) ||
                            (octet[0] == 192 && octet[1] == 168);
    return is_private ? 1 : 0;
}

// Returns the length without the terminator, or -1. A text that does not fit is refused, as a cut
// one would lose its last lines.
int qnet_lan_beacon_format_announce(const QNetLanRoom* room, char* buf, size_t size) {
    if (!room || !buf || size < 32 || !room->room_name[0]) return -1;
    const char* ep = room->host_endpoint;
    const char* colon = std::strchr(ep, ':');
    if (!ep[0] || !colon || colon == ep || colon[1] == 0 || !qnet_lan_endpoint_valid(ep)) return -1;
    char name[40], game[64], extra1[32], extra2[64];
    // The fields are separated by line breaks only, so a break inside one would shift every field
    // after it.
    copy_field(name, sizeof name, room->room_name);
    copy_field(game, sizeof game, room->game);
    copy_field(extra1, sizeof extra1, room->extra1);
    copy_field(extra2, sizeof extra2, room->extra2);
    const int n = std::snprintf(buf, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                                kMagicLine, name, ep, game, extra1, extra2, room->password ? 1 : 0, room->players,
                                room->max_players, room->started ? 1 : 0);
    if (n < 0 || size_t(n) >= size) return -1;
    return n;
}

int qnet_lan_beacon_publish_open(QNetLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = nullptr;
    QNetLanBeacon* b = make_beacon(port, 1);
    if (!b) return -1;
    // Port 0 lets the system choose the sending port; b->port stays the destination of the
    // broadcasts.
    if (open_socket(b, false, 0) != 0) {
        std::free(b);
        return -1;
    }
    *out = b;
    return 0;
}

int qnet_lan_beacon_publish_set_room(QNetLanBeacon* b, const QNetLanRoom* room) {
    if (!b || !b->publisher) return -1;
    // The old room is dropped before the new one is checked, so a null or invalid room returns -1
    // and also ends the announcing. The zero send time makes a valid room go out at the next tick.
    std::memset(&b->announced, 0, sizeof b->announced);
    b->next_send_ms = 0;
    if (!room || !room->room_name[0] || !qnet_lan_endpoint_valid(room->host_endpoint)) return -1;
    b->announced = *room;
    b->announced.room_name[sizeof b->announced.room_name - 1] = 0;
    b->announced.host_endpoint[sizeof b->announced.host_endpoint - 1] = 0;
    b->announced.game[sizeof b->announced.game - 1] = 0;
    b->announced.extra1[sizeof b->announced.extra1 - 1] = 0;
    b->announced.extra2[sizeof b->announced.extra2 - 1] = 0;
    return 0;
}

int qnet_lan_beacon_publish_set(QNetLanBeacon* b, const char* room_name, const char* host_endpoint, const char* game) {
    QNetLanRoom room{};
    std::snprintf(room.room_name, sizeof room.room_name, "%s", room_name ? room_name : "");
    std::snprintf(room.host_endpoint, sizeof room.host_endpoint, "%s", host_endpoint ? host_endpoint : "");
    std::snprintf(room.game, sizeof room.game, "%s", game ? game : "");
    return qnet_lan_beacon_publish_set_room(b, &room);
}

// 0 means sent, not yet due or no room set; -1 is a failure.
int qnet_lan_beacon_publish_tick(QNetLanBeacon* b) {
    if (!b || !b->publisher || !qnet_os_socket_valid(b->socket)) return -1;
    if (!b->announced.room_name[0] || !b->announced.host_endpoint[0]) return 0;
    const uint64_t now = qnet_reach_now_ms();
    if (now < b->next_send_ms) return 0;
    char text[512];
    const int n = qnet_lan_beacon_format_announce(&b->announced, text, sizeof text);
    if (n < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(b->port);
    if (qnet_os_sendto(b->socket, text, size_t(n), &to) < 0) return -1;
    // Moved on only after a successful send, so a failed one is tried again at the next call. One
    // announcement a second against a 5 s lifetime lets a room survive a few lost datagrams.
    b->next_send_ms = now + 1000;
    return 0;
}

int qnet_lan_beacon_listen_open(QNetLanBeacon** out, uint16_t port) {
    if (!out) return -1;
    *out = nullptr;
    QNetLanBeacon* b = make_beacon(port, 0);
    if (!b) return -1;
    // The listener binds the very port that publishers send to, with address reuse requested.
    if (open_socket(b, true, b->port) != 0) {
        std::free(b);
        return -1;
    }
    *out = b;
    return 0;
}

// Takes one datagram's bytes, from the socket or directly from a caller, and returns 1 if it
// entered the table. The magic line, the kind, a room name and a private endpoint are required;
// the later lines are optional and stay empty or zero when absent.
int qnet_lan_beacon_listen_inject(QNetLanBeacon* b, const void* data, size_t length) {
    if (!b || b->publisher || !data) return 0;
    char text[kMaxDatagram + 1];
    const size_t n = length < kMaxDatagram ? length : kMaxDatagram;
    std::memcpy(text, data, n);
    // The data carries no terminator of its own, and the string calls below need one.
    text[n] = 0;
    char* lines[8] = {};
    const int count = qnet_split_lines(text, lines, 8);
    if (count < 4 || std::strcmp(lines[0], kMagicLine) != 0 || std::strcmp(lines[1], "ANNOUNCE") != 0 ||
        !lines[2][0] || !qnet_lan_endpoint_valid(lines[3]))
        return 0;
    QNetLanRoom room{};
    std::snprintf(room.room_name, sizeof room.room_name, "%s", lines[2]);
    std::snprintf(room.host_endpoint, sizeof room.host_endpoint, "%s", lines[3]);
    if (count > 4) std::snprintf(room.game, sizeof room.game, "%s", lines[4]);
    if (count > 5) std::snprintf(room.extra1, sizeof room.extra1, "%s", lines[5]);
    if (count > 6) std::snprintf(room.extra2, sizeof room.extra2, "%s", lines[6]);
    int pw = 0, players = 0, max = 0, started = 0;
    // The four numbers are taken together or not at all.
    if (count > 7 && std::sscanf(lines[7], "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
        room.password = pw ? 1 : 0;
        room.players = players;
        room.max_players = max;
        room.started = started ? 1 : 0;
    }
    // The slot is chosen in three steps: the entry of the same name, so a repeat refreshes it
    // instead of adding a second; then a free one; then the one heard longest ago. Two hosts using
    // one name therefore share an entry, and the later announcement wins.
    int slot = -1;
    for (int i = 0; i < kQNetLanBeaconRooms && slot < 0; ++i)
        if (b->entries[i].room.room_name[0] && std::strcmp(b->entries[i].room.room_name, room.room_name) == 0) slot = i;
    for (int i = 0; i < kQNetLanBeaconRooms && slot < 0; ++i)
        if (!b->entries[i].room.room_name[0]) {
            slot = i;
            // Counts slots ever filled, not fresh rooms: stale entries keep their slot until it is
            // reused.
            if (b->used < kQNetLanBeaconRooms) ++b->used;
        }
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < kQNetLanBeaconRooms; ++i)
            if (b->entries[i].heard_ms < b->entries[slot].heard_ms) slot = i;
    }
    b->entries[slot].room = room;
    b->entries[slot].heard_ms = qnet_reach_now_ms();
    return 1;
}

int qnet_lan_beacon_listen_pump(QNetLanBeacon* b) {
    if (!b || b->publisher || !qnet_os_socket_valid(b->socket)) return 0;
    int accepted = 0;
    // Empties the queue in one call. It relies on the socket being non-blocking, otherwise the
    // last receive would wait.
    for (;;) {
        char buf[kMaxDatagram];
        sockaddr_in from{};
        int would_block = 0;
        const int n = qnet_os_recvfrom(b->socket, buf, sizeof buf, &from, &would_block);
        if (n <= 0) break;
        accepted += qnet_lan_beacon_listen_inject(b, buf, size_t(n));
    }
    return accepted;
}

int qnet_lan_beacon_lookup(const QNetLanBeacon* b, const char* room_name, char* out_endpoint, size_t size) {
    // Cleared first, so a miss leaves an empty string and not an older endpoint.
    if (out_endpoint && size) out_endpoint[0] = 0;
    if (!b || !room_name || !room_name[0]) return 0;
    const uint64_t now = qnet_reach_now_ms();
    for (const QNetLanBeaconEntry& e : b->entries) {
        if (!fresh(e, now) || std::strcmp(e.room.room_name, room_name) != 0 || !e.room.host_endpoint[0]) continue;
        if (out_endpoint && size) std::snprintf(out_endpoint, size, "%s", e.room.host_endpoint);
        return 1;
    }
    return 0;
}

int qnet_lan_beacon_count(const QNetLanBeacon* b) {
    if (!b) return 0;
    const uint64_t now = qnet_reach_now_ms();
    int n = 0;
    for (const QNetLanBeaconEntry& e : b->entries) n += fresh(e, now) ? 1 : 0;
    return n;
}

// The index runs over fresh entries only, in table order. An entry can expire between a count and
// this call, which shifts the later ones, so the result has to be checked even for an index below
// the count.
int qnet_lan_beacon_get(const QNetLanBeacon* b, int index, QNetLanRoom* out) {
    if (!b || !out || index < 0) return 0;
    const uint64_t now = qnet_reach_now_ms();
    for (const QNetLanBeaconEntry& e : b->entries) {
        if (!fresh(e, now)) continue;
        if (index-- == 0) {
            *out = e.room;
            return 1;
        }
    }
    return 0;
}

// Clears the caller's pointer, so closing twice does nothing the second time.
void qnet_lan_beacon_close(QNetLanBeacon** b) {
    if (!b || !*b) return;
    qnet_os_socket_destroy(&(*b)->socket);
    std::free(*b);
    *b = nullptr;
}
