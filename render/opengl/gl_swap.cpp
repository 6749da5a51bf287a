// Swapping the window's buffers: the slow-swap rule that turns driver vsync off when swaps block,
// and the swap-gap histogram.
#include <SDL.h>

#include <atomic>
#include <cstdio>

#include "platform/log.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

namespace {
std::atomic<uint64_t> s_gap_hist[64];
uint64_t s_last_swap = 0;
int s_slow_swaps = 0, s_vsync_disabled = 0;
}  // namespace

void gl_window_swap() {
    const GlPresentServices& sv = g_gl_present_services;
    int out_w = 0, out_h = 0;
    SDL_GL_GetDrawableSize(s_win, &out_w, &out_h);
    sv.telemetry_compose(2, s_out_scale, s_hold_w, s_hold_h, out_w, out_h, 0, 0);
    const uint64_t t0 = sv.ticks();
    sv.telemetry_present(sv.swap_window(s_win) ? 1 : 0);
    const uint64_t t1 = sv.ticks(), freq = sv.tick_frequency();
    if (t1 >= t0 && freq > 0 && !s_vsync_disabled) {
        const uint64_t ms = (t1 - t0) * 1000 / freq;
        if (ms > 250 && s_swap_interval != 0) {
            s_slow_swaps++;
            if (s_slow_swaps >= 3 && sv.set_swap_interval(0) == 0) {
                s_vsync_disabled = 1;
                platform::log_error("OpenGL swap blocked repeatedly; disabled driver vsync");
            }
        }
    }
    if (gl_present_switches().timing && freq > 0) {
        if (s_last_swap != 0 && t1 >= s_last_swap) {
            const uint64_t gap = (t1 - s_last_swap) * 1000 / freq;
            s_gap_hist[gap > 63 ? 63 : gap].fetch_add(1, std::memory_order_relaxed);
        }
        s_last_swap = t1;
    }
}

namespace {
// Interpolation waits, render passes, interpolated presents, swaps (ticks), then the two counts;
// only swaps exist in this build.
std::atomic<uint64_t> s_ledger[6];
}  // namespace

// On the render thread the swap's time is kept out of the frame's measured cost; with dynamic
// resolution on it goes into the host ledger.
void gl_swap_now() {
    const GlPresentServices& sv = g_gl_present_services;
    const uint64_t l0 = s_dyn_on ? sv.ticks() : 0;
    if (!rt_on_render_thread()) {
        gl_present_swap();
    } else {
        const uint64_t t0 = rt_now_ns();
        gl_present_swap();
        gl_rth_note_swap_ns(rt_now_ns() - t0);
    }
    if (s_dyn_on) {
        s_ledger[3].fetch_add(sv.ticks() - l0, std::memory_order_relaxed);
        s_ledger[5].fetch_add(1, std::memory_order_relaxed);
    }
}

void gl_renderer_host_ledger(uint64_t out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; i++) out[i] = s_ledger[i].load(std::memory_order_relaxed);
}

int gl_renderer_present_timing(uint64_t buckets[64]) {
    for (int i = 0; i < 64; i++) buckets[i] = s_gap_hist[i].load(std::memory_order_relaxed);
    return gl_present_switches().timing;
}

int gl_renderer_swap_timing_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    int len = 0;
    // Appends one piece whole, or nothing (the text so far stays terminated).
    auto put = [&](const char* fmt, auto... v) {
        const int n = std::snprintf(buf + len, size_t(size - len), fmt, v...);
        if (n < 0 || n >= size - len) {
            buf[len] = '\0';
            return false;
        }
        len += n;
        return true;
    };
    if (!put("\"measured\":%d,\"gap_ms\":[", gl_present_switches().timing ? 1 : 0)) return len;
    for (int i = 0; i < 64; i++)
        if (!put("%s%llu", i ? "," : "", (unsigned long long)s_gap_hist[i].load(std::memory_order_relaxed))) return len;
    put("]");
    return len;
}

int gl_renderer_slow_swaps() { return s_slow_swaps; }
int gl_renderer_vsync_disabled() { return s_vsync_disabled; }

void gl_renderer_swap_state_reset() {
    for (auto& b : s_gap_hist) b.store(0);
    s_last_swap = 0;
    s_slow_swaps = 0;
    s_vsync_disabled = 0;
}
