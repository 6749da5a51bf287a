// The present step while frame generation is on, on the render thread: a present of another
// displayed origin is a game flip, one of the same origin a repeat; the flips teach the VBlanks per
// game frame. At each flip the emulation thread's late note and hold reason are taken, back-pressure
// is weighed and the budget of the next real-frame interval is worked out.
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"

namespace {

int s_fg_vblanks = 0, s_fg_last_dx = 0, s_fg_last_dy = 0;
uint64_t s_fg_last_gen_ns = 0, s_fg_wait_seen_ns = 0;
double s_fg_fit_s = 0.0;

bool recently_generating(uint64_t now) { return s_fg_last_gen_ns && now - s_fg_last_gen_ns < 500000000ull; }

double guest_rate() {
    const double hz = s_fg_guest_hz.load();
    return hz > 1.0 ? hz : 59.94;
}

void health_checks(uint64_t now) {
    const bool recent = recently_generating(now);
    if (s_fg_late.exchange(0)) {
        if ((s_fg_reproject && s_fg_gen_cpu_ms < 3.0) || !recent) s_fg_ignored_late++;
        else {
            s_fg_trip_late++;
            fg_breaker_trip(&s_fg_brk, double(now) / 1e9, "guest late");
        }
    }
    if (const char* why = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = why;
    RenderThreadStats st{};
    rt_get_stats(&st);
    const uint64_t waited = st.backpressure_ns + st.ring_full_ns;
    const double wait_s = double(waited - s_fg_wait_seen_ns) / 1e9;
    s_fg_wait_seen_ns = waited;
    const double limit = 0.25 * s_fg_flip_vb / guest_rate();
    if (wait_s <= limit) {
        if (wait_s > 0.0) s_fg_ignored_bp++;
    } else if (recent) {
        s_fg_trip_bp++;
        fg_breaker_trip(&s_fg_brk, double(now) / 1e9, "queue backed up");
    } else {
        s_fg_ignored_bp++;
    }
}

void breaker_for_method() {
    if (s_fg_brk_init == s_fg_reproject + 1) return;
    if (s_fg_reproject) fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_init = s_fg_reproject + 1;
}

}  // namespace

int fg_present_flip(int x, int y) {
    if (s_fg_broken) {
        s_fg_broken = 0;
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

void fg_present(uint16_t op, const uint8_t* payload) {
    int32_t x, y;
    std::memcpy(&x, payload + 4 * 13, 4);
    std::memcpy(&y, payload + 4 * 14, 4);
    if (fg_present_flip(x, y)) {
        const uint64_t now = rt_now_ns();
        breaker_for_method();
        health_checks(now);
        const double interval = s_fg_flip_vb / guest_rate();
        const double refresh = s_fg_refresh_hz.load();
        s_fg_last_slots = refresh > 0.0 ? fg_slots(interval, refresh) : 0;
        const double load = s_fg_flip_vb * s_fg_real_ema + s_fg_swap_ema;
        s_fg_fit_s = 0.85 * interval - load - s_fg_swap_ema;
        s_fg_last_n = 0;
    }
    if (!rth_present_decide(rt_frames_ahead())) return;
    rth_present_payload(op, payload);
    s_fg_real_presents++;
}
