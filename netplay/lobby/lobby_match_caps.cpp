// The match caps object and mod package objects in both directions, the lobby's current caps, the
// host's caps update, the player's mod offer, the server's needed-mods list, and the lobby mod
// transfer, which this build does not offer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/lobby/lobby_internal.h"
#include "netplay/netplay_bios_settle.h"

namespace {

// Turns match caps and mod packages into JSON text and back, and holds the lobby's current caps
// and mod offer in g_lc. Writing goes from the package array to the "match_caps" member, which is
// then wrapped as an object of its own or as a "set_match_caps" message. Reading runs the other
// way, and one bad package spoils the whole list. Several functions build their text in static
// buffers, so they must not run on two threads at once.
int s_relay_host_pref = 0;
int s_relay_via_ice_pref = 0;

// Record fields are fixed arrays that may be filled to the last byte; this has to pass before a
// string function reads them.
bool terminated(const char* field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

// Empty text passes, so a caller that needs content tests for it separately.
bool in_set(const char* text, const char* extra) {
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum && !std::strchr(extra, c)) return false;
    }
    return true;
}

// Only id must be non-empty. The characters allowed in id, ver and feats need no JSON escaping,
// which is why append_mod_pkg_array writes those three as they are and escapes only the name;
// widening a set here breaks that.
bool pkg_valid(const PsxLobbyModPkg& p) {
    if (!terminated(p.id, sizeof p.id) || !terminated(p.ver, sizeof p.ver) || !terminated(p.name, sizeof p.name) ||
        !terminated(p.feats, sizeof p.feats))
        return false;
    return p.id[0] && in_set(p.id, "-./:_") && in_set(p.ver, "-./:_") && in_set(p.feats, "+,-./:=_~");
}

bool is_language_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// An empty string counts as hex, so callers that need a fingerprint also check its first character
// or its length.
bool all_hex(const char* s) {
    for (; *s; ++s)
        if (!std::strchr("0123456789abcdefABCDEF", *s)) return false;
    return true;
}

const char* flag(int v) { return v ? "true" : "false"; }

// One string value of a package object: 1 read, 0 absent, -1 rejected.
int pkg_string(const char* obj, const char* key, char* out, size_t width) {
    // An absent key leaves an empty string. parse_one_mod_pkg accepts that for ver, name and
    // feats, while an empty id fails later in pkg_valid.
    out[0] = '\0';
    char quoted[16];
    std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* k = std::strstr(obj, quoted);
    if (!k) return 0;
    const char* p = std::strchr(k + std::strlen(quoted), ':');
    if (!p) return -1;
    for (++p; *p == ' '; ++p) {
    }
    if (*p != '"') return -1;
    size_t n = 0;
    for (++p;; ++p) {
        char c = *p;
        if (!c) return -1;
        if (c == '"') break;
        if (static_cast<unsigned char>(c) < 0x20) return -1;
        if (c == '\\') {
            c = *++p;
            if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
            else if (c == 't') c = '\t';
            else if (c != '"' && c != '\\' && c != '/') return -1;
        }
        // Text that is too long is rejected, not cut, so a shortened id cannot pass for another
        // package. For the 32-byte ver, 31 characters fit and a 32nd fails.
        if (n + 1 >= width) return -1;
        out[n++] = c;
    }
    out[n] = '\0';
    return 1;
}

