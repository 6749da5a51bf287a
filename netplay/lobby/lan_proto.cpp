/*
 * Builds and reads the line-based texts that LAN hosts and guests exchange. Fields are known by
 * their line position alone, so a formatter and its parser must change together, and new fields
 * belong at the end. The parsers cut the text with one shared splitter that also reports whether a
 * line was finished, which lets them tell a truncated datagram from a complete one. UPDATE parsers
 * fill a copy and store it on success, so a rejected text leaves the caller's state as it was. The
 * BIOS and memory-card tables by seat feed the richer UPDATE texts.
 */
#include "netplay/lobby/lan_proto.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_bios_settle.h"
#include "platform/clock.h"

// A seat nobody has reported on counts as unknown, preferring OpenBIOS and able to run only that.
ZqLanSlotBios g_lnch_lan_slot_bios[8] = {{0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0},
                                         {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}, {0, 1, 1, 0, 0}};
ZqLanSlotMemcard g_lnch_lan_slot_memcard[8] = {};
int32_t g_lnch_memcard_offer[3] = {0, 0, 0};

namespace {
// Null until a refresh is registered; refreshing then does nothing.
void (*s_refresh_bios_offer)() = nullptr;
}  // namespace

void zq_np_lan_set_bios_offer_refresh(void (*refresh)()) { s_refresh_bios_offer = refresh; }

void zq_np_lan_refresh_bios_offer() {
    if (s_refresh_bios_offer) s_refresh_bios_offer();
}

uint32_t zq_np_lan_broadcast_addr() {
    const char* text = std::getenv("PSX_NET_LAN_BROADCAST");
    in_addr a{};
    // inet_pton takes only numeric IPv4 text, so a host name or a malformed value falls through to
    // the general broadcast address.
    if (text && *text && inet_pton(AF_INET, text, &a) == 1) return a.s_addr;
    return htonl(INADDR_BROADCAST);
}

int zq_np_lan_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

bool zq_np_lan_is(const char* data, size_t len, const char* prefix) {
    // The length is compared first, so a datagram shorter than the prefix is never read past its
    // end.
    const size_t n = std::strlen(prefix);
    return data && len >= n && std::memcmp(data, prefix, n) == 0;
}

std::string zq_np_lan_format_player_id(const uint8_t b[16]) {
    char id[40];
    std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return id;
}

std::string zq_np_lan_local_player_id() {
    // The id has to stay the same for the whole run, because the host recognises a repeated JOIN
    // by it. An id already set wins, then the lobby server's, then a generated one.
    if (!g_lnch_lan_player_id.empty()) return g_lnch_lan_player_id;
    const char* server = psx_lobby_player_id();
    if (server && *server) {
        g_lnch_lan_player_id = server;
        return g_lnch_lan_player_id;
    }
    static int anchor;
    uint64_t x = static_cast<uint64_t>(static_cast<uint32_t>(platform::mono_ms())) ^ (platform::mono_ns() << 17) ^
                 (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&anchor)) << 32);
    uint8_t bytes[16];
    for (uint8_t& b : bytes) {
        x = x * 6364136223846793005ull + 1;
        // The top byte is taken because the low bits of such a multiply-and-add generator repeat
        // after short periods.
        b = static_cast<uint8_t>(x >> 56);
    }
    g_lnch_lan_player_id = zq_np_lan_format_player_id(bytes);
    return g_lnch_lan_player_id;
}

bool zq_np_lan_endpoint_host(const std::string& endpoint, std::string* host) {
    // The last colon divides host and port. Text without a colon is all host, and ":7777" has no
    // host and is refused.
    const size_t colon = endpoint.rfind(':');
    const std::string h = colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
    if (h.empty() || h.size() > 63) return false;
    if (host) *host = h;
    return true;
}

int zq_np_lan_endpoint_port(const std::string& endpoint) {
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos) return 7777;
    const int port = std::atoi(endpoint.c_str() + colon + 1);
    // Text that is no number reads as 0, so it ends at the default like an out-of-range port:
    // "host:70000" gives 7777.
    return port >= 1 && port <= 65535 ? port : 7777;
}

int zq_np_lan_seated_count(const ZqLanLobbyState& s) {
    int n = 0;
    // A seat counts as taken by its name, not its id; the host's own seat is included.
    for (int i = 0; i < s.slot_count && i < 8; ++i)
        if (!s.slot_names[i].empty()) ++n;
    return n;
}

