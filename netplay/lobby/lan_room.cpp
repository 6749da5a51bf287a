/*
 * Runs a LAN room over one non-blocking UDP socket, as its host or as a guest. The host's pump
 * opens the room's port, announces a beacon and handles requests; a changed seating is written to
 * the lobby state before the peers are sent the new UPDATE. The guest's pump keeps repeating its
 * JOIN and copies the host's UPDATEs into a local mirror, from which it learns its seat or that it
 * has lost it. Addresses, BIOS and card records lie in arrays parallel to the room's seats, so
 * whatever moves a player must move all of them. Both pumps must be called regularly, since
 * nothing here waits.
 */
#include "netplay/lobby/lan_room.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/state/host_state.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/lobby/lan_session_bios.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/netplay_lan_checks.h"

int g_lnch_lan_udp = -1;
// Indexed by seat. An address counts only while the matching g_lnch_lan_peer_ok is set; the
// entries are filled from accepted JOINs, so the host has none for itself.
sockaddr_in g_lnch_lan_peers[8] = {};
uint8_t g_lnch_lan_peer_ok[8] = {};
// incoming is 1 once another player has asked for this seat; outgoing becomes 2 when this player's
// own request was granted and -1 when it was not.
ZqLanSwap g_lnch_lan_swap = {0, "", "", 0, 0};
// A ring of 64 lines: the head is the oldest line, and the newest is at (head + count - 1) % 64.
ZqLanChatLine g_lnch_lan_chat[64] = {};
int32_t g_lnch_lan_chat_head = 0;
int32_t g_lnch_lan_chat_count = 0;
int32_t g_lnch_lan_chat_seq = 0;
int32_t g_lnch_lan_chat_seq_base = 0;
// 0 means no beacon has gone out yet, which makes the next host pump send one at once.
uint32_t g_lnch_lan_beacon_announce_ms = 0;
uint32_t g_lnch_lan_join_pulse_ms = 0;
int32_t g_lnch_lan_guest_memcard_allow = 1;
int32_t g_lnch_lan_guest_memcard_active = 0;

namespace {

// Must match the starting values of g_lnch_lan_slot_bios, so that a vacated seat looks like one
// never used.
constexpr ZqLanSlotBios kBiosReset = {0, 1, 1, 0, 0};

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The fallback matters beyond display: the JOIN carries this name, and the older UPDATE handlers
// look for it to find this player's seat.
std::string display_name_or_player() {
    const char* n = psx_lobby_display_name();
    return n && *n ? n : "Player";
}

// The reason is a single word on its own line, which guest_err compares.
void send_err(const sockaddr_in& to, const char* reason) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "SARN1 ERR\n%s\n", reason);
    zq_np_lan_udp_sendto(to, buf);
}

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The host's seat is read from the room each time because a swap can move it; -1 means the room
// could not be read. A guest uses the seat found in the last UPDATE.
int local_seat() {
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState room;
        if (!zq_np_read_lan_state(&room)) return -1;
        return room.host_slot;
    }
    return g_lnch_lan_my_slot;
}

// Text after the first line of a datagram, or null.
char* after_first_line(char* text) {
    // Points into the caller's buffer, so it lasts only until the next datagram is received.
    char* lf = std::strchr(text, '\n');
    return lf ? lf + 1 : nullptr;
}

// One line starting at p; false when no line feed ends it (the rest is still copied).
bool take_line(char*& p, std::string* out) {
    if (!p) {
        out->clear();
        return false;
    }
    char* lf = std::strchr(p, '\n');
    if (!lf) {
        *out = p;
        // Leaves p at the terminator, so further calls return empty lines and false.
        p = p + std::strlen(p);
        return false;
    }
    out->assign(p, size_t(lf - p));
    p = lf + 1;
    return true;
}

// ---- host handlers ----

void host_join(char* body, const sockaddr_in& from) {
    // A guest repeats its JOIN several times a second, so this must give the same result for the
    // same id. The checks run in order: password, build and game, then a seat. A refusal leaves
    // the room unwritten.
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    char* p = body;
    std::string id, name, password;
    if (!take_line(p, &id) || !take_line(p, &name)) return;
    take_line(p, &password);
    // Null when nothing follows the password, as from a sender without offer lines.
    char* tail = p && *p ? p : nullptr;
    if (password != room.password) {
        send_err(from, "bad_password");
        return;
    }
    if (!zq_np_lan_join_identity_ok(tail, from)) return;
    // Asked before seating, because afterwards the id is found in any case. This keeps "has
    // joined." from being announced again for each repeated JOIN.
    const bool had_seat = zq_np_lan_find_slot_by_id(room, id) >= 0;
    const int seat = zq_np_lan_seat_guest(room, id, name.c_str());
    if (seat < 0) {
        send_err(from, "full");
        return;
    }
    std::string t[8];
    bool c[8] = {};
    const int n = zq_np_lan_split(tail ? tail : "", t, c, 8);
    ZqLanSlotMemcard card{};
    if (n >= 5 && c[3] && !t[3].empty() && !t[4].empty()) {
        char* end = nullptr;
        const long has = std::strtol(t[3].c_str(), &end, 10);
        const bool ok1 = end && *end == '\0';
        const long share = std::strtol(t[4].c_str(), &end, 10);
        const bool ok2 = end && *end == '\0';
        if (ok1 && ok2) card = {1, has != 0, share != 0};
    }
    uint32_t crc = 0;
    if (n >= 6) crc = netplay_bios_parse_crc(t[5].substr(0, 15).c_str());
    if (seat < 8) {
        // A BIOS name other than these two, or an unfinished line, resets the seat to its unknown
        // state instead of keeping a previous offer.
        if (tail && n >= 3 && c[0] && c[1] && (t[0] == "openbios" || t[0] == "scph1001"))
            zq_np_lan_store_slot_bios(seat, t[0] == "openbios", std::atoi(t[1].c_str()), std::atoi(t[2].c_str()), crc);
        else
            g_lnch_lan_slot_bios[seat] = kBiosReset;
        g_lnch_lan_slot_memcard[seat] = card;
    }
    room.started = false;
    // The peer address is recorded only after the room was stored, so a failed write adds no
    // receiver of updates.
    if (!zq_np_write_lan_state(room)) return;
    if (seat < 8) {
        // Overwritten at each accepted JOIN, so a guest who comes back from another port is
        // followed there.
        g_lnch_lan_peers[seat] = from;
        g_lnch_lan_peer_ok[seat] = 1;
    }
    // Also sent for a repeated JOIN, so a guest who missed an UPDATE gets another with its next
    // one.
    zq_np_lan_send_update_to_peers(room);
    if (!had_seat) zq_np_lan_chat_announce(room.slot_names[seat].c_str(), "has joined.");
}

