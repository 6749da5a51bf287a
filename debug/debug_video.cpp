// The picture side of the running game: resolution and its live change, dynamic resolution, the
// scanline switch, frame generation and the GPU frame-performance aggregate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "debug/host_timing.h"
#include "debug/video_telemetry.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

namespace {

// Marks an absent number. It lies outside both accepted ranges; -1 would not do, because it is a
// valid internal_resolution.
constexpr int kMissing = -1000000;

// A backend number other than 1 or 2 is reported as software.
const char* backend_name() {
    switch (gr_backend()) {
        case 1: return "opengl";
        case 2: return "vulkan";
        default: return "software";
    }
}

// 1 is a mode and not a line count, which is why it stands apart from the range. 0 and anything
// below -2 are refused.
bool internal_resolution_ok(int v) { return v == 1 || v == -1 || v == -2 || (v >= 2 && v <= 8640); }

}  // namespace

void cmd_video_info(int id, const char*) {
    DebugVideoFacts f{};
    g_debug_host_services.video_facts(&f);
    int32_t s[21] = {};
    // The result is reduced to 0 or 1, since it is both printed and used to choose the fallbacks
    // below.
    const int gl = gl_renderer_scale_info(s) ? 1 : 0;
    // Without the OpenGL renderer there is no scale state to report.
    if (!gl) std::fill(s, s + 21, 0);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int effective = gr_scale();
    // A scale below 1 counts as 1, so the figure doesn't drop under the display's own height:
    // scale 4 with 240 lines gives 960, scale 0 gives 240.
    const int lines = (effective > 1 ? effective : 1) * int(d.height);
    // The scale array is not printed in index order: alloc_scale is s[20], gl_max_dim s[3] and
    // gl_max_scale s[2], while s[0], s[1], s[9] and s[10] are not reported. Arguments must follow
    // the order of the format. A swap interval of -2 means there is no OpenGL renderer to ask.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
        "\"internal_lines\":%d,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
        "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
        "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
        "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, f.dynamic, f.level, f.floor, gl ? s[20] : 0, backend_name(), f.preset, f.reference_lines, f.requested_scale,
        effective, gr_texture_filter(), lines, gl, s[3], s[2], gl ? gl_renderer_get_swap_interval() : -2, s[4], s[5],
        s[6], s[7], s[8], f.hidpi_window, f.window_w, f.window_h, f.drawable_w, f.drawable_h, d.display_x, d.display_y,
        d.width, d.height, s[11], s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19]);
}

void cmd_video_set(int id, const char* line) {
    const int ir = json_get_int(line, "internal_resolution", kMissing);
    const int ss = json_get_int(line, "supersample", kMissing);
    // Both values are checked before any setting is touched, so a request with one good and one
    // bad value changes nothing.
    if (ir == kMissing && ss == kMissing)
        return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
    if (ir != kMissing && !internal_resolution_ok(ir))
        return debug_reply_error(id,
                                 "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    // The supersample factor is in thousandths: 1500 means 1.5.
    if (ss != kMissing && (ss < 1000 || ss > 4000))
        return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
    // Starts from the current settings, so whatever the request leaves out is handed back to the
    // host as it was.
    PsxHostVideoSettings want{};
    g_debug_host_services.video_current(&want);
    if (ir != kMissing) want.internal_resolution = ir;
    if (ss != kMissing) want.supersample = ss;
    const int restart = g_debug_host_services.video_apply_live(&want);
    // These values are what the reply shows if the host leaves them unset.
    int code = 0, milli = 1000, capable = 0, failed = 0;
    g_debug_host_services.video_resolution_applied(&code, &milli, &capable, &failed);
    // The plain names carry what was asked for and the applied_ names what the host reports
    // afterwards, so a caller can compare the two. The last flag from the host goes out as
    // restart_pending.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"restart\":%d,\"internal_resolution\":%d,\"supersample\":%d,"
        "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,\"restart_pending\":%d}",
        id, restart, want.internal_resolution, want.supersample, code, milli, capable, failed);
}