void zq_np_lan_format_beacon(const ZqLanLobbyState& s, char* buf, size_t size) {
    // Ten lines follow the heading, in the order zq_np_lan_parse_beacon indexes them from 0 to 9.
    // Delay and prediction are clamped to the ranges the parser applies, and session 0 goes out as
    // 1.
    std::snprintf(buf, size, "SARN1 BEACON\n%s\n%s\n%s\n%d\n%d\n%d\n%u\n%d\n%d\n%d\n",
                  s.room_name.empty() ? "LAN Lobby" : s.room_name.c_str(),
                  s.game_name.empty() ? "PSX" : s.game_name.c_str(), s.host_endpoint.c_str(), zq_np_lan_seated_count(s),
                  s.slot_count < 2 ? 2 : s.slot_count, s.password.empty() ? 0 : 1,
                  unsigned(s.session_id == 0 ? 1u : s.session_id), zq_np_lan_clamp(g_lnch_lobby_input_delay, 2, 20),
                  zq_np_lan_clamp(g_lnch_lobby_input_prediction, 2, 16), g_lnch_rollback ? 1 : 0);
}

int zq_np_lan_split(const char* text, std::string* lines, bool* complete, int max) {
    // "a\nb" gives two lines, the second marked incomplete; "a\n" gives one. Null or empty text
    // gives 0, entries past the returned count are left untouched, and text beyond max lines is
    // dropped.
    int n = 0;
    const char* p = text;
    while (p && *p && n < max) {
        const char* lf = std::strchr(p, '\n');
        if (!lf) {
            lines[n] = p;
            complete[n++] = false;
            break;
        }
        lines[n].assign(p, size_t(lf - p));
        complete[n++] = true;
        p = lf + 1;
    }
    return n;
}

bool zq_np_lan_parse_beacon(const char* body, const char* from_address, ZqLanRoom* room) {
    std::string l[10];
    bool c[10] = {};
    const int n = zq_np_lan_split(body, l, c, 10);
    int complete = 0;
    for (int i = 0; i < n; ++i)
        if (c[i]) ++complete;
    // Six finished lines, up to the password flag, are required. The session and the three play
    // settings may be missing and then get the defaults below: session 1, delay 6, prediction 10,
    // rollback on.
    if (complete < 6) return false;
    *room = ZqLanRoom{};
    auto has = [&](int i) { return i < n && c[i]; };
    // Only the port of the announced endpoint is kept when the sender's address is known: "x:7780"
    // becomes that address with port 7780.
    const int port = zq_np_lan_endpoint_port(l[2]);
    if (from_address && *from_address)
        std::snprintf(room->endpoint, sizeof room->endpoint, "%s:%d", from_address, port);
    else
        std::snprintf(room->endpoint, sizeof room->endpoint, "%s", l[2].c_str());
    std::snprintf(room->room_name, sizeof room->room_name, "%s", l[0].c_str());
    std::snprintf(room->game_name, sizeof room->game_name, "%s", l[1].c_str());
    room->members = has(3) ? std::atoi(l[3].c_str()) : 0;
    room->max_slots = has(4) ? zq_np_lan_clamp(std::atoi(l[4].c_str()), 2, 8) : 2;
    room->has_password = has(5) && std::atoi(l[5].c_str()) != 0 ? 1 : 0;
    const unsigned long sid = has(6) ? std::strtoul(l[6].c_str(), nullptr, 10) : 1;
    room->session_id = sid == 0 ? 1u : uint32_t(sid);
    room->input_delay = has(7) ? zq_np_lan_clamp(std::atoi(l[7].c_str()), 2, 20) : 6;
    room->input_prediction = has(8) ? zq_np_lan_clamp(std::atoi(l[8].c_str()), 2, 16) : 10;
    room->rollback = has(9) ? (std::atoi(l[9].c_str()) != 0 ? 1 : 0) : 1;
    return true;
}

void zq_np_append_lan_bios_join(char* buf, size_t size, size_t* len) {
    // Refreshed first so that the JOIN carries the current offer. Without a valid offer the lines
    // say "openbios", 1, 0 and an empty checksum.
    zq_np_lan_refresh_bios_offer();
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    const bool valid = offer && offer->valid;
    char crc[16] = "";
    if (valid && offer->can_scph1001) netplay_bios_format_crc(offer->retail_crc, crc, sizeof crc);
    char groups[4][160];
    std::snprintf(groups[0], sizeof groups[0], "%s\n%d\n%d\n",
                  valid && !offer->prefer_openbios ? "scph1001" : "openbios", valid ? (offer->can_openbios ? 1 : 0) : 1,
                  valid ? (offer->can_scph1001 ? 1 : 0) : 0);
    std::snprintf(groups[1], sizeof groups[1], "%d\n%d\n", g_lnch_memcard_offer[1] ? 1 : 0,
                  g_lnch_memcard_offer[2] ? 1 : 0);
    std::snprintf(groups[2], sizeof groups[2], "%s\n", crc);
    std::snprintf(groups[3], sizeof groups[3], "%s\n%s\n", psx_lobby_game_version(), zq_np_lan_game_name().c_str());
    for (const char* g : groups) {
        const size_t n = std::strlen(g);
        // Stops at the first group that does not fit instead of trying the later ones: the host
        // reads these lines by position, and a gap would shift what follows. The >= leaves a byte
        // for the terminator.
        if (*len + n >= size) return;
        std::memcpy(buf + *len, g, n + 1);
        *len += n;
    }
}

