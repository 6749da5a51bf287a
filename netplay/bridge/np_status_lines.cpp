/*
 * Builds the waiting-room text that tells a player how the match's traffic travels, and reports
 * seats that cannot be reached. zq_np_relay_status is asked for the current line: it tries the ICE
 * seats first and falls back to the host-relay status when there is no ICE status. It then hands
 * plain values to the line builders, which read no lobby state themselves.
 * zq_np_ice_failure_notice instead runs from the pump and turns a newly failed seat into the
 * lobby's last error. Both get their seats from zq_np_ice_seats, so they agree on which seat
 * counts as failed.
 */
#include "netplay/bridge/np_status_lines.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/lobby/lobby_ice.h"
#include "netplay/qnet/qnet_host_relay.h"

namespace {

const char* text_or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// The detail appears only for a connected seat: state 4 with "direct" gives "connected (direct)",
// while state 5 gives plain "failed" whatever the detail holds.
std::string state_word(int state, const char* detail) {
    if (state == 4) return detail && *detail ? std::string("connected (") + detail + ")" : "connected";
    return state == 5 ? "failed" : "connecting";
}

// True means that a line was written, not that it fitted: zq_np_copy cuts longer text to size - 1
// characters.
bool put(char* buffer, size_t size, const std::string& text) {
    zq_np_copy(buffer, size, text.c_str());
    return true;
}

}  // namespace

