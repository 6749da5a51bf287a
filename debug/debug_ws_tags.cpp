// The widescreen commands on GPU command tags: tag statistics, the native-wide HUD mode for
// tagged rectangles, the ordering-table UI groups, the primitive census and the backdrop stretch
// settings with the stretch debug modes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/debug_hooks.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/widescreen_sites.h"
#include "psx/widescreen_tags.h"
#include "render/opengl_renderer.h"

namespace {
// Each handler answers one debug-server command about widescreen state: it reads optional fields
// from the request's JSON line, calls into the renderer or sets its globals, and sends a reply
// that carries the request id. Integer fields default to -1, so a negative value and an absent
// field mean the same thing. The handlers keep no state of their own, and their replies report the
// values held after the change. The two helpers above them write one statistics object and read an
// optional hexadecimal field.
void stats_object(char* out, size_t size, const WsTagStats& s) {
    std::snprintf(out, size,
                  "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
                  "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                  static_cast<unsigned long long>(s.calls), static_cast<unsigned long long>(s.rejected),
                  static_cast<unsigned long long>(s.hits), static_cast<unsigned long long>(s.stale),
                  static_cast<unsigned long long>(s.guard_mismatches), s.last_tag_frame, s.last_hit_frame);
}

// The string read into text only proves that the key is present; the number comes from
// debug_get_hex. When the key is absent, *out stays untouched, which lets a caller tell "not
// given" from zero.
bool hex_field(const char* line, const char* key, uint32_t* out) {
    char text[40];
    if (!json_get_str(line, key, text, sizeof(text))) return false;
    return debug_get_hex(line, key, out);
}
}  // namespace

void cmd_ws_tag_stats(int id, const char*) {
    WsTagStats hud{}, background{}, hud_roles{}, world_roles{};
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&hud_roles, &world_roles);
    // Each object needs at most 220 characters: 100 of fixed text, five 64-bit counts of up to 20
    // digits and two 32-bit frame numbers of up to 10.
    char a[256], b[256], c[256], d[256];
    stats_object(a, sizeof(a), hud);
    stats_object(b, sizeof(b), background);
    stats_object(c, sizeof(c), hud_roles);
    stats_object(d, sizeof(d), world_roles);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s,\"hud_roles\":%s,\"world_roles\":%s,"
        "\"sibling_ot_hint\":\"0x%08X\"}",
        id, static_cast<unsigned long long>(debug_frame_count()), a, b, c, d, psx_qo_sibling_ot_hint());
}

void cmd_ws_hud_mode(int id, const char* line) {
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    // The reply reads the mode back through the getter, so it shows what the renderer now holds
    // rather than echoing the request.
    gpu_ws_set_nw_hud_tag_rects(tag_rects);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, gpu_ws_nw_hud_tag_rects());
}

void cmd_ws_ui_groups(int id, const char*) {
    constexpr int kSize = 524288;
    char* buf = static_cast<char*>(std::malloc(kSize));
    if (!buf) return debug_reply_error(id, "alloc failed");
    // The text is pasted between a comma and the closing brace below, so it has to consist of
    // object members without braces of their own.
    psx_ws_ui_groups_json(buf, kSize);
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + buf + "}";
    std::free(buf);
    debug_server_send_line(reply.c_str());
}

// This command has two forms. An action of "on" or "off" switches the census and returns; any
// other action, or none, falls through to the dump form, which needs both start and end.
void cmd_ws_census(int id, const char* line) {
    char action[16];
    if (json_get_str(line, "action", action, sizeof(action)) &&
        (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        const int on = gpu_ws_census_set(std::strcmp(action, "on") == 0);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              static_cast<unsigned long long>(gpu_ws_census_seq()));
        return;
    }
    const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
    // Zero is a valid bound; only a negative or absent one is refused.
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    std::string path, target;
    // target is the name that is opened, while path is the one reported to the client.
    if (!debug_request_file(id, line, "out", ".csv", "psx_census.csv", path, target)) return;
    const int rows = gpu_ws_census_dump(static_cast<uint32_t>(start), static_cast<uint32_t>(end), target.c_str());
    // Zero rows is a success with an empty range; only a negative count means failure.
    if (rows < 0) return debug_reply_error(id, "census dump: cannot open file");
    char escaped[2100];
    json_escape_string(escaped, sizeof(escaped), path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                          static_cast<unsigned long long>(gpu_ws_census_seq()));
}

void cmd_ws_backdrop_stretch(int id, const char* line) {
    // The software renderer keeps its own count of the last frame.
    uint32_t applied = g_bdg_applied, prims = g_bdg_prims;
    if (gr_backend() == 0) sw_backdrop_gate_counts(&applied, &prims);
    // The two counts above are read before the settings change, so a reply can pair new settings
    // with counts from a frame drawn under the old ones.
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
    // Each setting is optional and zero counts as given: on=0 switches the stretch off, while a
    // request with no fields is a pure query.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%u,\"prims\":%u,"
        "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\","
        "\"src_hi\":\"%08x\"}}",
        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode, applied, prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo, g_ws_backdrop_hi, g_bdg_src_lo,
        g_bdg_src_hi);
}

void cmd_ws_dbg_stretch(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
    // Giving a mode, even 0, also turns the stretch on and forces phase mode 1, which overrides
    // what cmd_ws_backdrop_stretch set. The percentage is the same variable in both commands.
    if (mode >= 0) {
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    // The mask drops the three segment bits, leaving a physical address: 0x80012340 becomes
    // 0x00012340. Both bounds must be in this form to be comparable.
    if (hex_field(line, "lo", &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_field(line, "hi", &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    if (hex_field(line, "clut", &v)) g_dbg_clut = static_cast<uint16_t>(v);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%04x\","
        "\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
        id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
        g_dbg_match_tagged, g_bdg_applied);
}
