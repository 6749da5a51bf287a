// Dynamic resolution for a session: the controllers set up from the display and the resolution
// choices, one tick per host frame that measures the frame, holds the controllers through moments
// that cannot be judged, switches controllers when the render thread starts or stops, and steps
// the OpenGL renderer to the level they choose.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_autocompile.h"
#include "debug/game_start.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/mdec.h"
#include "render/opengl_renderer.h"
#include "render/render_thread_ring.h"

// Chooses the renderer's internal scale from what recent frames cost. dynres_setup resets this
// shared session and prepares two controllers over one range: fi decides while no render thread is
// active, rt while one is. dynres_tick turns running totals into differences since the last tick,
// feeds the controller in use and passes its level to dynres_apply_level, whose own time is
// charged to the next tick. Setup must come first, because a tick returns at once unless the
// session is active, and the first active tick only records baselines.
DynresSession g_dynres{};

namespace {

// PSX_DYNRES_TRACE: one CSV row per controller decision; opened at set-up, closed at the next.
std::FILE* s_trace = nullptr;
// Sum of each controller's event counters when its last row was due; a different sum means a new
// decision.
uint32_t s_trace_fi_seen = 0, s_trace_rt_seen = 0;
bool s_trace_rt_header = false;
// Render-thread frame costs summed between decisions: CPU per frame, GPU per GPU-timed frame.
double s_rt_cpu_ms = 0.0, s_rt_gpu_ms = 0.0;
uint64_t s_rt_cpu_n = 0, s_rt_gpu_n = 0;

void trace_open() {
    if (s_trace) std::fclose(s_trace);
    s_trace = nullptr;
    s_trace_fi_seen = s_trace_rt_seen = 0;
    s_trace_rt_header = false;
    s_rt_cpu_ms = s_rt_gpu_ms = 0.0;
    s_rt_cpu_n = s_rt_gpu_n = 0;
    // Unset or empty leaves s_trace null, and the row writers then print nothing.
    const char* path = std::getenv("PSX_DYNRES_TRACE");
    if (!path || !*path) return;
    s_trace = std::fopen(path, "w");
    if (!s_trace) {
        platform::log_error("cannot write the dynamic-resolution trace '%s'", path);
        return;
    }
    std::fputs("t_s,level,load,late,vblank_hz,decision\n", s_trace);
    // Flushed after each row, so the rows so far survive if the process dies.
    std::fflush(s_trace);
}

// Exact equality is wanted here: the reason belongs to this row only if its stamp is the very t of
// this tick. An older reason gives an empty column.
const char* decision_at(const char* reason, double reason_s, double t) { return reason && reason_s == t ? reason : ""; }

void trace_fi(double t) {
    const DynresController& c = g_dynres.fi;
    const uint32_t n = c.windows + c.discards + c.ups + c.downs + c.undos;
    if (!s_trace || n == s_trace_fi_seen) return;
    s_trace_fi_seen = n;
    std::fprintf(s_trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", t - g_dynres.t0_s, c.scale, c.load, c.late, c.fps,
                 decision_at(c.reason, c.reason_s, t));
    std::fflush(s_trace);
}

void trace_rt(double t) {
    const DynrtController& c = g_dynres.rt;
    const uint32_t n = c.windows + c.discards + c.ups + c.downs + c.undos;
    if (n == s_trace_rt_seen) return;
    s_trace_rt_seen = n;
    // Averages since the last decision: 12 ms over 3 frames prints 4.00. The sums are cleared
    // before the s_trace test, so they restart at each decision even with no trace open.
    const double cpu = s_rt_cpu_n ? s_rt_cpu_ms / double(s_rt_cpu_n) : 0.0;
    const double gpu = s_rt_gpu_n ? s_rt_gpu_ms / double(s_rt_gpu_n) : 0.0;
    s_rt_cpu_ms = s_rt_gpu_ms = 0.0;
    s_rt_cpu_n = s_rt_gpu_n = 0;
    if (!s_trace) return;
    if (!s_trace_rt_header) {
        std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", s_trace);
        s_trace_rt_header = true;
    }
    std::fprintf(s_trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t - g_dynres.t0_s, c.scale, c.load, c.bp_share,
                 c.guest_hz, cpu, gpu, c.guest_bound, decision_at(c.reason, c.reason_s, t));
    std::fflush(s_trace);
}

double ticks_to_s(uint64_t ticks) { return double(ticks) / double(SDL_GetPerformanceFrequency()); }

double now_s() { return ticks_to_s(SDL_GetPerformanceCounter()); }

// The floor scale from the floor code: a multiple, the display, or a line count.
int floor_scale(int ceiling) {
    const int r = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    // A nonzero environment code wins over the setting. Code -1 then takes the resolution in
    // force, unless that is 0; a code matching no branch below leaves the floor at 1.
    int code = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    const int in_force = effective_internal_resolution();
    if (code == -1 && in_force != 0) code = in_force;
    int f = 1;
    if (code <= -101 && code >= -132) {
        // Codes -101 to -132 stand for multiples 1 to 32: -104 gives 4.
        f = -(code + 100);
    } else if (code == -1) {
        int lines = psx_sdl_display_pixel_height(nullptr);
        if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
        // Rounds up so the floor covers the display: 1080 lines over 240 gives (1080 + 239) / 240
        // = 5, not 4.
        f = lines <= r ? 1 : (lines + r - 1) / r;
    } else if (code > 1) {
        f = code <= r ? 1 : (code + r - 1) / r;
    }
    // The clamp needs a ceiling of at least 1; dynres_setup returns earlier for a ceiling of 1 or
    // less.
    return std::clamp(f, 1, ceiling);
}

// Snapshots the running totals together, so the next differences all start from the same moment. A
// total left out would charge its older time to one frame.
void take_baselines(uint64_t now) {
    DynresSession& d = g_dynres;
    d.prev_ticks = now;
    d.prev_pace_wait = d.pace_wait_ticks;
    gl_renderer_host_ledger(d.prev_ledger);
    gl_renderer_render_thread_costs(d.rt_costs_prev);
    RenderThreadStats st{};
    rt_get_stats(&st);
    d.rt_wait_prev = st.backpressure_ns;
}

void reinit_controller(bool render_thread) {
    DynresSession& d = g_dynres;
    GlDynresStats s{};
    gl_renderer_dynres_stats(&s);
    // Starts from the scale the renderer really has, so switching controllers does not itself
    // change the picture; the maximum is used when it reports none.
    const int start = s.scale > 0 ? s.scale : d.fi.max_scale;
    if (render_thread) {
        DynrtParams p;
        dynrt_default_params(&p);
        // Read before the init and applied again after it, so a forced level holds across the
        // switch.
        const int forced = d.rt.forced;
        dynrt_init(&d.rt, &p, d.fi.min_scale, d.fi.max_scale, start);
        if (forced > 0) dynrt_force(&d.rt, forced);
    } else {
        DynresParams p;
        dynres_default_params(&p);
        const int forced = d.fi.forced;
        const int lo = d.fi.min_scale, hi = d.fi.max_scale;
        dynres_init(&d.fi, &p, lo, hi, start);
        if (forced > 0) dynres_force(&d.fi, forced);
    }
}

}  // namespace

