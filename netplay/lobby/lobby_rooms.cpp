// Who the player is, the lobby list, and the room requests: create, join, leave, kick, move,
// ready and start, with the room getters.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "mods/mod_netplay.h"
#include "netplay/lobby/lobby_ice.h"
#include "netplay/lobby/lobby_internal.h"
#include "netplay/lobby/lobby_reach.h"
#include "netplay/netplay_bios_settle.h"
#include "netplay/qnet/qnet_fallbacks.h"

namespace {

int s_allow_spectators_pref = 0;
// Set by psx_lobby_request_list() and used up by the next list that is complete, not by its
// earlier pages, so one refresh by the player gives one full measuring run.
bool s_measure_all_lobbies = false;
// One buffer serves hello, create, join and start, so each text has to be queued before the next
// one is built.
char s_message[kLobbyMaxMessage + 2];
// The caps as a JSON fragment for the end of a create or start message. It is set to an empty
// string first, so a request without caps adds nothing there.
char s_caps_member[9616];

// The game version as the title's netplay profile sees it: null for a profile without one.
const char* profile_version(bool* has_profile) {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    *has_profile = p != nullptr;
    return p ? p->version : nullptr;
}

// Until a room gives a base, 64 is used, which makes 64 to 67 the four spectator slots.
int spectator_base() { return g_lc.join.spectator_slot_base > 0 ? g_lc.join.spectator_slot_base : 64; }

bool is_spectator_slot(int slot) { return slot >= spectator_base() && slot < spectator_base() + 4; }

bool connected() { return psx_lobby_connected() != 0; }

// Queues a built message and writes when open: -1 when the message is too long or the queue full.
int queue_checked(const char* text) {
    // Both tests come before queue_send(), so -1 means that nothing was queued and the callers can
    // give up without undoing a message.
    if (std::strlen(text) > kLobbyMaxMessage || g_lc.queue_count >= kLobbyQueueSlots) return -1;
    queue_send(text);
    return 0;
}

// Drops the room on the client at once, without waiting for a reply. The cleared in_lobby is also
// what makes host_relay_step() leave the relay and beacon_step() close the publisher on the next
// pump.
void stop_room_locally() {
    lobby_ice_discard_handover();
    g_lc.launch_started = 0;
    lobby_rtt_close_waiting_room();
    g_lc.member_count = g_lc.local_ready = g_lc.all_ready = g_lc.launch_pending = 0;
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    g_lc.advert_state = 0;
    g_lc.advert_deadline_ms = 0;
    g_lc.in_lobby = g_lc.is_host = 0;
    g_lc.host_player_id[0] = '\0';
    lobby_default_match_caps(&g_lc.caps);
    // -1 stands for "not measured"; a 0 here would read as a real round trip.
    for (int& r : g_lc.member_rtt) r = -1;
}

const char* flag(int v) { return v ? "true" : "false"; }

}  // namespace

// Never gives null or an empty text. A profile outranks the version from
// psx_lobby_set_game_identity(), and a profile without a version gives "dev", which the list code
// takes as "any version".
const char* lobby_effective_version() {
    bool has_profile = false;
    const char* v = profile_version(&has_profile);
    if (has_profile) return v && *v ? v : "dev";
    return g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
}

void queue_hello() {
    char name[136], game[136];
    json_escape(g_lc.display_name, name, sizeof name);
    json_escape(g_lc.game_name, game, sizeof game);
    const char* session = qnet_account_session();
    static char token[2048];
    // The session member is left out altogether when there is no session, rather than sent empty.
    if (session && *session) {
        json_escape(session, token, sizeof token);
        std::snprintf(s_message, sizeof s_message, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\",\"session\":\"%s\"}",
                      name, game, token);
    } else {
        std::snprintf(s_message, sizeof s_message, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"}", name, game);
    }
    send_or_queue(s_message);
}

