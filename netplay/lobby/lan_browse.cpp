/*
 * Broadcasts a browse request to a range of ports and gathers the beacons that answer into a table
 * keyed by endpoint. A rescan opens a short-lived socket; the pump must then be called repeatedly,
 * since it both drains the answers and closes the scan once its deadline has passed. Until then a
 * pending flag remembers that the shared file's room is still to be considered, and it is added at
 * the close unless a beacon already gave that endpoint. A host skips the wait and lists its own
 * room at once.
 */
#include "netplay/lobby/lan_browse.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "netplay/netplay_lan_checks.h"
#include "netplay/qnet/qnet_os.h"

ZqLanRoom g_lnch_lan_discovered[16] = {};
int32_t g_lnch_lan_discovered_n = 0;
int g_lan_browse_sock = -1;
uint32_t g_lan_browse_t0 = 0;
uint32_t g_lan_browse_deadline = 0;
int32_t g_lan_browse_file_pending = 0;
int32_t g_lnch_lan_latency_ms = -1;

namespace {

int s_scan_first = kLanScanFirstPort, s_scan_last = kLanScanLastPort;

// Delay, prediction and rollback come from this process's own settings, not from the state passed
// in. rtt_estimated stays 0, so an rtt of -1 or 0 from here is not taken for a beacon's estimate.
ZqLanRoom room_from_state(const ZqLanLobbyState& s, int rtt) {
    ZqLanRoom r{};
    std::snprintf(r.endpoint, sizeof r.endpoint, "%s", s.host_endpoint.c_str());
    std::snprintf(r.room_name, sizeof r.room_name, "%s", s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str());
    std::snprintf(r.game_name, sizeof r.game_name, "%s", s.game_name.empty() ? "PSX" : s.game_name.c_str());
    r.members = zq_np_lan_seated_count(s);
    r.max_slots = s.slot_count < 2 ? 2 : s.slot_count;
    r.has_password = s.password.empty() ? 0 : 1;
    r.rtt_ms = rtt;
    r.input_delay = g_lnch_lobby_input_delay;
    r.input_prediction = g_lnch_lobby_input_prediction;
    r.rollback = g_lnch_rollback ? 1 : 0;
    r.session_id = s.session_id == 0 ? 1u : s.session_id;
    r.last_seen_ms = zq_np_lan_ticks();
    return r;
}

// The remote flag is down only during the read and is put back whether or not the read succeeds.
bool read_file_room(ZqLanLobbyState* s) {
    const bool saved = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    const bool ok = zq_np_read_lan_state(s);
    g_lnch_remote_lan = saved;
    return ok;
}

}  // namespace

int zq_np_lan_scan_ports_set(int first, int last) {
    // Both ends count, so 256 ports are the most: 7000..7255 is accepted, 7000..7256 is refused.
    if (first < 1 || last > 65535 || last < first || last - first >= kLanScanMaxPorts) return -1;
    s_scan_first = first;
    s_scan_last = last;
    return 0;
}

void zq_np_lan_scan_ports(int* first, int* last) {
    if (first) *first = s_scan_first;
    if (last) *last = s_scan_last;
}

// The result points into the table, where a later upsert or prune may overwrite or move the entry.
const ZqLanRoom* zq_np_lan_find_room(const char* endpoint) {
    if (!endpoint) return nullptr;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, endpoint) == 0) return &g_lnch_lan_discovered[i];
    return nullptr;
}

void zq_np_lan_room_upsert(const ZqLanRoom& room) {
    if (!room.endpoint[0]) return;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (std::strcmp(g_lnch_lan_discovered[i].endpoint, room.endpoint) == 0) {
            g_lnch_lan_discovered[i] = room;
            return;
        }
    if (g_lnch_lan_discovered_n < 16) {
        g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = room;
        return;
    }
    // In a full table the room heard from longest ago gives way; on a tie the lower index goes.
    int oldest = 0;
    for (int i = 1; i < 16; ++i)
        if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
    g_lnch_lan_discovered[oldest] = room;
}

// The unsigned difference holds across a clock wrap: seen at 0xFFFFFF00 and now 0x100 gives 512
// ms, so the room stays. Survivors move down in their old order.
void zq_np_lan_prune(uint32_t now) {
    int kept = 0;
    for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
        if (now - g_lnch_lan_discovered[i].last_seen_ms <= 8000)
            g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
    g_lnch_lan_discovered_n = kept;
}

