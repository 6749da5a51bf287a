// The host's present ring, the OpenGL debug switches, render passes, stereo pairs and the VR
// interface as the debug server shows them.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/host_services.h"
#include "mods/controller_sources.h"
#include "psx/cpu_dispatch.h"
#include "render/opengl_pass_generations.h"
#include "render/opengl_passes.h"
#include "render/opengl_renderer.h"
#include "render/openxr.h"
#include "render/render_passes.h"

namespace {

// The lower bound is tested first, so a request for 0 or fewer events becomes 1 in the present
// ring command.
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

const char* present_path_name(unsigned kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    // The kind is unsigned, so this one test covers all values outside the table, and a kind of 4
    // or more shows as "?".
    return kind < 4 ? kNames[kind] : "?";
}

// Returns its own string, so one format call can take several escaped texts at once. Their c_str()
// pointers stay valid until the end of the full expression that holds the temporaries, and must
// not be kept beyond it.
std::string escaped(const char* text) {
    char out[512];
    json_escape_string(out, sizeof out, text);
    return out;
}

}  // namespace

void cmd_present_ring(int id, const char* line) {
    const int n = clamp(json_get_int(line, "n", 300), 1, 4096);
    // Budgets 128 characters an event. For the default 300 events that gives a reserve of 38496
    // and a stop mark of 38368, and the loop below adds no further event once the text has reached
    // the mark.
    const size_t cap = size_t(n) * 128 + 96, stop = size_t(n) * 128 - 32;
    std::string out;
    try {
        // Reserving up front lets a failed allocation be answered with an error while nothing of
        // the reply has been sent yet.
        out.reserve(cap);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    const uint64_t total = g_debug_host_services.present_ring_total();
    out =
        debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
    bool first = true;
    // Starts n records before the end: with a total of 1000 and n at 300 it runs from 700 to 999.
    // When the total is not above n it starts at 0, since the unsigned subtraction would wrap
    // round to a huge number.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && out.size() < stop; seq++) {
        PresentRecord r{};
        // A sequence number that cannot be fetched is left out, and "first" rather than seq then
        // keeps the commas right.
        if (!g_debug_host_services.present_ring_get(seq, &r)) continue;
        // Events are plain arrays without names, so a client reads the values by position. Adding,
        // removing or moving one changes the meaning of those behind it.
        out += debug_format("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%d,%u,%u,%u,%u]", first ? "" : ",",
                            static_cast<unsigned long long>(seq), r.frame, present_path_name(r.kind), r.present_width,
                            r.source_width, r.output_height, r.game_mode, r.present_native_4_3, r.wide_fallback,
                            r.frames_since_tag, r.native_wide_extra, r.gte_vertices, r.overhead_primitives,
                            r.backdrop_veto);
        first = false;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

void cmd_gl_ws_ablate(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    // Without a mode, or with a negative one, the command only reads. The reply comes from the
    // getter, so it shows what the renderer holds rather than what was asked for.
    if (mode >= 0) gl_renderer_set_ws_ablate(unsigned(mode));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void cmd_gl_wide_fast(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    // Zero has to reach the setter to switch this off, so -1 stands for a request that leaves the
    // setting alone.
    if (on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_texwin_batch(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    // The same query form as the two commands above: only a value of 0 or more changes the setting
    // before it is read back.
    if (on >= 0) gl_renderer_set_texture_window_batching(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_texture_window_batching());
}

void cmd_render_pass_refuse(int id, const char* line) {
    // Here a missing "on" means 1, so a bare request switches the refusal on instead of querying
    // it. The status is read in the next statement and so comes from after the change.
    const int on = gl_renderer_pass_force_refuse(json_get_int(line, "on", 1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on, psx_mod_render_pass_status());
}

void cmd_render_pass_stats(int id, const char*) {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    // The failure record is 32 raw bytes: six 32-bit words in bytes 0 to 23 and a 64-bit count in
    // bytes 24 to 31. It starts zeroed, so bytes that the call leaves alone print as 0.
    uint8_t span[32] = {};
    dirty_ram_span_last_failure(span);
    uint32_t w[6];
    uint64_t insns = 0;
    // Copied with memcpy because a byte array need not be aligned for wider types, and reading it
    // through a cast pointer would break the aliasing rules.
    std::memcpy(w, span, sizeof w);
    std::memcpy(&insns, span + 24, sizeof insns);
    const RenderPassAdmission& a = s.admission;
    const RenderPassFailure& f = s.last_failure;
    std::string failure = "null";
    // An empty reason means there is no failure to show, and the reply then carries a JSON null
    // instead of an object full of zeros.
    if (f.reason[0]) {
        // This piece opens the object and ends in a comma. The "gl" piece appended next closes
        // both objects with "}}", so neither is valid JSON without the other.
        failure = debug_format(
            "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%d,\"alpha_q16\":%d,"
            "\"struct_size\":%d,\"rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},",
            escaped(f.reason).c_str(), static_cast<unsigned long long>(f.attempt),
            static_cast<unsigned long long>(f.plan), static_cast<unsigned long long>(f.guest_cycle), f.status,
            f.alpha_q16, f.struct_size, f.rect[0], f.rect[1], f.rect[2], f.rect[3]);
        failure += debug_format(
            "\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
            "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":\"%s\","
            "\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,"
            "\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%d,\"gl_error_before\":%d,"
            "\"gl_error\":%d}}",
            escaped(f.gl.reason).c_str(), escaped(f.gl.resource).c_str(), f.gl.status, f.gl.active, f.gl.open_gen,
            f.gl.generation, f.gl.valid, f.gl.promoted, f.gl.hr_scale, f.gl.out_scale,
            escaped(f.gl.source_path).c_str(), f.gl.wide, f.gl.requested_w, f.gl.requested_h, f.gl.capture_w,
            f.gl.capture_h, f.gl.generation_rect[0], f.gl.generation_rect[1], f.gl.generation_rect[2],
            f.gl.generation_rect[3], f.gl.fbo_status, f.gl.gl_error_before, f.gl.gl_error);
        // A text over 2047 characters is replaced as a whole, because cutting it would leave
        // broken JSON in the reply. The long case is real: four escaped strings of up to 511
        // characters each go into it.
        if (failure.size() > 2047) failure = "null";
    }
    using ull = unsigned long long;
    // The arguments are matched to the format by position alone, so a new field must go into both
    // lists at the same place and with a fitting type.
    std::string out = debug_format(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
        "\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
        id, ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted),
        ull(s.discarded), ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads),
        s.last_device_read, s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch));
    out += debug_format(
        "\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
        "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
        ull(s.dropped_spu), ull(s.dropped_cd), ull(s.dropped_timer), ull(s.dropped_dma), ull(s.dropped_gpu),
        ull(s.dropped_other), s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms,
        s.avg_restore_ms, ull(s.guest_cycles_last), s.disabled);
    // Most figures in this piece come from the snapshot taken at the top. The two statuses are
    // asked for here, so they can be newer than the counters beside them.
    out += debug_format(
        "\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
        "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
        "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%llu,"
        "\"image_bytes\":%llu,\"status\":%d,\"backups_reused\":%llu,\"pass_attempts\":%llu,"
        "\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,\"checkpoint_refused\":%llu,"
        "\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%d,",
        ull(s.promotions), ull(s.pass_presents), ull(s.blended_presents), ull(s.expired), ull(s.late_presents),
        ull(s.unmatched_flips), ull(s.early_presents), ull(s.cost_us), ull(s.cost_rewarms), ull(s.frame_images),
        ull(s.journaled), ull(s.image_textures), ull(s.image_bytes), psx_mod_render_pass_status(),
        ull(s.backups_reused), ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused),
        ull(s.begin_refused), ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures), ull(s.local_views),
        ull(s.local_attempts), psx_mod_render_local_view_status());
    out += debug_format(
        "\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
        "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,"
        "\"frame_ms\":%.3f,\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%llu,\"planned\":%llu},",
        ull(a.plans), ull(a.frame), ull(a.zero_credit_refusals), a.idle_ms, a.present_ms, a.prior_pass_ms,
        a.present_reserve_ms, a.spare_ms, a.frame_ms, a.cost_ms, a.budget_ms, ull(a.wanted), ull(a.planned));
    // The failure text goes in without quotes since it is already an object or null, while the
    // abort detail is a plain string and needs both escaping and quotes.
    out += "\"last_failure\":" + failure + ",\"last_abort_detail\":\"" + escaped(s.last_abort_detail) + "\",";
    out += debug_format(
        "\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"after\":\"0x%08X\",\"insns\":%llu}}",
        w[0], w[1], w[2], w[3], w[4], w[5], ull(insns));
    debug_server_send_line(out.c_str());
}

namespace {

// A PNG dump request: count and the folder the pictures go to, which keeps to the allowed folders
// (made when missing); "missing path" without one.
bool read_dump_request(int id, const char* line, int* count, char* path, size_t path_size) {
    *count = json_get_int(line, "count", 1);
    // An empty path is treated like a missing one. The caller's buffer first holds the text of the
    // request and is overwritten below with the resolved folder.
    if (!json_get_str(line, "path", path, path_size) || !path[0]) {
        debug_reply_error(id, "missing path");
        return false;
    }
    std::string folder;
    // The callers return at once on false and send nothing more, so a refusal has to be answered
    // before this function returns.
    if (!debug_request_folder(id, line, "path", "", folder)) return false;
    std::snprintf(path, path_size, "%s", folder.c_str());
    return true;
}

}  // namespace

// Any count: 0 or less disarms.
void cmd_render_pass_dump(int id, const char* line) {
    int count = 0;
    char path[400];
    // On success the path buffer holds the resolved folder and no longer the text that the client
    // sent.
    if (!read_dump_request(id, line, &count, path, sizeof path)) return;
    gl_renderer_pass_dump_arm(path, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void cmd_stereo_stats(int id, const char*) {
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    // Room for 100 records, the same number as the largest count that the stereo dump command
    // accepts.
    RenderStereoCapture caps[100];
    const int n = render_stereo_capture_records(caps, 100);
    std::string captures;
    for (int i = 0; i < n; i++) {
        const RenderStereoCapture& c = caps[i];
        captures += debug_format(
            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,\"left_eye\":0,\"right_eye\":1,"
            "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
            i ? "," : "", static_cast<unsigned long long>(c.pair_id), static_cast<unsigned long long>(c.guest_cycle),
            c.width, c.height, c.view_offset[0][0], c.view_offset[0][1], c.view_offset[0][2], c.view_offset[1][0],
            c.view_offset[1][1], c.view_offset[1][2]);
        // Tested before any of the reply has gone out, so the error is the only answer to the
        // request. The whole command fails here instead of sending a shortened list.
        if (captures.size() >= 32768) return debug_reply_error(id, "capture metadata response overflow");
    }
    using ull = unsigned long long;
    // The two hashes are sent as strings of 16 hex digits, because many JSON readers keep numbers
    // as doubles and lose digits above 2 to the power of 53. The cycle counts and ids are plain
    // numbers.
    std::string out = debug_format(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
        "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,",
        id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), psx_mod_render_stereo_status(),
        ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]), ull(s.eye_hashes[0]),
        ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1],
        s.eye_view[1][2], s.last_eye);
    // Each failure text is added by joining strings around the escaped value, between two
    // formatted pieces, and brings its own trailing comma for the field that follows.
    out += "\"last_failure\":\"" + escaped(s.last_failure) + "\",";
    out += debug_format("\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,", ull(s.last_failed_attempt),
                        s.last_failed_eye);
    out += "\"last_failed_reason\":\"" + escaped(s.last_failed_reason) + "\",";
    out += debug_format(
        "\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%.3f,"
        "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
        "\"budget_source\":%d,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%.3f,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
        ull(s.retained_pair_id), s.shedding, ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max),
        ull(s.stale_frames), ull(s.budget_resets), s.budget_ms, s.budget_source, ull(s.checkpoint_saves),
        ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes), s.last_pair_age_ms, s.last_pair_ms, s.avg_pair_ms);
    out += debug_format(
        "\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
        "\"staged_mask\":%d,\"mode\":%d,\"presents\":%llu},",
        s.published.valid, ull(s.published.pair_id), ull(s.published.guest_cycle), s.published.width,
        s.published.height, s.published.staged_mask, s.published.mode, ull(s.published.presents));
    // The captures were gathered first but come last in the reply. With none recorded the string
    // is empty and the field is "[]".
    out += "\"captures\":[" + captures + "]}";
    debug_server_send_line(out.c_str());
}