void queue_list_request(int offset) {
    char version[136], game[136];
    json_escape(lobby_effective_version(), version, sizeof version);
    json_escape(g_lc.game_name, game, sizeof game);
    char text[400];
    // "dev" leaves game_version out of the request, and read_lobby() skips its version test for
    // the same value. Both places must agree, or lobbies that were asked for would be dropped on
    // arrival.
    if (std::strcmp(version, "dev") == 0) {
        std::snprintf(text, sizeof text, game[0] ? "{\"op\":\"list\",\"game_name\":\"%s\"" : "{\"op\":\"list\"", game);
    } else if (game[0] || version[0]) {
        std::snprintf(text, sizeof text, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"", game,
                      version);
    } else {
        std::snprintf(text, sizeof text, "{\"op\":\"list\"");
    }
    // A later page of the list (the server's "lobbies_total" said there is more).
    const size_t n = std::strlen(text);
    // The text so far has no closing brace, so that either ending fits. An offset of 50 ends it
    // with ,"offset":50} and the first page ends with a plain brace.
    if (offset > 0)
        std::snprintf(text + n, sizeof text - n, ",\"offset\":%d}", offset);
    else
        std::snprintf(text + n, sizeof text - n, "}");
    // This only queues; the callers here follow it with flush_pending() to get it written.
    queue_send(text);
}

namespace {

// Calls take with each object of key's array until it answers false.
template <class Take>
void each_object(const char* text, const char* key, size_t limit, Take take) {
    // The buffer is reused for each object, so take has to copy what it wants to keep and must not
    // hold on to the pointer.
    static char obj[1536];
    for (const char* p = json_array_start(text, key); (p = json_next_object(p, obj, limit, sizeof obj));)
        if (!take(obj)) return;
}

// A lobby's LAN endpoints joined with "|" (at most 255 characters).
void joined_lan_endpoints(const PsxLobbyListEntry& e, char* out, size_t size) {
    size_t n = 0;
    out[0] = '\0';
    for (int i = 0; i < e.lan_endpoint_count && i < 4; ++i) {
        const int w = std::snprintf(out + n, size - n, "%s%s", i ? "|" : "", e.lan_endpoints[i]);
        // Four endpoints of at most 63 characters with three separators make 255, which with the
        // terminator just fills the callers' 256 bytes. The test stops the loop before n could
        // pass the end of a smaller buffer.
        if (w < 0 || size_t(w) >= size - n) break;
        n += size_t(w);
    }
}

// A lobby object of the list into an entry: false when it is for another game or version.
bool read_lobby(const char* o, PsxLobbyListEntry& e) {
    const char* version = lobby_effective_version();
    const bool any_version = std::strcmp(version, "dev") == 0;
    // The slot may still hold a rejected lobby or one from an earlier list, so it is wiped before
    // the members are read.
    e = PsxLobbyListEntry{};
    // A new entry starts unmeasured; lobby_apply_list() puts the old figure back if the lobby has
    // not changed.
    e.rtt_ms = -1;
    json_get_str(o, "lobby_id", e.id, sizeof e.id);
    json_get_str(o, "name", e.name, sizeof e.name);
    json_get_str(o, "game_name", e.game_name, sizeof e.game_name);
    json_get_str(o, "game_version", e.game_version, sizeof e.game_version);
    if (g_lc.game_name[0] && std::strcmp(g_lc.game_name, e.game_name) != 0) return false;
    // A lobby that names no version is kept whatever this client's version is, and is shown as
    // "dev".
    if (!e.game_version[0])
        lobby_copy_text(e.game_version, sizeof e.game_version, "dev");
    else if (!any_version && std::strcmp(e.game_version, version) != 0)
        return false;
    e.player_count = json_get_int(o, "player_count", 0);
    e.seat_count = json_get_int(o, "max_slots", 2);
    e.has_password = json_get_bool(o, "has_password");
    json_get_str(o, "host_country", e.host_country, sizeof e.host_country);
    e.allow_spectators = json_get_bool(o, "allow_spectators");
    e.max_spectators = json_get_int(o, "max_spectators", 0);
    e.spectator_count = json_get_int(o, "spectator_count", 0);
    json_get_str(o, "host_endpoint", e.host_endpoint, sizeof e.host_endpoint);
    // Takes the quoted strings between the key's '[' and the next ']' outside a string, and stops
    // after four. Anything else between them, such as commas and blanks, is stepped over.
    if (const char* lan = std::strstr(o, "\"lan_endpoints\"")) {
        const char* p = std::strchr(lan, '[');
        for (p = p ? p + 1 : nullptr; p && *p && *p != ']' && e.lan_endpoint_count < 4;) {
            if (*p != '"') {
                ++p;
                continue;
            }
            char one[64];
            size_t n = 0;
            // Reads to the closing quote even when the text is longer than 63 characters; only the
            // first 63 are stored.
            for (++p; *p && *p != '"'; ++p)
                if (n + 1 < sizeof one) one[n++] = *p;
            one[n] = '\0';
            // Steps over the closing quote, which the outer loop would otherwise take for the
            // start of another string.
            if (*p) ++p;
            // An empty string uses up none of the four places.
            if (n) lobby_copy_text(e.lan_endpoints[e.lan_endpoint_count++], 64, one);
        }
    }
    return true;
}

}  // namespace

