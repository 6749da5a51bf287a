// The remaining runtime commands: plugin commands and the mods' counters, resident packs, the
// netplay status line, lockstep comparison, idle-loop skipping, the game options and the runtime
// menu with its disc tray.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "mods/mod_commands.h"
#include "mods/mod_counters.h"
#include "mods/resident_packs.h"
#include "netplay/netplay_session.h"
#include "psx/cycle_scale.h"
#include "psx/game_options_ram.h"
#include "psx/lockstep.h"

namespace {

// A plugin's reply as a JSON string body: quote and backslash escaped, line feed as \n, other
// control characters dropped, cut before the text would reach 2,045 characters.
std::string escape_reply(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        std::string piece;
        if (c == '"' || c == '\\')
            piece = {'\\', char(c)};
        else if (c == '\n')
            piece = "\\n";
        else if (c >= 0x20)
            piece = std::string(1, char(c));
        if (out.size() + piece.size() >= 2045) break;
        out += piece;
    }
    return out;
}

// A counter name: quote, backslash and control characters dropped, at most 94 characters.
std::string clean_name(const char* name) {
    std::string out;
    for (const char* p = name; *p && out.size() < 94; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != '"' && c != '\\' && c >= 0x20) out += char(c);
    }
    return out;
}

// Renders a service's text into a buffer that quadruples while the service reports that it does
// not fit; empty after the last try.
template <class Render>
std::string render_growing(size_t first, int tries, Render render) {
    size_t cap = first;
    for (int i = 0; i < tries; i++, cap *= 4) {
        std::vector<char> buf(cap);
        if (render(buf.data(), cap) > 0) return buf.data();
    }
    return {};
}

}  // namespace

void cmd_mod_cmd(int id, const char* line) {
    char name[64] = "", args[1024] = "";
    if (!json_get_str(line, "name", name, sizeof name) || !name[0]) return debug_reply_error(id, "name required");
    json_get_str(line, "args", args, sizeof args);
    if (!psx_mod_command_registered(name)) return debug_reply_error(id, "unknown mod command");
    char reply[1024] = "";
    const int result = psx_mod_run_command(name, args, reply, sizeof reply);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result,
                          escape_reply(reply).c_str());
}

void cmd_mod_counters(int id, const char*) {
    constexpr int kMax = 128;
    static char names[kMax][96];
    uint64_t counts[kMax], last[kMax], overflow = 0;
    const int registered = psx_mod_counters_snapshot(names, counts, last, kMax, &overflow);
    const int n = registered < kMax ? registered : kMax;
    const size_t cap = size_t(n) * 160 + 256;
    std::string out;
    try {
        out.reserve(cap);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    out =
        "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"frame\":" + std::to_string(s_frame_count) + ",\"counters\":[";
    const size_t tail = 64;  // the overflow member and the closing brackets
    for (int i = 0; i < n; i++) {
        char part[192];
        std::snprintf(part, sizeof part, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", i ? "," : "",
                      clean_name(names[i]).c_str(), static_cast<unsigned long long>(counts[i]),
                      static_cast<unsigned long long>(last[i]));
        if (out.size() + std::strlen(part) + tail > cap) break;
        out += part;
    }
    out += "],\"overflow\":" + std::to_string(overflow) + "}";
    debug_server_send_line(out.c_str());
}

void cmd_resident_status(int id, const char*) {
    const std::string packs = render_growing(4096, 6, psx_resident_status_json);
    if (packs.empty()) return debug_reply_error(id, "resident status too large");
    debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"packs\":" + packs + "}").c_str());
}

void cmd_resident_events(int id, const char* line) {
    int lo = json_get_int(line, "frame_lo", 0);
    if (lo < 0) lo = 0;
    const int hi = json_get_int(line, "frame_hi", -1);
    const int count = json_get_int(line, "count", 4096);
    if (count <= 0) return debug_reply_error(id, "count must be positive");
    const std::string events = render_growing(
        65536, 5, [&](char* buf, size_t cap) { return psx_resident_events_json(buf, cap, lo, hi, count); });
    if (events.empty()) return debug_reply_error(id, "resident events too large");
    // The service's object, its members placed after ok.
    const std::string members = events.size() >= 2 ? events.substr(1, events.size() - 2) : "";
    debug_server_send_line(
        ("{\"id\":" + std::to_string(id) + ",\"ok\":true" + (members.empty() ? "" : "," + members) + "}").c_str());
}

