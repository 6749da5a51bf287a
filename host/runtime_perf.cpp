/*
 * Measures what the emulator spends its time on and prints it as differences between two readings
 * of running counters. runtime_perf_diag_tick drives everything: its first call reads the settings
 * from the environment, and when diagnostics are enabled each call serves the benchmark window and
 * then, once per interval, the cadence report. Both reports build on runtime_perf_snapshot but
 * keep separate baselines, s_bench_start and s_prev, so neither disturbs the other. Timed sections
 * add to the global totals through runtime_perf_section_end.
 */
#include "host/runtime_perf.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codegen/overlay_autocapture.h"
#include "codegen/overlay_capture.h"
#include "codegen/overlay_loader.h"
#include "debug/debug_server.h"
#include "host/audio/audio_out.h"
#include "platform/log.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/spu.h"
#include "render/opengl_renderer.h"

RuntimePerfSettings g_runtime_perf{};
// Running totals in performance counter ticks, not milliseconds. Reports subtract two readings and
// divide by the counter's frequency, so resetting one between two readings would make the unsigned
// difference wrap.
uint64_t g_runtime_perf_guest_work = 0, g_runtime_perf_pacer = 0, g_runtime_perf_canonical = 0,
         g_runtime_perf_autocapture = 0, g_runtime_perf_provider_poll = 0;