int dynres_wanted() {
    // A negative environment value leaves the choice to the setting; 0 turns it off and a positive
    // value turns it on.
    const bool want = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres;
    return want && g_video_scale_applies ? 1 : 0;
}

void dynres_setup() {
    // Closed ahead of the early return below, which skips trace_open and would otherwise leave the
    // previous session's file open.
    if (s_trace) std::fclose(s_trace);
    s_trace = nullptr;
    g_dynres = DynresSession{};
    g_dynres.reason = "";
    const int ceiling = gl_renderer_dynamic_resolution_ceiling();
    if (gr_backend() != 1 || ceiling <= 1) {
        if (dynres_wanted() && gr_backend() == 1)
            platform::log_notice(
                "dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or dual "
                "raster)");
        return;
    }
    const int f = floor_scale(ceiling);
    DynresParams fp;
    dynres_default_params(&fp);
    // Both controllers start at the ceiling with the same bounds, so either can take over: a range
    // of 2 to 6 begins at 6.
    dynres_init(&g_dynres.fi, &fp, f, ceiling, ceiling);
    DynrtParams rp;
    dynrt_default_params(&rp);
    dynrt_init(&g_dynres.rt, &rp, f, ceiling, ceiling);
    // With floor equal to ceiling there is nothing to choose, and ticks return at once.
    g_dynres.active = ceiling > f;
    if (const char* v = std::getenv("PSX_DYNRES_FORCE")) {
        // Text that is not a number reads as 0 and is ignored. A positive level activates the
        // session even when floor and ceiling are equal.
        const int level = std::atoi(v);
        if (level > 0) {
            g_dynres.active = true;
            const int used = dynres_force(&g_dynres.fi, level);
            dynrt_force(&g_dynres.rt, level);
            // Steps to the level dynres_force returned, which need not be the one asked for.
            gl_renderer_step_internal_scale_now(used);
        }
    }
    trace_open();
    g_dynres.t0_s = now_s();
    const int r = g_video_ref_lines;
    platform::log_notice("dynamic resolution %s: %dx..%dx (%d..%d lines)",
                         g_dynres.active ? "on" : "inert (floor = ceiling)", f, ceiling, f * r, ceiling * r);
}

