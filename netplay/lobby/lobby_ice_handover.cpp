// The host ICE agents of the waiting room (one per guest on the host, one towards the host on a
// guest), the routing of their signals, and the hand-over of connected agents to the netplay driver
// when a launch relays every guest over ICE.
#include <cstdio>
#include <cstring>

#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"

namespace {

// Ties the ICE agents to the life of a waiting room. lobby_ice_pump creates s_host_ice while there
// is a socket and feeds it the current members and settings. At launch lobby_ice_prepare_handover
// moves the connected agents into s_handover, and a take call passes them to the caller. Agents
// not taken are destroyed on discard, failure, expiry or the next preparation.
constexpr uint64_t kHandoverLifetimeMs = 60000;

// Owns the agents it holds. The first seat_count seats are filled even while pending is still 0,
// which lets a half-built hand-over be destroyed correctly; pending is set only once all agents
// were collected.
struct IceHandover {
    int pending;
    int hub;
    int seat_count;
    PsxLobbyIceSeat seats[8];
    QNetIceAgent* guest_agent;
    uint64_t prepared_ms;
};

IceHandover s_handover;
// Kept apart from the hand-over, so clearing that does not lose the reason for a refusal. Only a
// new preparation empties it.
char s_failure[200];
QNetHostIce* s_host_ice;

// Forgets the pointers without destroying the agents: right after a take, but a leak while they
// are still owned here.
void clear_handover() { s_handover = IceHandover{}; }

void destroy_handover_agents() {
    for (int i = 0; i < s_handover.seat_count; ++i) qnet_host_ice_destroy_agent(s_handover.seats[i].agent);
    qnet_host_ice_destroy_agent(s_handover.guest_agent);
    clear_handover();
}

// The result points into g_lc.members, so it must not be kept across a change of the member list.
const PsxLobbyMember* member_by_id(const char* player_id) {
    if (!player_id || !player_id[0]) return nullptr;
    for (int i = 0; i < g_lc.member_count; ++i)
        if (!std::strcmp(g_lc.members[i].player_id, player_id)) return &g_lc.members[i];
    return nullptr;
}

void host_ice_send_signal(const char* player_id, int lobby_type, int generation, const char* text, void*) {
    lobby_send_signal_to(player_id, lobby_type, generation, text);
}

// Path reports go to the server as the host reachability's messages do.
int host_ice_send_message(const char* json, void*) { return host_relay_send(json); }

// Refuses the launch as a whole: if the third guest is not connected, the agents already taken for
// the first two are destroyed as well. The text stays readable through psx_lobby_ice_launch_error.
int fail(const char* text) {
    std::snprintf(s_failure, sizeof s_failure, "%s", text);
    destroy_handover_agents();
    std::fprintf(stderr, "psx_lobby: launch refused - %s\n", s_failure);
    std::fflush(stderr);
    return -1;
}

const char* shown_name(const PsxLobbyMember& m) { return m.name[0] ? m.name : m.player_id; }

}  // namespace

void lobby_ice_receive_signal(int type, int flag, const char* text, const char* from) {
    if (qnet_host_ice_sig_is_ours(type)) {
        const PsxLobbyMember* m = member_by_id(from);
        // A host ICE signal is accepted only from a seated member who is not a spectator, because
        // the agent is addressed by player and seat. Others are logged and dropped, not queued.
        if (s_host_ice && from && from[0] && m && m->seat >= 0 && !m->spectator)
            qnet_host_ice_push_signal(s_host_ice, from, m->seat, type, flag, text);
        else
            std::fprintf(stderr, "psx_lobby: host-ice signal from \"%s\" refused (not a seated player)\n",
                         from ? from : "");
        return;
    }
    lobby_ice_queue_signal(type, flag, text);
}

void lobby_ice_discard_handover() { destroy_handover_agents(); }

