// Match start, launch planning and the hand-off record, the rematch step and the bridge's settings
// and program-folder helpers.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/user_settings.h"
#include "host/state/host_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_local_caps.h"
#include "netplay/netplay_bios_settle.h"

// Turns a waiting room into a running match, along a LAN path built on shared room state and UDP
// datagrams and an online path built on the lobby client. The host's start request settles the
// BIOS, guest memory card and match caps, then announces the start. Polling for a pending launch
// builds the LAN record in this global once the room state says started. Filling a launch copies
// that record if it is pending and otherwise derives one from the lobby client. Clearing drops
// both sources, and the rematch step also resets the settled BIOS and, on LAN, reopens the room
// socket.
DravikLauncherCNetplayLaunch g_lnch_pending_direct_launch = {};

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Host side of a LAN start, returning 0 once the start has been announced and -1 on refusal. The
// order matters: offers are refreshed, the BIOS is settled from them, the caps are encoded with
// the result, the room state is written as started, and then peers are told.
int request_start_lan(const DravikLauncherCSettings* settings) {
    zq_np_push_match_caps(settings);
    if (!g_lnch_mod_plan_error.empty()) return -1;
    ZqLanLobbyState s;
    if (!zq_np_read_lan_state(&s) || s.slot_count < 2 || zq_np_lan_seated_count(s) < 2) return -1;
    zq_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
    zq_np_lan_sync_local_slot_bios();
    char token[16] = "openbios";
    uint32_t crc = 0;
    // Read again after the local BIOS slot was synced, so the offers come from the seats named at
    // this moment. If this read fails, token and crc keep their defaults, "openbios" and 0.
    ZqLanLobbyState again;
    if (zq_np_read_lan_state(&again)) {
        NetplayBiosOffer offers[8];
        int n = 0;
        for (int seat = 0; seat < again.slot_count && seat < 8; ++seat) {
            if (again.slot_names[seat].empty()) continue;
            const ZqLanSlotBios& b = g_lnch_lan_slot_bios[seat];
            // Offers are packed without gaps, so an index here is not a seat number: with seats 0
            // and 3 named, seat 3 becomes offers[1]. The last field marks the host's own offer.
            offers[n++] = {b.known,           b.can_openbios, b.can_scph1001,
                           b.prefer_openbios, b.retail_crc,   seat == again.host_slot ? 1 : 0};
        }
        NetplayBiosSettle settled{};
        netplay_bios_settle(&settled, offers, n);
        // Kind 2 means the offers have no common BIOS. The reason goes to the lobby's last error,
        // the session token is cleared, and the return comes before the room is marked started.
        if (settled.kind == 2) {
            char why[192];
            netplay_bios_describe_refusal(&settled, offers, n, why, sizeof why);
            std::fprintf(stderr, "kestrivel: LAN start refused: %s\n", why);
            psx_lobby_set_last_error(why);
            zq_np_set_session_bios_token(nullptr, 0);
            return -1;
        }
        zq_np_copy(token, sizeof token, netplay_bios_token(settled.kind));
        crc = settled.retail_crc;
    }
    zq_np_set_session_bios_token(token[0] ? token : "openbios", crc);
    zq_np_log_settled_bios("LAN");
    zq_np_lan_sync_local_slot_memcard();
    const bool seat1 = s.slot_count >= 2 && (!s.slot_names[1].empty() || !s.slot_ids[1].empty());
    const ZqLanSlotMemcard& card = g_lnch_lan_slot_memcard[1];
    // The guest's card is used only if this setting is on, seat 1 is occupied and its card is
    // offered, present and shared. One missing condition turns it off for the match.
    g_lnch_lan_guest_memcard_active = g_lnch_guest_memcard && seat1 && card.offered && card.has_card && card.share;
    std::string json;
    if (g_netplay_content_negotiation) {
        PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
        // The caps take the BIOS from the session globals, so this block has to stay below the
        // settling step.
        zq_np_copy(caps.session_bios, sizeof caps.session_bios, g_lnch_session_bios);
        caps.session_bios_crc = g_lnch_session_bios_crc;
        caps.guest_memcard_active = g_lnch_lan_guest_memcard_active;
        static char buf[8192];
        // An encoding failure returns before the room state is written, so no peer sees a started
        // room without its caps.
        if (!g_lnch_mod_plan_error.empty() || !psx_lobby_encode_match_caps(buf, sizeof buf, &caps)) return -1;
        json = buf;
        s.match_caps_json = json;
        psx_lobby_set_local_match_caps(&caps);
    }
    s.started = true;
    // The session number moves on with each start, 7 becoming 8, and wraps from 0xFFFFFFFF to 1 so
    // that 0 is not used.
    s.session_id = s.session_id == 0xFFFFFFFFu ? 1u : s.session_id + 1;
    if (s.session_id == 0) s.session_id = 1;
    g_lnch_lan_session_id = s.session_id;
    // Written before anything is sent: if the write fails, the start is reported as failed and
    // peers have heard nothing.
    if (!zq_np_write_lan_state(s)) return -1;
    zq_np_lan_send_update_to_peers(s);
    std::printf("kestrivel: LAN guest memcard (P2 card as slot 2) = %s\n",
                g_lnch_lan_guest_memcard_active ? "on" : "off");
    std::fflush(stdout);
    // Sized 256 bytes above the 8192-byte JSON buffer, which leaves room for the header fields in
    // front of it.
    static char start[8448];
    // Out-of-range settings are pulled to the nearest limit for the datagram: a delay of 0 is sent
    // as 2, and a prediction of 30 as 16.
    const int delay = clamp(g_lnch_lobby_input_delay, 2, 20), pred = clamp(g_lnch_lobby_input_prediction, 2, 16);
    const char* bios = g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios";
    // Fields are separated by newlines and read by position. With content negotiation the caps
    // JSON comes last; without it the last field is the BIOS checksum as text.
    if (g_netplay_content_negotiation) {
        std::snprintf(start, sizeof start, "SARN6 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s", unsigned(s.session_id), delay,
                      pred, g_lnch_rollback ? 1 : 0, bios, g_lnch_lan_guest_memcard_active, json.c_str());
    } else {
        char crc_text[16];
        netplay_bios_format_crc(g_lnch_session_bios_crc, crc_text, sizeof crc_text);
        std::snprintf(start, sizeof start, "SARN1 START\n%u\n%d\n%d\n%d\n%s\n%d\n%s\n", unsigned(s.session_id), delay,
                      pred, g_lnch_rollback ? 1 : 0, bios, g_lnch_lan_guest_memcard_active, crc_text);
    }
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i]) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], start);
    return 0;
}

