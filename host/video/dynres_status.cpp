// Dynamic resolution's state for the debug server, read from the session record, its active
// controller and the renderer's step statistics.
#include "host/video/dynres_status.h"

#include <SDL.h>

#include <cstdio>
#include <string>

#include "host/video/dynres_tick.h"
#include "host/video/video_settings.h"
#include "psx/gpu.h"
#include "render/opengl_renderer.h"

namespace {

// Seconds on SDL's performance counter, whose zero point is arbitrary, so the value only serves
// for differences. Controller deadlines such as hold_until are compared with it and must be on the
// same clock.
double now_s() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }

// The active test comes first because rt_mode still selects a controller when the session is off;
// 0 then stands for no floor.
int floor_in_force() {
    if (!g_dynres.active) return 0;
    return g_dynres.rt_mode ? g_dynres.rt.min_scale : g_dynres.fi.min_scale;
}

// A negative setting carries no scale of its own, so the effective resolution is reported instead;
// 0 and above pass through unchanged.
int requested_code() { return g_video_internal_res >= 0 ? g_video_internal_res : effective_internal_resolution(); }

// info starts zeroed, and a height of 0 becomes 240, so the reported line count stays usable
// without a display height.
int native_lines() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height ? int(info.height) : 240;
}

// {"2":1.5,...}: the scales from the floor up whose step up is still blocked, with the seconds left.
template <class Controller, class Blocked>
std::string up_blocked(const Controller& c, Blocked blocked_s, double now) {
    std::string out = "{";
    // The size test bounds the text. A scale is added only while at most 231 characters are held,
    // one part adds at most 31 and the closing brace one more, so the result never exceeds 263.
    for (int s = c.min_scale; s <= c.max_scale && out.size() < 232; s++) {
        const double left = blocked_s(&c, s, now);
        if (left <= 0.0) continue;
        char part[32];
        // A length above 1 means an entry already follows the opening brace, so a comma is due.
        // Scales 2 and 3 with 1.5 and 4 seconds left give {"2":1.5,"3":4.0}.
        std::snprintf(part, sizeof part, "%s\"%d\":%.1f", out.size() > 1 ? "," : "", s, left);
        out += part;
    }
    return out + "}";
}

// A deadline already past, or never set and still 0, reads as 0 and not as a negative time: until
// 12.5 at now 10.0 gives 2.5, until 8.0 gives 0.
double left_s(double until, double now) { return until > now ? until - now : 0.0; }

}  // namespace

void psx_dynres_summary(uint32_t* enabled, uint32_t* level, int32_t* floor) {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // The flag comes from the session but the level from the renderer, so a scale is reported even
    // while dynamic resolution is off.
    if (enabled) *enabled = g_dynres.active ? 1u : 0u;
    if (level) *level = uint32_t(st.scale);
    if (floor) *floor = floor_in_force();
}

int psx_dynres_force(int scale) {
    DynresSession& d = g_dynres;
    if (!d.active) return -1;
    const int in_force = d.rt_mode ? dynrt_force(&d.rt, scale) : dynres_force(&d.fi, scale);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // The comparison uses the level the controller answers with, not the scale asked for. With the
    // renderer at 4 and an answer of 2, render-thread mode holds frame generation and then steps;
    // an answer of 4 changes nothing.
    if (in_force != st.scale) {
        // A forced step down is a step down too: generation gives way while the scale settles.
        if (d.rt_mode && in_force < st.scale) gl_renderer_frame_gen_hold(0, 0.25);
        dynres_apply_level(in_force);
    }
    return in_force;
}

void psx_dynres_status_json(char* buf, int size) {
    // A negative size must stop here, since the cast to size_t below would turn it into a huge
    // buffer length.
    if (!buf || size <= 0) return;
    const DynresSession& d = g_dynres;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const double now = now_s();
    const int lines = st.scale * native_lines();
    const char* reason = d.reason ? d.reason : "";
    if (d.rt_mode) {
        const DynrtController& c = d.rt;
        uint64_t costs[6] = {};
        gl_renderer_render_thread_costs(costs);
        // The cost totals are averaged over costs[0] frames; 1 stands in before any frame is
        // measured and avoids dividing by zero. A costs[2] of 120,000,000 over 60 frames prints as
        // a cpu_ms of 2.000.
        const double frames = costs[0] ? double(costs[0]) : 1.0;
        const std::string blocked = up_blocked(c, dynrt_up_blocked_s, now);
        // Arguments must follow the format's order and types exactly; 64-bit counters are cast
        // because %llu expects unsigned long long. Text longer than the buffer is cut but still
        // terminated. The budget is what the margin leaves: 0.1 prints as 0.900.
        std::snprintf(
            buf, size_t(size),
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
            "\"hold_s\":%.1f,\"last_reason\":\"%s\",\"downs\":%u,\"ups\":%u,\"undos\":%u,\"relapses\":%u,"
            "\"windows\":%u,\"held_windows\":%u,\"guest_bound_windows\":%u,\"thin_windows\":%u,\"steps\":%llu,"
            "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
            "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":%s,\"fast_downs\":%u,"
            "\"descent_armed\":%d",
            d.active ? 1 : 0, requested_code(), st.ceiling, floor_in_force(), st.scale, lines, c.forced, c.load,
            1.0 - c.params.budget_margin, c.bp_share, c.guest_hz, double(costs[2]) / 1e6 / frames,
            double(costs[3]) / 1e6 / frames, c.guest_bound, c.over, c.area_share, reason, left_s(c.hold_until, now),
            c.reason ? c.reason : "", c.downs, c.ups, c.undos, c.osc_blocks, c.windows, c.discards, c.guest_windows,
            c.thin_windows, static_cast<unsigned long long>(st.applied), st.from_scale, st.to_scale, st.total_ms,
            static_cast<unsigned long long>(costs[0]), static_cast<unsigned long long>(costs[4]),
            static_cast<unsigned long long>(costs[5]), left_s(c.nb_block_until, now), blocked.c_str(), c.fast_descents,
            c.fast_armed);
        return;
    }
    // This set has no "mode" member, which is how a reader tells it from the render-thread set
    // above.
    const DynresController& c = d.fi;
    const std::string blocked = up_blocked(c, dynres_up_blocked_s, now);
    std::snprintf(
        buf, size_t(size),
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.1f,\"last_reason\":\"%s\",\"downs\":%u,\"ups\":%u,\"undos\":%u,\"relapses\":%u,\"windows\":%u,"
        "\"held_windows\":%u,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
        "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
        "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
        "\"down_blocked_s\":%.1f,\"up_blocked\":%s",
        d.active ? 1 : 0, requested_code(), st.ceiling, floor_in_force(), st.scale, lines, c.forced, c.load, c.late,
        c.fps, c.area_share, reason, left_s(c.hold_until, now), c.reason ? c.reason : "", c.downs, c.ups, c.undos,
        c.osc_blocks, c.windows, c.discards, static_cast<unsigned long long>(st.applied),
        static_cast<unsigned long long>(st.deferred), st.from_scale, st.to_scale, st.total_ms, d.step_interval_ms,
        st.drain_ms, st.seed_ms, st.rects_ms, st.wide_ms, static_cast<unsigned long long>(st.reallocs),
        static_cast<unsigned long long>(st.wide_reallocs), d.step_cost_s, left_s(c.nb_block_until, now),
        blocked.c_str());
}