// Returns 0 or -1. "builtin" and "size" may be missing, which leaves size at 0, but a size that is
// present has to be a plain whole number.
int parse_one_mod_pkg(const char* obj, PsxLobbyModPkg* pkg) {
    *pkg = PsxLobbyModPkg{};
    if (obj[0] != '{') return -1;
    if (pkg_string(obj, "id", pkg->id, sizeof pkg->id) < 0 || pkg_string(obj, "ver", pkg->ver, sizeof pkg->ver) < 0 ||
        pkg_string(obj, "name", pkg->name, sizeof pkg->name) < 0 || pkg_string(obj, "feats", pkg->feats, sizeof pkg->feats) < 0)
        return -1;
    pkg->builtin = json_get_bool(obj, "builtin");
    if (const char* k = std::strstr(obj, "\"size\"")) {
        const char* p = std::strchr(k + 6, ':');
        if (!p) return -1;
        for (++p; *p == ' '; ++p) {
        }
        // strtoull would accept a sign and wrap "-1" to a huge value, so the first character must
        // be a digit.
        if (*p < '0' || *p > '9') return -1;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 10);
        // Numbers too big even for strtoull come back as its maximum, so they fail this 32-bit
        // limit as well.
        if (v > 0xFFFFFFFFull) return -1;
        while (*end == ' ') ++end;
        // The number has to end at the next member or the closing brace; "12.5" stops at the point
        // and is rejected.
        if (*end != ',' && *end != '}') return -1;
        pkg->size = uint32_t(v);
    }
    return pkg_valid(*pkg) ? 0 : -1;
}

}  // namespace

int lobby_relay_via_ice_pref() { return s_relay_via_ice_pref; }

// valid stays 0, so append_match_caps_json refuses these defaults until a caller sets it.
void lobby_default_match_caps(PsxLobbyMatchCaps* caps) {
    *caps = PsxLobbyMatchCaps{};
    caps->aspect_num = 4;
    caps->aspect_den = 3;
    caps->input_delay = 6;
    caps->input_prediction = 10;
    caps->guest_memcard = 1;
}

// Returns the length written, or 0 with out emptied when a package is invalid or the text does not
// fit. An empty list is a success: "[]", length 2.
size_t append_mod_pkg_array(char* out, size_t size, const PsxLobbyModPkg* pkgs, int count) {
    if (!out || !size) return 0;
    out[0] = '\0';
    // parse_mod_pkg_array_value refuses arrays longer than the same 8846 characters, so the two
    // limits must change together.
    const size_t limit = size - 1 < 8846 ? size - 1 : 8846;
    size_t n = 0;
    auto put = [&](const char* text) {
        const size_t len = std::strlen(text);
        if (n + len > limit) return false;
        // Copying len + 1 bytes brings the terminator along, so out is a complete string after
        // each piece.
        std::memcpy(out + n, text, len + 1);
        n += len;
        return true;
    };
    if (!put("[")) return 0;
    for (int i = 0; i < count; ++i) {
        if (!pkg_valid(pkgs[i])) {
            out[0] = '\0';
            return 0;
        }
        // The longest object fits: values of 95, 31, 135 and 383 characters plus 74 for the
        // punctuation, keys, flag and number make 718.
        char name[136], obj[800];
        json_escape(pkgs[i].name, name, sizeof name);
        std::snprintf(obj, sizeof obj, "%s{\"id\":\"%s\",\"ver\":\"%s\",\"name\":\"%s\",\"feats\":\"%s\",\"builtin\":%s,\"size\":%u}",
                      i ? "," : "", pkgs[i].id, pkgs[i].ver, name, pkgs[i].feats, flag(pkgs[i].builtin), pkgs[i].size);
        if (!put(obj)) {
            out[0] = '\0';
            return 0;
        }
    }
    if (!put("]")) {
        out[0] = '\0';
        return 0;
    }
    return n;
}

// Returns the package count, or -1. The first pass finds the bracket that closes the array, and
// the second reads the objects up to it. A failure midway leaves earlier entries filled in pkgs,
// so only the returned count says what may be used.
int parse_mod_pkg_array_value(const char* p, PsxLobbyModPkg* pkgs) {
    if (!p || *p != '[') return -1;
    int depth = 0;
    bool in_string = false;
    const char* end = nullptr;
    for (const char* q = p; *q; ++q) {
        if (in_string) {
            // Stepping over the escaped character keeps \" from ending the string; brackets inside
            // a name are then not counted.
            if (*q == '\\' && q[1]) ++q;
            else if (*q == '"') in_string = false;
        } else if (*q == '"') {
            in_string = true;
        } else if (*q == '[' || *q == '{') {
            ++depth;
        } else if ((*q == ']' || *q == '}') && --depth == 0) {
            end = q;
            break;
        }
    }
    if (!end || end - p + 1 > 8846) return -1;
    int count = 0;
    const char* q = p + 1;
    static char obj[736];
    for (;;) {
        while (*q == ' ' || *q == '\n' || *q == '\t' || *q == '\r') ++q;
        if (q == end) return count == 0 || q[-1] != ',' ? count : -1;
        // A thirteenth object fails the whole list, since pkgs has room for twelve.
        if (*q != '{' || count >= 12) return -1;
        const char* next = json_next_object(q, obj, 735, sizeof obj);
        if (!next || next > end || size_t(next - q) > 735 || parse_one_mod_pkg(obj, &pkgs[count]) != 0) return -1;
        ++count;
        q = next;
        while (*q == ' ') ++q;
        if (*q == ',') {
            ++q;
            while (*q == ' ') ++q;
            if (q == end) return -1;
        } else if (q != end) {
            return -1;
        }
    }
}