namespace {
// The baseline of the cadence report. Besides the snapshot it holds the audio and GL readings that
// runtime_perf_snapshot does not collect. In gl, entries 0 to 2 are upload counts (calls,
// rectangles, pixels) and 3 to 5 are times in the GL renderer's own clock ticks.
struct Previous {
    bool have;
    RuntimePerfSnapshot snap;
    uint64_t underruns, overflows, gl[6], readback[2];
};
Previous s_prev{};

// Marks the settings initialized before anything can return early, so a run with diagnostics off
// does not read the environment again on every tick.
void settings_init() {
    RuntimePerfSettings& s = g_runtime_perf;
    s.initialized = 1;
    s.interval_ms = 5000;
    s.frequency = SDL_GetPerformanceFrequency();
    const char* on = std::getenv("PSX_RUNTIME_PERF_DIAG");
    // Unset, empty or starting with '0' means off, so "01" is off as well, while any other text
    // turns diagnostics on.
    s.enabled = on && *on && on[0] != '0';
    if (!s.enabled) return;
    if (!s.frequency) s.frequency = 1;
    const char* ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS");
    // The parser leaves its output alone on failure, so bad text keeps the 5000 ms default.
    if (ms && *ms && !runtime_perf_parse_interval(ms, &s.interval_ms))
        platform::log_raw("kestrivel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    // A bad window costs just the benchmark line; the periodic report still runs.
    if (const char* bench = std::getenv("PSX_BENCH_WINDOW")) {
        if (runtime_perf_parse_bench_window(bench, &s.bench_start, &s.bench_end))
            s.bench = 1;
        else
            platform::log_raw(
                "kestrivel: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                bench);
    }
    if (s.bench)
        platform::log_raw_stdout("kestrivel: runtime perf diagnostics enabled: interval=%u ms, bench=%llu:%llu\n",
                                 unsigned(s.interval_ms), (unsigned long long)s.bench_start,
                                 (unsigned long long)s.bench_end);
    else
        platform::log_raw_stdout("kestrivel: runtime perf diagnostics enabled: interval=%u ms\n",
                                 unsigned(s.interval_ms));
}

// The benchmark window's one line: what the frames start..end cost, from two snapshots.
void bench_report(const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b) {
    const RuntimePerfSettings& s = g_runtime_perf;
    const double f = double(s.frequency);
    // Ticks to milliseconds: at a frequency of 10,000,000, a difference of 25,000 ticks gives 2.5
    // ms.
    auto ms = [&](uint64_t x, uint64_t y) { return double(x - y) * 1000.0 / f; };
    using ull = unsigned long long;
    // The casts make each argument match its format specifier, which a variadic call does not do
    // by itself; keep the two lists in step when adding a value. capture_last_dispatch_delta is
    // the closing reading as it stands, not a difference.
    platform::log_raw_stdout(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
        "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu guest_cycles=+%llu waits_passed=+%llu "
        "wait_cycles_passed=+%llu\n",
        ull(s.bench_start), ull(s.bench_end), ull(b.frame - a.frame), ms(b.time, a.time),
        ms(b.guest_work, a.guest_work), ms(b.pacer, a.pacer), ms(b.canonical, a.canonical),
        ms(b.guest_work, a.guest_work), ms(b.autocapture, a.autocapture), ms(b.provider_poll, a.provider_poll),
        ull(b.dirty_insns - a.dirty_insns), ull(b.dispatches - a.dispatches), ull(b.overlay_native - a.overlay_native),
        ull(b.overlay_interp - a.overlay_interp), unsigned(b.overlay_loads - a.overlay_loads),
        unsigned(b.overlay_invalidations - a.overlay_invalidations),
        unsigned(b.overlay_unregistered - a.overlay_unregistered), ull(b.overlay_stale - a.overlay_stale),
        unsigned(b.overlay_revalidations - a.overlay_revalidations), unsigned(b.capture_requests - a.capture_requests),
        b.captured_overlays - a.captured_overlays, ull(b.last_dispatch_delta), ull(b.guest_cycles - a.guest_cycles),
        ull(b.waits_passed - a.waits_passed), ull(b.wait_cycles_passed - a.wait_cycles_passed));
}

RuntimePerfSnapshot s_bench_start{};

// Both ends are matched by equality, so a tick has to run while the frame count equals each of
// them. For 100:160 the first tick at frame 100 takes the opening snapshot and the first at 160
// prints the line with frames=60. The two flags make each step happen once, even with several
// ticks in a frame.
void bench_tick(uint64_t now) {
    RuntimePerfSettings& s = g_runtime_perf;
    if (!s.bench || s.bench_reported) return;
    const uint64_t frame = s_frame_count;
    if (s.bench_started && frame == s.bench_end) {
        RuntimePerfSnapshot end{};
        runtime_perf_snapshot(&end, now);
        bench_report(s_bench_start, end);
        s.bench_reported = 1;
    } else if (!s.bench_started && frame == s.bench_start) {
        runtime_perf_snapshot(&s_bench_start, now);
        s.bench_started = 1;
    }
}
}  // namespace

// Accepts digits alone, with no sign, space or unit, and clamps the result to 250..600000: "100"
// gives 250 and "999999" gives 600000. On false, *ms is untouched.
bool runtime_perf_parse_interval(const char* text, int* ms) {
    if (!text || !*text) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + unsigned(*p - '0');
        if (v > 600000) v = 600001;  // stays above the clamp without overflowing
    }
    *ms = v < 250 ? 250 : v > 600000 ? 600000 : int(v);
    return true;
}

// Parses "start:end" in two rounds of the loop, one number each. The outputs are written after
// every check has passed, so a refused text leaves them as they were.
bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    uint64_t v[2] = {0, 0};
    const char* p = text;
    for (int i = 0; i < 2; i++) {
        if (*p < '0' || *p > '9') return false;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Tests before multiplying that v * 10 + 9 still fits in 64 bits. The test ignores the
            // actual digit, so the very last few values below UINT64_MAX are refused too.
            if (v[i] > (UINT64_MAX - 9) / 10) return false;
            v[i] = v[i] * 10 + uint64_t(*p - '0');
        }
        // Steps over the colon after the first number. After the second, p stays on the character
        // behind the digits, which must be the terminator.
        if (i == 0 && *p++ != ':') return false;
    }
    if (*p || v[0] < 1 || v[1] <= v[0]) return false;
    *start = v[0];
    *end = v[1];
    return true;
}