void cmd_stereo_dump(int id, const char* line) {
    int count = 0;
    char path[400];
    if (!read_dump_request(id, line, &count, path, sizeof path)) return;
    // Unlike the render pass dump, 0 does not disarm but is refused. The test comes after the
    // folder has been resolved, so a request with a bad count may already have created it.
    if (count < 1 || count > 100) return debug_reply_error(id, "count must be 1..100");
    render_stereo_dump_arm(path, count);
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count).c_str());
}

namespace {

void send_openxr_stats(int id) {
    // Zeroed before the call, so a field that is not filled in prints as 0 or as an empty text.
    OpenXrStats s{};
    psx_openxr_stats(&s);
    using ull = unsigned long long;
    std::string out = debug_format(
        "{\"id\":%d,\"ok\":true,\"compiled\":%d,\"enabled\":%d,\"initialized\":%d,\"running\":%d,\"state\":%d,"
        "\"tracking\":%d,\"frame_open\":%d,\"result\":%d,",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result);
    // An empty stage is shown as "off", so a client need not treat the empty string as a case of
    // its own.
    out += "\"stage\":\"" + escaped(s.stage[0] ? s.stage : "off") + "\",\"runtime\":\"" + escaped(s.runtime) +
           "\",\"last_failure\":\"" + escaped(s.last_failure) + "\",";
    out += debug_format(
        "\"last_failure_result\":%d,\"view_flags\":%u,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,"
        "\"predicted_time\":%lld,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%d,"
        "\"origin_ambiguous\":%d,\"units_per_meter\":%.6f,",
        s.last_failure_result, s.view_flags, ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures),
        ull(s.session_generation), ull(s.submitted_session_generation), static_cast<long long>(s.predicted_time),
        s.ipd_m, s.origin_up_dot, s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter);
    out += debug_format(
        "\"gl_version\":%d,\"min_gl_version\":%d,\"max_gl_version\":%d,\"swapchain_format\":%d,"
        "\"submitted_layer\":%d,\"quad_submitted\":%d,\"submitted_source\":%d,\"native_submitted\":%d,"
        "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,"
        "\"losses\":%llu,\"submitted_surfaces\":%llu,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
        s.gl_version, s.min_gl_version, s.max_gl_version, s.swapchain_format, s.submitted_layer, s.quad_submitted,
        s.submitted_source, s.native_submitted, ull(s.submitted_native_frame), s.quad_distance_m, s.quad_width_m,
        s.quad_height_m, ull(s.losses), ull(s.submitted_surfaces), ull(s.surface_uploads), ull(s.surface_failures));
    debug_server_send_line(out.c_str());
}

