// Per-present timing records: each present's wall time from entry to exit and from the previous
// entry, the GPU time of the scene, of the present and of the native-wide mirror sections (timer
// queries, read three presents late so reading never waits for the GPU), the renderer's counters
// over the frame before it and whether it showed a native-wide surface.
#include <SDL.h>

#include <algorithm>

#include "psx/widescreen_tags.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/render_thread_ring.h"

namespace {
// Presents take turns in four buffers, and finished records land in a ring that readers index by
// sequence number. Entry closes the scene query, opens the present query and takes the counters;
// exit stores the record, moves the oldest buffer with its GPU times into the ring and opens the
// scene query for the next buffer. Entry and exit therefore have to come in pairs, in that order.
// Mirror sections leave timestamp pairs in whichever buffer is current.
constexpr int kPerfRing = 256;
GlPresentPerfRecord s_pf_ring[kPerfRing];
// s_pf_ring_seq counts the records ever put in the ring and gl_perf_restart leaves it alone, so a
// reader's numbers stay valid; s_pf_count counts the presents of the current recording period.
uint64_t s_pf_ring_seq = 0, s_pf_count = 0;
uint64_t s_pf_enter = 0, s_pf_last_enter = 0;
double s_pf_total_pending = 0;
uint64_t s_pf_prims_last = 0;
GlPresentPerfRecord s_pf_pending{};  // the counters taken at entry
GlPresentPerfRecord s_pf_buf[4];
int s_pf_b = 0;

// At 10,000,000 ticks a second, 166,667 ticks give 16.6667 ms. The subtraction is unsigned, so b
// must not be earlier than a.
double ms_between(uint64_t a, uint64_t b) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? double(b - a) * 1000.0 / double(f) : 0.0;
}

// Timer queries per buffer: the scene and present elapsed times, and up to 1024 timestamp pairs of
// mirror sections. -1 not probed, 0 unavailable, 1 ready.
constexpr int kMirrorPairs = 1024;
int s_pf_q_ok = -1, s_mq_ok = 0;
GLuint s_pf_scene_q[4], s_pf_present_q[4];
GLuint s_mq_q[4][2 * kMirrorPairs];
// Complete timestamp pairs in each buffer, and the sections beyond kMirrorPairs, which are counted
// but not timed.
int s_mq_n[4], s_mq_over[4];
// Set once a buffer's query has been begun; asking GL for the result of one that never was is an
// error.
bool s_pf_scene_used[4], s_pf_present_used[4];
int s_pf_scene_active = 0, s_pf_present_active = 0, s_mq_open = 0;

// Probes on first use, since the entry points and query names need a context, and again after
// gl_perf_forget_context puts s_pf_q_ok back to -1.
bool queries_ready() {
    if (s_pf_q_ok < 0) {
        s_pf_q_ok = glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v ? 1 : 0;
        if (s_pf_q_ok) {
            glGenQueries(4, s_pf_scene_q);
            glGenQueries(4, s_pf_present_q);
            s_mq_ok = glQueryCounter ? 1 : 0;
            if (s_mq_ok)
                for (auto& ring : s_mq_q) glGenQueries(2 * kMirrorPairs, ring);
        }
        for (int i = 0; i < 4; i++) {
            s_pf_scene_used[i] = s_pf_present_used[i] = false;
            s_mq_n[i] = s_mq_over[i] = 0;
        }
    }
    return s_pf_q_ok == 1;
}

// On the render thread its own frame-cost query or frame generation's owns the elapsed-time query.
bool queries_elsewhere() { return rt_on_render_thread() && (s_rthf_want.load() || s_fg_on); }

bool gpu_timing() {
    // These tests come first because queries_ready may create GL objects, which needs s_ctx.
    if (!gl_present_switches().perf || !s_ctx || queries_elsewhere()) return false;
    return queries_ready();
}

void end_scene_query() {
    if (!s_pf_scene_active) return;
    glEndQuery(GL_TIME_ELAPSED);
    s_pf_scene_active = 0;
}

