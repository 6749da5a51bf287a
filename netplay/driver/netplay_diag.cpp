// The testers' diagnostics file: a JSON-lines record of how the peer link and the lockstep are doing,
// one summary per session and a state record a few times a second. Nothing here changes the match.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/qnet/qnet_session.h"
#include "platform/clock.h"

namespace {

// The path is relative to the working directory, and each opening truncates the file, so it holds
// the records of one session at a time.
constexpr char kDiagPath[] = "saves/netplay/net_diag.jsonl";

int g_diag_mkdir_done = 0;
FILE* g_diag_file = nullptr;
// The g_np.start_count of the match the open file belongs to, or -1 for none. A different count is
// how the tick notices that a new match began.
int g_diag_file_session = -1;
int g_diag_summary_written = 0;
uint64_t g_diag_last_write_ms = 0;

// The environment is read on the first call and the answer kept for the life of the process. Only
// the first character counts: unset, empty or anything starting with 0 is off.
bool diag_enabled() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_NET_DIAG");
        return v && *v && *v != '0';
    }();
    return on;
}

// Makes text fit inside a JSON string: control characters are dropped, quotes and backslashes get
// a backslash in front. The limit bounds the output, not the input, and is tested before each
// character, so an escaped pair may end one past it: at most 79 characters for a limit of 78. Null
// gives an empty string.
std::string escaped(const char* text, size_t limit) {
    std::string out;
    for (const char* c = text ? text : ""; *c && out.size() < limit; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20) continue;
        if (*c == '"' || *c == '\\') out.push_back('\\');
        out.push_back(*c);
    }
    return out;
}

const char* transport() { return g_np.ice_hub ? "ice_hub" : g_np.ice_transport ? "ice" : "lan"; }

void write_summary(const QNetSessionStats&) {
    std::fprintf(g_diag_file,
                 "{\"type\":\"summary\",\"t_ms\":%llu,\"match\":\"%s\",\"lobby_server\":\"\",\"lobby_id\":\"\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":0,\"stun_host\":\"\","
                 "\"stun_port\":0,\"turn_host\":\"\",\"turn_port\":0,\"ice_state\":\"idle\",\"ice_path\":\"lan\","
                 "\"ice_nat\":\"lan\",\"ice_local\":\"\",\"ice_remote\":\"\"}\n",
                 static_cast<unsigned long long>(platform::mono_ms()), g_np.origin[0] ? g_np.origin : "unknown",
                 g_np.lobby_host, g_np.local_slot, g_np.session_id, g_np.input_delay, g_np.force_input_relay,
                 g_np.ice_transport ? "ice" : "lan", escaped(g_np.bind_text, 78).c_str(),
                 escaped(g_np.peer_text, 78).c_str());
    // From here on the tick's interval applies; until the next open only state records follow.
    g_diag_summary_written = 1;
}

// The casts make each argument the exact type its printf format expects, so a new field needs its
// format and argument added at the same position. A negative rx_age_ms is printed as it is, unlike
// in psx_netplay_link_diag.
void write_state(const QNetSessionStats& st) {
    std::fprintf(g_diag_file,
                 "{\"t_ms\":%llu,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"idle\",\"ice_path\":\"lan\","
                 "\"ice_nat\":\"lan\",\"turn\":0,\"ice_local\":\"\",\"ice_remote\":\"\",\"running\":%u,\"sim_tick\":%u,"
                 "\"frames_finished\":%llu,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,\"stall_max_ms\":%u,"
                 "\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,\"remote_wire\":%u,"
                 "\"peer_rx_age_ms\":%lld,\"peer_gone\":%u,\"desync\":%u,\"desync_tick\":%u,\"state_busy\":%u,"
                 "\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
                 static_cast<unsigned long long>(platform::mono_ms()), g_np.local_slot, transport(), st.running,
                 st.sim_tick, static_cast<unsigned long long>(g_np.frames_finished), unsigned(st.input_delay),
                 qnet_admit_stall_name(st.admit_result), st.wait_ms, st.max_wait_ms, st.stall_episodes,
                 st.consecutive_stalls, st.admitted_ticks, st.remote_lead, st.remote_tip,
                 static_cast<long long>(st.rx_age_ms), st.bye, st.input_desync, st.desync_tick, st.state_busy,
                 unsigned(st.xfer_kind), st.datagrams_received, st.bundles_sent);
}

}  // namespace