void cmd_netplay_status(int id, const char*) {
    char architecture[32] = "", stall[64] = "";
    int max_players = 0, players = 0;
    uint32_t tick = 0, desync_tick = 0;
    int32_t lead = 0;
    uint64_t local = 0, remote = 0;
    psx_netplay_diag_snapshot(architecture, sizeof architecture, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
    uint32_t differ_tick = 0;
    const int differ = psx_netplay_games_differ(&differ_tick);
    int desync = psx_netplay_input_desync(&desync_tick, &local, &remote) ? 1 : 0;
    if (!desync && differ) desync = 1, desync_tick = differ_tick;
    char arch_text[64], stall_text[128];
    json_escape_string(arch_text, sizeof arch_text, architecture);
    json_escape_string(stall_text, sizeof stall_text, stall);
    // The fall-backs this match showed its players, in order.
    std::string notices;
    for (int i = 0; i < psx_netplay_fallback_notice_count(); ++i) {
        char text[384];
        json_escape_string(text, sizeof text, psx_netplay_fallback_notice(i));
        notices += std::string(i ? ",\"" : "\"") + text + "\"";
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
        "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
        "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"games_differ\":%d,\"local_hash\":\"%016llx\","
        "\"remote_hash\":\"%016llx\",\"rtt_ms\":%u,\"notices\":[%s]}",
        id, psx_netplay_active() ? 1 : 0, psx_netplay_is_host() ? 1 : 0, psx_netplay_rollback_mode(), arch_text,
        max_players, players, tick, psx_netplay_resolved_through(), stall_text, lead, desync, desync_tick, differ,
        static_cast<unsigned long long>(local), static_cast<unsigned long long>(remote), psx_netplay_round_trip_ms(),
        notices.c_str());
}

namespace {

void lockstep_command(int id, const char* line, const char* key, void (*set_record_only)(int),
                      void (*set_window)(int, int), int (*verdict)(char*, int), int cap) {
    const int lo = json_get_int(line, "lo", -1), hi = json_get_int(line, "hi", -1);
    const int record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) set_record_only(record_only);
    if (lo >= 0 && hi >= 0) set_window(lo, hi);
    std::vector<char> buf(size_t(cap), '\0');
    verdict(buf.data(), cap);
    debug_server_send_line(
        ("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"" + key + "\":" + (buf[0] ? buf.data() : "{}") + "}")
            .c_str());
}

}  // namespace

void cmd_lockstep(int id, const char* line) {
    lockstep_command(id, line, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, 4096);
}

void cmd_lockstep_func(int id, const char* line) {
    lockstep_command(id, line, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json, 8192);
}

void cmd_idle_skip(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"poll_pass\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, int(g_idle_skip_enabled), psx_idle_note_reach() == 1 ? 1 : 0, static_cast<unsigned long long>(g_idle_skip_count),
        static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

void cmd_game_options(int id, const char*) {
    char go[3072] = "";
    game_options_debug_json(go, int(sizeof go));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go[0] ? go : "{}");
}

void cmd_runtime_menu(int id, const char* line) {
    char op[32] = "";
    json_get_str(line, "op", op, sizeof op);
    // Closing and navigating report no result of their own: without a menu they would answer ok
    // having done nothing.
    if (!psx_runtime_menu_model() && (!std::strcmp(op, "close") || !std::strcmp(op, "input")))
        return debug_reply_not_built(id, (std::string("runtime_menu ") + op).c_str());
    bool ok = true;
    if (!std::strcmp(op, "open"))
        ok = psx_runtime_menu_open() != 0;
    else if (!std::strcmp(op, "close"))
        psx_runtime_menu_close();
    else if (!std::strcmp(op, "select"))
        ok = psx_runtime_menu_select_disc(json_get_int(line, "n", 0)) != 0;
    else if (!std::strcmp(op, "insert"))
        ok = psx_runtime_menu_insert() != 0;
    else if (!std::strcmp(op, "input"))
        psx_runtime_menu_input(json_get_int(line, "button", -1), 0);
    else if (op[0] && std::strcmp(op, "status") != 0)
        ok = false;
    const DiscTrayEvent* ring = nullptr;
    const uint64_t events = psx_disc_tray_log(&ring);
    const int last = events && ring ? ring[(events - 1) % kDiscTrayLogEntries].result : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d,"
        "\"status\":\"%s\"}",
        id, ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false", psx_runtime_menu_selected_disc(),
        psx_disc_tray_mounted_disc(), static_cast<unsigned long long>(events), last, psx_runtime_menu_status());
}
