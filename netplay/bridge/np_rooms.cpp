// Opening, joining and leaving rooms, their seats and members, seat requests and spectators.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/state/host_state.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_room.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_caps_mod_plan.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_local_caps.h"
#include "platform/clock.h"

namespace {

// Keeps the exit cleanup to one registration, however many LAN rooms are opened in one run.
bool s_atexit_registered = false;

// Treats a null and an empty display name alike. Joining, leaving and the seat check must use the
// same fallback, "Player", because they may look for the guest's seat by this name.
std::string display_name_or(const char* fallback) {
    const char* n = psx_lobby_display_name();
    return n && *n ? n : fallback;
}

// The socket must not block, as poll_answers counts on a read returning at once when nothing is
// waiting; otherwise its time limit would not hold. The caller closes the descriptor.
int udp_socket_nonblocking() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tries a bind on all interfaces and closes the socket again. The answer holds for that moment, so
// the LAN path of zq_np_create also checks that its real socket opened.
bool port_free(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

void reset_seat_tables() {
    for (int i = 0; i < 8; ++i) zq_np_lan_clear_slot_bios(i);
}

// Closes the LAN socket and forgets the joined room. The hosting flag, the room file and the
// player's seat are not touched here; callers deal with those. Farewell messages must be sent
// before this call.
void leave_lan_state() {
    zq_np_lan_udp_close();
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = ZqLanLobbyState{};
    g_lnch_lan_endpoint.clear();
}

// Polls the socket every 5 ms for up to timeout_ms; calls take() with each datagram until it
// answers non-zero, which is the result. 0 when the time ran out.
template <class Take>
int poll_answers(int fd, uint32_t timeout_ms, size_t buffer, Take take) {
    // The extra byte leaves room for the terminator: a datagram of 2559 bytes in a 2560-byte
    // buffer is ended at index 2559.
    std::string buf(buffer + 1, '\0');
    const uint64_t end = platform::mono_ms() + timeout_ms;
    for (;;) {
        // Empties the queue before sleeping, so unrelated datagrams do not each cost a 5 ms wait.
        for (;;) {
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            const ssize_t n = recvfrom(fd, buf.data(), buffer, 0, reinterpret_cast<sockaddr*>(&from), &flen);
            // Nothing waiting and a read error look the same here: both end this round, and
            // polling goes on until the time is up.
            if (n < 0) break;
            buf[size_t(n)] = '\0';
            const int r = take(buf.data(), size_t(n));
            if (r != 0) return r;
        }
        if (platform::mono_ms() >= end) return 0;
        usleep(5000);
    }
}

// Uses a socket of its own, so it works before the LAN socket is open. No reply within 750 ms and
// no socket both give false.
bool ping_host(const sockaddr_in& host) {
    const int fd = udp_socket_nonblocking();
    if (fd < 0) return false;
    sendto(fd, "SARN1 PING\n", 11, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&host), sizeof host);
    const int r =
        poll_answers(fd, 750, 63, [](const char* d, size_t n) { return zq_np_lan_is(d, n, "SARN1 PONG") ? 1 : 0; });
    close(fd);
    return r == 1;
}

// Takes a seat by editing the room file when the host runs on this machine. 1 means that the file
// does not describe this room and the network should be tried; 0 means seated, -2 a wrong
// password, and -1 no seat or a failed write.
int join_same_machine(const std::string& endpoint, const char* password) {
    ZqLanLobbyState s;
    // Endpoints are compared as text, so another spelling of the same host's address gives 1 and
    // goes over the network.
    if (!zq_np_read_lan_file_state(&s) || g_lnch_hosting_lan || s.host_endpoint != endpoint) return 1;
    if (s.password != (password ? password : "")) return -2;
    const int seat = zq_np_lan_seat_guest(s, zq_np_lan_local_player_id(), display_name_or("Player").c_str());
    if (seat < 0) return -1;
    // The seating has changed, so the room must not still read as started.
    s.started = false;
    zq_np_lan_sync_legacy_names(s);
    g_lnch_remote_lan = false;
    g_lnch_remote_lan_state = ZqLanLobbyState{};
    if (!zq_np_write_lan_state(s)) return -1;
    // Set after the write has succeeded; a failed write leaves the player outside the room.
    g_lnch_joined_lan = true;
    g_lnch_hosting_lan = false;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_endpoint = endpoint;
    zq_np_lan_chat_clear();
    return 0;
}

// Asks a host over UDP for a seat and waits for the room state in reply. Returns 0 when seated, -2
// for a wrong password, -3 when the address, the socket or the answer is missing, and -1 for other
// refusals. The provisional room filled in first is overwritten by what the reply carries.
int join_remote(const std::string& endpoint, const char* password) {
    zq_np_lan_udp_close();
    ZqLanLobbyState s;
    s.room_name = "Direct";
    s.game_name = g_lnch_netplay_game_name.empty() ? "PSX" : g_lnch_netplay_game_name;
    s.host_endpoint = endpoint;
    s.password = password ? password : "";
    sockaddr_in host{};
    if (!zq_np_lan_endpoint_addr(endpoint, &host)) return -3;
    if (!zq_np_lan_udp_ensure(false, 0)) return -3;
    const std::string id = zq_np_lan_local_player_id();
    const std::string name = display_name_or("Player");
    char buf[640];
    const int len =
        std::snprintf(buf, sizeof buf, "SARN3 JOIN\n%s\n%s\n%s\n", id.c_str(), name.c_str(), s.password.c_str());
    // snprintf returns the length it wanted, not what it wrote. If 700 bytes were wanted in this
    // 640-byte buffer, n becomes 639, the true end of the text, and the BIOS part is appended from
    // there.
    size_t n = len < 0 ? 0 : size_t(len) < sizeof buf ? size_t(len) : sizeof buf - 1;
    zq_np_append_lan_bios_join(buf, sizeof buf, &n);
    zq_np_lan_udp_sendto(host, buf);
    int seat = -1;
    // The handler returns 1 when seated, a negative code when refused, and 0 to keep waiting. An
    // update that cannot be parsed gives 0, so a later good one can still be accepted within the
    // second.
    const int r = poll_answers(g_lnch_lan_udp, 1000, 2559, [&](char* d, size_t len) -> int {
        char* body = std::strchr(d, '\n');
        // Without a newline the body points at the terminator, so the parsing below sees empty
        // text instead of null.
        body = body ? body + 1 : d + len;
        if (zq_np_lan_is(d, len, "SARN1 ERR\n")) {
            std::string code(body, std::strcspn(body, "\r\n"));
            if (code == "bad_password") return -2;
            if (code == "version_mismatch")
                psx_lobby_set_last_error(
                    "That room runs another build of the game. Both players need the same release.");
            else if (code == "game_mismatch")
                psx_lobby_set_last_error(
                    "That room is for a different game, or the host runs a newer build. Both players need the same "
                    "game and release.");
            // The two mismatch codes also leave a sentence for the player; an unknown code gives
            // the bare -1.
            return -1;
        }
        if (zq_np_lan_is(d, len, "SARN3 UPDATE\n")) {
            if (zq_np_lan_parse_sarn3_update(body, &s) != 0) return 0;
            // This form carries player ids, so two guests with the same name are told apart. A
            // room state without this player's id is a refusal.
            seat = zq_np_lan_find_slot_by_id(s, id);
            return seat < 0 ? -1 : 1;
        }
        if (zq_np_lan_is(d, len, "SARN2 UPDATE\n")) {
            if (zq_np_lan_parse_sarn2_update(body, &s) != 0) return 0;
            seat = zq_np_lan_find_guest_slot_by_name(s, name);
            // If the name search finds nothing, a seat other than the host's whose name begins
            // with this player's name is accepted: "Ann" would match "Ann (2)".
            for (int i = 0; seat < 0 && i < s.slot_count; ++i)
                if (i != s.host_slot && !s.slot_names[i].empty() && s.slot_names[i].rfind(name, 0) == 0) seat = i;
            return seat < 0 ? -1 : 1;
        }
        if (zq_np_lan_is(d, len, "SARN1 UPDATE\n")) {
            std::string l[4];
            bool c[4] = {};
            const int k = zq_np_lan_split(body, l, c, 4);
            if (k < 3) return 0;
            // The oldest form has two seats and lists the host's name, the guest's name and the
            // host's seat. With "Bo", "Ann" and "1", Bo sits in seat 1 and Ann in seat 0.
            s.slot_count = 2;
            s.host_slot = std::atoi(l[2].c_str()) == 1 ? 1 : 0;
            s.slot_names[s.host_slot] = l[0];
            s.slot_names[1 - s.host_slot] = l[1];
            // The guest's seat has gone to somebody else when the name differs, which counts as a
            // refusal.
            if (l[1] != name) return -1;
            seat = 1 - s.host_slot;
            return 1;
        }
        return 0;
    });
    // 0 means that the second ran out, reported as -3 like an unreachable host; refusal codes pass
    // through unchanged. In both cases the socket opened for the attempt is closed.
    if (r != 1) {
        leave_lan_state();
        return r == 0 ? -3 : r;
    }
    // The joined state is set from here on, after a reply has named the seat, so a failed attempt
    // never shows as a joined room.
    g_lnch_remote_lan = true;
    zq_np_lan_sync_legacy_names(s);
    g_lnch_remote_lan_state = s;
    g_lnch_joined_lan = true;
    g_lnch_hosting_lan = false;
    g_lnch_lan_endpoint = endpoint;
    g_lnch_lan_my_slot = seat;
    g_lnch_lan_join_pulse_ms = zq_np_lan_ticks();
    zq_np_lan_chat_clear();
    return 0;
}

// The LAN room state, read fresh.
bool read_room(ZqLanLobbyState* s) { return zq_np_read_lan_state(s); }

}  // namespace