// The format is applied to one value at a time, so it must hold exactly one conversion for a
// double. The caller vouches that v has n values, and n at 0 gives "[]".
std::string floats(const float* v, int n, const char* format) {
    std::string out = "[";
    for (int i = 0; i < n; i++) out += (i ? "," : "") + debug_format(format, double(v[i]));
    return out + "]";
}

std::string ints(const int32_t* v, int n) {
    std::string out = "[";
    // The comma goes before each value except the first, so the values 4 and 5 become "[4,5]" with
    // no comma left at the end.
    for (int i = 0; i < n; i++) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

}  // namespace

void cmd_openxr_stats(int id, const char*) { send_openxr_stats(id); }

void cmd_openxr_control(int id, const char* line) {
    // Recentering runs before the enable request is looked at, so it has taken place even when the
    // reply is the refusal below.
    if (json_get_int(line, "recenter", 0)) psx_mod_openxr_recenter();
    const int enable = json_get_int(line, "enable", -1);
    // Both 0 and positive values are passed on, while a missing or negative one skips the call. A
    // refusal ends the command with the error alone and without the statistics.
    if (enable >= 0 && !psx_mod_openxr_enable(enable))
        return debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    // Sent after both actions, so the client gets the resulting state in the same reply and needs
    // no second request.
    send_openxr_stats(id);
}