void cmd_dynres(int id, const char*) {
    char members[2048] = "";
    // The service's text is spliced in after ok and its comma, so it has to consist of bare JSON
    // members without surrounding braces.
    g_debug_host_services.dynres_status_json(members, int(sizeof members));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

void cmd_dynres_force(int id, const char* line) {
    const int scale = json_get_int(line, "scale", -1);
    // A missing scale and a negative one end up here alike; 0 is valid and releases the forced
    // level.
    if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
    const int level = g_debug_host_services.dynres_force(scale);
    if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
    // A scale outside the session's limits is pinned at the nearest one: say so, and which.
    if (scale != 0 && level != scale)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":1,\"asked\":%d,\"why\":\"%s\"}", id, level, scale,
            level > scale ? "below the floor: held at the lowest scale" : "above the ceiling: held at the highest scale");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

void cmd_scanline(int id, const char* line) {
    const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
    float strength = 0.0f;
    // Reads the current state first, so that a request giving only on or only pct keeps the other
    // setting.
    int now_on = gl_renderer_get_scanlines(&strength);
    // A negative on or a pct outside 0..100 is ignored and not reported as an error.
    const bool set_on = on >= 0, set_pct = pct >= 0 && pct <= 100;
    if (set_on) now_on = on != 0;
    if (set_pct) strength = float(pct) / 100.0f;
    // With neither value usable nothing is written, and the command works as a plain query.
    if (set_on || set_pct) gl_renderer_set_scanlines(now_on, strength);
    // Read back so that the reply shows what the renderer holds and not what was asked for.
    now_on = gl_renderer_get_scanlines(&strength);
    // Rounded, not truncated: 29 percent is stored as a float slightly under 0.29, and truncating
    // would report 28.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%ld}", id, now_on ? 1 : 0,
                          std::lround(double(strength) * 100.0));
}

void cmd_frame_gen(int id, const char*) {
    char members[4096] = "";
    const int n = gl_renderer_frame_gen_json(members, sizeof members);
    // The text is used only if it fitted with its terminator. A length of 4096 or more means it
    // was cut, and half a member would break the JSON, so the fallback is sent instead.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id,
                          n > 0 && n < int(sizeof members) ? members : "\"enabled\":0");
}

void cmd_frame_perf(int id, const char*) {
    GlPerfAggregate all{}, wide{}, narrow{};
    // The first argument selects the frames: -1 takes them all, 1 the wide ones, 0 the 4:3 ones.
    // With no samples at all the command ends here.
    if (gl_renderer_perf_aggregate(-1, &all) <= 0)
        return debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    // The results of these two calls are not tested: either group may be empty while the other has
    // samples, and the structs start zeroed.
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double tex_frac = 0.0;
    gl_renderer_perf_prim_split(&tex_frac);
    uint64_t diag[9] = {};
    gl_renderer_batch_diag(diag);
    // Milliseconds to microseconds for each primitive: 2.0 ms over 4000 primitives gives 0.5. A
    // group with no primitives gives 0 instead of dividing by zero.
    auto per_prim = [](const GlPerfAggregate& a) {
        return a.prims_avg > 0 ? 1000.0 * a.scene_gpu_ms_avg / a.prims_avg : 0.0;
    };
    // The scene time includes the mirror passes, so the rest is the cost of the ordinary picture.
    // A negative difference is printed as 0 further down.
    const double canon = wide.scene_gpu_ms_avg - wide.mirror_gpu_ms_avg;
    // Microseconds for one mirror pass: 1.2 ms over 3 passes gives 400. Frames without mirror
    // passes give 0.
    const double pass_us = wide.mirror_passes_avg > 0 ? 1000.0 * wide.mirror_gpu_ms_avg / wide.mirror_passes_avg : 0.0;
    std::string diag_text;
    for (int i = 0; i < 9; i++) diag_text += (i ? "," : "") + std::to_string(diag[i]);
    // Positional, so a field added to the format needs its argument at the same place in the list.
    // For the wide group, per_prim_us uses the whole scene time, mirror passes included.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
        "\"ws_ablate\":%d,\"batch_diag\":[%s],"
        "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
        "\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},"
        "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
        "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
        "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
        "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, all.samples, wide.samples, narrow.samples, tex_frac, gl_renderer_get_ws_ablate(), diag_text.c_str(),
        all.total_ms_avg, all.total_ms_max, all.emu_cpu_ms_avg, all.present_wall_ms_avg, all.scene_gpu_ms_avg,
        all.scene_gpu_ms_max, all.present_gpu_ms_avg, all.present_gpu_ms_max, all.prims_avg, wide.samples,
        wide.total_ms_avg, wide.emu_cpu_ms_avg, wide.scene_gpu_ms_avg, wide.scene_gpu_ms_max, wide.present_gpu_ms_avg,
        wide.prims_avg, per_prim(wide), wide.mirror_gpu_ms_avg, wide.mirror_gpu_ms_max, canon > 0 ? canon : 0.0,
        wide.mirror_passes_avg, pass_us, wide.cpu_flush_ms_avg, wide.cpu_wide_ms_avg, wide.batches_avg,
        wide.wide_sets_avg, wide.fbo_creates_avg, narrow.samples, narrow.total_ms_avg, narrow.emu_cpu_ms_avg,
        narrow.scene_gpu_ms_avg, narrow.scene_gpu_ms_max, narrow.present_gpu_ms_avg, narrow.prims_avg, per_prim(narrow),
        narrow.cpu_flush_ms_avg, narrow.batches_avg);
}