// Turns a rate in records per second into a spacing between 33 and 1000 ms: "4" gives 250, and
// "100" is held to 30 and gives 33. No text gives 500, while text that is not a whole positive
// number, such as "2x" or "0", gives 1000.
uint32_t np_diag_interval_ms(const char* text) {
    if (!text || !*text) return 500;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end || n <= 0) return 1000;
    return uint32_t(1000 / std::min<long>(n, 30));
}

// Matching is exact and case-sensitive. Both reflexive kinds count as stun and a relayed path as
// turn; an empty path means that none is chosen yet.
const char* np_diag_ice_nat(const char* path) {
    if (!path || !*path || std::strcmp(path, "pending") == 0) return "pending";
    if (std::strcmp(path, "lan") == 0) return "lan";
    if (std::strcmp(path, "failed") == 0) return "failed";
    if (std::strcmp(path, "relay") == 0) return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
    if (std::strcmp(path, "host") == 0) return "host";
    return "unknown";
}

void psx_netplay_diag_tick() {
    if (!diag_enabled() || !np_on()) return;
    QNetSessionStats st;
    qnet_session_get_stats(g_np.session, &st);
    // Static, so the rate is fixed by the first tick that gets this far; a later change of the
    // variable has no effect.
    static const uint32_t interval = np_diag_interval_ms(std::getenv("PSX_NET_DIAG_HZ"));
    const uint64_t now = platform::mono_ms();
    // The interval holds back only a session whose summary is out. A new match therefore writes at
    // once, and after a failed open the next tick tries again.
    if (g_diag_summary_written && g_diag_file_session == g_np.start_count && now - g_diag_last_write_ms < interval)
        return;
    g_diag_last_write_ms = now ? now : 1;
    if (!g_diag_mkdir_done) {
        // One attempt per process, parent folder first. The results are not looked at: an existing
        // folder is the usual case, and a real failure shows when the file does not open.
        g_diag_mkdir_done = 1;
        mkdir("saves", 0755);
        mkdir("saves/netplay", 0755);
    }
    if (!g_diag_file || g_diag_file_session != g_np.start_count) {
        if (g_diag_file) std::fclose(g_diag_file);
        g_diag_file = std::fopen(kDiagPath, "w");
        // Cleared before the null check, so that a failed open cannot leave the previous session's
        // flag set.
        g_diag_summary_written = 0;
        if (!g_diag_file) return;
        // Must come before the first write to the stream. Line buffering hands over each record at
        // its newline, so the file can be followed while the match runs.
        setvbuf(g_diag_file, nullptr, _IOLBF, 0);
        g_diag_file_session = g_np.start_count;
        std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath, interval);
        std::fflush(stderr);
    }
    if (!g_diag_summary_written) write_summary(st);
    write_state(st);
}

// May be called with nothing open. The folder flag stays set, since the folders outlive a match.
void np_diag_close() {
    if (g_diag_file) std::fclose(g_diag_file);
    g_diag_file = nullptr;
    g_diag_file_session = -1;
    g_diag_summary_written = 0;
    g_diag_last_write_ms = 0;
}

// Works whether or not PSX_NET_DIAG is set. The text is cut to the buffer and terminated; a null
// or zero-sized buffer is left alone.
void psx_netplay_link_diag(char* buf, size_t size) {
    if (!buf || !size) return;
    if (!np_on()) {
        std::snprintf(buf, size, "inactive");
        return;
    }
    QNetSessionStats st;
    qnet_session_get_stats(g_np.session, &st);
    // A negative age is shown as 0, because the unsigned cast would turn -1 into a huge number.
    std::snprintf(buf, size, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu", "idle",
                  st.path[0] ? st.path : "-", st.local_address[0] ? st.local_address : "-",
                  st.remote_address[0] ? st.remote_address : "-", st.datagrams_received, st.ice_receive_drops,
                  static_cast<unsigned long long>(st.rx_age_ms < 0 ? 0 : st.rx_age_ms));
}
