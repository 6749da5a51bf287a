/*
 * Keeps one LAN room as a plain text file, one value per line, that programs on the same machine
 * share. A network guest works on an in-memory mirror instead: g_lnch_remote_lan switches both the
 * general reader and the writer to it, while the list checks clear that flag for a moment to look
 * at the file itself. Reader and writer both run the record through zq_np_lan_sync_legacy_names,
 * which keeps the seat table and the older host and guest names in step. A room exists as long as
 * its host endpoint is not empty.
 */
#include "netplay/lobby/lan_state.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "launcher/contracts/launcher_netplay_table.h"
#include "netplay/lobby/lan_browse.h"
#include "netplay/netplay_lan_checks.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/input_file.h"
#include "platform/run_files.h"

bool g_lnch_hosting_lan = false;
bool g_lnch_joined_lan = false;
bool g_lnch_remote_lan = false;
ZqLanLobbyState g_lnch_remote_lan_state;
std::string g_lnch_lan_endpoint;
int32_t g_lnch_lan_my_slot = -1;
uint32_t g_lnch_lan_session_id = 1;
uint32_t g_lnch_lan_start_plan_session = 0;
std::string g_lnch_lan_player_id;
std::string g_lnch_netplay_game_name;

namespace {

std::string s_folder;

// readlink adds no terminator, so one byte of the buffer is held back for it. A failure gives an
// empty string, and zq_np_lan_file then falls back to the current folder.
std::string program_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    return std::filesystem::path(buf).parent_path().string();
}

// Reads with the remote flag cleared, so the file is read even by a network guest.
bool read_file_only(ZqLanLobbyState* out) {
    // The flag is global state that zq_np_read_lan_state looks at, so it is put back after a
    // failed read as well as a good one.
    const bool saved = g_lnch_remote_lan;
    g_lnch_remote_lan = false;
    const bool ok = zq_np_read_lan_state(out);
    g_lnch_remote_lan = saved;
    return ok;
}

}  // namespace

// The count wraps after about 49.7 days; elapsed time across the wrap comes out right only as an
// unsigned 32-bit difference.
uint32_t zq_np_lan_ticks() { return static_cast<uint32_t>(platform::mono_ms()); }

void zq_np_lan_set_folder(const std::string& folder) { s_folder = folder; }

std::string zq_np_lan_file() {
    // The data folder the player named, else the program's: never both.
    std::string dir = !s_folder.empty() ? s_folder : *platform::run_files_folder() ? platform::run_files_folder()
                                                                                   : program_folder();
    if (dir.empty()) dir = std::filesystem::current_path().string();
    return (std::filesystem::path(dir) / "netplay_lan_lobby.txt").string();
}

void zq_np_lan_sync_legacy_names(ZqLanLobbyState& s) {
    // The count is clamped before host_slot is checked against it, and both before any indexing:
    // slot_names holds 8 entries.
    if (s.slot_count < 2) s.slot_count = 2;
    if (s.slot_count > 8) s.slot_count = 8;
    if (s.host_slot < 0 || s.host_slot >= s.slot_count) s.host_slot = 0;
    // The seat table wins over host_name, which fills the host's seat only when that is blank.
    // With host_slot 1 and seats "A", "B", "C", host_name becomes "B" and guest_name "A", the
    // first named seat that is not the host's.
    if (!s.slot_names[s.host_slot].empty())
        s.host_name = s.slot_names[s.host_slot];
    else if (!s.host_name.empty())
        s.slot_names[s.host_slot] = s.host_name;
    s.guest_name.clear();
    for (int i = 0; i < s.slot_count; ++i)
        if (i != s.host_slot && !s.slot_names[i].empty()) {
            s.guest_name = s.slot_names[i];
            break;
        }
}

bool zq_np_read_lan_state(ZqLanLobbyState* out) {
    if (!out) return false;
    if (g_lnch_remote_lan) {
        *out = g_lnch_remote_lan_state;
        zq_np_lan_sync_legacy_names(*out);
        return !out->host_endpoint.empty();
    }
    // The file is ours, but its folder is the player's: a FIFO or a device there is no state.
    std::string text, why;
    if (!platform::read_input_file(zq_np_lan_file(), 65536, text, why)) return false;
    std::istringstream in(text);
    std::string lines[32];
    int n = 0;
    while (n < 32 && std::getline(in, lines[n])) {
        if (!lines[n].empty() && lines[n].back() == '\r') lines[n].pop_back();
        ++n;
    }
    ZqLanLobbyState s;
    // A line past the end gives null, so a short file leaves the remaining fields at their
    // defaults.
    auto line = [&](int i) -> const std::string* { return i < n ? &lines[i] : nullptr; };
    if (auto l = line(0)) s.room_name = *l;
    if (auto l = line(1)) s.game_name = *l;
    if (auto l = line(2)) s.host_endpoint = *l;
    if (auto l = line(3)) s.host_name = *l;
    if (auto l = line(4)) s.guest_name = *l;
    if (auto l = line(5)) s.started = *l == "1";
    if (auto l = line(6)) s.host_slot = std::max(0, std::atoi(l->c_str()));
    if (auto l = line(7)) s.password = *l;
    if (auto l = line(8)) {
        const unsigned long v = std::strtoul(l->c_str(), nullptr, 10);
        // Zero, which text without a number also yields, becomes 1; the writer applies the same
        // rule, so a session id of 0 does not pass through the file.
        s.session_id = v == 0 ? 1u : static_cast<uint32_t>(v);
    }
    if (n <= 9) {
        // The older two-player layout: the names sit in lines 4 and 5, placed by the host seat.
        const int host = s.host_slot == 1 ? 1 : 0;
        s.slot_names[host] = s.host_name;
        s.slot_names[1 - host] = s.guest_name;
    } else {
        const int count = std::atoi(lines[9].c_str());
        // A count outside 2 to 8 is ignored and the default of 2 stays, which also decides how
        // many name and id lines are taken below.
        if (count >= 2 && count <= 8) s.slot_count = count;
        int at = 10;
        for (int i = 0; i < s.slot_count; ++i)
            if (auto l = line(at++)) s.slot_names[i] = *l;
        for (int i = 0; i < s.slot_count; ++i)
            if (auto l = line(at++)) s.slot_ids[i] = *l;
        if (auto l = line(at)) s.match_caps_json = *l;
    }
    zq_np_lan_sync_legacy_names(s);
    *out = s;
    return !out->host_endpoint.empty();
}