namespace {

// The Host Lobby dialog shows the player why the room was not made.
int refuse_modded_room() {
    std::fprintf(stderr, "kestrivel: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
    const std::string sentence = "Could not create lobby: " + g_lnch_mod_plan_error + ".";
    psx_lobby_set_last_error(sentence.c_str());
    return -1;
}

}  // namespace

// Opens a LAN room when lan is set, and otherwise an online lobby. The endpoint is read and also
// written back with the one in use, so a non-null buffer must hold 96 bytes. -1 reports a mod plan
// error and -4 an unusable port or, for a LAN room, an unwritten room state; online, the lobby
// client's own result is returned.
int zq_np_create(void*, const char* name, char* endpoint, const char* password, const DravikLauncherCSettings* settings,
                 int lan, int) {
    g_lnch_host_max_slots = 2;
    const PsxLobbyMatchCaps caps = zq_netplay_caps_from_settings(settings);
    std::string ep = endpoint && *endpoint ? endpoint : "0.0.0.0:7777";
    const int port = zq_np_lan_endpoint_port(ep);
    if (lan) {
        // Checked before anything is left or closed, so a refusal keeps the player in the present
        // room.
        if (!g_lnch_mod_plan_error.empty()) return refuse_modded_room();
        if (psx_lobby_in_lobby()) psx_lobby_leave();
        // An earlier room's socket must be closed first, or the port test below would find the
        // port taken by this very program.
        zq_np_lan_udp_close();
        g_lnch_remote_lan = false;
        g_lnch_remote_lan_state = ZqLanLobbyState{};
        ZqLanLobbyState s;
        s.room_name = name && *name ? name : "LAN Lobby";
        s.game_name = zq_np_lan_game_name();
        s.host_endpoint = ep;
        s.host_name = display_name_or("Host");
        s.password = password ? password : "";
        s.host_slot = 0;
        s.slot_count = 2;
        s.session_id = 1;
        s.slot_names[0] = s.host_name;
        s.slot_ids[0] = zq_np_lan_local_player_id();
        g_lnch_lan_my_slot = 0;
        // Runs in order and stops at the first failure: port test, socket, room file. The hosting
        // flag is still unset by this call then, and the socket is closed again.
        if (!port_free(port) || !zq_np_lan_udp_ensure(true, port) || !zq_np_write_lan_state(s)) {
            zq_np_lan_udp_close();
            return -4;
        }
        g_lnch_hosting_lan = true;
        g_lnch_joined_lan = false;
        g_lnch_lan_endpoint = ep;
        zq_np_set_session_bios_token(nullptr, 0);
        // The seat tables are emptied before the local offer is filled in; the other way round,
        // the host's own BIOS entry would be wiped.
        reset_seat_tables();
        zq_np_lan_sync_local_slot_bios();
        zq_np_lan_chat_clear();
        if (!s_atexit_registered) {
            s_atexit_registered = true;
            std::atexit(zq_np_lan_atexit_cleanup);
        }
        // Must follow the setting of the hosting flag, which is how the push knows to write to the
        // LAN room.
        zq_np_push_match_caps(settings);
        if (endpoint) zq_np_copy(endpoint, 96, ep.c_str());
        return 0;
    }
    int free_port = -1;
    // Tries the wanted port and up to 31 above it, so 7777 searches through 7808, stopping at
    // 65535. The LAN path does not search and fails if its port is taken.
    for (int p = port, tries = 0; tries < 32 && p < 65536; ++p, ++tries)
        if (port_free(p)) {
            free_port = p;
            break;
        }
    if (free_port < 0) return -4;
    if (free_port != port) {
        std::string host;
        if (!zq_np_lan_endpoint_host(ep, &host)) {
            if (ep.empty() || ep[0] == ':')
                host = "0.0.0.0";
            else
                return -4;
        }
        char buf[96];
        const int n = std::snprintf(buf, sizeof buf, "%s:%d", host.c_str(), free_port);
        // 95 characters are the most that fit with the terminator; a longer endpoint is refused
        // instead of being cut.
        if (n < 1 || n > 95) return -4;
        ep = buf;
    }
    if (endpoint) zq_np_copy(endpoint, 96, ep.c_str());
    if (!g_lnch_mod_plan_error.empty()) return refuse_modded_room();
    // A LAN host going online takes its room file away, so the old room is no longer found there.
    if (g_lnch_hosting_lan) {
        std::error_code ec;
        std::filesystem::remove(zq_np_lan_file(), ec);
    }
    leave_lan_state();
    g_lnch_hosting_lan = false;
    // The seat limit, mod offer and disc fingerprint are handed to the client ahead of the create
    // call, which does not take them as arguments.
    psx_lobby_set_max_slots(g_lnch_host_max_slots);
    zq_np_refresh_mod_offer();
    psx_lobby_set_disc_fp(g_lnch_session_disc_fp.c_str());
    return psx_lobby_create(name && *name ? name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                            psx_lobby_game_version(), password ? password : "", ep.c_str(), &caps);
}

// Joins over the LAN when the id begins with "lan:", as zq_np_list_get writes it, and otherwise
// through the lobby client. A non-null guest_bind is read and may be replaced, so it must hold 64
// bytes.
int zq_np_join(void*, const char* id, const char* password, char* guest_bind) {
    const char* bind_text = "0.0.0.0:7778";
    if (guest_bind) {
        const char* colon = std::strrchr(guest_bind, ':');
        if (!*guest_bind || !colon || std::atoi(colon + 1) == 0) zq_np_copy(guest_bind, 64, "0.0.0.0:7778");
        bind_text = guest_bind;
    }
    zq_np_refresh_mod_offer();
    if (id && std::strncmp(id, "lan:", 4) == 0) {
        const std::string endpoint = id + 4;
        if (endpoint.empty()) return -1;
        if (psx_lobby_in_lobby()) psx_lobby_leave();
        // A discovered room's announced delay, prediction and rollback replace the local choices
        // before joining. An endpoint that was not discovered leaves them as they are.
        if (const ZqLanRoom* room = zq_np_lan_find_room(endpoint.c_str())) {
            g_lnch_lobby_input_delay = room->input_delay;
            g_lnch_lobby_input_prediction = room->input_prediction;
            g_lnch_rollback = room->rollback ? 1 : 0;
        }
        sockaddr_in host{};
        if (!zq_np_lan_endpoint_addr(endpoint, &host)) return -3;
        // The host must answer before the room file is consulted, so a file left behind by a host
        // that no longer runs is not joined.
        if (!ping_host(host)) return -3;
        const int same = join_same_machine(endpoint, password);
        if (same != 1) return same;
        return join_remote(endpoint, password);
    }
    leave_lan_state();
    g_lnch_hosting_lan = false;
    psx_lobby_set_disc_fp(g_lnch_session_disc_fp.c_str());
    return psx_lobby_join(id ? id : "", password ? password : "", bind_text);
}

// Leaves in the way the player joined: a host dismisses its guests and removes the room file, a
// guest on the same machine clears its seat in the file, and a remote guest notifies the host. The
// common cleanup follows, and the lobby client's leave is called even after a LAN room; its result
// is returned.
int zq_np_leave(void*) {
    if (zq_np_in_lan_room()) {
        if (g_netplay_content_negotiation) psx_lobby_set_local_match_caps(nullptr);
        if (g_lnch_hosting_lan) {
            // The dismissals must go out while the socket is open; leave_lan_state closes it
            // further down.
            for (int i = 0; i < 8; ++i)
                if (g_lnch_lan_peer_ok[i]) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], "SARN1 KICK\n");
            std::error_code ec;
            std::filesystem::remove(zq_np_lan_file(), ec);
            g_lnch_hosting_lan = false;
        } else if (!g_lnch_remote_lan) {
            ZqLanLobbyState s;
            if (read_room(&s)) {
                int seat = zq_np_lan_find_slot_by_id(s, zq_np_lan_local_player_id());
                // When the id is not found, the remembered seat is tried, then the name. The
                // remembered seat must lie within the room and not be the host's, so that a guest
                // does not empty the host's seat through it.
                if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.slot_count &&
                    g_lnch_lan_my_slot != s.host_slot)
                    seat = g_lnch_lan_my_slot;
                if (seat < 0) seat = zq_np_lan_find_guest_slot_by_name(s, display_name_or("Player"));
                if (seat >= 0) {
                    s.slot_names[seat].clear();
                    s.slot_ids[seat].clear();
                }
                s.started = false;
                zq_np_lan_sync_legacy_names(s);
                zq_np_write_lan_state(s);
            }
        } else if (g_lnch_lan_udp >= 0) {
            // Sent before the socket is closed, and no confirmation is awaited.
            char buf[96];
            std::snprintf(buf, sizeof buf, "SARN3 LEAVE\n%s\n", zq_np_lan_local_player_id().c_str());
            zq_np_lan_send_to_host(buf);
        }
    }
    leave_lan_state();
    g_lnch_lan_my_slot = -1;
    // Drops a launch record still waiting, so that it does not outlive the room.
    g_lnch_pending_direct_launch = DravikLauncherCNetplayLaunch{};
    return psx_lobby_leave();
}