// The state comes from the first source that applies: a pending hand-over, a launch under way, the
// guest's own failure report, then the live ICE table.
int lobby_ice_link_of(const PsxLobbyMember& member) {
    if (!s_host_ice || member.spectator || member.seat < 0 || !g_lc.caps.valid || !g_lc.caps.relay_host ||
        !g_lc.caps.relay_via_ice)
        return PSX_LOBBY_LINK_NONE;
    // The host gets a peer for each guest's row but not its own; a guest gets one only for its own
    // row. In a room of three, a guest therefore sees no link on the other guest.
    const bool self = !std::strcmp(member.player_id, g_lc.player_id);
    // The host's agent for this guest, or this guest's agent to the host.
    const char* peer = g_lc.is_host ? (self ? nullptr : member.player_id) : (self ? g_lc.host_player_id : nullptr);
    if (!peer || !peer[0]) return PSX_LOBBY_LINK_NONE;
    // A launch took the connected agents out of the table: they are the match's links now.
    if (s_handover.pending) {
        if (!g_lc.is_host) return s_handover.guest_agent ? PSX_LOBBY_LINK_UP : PSX_LOBBY_LINK_NONE;
        for (int i = 0; i < s_handover.seat_count; ++i)
            if (!std::strcmp(s_handover.seats[i].player_id, peer)) return PSX_LOBBY_LINK_UP;
        return PSX_LOBBY_LINK_NONE;
    }
    // With a launch under way and no pending hand-over, the agents are no longer this table's to
    // report.
    if (g_lc.launch_pending || g_lc.launch_started) return PSX_LOBBY_LINK_NONE;
    // The guest learns first that it cannot reach the host: its report comes through the server.
    if (g_lc.is_host && !std::strcmp(member.path, "fail") && member.path_fresh == 1) return PSX_LOBBY_LINK_FAILED;
    QNetHostIceStatus ice;
    qnet_host_ice_status(s_host_ice, &ice);
    for (int i = 0; i < ice.entries && i < 8; ++i) {
        if (std::strcmp(ice.entry[i].player_id, peer)) continue;
        if (ice.entry[i].ice_state == QNET_ICE_COMPLETED) return PSX_LOBBY_LINK_UP;
        return ice.entry[i].ice_state == QNET_ICE_FAILED ? PSX_LOBBY_LINK_FAILED : PSX_LOBBY_LINK_CONNECTING;
    }
    // No entry for the peer yet means that its agent is still to be set up, which is shown as
    // connecting.
    return PSX_LOBBY_LINK_CONNECTING;
}

// Returns 0 with every guest's agent held, or -1 with none held and the reason in s_failure.
int lobby_ice_prepare_handover() {
    // Agents of an earlier launch that were never taken are destroyed before the record is reused.
    destroy_handover_agents();
    s_failure[0] = '\0';
    s_handover.hub = g_lc.is_host ? 1 : 0;
    s_handover.prepared_ms = lobby_now_ms();
    if (!s_host_ice) return fail("no ICE agents exist (this build cannot run ICE, or the room was not seated)");
    char text[200];
    if (g_lc.is_host) {
        for (int i = 0; i < g_lc.member_count; ++i) {
            const PsxLobbyMember& m = g_lc.members[i];
            // The host itself is in the member list but needs no link to itself.
            if (!m.player_id[0] || !std::strcmp(m.player_id, g_lc.player_id)) continue;
            if (m.spectator) {
                std::snprintf(text, sizeof text, "\"%s\" is a spectator; spectators are not on the ICE host-relay path",
                              shown_name(m));
                return fail(text);
            }
            // The seats array holds eight; this is tested before the agent is taken, so no taken
            // agent is left without a place.
            if (s_handover.seat_count == 8) return fail("too many guests for the ICE hub");
            // From here the agent is out of the ICE object's table, and s_handover must own it
            // until it is taken or destroyed.
            QNetIceAgent* agent = qnet_host_ice_take_completed(s_host_ice, m.player_id);
            if (!agent) {
                std::snprintf(text, sizeof text, "\"%s\" (seat %d) is not connected over ICE", shown_name(m), m.seat);
                return fail(text);
            }
            PsxLobbyIceSeat& seat = s_handover.seats[s_handover.seat_count++];
            seat.slot = m.seat;
            lobby_copy_text(seat.player_id, sizeof seat.player_id, m.player_id);
            seat.agent = agent;
        }
        if (s_handover.seat_count == 0) return fail("no guest is seated");
    } else {
        s_handover.guest_agent = qnet_host_ice_take_completed(s_host_ice, g_lc.host_player_id);
        if (!s_handover.guest_agent) return fail("this client is not connected to the host over ICE");
    }
    // Set last, since the take calls and the link display trust a pending hand-over to be
    // complete.
    s_handover.pending = 1;
    return 0;
}