// Written in four pieces, each ending with the reply's line feed: a client reads the whole reply
// before it parses it.
void cmd_openxr_views(int id, const char*) {
    OpenXrViews v{};
    // A single snapshot feeds all the pieces, so the two eyes and the submitted pair in the header
    // belong together even though they are sent one after another.
    psx_openxr_views(&v);
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"predicted_time\":%lld,\"submitted_pair_id\":%llu,"
                                        "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%lld,\"eyes\":[",
                                        id, static_cast<long long>(v.predicted_time),
                                        static_cast<unsigned long long>(v.submitted_pair_id),
                                        static_cast<unsigned long long>(v.submitted_guest_cycle),
                                        static_cast<long long>(v.submitted_predicted_time))
                               .c_str());
    for (int e = 0; e < 2; e++) {
        const OpenXrEyeView& eye = v.eye[e];
        const std::string text =
            debug_format("%s{\"eye\":%d,\"position_m\":", e ? "," : "", e) + floats(eye.position_m, 3, "%.6f") +
            ",\"orientation_xyzw\":" + floats(eye.orientation_xyzw, 4, "%.6f") +
            ",\"fov_lrud\":" + floats(eye.fov_lrud, 4, "%.6f") + ",\"rotation_q12\":" + ints(eye.rotation_q12, 9) +
            ",\"translation\":" + ints(eye.translation, 3) + ",\"projection_q16\":" + ints(eye.projection_q16, 4) + "}";
        debug_server_send_line(text.c_str());
    }
    debug_server_send_line("]}");
}