// More than a question: a guest on the same machine is looked up in the room file, and its
// remembered seat is updated or its joined state dropped. This is how such a guest learns that it
// was removed, since its place is in the file and not held by a network peer.
int zq_np_in_lobby(void*) {
    if (g_lnch_joined_lan && !g_lnch_remote_lan) {
        ZqLanLobbyState s;
        int seat = -1;
        if (read_room(&s)) {
            seat = zq_np_lan_find_slot_by_id(s, zq_np_lan_local_player_id());
            // A match on the host's seat is rejected, because a guest has to be found in another
            // one; the remembered seat and the name are tried next.
            if (seat == s.host_slot) seat = -1;
            // The seat must still have a name. A kick clears it, and without this test the removed
            // guest would go on counting as seated.
            if (seat < 0 && g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < s.slot_count &&
                g_lnch_lan_my_slot != s.host_slot && !s.slot_names[g_lnch_lan_my_slot].empty())
                seat = g_lnch_lan_my_slot;
            if (seat < 0) seat = zq_np_lan_find_guest_slot_by_name(s, display_name_or("Player"));
        }
        if (seat < 0) {
            // After this the code falls through to the online answer, since the player no longer
            // belongs to the LAN room.
            g_lnch_joined_lan = false;
            g_lnch_lan_endpoint.clear();
            g_lnch_lan_my_slot = -1;
        } else {
            g_lnch_lan_my_slot = seat;
            return 1;
        }
    }
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState s;
        return read_room(&s) ? 1 : 0;
    }
    // A guest still marked as joined here came over the network; it has no room file to check and
    // relies on the flag.
    if (g_lnch_joined_lan) return 1;
    return psx_lobby_in_lobby();
}