// Host side of an online start. It returns -1 outside a lobby or for a non-host, and otherwise
// passes on the lobby client's own result. Local offers are refreshed before the BIOS is settled.
int request_start_online(const DravikLauncherCSettings* settings) {
    if (!psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
    zq_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
    zq_np_refresh_mod_offer();
    psx_lobby_set_ready(1);
    PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
    bool active = false;
    for (int i = 0; g_lnch_guest_memcard && i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember m{};
        // Only the member in seat 1 decides the card. Spectators and other seats are passed over,
        // and with nobody in seat 1 the card stays off.
        if (!psx_lobby_member_get(i, &m) || m.seat != 1) continue;
        active = m.memcard.valid && m.memcard.has_card && m.memcard.share;
        break;
    }
    caps.guest_memcard_active = active ? 1 : 0;
    std::printf("kestrivel: lobby guest memcard (P2 card as slot 2) = %s\n", active ? "on" : "off");
    char token[16] = "", why[192] = "";
    uint32_t crc = 0;
    // A result of 1 is the refusal, with its reason in why. Other results go on, and an empty
    // token then falls back to "openbios".
    if (psx_lobby_settle_session_bios(token, sizeof token, &crc, why, sizeof why) == 1) {
        std::fprintf(stderr, "kestrivel: lobby start refused: %s\n", why);
        psx_lobby_set_last_error(why);
        zq_np_set_session_bios_token(nullptr, 0);
        return -1;
    }
    if (!g_lnch_mod_plan_error.empty()) {
        std::fprintf(stderr, "kestrivel: lobby start refused: %s\n", g_lnch_mod_plan_error.c_str());
        const std::string sentence = "Could not start the match: " + g_lnch_mod_plan_error + ".";
        psx_lobby_set_last_error(sentence.c_str());
        return -1;
    }
    zq_np_set_session_bios_token(token[0] ? token : "openbios", crc);
    zq_np_log_settled_bios("lobby");
    return psx_lobby_request_start(&caps);
}

// Builds the LAN launch record from the room state, for host and guest alike. False means not yet:
// the pending poll calls it again, so the early returns leave the room socket open and the record
// untouched.
bool prepare_lan_launch() {
    ZqLanLobbyState s;
    if (!zq_np_read_lan_state(&s) || !s.started) return false;
    // A guest waits until the host's BIOS choice has reached it, even if the room state already
    // says started.
    if (g_lnch_joined_lan && !g_lnch_session_bios[0]) return false;
    if (g_netplay_content_negotiation) {
        // A remote guest also waits until the start plan it holds belongs to this session. A plan
        // left from session 4 does not launch session 5.
        if (g_lnch_remote_lan && g_lnch_lan_start_plan_session != s.session_id) return false;
        if (!s.match_caps_json.empty()) {
            PsxLobbyMatchCaps caps{};
            if (!psx_lobby_decode_match_caps(s.match_caps_json.c_str(), &caps)) return false;
            psx_lobby_set_local_match_caps(&caps);
        }
    }
    // Closed only after the checks above have passed. The host's match binds the port named in
    // host_endpoint, and the rematch step opens the room socket again.
    zq_np_lan_udp_close();
    g_lnch_lan_session_id = s.session_id == 0 ? 1 : s.session_id;
    DravikLauncherCNetplayLaunch& l = g_lnch_pending_direct_launch;
    l = DravikLauncherCNetplayLaunch{};
    l.pending = 1;
    int seats[8];
    int n = 0;
    for (int seat = 0; seat < s.slot_count && seat < 8; ++seat)
        if (!s.slot_names[seat].empty() || !s.slot_ids[seat].empty()) seats[n++] = seat;
    // The host plays from its own seat. A guest uses the seat it was given, or seat 1 while that
    // is still unknown.
    const int local = g_lnch_hosting_lan ? s.host_slot : (g_lnch_lan_my_slot >= 0 ? g_lnch_lan_my_slot : 1);
    ZqSlotPlan plan{};
    zq_np_plan_session_slots(seats, n, s.host_slot, local, g_lnch_hosting_lan, &plan);
    l.slot_map_present = 1;
    l.input_player = -1;
    l.session_id = int32_t(g_lnch_lan_session_id);
    for (int i = 0; i < 9; ++i) l.slot_map[i] = plan.slot_map[i];
    // A local seat missing from the plan gives -1, which becomes slot 0 for the host and slot 1
    // for a guest.
    l.local_slot = plan.local_index >= 0 ? plan.local_index : (g_lnch_hosting_lan ? 0 : 1);
    l.input_delay = g_lnch_lobby_input_delay;
    l.input_prediction = g_lnch_lobby_input_prediction;
    l.slot_count = plan.slot_count;
    l.slot_mask = plan.slot_mask;
    int seats_total = s.slot_count >= 2 ? s.slot_count : g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 2;
    // Comes out as 2 for a room of any size; the number of planned players is in slot_count.
    l.seat_count = seats_total > 2 ? 2 : seats_total;
    l.rollback = g_lnch_rollback ? 1 : 0;
    l.guest_memcard_active = g_lnch_lan_guest_memcard_active;
    if (g_lnch_hosting_lan) {
        // The port is the text after the last colon, so an endpoint ending in ":7001" binds 7001,
        // and one without a colon binds 7777. A guest binds port 0, which lets the system choose a
        // free port.
        const size_t colon = s.host_endpoint.rfind(':');
        std::snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:%s",
                      colon == std::string::npos ? "7777" : s.host_endpoint.c_str() + colon + 1);
    } else {
        zq_np_copy(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:0");
        zq_np_copy(l.peer_endpoint, sizeof l.peer_endpoint, s.host_endpoint.c_str());
    }
    return true;
}

// An online launch: the lobby client's join record, seats and match caps after an accepted "launch".
bool fill_online_launch(DravikLauncherCNetplayLaunch* launch) {
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    // The only failure exit. It comes before the caller's record is written, so a false result
    // leaves that record as it was.
    if (!info || !info->valid || !psx_lobby_launch_pending()) return false;
    const PsxLobbyMatchCaps* lobby = psx_lobby_match_caps();
    // Valid lobby caps override the local settings below, so that host and guests run with the
    // same delay, prediction and rollback. Without them the local values are used.
    const PsxLobbyMatchCaps* caps = lobby && lobby->valid ? lobby : nullptr;
    int seats[8];
    int n = 0, host_seat = 0;
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember m{};
        // Spectators and members without a seat from 0 to 7 take no player slot.
        if (!psx_lobby_member_get(i, &m) || m.spectator || m.seat < 0 || m.seat > 7) continue;
        if (n < 8) seats[n++] = m.seat;
        if (psx_lobby_member_is_host(&m)) host_seat = m.seat;
    }
    const bool hosting = psx_lobby_is_host() != 0;
    ZqSlotPlan plan{};
    zq_np_plan_session_slots(seats, n, host_seat, info->local_slot, hosting, &plan);
    DravikLauncherCNetplayLaunch l{};
    l.pending = 1;
    l.slot_map_present = 1;
    l.input_player = -1;
    l.session_id = int32_t(info->session_id);
    for (int i = 0; i < 9; ++i) l.slot_map[i] = plan.slot_map[i];
    l.local_slot = plan.local_index >= 0 ? plan.local_index : (hosting ? 0 : 1);
    l.input_delay = caps ? caps->input_delay : g_lnch_lobby_input_delay;
    l.input_prediction = caps ? caps->input_prediction : g_lnch_lobby_input_prediction;
    l.slot_count = plan.slot_count;
    l.slot_mask = plan.slot_mask;
    const int seats_total = info->seat_count >= 2 ? info->seat_count : 2;
    l.seat_count = seats_total > 2 ? 2 : seats_total;
    l.rollback = caps ? caps->rollback : (g_lnch_rollback ? 1 : 0);
    l.force_input_relay = caps ? caps->force_input_relay : 0;
    l.force_turn = caps ? caps->force_turn : 0;
    l.guest_memcard_active = caps ? caps->guest_memcard_active : 0;
    l.local_spectator = info->local_spectator;
    l.spectator_wire_slot = psx_lobby_local_wire_slot();
    l.host_spectates = info->host_spectates;
    l.host_relay_transport = info->host_transport;
    zq_np_copy(l.bind_endpoint, sizeof l.bind_endpoint, info->bind_endpoint);
    zq_np_copy(l.peer_endpoint, sizeof l.peer_endpoint, info->peer_endpoint);
    // A guest boots the BIOS the host settled, as the match caps name it.
    if (!hosting && caps && caps->session_bios[0])
        zq_np_set_session_bios_token(caps->session_bios, caps->session_bios_crc);
    *launch = l;
    return true;
}

}  // namespace