void host_join_first_generation(char* body, const sockaddr_in& from) {
    // Never seats the sender. This form has no id and no offer lines, so all that comes back is
    // the error of the password or identity check.
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    char* p = body;
    std::string name, password;
    if (!take_line(p, &name)) return;
    take_line(p, &password);
    if (password != room.password) {
        send_err(from, "bad_password");
        return;
    }
    zq_np_lan_join_identity_ok(nullptr, from);
}

void host_seatmove(char* body) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    char* p = body;
    std::string id, want;
    if (!take_line(p, &id) || id.empty()) return;
    take_line(p, &want);
    const int a = zq_np_lan_find_slot_by_id(room, id);
    const int b = std::atoi(want.c_str());
    if (a < 0 || b < 0 || b >= room.slot_count || b == a) return;
    // Three cases: an empty seat is taken at once; the host's seat raises the request for the
    // local player; another guest's seat forwards the question to that guest, whose SWAPANS
    // completes it. A guest in seat 1 asking for seat 2, held by a guest, thus moves only after
    // that guest agrees.
    if (room.slot_names[b].empty()) {
        zq_np_lan_swap_seats(a, b);
    } else if (b == room.host_slot) {
        g_lnch_lan_swap.incoming = 1;
        copy_text(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, id.c_str());
        copy_text(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, room.slot_names[a].c_str());
        g_lnch_lan_swap.asker_slot = a;
    } else if (b <= 7 && g_lnch_lan_peer_ok[b]) {
        char buf[224];
        std::snprintf(buf, sizeof buf, "SARN5 SWAPASK\n%s\n%s\n%d\n", id.c_str(), room.slot_names[a].c_str(), a);
        zq_np_lan_udp_sendto(g_lnch_lan_peers[b], buf);
    }
}

void host_swapans(char* body) {
    std::string l[3];
    bool c[3] = {};
    const int n = zq_np_lan_split(body, l, c, 3);
    // The third line, the answer, may lack its line feed; the two ids may not.
    if (n < 3 || !c[0] || !c[1]) return;
    zq_np_lan_host_seat_answer(l[0].c_str(), l[1].c_str(), std::atoi(l[2].c_str()) != 0);
}

void host_chatreq(char* body) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    char* p = body;
    std::string id, raw;
    if (!take_line(p, &id)) return;
    take_line(p, &raw);
    std::string text;
    // Carriage returns become spaces and other bytes below 32 vanish, so "a\tb" becomes "ab".
    // Bytes from 128 up pass, which keeps UTF-8 text whole unless the cut at 255 bytes falls
    // inside a character.
    for (char ch : raw) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (ch == '\r' || ch == '\n')
            text += ' ';
        else if (u >= 32)
            text += ch;
        if (text.size() >= 255) break;
    }
    if (text.size() > 255) text.resize(255);
    if (text.empty() || id.empty()) return;
    // The sender must hold a seat, and the name shown is that seat's, not one supplied in the
    // datagram.
    const int seat = zq_np_lan_find_slot_by_id(room, id);
    if (seat < 0) return;
    const std::string& name = room.slot_names[seat];
    zq_np_lan_chat_push(id.c_str(), name.c_str(), text.c_str(), 0);
    char buf[448];
    // The text is taken back from the ring's newest entry, so the peers receive it as the chat
    // filter and the line's size left it. With head 5 and 64 lines that entry is at (5 + 64 - 1) %
    // 64 = 4.
    std::snprintf(buf, sizeof buf, "SARN5 CHAT\n%s\n%s\n%s\n", id.c_str(), name.c_str(),
                  g_lnch_lan_chat[(g_lnch_lan_chat_head + g_lnch_lan_chat_count - 1) % 64].text);
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i]) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], buf);
}

void host_memcard(char* body) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    std::string l[3];
    bool c[3] = {};
    const int n = zq_np_lan_split(body, l, c, 3);
    if (n < 3 || l[0].empty()) return;
    const int seat = zq_np_lan_find_slot_by_id(room, l[0]);
    // The host's own seat is refused here; its card record is filled from the local offer.
    if (seat < 0 || seat > 7 || seat == room.host_slot) return;
    g_lnch_lan_slot_memcard[seat] = {1, std::atoi(l[1].c_str()) != 0, std::atoi(l[2].c_str()) != 0};
    // Card flags live in memory and not in the room state, so there is no write, only an UPDATE to
    // tell the others.
    zq_np_lan_send_update_to_peers(room);
}