bool zq_np_ice_status_line(int role, const ZqIceSeatStatus* seats, int count, int connected, char* buffer,
                           size_t size) {
    if (!buffer || !size) return false;
    buffer[0] = '\0';
    // A guest has one link that matters, the one to the host, so only seats[0] is read and any
    // further entries are ignored.
    if (role == 2) {
        if (count <= 0 || !seats) return put(buffer, size, "Connecting to the host...");
        if (seats[0].state == 5)
            return put(buffer, size,
                       "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
        return put(buffer, size, "Connection to the host: " + state_word(seats[0].state, seats[0].detail) + ".");
    }
    if (count <= 0 || !seats) return put(buffer, size, "Waiting for guests to connect through you...");
    std::string text;
    for (int i = 0; i < count && i < 8; ++i) {
        // The newline goes in front of every line but the first, so the text never ends in one.
        // Seats are 0-based here and shown from 1: seat 0 reads "Seat 1".
        const std::string line = std::string(i ? "\n" : "") + "Seat " + std::to_string(seats[i].seat + 1) + ": " +
                                 state_word(seats[i].state, seats[i].detail);
        // Only whole lines are added, with room kept for the terminating null. With size 40 and 30
        // characters so far, a 10-character line gives 40 >= 40 and ends the list.
        if (text.size() + line.size() >= size) break;
        text += line;
    }
    const std::string waiting =
        "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its firewall.";
    // The hint is optional: when it does not fit, the seat list is shown without it rather than
    // with a cut sentence.
    if (connected < count && text.size() + waiting.size() < size) text += waiting;
    return put(buffer, size, text);
}

bool zq_np_relay_guest_line(bool probing, const char* host_address, const char* path, char* buffer, size_t size) {
    if (!buffer || !size) return false;
    char line[512];
    // A running probe outranks a path that is already known, so the text goes back to "Checking"
    // while a new probe is under way.
    if (probing || !path || !*path)
        std::snprintf(line, sizeof line, "The host carries the match. Checking you can reach %s...",
                      text_or(host_address, "the host"));
    else if (!std::strcmp(path, "direct"))
        std::snprintf(line, sizeof line, "The host carries the match; you reach it directly (%s).",
                      host_address ? host_address : "");
    else
        std::snprintf(line, sizeof line,
                      "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                      host_address ? host_address : "");
    return put(buffer, size, line);
}

// The cases are tried in order: a port still opening shows its stage, an open port with a public
// endpoint shows the guest count, and an open port without one shows the summary as given. With 1
// of 2 guests reachable the relay sentence follows the count; with 2 of 2, or 0 of 0, a full stop
// does.
bool zq_np_relay_host_line(bool port_open, unsigned port, const char* detail, const char* public_endpoint,
                           const char* mode, const char* summary, int reachable, int guests, char* buffer,
                           size_t size) {
    if (!buffer || !size) return false;
    char line[640];
    if (!port_open)
        std::snprintf(line, sizeof line, "You carry the match. Opening UDP port %u (%s)...", port,
                      text_or(detail, "starting"));
    else if (public_endpoint && *public_endpoint)
        std::snprintf(line, sizeof line, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                      public_endpoint, mode ? mode : "", reachable, guests,
                      guests > 0 && reachable < guests
                          ? ". Any guest who cannot sends the match through the lobby server's relay."
                          : ".");
    else
        std::snprintf(line, sizeof line, "%s", summary ? summary : "");
    return put(buffer, size, line);
}

void zq_np_relay_count_guests(int* guests, int* reachable) {
    int g = 0, r = 0;
    const char* host = psx_lobby_host_player_id();
    for (int i = 0, n = psx_lobby_member_count(); i < n; ++i) {
        PsxLobbyMember m{};
        if (!psx_lobby_member_get(i, &m) || m.spectator) continue;
        // Without a known host id nobody is skipped here, and the host's own seat is then counted
        // as a guest.
        if (host && !std::strcmp(m.player_id, host)) continue;
        ++g;
        // A "direct" path that is no longer fresh does not count as reachable, though its guest
        // still counts in g.
        if (!std::strcmp(m.path, "direct") && m.path_fresh == 1) ++r;
    }
    if (guests) *guests = g;
    if (reachable) *reachable = r;
}

namespace {

// out doubles as the scratch record of the search, so after a null return it may hold some other
// member. Use it only when the result is not null.
const PsxLobbyMember* member_at_seat(int seat, PsxLobbyMember* out) {
    for (int i = 0, n = psx_lobby_member_count(); i < n; ++i)
        if (psx_lobby_member_get(i, out) && !out->spectator && out->seat == seat) return out;
    return nullptr;
}

}  // namespace

// seats must have room for 8 entries. A result of -1 means there is no ICE status at all, which
// callers treat differently from 0, an ICE room with no entries yet.
int zq_np_ice_seats(ZqIceSeatStatus* seats, int* connected, int* role) {
    // Static because each seat's detail is taken from an entry's path and is read after this
    // function returns. The next call resets the record, so a caller must finish with its seats
    // before calling again.
    static QNetHostIceStatus ice;
    ice = QNetHostIceStatus{};
    if (!psx_lobby_host_ice_status(&ice)) return -1;
    const int count = ice.entries < 0 ? 0 : ice.entries > 8 ? 8 : ice.entries;
    for (int i = 0; i < count; ++i) {
        int state = ice.entry[i].ice_state;
        PsxLobbyMember m{};
        // The guest learnt first that it cannot reach us: its report says so through the server.
        if (ice.role == 1 && state != 4 && member_at_seat(ice.entry[i].seat, &m) && !std::strcmp(m.path, "fail") &&
            m.path_fresh == 1)
            state = 5;
        seats[i] = ZqIceSeatStatus{ice.entry[i].seat, state, ice.entry[i].path};
    }
    // The completed count is passed on as reported. The change to failed above does not disturb
    // it, since it leaves seats in state 4 alone.
    if (connected) *connected = ice.completed;
    if (role) *role = ice.role;
    return count;
}

// The seat number is printed as given, so the caller adds the 1. Role 2 ignores both seat and
// name, as a guest can only have lost the host.
void zq_np_ice_failure_sentence(int role, int seat, const char* name, char* buffer, size_t size) {
    if (!buffer || !size) return;
    if (role == 2)
        std::snprintf(buffer, size,
                      "No network path to the host was found. Check that your firewall allows the game, then rejoin.");
    else
        std::snprintf(buffer, size,
                      "Seat %d (%s) cannot be reached: no network path to that player was found. They should check "
                      "their firewall.",
                      seat, name && *name ? name : "a guest");
}

void zq_np_ice_failure_notice() {
    // One bit per seat that was failed at the previous call, which is how a new failure is told
    // from a standing one. If seat 1 was failed (mask 2) and now seats 1 and 3 are (mask 10), only
    // seat 3 is new and the sentence names "Seat 4".
    static unsigned s_failed = 0;
    ZqIceSeatStatus seats[8];
    int role = 0;
    // Outside an online lobby the count is -1, so the loop does not run and the mask falls back to
    // 0. The next room therefore starts with no seat marked as reported.
    const int count = zq_np_in_lan_room() || !psx_lobby_in_lobby() ? -1 : zq_np_ice_seats(seats, nullptr, &role);
    unsigned failed = 0;
    int first = -1;
    for (int i = 0; i < count; ++i) {
        // The range check keeps the shift below within the 32 bits of the mask.
        if (seats[i].state != 5 || seats[i].seat < 0 || seats[i].seat > 31) continue;
        const unsigned bit = 1u << seats[i].seat;
        if (!(s_failed & bit) && first < 0) first = seats[i].seat;
        failed |= bit;
    }
    // The mask is replaced, not merged: a seat that recovers loses its bit and is reported again
    // if it fails later.
    s_failed = failed;
    if (first < 0) return;
    PsxLobbyMember m{};
    char sentence[192];
    zq_np_ice_failure_sentence(role, first + 1, member_at_seat(first, &m) ? m.name : "", sentence, sizeof sentence);
    std::fprintf(stderr, "kestrivel: netplay waiting room: %s\n", sentence);
    psx_lobby_set_last_error(sentence);
}

int zq_np_relay_status(void*, char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    // Emptied first, so that the early returns of 0 leave a valid empty string.
    buffer[0] = '\0';
    if (zq_np_in_lan_room() || !psx_lobby_in_lobby()) return 0;
    ZqIceSeatStatus seats[8];
    int connected = 0, role = 0;
    const int count = zq_np_ice_seats(seats, &connected, &role);
    // A count of 0 still belongs to ICE and gives the "waiting" or "connecting" line; only -1 goes
    // on to the port relay.
    if (count >= 0) return zq_np_ice_status_line(role, seats, count, connected, buffer, size) && buffer[0] ? 1 : 0;
    const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
    // The room is set to relay over ICE but has no ICE status at the moment, so nothing is shown
    // rather than a line about a UDP port.
    if (caps && caps->valid && caps->relay_host && caps->relay_via_ice) return 0;
    QNetHostRelayStatus relay{};
    if (!psx_lobby_host_relay_status(&relay)) return 0;
    if (relay.mode == 2)
        return zq_np_relay_guest_line(relay.probe_running != 0, relay.target, relay.path, buffer, size) && buffer[0];
    // Mode 2 was the guest's side and mode 1 is the host's; any other mode has no line.
    if (relay.mode != 1) return 0;
    const QNetHostPortStatus& port = relay.port_status;
    int guests = 0, reachable = 0;
    zq_np_relay_count_guests(&guests, &reachable);
    return zq_np_relay_host_line(port.done != 0, port.game_port, port.stage, port.done ? port.endpoint : "",
                                 port.method, port.message, reachable, guests, buffer, size) &&
           buffer[0];
}