int zq_np_request_start(void*, const DravikLauncherCSettings* settings) {
    return zq_np_in_lan_room() ? request_start_lan(settings) : request_start_online(settings);
}

// This poll has a side effect: in a LAN room it may build the direct record and close the room
// socket. Once that record is pending, later polls return 1 without building it again.
int zq_np_launch_pending(void*) {
    const int online = g_lnch_pending_direct_launch.pending || psx_lobby_launch_pending() ? 1 : 0;
    if (!zq_np_in_lan_room()) return online;
    if (g_lnch_pending_direct_launch.pending) return 1;
    return prepare_lan_launch() ? 1 : online;
}

void zq_np_clear_launch_pending(void*) {
    // The waiting room's connected ICE agents are taken for the match before the launch is cleared.
    if (!g_lnch_pending_direct_launch.pending && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
    g_lnch_pending_direct_launch = DravikLauncherCNetplayLaunch{};
    psx_lobby_clear_launch_pending();
}

// Returns 0 on LAN and whenever the host carries no transport, since the hub flag belongs to an
// online join record.
int zq_np_launch_is_ice_hub(int host_transport) {
    if (!host_transport || g_lnch_hosting_lan || g_lnch_joined_lan) return 0;
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    return info && info->valid && info->ice_hub ? 1 : 0;
}

// The direct record wins over an online launch. Reading does not use it up; it stays pending until
// the launch is cleared.
int zq_np_fill_launch(void*, DravikLauncherCNetplayLaunch* launch) {
    if (!launch) return 0;
    if (g_lnch_pending_direct_launch.pending) {
        *launch = g_lnch_pending_direct_launch;
        return 1;
    }
    return fill_online_launch(launch) ? 1 : 0;
}

int zq_np_ingest_launch(void*, const char* record, char* error, size_t size) {
    return psx_lobby_ingest_record(record, error, size);
}

// Maps seats to match slots: the host is slot 0 and guests follow in ascending seat order. For
// seats 3, 0, 2 with host 0 and local seat 3, slot_map starts 0, 2, 3, the local index is 2,
// slot_count is 3 and the mask is 7. Unused map entries hold -1. The mask is returned even if plan
// is null.
int zq_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, bool hosting,
                             ZqSlotPlan* plan) {
    ZqSlotPlan p{};
    p.local_index = hosting ? 0 : -1;
    p.slot_count = 1;
    p.slot_map[0] = host_seat;
    for (int i = 1; i < 9; ++i) p.slot_map[i] = -1;
    int guests[8];
    int n = 0;
    for (int i = 0; seats && i < count && n < 8; ++i) {
        // Negative seats, the host's seat and repeats are dropped, so a seat listed twice gets one
        // slot. A null list counts as empty.
        const int seat = seats[i];
        if (seat < 0 || seat == host_seat) continue;
        bool taken = false;
        for (int k = 0; k < n; ++k) taken = taken || guests[k] == seat;
        if (!taken) guests[n++] = seat;
    }
    // With no guests the plan still has two slots and mask 3, while slot_map[1] stays -1.
    if (n == 0) {
        p.slot_count = 2;
        p.slot_mask = 3;
    } else {
        // Sorting makes the slot numbers independent of list order, so peers that list the same
        // seats differently agree on who has which slot.
        for (int i = 1; i < n; ++i)
            for (int k = i; k > 0 && guests[k - 1] > guests[k]; --k) std::swap(guests[k - 1], guests[k]);
        for (int i = 0; i < n; ++i) {
            p.slot_map[1 + i] = guests[i];
            if (!hosting && guests[i] == local_seat) p.local_index = 1 + i;
        }
        p.slot_count = n + 1;
        p.slot_mask = (1 << (n + 1)) - 1;
    }
    if (plan) *plan = p;
    return p.slot_mask;
}