void host_leave(char* body, bool by_id) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return;
    char* p = body;
    std::string arg;
    take_line(p, &arg);
    int seat = -1;
    // A LEAVE that names nobody frees the first occupied seat that is not the host's.
    if (arg.empty()) {
        for (int i = 0; i < room.slot_count; ++i)
            if (i != room.host_slot && !room.slot_names[i].empty()) {
                seat = i;
                break;
            }
    } else if (by_id) {
        seat = zq_np_lan_find_slot_by_id(room, arg);
        // The host cannot be removed by a LEAVE that gives its id.
        if (seat == room.host_slot) seat = -1;
    } else {
        seat = zq_np_lan_find_guest_slot_by_name(room, arg);
    }
    std::string name;
    if (seat >= 0) {
        // Copied before the seat is cleared, since the farewell line below still needs it.
        name = room.slot_names[seat];
        room.slot_names[seat].clear();
        room.slot_ids[seat].clear();
        if (seat < 8) zq_np_lan_clear_slot_bios(seat);
    }
    room.started = false;
    if (!zq_np_write_lan_state(room)) return;
    if (seat >= 0 && seat < 8) {
        // Done before the UPDATE and the chat line go out, so neither is sent to the player who
        // left.
        g_lnch_lan_peer_ok[seat] = 0;
        g_lnch_lan_peers[seat] = sockaddr_in{};
    }
    zq_np_lan_send_update_to_peers(room);
    if (!name.empty()) zq_np_lan_chat_announce(name.c_str(), "has left.");
}

// ---- guest handlers ----

void guest_find_own_seat_by_id() {
    // A room that no longer lists this player's id has given the seat up, so the guest leaves. The
    // mirror is kept, and the caller must expect the joined flag to be down and the socket closed.
    const std::string own = zq_np_lan_local_player_id();
    const int seat = own.empty() ? -1 : zq_np_lan_find_slot_by_id(g_lnch_remote_lan_state, own);
    if (seat >= 0)
        g_lnch_lan_my_slot = seat;
    else
        zq_np_lan_guest_drop(false);
}

void guest_update_rich(char* body, int generation) {
    ZqLanLobbyState t = g_lnch_remote_lan_state;
    // Generation 5 has a fifth heading line, which tells whether guest memory cards are allowed.
    const int head = generation == 5 ? 5 : 4;
    std::string l[8 + 8 * 9];
    bool c[8 + 8 * 9] = {};
    const int n = zq_np_lan_split(body, l, c, 8 + 8 * 9);
    for (int i = 0; i < head; ++i)
        if (i >= n || !c[i]) return;
    t.slot_count = zq_np_lan_clamp(std::atoi(l[0].c_str()), 2, 8);
    t.host_slot = std::atoi(l[1].c_str());
    if (t.host_slot < 0 || t.host_slot >= t.slot_count) t.host_slot = 0;
    t.started = std::atoi(l[2].c_str()) != 0;
    const unsigned long sid = std::strtoul(l[3].c_str(), nullptr, 10);
    t.session_id = sid == 0 ? 1u : uint32_t(sid);
    // Cleared before the seats are read, so a seat without a known BIOS or a card offer does not
    // show its former player's.
    for (int i = 0; i < 8; ++i) {
        t.slot_names[i].clear();
        t.slot_ids[i].clear();
        g_lnch_lan_slot_bios[i] = kBiosReset;
        if (generation == 5) g_lnch_lan_slot_memcard[i] = {};
    }
    const int per = generation == 5 ? 9 : 6;
    for (int s = 0; s < t.slot_count; ++s) {
        const int at = head + s * per;
        for (int k = 0; k < per; ++k)
            if (at + k >= n || !c[at + k]) return;
        t.slot_ids[s] = l[at];
        t.slot_names[s] = l[at + 1];
        // An UPDATE carries no BIOS checksum, so 0 is stored; this player's own is restored
        // further down by the local sync.
        if (std::atoi(l[at + 2].c_str()) != 0)
            zq_np_lan_store_slot_bios(s, std::atoi(l[at + 3].c_str()), std::atoi(l[at + 4].c_str()),
                                      std::atoi(l[at + 5].c_str()), 0);
        if (generation == 5 && std::atoi(l[at + 6].c_str()) != 0)
            g_lnch_lan_slot_memcard[s] = {1, std::atoi(l[at + 7].c_str()) != 0, std::atoi(l[at + 8].c_str()) != 0};
    }
    if (generation == 5) g_lnch_lan_guest_memcard_allow = std::atoi(l[4].c_str()) != 0 ? 1 : 0;
    zq_np_lan_sync_legacy_names(t);
    // The UPDATE does not name the host's endpoint, so the one this guest joined through is put
    // back.
    t.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = t;
    guest_find_own_seat_by_id();
    // The seat search above may have dropped the guest, which leaves no seat to index with.
    if (!g_lnch_joined_lan || g_lnch_lan_my_slot < 0 || g_lnch_lan_my_slot > 7) return;
    // Copied before the local sync overwrites the entry: this is what the host believes about this
    // player's card.
    const ZqLanSlotMemcard sent = g_lnch_lan_slot_memcard[g_lnch_lan_my_slot];
    zq_np_lan_sync_local_slot_bios();
    if (generation != 5) return;
    zq_np_lan_sync_local_slot_memcard();
    // Sends the offer again as long as the host's view differs from it, which makes up for a lost
    // datagram and stops once an UPDATE agrees.
    if (g_lnch_memcard_offer[0] && (!sent.offered || (sent.has_card != 0) != (g_lnch_memcard_offer[1] != 0) ||
                                    (sent.share != 0) != (g_lnch_memcard_offer[2] != 0)))
        zq_np_lan_send_memcard_offer_to_host();
}

void guest_update_sarn3(char* body) {
    ZqLanLobbyState t = g_lnch_remote_lan_state;
    // A rejected text changes nothing, neither the mirror nor the seat.
    if (zq_np_lan_parse_sarn3_update(body, &t) != 0) return;
    t.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = t;
    guest_find_own_seat_by_id();
}

void guest_update_sarn2(char* body) {
    ZqLanLobbyState t = g_lnch_remote_lan_state;
    if (zq_np_lan_parse_sarn2_update(body, &t) != 0) return;
    t.host_endpoint = g_lnch_lan_endpoint;
    g_lnch_remote_lan_state = t;
    // Without ids, the known seat is kept as long as somebody is named there. Only when it has
    // become empty is the player's own name looked up among the guests.
    if (g_lnch_lan_my_slot >= 0 && g_lnch_lan_my_slot < t.slot_count && !t.slot_names[g_lnch_lan_my_slot].empty())
        return;
    const int seat = zq_np_lan_find_guest_slot_by_name(t, display_name_or_player());
    if (seat >= 0)
        g_lnch_lan_my_slot = seat;
    else
        zq_np_lan_guest_drop(false);
}