std::string zq_np_lan_format_update(int generation, const ZqLanLobbyState& s) {
    const size_t cap = generation == 3 ? 1536 : generation == 4 ? 2048 : 2304;
    // No further seat is begun once the text is longer than this. A seat begun below it may still
    // be cut at cap - 1 bytes, for generation 3 at 1535.
    const size_t limit = generation == 3 ? 1407 : generation == 4 ? 1887 : 2127;
    std::string out;
    char head[160];
    std::snprintf(head, sizeof head, "SARN%d UPDATE\n%d\n%d\n%d\n%u\n", generation, s.slot_count, s.host_slot,
                  s.started ? 1 : 0, unsigned(s.session_id == 0 ? 1u : s.session_id));
    out = head;
    // This fifth heading line exists in generation 5 alone, so its seats start one line later.
    if (generation == 5) out += g_lnch_guest_memcard ? "1\n" : "0\n";
    for (int i = 0; i < s.slot_count && i < 8; ++i) {
        if (out.size() < 1 || out.size() > limit) break;
        std::string seat = s.slot_ids[i] + "\n" + s.slot_names[i] + "\n";
        // A seat takes two lines in generation 3, six in generation 4 and nine in generation 5.
        if (generation >= 4) {
            const ZqLanSlotBios& b = g_lnch_lan_slot_bios[i];
            char flags[64];
            std::snprintf(flags, sizeof flags, "%d\n%d\n%d\n%d\n", b.known ? 1 : 0, b.prefer_openbios ? 1 : 0,
                          b.can_openbios ? 1 : 0, b.can_scph1001 ? 1 : 0);
            seat += flags;
        }
        if (generation == 5) {
            const ZqLanSlotMemcard& m = g_lnch_lan_slot_memcard[i];
            char flags[48];
            std::snprintf(flags, sizeof flags, "%d\n%d\n%d\n", m.offered ? 1 : 0, m.has_card ? 1 : 0, m.share ? 1 : 0);
            seat += flags;
        }
        // Cannot underflow: the size is at most limit here, which is below cap - 1.
        const size_t room = cap - 1 - out.size();
        out += seat.substr(0, room);
    }
    return out;
}

namespace {

int parse_update_header(const std::string* l, const bool* c, int n, ZqLanLobbyState* s) {
    if (n < 4 || !c[0] || !c[1] || !c[2] || !c[3]) return -1;
    s->slot_count = zq_np_lan_clamp(std::atoi(l[0].c_str()), 2, 8);
    s->host_slot = std::atoi(l[1].c_str());
    // Checked after the seat count is clamped, so the host's seat is always one of the room's.
    if (s->host_slot < 0 || s->host_slot >= s->slot_count) s->host_slot = 0;
    s->started = std::atoi(l[2].c_str()) != 0;
    const unsigned long sid = std::strtoul(l[3].c_str(), nullptr, 10);
    s->session_id = sid == 0 ? 1u : uint32_t(sid);
    // All eight seats are emptied, so one the text does not list cannot keep a player from the
    // previous UPDATE.
    for (int i = 0; i < 8; ++i) {
        s->slot_names[i].clear();
        s->slot_ids[i].clear();
    }
    return 0;
}

}  // namespace

int zq_np_lan_parse_sarn2_update(char* body, ZqLanLobbyState* s) {
    std::string l[12];
    bool c[12] = {};
    const int n = zq_np_lan_split(body, l, c, 12);
    ZqLanLobbyState t = *s;
    if (parse_update_header(l, c, n, &t) != 0) return -1;
    // This generation carries names without ids; the ids stay empty after the header parse.
    for (int i = 0; i < t.slot_count && 4 + i < n; ++i) t.slot_names[i] = l[4 + i];
    zq_np_lan_sync_legacy_names(t);
    *s = t;
    return 0;
}

int zq_np_lan_parse_sarn3_update(char* body, ZqLanLobbyState* s) {
    std::string l[21];
    bool c[21] = {};
    const int n = zq_np_lan_split(body, l, c, 21);
    ZqLanLobbyState t = *s;
    if (parse_update_header(l, c, n, &t) != 0) return -1;
    for (int i = 0; i < t.slot_count; ++i) {
        const int at = 4 + 2 * i;
        if (at >= n) break;
        if (!c[at]) return -1;
        t.slot_ids[i] = l[at];
        if (at + 1 < n) t.slot_names[i] = l[at + 1];
    }
    zq_np_lan_sync_legacy_names(t);
    *s = t;
    return 0;
}