// Returns the room to waiting after a match. The old launch, BIOS token, ready flag and signals
// all go, so the next start has to settle them afresh.
bool zq_np_prepare_lobby_rematch() {
    g_lnch_pending_direct_launch = DravikLauncherCNetplayLaunch{};
    zq_np_set_session_bios_token(nullptr, 0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    psx_lobby_resume_waiting_room_rtt();
    if (!zq_np_in_lan_room()) return true;
    ZqLanLobbyState s;
    const bool read = zq_np_read_lan_state(&s);
    if (read) {
        // Without this the next pending poll would find the room still started and launch the
        // finished match again.
        s.started = false;
        zq_np_write_lan_state(s);
    }
    if (g_lnch_hosting_lan && !g_lnch_lan_endpoint.empty()) {
        zq_np_lan_udp_close();
        // The launch closed this socket, so the host reopens it on its endpoint's port before
        // sending the update that shows peers the room is no longer started.
        zq_np_lan_udp_ensure(true, zq_np_lan_endpoint_port(g_lnch_lan_endpoint));
        if (read) zq_np_lan_send_update_to_peers(s);
    } else if (g_lnch_joined_lan && g_lnch_remote_lan) {
        zq_np_lan_udp_close();
        // A remote guest needs no fixed port, so it passes 0.
        zq_np_lan_udp_ensure(false, 0);
        g_lnch_lan_join_pulse_ms = 0;
    }
    return true;
}

namespace {

// Holds one end-of-match message until it is taken. An empty string means there is none.
char s_match_end[256];

}  // namespace

// Leaves only an online automatch room; in other cases it returns false and changes nothing. The
// reason is put in front of a fixed sentence, so it should be a full sentence itself: "Opponent
// left." gives "Opponent left. The automatch room has closed."
bool zq_np_leave_automatch_room_after_match(const char* why) {
    if (zq_np_in_lan_room() || !psx_lobby_automatch_room()) return false;
    std::fprintf(stderr, "kestrivel: leaving the automatch room (no host to rematch with)\n");
    psx_lobby_leave();
    // No room is left to show the end in: the launcher opens at its dashboard.
    if (why && *why)
        std::snprintf(s_match_end, sizeof s_match_end, "%s The automatch room has closed.", why);
    else
        std::snprintf(s_match_end, sizeof s_match_end, "The match is over and its automatch room has closed.");
    psx_lobby_set_last_error(nullptr);
    return true;
}

// Hands the message over once and then clears it. A null or zero-sized buffer returns 0 and keeps
// the message for a later call.
int zq_np_take_match_end(void*, char* buffer, size_t size) {
    if (!s_match_end[0] || !buffer || !size) return 0;
    std::snprintf(buffer, size, "%s", s_match_end);
    s_match_end[0] = '\0';
    return 1;
}

// Stores only what is given: a null or empty name or address leaves the saved one in place.
// Without a settings path nothing is written.
void zq_np_save_identity(const char* player_name, const char* lobby_url) {
    if (g_lnch_settings_path.empty()) return;
    const std::string name = player_name ? player_name : "", url = lobby_url ? lobby_url : "";
    KestrivelV4::update_user_settings(g_lnch_settings_path, [&](KestrivelV4::UserSettings& settings) {
        if (!name.empty()) {
            settings.player_name = name;
            settings.has_player_name = true;
        }
        if (!url.empty()) {
            settings.lobby_url = url;
            settings.has_lobby_url = true;
        }
    });
}

bool zq_np_exe_dir_path(void*, const char* name, char* buffer, size_t size) {
    char exe[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || !name) return false;
    exe[n] = '\0';
    const std::string path = (std::filesystem::path(exe).parent_path() / name).string();
    // The terminator counts towards the size, so a 20-character path needs 21 bytes. A path that
    // does not fit is refused rather than cut, and the buffer is left untouched.
    if (!buffer || path.size() + 1 > size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}
