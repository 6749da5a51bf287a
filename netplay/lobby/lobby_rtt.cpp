// Round trips: the member latency table, the direct probe between a guest and the host, and the
// list run that pings every listed lobby's candidate endpoints.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_reach.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_rtt.h"

namespace {

constexpr uint64_t kDirectPingMs = 2500;
constexpr uint64_t kListRunMs = 1500;
constexpr int kListCandidates = 5;
constexpr int kMaxRttReport = 60000;

QNetRttProbe* s_direct = nullptr;
char s_direct_aim[64] = {};
uint64_t s_direct_next_ping = 0;

// One probe per listed lobby, so a reply settles the lobby whose socket it reached even when
// several pings carry the same millisecond stamp.
QNetRttProbe* s_list_probe[kLobbyMaxListed] = {};
// A lobby measured again keeps its last round trip on show until the new one arrives.
bool s_list_again[kLobbyMaxListed] = {};
int s_list_pending = 0;
int s_list_active = 0;
uint64_t s_list_deadline = 0;

int table_index(int slot) {
    if (slot < 0) return -1;
    if (slot <= 7) return slot;
    const int base = g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : 64;
    return slot >= base && slot < base + 4 ? 8 + slot - base : -1;
}

bool port_nonzero(const char* endpoint) {
    if (!endpoint || !endpoint[0]) return false;
    uint16_t port = 0;
    return qnet_os_parse_hostport(endpoint, nullptr, 0, &port) == 0 && port != 0;
}

// The first other member with a player id (any member with one when the local id is empty).
const PsxLobbyMember* other_member() {
    for (int i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (m.player_id[0] && (!g_lc.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) != 0)) return &m;
    }
    return nullptr;
}

bool private_address(uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
}

// "a.b.c.d:port" with a private address and a non-zero port; the address in host order.
bool private_endpoint(const char* text, uint32_t* address) {
    char host[64];
    uint16_t port = 0;
    in_addr a{};
    if (qnet_os_parse_hostport(text, host, sizeof host, &port) != 0 || port == 0 || inet_pton(AF_INET, host, &a) != 1)
        return false;
    *address = ntohl(a.s_addr);
    return private_address(*address);
}

// settle: the run ran its course over the list it was started for (not cut short by a new list).
void list_run_end(bool settle = false) {
    for (int li = 0; li < kLobbyMaxListed; ++li) {
        // Asked again and no answer this time: the old figure no longer holds.
        if (settle && s_list_probe[li] && s_list_again[li] && li < g_lc.list_count) g_lc.list[li].rtt_ms = -1;
        s_list_again[li] = false;
    }
    for (QNetRttProbe*& p : s_list_probe) qnet_rtt_probe_close(&p);
    s_list_pending = 0;
    s_list_active = 0;
    s_list_deadline = 0;
}

}  // namespace

void lobby_rtt_store_for_peer(const char* player_id, int rtt) {
    if (!player_id || !player_id[0]) return;
    for (int i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (std::strcmp(m.player_id, player_id) != 0) continue;
        const int index = table_index(m.seat);
        // The table keeps the largest round trip since the room was entered.
        if (index >= 0 && g_lc.member_rtt[index] < rtt) g_lc.member_rtt[index] = rtt;
        return;
    }
}

void lobby_rtt_record(const char* from, int ms) {
    if (ms < 0 || ms > kMaxRttReport) return;
    lobby_rtt_store_for_peer(from, ms);
}

void lobby_rtt_direct_close() {
    qnet_rtt_probe_close(&s_direct);
    s_direct_aim[0] = 0;
    s_direct_next_ping = 0;
}

void lobby_rtt_close_waiting_room() {
    lobby_rtt_direct_close();
    lobby_ice_rtt_close();
}

void lobby_rtt_ensure() {
    if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.launch_started || using_server_input_relay()) {
        lobby_rtt_direct_close();
        return;
    }
    if (!s_direct) {
        // An empty game endpoint or a guest of a bigger room binds an ephemeral port; so does a host
        // whose relay holds the game port (the probe would otherwise take the port from it).
        const bool any = !g_lc.game_endpoint[0] || (!g_lc.is_host && g_lc.join.seat_count >= 3) ||
                         (g_lc.is_host && (lobby_host_relay_holds_game_port() ||
                                           (g_lc.caps.valid && g_lc.caps.relay_host && !g_lc.caps.relay_via_ice)));
        if (qnet_rtt_probe_open(&s_direct, any ? nullptr : g_lc.game_endpoint) != 0) return;
        s_direct_aim[0] = 0;
    }
    const PsxLobbyJoinInfo& j = g_lc.join;
    const char* aim = "";
    if (port_nonzero(j.peer_endpoint))
        aim = j.peer_endpoint;
    else if (!g_lc.is_host && port_nonzero(j.host_endpoint))
        aim = j.host_endpoint;
    // Re-aimed only when the target changes, so a host keeps the guest it adopted.
    if (aim[0] && std::strcmp(aim, s_direct_aim) != 0) {
        if (qnet_rtt_probe_set_peer(s_direct, aim) == 0) std::snprintf(s_direct_aim, sizeof s_direct_aim, "%s", aim);
        s_direct_next_ping = 0;
    }
}