namespace {
// The members a service wrote into buf (n bytes, possibly cut at the buffer's end) after id and ok.
void send_spliced(int id, const char* buf, int n, int size) {
    // Brings the returned length within the buffer: a negative result becomes 0, and 5000 for a
    // buffer of 4096 becomes 4095. The precision in the format below then can't read past the end.
    n = std::clamp(n, 0, size - 1);
    // The comma is sent only when members follow, so an empty result still gives a valid object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%.*s}", id, n > 0 ? "," : "", n, buf);
}
}  // namespace

void cmd_display_timing(int id, const char*) {
    constexpr int kSize = 4096;
    char buf[kSize] = {};
    // The service fills buf while the arguments are evaluated, before send_spliced reads it. Only
    // the pointer is passed, so the order of the arguments doesn't matter.
    send_spliced(id, buf, g_debug_host_services.display_timing_json(buf, kSize), kSize);
}

void cmd_perf(int id, const char* line) {
    constexpr int kSize = 512;
    char buf[kSize] = {};
    const int window_ms = json_get_int(line, "window_ms", 0);
    const int reset = json_get_int(line, "reset", 0);
    // As with display timing, the return value is the text length that send_spliced clamps to the
    // buffer.
    send_spliced(id, buf, psx_video_telemetry_cadence_json(window_ms, reset, buf, kSize), kSize);
}

void cmd_frame_wall_ring(int id, const char* line) {
    // The number of latest stamps treated as still readable; anything older is taken as
    // overwritten.
    constexpr uint64_t kRing = 131072;
    const int64_t from = json_get_int(line, "from", -1);
    // Clamped as a signed number first and then cast, so a negative n becomes 1 and not a huge
    // count.
    const uint64_t n = uint64_t(std::clamp(json_get_int(line, "n", 20000), 1, int(kRing)));
    const uint64_t total = host_frame_stamp_total();
    const uint64_t oldest = total > kRing ? total - kRing : 0;
    // A missing or too old from moves up to the oldest stamp. With a total of 200000 the oldest is
    // 68928: from 50000 starts there, while 70000 is kept. A from at or past the total gives an
    // empty list.
    const uint64_t start = from < 0 || uint64_t(from) < oldest ? oldest : uint64_t(from);
    // About 64 bytes a stamp; the 3 extra keep the subtraction positive, so n of 1 gives 160. The
    // 96 bytes held back take the last row, at most 79 characters, and the closing.
    const size_t limit = size_t(n + 3) * 64 - 96;
    std::string out;
    try {
        // The whole size is reserved up front, so running out of memory shows here, while an error
        // reply is still simple to send, and the appends below don't have to grow the string.
        out.reserve(limit + 96);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "oom");
    }
    char head[256];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,"
                  "\"stride\":6,\"f\":[",
                  id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)start,
                  (unsigned long long)host_clock_us());
    out = head;
    uint64_t listed = 0;
    for (uint64_t seq = start; seq < total && listed < n && out.size() < limit; ++seq) {
        int frame = 0, value = 0, value2 = 0;
        uint64_t time_us = 0;
        uint32_t faults = 0, read_kib = 0;
        // A stamp that can't be read is skipped and doesn't count towards n.
        if (!host_frame_stamp_get(seq, &frame, &time_us, &value, &value2, &faults, &read_kib)) continue;
        char row[128];
        // Rows go into one flat array without inner brackets; a reader splits it by the stride of
        // 6 given in the head.
        std::snprintf(row, sizeof row, "%s%d,%llu,%d,%d,%u,%u", listed ? "," : "", frame, (unsigned long long)time_us,
                      value, value2, faults, read_kib);
        out += row;
        ++listed;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}