// No "mods" key, or null text, means no packages and gives 0; a key whose value is not an array
// gives -1.
int parse_mod_pkg_array(const char* text, PsxLobbyModPkg* pkgs) {
    const char* k = text ? std::strstr(text, "\"mods\"") : nullptr;
    if (!k) return 0;
    const char* p = std::strchr(k + 6, ':');
    if (!p) return -1;
    for (++p; *p == ' '; ++p) {
    }
    return parse_mod_pkg_array_value(p, pkgs);
}

// The text starts with a comma because it is placed after another member of the caller's object.
// Returns its length, or 0 with out empty when the caps cannot be written.
size_t append_match_caps_json(char* out, size_t size, const PsxLobbyMatchCaps* caps) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (size <= 7 || !caps || !caps->valid || !terminated(caps->language, sizeof caps->language) ||
        !terminated(caps->session_bios, sizeof caps->session_bios) || !terminated(caps->mod_plan_fp, sizeof caps->mod_plan_fp) ||
        caps->mod_count < 0 || caps->mod_count > 12)
        return 0;
    char language[16];
    size_t l = 0;
    // The language is cut at the first character outside the set, so "en US" is sent as "en"; if
    // nothing is left, "en" stands in.
    for (const char* p = caps->language; l < 15 && is_language_char(*p); ++p) language[l++] = *p;
    language[l] = '\0';
    if (!l) std::snprintf(language, sizeof language, "en");
    static char mods[8847], plan[8980];
    plan[0] = '\0';
    const bool fp_ok = caps->mod_plan_fp[0] && all_hex(caps->mod_plan_fp);
    // Fingerprint and package list are written together when either exists. With neither, both
    // keys are left out, which the parser reads as no mods.
    if (fp_ok || caps->mod_count > 0) {
        if (!append_mod_pkg_array(mods, sizeof mods, caps->mods, caps->mod_count)) return 0;
        const int n = std::snprintf(plan, sizeof plan, ",\"mod_plan_fp\":\"%s\",\"mods\":%s", fp_ok ? caps->mod_plan_fp : "", mods);
        if (n < 0 || n > 8974) return 0;
    }
    const bool scph = std::strcmp(caps->session_bios, "scph1001") == 0;
    // Only the two known BIOS names are sent, any other becomes empty, and the checksum goes only
    // with scph1001.
    const char* bios = scph || std::strcmp(caps->session_bios, "openbios") == 0 ? caps->session_bios : "";
    char crc[16] = "";
    if (scph) netplay_bios_format_crc(caps->session_bios_crc, crc, sizeof crc);
    // The ICE route depends on the local preference and on ICE being available at this moment;
    // caps->relay_via_ice is not consulted.
    const char* relay = !caps->relay_host ? ""
                        : s_relay_via_ice_pref && psx_lobby_ice_available() ? "\"relay\":\"host\",\"relay_via\":\"ice\","
                                                                             : "\"relay\":\"host\",";
    const int n = std::snprintf(
        out, size,
        ",\"match_caps\":{\"v\":1,\"aspect_num\":%d,\"aspect_den\":%d,\"turbo_loads\":%s,\"bios_hle\":%s,\"fast_boot\":%s,"
        "\"auto_skip_fmv\":%s,\"input_delay\":%d,\"input_prediction\":%d,%s\"force_input_relay\":%s,\"force_turn\":%s,"
        "\"rollback\":%s,\"multitap_analog\":%s,\"guest_memcard\":%s,\"guest_memcard_active\":%s,\"language\":\"%s\","
        "\"session_bios\":\"%s\",\"session_bios_crc\":\"%s\"%s}",
        caps->aspect_num, caps->aspect_den, flag(caps->turbo_loads), flag(caps->bios_hle), flag(caps->fast_boot),
        flag(caps->auto_skip_fmv), caps->input_delay, caps->input_prediction, relay, flag(caps->force_input_relay),
        flag(caps->force_turn), flag(caps->rollback), flag(caps->multitap_analog), flag(caps->guest_memcard),
        flag(caps->guest_memcard_active), language, bios, crc, plan);
    // snprintf returns the length it needed, so this detects cut text and empties out so that half
    // an object is not sent.
    if (n < 0 || size_t(n) + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    return size_t(n);
}