void guest_update_sarn1(char* body) {
    std::string l[4];
    bool c[4] = {};
    const int n = zq_np_lan_split(body, l, c, 4);
    if (n < 4 || !c[0] || !c[1] || !c[2]) return;
    ZqLanLobbyState& m = g_lnch_remote_lan_state;
    m.host_name = l[0];
    m.guest_name = l[1];
    // This form knows two seats: with the host in seat 1 the guest is in seat 0, and the other way
    // round.
    m.host_slot = std::atoi(l[2].c_str()) == 1 ? 1 : 0;
    m.started = std::atoi(l[3].c_str()) != 0;
    m.slot_count = 2;
    m.slot_names[m.host_slot] = m.host_name;
    m.slot_names[1 - m.host_slot] = m.guest_name;
    // The guest name is the only clue to the seat in this form, so a name other than this player's
    // means it belongs to someone else.
    if (display_name_or_player() == m.guest_name)
        g_lnch_lan_my_slot = 1 - m.host_slot;
    else
        zq_np_lan_guest_drop(false);
}

void guest_start(char* body) {
    ZqLanLobbyState& m = g_lnch_remote_lan_state;
    m.started = true;
    char* p = body;
    std::string session;
    const bool has_lf = take_line(p, &session);
    if (!session.empty()) {
        const unsigned long v = std::strtoul(session.c_str(), nullptr, 10);
        // A missing, unreadable or zero session number leaves the earlier one in place.
        if (v != 0) {
            g_lnch_lan_session_id = uint32_t(v);
            m.session_id = uint32_t(v);
        }
    }
    // A START that ends with the session line brings no settings: guest cards are turned off, the
    // rest stays as it was.
    if (!has_lf) {
        g_lnch_lan_guest_memcard_active = 0;
    } else {
        std::string l[6];
        bool c[6] = {};
        const int n = zq_np_lan_split(p, l, c, 6);
        // An absent or empty line leaves delay, prediction and rollback unchanged. The card line
        // differs in that its absence means off, and a missing BIOS line selects "openbios".
        auto present = [&](int i) { return i < n && !l[i].empty(); };
        g_lnch_lan_guest_memcard_active = present(4) && std::atoi(l[4].c_str()) != 0 ? 1 : 0;
        if (present(0)) g_lnch_lobby_input_delay = zq_np_lan_clamp(std::atoi(l[0].c_str()), 2, 20);
        if (present(1)) g_lnch_lobby_input_prediction = zq_np_lan_clamp(std::atoi(l[1].c_str()), 2, 16);
        if (present(2)) g_lnch_rollback = std::atoi(l[2].c_str()) != 0 ? 1 : 0;
        if (present(3))
            zq_np_set_session_bios_token(l[3].c_str(), n > 5 ? netplay_bios_parse_crc(l[5].c_str()) : 0);
        else
            zq_np_set_session_bios_token("openbios", 0);
    }
    PsxLobbyMatchCaps caps{};
    // Runs last so that the BIOS named in the match capabilities overrides the one from the lines
    // above. The session comparison keeps a plan received for another session from applying.
    if (g_lnch_lan_start_plan_session == m.session_id && !m.match_caps_json.empty() &&
        psx_lobby_decode_match_caps(m.match_caps_json.c_str(), &caps) && caps.session_bios[0])
        zq_np_set_session_bios_token(caps.session_bios, caps.session_bios_crc);
}

void guest_start_with_caps(char* body) {
    char* p = body;
    // Skips the session, delay, prediction, rollback, BIOS and card lines; the capabilities are
    // all the text after them.
    for (int i = 0; i < 6; ++i) {
        p = std::strchr(p, '\n');
        if (!p) return;
        ++p;
    }
    PsxLobbyMatchCaps caps{};
    // Capabilities that cannot be decoded discard the whole START, so the match is not begun
    // without them.
    if (!psx_lobby_decode_match_caps(p, &caps)) return;
    g_lnch_remote_lan_state.match_caps_json = p;
    psx_lobby_set_local_match_caps(&caps);
    // Must be set before guest_start, which applies the capabilities' BIOS only if this equals the
    // room's session.
    g_lnch_lan_start_plan_session = uint32_t(std::strtoul(body, nullptr, 10));
    guest_start(body);
}

void guest_mods(char* body) {
    // Steps over the session number; the capabilities are the rest of the text.
    char* p = after_first_line(body);
    PsxLobbyMatchCaps caps{};
    if (!p || !psx_lobby_decode_match_caps(p, &caps)) return;
    g_lnch_remote_lan_state.match_caps_json = p;
    psx_lobby_set_local_match_caps(&caps);
}

void guest_err(char* body) {
    std::string reason;
    char* p = body;
    take_line(p, &reason);
    // Two reasons get an explanation for the player. Any reason, "full" and "bad_password"
    // included, ends the join and clears the mirror, which also stops the repeated JOINs.
    if (reason == "version_mismatch")
        psx_lobby_set_last_error("That room runs another build of the game. Both players need the same release.");
    else if (reason == "game_mismatch")
        psx_lobby_set_last_error(
            "That room is for a different game, or the host runs a newer build. Both players need the same game and "
            "release.");
    zq_np_lan_guest_drop(true);
}

void guest_swapask(char* body) {
    std::string l[3];
    bool c[3] = {};
    const int n = zq_np_lan_split(body, l, c, 3);
    if (n < 3 || !c[0] || !c[1]) return;
    // Only records the question for the local player; a later one replaces it.
    g_lnch_lan_swap.incoming = 1;
    copy_text(g_lnch_lan_swap.asker_id, sizeof g_lnch_lan_swap.asker_id, l[0].c_str());
    copy_text(g_lnch_lan_swap.asker_name, sizeof g_lnch_lan_swap.asker_name, l[1].c_str());
    g_lnch_lan_swap.asker_slot = std::atoi(l[2].c_str());
}