void cmd_openxr_input(int id, const char*) {
    OpenXrInput in{};
    // The snapshot is taken once and all fields but the last are printed from it, so the sticks,
    // triggers and buttons share one sequence number.
    psx_openxr_input_snapshot(&in);
    std::string out = debug_format(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%d,\"focused\":%d,\"active\":[%d,%d],", id,
        static_cast<unsigned long long>(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1]);
    out += debug_format("\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],", double(in.stick[0][0]), double(in.stick[0][1]),
                        double(in.stick[1][0]), double(in.stick[1][1]));
    out += "\"trigger\":" + floats(in.trigger, 2, "%.6f") + ",\"squeeze\":" + floats(in.squeeze, 2, "%.6f");
    // The controller source at the end is not part of the snapshot. It is asked for while the
    // reply is being built and may be newer than the input shown beside it.
    out += debug_format(
        ",\"trigger_active\":[%d,%d],\"squeeze_active\":[%d,%d],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d}",
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0));
    debug_server_send_line(out.c_str());
}

void cmd_openxr_hands(int id, const char*) {
    OpenXrHands h{};
    // Set after the zero fill, which would leave it at 0, and before the call, which receives the
    // struct by pointer and can read the size from it.
    h.size = 240;
    // This snapshot can fail, unlike the views and input ones, whose calls are not checked. The
    // error is then sent in place of zeroed poses.
    if (!psx_openxr_hands(&h)) return debug_reply_error(id, "hand snapshot unavailable");
    std::string out = debug_format(
        "{\"id\":%d,\"ok\":true,\"sequence\":%u,\"synthetic\":%d,\"focused\":%d,\"origin_valid\":%d,"
        "\"predicted_time\":%lld,\"age_ms\":%lld,\"origin_position_m\":",
        id, h.sequence, h.synthetic, h.focused, h.origin_valid, static_cast<long long>(h.predicted_time),
        static_cast<long long>(h.age_ms));
    // Positions and orientations have nine decimals here, against six in the views and input
    // replies, so the same value need not match as text between them.
    out += floats(h.origin_position_m, 3, "%.9f") +
           ",\"origin_orientation_xyzw\":" + floats(h.origin_orientation_xyzw, 4, "%.9f") + ",\"pose\":[";
    // Poses are nested by hand and then by pose index, giving [[{},{}],[{},{}]]. Inactive poses
    // are listed too, so a position in the array has a fixed meaning and a client must look at
    // "active" before using the numbers.
    for (int hand = 0; hand < 2; hand++) {
        out += hand ? ",[" : "[";
        for (int p = 0; p < 2; p++) {
            const OpenXrHandPose& pose = h.pose[hand][p];
            out +=
                debug_format("%s{\"active\":%d,\"flags\":%u,\"position_m\":", p ? "," : "", pose.active, pose.flags) +
                floats(pose.position_m, 3, "%.9f") +
                ",\"orientation_xyzw\":" + floats(pose.orientation_xyzw, 4, "%.9f") + "}";
        }
        out += "]";
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}