// Returns 1 and sets valid, or 0 when the mod list is bad. In that case the other fields are still
// filled in, so valid has to be checked before they are used.
int parse_match_caps_object(const char* text, PsxLobbyMatchCaps* caps) {
    lobby_default_match_caps(caps);
    caps->aspect_num = json_get_int(text, "aspect_num", 4);
    caps->aspect_den = json_get_int(text, "aspect_den", 3);
    const int delay = json_get_int(text, "input_delay", 6);
    // Out-of-range numbers are pulled to the nearest limit, not refused: a delay of 25 becomes 20,
    // and a prediction of 1 becomes 2.
    caps->input_delay = delay < 0 ? 0 : delay > 20 ? 20 : delay;
    const int prediction = json_get_int(text, "input_prediction", 10);
    caps->input_prediction = prediction < 2 ? 2 : prediction > 16 ? 16 : prediction;
    caps->turbo_loads = json_get_bool(text, "turbo_loads", 0);
    caps->bios_hle = json_get_bool(text, "bios_hle", 1);
    caps->fast_boot = json_get_bool(text, "fast_boot", 0);
    caps->auto_skip_fmv = json_get_bool(text, "auto_skip_fmv", 0);
    caps->force_input_relay = json_get_bool(text, "force_input_relay", 0);
    caps->force_turn = json_get_bool(text, "force_turn", 0);
    caps->rollback = json_get_bool(text, "rollback", 0);
    caps->multitap_analog = json_get_bool(text, "multitap_analog", 0);
    caps->guest_memcard = json_get_bool(text, "guest_memcard", 1);
    caps->guest_memcard_active = json_get_bool(text, "guest_memcard_active", 0);
    char word[16];
    caps->relay_host = json_get_str(text, "relay", word, sizeof word) && !std::strcmp(word, "host");
    caps->relay_via_ice = json_get_str(text, "relay_via", word, sizeof word) && !std::strcmp(word, "ice");
    json_get_str(text, "language", caps->language, sizeof caps->language);
    json_get_str(text, "session_bios", caps->session_bios, sizeof caps->session_bios);
    // An unknown BIOS name is cleared here, before the checksum step, which then leaves the
    // checksum at 0.
    if (std::strcmp(caps->session_bios, "openbios") && std::strcmp(caps->session_bios, "scph1001")) caps->session_bios[0] = '\0';
    json_get_str(text, "mod_plan_fp", caps->mod_plan_fp, sizeof caps->mod_plan_fp);
    if (!all_hex(caps->mod_plan_fp)) caps->mod_plan_fp[0] = '\0';
    char crc[16];
    caps->session_bios_crc = 0;
    if (!std::strcmp(caps->session_bios, "scph1001") && json_get_str(text, "session_bios_crc", crc, sizeof crc))
        caps->session_bios_crc = netplay_bios_parse_crc(crc);
    const int n = parse_mod_pkg_array(text, caps->mods);
    if (n < 0) {
        caps->mod_count = 0;
        caps->valid = 0;
        return 0;
    }
    caps->mod_count = n;
    caps->valid = 1;
    return 1;
}

