// The room's seats: every room message rebuilds the member table from its "slots" and
// "spectators" arrays and finds this player among them.
#include <cstring>

#include "netplay/lobby/lobby_internal.h"
#include "netplay/netplay_bios_settle.h"

namespace {

// Appends the members of one JSON array to g_lc.members from index start and returns the next free
// index; a missing array or a full table returns start or stops early. parse_slots_array calls it
// for the seats and then for the spectators, so both share one table with seated players first.
// Each entry is reset before it is filled, so nothing remains of an earlier member. The entry
// whose id equals this player's own non-empty id also sets the local ready flag, seat and
// spectator state.
int parse_seat_array(const char* text, const char* key, int spectator, int start) {
    if (start >= kLobbyMaxMembers) return start;
    const char* p = json_array_start(text, key);
    if (!p) return start;
    int at = start;
    char obj[768], offer[512], crc[16];
    while (at < kLobbyMaxMembers && (p = json_next_object(p, obj, 767, sizeof obj))) {
        PsxLobbyMember& m = g_lc.members[at];
        m = PsxLobbyMember{};
        m.seat = json_get_int(obj, "slot", at);
        json_get_str(obj, "player_id", m.player_id, sizeof m.player_id);
        json_get_str(obj, "path", m.path, sizeof m.path);
        m.path_fresh = json_get_bool(obj, "path_fresh");
        json_get_str(obj, "display_name", m.name, sizeof m.name);
        m.ready = json_get_bool(obj, "ready");
        m.spectator = spectator;
        if (json_extract_object(obj, "bios_offer", offer, sizeof offer)) {
            m.bios.valid = 1;
            m.bios.can_openbios = json_get_bool(offer, "can_openbios", 1);
            m.bios.can_scph1001 = json_get_bool(offer, "can_scph1001");
            char prefer[16];
            json_get_str(offer, "prefer", prefer, sizeof prefer);
            m.bios.prefer_openbios = std::strcmp(prefer, "openbios") == 0;
            m.bios.retail_crc = json_get_str(offer, "retail_crc", crc, sizeof crc) ? netplay_bios_parse_crc(crc) : 0;
        }
        json_get_str(obj, "country", m.country, sizeof m.country);
        json_get_str(obj, "account", m.account, sizeof m.account);
        if (json_extract_object(obj, "memcard_offer", offer, sizeof offer)) {
            m.memcard.valid = 1;
            m.memcard.has_card = json_get_bool(offer, "has_card");
            m.memcard.share = json_get_bool(offer, "share");
        }
        if (g_lc.player_id[0] && std::strcmp(g_lc.player_id, m.player_id) == 0) {
            g_lc.local_ready = m.ready;
            g_lc.join.local_slot = m.seat;
            g_lc.join.local_spectator = spectator;
        }
        ++at;
    }
    return at;
}

}  // namespace

// Ready and spectator state are cleared first, because they are set again only if this player is
// found. local_slot is not cleared and keeps its last value otherwise.
int parse_slots_array(const char* text) {
    g_lc.member_count = 0;
    g_lc.local_ready = 0;
    g_lc.join.local_spectator = 0;
    PsxLobbyJoinInfo& j = g_lc.join;
    // Settings missing from the message keep their earlier values, except host_spectates, which
    // falls back to 0.
    j.allow_spectators = json_get_bool(text, "allow_spectators", j.allow_spectators);
    j.max_spectators = json_get_int(text, "max_spectators", j.max_spectators);
    j.spectator_count = json_get_int(text, "spectator_count", j.spectator_count);
    j.spectator_relay_base = json_get_int(text, "spectator_relay_base", j.spectator_relay_base);
    j.host_spectates = json_get_bool(text, "host_spectates", 0);
    j.spectator_slot_base = json_get_int(text, "spectator_slot_base", j.spectator_slot_base > 0 ? j.spectator_slot_base : 64);
    // The seated count is where spectators begin: with two seated players the first spectator gets
    // index 2.
    const int seated = parse_seat_array(text, "slots", 0, 0);
    g_lc.member_count = parse_seat_array(text, "spectators", 1, seated);
    return g_lc.member_count;
}