// Handles one page of a list reply. The page at offset 0 restarts the staging and refills the
// online players, each accepted page adds its lobbies to staged, and the last one moves staged
// into g_lc.list. Until then the previous list stays in place.
void lobby_apply_list(const char* text) {
    // A server with more lobbies than one message holds sends them in pages ("offset" and
    // "lobbies_total"); the client asks for each next page and shows the list once it has them all.
    static PsxLobbyListEntry staged[kLobbyMaxListed];
    // staged_count counts the lobbies kept, staged_next the objects read. The server's offsets
    // include the lobbies that read_lobby() filters out: a first page of 50 with 10 rejected
    // leaves 40 staged, but the next request must ask for offset 50.
    static int staged_count = 0, staged_next = 0;
    const int offset = json_get_int(text, "offset", 0);
    // A server that sends no total gives -1, which is never above staged_next, so its first page
    // is taken as the whole list.
    const int total = json_get_int(text, "lobbies_total", -1);
    if (offset == 0) {
        staged_count = staged_next = 0;
        g_lc.online_count = 0;
        each_object(text, "players", 511, [&](const char* o) {
            if (g_lc.online_count >= 64) return false;
            // The player is written into the next free place, which counts only once online_count
            // goes up below. One that fails the test there is overwritten by the next.
            PsxLobbyOnlinePlayer& p = g_lc.online[g_lc.online_count];
            p = PsxLobbyOnlinePlayer{};
            json_get_str(o, "display_name", p.name, sizeof p.name);
            json_get_str(o, "country", p.country, sizeof p.country);
            json_get_str(o, "lobby_id", p.lobby_id, sizeof p.lobby_id);
            json_get_str(o, "lobby_name", p.lobby_name, sizeof p.lobby_name);
            p.hosting = json_get_bool(o, "hosting");
            json_get_str(o, "tag", p.tag, sizeof p.tag);
            json_get_str(o, "game_name", p.game_name, sizeof p.game_name);
            json_get_str(o, "account", p.account, sizeof p.account);
            p.in_lobby = p.lobby_id[0] != '\0';
            p.local = g_lc.display_name[0] && std::strcmp(p.name, g_lc.display_name) == 0;
            // A player is kept when named and either playing the same game or when one side's game
            // name is blank.
            if (p.name[0] && (!p.game_name[0] || !g_lc.game_name[0] || std::strcmp(p.game_name, g_lc.game_name) == 0))
                ++g_lc.online_count;
            return true;
        });
    } else if (offset != staged_next) {
        return;  // a page of an earlier request
    }
    int in_page = 0;
    each_object(text, "lobbies", 1535, [&](const char* o) {
        if (staged_count >= kLobbyMaxListed) return false;
        // Counted before the filter, so rejected lobbies still move the offset forward.
        ++in_page;
        if (read_lobby(o, staged[staged_count])) ++staged_count;
        return true;
    });
    staged_next = offset + in_page;
    // The test on in_page ends the paging when a page brings nothing. Without it a total that is
    // too high would make the client ask for the same offset again and again.
    if (total > staged_next && in_page > 0 && staged_count < kLobbyMaxListed) {
        queue_list_request(staged_next);
        flush_pending();
        return;
    }
    // Round-trip times survive a new list for unchanged lobbies; a refresh measures them all again,
    // each old figure showing until its new one arrives.
    struct Old {
        char id[40], host[64], lan[256];
        int rtt;
    };
    // The old entries are copied out first because the loop below overwrites g_lc.list in place,
    // possibly in another order.
    static Old old[kLobbyMaxListed];
    const int old_count = g_lc.list_count;
    for (int i = 0; i < old_count; ++i) {
        // These copies take 40 and 64 bytes, so the entry's id and host_endpoint fields must not
        // become shorter than that.
        std::memcpy(old[i].id, g_lc.list[i].id, sizeof old[i].id);
        std::memcpy(old[i].host, g_lc.list[i].host_endpoint, sizeof old[i].host);
        joined_lan_endpoints(g_lc.list[i], old[i].lan, sizeof old[i].lan);
        old[i].rtt = g_lc.list[i].rtt_ms;
    }
    const bool measure_all = s_measure_all_lobbies;
    s_measure_all_lobbies = false;
    for (int k = 0; k < staged_count; ++k) {
        PsxLobbyListEntry& e = g_lc.list[k];
        e = staged[k];
        char lan[256];
        joined_lan_endpoints(e, lan, sizeof lan);
        // Id, host endpoint and LAN endpoints must all match. A lobby with the same id whose host
        // endpoint has since changed keeps -1, because its old figure belongs to another path.
        for (int i = 0; i < old_count; ++i)
            if (!std::strcmp(old[i].id, e.id) && !std::strcmp(old[i].host, e.host_endpoint) && !std::strcmp(old[i].lan, lan))
                e.rtt_ms = old[i].rtt;
    }
    g_lc.list_count = staged_count;
    // This is the server's figure, or -1, so it can differ from list_count through the filter and
    // the limit on staged lobbies.
    g_lc.list_total = total;
    lobby_list_rtt_after_reply(measure_all);
}