void lobby_ice_pump() {
    if (!lobby_has_socket()) {
        // The host ICE object lives while the client is connected.
        qnet_host_ice_destroy(&s_host_ice);
        return;
    }
    if (!s_host_ice) s_host_ice = qnet_host_ice_create();
    if (!s_host_ice) return;
    // If nobody takes the agents within 60 seconds of preparation, they are destroyed.
    if (s_handover.pending && lobby_now_ms() - s_handover.prepared_ms > kHandoverLifetimeMs) destroy_handover_agents();

    int local_slot = -1;
    bool local_spectator = false;
    if (const PsxLobbyMember* self = member_by_id(g_lc.player_id)) {
        local_slot = self->seat;
        local_spectator = self->spectator != 0;
    }
    QNetHostIceMember peers[8];
    int count = 0;
    // ICE runs only for a connected, non-spectating member of a room that has not launched and
    // whose caps ask for a host relay over ICE. When this is false the update below still runs,
    // with enabled 0, so the ICE object learns of the change.
    bool active = member_by_id(g_lc.player_id) && psx_lobby_connected() && g_lc.in_lobby && !g_lc.launch_pending &&
                  !g_lc.launch_started && !local_spectator && g_lc.caps.valid && g_lc.caps.relay_host &&
                  g_lc.caps.relay_via_ice;
    if (g_lc.is_host) {
        for (int i = 0; i < g_lc.member_count && count < 8; ++i) {
            const PsxLobbyMember& m = g_lc.members[i];
            if (m.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) && !m.spectator)
                peers[count++] = QNetHostIceMember{m.player_id, m.seat};
        }
    } else {
        const PsxLobbyMember* host = member_by_id(g_lc.host_player_id);
        // A guest has exactly one peer, the host, and cannot start before that host is known and
        // seated.
        if (!g_lc.host_player_id[0] || !host || host->seat < 0) active = false;
        else peers[count++] = QNetHostIceMember{host->player_id, host->seat};
    }
    const PsxLobbyTurnCredentials* turn = psx_lobby_turn_credentials();
    QNetHostIceParams params{};
    params.enabled = active ? 1 : 0;
    params.hosting = g_lc.is_host ? 1 : 0;
    params.local_seat = local_slot;
    // Points at the local array above, so it is good only until this function returns.
    params.members = peers;
    params.member_count = count;
    if (turn->valid && turn->stun_host[0]) {
        params.stun_host = turn->stun_host;
        // 3478 is the standard STUN port, used when the credentials give none.
        params.stun_port = uint16_t(turn->stun_port > 0 ? turn->stun_port : 3478);
    }
    params.on_signal = host_ice_send_signal;
    params.on_path = host_ice_send_message;
    qnet_host_ice_update(s_host_ice, &params);
}

extern "C" {

int psx_lobby_ice_available() { return qnet_host_ice_available(); }

int psx_lobby_host_ice_status(QNetHostIceStatus* out) {
    if (!out) return 0;
    qnet_host_ice_status(s_host_ice, out);
    // Role 0 makes the result 0, though the status was still written to out.
    return out->role != 0 ? 1 : 0;
}

// Returns the number of seats, or -1. On success the caller owns the agents.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* seats, int capacity) {
    if (!seats || capacity <= 0) return -1;
    if (!s_handover.pending || !s_handover.hub) {
        // Keeps the reason of a refused launch, which says more than this general text.
        if (!s_failure[0]) std::snprintf(s_failure, sizeof s_failure, "no ICE hub handover is pending");
        return -1;
    }
    // The hand-over stays pending, so the caller can try again with a larger array.
    if (capacity < s_handover.seat_count) {
        std::snprintf(s_failure, sizeof s_failure, "output array too small for %d seats", s_handover.seat_count);
        return -1;
    }
    const int count = s_handover.seat_count;
    for (int i = 0; i < count; ++i) seats[i] = s_handover.seats[i];
    // Cleared, not destroyed: the caller's copies now hold the only pointers to the agents.
    clear_handover();
    return count;
}

// The guest's counterpart of the hub call: it gives out the one agent once, and a second call
// returns null.
QNetIceAgent* psx_lobby_ice_take_guest_agent() {
    if (!s_handover.pending || s_handover.hub || !s_handover.guest_agent) {
        if (!s_failure[0]) std::snprintf(s_failure, sizeof s_failure, "no ICE guest handover is pending");
        return nullptr;
    }
    QNetIceAgent* agent = s_handover.guest_agent;
    clear_handover();
    return agent;
}

// Empty when the last preparation succeeded and no take call failed since. The pointer is to a
// static buffer whose text changes with the next failure.
const char* psx_lobby_ice_launch_error() { return s_failure; }

void psx_lobby_ice_discard() { destroy_handover_agents(); }

void psx_lobby_ice_destroy_agent(QNetIceAgent* agent) {
    if (agent) qnet_host_ice_destroy_agent(agent);
}

}  // extern "C"