// Prefers the seat count of the room itself and falls back to the host limit. 0 means no lobby or
// no usable count.
int zq_np_lobby_max_slots(void*) {
    if (zq_np_in_lan_room()) {
        ZqLanLobbyState s;
        if (read_room(&s) && s.slot_count >= 2) return s.slot_count;
        return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
    }
    if (!psx_lobby_in_lobby()) return 0;
    const PsxLobbyJoinInfo* info = psx_lobby_join_info();
    if (info && info->seat_count > 1) return info->seat_count;
    return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
}

// Inside a room the count is at least 1, for the player who is asking, even if the state cannot be
// read or names nobody yet.
int zq_np_member_count(void*) {
    if (zq_np_in_lan_room()) {
        ZqLanLobbyState s;
        if (!read_room(&s)) return 1;
        const int n = zq_np_lan_seated_count(s);
        return n < 1 ? 1 : n;
    }
    const int n = psx_lobby_member_count();
    return psx_lobby_in_lobby() && n < 1 ? 1 : n;
}

// In a LAN room the index counts occupied seats, not seat numbers: with seat 0 empty and seat 1
// taken, index 0 returns seat 1. Callers must use the seat in the record for moves and kicks.
int zq_np_member_get(void*, int index, DravikLauncherCNetplayMember* out) {
    if (!out) return 0;
    if (zq_np_in_lan_room()) {
        ZqLanLobbyState s;
        if (!read_room(&s)) return 0;
        int k = 0;
        for (int seat = 0; seat < s.slot_count && seat < 8; ++seat) {
            if (s.slot_names[seat].empty()) continue;
            if (k++ != index) continue;
            const int local = g_lnch_hosting_lan ? s.host_slot : g_lnch_lan_my_slot;
            // The local player's offers are refreshed just before the tables are read, so its own
            // row shows the current BIOS and card choices.
            if (seat == local) {
                zq_np_lan_sync_local_slot_bios();
                zq_np_lan_sync_local_slot_memcard();
            }
            *out = DravikLauncherCNetplayMember{};
            out->seat = seat;
            zq_np_copy(out->display_name, sizeof out->display_name, s.slot_names[seat].c_str());
            out->ready = 1;
            // A guest that reached the host over the network counts as connected only while its peer
            // is: one whose game ended without coming back to the room holds its seat, not ready.
            if (g_lnch_hosting_lan && seat != s.host_slot && g_lnch_lan_peers[seat].sin_port != 0)
                out->ready = g_lnch_lan_peer_ok[seat];
            out->is_host = seat == s.host_slot ? 1 : 0;
            // LAN members carry no measured latency; -1 marks it as unknown.
            out->latency_ms = -1;
            out->is_local = seat == local ? 1 : 0;
            out->bios_offer_known = g_lnch_lan_slot_bios[seat].known;
            out->can_scph1001 = g_lnch_lan_slot_bios[seat].can_scph1001;
            out->prefers_openbios = g_lnch_lan_slot_bios[seat].prefer_openbios;
            out->memcard_offer_known = g_lnch_lan_slot_memcard[seat].offered;
            out->has_card = g_lnch_lan_slot_memcard[seat].has_card;
            out->share_card = g_lnch_lan_slot_memcard[seat].share;
            return 1;
        }
        return 0;
    }
    PsxLobbyMember m{};
    if (!psx_lobby_member_get(index, &m)) return 0;
    *out = DravikLauncherCNetplayMember{};
    out->seat = m.seat;
    zq_np_copy(out->display_name, sizeof out->display_name, m.name);
    zq_np_copy(out->account, sizeof out->account, m.account);
    out->ready = m.ready;
    const char* host = psx_lobby_host_player_id();
    const char* me = psx_lobby_player_id();
    // If the member's id or the host's id is missing, whoever sits in seat 0 is shown as host.
    out->is_host = (!m.player_id[0] || !host || !*host) ? (m.seat == 0) : std::strcmp(m.player_id, host) == 0;
    // There is no such fallback here: without both ids, nobody is marked as the local player.
    out->is_local = m.player_id[0] && me && *me && std::strcmp(m.player_id, me) == 0;
    out->latency_ms = psx_lobby_member_latency_ms(m.seat);
    out->bios_offer_known = m.bios.valid;
    out->can_scph1001 = m.bios.can_scph1001;
    out->prefers_openbios = m.bios.prefer_openbios;
    out->spectator = m.spectator;
    out->memcard_offer_known = m.memcard.valid;
    out->has_card = m.memcard.has_card;
    out->share_card = m.memcard.share;
    zq_np_copy(out->country, sizeof out->country, m.country);
    out->link_state = m.link;
    return 1;
}