void zq_np_lan_browse_start(uint32_t duration_ms) {
    // A scan already running is neither restarted nor extended.
    if (g_lan_browse_sock >= 0) return;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFL, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A beacon's estimate is timed by its arrival, not by the frame that reads it.
    qnet_os_enable_arrival_stamps(fd);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The pump reads until a receive fails, so a blocking socket would hang it. Port 0 lets the
    // system choose a free port for the answers.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(fd);
        return;
    }
    for (int port = s_scan_first; port <= s_scan_last; ++port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = zq_np_lan_broadcast_addr();
        to.sin_port = htons(uint16_t(port));
        sendto(fd, "SARN1 BROWSE\n", 13, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Set last, so a failure above leaves -1, which the rescan takes as its cue to use the file at
    // once.
    g_lan_browse_sock = fd;
    g_lan_browse_t0 = zq_np_lan_ticks();
    g_lan_browse_deadline = g_lan_browse_t0 + duration_ms;
}

void zq_np_lan_browse_pump() {
    if (g_lan_browse_sock < 0) return;
    char buf[1024];
    for (;;) {
        sockaddr_in from{};
        uint64_t arrived = 0;
        const int n = qnet_os_recvfrom_at(g_lan_browse_sock, buf, sizeof buf - 1, &from, nullptr, &arrived);
        if (n < 0) break;
        buf[n] = '\0';
        const uint32_t arrival = uint32_t(arrived);
        if (!zq_np_lan_is(buf, size_t(n), "SARN1 BEACON\n")) continue;
        char addr[INET_ADDRSTRLEN] = "";
        if (!inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr)) addr[0] = '\0';
        ZqLanRoom room{};
        if (!zq_np_lan_parse_beacon(buf + 13, addr, &room)) continue;
        room.rtt_ms = int32_t(arrival - g_lan_browse_t0);
        room.rtt_estimated = 1;
        room.last_seen_ms = zq_np_lan_ticks();
        zq_np_lan_room_upsert(room);
    }
    const uint32_t now = zq_np_lan_ticks();
    // The signed difference keeps the scan open across a clock wrap: deadline 100 and now
    // 0xFFFFFFF0 leave 116 ms.
    if (int32_t(g_lan_browse_deadline - now) > 0) return;
    close(g_lan_browse_sock);
    g_lan_browse_sock = -1;
    g_lan_browse_deadline = 0;
    g_lan_browse_t0 = 0;
    // Pruning follows the drain, so a room that has just answered is judged by its new time.
    zq_np_lan_prune(now);
    if (g_lan_browse_file_pending) {
        g_lan_browse_file_pending = 0;
        // Hosting or joining may have begun while the scan ran, so it is checked again here.
        if (!g_lnch_hosting_lan && !g_lnch_joined_lan) zq_np_lan_file_promote_without_rtt();
    }
}

void zq_np_lan_file_promote_without_rtt() {
    ZqLanLobbyState s;
    const bool ok = read_file_room(&s);
    g_lnch_lan_latency_ms = -1;
    if (!ok || !netplay_lan_game_ok(s.game_name.c_str(), zq_np_lan_game_name().c_str()) || s.started) return;
    // A room found by beacon keeps its timed entry; an upsert here would replace its rtt with -1.
    if (s.host_endpoint.empty() || zq_np_lan_find_room(s.host_endpoint.c_str())) return;
    zq_np_lan_room_upsert(room_from_state(s, -1));
}

void zq_np_lan_rescan() {
    if (g_lnch_hosting_lan) {
        g_lnch_lan_latency_ms = 0;
        zq_np_lan_browse_start(200);
        ZqLanLobbyState s;
        if (zq_np_read_lan_file_state(&s) && !s.started) zq_np_lan_room_upsert(room_from_state(s, 0));
        return;
    }
    if (g_lnch_joined_lan) return;
    // Raised before the pump, whose closing step consumes it. If a scan was already running, that
    // one picks it up.
    g_lan_browse_file_pending = 1;
    zq_np_lan_browse_start(300);
    if (g_lan_browse_sock >= 0) {
        zq_np_lan_browse_pump();
    } else {
        // With no socket there is no closing step to wait for, so the file's room is considered
        // now.
        g_lan_browse_file_pending = 0;
        zq_np_lan_file_promote_without_rtt();
    }
}
