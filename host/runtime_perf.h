// The run-time performance log (PSX_RUNTIME_PERF_DIAG): every few seconds one line on standard
// output with the guest and audio rates, the OpenGL upload and read-back rates, the host time per
// work section and the native-code counters.
#pragma once

#include <cstdint>

struct RuntimePerfSettings {
    int initialized, enabled;
    int interval_ms;
    uint64_t frequency;
    // PSX_BENCH_WINDOW: one report of the frames start..end.
    int bench;
    uint64_t bench_start, bench_end;
    int bench_started, bench_reported;
};
extern RuntimePerfSettings g_runtime_perf;

struct RuntimePerfSnapshot {
    uint64_t time, frame;
    uint64_t guest_work, pacer, canonical, autocapture, provider_poll;
    uint64_t dirty_insns, dispatches;
    uint64_t spu_samples;  // frames the SPU output tap has carried
    uint64_t shadow_comparisons, shadow_divergences;
    uint32_t first_divergence;
    uint64_t load_us_total, load_us_max, load_us_last;
    uint32_t capture_requests;
    int captured_overlays;
    uint64_t last_dispatch_delta;
    uint64_t overlay_native, overlay_interp;
    int overlay_loads;
    uint64_t overlay_revalidations;
    uint64_t overlay_invalidations, overlay_unregistered, overlay_stale;
    uint64_t guest_cycles, waits_passed, wait_cycles_passed;  // the guest clock; the wait passes' work
};
void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now);
// Adds the ticks since start to the section total (a clock that went backwards adds nothing).
void runtime_perf_section_end(uint64_t start, uint64_t* total);
// The section totals the host frame feeds.
extern uint64_t g_runtime_perf_guest_work, g_runtime_perf_pacer, g_runtime_perf_canonical,
    g_runtime_perf_autocapture, g_runtime_perf_provider_poll;
// PSX_RUNTIME_PERF_DIAG_MS: a decimal count of ms, clamped to 250..600000; false for anything else.
bool runtime_perf_parse_interval(const char* text, int* ms);
// PSX_BENCH_WINDOW: "start:end", two decimal numbers, start >= 1, end > start; false for anything else.
bool runtime_perf_parse_bench_window(const char* text, uint64_t* start, uint64_t* end);
// Every VBlank: the benchmark window, then the report when enabled and due; the first report only
// takes the baseline.
void runtime_perf_diag_tick();