double query_ms(GLuint q) {
    GLuint64 ns = 0;
    // GL_QUERY_RESULT blocks until the GPU is done, hence the late reading. The result is in
    // nanoseconds: 2,500,000 becomes 2.5 ms.
    glGetQueryObjectui64v(q, GL_QUERY_RESULT, &ns);
    return double(ns) / 1e6;
}

// The GPU times of buffer b, whose queries ended three presents ago.
void read_gpu_times(int b, GlPresentPerfRecord* r) {
    if (s_pf_q_ok != 1) return;
    if (s_pf_scene_used[b]) r->scene_gpu_ms = query_ms(s_pf_scene_q[b]);
    if (s_pf_present_used[b]) r->present_gpu_ms = query_ms(s_pf_present_q[b]);
    double mirror = 0.0;
    for (int i = 0; i < s_mq_n[b]; i++) {
        GLuint64 t0 = 0, t1 = 0;
        glGetQueryObjectui64v(s_mq_q[b][2 * i], GL_QUERY_RESULT, &t0);
        glGetQueryObjectui64v(s_mq_q[b][2 * i + 1], GL_QUERY_RESULT, &t1);
        // A pair whose end is not later than its start adds no time, which also keeps the unsigned
        // difference from wrapping.
        if (t1 > t0) mirror += double(t1 - t0) / 1e6;
    }
    r->mirror_gpu_ms = mirror;
    // With 1030 sections this gives 1024 + 6 = 1030 passes, while mirror_gpu_ms covers the first
    // 1024 only.
    r->mirror_passes = double(s_mq_n[b] + s_mq_over[b]);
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
    // Runs before the perf test, so the gate diagnostics are published even when nothing is
    // recorded.
    publish_backdrop_gate();
    if (!gl_present_switches().perf) {
        // The counts cover one present whether it is recorded or not: the first recorded present
        // must not carry what came before recording started.
        s_pf_prims_last = s_scene_prims;
        s_cw_flush_ms = glw::s_cw_wide_ms = 0.0;
        s_cw_batches = glw::s_cw_wide_sets = glw::s_cw_fbo_creates = 0;
        return;
    }
    if (gpu_timing()) {
        // GL allows one active GL_TIME_ELAPSED query at a time, so the scene's has to end before
        // the present's begins.
        end_scene_query();
        glBeginQuery(GL_TIME_ELAPSED, s_pf_present_q[s_pf_b]);
        s_pf_present_active = 1;
        s_pf_present_used[s_pf_b] = true;
    } else if (s_pf_scene_active && s_ctx) {
        // Timing became unavailable after the scene query was opened, for instance because frame
        // generation now owns the elapsed-time query; ours must not stay open.
        end_scene_query();
    }
    const uint64_t t = SDL_GetPerformanceCounter();
    s_pf_enter = t;
    // The first present of a period has no earlier entry and gets 0.
    s_pf_total_pending = s_pf_last_enter ? ms_between(s_pf_last_enter, t) : 0.0;
    s_pf_last_enter = t;
    // s_scene_prims runs on, so the frame's share is a difference: 1500 now and 1200 at the last
    // entry give 300. The other counters are zeroed below instead.
    s_pf_pending.prims = double(s_scene_prims - s_pf_prims_last);
    s_pf_prims_last = s_scene_prims;
    s_pf_pending.flush_ms = s_cw_flush_ms;
    s_pf_pending.wide_ms = glw::s_cw_wide_ms;
    s_pf_pending.batches = s_cw_batches;
    s_pf_pending.wide_sets = glw::s_cw_wide_sets;
    s_pf_pending.fbo_creates = glw::s_cw_fbo_creates;
    // Zeroed at entry, so work done during this present counts towards the next record.
    s_cw_flush_ms = glw::s_cw_wide_ms = 0.0;
    s_cw_batches = glw::s_cw_wide_sets = glw::s_cw_fbo_creates = 0;
}