extern "C" {

void psx_lobby_set_display_name(const char* name) {
    if (!name) return;
    char before[64];
    std::memcpy(before, g_lc.display_name, sizeof before);
    lobby_copy_text(g_lc.display_name, sizeof g_lc.display_name, name);
    // Compares the stored texts rather than the argument, since the copy is limited to the field's
    // size. Setting the same name again sends no second hello.
    if (psx_lobby_connected() && std::strcmp(before, g_lc.display_name) != 0) queue_hello();
}
const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_player_id() { return g_lc.player_id; }
const char* psx_lobby_host_player_id() { return g_lc.host_player_id; }

void psx_lobby_set_game_identity(const char* name, const char* version) {
    lobby_copy_text(g_lc.game_name, sizeof g_lc.game_name, name);
    lobby_copy_text(g_lc.game_version, sizeof g_lc.game_version, version && *version ? version : "0.1.1");
}

// Unlike lobby_effective_version(), this passes on the profile's own version, so a profile without
// one gives null and not "dev".
const char* psx_lobby_game_version() {
    bool has_profile = false;
    const char* v = profile_version(&has_profile);
    if (has_profile) return v;
    return g_lc.game_version[0] ? g_lc.game_version : "0.1.1";
}

// The old fingerprint is cleared first, so null, a length other than 64 or a character that is not
// a hex digit leaves it empty. The whole text is checked before any of it is stored, in lower
// case.
void psx_lobby_set_disc_fp(const char* fp) {
    g_lc.disc_fp[0] = '\0';
    if (!fp || std::strlen(fp) != 64) return;
    for (int i = 0; i < 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(fp[i]))) return;
    for (int i = 0; i < 64; ++i) g_lc.disc_fp[i] = char(std::tolower(static_cast<unsigned char>(fp[i])));
    g_lc.disc_fp[64] = '\0';
}
const char* psx_lobby_disc_fp() { return g_lc.disc_fp; }