void guest_chat(char* body) {
    std::string l[3];
    bool c[3] = {};
    const int n = zq_np_lan_split(body, l, c, 3);
    if (n < 3 || !c[0] || !c[1] || l[2].empty()) return;
    // An empty name marks a system line, the form in which zq_np_lan_chat_announce sends them.
    zq_np_lan_chat_push(l[0].c_str(), l[1].c_str(), l[2].c_str(), l[1].empty() ? 1 : 0);
}

void dispatch(char* data, size_t len, const sockaddr_in& from) {
    // Null without a line feed. The handlers given the body are reached through prefixes that end
    // in one, so they can rely on it; PING and BROWSE match without it and do not use the body.
    char* body = after_first_line(data);
    if (g_lnch_hosting_lan) {
        if (zq_np_lan_is(data, len, "SARN1 PING")) {
            zq_np_lan_udp_sendto(from, "SARN1 PONG\n");
            return;
        }
        if (zq_np_lan_is(data, len, "SARN1 BROWSE")) {
            ZqLanLobbyState room;
            // A room whose match has started does not answer, so scans stop finding it.
            if (zq_np_read_lan_state(&room) && !room.started) {
                char beacon[768];
                zq_np_lan_format_beacon(room, beacon, sizeof beacon);
                zq_np_lan_udp_sendto(from, beacon);
            }
            return;
        }
        if (zq_np_lan_is(data, len, "SARN3 JOIN\n")) return host_join(body, from);
        if (zq_np_lan_is(data, len, "SARN1 JOIN\n")) return host_join_first_generation(body, from);
        if (zq_np_lan_is(data, len, "SARN5 SEATMOVE\n")) return host_seatmove(body);
        if (zq_np_lan_is(data, len, "SARN5 SWAPANS\n")) return host_swapans(body);
        if (zq_np_lan_is(data, len, "SARN5 CHATREQ\n")) return host_chatreq(body);
        if (zq_np_lan_is(data, len, "SARN5 MEMCARD\n")) return host_memcard(body);
        if (zq_np_lan_is(data, len, "SARN3 LEAVE\n")) return host_leave(body, true);
        if (zq_np_lan_is(data, len, "SARN1 LEAVE\n")) return host_leave(body, false);
    }
    // From here on the messages are a host's, and count only for a guest in a remote room.
    if (!(g_lnch_joined_lan && g_lnch_remote_lan)) return;
    if (zq_np_lan_is(data, len, "SARN5 SWAPASK\n")) return guest_swapask(body);
    if (zq_np_lan_is(data, len, "SARN5 SWAPRES\n")) {
        g_lnch_lan_swap.outgoing = std::atoi(body) != 0 ? 2 : -1;
        return;
    }
    if (zq_np_lan_is(data, len, "SARN5 CHAT\n")) return guest_chat(body);
    if (zq_np_lan_is(data, len, "SARN5 UPDATE\n")) return guest_update_rich(body, 5);
    if (zq_np_lan_is(data, len, "SARN4 UPDATE\n")) return guest_update_rich(body, 4);
    if (zq_np_lan_is(data, len, "SARN3 UPDATE\n")) return guest_update_sarn3(body);
    if (zq_np_lan_is(data, len, "SARN2 UPDATE\n")) return guest_update_sarn2(body);
    if (zq_np_lan_is(data, len, "SARN1 UPDATE\n")) return guest_update_sarn1(body);
    // With content negotiation off this START is ignored, and the plain one below is the form that
    // counts.
    if (g_netplay_content_negotiation && zq_np_lan_is(data, len, "SARN6 START\n")) return guest_start_with_caps(body);
    if (zq_np_lan_is(data, len, "SARN1 START\n")) return guest_start(body);
    if (zq_np_lan_is(data, len, "SARN1 KICK\n")) return zq_np_lan_guest_drop(true);
    if (zq_np_lan_is(data, len, "SARN1 ERR\n")) return guest_err(body);
}

void receive_loop() {
    // One buffer shared by all calls; handlers work on it in place, so none of them may start
    // another receive loop.
    static char buf[8448];
    for (;;) {
        // Tested on every turn because a handler can drop the guest and close the socket in the
        // middle of the loop.
        if (g_lnch_lan_udp < 0) return;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = recvfrom(g_lnch_lan_udp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        // The socket does not block, so an empty queue ends the loop here.
        if (n < 0) return;
        buf[n] = '\0';
        if (zq_np_lan_trace()) {
            const char* lf = static_cast<const char*>(std::memchr(buf, '\n', size_t(n)));
            // Prints the heading line alone, which leaves ids and the JOIN's password out of the
            // trace.
            std::fprintf(stderr, "LAN trace: receive %.*s from %08x:%u\n", int(lf ? lf - buf : n), buf,
                         unsigned(ntohl(from.sin_addr.s_addr)), unsigned(ntohs(from.sin_port)));
        }
        if (g_lnch_joined_lan && g_lnch_remote_lan && g_netplay_content_negotiation) {
            sockaddr_in host{};
            // In this mode a guest listens to one sender, the address and port it joined;
            // datagrams from elsewhere are skipped.
            if (!zq_np_lan_endpoint_addr(g_lnch_lan_endpoint, &host) || !same_peer(host, from)) continue;
            // Handled here because dispatch has no case for it.
            if (zq_np_lan_is(buf, size_t(n), "SARN6 MODS\n")) {
                guest_mods(after_first_line(buf));
                continue;
            }
        }
        dispatch(buf, size_t(n), from);
    }
}

}  // namespace

// The variable's presence is what counts, so an empty value turns the trace on too.
bool zq_np_lan_trace() { return std::getenv("PSX_NET_LOBBY_TRACE") != nullptr; }