// start is an earlier SDL_GetPerformanceCounter reading. If the counter reads lower than start,
// nothing is added, since the unsigned difference would wrap to a huge value and spoil the total.
void runtime_perf_section_end(uint64_t start, uint64_t* total) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now >= start) *total += now - start;
}

// Takes the time from the caller, so that the snapshot carries the same moment the tick used for
// its interval check. It leaves out the hot native unit, whose count restarts when taken: a
// benchmark snapshot must not eat into the interval report's count.
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now) {
    RuntimePerfSnapshot s{};
    s.time = now;
    s.frame = s_frame_count;
    s.guest_work = g_runtime_perf_guest_work;
    s.pacer = g_runtime_perf_pacer;
    s.canonical = g_runtime_perf_canonical;
    s.autocapture = g_runtime_perf_autocapture;
    s.provider_poll = g_runtime_perf_provider_poll;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dispatches = g_dirty_window_dispatches;
    s.spu_samples = audio_trace_tap_total(0);
    s.guest_cycles = psx_get_cycle_count();
    // Idle skips and RAM waits are reported as one figure, for the count and for the cycles alike.
    s.waits_passed = g_idle_skip_count + g_ram_wait_count;
    s.wait_cycles_passed = g_idle_skip_cycles + g_ram_wait_cycles;
    overlay_loader_get_shadow_summary(&s.shadow_comparisons, &s.shadow_divergences, &s.first_divergence);
    overlay_loader_get_load_timing(&s.load_us_total, &s.load_us_max, &s.load_us_last);
    int autocapture_on = 0;
    overlay_autocapture_get_status(&autocapture_on, &s.capture_requests, &s.last_dispatch_delta);
    s.captured_overlays = overlay_capture_count();
    // The getter fills every output at once; dlls, wpc, waddr and wsize are received here and
    // dropped.
    int dlls = 0;
    uint64_t inval = 0, no_manifest = 0, stale = 0;
    uint32_t wpc = 0, waddr = 0, wsize = 0;
    overlay_loader_get_counters(&dlls, &inval, &no_manifest, &s.overlay_native, &s.overlay_interp, &stale, &wpc,
                                &waddr, &wsize, &s.overlay_loads, &s.overlay_revalidations);
    s.overlay_invalidations = inval;
    s.overlay_unregistered = no_manifest;
    s.overlay_stale = stale;
    *out = s;
}

