// What members negotiate among themselves before a match: BIOS and memory-card offers and the
// host's settling of the session BIOS, seat moves and swaps; and chat reports and block lists.
#include <cstdio>
#include <cstring>

#include "mods/mod_netplay.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/netplay_bios_settle.h"

namespace {

// Sends what members agree on before a match, along with chat reports and block lists, from the
// offers, members and swap state in g_lc. Seat requests need a joined lobby, while reports and
// block lists need only a connection. Settling the session BIOS sends nothing: it gathers one row
// per member and leaves the choice to netplay_bios_settle.
bool online() { return psx_lobby_connected() && g_lc.in_lobby; }

// The values are filled in by position, so their order must match the fields of NetplayBiosOffer.
NetplayBiosOffer row_of(const PsxLobbyBiosOffer& o, int is_host) {
    return NetplayBiosOffer{o.valid, o.can_openbios, o.can_scph1001, o.prefer_openbios, o.retail_crc, is_host};
}

int member_is_host(const PsxLobbyMember& m) {
    return g_lc.host_player_id[0] && std::strcmp(m.player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}

// Writes at most 13 rows: up to 12 members and this player's own. When a local offer is set, it
// replaces the row the server sent for this player and goes last; with three members, this player
// among them, that gives two rows plus one.
int offer_rows(NetplayBiosOffer* rows) {
    int n = 0, taken = 0;
    const bool own = g_lc.bios.valid != 0;
    for (int i = 0; i < g_lc.member_count && taken < 12; ++i) {
        const PsxLobbyMember& m = g_lc.members[i];
        if (!m.player_id[0] && !m.name[0]) continue;
        ++taken;
        if (own && g_lc.player_id[0] && std::strcmp(m.player_id, g_lc.player_id) == 0) continue;
        rows[n++] = row_of(m.bios, member_is_host(m));
    }
    if (own) {
        NetplayBiosOffer r = row_of(g_lc.bios, g_lc.is_host);
        r.present = 1;
        rows[n++] = r;
    }
    return n;
}

}  // namespace

extern "C" {

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer) {
    g_lc.bios = offer ? *offer : PsxLobbyBiosOffer{};
    // OpenBIOS ships beside the program: an offer that claims nothing can still boot it.
    if (g_lc.bios.valid && !g_lc.bios.can_openbios && !g_lc.bios.can_scph1001) g_lc.bios.can_openbios = 1;
}
const PsxLobbyBiosOffer* psx_lobby_bios_offer() { return &g_lc.bios; }
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer) { g_lc.memcard = offer ? *offer : PsxLobbyMemcardOffer{}; }
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer() { return &g_lc.memcard; }

// Returns 0 with the BIOS name in token, 1 when no BIOS suits everyone, with the reason in
// refusal, and -1 when token has fewer than 9 bytes, the room for a name like "openbios" and its
// terminator.
int psx_lobby_settle_session_bios(char* token, size_t token_size, uint32_t* crc, char* refusal, size_t refusal_size) {
    if (!token || token_size <= 8) return -1;
    token[0] = '\0';
    if (crc) *crc = 0;
    if (refusal && refusal_size) refusal[0] = '\0';
    NetplayBiosOffer rows[13];
    const int n = offer_rows(rows);
    NetplayBiosSettle result{};
    netplay_bios_settle(&result, rows, n);
    if (result.kind == 2) {
        if (refusal && refusal_size) netplay_bios_describe_refusal(&result, rows, n, refusal, refusal_size);
        return 1;
    }
    std::snprintf(token, token_size, "%s", netplay_bios_token(result.kind));
    if (crc) *crc = result.retail_crc;
    return 0;
}

int psx_lobby_seat_move_self(int seat) {
    if (!online() || !psx_lobby_seat_valid(seat)) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_move\",\"to_slot\":%d}", seat);
    send_or_queue(text);
    return 0;
}

// outgoing is 1 while a request waits for its answer, and a second request is refused until then.
int psx_lobby_seat_swap_request(int seat) {
    if (!online() || !psx_lobby_seat_valid(seat) || g_lc.swap.outgoing == 1) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_swap_request\",\"target_slot\":%d}", seat);
    send_or_queue(text);
    g_lc.swap.outgoing = 1;
    return 0;
}

int psx_lobby_seat_swap_incoming(char* name, size_t size, int* seat) {
    if (!g_lc.swap.incoming) return 0;
    if (name && size) std::snprintf(name, size, "%s", g_lc.swap.asker_name);
    if (seat) *seat = g_lc.swap.asker_slot;
    return 1;
}

int psx_lobby_seat_swap_respond(int accept) {
    if (!g_lc.swap.incoming) return -1;
    char asker[88];
    json_escape(g_lc.swap.asker_id, asker, sizeof asker);
    // Cleared before the connection check, so a request is used up by the first answer even if
    // that answer cannot be sent.
    g_lc.swap.incoming = 0;
    if (!online()) return -1;
    char text[160];
    std::snprintf(text, sizeof text, "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                  accept ? "true" : "false", asker);
    send_or_queue(text);
    return 0;
}

int psx_lobby_seat_swap_outgoing() { return g_lc.swap.outgoing; }
void psx_lobby_seat_swap_clear() {
    // A request that is still waiting is kept; only a finished result is cleared.
    if (g_lc.swap.outgoing != 1) g_lc.swap.outgoing = 0;
}

int psx_lobby_report_chat(const char* const* ids, int count, const char* reason, const char* note) {
    if (!psx_lobby_connected()) return -1;
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    // The profile's version comes first, then the lobby's game version, then the fixed fallback.
    const char* version = profile ? profile->version : g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
    char server[300];
    std::snprintf(server, sizeof server, "%s:%d%s", g_lc.host, g_lc.port, g_lc.path);
    const char* context[6] = {g_lc.game_name, version, "psx", server, g_lc.in_lobby ? g_lc.join.lobby_id : "",
                              g_lc.in_lobby ? "lobby" : "server"};
    static char text[2048];
    if (!qnet_chat_report_build(text, sizeof text, ids, count, reason, note, context)) return -1;
    send_or_queue(text);
    return 0;
}

// Takes account ids separated by ";" and sends them as one list. Null or empty text sends an empty
// list; ids that are empty or longer than 39 characters are skipped.
int psx_lobby_set_blocks(const char* list) {
    if (!psx_lobby_connected()) return -1;
    static char accounts[10496], message[10560];
    size_t n = 0;
    accounts[0] = '\0';
    for (const char* p = list; p && *p;) {
        const char* end = std::strchr(p, ';');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len >= 1 && len <= 39) {
            char id[40], escaped[88];
            std::memcpy(id, p, len);
            id[len] = '\0';
            json_escape(id, escaped, sizeof escaped);
            // The cost of an entry is its escaped text, two quotes and, after the first, a comma.
            const size_t add = std::strlen(escaped) + 2 + (n ? 1 : 0);
            // An entry that does not fit is left out whole, so the JSON stays well formed, and a
            // shorter one after it may still go in.
            if (n + add <= 10495) n += size_t(std::snprintf(accounts + n, sizeof accounts - n, "%s\"%s\"", n ? "," : "", escaped));
        }
        if (!end) break;
        p = end + 1;
    }
    // 10495 characters of accounts and 33 of fixed text make 10528, which fits the 10560 bytes of
    // message.
    std::snprintf(message, sizeof message, "{\"op\":\"set_blocks\",\"accounts\":[%s]}", accounts);
    send_or_queue(message);
    return 0;
}

}  // extern "C"