// Rearranging others is for the host. LAN guests get -1 here and use zq_np_seat_move_self or a
// swap request for their own seat.
int zq_np_move_member(void*, int from, int to) {
    if (from < 0 || to < 0 || from == to) return -1;
    if (g_lnch_hosting_lan) return zq_np_lan_swap_seats(from, to) ? 0 : -1;
    if (g_lnch_joined_lan) return -1;
    if (psx_lobby_in_lobby() && psx_lobby_is_host()) return psx_lobby_move_member(from, to);
    return -1;
}

// Removes a guest in a fixed order: the room state is written first, then the guest is told, then
// the others receive the new state and a chat notice. The host's own seat and empty seats are
// refused.
int zq_np_kick_member(void*, int seat) {
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState s;
        if (!read_room(&s) || seat < 0 || seat >= s.slot_count || seat == s.host_slot || s.slot_names[seat].empty())
            return -1;
        // Copied before the seat is cleared, as the chat notice at the end still needs the name.
        const std::string name = s.slot_names[seat];
        s.slot_names[seat].clear();
        s.slot_ids[seat].clear();
        zq_np_lan_clear_slot_bios(seat);
        s.started = false;
        zq_np_lan_sync_legacy_names(s);
        // If the state cannot be written, no message goes out and the guest is not told of a
        // removal that was not stored.
        if (!zq_np_write_lan_state(s)) return -1;
        if (seat < 8 && g_lnch_lan_peer_ok[seat]) {
            // The address is needed for this message, so the peer entry is erased afterwards. The
            // live mark is cleared before the update goes to the remaining guests.
            zq_np_lan_udp_sendto(g_lnch_lan_peers[seat], "SARN1 KICK\n");
            g_lnch_lan_peer_ok[seat] = 0;
        }
        if (seat < 8) g_lnch_lan_peers[seat] = sockaddr_in{};
        zq_np_lan_send_update_to_peers(s);
        zq_np_lan_chat_announce(name.c_str(), "was kicked.");
        return 0;
    }
    if (!g_lnch_joined_lan && psx_lobby_in_lobby() && psx_lobby_is_host()) return psx_lobby_kick(seat);
    return -1;
}

