// The widescreen commands: cull margin, native-wide switch and projection correction, aspect-cone
// sites, the backdrop ring and margin, the background refill fix, the display squeeze, far depth
// and sky domes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "psx/gte.h"
#include "psx/widescreen.h"

namespace {
// Parses the widescreen debug requests, passes the settings to the graphics, geometry and host
// layers, and reports what is in force. Most handlers treat a missing argument as "leave
// unchanged", using a default outside the useful range, so the same command both sets and queries.
// Settings are applied before the state is read back, which lets a reply show the effect of its
// own request. The state lives in those layers and not here, apart from the backdrop margin, a
// shared global that is written directly.
constexpr int kMissing = -123456789;

// The order of the tests matters: -2 has to be picked out before the general negative case. So -2
// gives "adaptive", -1 gives "whole-row", 0 gives "off" and 3 gives "widen-cols".
const char* margin_mode_name(int m) {
    if (m == -2) return "adaptive";
    if (m < 0) return "whole-row";
    return m == 0 ? "off" : "widen-cols";
}
}  // namespace

void cmd_ws_margin(int id, const char* line) {
    // The default of -2 lies just below the lowest accepted value, -1, so an absent value and one
    // that is too low end in the same error.
    const int value = json_get_int(line, "value", -2);
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    WsDebugInfo info;
    gpu_ws_get_debug(&info);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id, value,
        info.x_margin, info.activation_margin, info.active);
}

void cmd_ws_nw(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int correction = json_get_int(line, "projection_correction", -1);
    // A refused switch ends the command here, before the projection correction is touched, so a
    // failed request changes neither setting.
    if (on >= 0 && !g_debug_host_services.set_native_wide(on))
        return debug_reply_error(id, "the native-wide switch is not available in this run");
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction);
    WsDebugInfo info;
    gpu_ws_get_debug(&info);
    uint64_t vertices = 0;
    const int corr = gpu_ws_native_wide_projection_correction(&vertices);
    // No renderer here draws oversize wide triangles of its own, so none is counted.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,"
        "\"projection_correction\":%d,\"projection_vertices\":%llu,\"nclip_rescues\":%llu,"
        "\"oversize_triangles\":0}",
        id, g_debug_host_services.native_wide(), info.mode, info.nw_extra, corr,
        static_cast<unsigned long long>(vertices), static_cast<unsigned long long>(gpu_ws_native_wide_nclip_rescues()));
}

void cmd_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!debug_get_hex(line, "address", &address)) return debug_reply_error(id, "missing address");
    // Slot 0 holds the address that is echoed back, and slots 1 to 8 hold the counters in the
    // order of the reply's fields. The array size and the format string have to change together
    // with the function that fills it.
    uint64_t v[9];
    if (!gpu_ws_get_aspect_cone_site_debug(address, v)) return debug_reply_error(id, "aspect-cone site not configured");
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
        id, static_cast<unsigned>(v[0]), static_cast<unsigned long long>(v[1]), static_cast<unsigned long long>(v[2]),
        static_cast<unsigned long long>(v[3]), static_cast<unsigned long long>(v[4]),
        static_cast<unsigned long long>(v[5]), static_cast<unsigned long long>(v[6]),
        static_cast<unsigned long long>(v[7]), static_cast<unsigned long long>(v[8]));
}

void cmd_ws_backdrop_ring(int id, const char*) {
    constexpr int kSize = 65536;
    char* buf = static_cast<char*>(std::malloc(kSize));
    if (!buf) return debug_reply_error(id, "alloc failed");
    psx_ws_backdrop_ring_json(buf, kSize);
    // The buffer holds bare JSON members without outer braces, which are added here. The string
    // takes its own copy, so the buffer can be freed before the reply is sent.
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + buf + "}";
    std::free(buf);
    debug_server_send_line(reply.c_str());
}

void cmd_ws_backdrop_margin(int id, const char* line) {
    // Here -1 and -2 are real modes, so the usual -1 cannot stand for "not given" and the far-off
    // kMissing is used instead.
    const int m = json_get_int(line, "m", kMissing);
    if (m != kMissing) g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          margin_mode_name(g_ws_bd_margin));
}

void cmd_trq6_freshfix(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int validate = json_get_int(line, "validate", 0);
    if (on >= 0) gpu_ws_trq6_set_freshfix(on);
    // Without a validate request the reply carries a total of 0 and a bad value of -1. Validation
    // runs after the switch above, so it sees the new setting.
    int total = 0, bad = -1;
    if (validate > 0) total = gpu_ws_trq6_validate(&bad);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":%d,"
        "\"validate_bad\":%d}",
        id, gpu_ws_trq6_freshfix_get(), gpu_ws_trq6_refill_cols(), total, bad);
}

void cmd_ws_aspect(int id, const char* line) {
    const int num = json_get_int(line, "num", 0), den = json_get_int(line, "den", 0);
    // Both numbers are required, since a missing one reads as 0 and is refused. This command
    // therefore cannot be used as a query.
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_far_threshold(int id, const char* line) {
    const int t = json_get_int(line, "t", kMissing);
    // Set before the statistics and the threshold are read, so both are fetched after the change.
    if (t != kMissing) gte_ws_set_far_threshold(t);
    int lo = 0, hi = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}", id,
        gte_ws_get_far_threshold(), lo, hi, n, far);
}

void cmd_ws_dome(int id, const char* line) {
    // Unlike the neighbouring commands, a bare request acts: it switches the expansion on at 16 by
    // 9. Any non-zero value counts as 1.
    const int on = json_get_int(line, "on", 1) ? 1 : 0;
    const int num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on, num, den);
}

void cmd_ws_dome_probe(int id, const char* line) {
    const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
    // Without "on" the probe is left as it is and the call only reads the results. A thr sent
    // without "on" is ignored.
    if (on >= 0) gte_dome_probe(on, thr);
    constexpr int kMax = 48;
    int sites[kMax], counts[kMax], max_sz[kMax], order[kMax];
    const int n = gte_dome_probe_dump(sites, counts, max_sz, kMax);
    // Sorts indices instead of the three parallel arrays, which keeps each site matched with its
    // count and depth. Busiest sites come first, and ties stay in dump order because the sort is
    // stable. Counts of 5, 9 and 5 give the order 1, 0, 2.
    for (int i = 0; i < n; i++) order[i] = i;
    std::stable_sort(order, order + n, [&](int a, int b) { return counts[a] > counts[b]; });
    std::string funcs;
    for (int i = 0; i < n; i++) {
        char part[96];
        const int k = order[i];
        std::snprintf(part, sizeof part, "%s{\"ra\":\"0x%08X\",\"n\":%d,\"max_sz\":%d}", i ? "," : "",
                      static_cast<unsigned>(sites[k]), counts[k], max_sz[k]);
        // Checked before appending, so an entry is either whole or absent and the array stays
        // valid JSON. The reply's n still gives the number of sites dumped, not the number listed.
        if (funcs.size() + std::strlen(part) > 4016) break;
        funcs += part;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[%s]}", id, n, funcs.c_str());
}
