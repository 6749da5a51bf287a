// The present step while frame generation is on, on the render thread: a present of another
// displayed origin is a game flip, one of the same origin a repeat; the flips teach the VBlanks per
// game frame. At each flip the emulation thread's late note and hold reason are taken,
// back-pressure is weighed, the two newest lists are paired and, when generated frames fit, the
// camera between them is fitted, the real frame is rendered into the kept surface and the tick is
// handed the sequence.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace {

int s_fg_vblanks = 0, s_fg_last_dx = 0, s_fg_last_dy = 0;
uint64_t s_fg_wait_seen_ns = 0;
double s_fg_fit_s = 0.0;
char s_fg_why_buf[96];
uint8_t* s_fg_real_p = nullptr;
uint32_t s_fg_real_cap = 0;

bool recently_generating(uint64_t now) {
    const uint64_t last = s_fg_last_gen_ns.load();
    return last && now - last < 500000000ull;
}

double guest_rate() {
    const double hz = s_fg_guest_hz.load();
    return hz > 1.0 ? hz : 59.94;
}

void ceiling_ready() {
    if (s_fg_ceil_init) return;
    fg_ceiling_init(&s_fg_ceil, 15, 2.0);
    s_fg_ceil_init = 1;
}

void cost_ready() {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_init = 1;
    }
    s_fg_cost.clip = s_fg_reproject;
}

void health_checks(uint64_t now, bool behind) {
    const bool recent = recently_generating(now);
    if (s_fg_late.exchange(0)) {
        if ((s_fg_reproject && s_fg_gen_cpu_ms < 3.0) || !recent) s_fg_ignored_late++;
        else fg_trip("guest late");
    }
    if (const char* why = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = why;
    s_fg_bp_seen = rt_backpressure_events();
    RenderThreadStats st{};
    rt_get_stats(&st);
    const uint64_t waited = st.backpressure_ns + st.ring_full_ns;
    const double wait_s = double(waited - s_fg_wait_seen_ns) / 1e9;
    s_fg_wait_seen_ns = waited;
    const double limit = 0.25 * s_fg_flip_vb / guest_rate();
    if (wait_s <= limit) {
        if (wait_s > 0.0) s_fg_ignored_bp++;
    } else if (recent) {
        fg_trip("queue backed up");
    } else {
        s_fg_ignored_bp++;
    }
    if (recent && behind) {
        s_fg_trip_behind++;
        ceiling_ready();
        fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, double(now) / 1e9);
    }
}

void breaker_for_method() {
    if (s_fg_brk_init == s_fg_reproject + 1) return;
    if (s_fg_reproject) fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = s_fg_reproject + 1;
}

// Finished timer queries of generated frames feed the cost model.
GLuint s_fg_q[4] = {};
uint64_t s_fg_q_cpu[4] = {};
uint32_t s_fg_qh = 0, s_fg_qt = 0;
int s_fg_qok = -1;

void collect_costs() {
    if (s_fg_qok != 1) return;
    while (s_fg_qt != s_fg_qh) {
        const GLuint q = s_fg_q[s_fg_qt & 3];
        GLuint64 available = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) break;
        GLuint64 gpu = 0;
        glGetQueryObjectui64v(q, GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_fg_q_cpu[s_fg_qt & 3];
        const uint64_t cost = gpu > cpu ? gpu : cpu;
        cost_ready();
        fg_cost_add(&s_fg_cost, double(cost) / 1e9, s_fg_fit_s);
        s_fg_cost_ema_pub.exchange(s_fg_cost.average);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_cost_ns.fetch_add(cost);
        s_fg_gen_measured.fetch_add(1);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_gpu_ms = double(gpu) / 1e6;
        s_fg_gen_cpu_ms = double(cpu) / 1e6;
        s_fg_qt++;
    }
}