void psx_lobby_request_list() {
    s_measure_all_lobbies = true;
    queue_list_request();
    flush_pending();
}
int psx_lobby_list_count() { return g_lc.list_count; }
int psx_lobby_list_get(int i, PsxLobbyListEntry* entry) {
    if (!entry || i < 0 || i >= g_lc.list_count) return 0;
    *entry = g_lc.list[i];
    return 1;
}

// 0 means that the request was queued, not that the room exists; in_lobby and is_host are not
// touched here.
int psx_lobby_create(const char* name, const char* game, const char* version, const char* password, const char* endpoint,
                     const PsxLobbyMatchCaps* caps) {
    if (!connected()) return -1;
    const char* g = game && *game ? game : g_lc.game_name[0] ? g_lc.game_name : "Game";
    bool has_profile = false;
    const char* pv = profile_version(&has_profile);
    char v[64];
    // The order is the profile, then the argument, then the stored version, then "0.1.1". A
    // profile's version thus wins over what the caller passes.
    lobby_copy_text(v, sizeof v, has_profile ? pv : version && *version ? version : g_lc.game_version[0] ? g_lc.game_version : "0.1.1");
    // The local copies keep the texts steady while psx_lobby_set_game_identity() writes g_lc,
    // since an argument may point into it, as the result of psx_lobby_game_version() can.
    char gname[64];
    lobby_copy_text(gname, sizeof gname, g);
    if (game && *game) psx_lobby_set_game_identity(gname, v);
    // Kept in g_lc because the relay, the STUN binds and the LAN beacon read the game port and
    // address from there. The default is the any-address, for which no LAN beacon is published.
    lobby_copy_text(g_lc.game_endpoint, sizeof g_lc.game_endpoint, endpoint && *endpoint ? endpoint : "0.0.0.0:7777");
    g_lc.join.error[0] = '\0';
    g_lc.need_mods_count = g_lc.need_mods_transfer = 0;
    s_caps_member[0] = '\0';
    const bool with_caps = caps && caps->valid;
    if (with_caps && !append_match_caps_json(s_caps_member, sizeof s_caps_member, caps)) return -1;
    char e_name[264], e_game[136], e_version[136], e_password[264], e_bind[136], e_display[136], e_fp[152];
    json_escape(name && *name ? name : "Lobby", e_name, sizeof e_name);
    json_escape(gname, e_game, sizeof e_game);
    json_escape(v, e_version, sizeof e_version);
    json_escape(password ? password : "", e_password, sizeof e_password);
    json_escape(g_lc.game_endpoint, e_bind, sizeof e_bind);
    json_escape(g_lc.display_name[0] ? g_lc.display_name : "Host", e_display, sizeof e_display);
    json_escape(g_lc.disc_fp, e_fp, sizeof e_fp);
    const int n = std::snprintf(s_message, sizeof s_message,
                                "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\",\"password\":\"%s\","
                                "\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\",\"display_name\":\"%s\",\"disc_fp\":\"%s\"%s}",
                                e_name, e_game, e_version, e_password, lobby_max_slots(), flag(s_allow_spectators_pref), e_bind,
                                e_display, e_fp, s_caps_member);
    // snprintf returns the length it wanted, so a message that was cut shows up as too long and is
    // refused instead of being sent incomplete.
    if (n < 0 || size_t(n) > kLobbyMaxMessage || queue_checked(s_message) != 0) return -1;
    // Taken over only once the message is queued, so a refused create leaves the current caps
    // alone.
    if (with_caps) g_lc.caps = *caps;
    flush_pending();
    return 0;
}