bool zq_np_lan_udp_ensure(bool bind_port, int port) {
    // An open socket is kept as it is, even if another port is asked for; it has to be closed
    // first to change that.
    if (g_lnch_lan_udp >= 0) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return false;
    }
    // The host needs a known port for guests to reach. A guest stays unbound and gets a port from
    // the system with its first send.
    if (bind_port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(uint16_t(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return false;
        }
    }
    // Stored only when fully set up, so after a failure the next pump tries again.
    g_lnch_lan_udp = fd;
    return true;
}

void zq_np_lan_udp_close() {
    if (zq_np_lan_trace())
        std::fprintf(stderr, "LAN trace: close socket (host=%d guest=%d)\n", g_lnch_hosting_lan ? 1 : 0,
                     g_lnch_joined_lan ? 1 : 0);
    if (g_lnch_lan_udp >= 0) close(g_lnch_lan_udp);
    g_lnch_lan_udp = -1;
    // Without the socket the stored addresses are void; a host learns them anew from its guests'
    // next JOINs.
    for (uint8_t& ok : g_lnch_lan_peer_ok) ok = 0;
}

void zq_np_lan_udp_sendto(const sockaddr_in& to, const char* text) {
    if (zq_np_lan_trace() && text) {
        const char* lf = std::strchr(text, '\n');
        std::fprintf(stderr, "LAN trace: send %.*s to %08x:%u\n", int(lf ? lf - text : int(std::strlen(text))), text,
                     unsigned(ntohl(to.sin_addr.s_addr)), unsigned(ntohs(to.sin_port)));
    }
    if (!text || g_lnch_lan_udp < 0) return;
    // The terminator is not sent, which is why the receiver adds its own. The result is not looked
    // at: a lost datagram is made up for by the repeated JOIN and the UPDATE that answers it.
    sendto(g_lnch_lan_udp, text, std::strlen(text), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool zq_np_lan_endpoint_addr(const std::string& endpoint, sockaddr_in* addr) {
    std::string host;
    if (!zq_np_lan_endpoint_host(endpoint, &host)) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(zq_np_lan_endpoint_port(endpoint)));
    // Numeric IPv4 only: a host name fails, and the caller's address is then left unwritten.
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
    *addr = a;
    return true;
}

bool zq_np_lan_send_to_host(const char* text) {
    if (!(g_lnch_joined_lan && g_lnch_remote_lan) || g_lnch_lan_udp < 0) return false;
    sockaddr_in to{};
    if (!zq_np_lan_endpoint_addr(g_lnch_lan_endpoint, &to)) return false;
    zq_np_lan_udp_sendto(to, text);
    // True means the text was handed to the socket, not that the host received it.
    return true;
}

int zq_np_lan_find_slot_by_id(const ZqLanLobbyState& room, const std::string& id) {
    // An empty id matches the first seat without one, so a caller looking for a player has to rule
    // that out.
    for (int i = 0; i < room.slot_count && i < 8; ++i)
        if (room.slot_ids[i] == id) return i;
    return -1;
}

int zq_np_lan_find_guest_slot_by_name(const ZqLanLobbyState& room, const std::string& name) {
    for (int i = 0; i < room.slot_count && i < 8; ++i)
        if (i != room.host_slot && room.slot_names[i] == name) return i;
    return -1;
}

std::string zq_np_lan_unique_display_name(const ZqLanLobbyState& room, const char* name, int exclude_seat) {
    const std::string base = name && *name ? name : "Player";
    // The excluded seat lets a player who joins again keep the name it already has. With "Ann"
    // taken the result is "Ann (2)", and with that taken too "Ann (3)".
    auto taken = [&](const std::string& n) {
        for (int i = 0; i < room.slot_count && i < 8; ++i)
            if (i != exclude_seat && room.slot_names[i] == n) return true;
        return false;
    };
    if (!taken(base)) return base;
    for (int k = 2;; ++k) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s (%d)", base.c_str(), k);
        if (!taken(buf)) return buf;
    }
}

// Changes only the room passed in; storing it is the caller's part. A player already seated keeps
// the seat and may change name, others get the first free one. -1 covers an empty id, the host's
// own id and a full room.
int zq_np_lan_seat_guest(ZqLanLobbyState& room, const std::string& id, const char* name) {
    if (id.empty() || room.slot_count <= 0) return -1;
    const int held = zq_np_lan_find_slot_by_id(room, id);
    if (held >= 0) {
        if (held == room.host_slot) return -1;
        room.slot_names[held] = zq_np_lan_unique_display_name(room, name, held);
        return held;
    }
    for (int i = 0; i < room.slot_count && i < 8; ++i)
        if (i != room.host_slot && room.slot_names[i].empty()) {
            room.slot_ids[i] = id;
            room.slot_names[i] = zq_np_lan_unique_display_name(room, name, -1);
            return i;
        }
    return -1;
}

// Also serves to move into an empty seat, since exchanging with an empty one is a move.
bool zq_np_lan_swap_seats(int a, int b) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return false;
    // Testing the larger of the two against the seat count covers both.
    if (a < 0 || b < 0 || (a > b ? a : b) >= room.slot_count || a == b) return false;
    std::swap(room.slot_names[a], room.slot_names[b]);
    std::swap(room.slot_ids[a], room.slot_ids[b]);
    // The host's seat number follows the host: with the host in seat 0, swapping 0 and 2 makes it
    // 2.
    if (room.host_slot == a)
        room.host_slot = b;
    else if (room.host_slot == b)
        room.host_slot = a;
    // Addresses, BIOS and card records must travel with their players, or updates and answers
    // would reach the wrong guest.
    if (a <= 7 && b <= 7) {
        std::swap(g_lnch_lan_peers[a], g_lnch_lan_peers[b]);
        std::swap(g_lnch_lan_peer_ok[a], g_lnch_lan_peer_ok[b]);
        std::swap(g_lnch_lan_slot_bios[a], g_lnch_lan_slot_bios[b]);
        std::swap(g_lnch_lan_slot_memcard[a], g_lnch_lan_slot_memcard[b]);
    }
    room.started = false;
    const bool ok = zq_np_write_lan_state(room);
    if (ok) zq_np_lan_send_update_to_peers(room);
    return ok;
}

