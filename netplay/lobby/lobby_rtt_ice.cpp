// The waiting room's ICE round trip to the other member (the path a match would take) and the
// path report the pump sends from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_reach.h"
#include "netplay/qnet/qnet_host_ice.h"
#include "netplay/qnet/qnet_ice.h"
#include "netplay/qnet/qnet_os.h"
#include "netplay/qnet/qnet_stun.h"

namespace {

constexpr uint64_t kStateLogMs = 3000;
// A path class that has not changed is sent again after this long; a changed one goes out at once.
constexpr uint64_t kPathReportAgainMs = 10000;

// peer and force_relay record what the open agent was built for, so the step can tell when it must
// be rebuilt. The -1 in last_reported_rtt differs from any real figure, so a guest's first
// measurement is sent.
struct IceRtt {
    QNetIceRtt* rtt = nullptr;
    char peer[40] = {};
    int force_relay = 0;
    uint64_t last_log_ms = 0;
    char reported_class[8] = {};
    uint64_t reported_ms = 0;
    int last_reported_rtt = -1;
};
IceRtt s_ice;

// Leaves s_ice.rtt alone, so callers close the handle first. Emptying reported_class lets the next
// agent's path be reported without waiting out the repeat interval.
void reset_bookkeeping() {
    s_ice.peer[0] = 0;
    s_ice.force_relay = 0;
    s_ice.last_log_ms = 0;
    s_ice.reported_class[0] = 0;
    s_ice.reported_ms = 0;
    s_ice.last_reported_rtt = -1;
}

const PsxLobbyMember* other_member() {
    for (int i = 0; i < g_lc.member_count; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (m.player_id[0] && (!g_lc.player_id[0] || std::strcmp(m.player_id, g_lc.player_id) != 0)) return &m;
    }
    return nullptr;
}

// "host", "srflx" and "prflx" are direct; "relay" is relay; "failed" is fail; nothing else is told.
const char* path_class(const char* path) {
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "direct";
    if (!std::strcmp(path, "relay")) return "relay";
    if (!std::strcmp(path, "failed")) return "fail";
    return nullptr;
}

bool open_rtt(const PsxLobbyMember& peer, int force_relay) {
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    QNetIceConfig config{};
    if (turn->stun_host[0]) {
        config.stun_host = turn->stun_host;
        config.stun_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 3478);
    } else {
        config.stun_host = kQNetStunDefaultHost;
        config.stun_port = kQNetStunDefaultPort;
    }
    const bool full_turn = turn->turn_host[0] && turn->user[0] && turn->password[0];
    if (full_turn) {
        config.turn_host = turn->turn_host;
        config.turn_port = uint16_t(turn->turn_port > 0 ? turn->turn_port : 3478);
        config.turn_user = turn->user;
        config.turn_password = turn->password;
    }
    // A TURN set lacking host, user or password counts as none. Forced relay cannot work without
    // TURN, so nothing is opened and the step tries again on a later call.
    if (force_relay && !full_turn) return false;
    config.force_relay = uint8_t(force_relay ? 1 : 0);
    config.gather_at_once = uint8_t(g_lc.is_host ? 1 : 0);  // the host offers and pings
    // The host ICE agents' test switches hold here too: loopback only, no STUN.
    const char* no_stun = std::getenv("QNET_HOST_ICE_NO_STUN");
    if (no_stun && no_stun[0] == '1') {
        config.stun_host = nullptr;
        config.stun_port = 0;
    }
    // QNET_HOST_ICE_BIND wins over the first enumerated address; with neither, bind_address is
    // null. Sixteen bytes hold the longest dotted IPv4 address, 15 characters and the terminator.
    QNetIpv4Candidate local[1];
    char address[16] = {};
    const char* bind = std::getenv("QNET_HOST_ICE_BIND");
    if (bind && bind[0])
        std::snprintf(address, sizeof address, "%s", bind);
    else if (qnet_ipv4_enumerate(local, 1) > 0)
        std::snprintf(address, sizeof address, "%s", local[0].address);
    config.bind_address = address[0] ? address : nullptr;
    config.local_port = 0;
    if (qnet_ice_rtt_open(&s_ice.rtt, &config, lobby_ice_rtt_emit, nullptr) != 0) return false;
    std::snprintf(s_ice.peer, sizeof s_ice.peer, "%s", peer.player_id);
    s_ice.force_relay = force_relay;
    std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", g_lc.is_host ? 1 : 0,
                 force_relay);
    return true;
}