int psx_lobby_join(const char* id, const char* password, const char* guest_bind) {
    if (!connected() || !id) return -1;
    const char* v = lobby_effective_version();
    // The guest's default port differs from the host's 7777, so with the defaults both can bind on
    // one machine.
    lobby_copy_text(g_lc.game_endpoint, sizeof g_lc.game_endpoint, guest_bind && *guest_bind ? guest_bind : "0.0.0.0:7778");
    g_lc.join.error[0] = '\0';
    g_lc.need_mods_count = g_lc.need_mods_transfer = 0;
    static char offer[8960];
    offer[0] = '\0';
    // No valid offer, or one with no packages, joins without a mod_offer member. A count below 0
    // or above 12 refuses the join before anything is queued.
    if (g_lc.mod_offer.valid) {
        if (g_lc.mod_offer.count < 0 || g_lc.mod_offer.count > 12) return -1;
        if (g_lc.mod_offer.count > 0) {
            static char arr[8847];
            if (!append_mod_pkg_array(arr, sizeof arr, g_lc.mod_offer.pkgs, g_lc.mod_offer.count)) return -1;
            // The wrapper adds 22 characters to an array of at most 8846, so the 8868 at most fit
            // into offer.
            const int n = std::snprintf(offer, sizeof offer, ",\"mod_offer\":{\"pkgs\":%s}", arr);
            if (n < 0 || n > 8910) return -1;
        }
    }
    char e_id[88], e_password[264], e_bind[136], e_display[136], e_game[136], e_version[136], e_fp[152];
    json_escape(id, e_id, sizeof e_id);
    json_escape(password ? password : "", e_password, sizeof e_password);
    json_escape(g_lc.game_endpoint, e_bind, sizeof e_bind);
    json_escape(g_lc.display_name[0] ? g_lc.display_name : "Guest", e_display, sizeof e_display);
    json_escape(g_lc.game_name, e_game, sizeof e_game);
    json_escape(v, e_version, sizeof e_version);
    json_escape(g_lc.disc_fp, e_fp, sizeof e_fp);
    const int n = std::snprintf(s_message, sizeof s_message,
                                "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\",\"display_name\":\"%s\","
                                "\"game_name\":\"%s\",\"game_version\":\"%s\",\"disc_fp\":\"%s\"%s}",
                                e_id, e_password, e_bind, e_display, e_game, e_version, e_fp, offer);
    if (n < 0 || size_t(n) > kLobbyMaxMessage || queue_checked(s_message) != 0) return -1;
    flush_pending();
    return 0;
}

// Needs no connection and answers 0 in every case: the local room state goes whether or not the
// server can be told.
int psx_lobby_leave() {
    lobby_ice_discard_handover();
    // What this room's waiting fell back to says nothing of the next room's match.
    qnet_fallback_clear();
    send_or_queue("{\"op\":\"leave\"}");
    stop_room_locally();
    return 0;
}

int psx_lobby_in_lobby() { return g_lc.in_lobby; }
int psx_lobby_is_host() { return g_lc.is_host; }

// Only the host in a connected room may ask, and spectator slots count as seats too. The member
// list is not changed here.
int psx_lobby_kick(int seat) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host || !psx_lobby_seat_valid(seat)) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "{\"op\":\"kick\",\"slot\":%d}", seat);
    send_or_queue(text);
    return 0;
}

int psx_lobby_move_member(int from, int to) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    // Both ends may be player seats or spectator slots, so this can also ask to turn a player into
    // a spectator. Moving a seat onto itself is refused.
    if (!psx_lobby_seat_valid(from) || !psx_lobby_seat_valid(to) || from == to) return -1;
    char text[80];
    std::snprintf(text, sizeof text, "{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from, to);
    send_or_queue(text);
    return 0;
}

int psx_lobby_member_count() { return g_lc.member_count; }
int psx_lobby_member_get(int i, PsxLobbyMember* member) {
    if (!member || i < 0 || i >= g_lc.member_count) return 0;
    *member = g_lc.members[i];
    // Worked out on each call and put into the caller's copy, so the stored member's own link
    // value is not what callers see.
    member->link = lobby_ice_link_of(*member);
    return 1;
}
int psx_lobby_member_is_host(const PsxLobbyMember* member) {
    // Both ids must be filled in, as two empty ones would compare equal and make a member without
    // an id look like the host.
    return member && member->player_id[0] && g_lc.host_player_id[0] && !std::strcmp(member->player_id, g_lc.host_player_id);
}