// A host moves into an empty seat by swapping with it. A guest can only ask, so 0 tells it that
// the request was sent, not that the seat is granted.
int zq_np_seat_move_self(void*, int seat) {
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState s;
        if (!read_room(&s) || seat < 0 || seat >= s.slot_count || seat == s.host_slot || !s.slot_names[seat].empty())
            return -1;
        return zq_np_lan_swap_seats(s.host_slot, seat) ? 0 : -1;
    }
    if (g_lnch_joined_lan) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "SARN5 SEATMOVE\n%s\n%d\n", zq_np_lan_local_player_id().c_str(), seat);
        return zq_np_lan_send_to_host(buf) ? 0 : -1;
    }
    return psx_lobby_seat_move_self(seat);
}

// Asks another player to trade seats. The host needs an occupied seat with a live peer; an empty
// one is for zq_np_seat_move_self. While an earlier LAN request is waiting (outgoing is 1), a new
// one is refused.
int zq_np_seat_swap_request(void*, int seat) {
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState s;
        if (!read_room(&s) || seat < 0 || seat >= s.slot_count || seat == s.host_slot || s.slot_names[seat].empty() ||
            seat > 7 || !g_lnch_lan_peer_ok[seat] || g_lnch_lan_swap.outgoing == 1)
            return -1;
        char buf[224];
        std::snprintf(buf, sizeof buf, "SARN5 SWAPASK\n%s\n%s\n%d\n", zq_np_lan_local_player_id().c_str(),
                      s.slot_names[s.host_slot].c_str(), s.host_slot);
        zq_np_lan_udp_sendto(g_lnch_lan_peers[seat], buf);
        g_lnch_lan_swap.outgoing = 1;
        return 0;
    }
    if (g_lnch_joined_lan) {
        if (g_lnch_lan_swap.outgoing == 1) return -1;
        char buf[96];
        // The same message as for a plain move; the difference on this side is the waiting mark
        // set below.
        std::snprintf(buf, sizeof buf, "SARN5 SEATMOVE\n%s\n%d\n", zq_np_lan_local_player_id().c_str(), seat);
        if (!zq_np_lan_send_to_host(buf)) return -1;
        // Set after the send has succeeded; marked earlier, a failed send would block later
        // requests.
        g_lnch_lan_swap.outgoing = 1;
        return 0;
    }
    return psx_lobby_seat_swap_request(seat);
}