// Called on each full step and limits itself: "direct" sent at 5000 ms is not repeated before
// 15000 ms, while a change to "relay" at 6000 ms goes out immediately. Rooms without exactly two
// members report nothing.
void report_path(const char* path) {
    if (g_lc.member_count != 2) return;
    const char* cls = path_class(path);
    if (!cls) return;
    const uint64_t now = lobby_now_ms();
    if (!std::strcmp(cls, s_ice.reported_class) && now - s_ice.reported_ms < kPathReportAgainMs) return;
    char message[64];
    std::snprintf(message, sizeof message, "{\"op\":\"path_report\",\"path\":\"%s\"}", cls);
    send_or_queue(message);
    std::snprintf(s_ice.reported_class, sizeof s_ice.reported_class, "%s", cls);
    s_ice.reported_ms = now ? now : 1;
    std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
}

}  // namespace

// Callback given to qnet_ice_rtt_open for the agent's own signals. Type and flag leave unchanged;
// the receiver swaps local for remote in lobby_ice_rtt_step.
void lobby_ice_rtt_emit(const QNetSignal* signal, void*) {
    if (!signal || !psx_lobby_connected() || !g_lc.in_lobby) return;
    psx_lobby_send_signal(int(signal->type), int(signal->flag), signal->text);
}

// Returns 1 when a launch is pending or started, and then leaves signal acceptance as it is;
// otherwise acceptance is switched off along with the probe.
int lobby_ice_rtt_close() {
    qnet_ice_rtt_close(&s_ice.rtt);
    reset_bookkeeping();
    const bool launching = g_lc.launch_pending || g_lc.launch_started;
    if (!launching) psx_lobby_set_ice_signal_accept(0);
    return launching ? 1 : 0;
}

// Built to be called repeatedly: it checks the room, waits for credentials, opens or rebuilds the
// agent, feeds it remote signals, pumps it and then reads the result. An early return leaves the
// rest to a later call.
void lobby_ice_rtt_step() {
    const bool wanted = g_lc.in_lobby && g_lc.member_count > 1 && !g_lc.launch_pending && !g_lc.launch_started &&
                        !(g_lc.caps.valid && g_lc.caps.relay_host && g_lc.caps.relay_via_ice);
    if (!wanted) {
        if (s_ice.rtt || s_ice.peer[0]) lobby_ice_rtt_close();
        return;
    }
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    if (!turn->valid) {
        // Nothing further happens until the credentials are valid; request_sent keeps later calls
        // from asking again.
        if (!turn->request_sent && lobby_ice_turn_auto_request_due()) psx_lobby_request_turn_credentials();
        return;
    }
    const int force_relay = g_lc.caps.valid ? g_lc.caps.force_turn : 0;
    const PsxLobbyMember* peer = other_member();
    if (!peer) {
        if (s_ice.rtt || s_ice.peer[0]) lobby_ice_rtt_close();
        return;
    }
    // Switched on before the agent opens, so the peer's answers find acceptance already on.
    psx_lobby_set_ice_signal_accept(1);
    // A different peer or relay setting needs a new agent. Signals still queued belong to the old
    // exchange and would otherwise be fed to the new agent.
    if (s_ice.rtt && (std::strcmp(peer->player_id, s_ice.peer) != 0 || force_relay != s_ice.force_relay)) {
        qnet_ice_rtt_close(&s_ice.rtt);
        reset_bookkeeping();
        psx_lobby_clear_signals();
    }
    if (!s_ice.rtt && !open_rtt(*peer, force_relay)) return;
    QNetSignal signal{};
    int type = 0, flag = 0;
    // Drained before the pump so the agent works with what has already arrived. Type 1 becomes 2,
    // 3 becomes 4, and other types pass as they came.
    while (psx_lobby_poll_signal(&type, &flag, signal.text, sizeof signal.text)) {
        // What the other side calls local is remote here.
        signal.type = uint32_t(type == 1 ? 2 : type == 3 ? 4 : type);
        signal.flag = uint8_t(flag);
        qnet_ice_rtt_push_signal(s_ice.rtt, &signal);
    }
    qnet_ice_rtt_pump(s_ice.rtt);
    const int rtt = qnet_ice_rtt_ms(s_ice.rtt);
    if (rtt >= 0) {
        // The table keeps the largest figure: after 40 ms, a reading of 35 leaves 40 there, yet a
        // guest still sends 35 because it differs from the last one sent.
        lobby_rtt_store_for_peer(s_ice.peer, rtt);
        if (!g_lc.is_host && rtt != s_ice.last_reported_rtt) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", rtt);
            psx_lobby_send_signal(102, 0, text);
            s_ice.last_reported_rtt = rtt;
        }
    }
    char path[16];
    qnet_ice_rtt_selected_path(s_ice.rtt, path, sizeof path);
    const uint64_t now = lobby_now_ms();
    if (!s_ice.last_log_ms || now - s_ice.last_log_ms >= kStateLogMs) {
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                     qnet_ice_state_name(qnet_ice_rtt_state(s_ice.rtt)), path, rtt);
        // 0 stands for not logged yet, so a clock reading of 0 is stored as 1.
        s_ice.last_log_ms = now ? now : 1;
    }
    report_path(path);
}