void runtime_perf_diag_tick() {
    if (!g_runtime_perf.initialized) settings_init();
    if (!g_runtime_perf.enabled) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    // Runs ahead of the interval check, because the window's frames would otherwise be missed
    // between two reports.
    bench_tick(now);
    const uint64_t freq = g_runtime_perf.frequency ? g_runtime_perf.frequency : 1;
    // Multiplies before dividing to keep precision: 5000 ms at 10,000,000 ticks per second is
    // 50,000,000 ticks. Without a baseline the first tick goes straight through.
    if (s_prev.have && now - s_prev.snap.time < uint64_t(g_runtime_perf.interval_ms) * freq / 1000) return;
    RuntimePerfSnapshot snap{};
    runtime_perf_snapshot(&snap, now);
    double fill = 0, target = 0, corr = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill, &target, &underruns, &overflows, &corr, &legacy, &rate);
    uint64_t gl[6] = {}, readback[2] = {};
    gl_renderer_runtime_diag(gl);
    gl_renderer_readback_diag(readback);
    // The hottest native unit since the last tick; taking it starts the next interval's count.
    uint32_t hot_entry = 0;
    uint64_t hot_count = 0;
    // Also called on the first tick, so the count starts afresh together with the baseline.
    overlay_loader_take_hot_native(&hot_entry, &hot_count);
    // The first tick has nothing to subtract from, so it stores the readings and prints nothing.
    if (!s_prev.have) {
        s_prev = Previous{true, snap, underruns, overflows, {}, {}};
        for (int i = 0; i < 6; ++i) s_prev.gl[i] = gl[i];
        s_prev.readback[0] = readback[0];
        s_prev.readback[1] = readback[1];
        return;
    }
    const RuntimePerfSnapshot& p = s_prev.snap;
    // Rates use the time that really passed, since a tick can come well after the interval has run
    // out. A zero elapsed time makes the rates 0 instead of dividing by zero.
    const double e = double(now - p.time) / double(freq);
    const double per_s = e > 0 ? 1.0 / e : 0;
    // Milliseconds of work per second of wall time, so 1000 means the whole interval. At
    // 10,000,000 ticks per second, 20,000,000 ticks of work over 5 s is 2000 ms, or 400 ms/s.
    auto ms_per_s = [&](uint64_t a, uint64_t b) { return double(a - b) * 1000.0 / double(freq) * per_s; };
    // The GL times come from a different clock than the snapshot's, hence their own frequency,
    // with 1 standing in for 0.
    const uint64_t gl_freq = gl_renderer_perf_frequency() ? gl_renderer_perf_frequency() : 1;
    auto gl_ms_per_s = [&](int i) { return double(gl[i] - s_prev.gl[i]) * 1000.0 / double(gl_freq) * per_s; };
    const double guest = ms_per_s(snap.guest_work, p.guest_work);
    // Values marked "=+" are plain amounts for the interval and those with a per-second unit are
    // rates. The audio fill, first divergence, and maximum and last load times are printed as
    // read; load times are divided by 1000 to turn microseconds into milliseconds.
    platform::log_raw_stdout(
        "kestrivel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
        "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
        "guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s "
        "%.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu "
        "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
        "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
        double(snap.frame - p.frame) * per_s, double(snap.spu_samples - p.spu_samples) * per_s, fill,
        (unsigned long long)(underruns - s_prev.underruns), (unsigned long long)(overflows - s_prev.overflows), corr,
        double(gl[0] - s_prev.gl[0]) * per_s, double(gl[1] - s_prev.gl[1]) * per_s,
        double(gl[2] - s_prev.gl[2]) * per_s / 1e6, gl_ms_per_s(3), gl_ms_per_s(4), gl_ms_per_s(5), guest,
        ms_per_s(snap.pacer, p.pacer), ms_per_s(snap.canonical, p.canonical), guest,
        ms_per_s(snap.autocapture, p.autocapture), ms_per_s(snap.provider_poll, p.provider_poll),
        double(snap.dirty_insns - p.dirty_insns) * per_s, double(snap.dispatches - p.dispatches) * per_s,
        (unsigned long long)(snap.overlay_native - p.overlay_native),
        (unsigned long long)(snap.overlay_interp - p.overlay_interp), hot_entry, (unsigned long long)hot_count,
        (unsigned long long)(snap.shadow_comparisons - p.shadow_comparisons),
        (unsigned long long)(snap.shadow_divergences - p.shadow_divergences), snap.first_divergence,
        unsigned(snap.overlay_loads - p.overlay_loads), unsigned(snap.overlay_revalidations - p.overlay_revalidations),
        double(snap.load_us_total - p.load_us_total) / 1000.0, double(snap.load_us_max) / 1000.0,
        double(snap.load_us_last) / 1000.0, unsigned(snap.capture_requests - p.capture_requests),
        snap.captured_overlays - p.captured_overlays, (unsigned long long)snap.last_dispatch_delta);
    platform::log_raw_stdout("kestrivel: GL readback=%.1f/s cpu_mirrored_prims=%.1f/s\n",
                             double(readback[0] - s_prev.readback[0]) * per_s,
                             double(readback[1] - s_prev.readback[1]) * per_s);
    // The baseline moves on after both lines are printed: p refers into s_prev and gl_ms_per_s
    // reads it, so an earlier update would turn the differences into zeros.
    s_prev.snap = snap;
    s_prev.underruns = underruns;
    s_prev.overflows = overflows;
    for (int i = 0; i < 6; ++i) s_prev.gl[i] = gl[i];
    s_prev.readback[0] = readback[0];
    s_prev.readback[1] = readback[1];
}
