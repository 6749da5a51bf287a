// Per-present timing records: each present's wall time from entry to exit and from the previous
// entry, the renderer's counters over the frame before it and whether it showed a native-wide
// surface, written three presents late as the GPU-timed version of this ring would be.
#include <SDL.h>

#include "psx/widescreen_tags.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/render_thread_ring.h"

namespace {
constexpr int kPerfRing = 256;
GlPresentPerfRecord s_pf_ring[kPerfRing];
uint64_t s_pf_ring_seq = 0, s_pf_count = 0;
uint64_t s_pf_enter = 0, s_pf_last_enter = 0;
double s_pf_total_pending = 0;
uint64_t s_pf_prims_last = 0;
GlPresentPerfRecord s_pf_pending{};  // the counters taken at entry
GlPresentPerfRecord s_pf_buf[4];
int s_pf_b = 0;

double ms_between(uint64_t a, uint64_t b) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? double(b - a) * 1000.0 / double(f) : 0.0;
}
}  // namespace

namespace {
// The finished frame's backdrop-gate diagnostics become readable and new ones start.
void publish_backdrop_gate() {
    g_bdg_applied = static_cast<uint32_t>(glw::s_bdg_applied);
    g_bdg_prims = s_bdg_prims;
    glw::s_bdg_applied = 0;
    s_bdg_prims = 0;
    g_bdg_cur = glw::g_wide_cur != 0 ? 1 : 0;
    g_bdg_base = glw::g_wide_cur_base;
    g_bdg_w = glw::g_wide_w;
    g_bdg_off = glw::g_wide_off;
    // A recorded present latches the debug gate when it is recorded, on the emulation thread.
    if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}
}  // namespace

void gl_perf_present_enter() {
    publish_backdrop_gate();
    if (!gl_present_switches().perf) {
        // The counts cover one present whether it is recorded or not: the first recorded present
        // must not carry what came before recording started.
        s_pf_prims_last = s_scene_prims;
        s_cw_flush_ms = glw::s_cw_wide_ms = 0.0;
        s_cw_batches = glw::s_cw_wide_sets = glw::s_cw_fbo_creates = 0;
        return;
    }
    const uint64_t t = SDL_GetPerformanceCounter();
    s_pf_enter = t;
    s_pf_total_pending = s_pf_last_enter ? ms_between(s_pf_last_enter, t) : 0.0;
    s_pf_last_enter = t;
    s_pf_pending.prims = double(s_scene_prims - s_pf_prims_last);
    s_pf_prims_last = s_scene_prims;
    s_pf_pending.flush_ms = s_cw_flush_ms;
    s_pf_pending.wide_ms = glw::s_cw_wide_ms;
    s_pf_pending.batches = s_cw_batches;
    s_pf_pending.wide_sets = glw::s_cw_wide_sets;
    s_pf_pending.fbo_creates = glw::s_cw_fbo_creates;
    s_cw_flush_ms = glw::s_cw_wide_ms = 0.0;
    s_cw_batches = glw::s_cw_wide_sets = glw::s_cw_fbo_creates = 0;
}

void gl_perf_present_exit(int wide) {
    if (!gl_present_switches().perf) return;
    const uint64_t t = SDL_GetPerformanceCounter();
    GlPresentPerfRecord& b = s_pf_buf[s_pf_b];
    b = s_pf_pending;
    b.wide = wide ? 1 : 0;
    b.total_ms = s_pf_total_pending;
    b.present_wall_ms = ms_between(s_pf_enter, t);
    b.present_number = s_pf_count;
    b.guest_frame = s_present_frame_count;
    const int nb = (s_pf_b + 1) % 4;
    if (s_pf_count > 3) s_pf_ring[s_pf_ring_seq++ % kPerfRing] = s_pf_buf[nb];
    s_pf_count++;
    s_pf_b = nb;
}

void gl_perf_restart() {
    s_pf_count = 0;
    s_pf_b = 0;
    s_pf_last_enter = 0;
}

uint64_t gl_renderer_perf_total() { return s_pf_ring_seq; }

int gl_renderer_perf_get(uint64_t n, GlPresentPerfRecord* out) {
    if (!out || n >= s_pf_ring_seq || s_pf_ring_seq - n > uint64_t(kPerfRing)) return 0;
    *out = s_pf_ring[n % kPerfRing];
    return 1;
}

// The records hold wall times and the renderer's own counters: no GPU timer queries, so the GPU
// and mirror times stay 0.
int gl_renderer_perf_aggregate(int kind, GlPerfAggregate* out) {
    if (!out) return 0;
    *out = GlPerfAggregate{};
    const uint64_t first = s_pf_ring_seq > uint64_t(kPerfRing) ? s_pf_ring_seq - kPerfRing : 0;
    GlPresentPerfRecord sum{};
    for (uint64_t n = first; n < s_pf_ring_seq; n++) {
        const GlPresentPerfRecord& r = s_pf_ring[n % kPerfRing];
        if (kind >= 0 && r.wide != kind) continue;
        sum.total_ms += r.total_ms;
        sum.present_wall_ms += r.present_wall_ms;
        sum.prims += r.prims;
        sum.flush_ms += r.flush_ms;
        sum.wide_ms += r.wide_ms;
        sum.batches += r.batches;
        sum.wide_sets += r.wide_sets;
        sum.fbo_creates += r.fbo_creates;
        if (r.total_ms > out->total_ms_max) out->total_ms_max = r.total_ms;
        out->samples++;
    }
    if (out->samples) {
        const double n = out->samples;
        out->total_ms_avg = sum.total_ms / n;
        out->present_wall_ms_avg = sum.present_wall_ms / n;
        out->prims_avg = sum.prims / n;
        out->cpu_flush_ms_avg = sum.flush_ms / n;
        out->cpu_wide_ms_avg = sum.wide_ms / n;
        out->batches_avg = sum.batches / n;
        out->wide_sets_avg = sum.wide_sets / n;
        out->fbo_creates_avg = sum.fbo_creates / n;
    }
    return out->samples;
}
