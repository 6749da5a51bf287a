// Per-present timing records: each present's wall time from entry to exit and from the previous
// entry, written three presents late as the GPU-timed version of this ring would be.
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
    if (!gl_present_switches().perf) return;
    const uint64_t t = SDL_GetPerformanceCounter();
    s_pf_enter = t;
    s_pf_total_pending = s_pf_last_enter ? ms_between(s_pf_last_enter, t) : 0.0;
    s_pf_last_enter = t;
}

void gl_perf_present_exit(int) {
    if (!gl_present_switches().perf) return;
    const uint64_t t = SDL_GetPerformanceCounter();
    GlPresentPerfRecord& b = s_pf_buf[s_pf_b];
    b.total_ms = s_pf_total_pending;
    b.present_wall_ms = ms_between(s_pf_enter, t);
    b.present_number = s_pf_count;
    b.guest_frame = s_present_frame_count;
    const int nb = (s_pf_b + 1) % 4;
    if (s_pf_count > 3) s_pf_ring[s_pf_ring_seq++ % kPerfRing] = s_pf_buf[nb];
    s_pf_count++;
    s_pf_b = nb;
}

uint64_t gl_renderer_perf_total() { return s_pf_ring_seq; }

int gl_renderer_perf_get(uint64_t n, GlPresentPerfRecord* out) {
    if (!out || n >= s_pf_ring_seq || s_pf_ring_seq - n > uint64_t(kPerfRing)) return 0;
    *out = s_pf_ring[n % kPerfRing];
    return 1;
}

// The records hold wall times only: no GPU timer queries, and every frame is a 4:3 frame because
// this renderer draws no native-wide surfaces.
int gl_renderer_perf_aggregate(int kind, GlPerfAggregate* out) {
    if (!out) return 0;
    *out = GlPerfAggregate{};
    if (kind == 1) return 0;
    const uint64_t first = s_pf_ring_seq > uint64_t(kPerfRing) ? s_pf_ring_seq - kPerfRing : 0;
    double total = 0, wall = 0;
    for (uint64_t n = first; n < s_pf_ring_seq; n++) {
        const GlPresentPerfRecord& r = s_pf_ring[n % kPerfRing];
        total += r.total_ms;
        wall += r.present_wall_ms;
        if (r.total_ms > out->total_ms_max) out->total_ms_max = r.total_ms;
        out->samples++;
    }
    if (out->samples) {
        out->total_ms_avg = total / out->samples;
        out->present_wall_ms_avg = wall / out->samples;
    }
    return out->samples;
}

// Frames are interpolated (gl_interp), never generated: there is no frame-generation state.
int gl_renderer_frame_gen_json(char* buf, size_t cap) {
    if (buf && cap) buf[0] = '\0';
    return 0;
}