void gl_perf_present_exit(int wide) {
    if (!gl_present_switches().perf) return;
    const uint64_t t = SDL_GetPerformanceCounter();
    // Tests the flag and not gpu_timing(), whose answer may have changed since entry; a query that
    // was begun has to be ended.
    if (s_pf_present_active) {
        glEndQuery(GL_TIME_ELAPSED);
        s_pf_present_active = 0;
    }
    GlPresentPerfRecord& b = s_pf_buf[s_pf_b];
    // The whole record is assigned first, because it would overwrite the fields set below.
    b = s_pf_pending;
    b.wide = wide ? 1 : 0;
    b.total_ms = s_pf_total_pending;
    b.present_wall_ms = ms_between(s_pf_enter, t);
    b.present_number = s_pf_count;
    b.guest_frame = s_present_frame_count;
    const int nb = (s_pf_b + 1) % 4;
    // Buffer nb is the oldest. Present 4 (the fifth) fills buffer 0 and reads buffer 1, which
    // present 1 filled three presents before; present 0's record is overwritten without reaching
    // the ring.
    if (s_pf_count > 3) {
        GlPresentPerfRecord r = s_pf_buf[nb];
        read_gpu_times(nb, &r);
        s_pf_ring[s_pf_ring_seq++ % kPerfRing] = r;
    }
    s_pf_count++;
    // Cleared only after read_gpu_times has used the counts and flags of this same buffer.
    s_mq_n[nb] = s_mq_over[nb] = 0;
    s_pf_scene_used[nb] = s_pf_present_used[nb] = false;
    s_pf_b = nb;
    if (gpu_timing()) {
        // Measures the drawing from this exit to the next entry, so it belongs to the next
        // present's buffer.
        glBeginQuery(GL_TIME_ELAPSED, s_pf_scene_q[nb]);
        s_pf_scene_active = 1;
        s_pf_scene_used[nb] = true;
    }
}

void gl_perf_restart() {
    s_pf_count = 0;
    s_pf_b = 0;
    s_pf_last_enter = 0;
    for (int i = 0; i < 4; i++) {
        s_pf_scene_used[i] = s_pf_present_used[i] = false;
        s_mq_n[i] = s_mq_over[i] = 0;
    }
}

void gl_perf_mirror_begin() {
    // Does not probe the queries itself, so sections are timed only after a present has done so.
    // While a section is open, a nested begin is ignored and the first end closes the outer one.
    if (!gl_present_switches().perf || !s_mq_ok || s_mq_open || queries_elsewhere() || s_pf_q_ok != 1) return;
    const int b = s_pf_b, n = s_mq_n[b];
    if (n >= kMirrorPairs) {
        // No section is opened here, so the matching end does nothing.
        s_mq_over[b]++;
        return;
    }
    // Timestamps can be taken while the scene's elapsed-time query is running; a second
    // elapsed-time query could not.
    glQueryCounter(s_mq_q[b][2 * n], GL_TIMESTAMP);
    s_mq_open = 1;
}

void gl_perf_mirror_end() {
    if (!s_mq_open) return;
    // Cleared before the other tests, so that switching recording off inside a section does not
    // block later ones.
    s_mq_open = 0;
    if (!gl_present_switches().perf || !s_mq_ok) return;
    const int b = s_pf_b;
    glQueryCounter(s_mq_q[b][2 * s_mq_n[b] + 1], GL_TIMESTAMP);
    // Counted only when both stamps are issued, so a reader never takes half a pair. The end must
    // come before s_pf_b moves on, as the start stamp lies in that buffer.
    s_mq_n[b]++;
}

void gl_perf_forget_context() {
    s_pf_q_ok = -1;
    s_mq_ok = 0;
    s_pf_scene_active = s_pf_present_active = s_mq_open = 0;
    gl_perf_restart();
}

uint64_t gl_renderer_perf_total() { return s_pf_ring_seq; }