int psx_lobby_set_allow_spectators(int flag_value) {
    // Used by the next psx_lobby_create(). The current room's setting is join.allow_spectators,
    // which this does not change.
    s_allow_spectators_pref = flag_value ? 1 : 0;
    return s_allow_spectators_pref;
}
int psx_lobby_allow_spectators_pref() { return s_allow_spectators_pref; }
int psx_lobby_allow_spectators() { return g_lc.in_lobby && g_lc.join.allow_spectators; }
int psx_lobby_max_spectators() { return g_lc.join.max_spectators; }
int psx_lobby_spectator_count() { return g_lc.join.spectator_count; }
int psx_lobby_local_is_spectator() { return g_lc.join.local_spectator; }
int psx_lobby_spectator_slot_base() { return spectator_base(); }
// With the default base, i = 2 gives slot 66, and an index outside 0 to 3 gives -1.
int psx_lobby_spectator_slot(int i) { return i >= 0 && i < 4 ? spectator_base() + i : -1; }
int psx_lobby_local_wire_slot() {
    const int slot = g_lc.join.local_slot;
    if (!g_lc.join.local_spectator || g_lc.join.spectator_relay_base <= 0 || !is_spectator_slot(slot)) return -1;
    // Keeps the spectator's place within the four and moves it to the relay's base: with a
    // spectator base of 64 and a relay base of 8, slot 66 becomes 10. Players, and spectators
    // without a relay base, get -1.
    return g_lc.join.spectator_relay_base + (slot - spectator_base());
}
// Seats 0 to 7 and the four spectator slots are valid; with the default base, 8 to 63 are not.
int psx_lobby_seat_valid(int slot) { return slot < 0 ? 0 : (slot <= 7 || is_spectator_slot(slot)) ? 1 : 0; }

int psx_lobby_ready_message(int ready, char* buffer, size_t size) {
    if (!buffer || !size) return -1;
    char memcard[96] = "";
    // The fragment brings its own leading comma, so it can be left empty in either message below
    // without breaking the JSON.
    if (g_lc.memcard.valid)
        std::snprintf(memcard, sizeof memcard, ",\"memcard_offer\":{\"v\":1,\"has_card\":%s,\"share\":%s}", flag(g_lc.memcard.has_card),
                      flag(g_lc.memcard.share));
    char text[600];
    int n;
    if (g_lc.bios.valid) {
        char crc[16] = "";
        // Without a usable scph1001 image the CRC is sent as an empty string.
        if (g_lc.bios.can_scph1001) netplay_bios_format_crc(g_lc.bios.retail_crc, crc, sizeof crc);
        n = std::snprintf(text, sizeof text,
                          "{\"op\":\"set_ready\",\"ready\":%s,\"bios_offer\":{\"v\":1,\"prefer\":\"%s\",\"can_openbios\":%s,"
                          "\"can_scph1001\":%s,\"retail_crc\":\"%s\"}%s}",
                          flag(ready), g_lc.bios.prefer_openbios ? "openbios" : "scph1001", flag(g_lc.bios.can_openbios),
                          flag(g_lc.bios.can_scph1001), crc, memcard);
    } else {
        n = std::snprintf(text, sizeof text, "{\"op\":\"set_ready\",\"ready\":%s%s}", flag(ready), memcard);
    }
    // The text is built in a local buffer and copied only when it fits whole, so a failure leaves
    // the caller's buffer untouched. 511 characters and the terminator just fill the 512 bytes of
    // psx_lobby_set_ready().
    if (n < 0 || n > 511 || size_t(n) + 1 > size) return -1;
    std::memcpy(buffer, text, size_t(n) + 1);
    return 0;
}