int zq_np_seat_swap_incoming(void*, char* name, size_t size, int* seat) {
    if (zq_np_in_lan_room()) {
        if (!g_lnch_lan_swap.incoming) return 0;
        if (name && size) zq_np_copy(name, size, g_lnch_lan_swap.asker_name);
        if (seat) *seat = g_lnch_lan_swap.asker_slot;
        return 1;
    }
    return psx_lobby_seat_swap_incoming(name, size, seat);
}

// Answers the request that zq_np_seat_swap_incoming reports, or returns -1 in a LAN room when
// there is none.
int zq_np_seat_swap_respond(void*, int accept) {
    if (!zq_np_in_lan_room()) return psx_lobby_seat_swap_respond(accept);
    if (!g_lnch_lan_swap.incoming) return -1;
    // Cleared before the answer is carried out, so one request is answered at most once, even if
    // sending fails.
    g_lnch_lan_swap.incoming = 0;
    const std::string me = zq_np_lan_local_player_id();
    // The host settles its own answer directly. A guest's answer travels to the host with both ids
    // and 1 for yes or 0 for no.
    if (g_lnch_hosting_lan)
        return zq_np_lan_host_seat_answer(me.c_str(), g_lnch_lan_swap.asker_id, accept != 0) ? 0 : -1;
    char buf[160];
    std::snprintf(buf, sizeof buf, "SARN5 SWAPANS\n%s\n%s\n%d\n", me.c_str(), g_lnch_lan_swap.asker_id, accept ? 1 : 0);
    return zq_np_lan_send_to_host(buf) ? 0 : -1;
}