// Looks at the file even for a network guest and accepts it only for a matching game. On a
// mismatch the result is false although *out already holds the room that was read.
bool zq_np_read_lan_file_state(ZqLanLobbyState* out) {
    if (!out || !read_file_only(out)) return false;
    return netplay_lan_game_ok(zq_np_lan_game_name().c_str(), out->game_name.c_str()) != 0;
}

bool zq_np_write_lan_state(const ZqLanLobbyState& state) {
    ZqLanLobbyState s = state;
    zq_np_lan_sync_legacy_names(s);
    if (g_lnch_remote_lan) {
        g_lnch_remote_lan_state = s;
        return true;
    }
    // The other program sharing the folder reads this file whenever it likes: it must never see
    // it half written. It holds the room's password: nobody but its owner reads it.
    std::ostringstream out;
    // The order here is the reader's line numbering; a field added in the middle would shift all
    // later ones.
    out << s.room_name << '\n'
        << s.game_name << '\n'
        << s.host_endpoint << '\n'
        << s.host_name << '\n'
        << s.guest_name << '\n'
        << (s.started ? "1" : "0") << '\n'
        << s.host_slot << '\n'
        << s.password << '\n'
        << (s.session_id == 0 ? 1u : s.session_id) << '\n'
        << s.slot_count << '\n';
    // Empty seats are written as blank lines, since the reader finds names and ids by position.
    // The caps text comes last, so leaving it out moves nothing.
    for (int i = 0; i < s.slot_count; ++i) out << s.slot_names[i] << '\n';
    for (int i = 0; i < s.slot_count; ++i) out << s.slot_ids[i] << '\n';
    if (!s.match_caps_json.empty()) out << s.match_caps_json << '\n';
    std::string error;
    return platform::atomic_write_private_file(zq_np_lan_file(), out.str(), error);
}

std::string zq_np_lan_game_name() {
    std::string name = g_lnch_netplay_game_name.empty() ? std::string("PSX") : g_lnch_netplay_game_name;
    // Control characters, line breaks among them, become spaces so that the name stays on one
    // line; 64 characters or more are cut to 63.
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127) c = ' ';
    }
    if (name.size() >= 64) name.resize(63);
    return name;
}

bool zq_np_lan_list_visible() {
    ZqLanLobbyState s;
    if (!read_file_only(&s)) return false;
    return netplay_lan_game_ok(zq_np_lan_game_name().c_str(), s.game_name.c_str()) && !s.started;
}

int zq_np_read_lan_lobby(DravikLauncherCNetplayLobby* out) {
    if (!out) return 0;
    ZqLanLobbyState s;
    if (!zq_np_read_lan_state(&s)) return 0;
    *out = DravikLauncherCNetplayLobby{};
    std::snprintf(out->id, sizeof out->id, "lan:%s", s.host_endpoint.c_str());
    std::snprintf(out->name, sizeof out->name, "LAN - %s", s.room_name.empty() ? "Lobby" : s.room_name.c_str());
    std::snprintf(out->game_name, sizeof out->game_name, "%s", s.game_name.empty() ? "PSX" : s.game_name.c_str());
    int members = 0;
    for (int i = 0; i < s.slot_count; ++i)
        if (!s.slot_names[i].empty()) ++members;
    out->player_count = members;
    out->seat_count = s.slot_count > 2 ? 2 : s.slot_count;
    out->has_password = s.password.empty() ? 0 : 1;
    // The host is on its own machine and shows no delay; others show the measured latency.
    out->rtt_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
    return 1;
}

void zq_np_lan_atexit_cleanup() {
    // Only the host removes the file, so a guest that exits leaves the room standing. Clearing the
    // flag makes a second call do nothing, and the error code keeps remove from throwing during
    // exit.
    if (!g_lnch_hosting_lan) return;
    std::error_code ec;
    std::filesystem::remove(zq_np_lan_file(), ec);
    g_lnch_hosting_lan = false;
}