// The message carries the BIOS and memory card offers as they are at this moment. local_ready is
// not changed here.
int psx_lobby_set_ready(int ready) {
    if (!connected() || !g_lc.in_lobby) return -1;
    char text[512];
    if (psx_lobby_ready_message(ready, text, sizeof text) != 0) return -1;
    send_or_queue(text);
    return 0;
}
int psx_lobby_local_ready() { return g_lc.local_ready; }
// A host alone in the room is never "all ready", whatever the flag says.
int psx_lobby_all_ready() { return g_lc.all_ready && g_lc.in_lobby && g_lc.join.player_count > 1; }

int psx_lobby_request_start(const PsxLobbyMatchCaps* caps) {
    if (!connected() || !g_lc.in_lobby || !g_lc.is_host) return -1;
    static PsxLobbyMatchCaps copy;
    const bool with_caps = caps && caps->valid;
    s_caps_member[0] = '\0';
    if (with_caps) {
        // Works on a copy because the caller's caps are const and the BIOS and relay choices are
        // filled in below.
        copy = *caps;
        if (!copy.session_bios[0]) {
            char why[192];
            // A result of 1 refuses the start, with the reason stored as the lobby's error text.
            // Caps that already name a session BIOS skip this step.
            if (psx_lobby_settle_session_bios(copy.session_bios, sizeof copy.session_bios, &copy.session_bios_crc, why, sizeof why) == 1) {
                psx_lobby_set_last_error(why);
                return -1;
            }
        }
        // ICE carries the relay only when the caps want a relay, the player prefers ICE and it is
        // available. host_relay_step() then keeps its own relay off, since it requires
        // relay_via_ice to be 0.
        copy.relay_via_ice = copy.relay_host && lobby_relay_via_ice_pref() && psx_lobby_ice_available() ? 1 : 0;
        if (!append_match_caps_json(s_caps_member, sizeof s_caps_member, &copy)) return -1;
    }
    const int n = std::snprintf(s_message, sizeof s_message, "{\"op\":\"start\"%s}", s_caps_member);
    if (n < 0 || n > 9646 || queue_checked(s_message) != 0) return -1;
    // Stores the copy with the BIOS and relay choices made above, so the host's own steps use what
    // the message says.
    if (with_caps) g_lc.caps = copy;
    flush_pending();
    return 0;
}

// Only builds the text from the caps as given: it settles no BIOS, makes no relay choice and sends
// nothing. It uses its own member buffer, so a request in s_caps_member is not disturbed.
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buffer, size_t size) {
    if (!buffer || !size) return -1;
    buffer[0] = '\0';
    char member[9616] = "";
    if (caps && caps->valid && !append_match_caps_json(member, sizeof member, caps)) return -1;
    const int n = std::snprintf(buffer, size, "{\"op\":\"start\"%s}", member);
    if (n < 0 || size_t(n) + 1 > size) {
        // A text that did not fit would be cut JSON, so the buffer is emptied before the failure
        // is returned.
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int psx_lobby_launch_pending() { return g_lc.launch_pending; }
// While the room is still open, this lets the relay and beacon steps run again, as both hold back
// during a pending launch.
void psx_lobby_clear_launch_pending() { g_lc.launch_pending = 0; }
// The pointer leads to the live state, not a copy, so its contents change with later lobby calls.
const PsxLobbyJoinInfo* psx_lobby_join_info() { return &g_lc.join; }
void psx_lobby_set_last_error(const char* text) {
    std::memset(g_lc.join.error, 0, sizeof g_lc.join.error);
    std::snprintf(g_lc.join.error, sizeof g_lc.join.error, "%s", text ? text : "");
    g_lc.join.error_is_code = 0;
}

void psx_lobby_set_last_error_code(const char* code) {
    psx_lobby_set_last_error(code);
    // Has to come after the call above, which sets the flag to 0. A null or empty code clears both
    // the text and the flag.
    g_lc.join.error_is_code = code && *code ? 1 : 0;
}

}  // extern "C"