int zq_np_seat_swap_outgoing(void*) {
    return zq_np_in_lan_room() ? g_lnch_lan_swap.outgoing : psx_lobby_seat_swap_outgoing();
}

void zq_np_seat_swap_clear(void*) {
    if (zq_np_in_lan_room()) {
        // A request still waiting for its answer is kept; other values are finished results and go
        // back to 0.
        if (g_lnch_lan_swap.outgoing != 1) g_lnch_lan_swap.outgoing = 0;
    } else
        psx_lobby_seat_swap_clear();
}

int zq_np_allow_spectators_get(void*) { return psx_lobby_allow_spectators_pref(); }
// Spectators belong to online lobbies, so the choice is refused in a LAN room.
int zq_np_allow_spectators_set(void*, int flag) {
    if (zq_np_in_lan_room()) return -1;
    psx_lobby_set_allow_spectators(flag);
    return 0;
}
int zq_np_lobby_allow_spectators(void*) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() ? psx_lobby_allow_spectators() : 0;
}
int zq_np_lobby_max_spectators(void*) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() ? psx_lobby_max_spectators() : 0;
}
int zq_np_lobby_spectator_count(void*) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() ? psx_lobby_spectator_count() : 0;
}
int zq_np_local_is_spectator(void*) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() ? psx_lobby_local_is_spectator() : 0;
}
// Returns -1 when there is no online lobby, because 0 could be taken for a slot.
int zq_np_spectator_slot(void*, int index) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() ? psx_lobby_spectator_slot(index) : -1;
}
int zq_np_host_can_spectate(void*) {
    return !zq_np_in_lan_room() && psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0;
}