void lobby_rtt_direct_pump() {
    if (!g_lc.in_lobby || g_lc.launch_pending || g_lc.launch_started || using_server_input_relay()) {
        lobby_rtt_direct_close();
        return;
    }
    lobby_rtt_ensure();
    if (!s_direct) return;
    uint32_t rtt = 0;
    if (qnet_rtt_probe_pump(s_direct, &rtt) == 1) {
        if (const PsxLobbyMember* m = other_member()) lobby_rtt_store_for_peer(m->player_id, int(rtt));
        if (!g_lc.is_host) {
            char text[16];
            std::snprintf(text, sizeof text, "%u", rtt);
            psx_lobby_send_signal(102, 0, text);
        }
    }
    const uint64_t now = lobby_now_ms();
    if (qnet_rtt_probe_peer_known(s_direct) && now >= s_direct_next_ping) {
        qnet_rtt_probe_ping(s_direct);
        s_direct_next_ping = now + kDirectPingMs;
    }
}

void lobby_list_rtt_start(int full) {
    list_run_end();
    if (g_lc.list_count <= 0) return;
    QNetLanBeacon* listener = lobby_lan_listener(1);
    if (listener) qnet_lan_beacon_listen_pump(listener);
    // This machine's private networks, to try same-network LAN endpoints first.
    uint32_t mine[8];
    int mine_count = 0;
    QNetIpv4Candidate local[16];
    const int local_count = qnet_ipv4_enumerate(local, 16);
    for (int i = 0; i < local_count && mine_count < 8; ++i) {
        in_addr a{};
        if (inet_pton(AF_INET, local[i].address, &a) == 1 && private_address(ntohl(a.s_addr))) mine[mine_count++] = ntohl(a.s_addr);
    }
    for (int li = 0; li < g_lc.list_count && li < kLobbyMaxListed; ++li) {
        PsxLobbyListEntry& e = g_lc.list[li];
        if (!full && e.rtt_ms >= 0) continue;
        s_list_again[li] = full && e.rtt_ms >= 0;
        char candidates[kListCandidates][64];
        int count = 0;
        auto add = [&](const char* endpoint) {
            if (count >= kListCandidates || !endpoint[0]) return;
            for (int k = 0; k < count; ++k)
                if (std::strcmp(candidates[k], endpoint) == 0) return;
            std::snprintf(candidates[count++], 64, "%s", endpoint);
        };
        char heard[64];
        if (listener && qnet_lan_beacon_lookup(listener, e.id, heard, sizeof heard) && port_nonzero(heard)) add(heard);
        for (int pass = 0; pass < 2; ++pass)
            for (int k = 0; k < e.lan_endpoint_count && k < 4; ++k) {
                uint32_t address = 0;
                if (!private_endpoint(e.lan_endpoints[k], &address)) continue;
                bool same_net = false;
                for (int m = 0; m < mine_count; ++m) same_net = same_net || (mine[m] >> 8) == (address >> 8);
                if (pass == 0 ? same_net : (!same_net || mine_count == 0)) add(e.lan_endpoints[k]);
            }
        if (port_nonzero(e.host_endpoint)) add(e.host_endpoint);
        if (!count) continue;
        QNetRttProbe* probe = nullptr;
        if (qnet_rtt_probe_open(&probe, nullptr) != 0) continue;
        int sent = 0;
        for (int k = 0; k < count && s_list_pending < 160; ++k)
            if (qnet_rtt_probe_set_peer(probe, candidates[k]) == 0 && qnet_rtt_probe_ping(probe) == 0) {
                ++sent;
                ++s_list_pending;
            }
        if (sent)
            s_list_probe[li] = probe;
        else
            qnet_rtt_probe_close(&probe);
    }
    if (s_list_pending) {
        s_list_active = 1;
        s_list_deadline = lobby_now_ms() + kListRunMs;
    } else {
        list_run_end();
    }
}

int lobby_list_rtt_active() { return s_list_active; }

void lobby_list_rtt_pump() {
    if (!s_list_active) return;
    int waiting = 0;
    for (int li = 0; li < kLobbyMaxListed; ++li) {
        QNetRttProbe*& probe = s_list_probe[li];
        if (!probe) continue;
        uint32_t rtt = 0;
        const int r = qnet_rtt_probe_pump(probe, &rtt);
        if (r == 1 && li < g_lc.list_count) {
            // The first answer from any candidate settles the lobby; later ones are not read.
            if (g_lc.list[li].rtt_ms < 0 || s_list_again[li]) g_lc.list[li].rtt_ms = int32_t(rtt);
            s_list_again[li] = false;
            qnet_rtt_probe_close(&probe);
            continue;
        }
        ++waiting;
    }
    if (!waiting || lobby_now_ms() >= s_list_deadline) list_run_end(true);
}

void lobby_list_rtt_after_reply(int asked) {
    if (asked)
        lobby_list_rtt_start(1);
    else if (!s_list_active)
        lobby_list_rtt_start(0);
}

extern "C" {

int psx_lobby_member_latency_ms(int slot) {
    const int index = table_index(slot);
    if (index < 0 || (g_lc.join.valid && slot == g_lc.join.local_slot)) return -1;
    return g_lc.member_rtt[index];
}

void psx_lobby_resume_waiting_room_rtt() {
    g_lc.launch_started = 0;
    lobby_ice_rtt_close();
    lobby_rtt_direct_close();
}

}  // extern "C"