extern "C" {

int psx_lobby_encode_match_caps(char* out, size_t size, const PsxLobbyMatchCaps* caps) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (size <= 15) return 0;
    static char member[9616];
    // The wrapper takes 7 characters, six before the member and one after. With size 100 the
    // member gets 93 bytes, so at most 92 characters, and the result is at most 99 plus the
    // terminator.
    const size_t room = size - 7 < sizeof member ? size - 7 : sizeof member;
    if (!append_match_caps_json(member, room, caps)) return 0;
    const int n = std::snprintf(out, size, "{\"v\":1%s}", member);
    if (n < 0 || size_t(n) + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

// Works on a local copy, so out is written only on success.
int psx_lobby_decode_match_caps(const char* json, PsxLobbyMatchCaps* out) {
    if (!json || !out) return 0;
    static char obj[9615];
    if (!json_extract_object(json, "match_caps", obj, sizeof obj)) return 0;
    PsxLobbyMatchCaps caps;
    if (!parse_match_caps_object(obj, &caps) || !caps.valid) return 0;
    // Stricter than parse_match_caps_object: a list with packages must come with a 64-character
    // fingerprint.
    if (caps.mod_count > 0 && std::strlen(caps.mod_plan_fp) != 64) return 0;
    *out = caps;
    return 1;
}

const PsxLobbyMatchCaps* psx_lobby_match_caps() { return &g_lc.caps; }

// Changes only the local record and sends nothing; psx_lobby_set_match_caps is the call that tells
// the server.
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps) {
    if (caps) g_lc.caps = *caps;
    else lobby_default_match_caps(&g_lc.caps);
}

// Only the host, inside a lobby, may send caps. All the checks, the free queue slot included, come
// before queue_send, so a -1 leaves g_lc.caps as it was.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps) {
    if (!psx_lobby_connected() || !g_lc.in_lobby || !g_lc.is_host || !caps || !caps->valid) return -1;
    static char member[9616], message[kLobbyMaxMessage + 2];
    if (!append_match_caps_json(member, sizeof member - 1, caps)) return -1;
    const int n = std::snprintf(message, sizeof message, "{\"op\":\"set_match_caps\"%s}", member);
    if (n < 0 || size_t(n) > kLobbyMaxMessage || g_lc.queue_count >= kLobbyQueueSlots) return -1;
    queue_send(message);
    // The new caps count as current at once, without waiting for the server's answer.
    g_lc.caps = *caps;
    flush_pending();
    return 0;
}

void psx_lobby_set_relay_host_pref(int flag_value) { s_relay_host_pref = flag_value ? 1 : 0; }
// Takes effect the next time caps are encoded; caps already sent are not sent again.
void psx_lobby_set_relay_via_ice_pref(int flag_value) { s_relay_via_ice_pref = flag_value ? 1 : 0; }

void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer) {
    if (!offer) {
        g_lc.mod_offer = PsxLobbyModOffer{};
        return;
    }
    g_lc.mod_offer = *offer;
    // The count is brought into 0 to 12 after the copy, so readers can use it as a loop bound over
    // the offer's packages.
    if (g_lc.mod_offer.count < 0) g_lc.mod_offer.count = 0;
    if (g_lc.mod_offer.count > 12) g_lc.mod_offer.count = 12;
}
const PsxLobbyModOffer* psx_lobby_mod_offer() { return g_lc.mod_offer.valid ? &g_lc.mod_offer : nullptr; }

int psx_lobby_need_mods_count() { return g_lc.need_mods_count; }
int psx_lobby_need_mods_get(int i, PsxLobbyModPkg* pkg) {
    if (!pkg || i < 0 || i >= g_lc.need_mods_count) return 0;
    *pkg = g_lc.need_mods[i];
    return 1;
}
// Fixed answers for a transfer that cannot begin: starting returns -1, there is no progress, and
// no failure is reported.
int psx_lobby_need_mods_can_transfer() { return 0; }
int psx_lobby_mod_xfer_start() { return -1; }
void psx_lobby_mod_xfer_cancel() {}
int psx_lobby_mod_xfer_progress() { return -1; }
int psx_lobby_mod_xfer_failed(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = '\0';
    return 0;
}

}  // extern "C"