void dynres_apply_level(int level) {
    DynresSession& d = g_dynres;
    GlDynresStats s{};
    gl_renderer_dynres_stats(&s);
    // Compared with the renderer's own scale, not d.level, so a scale changed elsewhere is noticed
    // too.
    if (s.scale == level) return;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    if (!gl_renderer_step_internal_scale_now(level)) return;
    const uint64_t took = SDL_GetPerformanceCounter() - t0;
    dynres_note_step_cost(&d.step_cost_s, ticks_to_s(took) * 1000.0);
    // Adds up until the next tick reads it as step_s and clears it, so a step is charged once.
    d.step_ticks += took;
    d.prev_level = s.scale;
    d.level = level;
    d.step_ms = ticks_to_s(took) * 1000.0;
    d.stepped = true;
}

void dynres_tick() {
    DynresSession& d = g_dynres;
    if (!d.active || gr_backend() != 1) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    uint64_t ledger[6];
    gl_renderer_host_ledger(ledger);
    // Differences need two readings, so this tick only records the first.
    if (d.prev_ticks == 0) {
        take_baselines(now);
        d.rt_mode = gl_renderer_render_thread_active() != 0;
        return;
    }
    const double t = ticks_to_s(now);
    DynresTickCosts c{};
    c.period_s = g_frame_period_ms / 1000.0;
    c.interval_s = ticks_to_s(now - d.prev_ticks);
    c.interp_wait_s = ticks_to_s(ledger[0] - d.prev_ledger[0]);
    c.pass_s = ticks_to_s(ledger[1] - d.prev_ledger[1]);
    c.interp_s = ticks_to_s(ledger[2] - d.prev_ledger[2]);
    c.swap_s = ticks_to_s(ledger[3] - d.prev_ledger[3]);
    c.interp_count = ledger[4] - d.prev_ledger[4];
    c.pace_wait_s = ticks_to_s(d.pace_wait_ticks - d.prev_pace_wait);
    c.step_s = ticks_to_s(d.step_ticks);
    d.step_ticks = 0;
    d.prev_ticks = now;
    d.prev_pace_wait = d.pace_wait_ticks;
    std::memcpy(d.prev_ledger, ledger, sizeof ledger);
    // The step ran at the end of the previous tick, after that tick had read its clock, so this
    // interval contains it.
    if (d.stepped) {
        d.step_interval_ms = c.interval_s * 1000.0;
        d.stepped = false;
        if (s_trace) {
            std::fprintf(s_trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t - d.t0_s, d.level,
                         d.prev_level, d.level, d.step_ms, d.step_interval_ms);
            std::fflush(s_trace);
        }
    }

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    int ww = 0, wh = 0;
    if (s_sdl_window) SDL_GL_GetDrawableSize(s_sdl_window, &ww, &wh);
    DynresTickFacts facts{};
    facts.game_started = fntrace_is_game_started() != 0;
    facts.game_started_before = d.game_started;
    facts.fast_forward = s_presentation_fast_forward != 0;
    facts.no_display_or_movie = info.disabled || info.depth24 || mdec_recently_active(2);
    facts.compiling = autocompile_busy() != 0;
    facts.resim = psx_netplay_is_resimulating() != 0;
    facts.window_w = ww;
    facts.window_h = wh;
    // The seen size is copied before d.window_w and d.window_h are overwritten below; the other
    // order would hide a resize.
    facts.seen_w = d.window_w;
    facts.seen_h = d.window_h;
    facts.pending_hold_s = d.pending_hold_s;
    d.pending_hold_s = 0.0;
    d.game_started = facts.game_started;
    d.window_w = ww;
    d.window_h = wh;

    const bool rt_now = gl_renderer_render_thread_active() != 0;
    facts.render_thread = rt_now;
    DynresTickHold hold = dynres_tick_hold(facts);
    if (rt_now != d.rt_mode) {
        // The controller in use changes with the render thread: it starts again at the current scale.
        d.rt_mode = rt_now;
        gl_renderer_render_thread_measure(rt_now ? 1 : 0);
        reinit_controller(rt_now);
        // The render thread baselines advance only while that thread is active. Without a fresh
        // set here, its first sample would count everything since they were last taken.
        take_baselines(now);
        // Lengthens a short hold but never cuts a long one: 0.2 s becomes 1 s, 3 s stays. A render
        // thread starting at game entry needs only 0.5 s.
        hold.hold_s = std::max(hold.hold_s, rt_now && std::strcmp(hold.reason, "game entry") == 0 ? 0.5 : 1.0);
        if (!*hold.reason) hold.reason = rt_now ? "render thread started" : "render thread stopped";
    }
    int level;
    if (!d.rt_mode) {
        if (hold.hold_s > 0.0) dynres_hold(&d.fi, t, hold.hold_s);
        // A new reason replaces the old one; otherwise the old one stays until its hold has run
        // out.
        if (*hold.reason)
            d.reason = hold.reason;
        else if (t > d.fi.hold_until)
            d.reason = "";
        const DynresSample s = dynres_tick_sample(c, d.fi.params.late_factor, hold.unstable);
        level = dynres_sample(&d.fi, t, &s);
        trace_fi(t);
    } else {
        // Matched by text, so these strings must stay identical to the ones dynres_tick_hold
        // returns.
        if (!std::strcmp(hold.reason, "savestate load") || !std::strcmp(hold.reason, "game entry") ||
            !std::strcmp(hold.reason, "window resize"))
            dynrt_arm_descent(&d.rt);
        if (hold.hold_s > 0.0) dynrt_hold(&d.rt, t, hold.hold_s);
        if (*hold.reason)
            d.reason = hold.reason;
        else if (t > d.rt.hold_until)
            d.reason = "";
        uint64_t costs[6];
        gl_renderer_render_thread_costs(costs);
        RenderThreadStats st{};
        rt_get_stats(&st);
        DynrtSample s{};
        s.target_s = c.period_s;
        s.elapsed_s = c.interval_s;
        s.frames = int32_t(costs[0] - d.rt_costs_prev[0]);
        // Nanoseconds to seconds: a rise of 24,000,000 gives 0.024 s for all the frames counted
        // above.
        s.cost_s = double(costs[2] - d.rt_costs_prev[2]) / 1e9;
        s.bp_s = double(st.backpressure_ns - d.rt_wait_prev) / 1e9;
        s.gap = hold.unstable ? 1 : 0;
        // Must run before costs is copied over rt_costs_prev, or the differences would be zero.
        s_rt_cpu_ms += double(costs[2] - d.rt_costs_prev[2]) / 1e6;
        s_rt_cpu_n += costs[0] - d.rt_costs_prev[0];
        s_rt_gpu_ms += double(costs[3] - d.rt_costs_prev[3]) / 1e6;
        s_rt_gpu_n += costs[4] - d.rt_costs_prev[4];
        std::memcpy(d.rt_costs_prev, costs, sizeof costs);
        d.rt_wait_prev = st.backpressure_ns;
        // Kept to tell a descent from a level that stays or rises.
        const int before = d.rt.scale;
        level = dynrt_sample(&d.rt, t, &s);
        trace_rt(t);
        // Generation gives way while the scale settles, and while real rendering is over budget.
        if (level < before)
            gl_renderer_frame_gen_hold(0, 0.25);
        else if (d.rt.over_run > 0 && d.rt.load >= 1.0 - d.rt.params.budget_margin)
            gl_renderer_frame_gen_hold(1, 0.1);
    }
    // Runs even when the level has not changed, so a step the renderer refused is tried again next
    // tick.
    dynres_apply_level(level);
}