bool zq_np_lan_host_seat_answer(const char* answerer_id, const char* asker_id, bool accept) {
    ZqLanLobbyState room;
    if (!zq_np_read_lan_state(&room)) return false;
    const std::string answerer = answerer_id ? answerer_id : "", asker = asker_id ? asker_id : "";
    // Seats are looked up by id at the time of the answer, because players may have moved or left
    // since the question. If either is gone, no swap is made and the asker is told so.
    const int sa = answerer.empty() ? -1 : zq_np_lan_find_slot_by_id(room, answerer);
    const int sb = asker.empty() ? -1 : zq_np_lan_find_slot_by_id(room, asker);
    const bool made = accept && sa >= 0 && sb >= 0 && zq_np_lan_swap_seats(sa, sb);
    // The asker is the host's own player, who has no peer address, so the outcome is recorded
    // directly.
    if (!asker.empty() && asker == zq_np_lan_local_player_id()) {
        g_lnch_lan_swap.outgoing = made ? 2 : -1;
        return made;
    }
    // Read again because a swap has just moved the asker, and its address with it, to another
    // seat.
    ZqLanLobbyState again;
    if (zq_np_read_lan_state(&again)) {
        const int seat = asker.empty() ? -1 : zq_np_lan_find_slot_by_id(again, asker);
        if (seat >= 0 && seat < 8 && g_lnch_lan_peer_ok[seat])
            zq_np_lan_udp_sendto(g_lnch_lan_peers[seat], made ? "SARN5 SWAPRES\n1\n" : "SARN5 SWAPRES\n0\n");
    }
    return made;
}

void zq_np_lan_send_update_to_peers(const ZqLanLobbyState& room) {
    ZqLanLobbyState copy = room;
    zq_np_lan_sync_legacy_names(copy);
    if (g_lnch_hosting_lan) zq_np_lan_sync_local_slot_bios();
    // All three generations go to every peer, since the host does not record which one a guest
    // reads. The richest goes last, so a guest that reads them all ends with the fullest state.
    const std::string u3 = zq_np_lan_format_update(3, copy);
    const std::string u4 = zq_np_lan_format_update(4, copy);
    const std::string u5 = zq_np_lan_format_update(5, copy);
    // Built only for a room with match capabilities, and sent ahead of the UPDATEs.
    std::string mods;
    if (!copy.match_caps_json.empty()) {
        char head[32];
        std::snprintf(head, sizeof head, "SARN6 MODS\n%u\n", unsigned(copy.session_id));
        mods = head + copy.match_caps_json;
    }
    for (int i = 0; i < 8; ++i) {
        if (!g_lnch_lan_peer_ok[i]) continue;
        if (!mods.empty()) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], mods.c_str());
        zq_np_lan_udp_sendto(g_lnch_lan_peers[i], u3.c_str());
        zq_np_lan_udp_sendto(g_lnch_lan_peers[i], u4.c_str());
        zq_np_lan_udp_sendto(g_lnch_lan_peers[i], u5.c_str());
    }
}

void zq_np_lan_clear_slot_bios(int seat) {
    if (seat < 0 || seat > 7) return;
    g_lnch_lan_slot_bios[seat] = kBiosReset;
    g_lnch_lan_slot_memcard[seat] = {};
}

void zq_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc) {
    if (seat < 0 || seat > 7) return;
    ZqLanSlotBios& b = g_lnch_lan_slot_bios[seat];
    b.known = 1;
    b.prefer_openbios = prefer_openbios ? 1 : 0;
    b.can_openbios = can_openbios ? 1 : 0;
    b.can_scph1001 = can_scph1001 ? 1 : 0;
    // A checksum is kept only together with the ability to run that BIOS.
    b.retail_crc = can_scph1001 ? crc : 0;
    // A seat that claims neither BIOS is given OpenBIOS, so that each stored offer has at least
    // one.
    if (!b.can_openbios && !b.can_scph1001) b.can_openbios = 1;
}

// Besides filling the host's seat before an UPDATE, this restores a guest's own checksum, which a
// received UPDATE has just set to 0. Without a seat or a valid offer nothing changes.
void zq_np_lan_sync_local_slot_bios() {
    zq_np_lan_refresh_bios_offer();
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    const int seat = local_seat();
    if (seat < 0 || seat > 7 || !offer || !offer->valid) return;
    zq_np_lan_store_slot_bios(seat, offer->prefer_openbios, offer->can_openbios, offer->can_scph1001,
                              offer->retail_crc);
}

void zq_np_lan_sync_local_slot_memcard() {
    const int seat = local_seat();
    if (seat < 0 || seat > 7 || !g_lnch_memcard_offer[0]) return;
    g_lnch_lan_slot_memcard[seat] = {1, g_lnch_memcard_offer[1] ? 1 : 0, g_lnch_memcard_offer[2] ? 1 : 0};
}

void zq_np_lan_chat_push(const char* player_id, const char* name, const char* text, int system) {
    int index;
    // In a full ring the oldest line's place is reused: with head 10 the new line goes to index
    // 10, and the head moves to 11.
    if (g_lnch_lan_chat_count == 64) {
        index = g_lnch_lan_chat_head;
        g_lnch_lan_chat_head = (g_lnch_lan_chat_head + 1) % 64;
        ++g_lnch_lan_chat_seq_base;
    } else {
        index = (g_lnch_lan_chat_head + g_lnch_lan_chat_count) % 64;
        ++g_lnch_lan_chat_count;
    }
    ZqLanChatLine& line = g_lnch_lan_chat[index];
    line = ZqLanChatLine{};
    copy_text(line.player_id, sizeof line.player_id, player_id);
    copy_text(line.name, sizeof line.name, name);
    copy_text(line.text, sizeof line.text, text);
    // Applied after the copy, so it works on the text as shortened to the line's size; system
    // lines skip it.
    if (!system) qnet_chat_filter_apply(line.text, sizeof line.text);
    ++g_lnch_lan_chat_seq;
    line.system = system;
}