void normal_or_stale(uint16_t op, const uint8_t* payload) {
    if (!rth_present_decide(rt_frames_ahead())) return;
    rth_present_payload(op, payload);
    __atomic_fetch_add(&s_fg_real_presents, 1, __ATOMIC_RELAXED);
}

// Why the pair cannot be generated from, or null.
const char* pair_refusal(int pair_ok) {
    if (!pair_ok) return "newer list is another buffer";
    const FgDrawList& o = s_fg_l[s_fg_older];
    const FgDrawList& n = s_fg_l[s_fg_newer];
    if (!o.closed) return "older list invalid";
    if (!n.closed) return "newer list invalid";
    if (o.display[2] != n.display[2] || o.display[3] != n.display[3]) {
        std::snprintf(s_fg_why_buf, sizeof s_fg_why_buf, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                      o.display[2], o.display[3], o.display[0], o.display[1], n.display[2], n.display[3],
                      n.display[0], n.display[1]);
        return s_fg_why_buf;
    }
    if (o.wide_width != n.wide_width) return "wide width changed";
    if (o.out_scale <= 0) return "no scale";
    return nullptr;
}

bool grow_verts(uint32_t prims) {
    if (prims <= s_fg_verts_cap && s_fg_verts) return true;
    const uint32_t cap = prims ? prims : 1;
    auto* p = static_cast<FgPlaceItem*>(std::realloc(s_fg_verts, size_t(cap) * 3 * sizeof(FgPlaceItem)));
    if (!p) return false;
    s_fg_verts = p;
    s_fg_verts_cap = cap;
    return true;
}

// The camera fit between the pair; chooses the geometry source. 0 when the fit failed.
int fit_pair(int n) {
    const FgDrawList& o = s_fg_l[s_fg_older];
    const FgDrawList& nw = s_fg_l[s_fg_newer];
    FgCamParams prm;
    fg_cam_defaults(&prm);
    prm.mode = s_fg_reproject;
    int ok = 0;
    s_fg_src_older = 0;
    if (!s_fg_reproject) {
        ok = fg_cam_fit(&nw.prims, &o.prims, &prm, &s_fg_fit, s_fg_verts);
        if (ok) {
            int best = -1;
            for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++)
                if (best < 0 || s_fg_fit.view_fit[v].gathered > s_fg_fit.view_fit[best].gathered) best = int(v);
            if (best >= 0 && s_fg_fit.view_fit[best].translation[2] > 0.0) s_fg_src_older = 1;
        }
    }
    if (!s_fg_src_older) ok = fg_cam_fit(&o.prims, &nw.prims, &prm, &s_fg_fit, s_fg_verts);
    // A view spanning the whole display of a wide frame goes on into its margins.
    const FgDrawList& source = s_fg_src_older ? o : nw;
    if (source.wide_present)
        for (uint32_t v = 0; v < s_fg_fit.views && v < 4; v++) {
            float* a = s_fg_fit.view_fit[v].area;
            if (a[0] <= 0.0f && a[2] >= float(source.display[2] - 1)) {
                a[0] -= float(source.wide_offset);
                a[2] += float(source.wide_offset);
            }
        }
    if (!ok) return 0;
    // A first placement at the first generated phase: a vertex pushed through the near plane means
    // the camera passes through geometry.
    const FgPrimList& src = s_fg_src_older ? o.prims : nw.prims;
    if (!src.count) return 1;
    float* px = static_cast<float*>(std::malloc(size_t(src.count) * 3 * sizeof(float)));
    float* py = static_cast<float*>(std::malloc(size_t(src.count) * 3 * sizeof(float)));
    if (px && py) {
        const float t = 1.0f / float(n + 1);
        fg_cam_place(&src, &s_fg_fit, s_fg_verts, s_fg_src_older ? 1.0f - t : t, px, py, nullptr);
        if (s_fg_fit.clamped) {
            s_fg_fit.ok = 0;
            s_fg_fit.message = "camera passes through geometry";
            ok = 0;
        }
    }
    std::free(px);
    std::free(py);
    return ok;
}

}  // namespace

