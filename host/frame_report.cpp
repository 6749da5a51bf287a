/*
 * Prints a periodic performance line by comparing running totals with the copy kept at the
 * previous report. The first tick reads the interval and records starting points. Later ticks
 * return early until the interval has passed, then gather render-thread, frame-generation and
 * dynamic-resolution counters, turn the differences into rates and shares, and store the new
 * totals. Everything lives in one static record without a lock, so the ticks must come from a
 * single thread.
 */
#include "host/frame_report.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>

#include "debug/debug_server.h"
#include "host/video/dynres_tick.h"
#include "platform/log.h"
#include "render/opengl_renderer.h"
#include "render/render_thread_ring.h"

uint64_t g_frame_report_wait_ticks = 0;

namespace {

// Static storage zeroes the fields without an initialiser, so the first report counts waits, queue
// time and generated frames from zero.
struct FrameReport {
    int interval_ms = -1;  // -1 until read
    uint64_t first_ticks, last_ticks, last_frames, last_pc;
    uint64_t last_wait, last_q_ns, last_busy_ns, last_gen, last_real;
};
FrameReport s_report;

// The two controllers keep separate loads, and the session's mode picks the one in charge; an
// inactive session reports 0.
double controller_load() {
    const DynresSession& d = g_dynres;
    if (!d.active) return 0.0;
    return d.rt_mode ? d.rt.load : d.fi.load;
}

}  // namespace

void frame_report_tick() {
    FrameReport& r = s_report;
    if (r.interval_ms < 0) {
        const char* v = std::getenv("PSX_FRAME_REPORT_MS");
        // An unset, empty or non-numeric value becomes 0, which switches the report off for good.
        r.interval_ms = v && *v ? std::atoi(v) : 0;
        if (r.interval_ms < 0) r.interval_ms = 0;
        r.first_ticks = r.last_ticks = SDL_GetTicks64();
        r.last_frames = s_frame_count;
        r.last_pc = SDL_GetPerformanceCounter();
        if (r.interval_ms > 0) platform::log_raw_stdout("kestrivel: frame report every %d ms\n", r.interval_ms);
    }
    if (r.interval_ms <= 0) return;
    const uint64_t now = SDL_GetTicks64();
    if (now - r.last_ticks < uint64_t(r.interval_ms)) return;
    const uint64_t pc = SDL_GetPerformanceCounter();
    const double freq = double(SDL_GetPerformanceFrequency() ? SDL_GetPerformanceFrequency() : 1);
    const double dt = double(pc - r.last_pc) / freq;
    RenderThreadStats st{};
    rt_get_stats(&st);
    // Time spent blocked on the render queue is not emulation work, so it is subtracted below.
    const uint64_t q_ns = st.backpressure_ns + st.ring_full_ns + st.acquire_ns;
    const bool threaded = rt_running() != 0;
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    GlDynresStats dyn{};
    gl_renderer_dynres_stats(&dyn);
    double emu_busy = 0.0, render_busy = 0.0, gen_fps = 0.0, real_fps = 0.0;
    if (dt > 0.0) {
        // Example: over dt = 2 s with 0.5 s of pacing wait and 0.1 s of queue wait, this gives 100
        // × (1 − 0.6 / 2) = 70 %.
        emu_busy = 100.0 * (1.0 - (double(g_frame_report_wait_ticks - r.last_wait) / freq +
                                   double(q_ns - r.last_q_ns) * 1e-9) /
                                      dt);
        // The render thread adds a job's whole time when it ends, so a job that began before the last
        // report counts here in full: the share is at most the whole interval.
        if (threaded) render_busy = std::min(100.0, double(st.render_busy_ns - r.last_busy_ns) * 100.0 * 1e-9 / dt);
        gen_fps = double(gen - r.last_gen) / dt;
        real_fps = double(real - r.last_real) / dt;
    }
    const uint64_t frames = s_frame_count;
    const double since = double(now - r.last_ticks) / 1000.0, total = double(now - r.first_ticks) / 1000.0;
    const double fps = since > 0.0 ? double(frames - r.last_frames) / since : 0.0;
    const double avg_fps = total > 0.0 ? double(frames) / total : 0.0;
    platform::log_raw_stdout(
        "kestrivel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% dynres=%d "
        "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)frames, (unsigned long long)(now - r.first_ticks), fps, avg_fps, emu_busy, render_busy,
        int(dyn.scale), controller_load(), gen_fps, real_fps);
    r.last_ticks = now;
    r.last_frames = frames;
    r.last_pc = pc;
    r.last_wait = g_frame_report_wait_ticks;
    r.last_q_ns = q_ns;
    r.last_busy_ns = st.render_busy_ns;
    r.last_gen = gen;
    r.last_real = real;
}