int gl_renderer_perf_get(uint64_t n, GlPresentPerfRecord* out) {
    // Only the last 256 records are held: with 300 written, 44 to 299 can be read and 43 is
    // refused. Testing n against the total first keeps the subtraction from wrapping.
    if (!out || n >= s_pf_ring_seq || s_pf_ring_seq - n > uint64_t(kPerfRing)) return 0;
    *out = s_pf_ring[n % kPerfRing];
    return 1;
}

int gl_renderer_perf_latest_gpu(double* scene_gpu_ms, double* present_gpu_ms, uint32_t* age) {
    rth_hold("perf_latest_gpu");
    if (!s_pf_ring_seq) return 0;
    const GlPresentPerfRecord& r = s_pf_ring[(s_pf_ring_seq - 1) % kPerfRing];
    if (scene_gpu_ms) *scene_gpu_ms = r.scene_gpu_ms;
    if (present_gpu_ms) *present_gpu_ms = r.present_gpu_ms;
    if (age) {
        // Age in presented frames: 0 when the counter is not ahead of the record, and held at the
        // 32-bit maximum instead of wrapping.
        const uint64_t d = s_present_frame_count > r.guest_frame ? s_present_frame_count - r.guest_frame : 0;
        *age = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d);
    }
    return 1;
}

int gl_renderer_perf_aggregate(int kind, GlPerfAggregate* out) {
    if (!out) return 0;
    *out = GlPerfAggregate{};
    // Oldest record still in the ring: 300 written gives 44, and up to 256 written gives 0.
    const uint64_t first = s_pf_ring_seq > uint64_t(kPerfRing) ? s_pf_ring_seq - kPerfRing : 0;
    GlPresentPerfRecord sum{};
    for (uint64_t n = first; n < s_pf_ring_seq; n++) {
        const GlPresentPerfRecord& r = s_pf_ring[n % kPerfRing];
        // A negative kind takes every record; 0 or 1 selects by the wide flag.
        if (kind >= 0 && r.wide != kind) continue;
        sum.total_ms += r.total_ms;
        sum.present_wall_ms += r.present_wall_ms;
        sum.scene_gpu_ms += r.scene_gpu_ms;
        sum.present_gpu_ms += r.present_gpu_ms;
        sum.mirror_gpu_ms += r.mirror_gpu_ms;
        sum.mirror_passes += r.mirror_passes;
        out->scene_gpu_ms_max = std::max(out->scene_gpu_ms_max, r.scene_gpu_ms);
        out->present_gpu_ms_max = std::max(out->present_gpu_ms_max, r.present_gpu_ms);
        out->mirror_gpu_ms_max = std::max(out->mirror_gpu_ms_max, r.mirror_gpu_ms);
        sum.prims += r.prims;
        sum.flush_ms += r.flush_ms;
        sum.wide_ms += r.wide_ms;
        sum.batches += r.batches;
        sum.wide_sets += r.wide_sets;
        sum.fbo_creates += r.fbo_creates;
        if (r.total_ms > out->total_ms_max) out->total_ms_max = r.total_ms;
        out->samples++;
    }
    // Without a matching record the averages keep their initial values and nothing is divided by
    // zero.
    if (out->samples) {
        const double n = out->samples;
        out->total_ms_avg = sum.total_ms / n;
        out->present_wall_ms_avg = sum.present_wall_ms / n;
        out->scene_gpu_ms_avg = sum.scene_gpu_ms / n;
        out->present_gpu_ms_avg = sum.present_gpu_ms / n;
        out->mirror_gpu_ms_avg = sum.mirror_gpu_ms / n;
        out->mirror_passes_avg = sum.mirror_passes / n;
        out->prims_avg = sum.prims / n;
        out->cpu_flush_ms_avg = sum.flush_ms / n;
        out->cpu_wide_ms_avg = sum.wide_ms / n;
        out->batches_avg = sum.batches / n;
        out->wide_sets_avg = sum.wide_sets / n;
        out->fbo_creates_avg = sum.fbo_creates / n;
    }
    return out->samples;
}