int fg_present_flip(int x, int y) {
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; i++)
            if (i != s_fg_cur) s_fg_l[i].closed = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }
    s_fg_vblanks++;
    if (s_fg_have_last && x == s_fg_last_dx && y == s_fg_last_dy) {
        s_fg_dups++;
        return 0;
    }
    s_fg_flips++;
    s_fg_flip_vb = s_fg_have_last ? (s_fg_vblanks < 4 ? s_fg_vblanks : 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = x;
    s_fg_last_dy = y;
    return 1;
}

void fg_present(uint16_t op, const uint8_t* payload, uint32_t len) {
    int32_t a[6];
    std::memcpy(a, payload + 4 * 13, sizeof a);
    const int x = a[0], y = a[1];
    int w = a[2], h = a[3];
    if (op == 32) {
        w = glw::g_wide_w - 2 * glw::g_wide_off;
        if (w < 1) w = 320;
        h = a[2];
    }
    const uint64_t t0 = rt_now_ns();
    fg_buffers_note(x, y, w, h);
    const bool same = s_fg_have_last && !s_fg_broken && x == s_fg_last_dx && y == s_fg_last_dy;
    if (same && s_fg_pending) {
        // The game showed the same buffer again while generated frames are on screen.
        s_fg_vblanks++;
        s_fg_dups++;
        rth_present_kept();
        return;
    }
    if (!same && s_fg_pending) fg_finish_pending();
    if (!fg_present_flip(x, y)) return normal_or_stale(op, payload);
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && s_fg_buf[s_fg_cur_buf][0] == x &&
        s_fg_buf[s_fg_cur_buf][1] == y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }
    FgDrawList& newer = s_fg_l[s_fg_newer];
    const int pair_ok = !newer.closed || (newer.display[0] == x && newer.display[1] == y);
    if (pair_ok) {
        newer.wide_present = op == 32;
        newer.present_linear = op == 32 ? a[3] : a[4];
        newer.present_force_4_3 = op == 32 ? 0 : a[5];
    }
    const int64_t ahead = rt_frames_ahead();
    const bool behind = rth_present_behind(ahead) != 0;
    health_checks(t0, behind);
    breaker_for_method();
    const double T = s_fg_flip_vb / guest_rate();
    const double refresh = s_fg_refresh_hz.load();
    const int slots = fg_slots(T, refresh);
    s_fg_last_slots = slots;
    const double load = s_fg_flip_vb * s_fg_real_ema + s_fg_swap_ema;
    s_fg_fit_s = 0.85 * T - load - s_fg_swap_ema;
    collect_costs();
    if (const char* why = pair_refusal(pair_ok)) {
        s_fg_noplan_why = why;
        s_fg_last_n = 0;
        return normal_or_stale(op, payload);
    }
    s_fg_noplan_why = "";
    if (!s_hiw && !fg_surfaces_ensure(newer.wide_present)) {
        s_fg_last_n = 0;
        return normal_or_stale(op, payload);
    }
    int n = 0;
    const double now_s = double(t0) / 1e9;
    const bool open = fg_breaker_open(&s_fg_brk, now_s) != 0;
    const bool held = s_fg_hold_until.load() > t0;
    if (s_fg_force) {
        n = (slots > 2 ? slots : 2) - 1;
    } else if (open && !held && !behind) {
        cost_ready();
        const double est = fg_cost_estimate(&s_fg_cost, now_s, s_fg_fit_s);
        s_fg_cost_ema_pub.exchange(s_fg_cost.average);
        ceiling_ready();
        const int ceiling = fg_ceiling_get(&s_fg_ceil, now_s);
        n = fg_plan(T, fg_plan_hz(T, refresh), load, est > 0.0 ? s_fg_swap_ema + est : 0.0, 0.85, ceiling);
    }
    s_fg_last_n = n > 0 ? n : 0;
    if (n <= 0) {
        if (n == 0) {
            s_fg_skipped_plan++;
            if (!open) s_fg_np_brk++;
            else if (behind) s_fg_np_stale++;
            else if (held) s_fg_np_held++;
            else s_fg_np_room++;
        }
        return normal_or_stale(op, payload);
    }
    // Forced, with the game already a VBlank ahead the tick would leave the in-between frame out at
    // once: the real frame goes straight to the window, without the fit and the copies kept for it.
    if (s_fg_force == 1 && rt_frames_ahead() >= 1) {
        s_fg_dropped_late++;
        s_fg_last_n = 0;
        return normal_or_stale(op, payload);
    }
    const FgDrawList& older = s_fg_l[s_fg_older];
    const uint32_t most = older.prims.count > newer.prims.count ? older.prims.count : newer.prims.count;
    if (!grow_verts(most)) {
        s_fg_last_n = 0;
        return normal_or_stale(op, payload);
    }
    if (!fit_pair(n) && !s_fg_force) {
        s_fg_last_match_ms = double(rt_now_ns() - t0) / 1e6;
        s_fg_rejected++;
        s_fg_reject_why = s_fg_fit.message ? s_fg_fit.message : "";
        s_fg_last_n = 0;
        return normal_or_stale(op, payload);
    }
    s_fg_last_match_ms = double(rt_now_ns() - t0) / 1e6;
    if (len > s_fg_real_cap) {
        auto* p = static_cast<uint8_t*>(std::realloc(s_fg_real_p, len));
        if (!p) {
            s_fg_last_n = 0;
            return normal_or_stale(op, payload);
        }
        s_fg_real_p = p;
        s_fg_real_cap = len;
    }
    std::memcpy(s_fg_real_p, payload, len);
    if (s_fg_reproject) rp_capture_take(s_fg_newer);
    s_fg_real_kept = 0;
    s_fg_capture_real = 1;
    rth_present_payload(op, payload);
    s_fg_capture_real = 0;
    fg_hold_real(s_fg_newer);
    s_fg_k = 1;
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_flip_ns = uint64_t(T * 1e9);
    // The phase counts from when the real frame is ready, not from the present command: a slow
    // rasteriser's drawing of the real frame would otherwise use up the interval before the first
    // in-between frame.
    s_fg_t0 = rt_now_ns();
    s_fg_step_ns = uint64_t(fg_step_s(T, refresh, n) * 1e9);
    // The first in-between frame waits for the display's next refresh after the last present, unless
    // the game is a VBlank or more ahead: the next flip is then already queued behind this one and
    // would come first, cutting the sequence short.
    if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns || rt_frames_ahead() >= 1) s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    if (const uint64_t next = fg_tick_body(s_fg_t0)) rt_tick_at(next);
    rth_present_kept();
}

const uint8_t* fg_real_payload() { return s_fg_real_p; }

namespace {

void probe_queries() {
    if (s_fg_qok >= 0) return;
    s_fg_qok = glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v ? 1 : 0;
    if (s_fg_qok) glGenQueries(4, s_fg_q);
}

}  // namespace

int fg_query_begin() {
    probe_queries();
    if (s_fg_qok != 1 || s_fg_qh - s_fg_qt > 3) return 0;
    glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh & 3]);
    return 1;
}

void fg_query_end(uint64_t cpu_ns) {
    glEndQuery(GL_TIME_ELAPSED);
    s_fg_q_cpu[s_fg_qh & 3] = cpu_ns;
    s_fg_qh++;
}

void fg_present_reset() {
    if (s_fg_qok == 1 && s_ctx && glDeleteQueries) glDeleteQueries(4, s_fg_q);
    std::memset(s_fg_q, 0, sizeof s_fg_q);
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    s_fg_vblanks = 0;
}