void zq_np_lan_chat_clear() {
    g_lnch_lan_chat_head = 0;
    g_lnch_lan_chat_count = 0;
    g_lnch_lan_chat_seq_base = g_lnch_lan_chat_seq + 1;
}

void zq_np_lan_chat_announce(const char* name, const char* msg) {
    char text[224];
    std::snprintf(text, sizeof text, "%s %s", name ? name : "", msg ? msg : "");
    if (!text[0]) return;
    zq_np_lan_chat_push("", "", text, 1);
    char buf[448];
    // Empty id and name lines tell guests that this is a system line.
    std::snprintf(buf, sizeof buf, "SARN5 CHAT\n\n\n%s\n", text);
    for (int i = 0; i < 8; ++i)
        if (g_lnch_lan_peer_ok[i]) zq_np_lan_udp_sendto(g_lnch_lan_peers[i], buf);
}

bool zq_np_lan_join_identity_ok(const char* tail, const sockaddr_in& from) {
    // The tail starts at message line 4, so the version is its 7th line and the game its 8th.
    char version[64], game[64];
    netplay_lan_join_version(tail, version, sizeof version);
    netplay_lan_join_game(tail, game, sizeof game);
    const char* mine = psx_lobby_game_version();
    // The build is checked before the game, and the first mismatch decides. Both sides learn of
    // it: the guest through the ERR reply, the local player through the last error.
    if (!netplay_lan_version_ok(version, mine)) {
        std::fprintf(stderr, "netplay: LAN join refused: guest build \"%s\", this build \"%s\"\n",
                     version[0] ? version : "(none)", mine);
        send_err(from, "version_mismatch");
        psx_lobby_set_last_error(
            "A player with another build of the game tried to join. Both players need the same release.");
        return false;
    }
    const std::string my_game = zq_np_lan_game_name();
    if (!netplay_lan_game_ok(game, my_game.c_str())) {
        std::fprintf(stderr, "netplay: LAN join refused: guest game \"%s\", this game \"%s\"\n",
                     game[0] ? game : "(none)", my_game.c_str());
        send_err(from, "game_mismatch");
        psx_lobby_set_last_error(
            "A player with a different game, or an older build, tried to join. Both players need the same game and "
            "release.");
        return false;
    }
    return true;
}

void zq_np_lan_send_memcard_offer_to_host() {
    char buf[192];
    // The order is the one host_memcard reads: id, has card, share.
    std::snprintf(buf, sizeof buf, "SARN5 MEMCARD\n%s\n%d\n%d\n", zq_np_lan_local_player_id().c_str(),
                  g_lnch_memcard_offer[1] ? 1 : 0, g_lnch_memcard_offer[2] ? 1 : 0);
    zq_np_lan_send_to_host(buf);
}

void zq_np_lan_guest_drop(bool reset_mirror) {
    // May run inside a receive handler, which is why the receive loop tests the socket on each
    // turn. Clearing the mirror also forgets the room's password; keeping it preserves the last
    // known room.
    g_lnch_joined_lan = false;
    g_lnch_remote_lan = false;
    g_lnch_lan_endpoint.clear();
    g_lnch_lan_my_slot = -1;
    if (reset_mirror) g_lnch_remote_lan_state = ZqLanLobbyState{};
    zq_np_lan_udp_close();
}

void zq_np_lan_udp_pump() {
    if (g_lnch_hosting_lan) {
        ZqLanLobbyState room;
        if (!zq_np_read_lan_state(&room)) return;
        const int port = zq_np_lan_endpoint_port(room.host_endpoint);
        if (g_lnch_lan_udp < 0 && !zq_np_lan_udp_ensure(true, port)) return;
        const uint32_t now = zq_np_lan_ticks();
        // Due at the first pump and then when 2000 ms or more have passed. The unsigned difference
        // stays right when the clock wraps, and a started match is no longer announced.
        if (!room.started && (g_lnch_lan_beacon_announce_ms == 0 || now - g_lnch_lan_beacon_announce_ms > 1999)) {
            g_lnch_lan_beacon_announce_ms = now;
            const int on = 1;
            setsockopt(g_lnch_lan_udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            char beacon[768];
            zq_np_lan_format_beacon(room, beacon, sizeof beacon);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = zq_np_lan_broadcast_addr();
            // Announced on the room's own port number, so a listener has to be bound to that same
            // port to hear it.
            to.sin_port = htons(uint16_t(port));
            sendto(g_lnch_lan_udp, beacon, std::strlen(beacon), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
        }
        receive_loop();
        return;
    }
    if (!(g_lnch_joined_lan && g_lnch_remote_lan)) return;
    if (g_lnch_lan_udp < 0 && !zq_np_lan_udp_ensure(false, 0)) return;
    const uint32_t now = zq_np_lan_ticks();
    // Sent every 400 ms or so, also once seated: the host finds the id again, keeps the seat and
    // answers with a fresh UPDATE.
    if (now - g_lnch_lan_join_pulse_ms > 399) {
        g_lnch_lan_join_pulse_ms = now;
        sockaddr_in to{};
        if (zq_np_lan_endpoint_addr(g_lnch_lan_endpoint, &to)) {
            char buf[448];
            int len = std::snprintf(buf, sizeof buf, "SARN3 JOIN\n%s\n%s\n%s\n", zq_np_lan_local_player_id().c_str(),
                                    display_name_or_player().c_str(), g_lnch_remote_lan_state.password.c_str());
            // snprintf returns the length it would have needed, so it is cut to what the buffer
            // holds: 500 becomes 447, an error 0. The append below relies on n being the place of
            // the terminator.
            size_t n = len < 0 ? 0 : size_t(len) < sizeof buf ? size_t(len) : sizeof buf - 1;
            zq_np_append_lan_bios_join(buf, sizeof buf, &n);
            zq_np_lan_udp_sendto(to, buf);
        }
    }
    receive_loop();
}
