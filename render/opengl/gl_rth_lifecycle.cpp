// Starting and stopping the render thread (and the present thread with it), the guest-frame
// boundary that ends a hold, and the statistics the debug server reports.
#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/llvmpipe_threads.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/present_thread.h"
#include "render/texture_replacement.h"

// Two copies of VRAM let the emulation thread and the render thread work at the same time.
// Starting clones the memory and moves the renderer to the clone; a hold moves work back to the
// emulation thread's copy, and the frame boundary copies it over again before releasing. Stopping
// keeps whichever copy is newer and frees the clone. The boundary also records the end-of-frame
// commands, so it must run once per guest frame.
uint16_t* s_rth_vram_pub = nullptr;
uint16_t* s_rth_vram_priv = nullptr;
int s_rthm_scale = 1, s_rthm_wide_w = 0, s_rthm_wide_off = 0, s_rthm_cur = 0;
// Inclusive corners of the full 1024 by 512 area, which at two bytes a pixel is exactly
// kVramBytes.
int s_rthm_area[4] = {0, 0, 1023, 511};
// -1 stands for a wide surface that does not exist.
int s_rthm_base[4] = {-1, -1, -1, -1};
int s_rthe_flat_bd = -1, s_rthe_vp_w = -1, s_rthe_bg_full = -1;
std::atomic<uint64_t> s_rth_presents{0}, s_rth_presents_stale{0};
uint64_t g_gl_rth_ring_bytes = 33554432;

namespace {

enum FlushSite : int { SITE_START_FLAT = 15324, SITE_START_TEX = 15325 };

// The GL renderer, the software renderer and the texture replacement each keep their own pointer.
// They must move together, or they would work on different copies.
void bind_vram(uint16_t* vram) {
    s_vram = vram;
    sw_renderer_rebind_vram(vram);
    gpu_hd_textures_bind_vram(vram);
}

}  // namespace

// Reads the renderer's live state, so it must run while the render thread is not changing it:
// before the start or during a hold.
void rth_mirrors_refresh() {
    s_rthm_scale = s_out_scale;
    for (int i = 0; i < 4; i++) s_rthm_base[i] = glw::s_wide_fbo[i] ? glw::s_wide_base[i] : -1;
    s_rthm_wide_w = glw::g_wide_w;
    s_rthm_wide_off = glw::g_wide_off;
    s_rthm_cur = glw::g_wide_cur != 0 ? 1 : 0;
    s_rthm_area[0] = s_area_x1;
    s_rthm_area[1] = s_area_y1;
    s_rthm_area[2] = s_area_x2;
    s_rthm_area[3] = s_area_y2;
}

// Returns 1 when the thread runs, also if it already did, and 0 with the direct renderer still in
// use.
int gl_renderer_render_thread_start(int max_frames) {
    if (s_rth_on) return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
    uint16_t* priv = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!priv) return 0;
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    // Pending draws and uploads are finished first, so that the clone starts from settled state.
    flush_batches(SITE_START_FLAT, SITE_START_TEX);
    if (s_up_nrects) flush_cpu_upload();
    std::memcpy(priv, s_vram, kVramBytes);
    s_rth_vram_priv = priv;
    rth_mirrors_refresh();
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    // The emulation side keeps the original buffer, so pointers to it stay good; only the renderer
    // moves to the clone.
    s_rth_vram_pub = s_vram;
    bind_vram(priv);
    fg_bookkeeping_reset();
    fg_list_open();
    rth_record_forget();
    s_rth_on = 1;
    if (s_pt_want && !s_pt_on && s_win && s_ctx) pt_begin();
    // The frame limit is kept within 1 to 8, so a request for 0 becomes 1 and 20 becomes 8.
    const RenderThreadConfig cfg{
        g_gl_rth_ring_bytes, std::clamp(max_frames, 1, 8), gl_rth_exec, gl_rth_ctx, nullptr, fg_tick};
    // Undoes the steps above. The old VRAM is bound again before the clone is freed, since s_vram
    // still points into it.
    if (!rt_start(&cfg)) {
        if (s_pt_on) pt_end();
        s_rth_on = 0;
        bind_vram(s_rth_vram_pub);
        std::free(priv);
        s_rth_vram_priv = nullptr;
        return 0;
    }
    gr_refresh_backend();
    // Most ways out of the program end in exit(): the threads give the context back first.
    static const bool at_exit = std::atexit(gl_renderer_render_thread_stop) == 0;
    (void)at_exit;
    return 1;
}

// Does nothing when the thread is off, so the exit handler may run after an explicit stop.
void gl_renderer_render_thread_stop() {
    if (!s_rth_on) return;
    // Read before rt_stop, because it decides below which copy is current.
    const bool held = rt_held();
    rt_stop();
    platform::llvmpipe_threads_note_feeder(0);
    if (s_pt_on) pt_end();
    // Unheld, the working copy is the newer one.
    if (!held) std::memcpy(s_rth_vram_pub, s_rth_vram_priv, kVramBytes);
    s_rth_on = 0;
    bind_vram(s_rth_vram_pub);
    std::free(s_rth_vram_priv);
    s_rth_vram_priv = nullptr;
    rth_exec_reset();
    gr_refresh_backend();
}

int gl_renderer_render_thread_active() { return s_rth_on; }

// Ends a hold where the display allows it, or takes one where it does not, then closes the frame
// on whichever thread owns the context.
void gl_renderer_render_thread_frame_boundary() {
    if (!s_rth_on) return;
    const double guest_hz = s_fg_guest_hz.load();
    // At 60 Hz the expected step is 16.7 ms and the limit passed is 33.3 ms. The test above 1.0
    // also keeps an unset rate out of the division.
    if (s_fg_on && guest_hz > 1.0 &&
        fg_pace_note(&s_fg_pace, double(rt_now_ns()) / 1e9, 1.0 / guest_hz, 2.0 / guest_hz))
        s_fg_late.exchange(1);
    if (rt_held() && gl_rth_eligible()) {
        // What the held frame changed reaches the render thread's copy.
        std::memcpy(s_rth_vram_priv, s_rth_vram_pub, kVramBytes);
        bind_vram(s_rth_vram_priv);
        rth_mirrors_refresh();
        rth_record_forget();
        // Released last: from here the render thread may use the copy and bindings prepared above.
        rt_release();
    }
    if (!rt_held() && !gl_rth_eligible()) rth_hold("ineligible");
    if (s_soft_rasteriser) platform::llvmpipe_threads_note_feeder(rt_held() ? 0 : 1);
    // While held, this thread owns the context, so it does the driver wait directly instead of
    // recording it.
    if (rt_held()) {
        frames_in_flight_close();
        rt_frame_end();
        return;
    }
    // Recorded ahead of op 46, so the cost window is closed before the wait on the driver begins.
    if (s_rthf_want.load(std::memory_order_relaxed) || s_fg_on) {
        if (void* p = rt_cmd_begin(37, 0, 4)) {
            std::memset(p, 0, 4);
            rt_cmd_commit();
        }
    }
    // The render thread's wait on the driver stops it, and the ring's frames in flight then stop
    // this thread: otherwise only the ring bounds the frames, and the driver's queue grows.
    if (void* p = rt_cmd_begin(46, 0, 4)) {
        std::memset(p, 0, 4);
        rt_cmd_commit();
    }
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* reason) { rth_hold(reason); }

// Returns the previous setting, so a caller can restore it.
int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0); }

void gl_renderer_render_thread_costs(uint64_t out[6]) {
    if (out) rthf_costs(out);
}

// Only stores the wishes, with slots kept within 2 to 4. Whether a present thread is wanted is
// read when the render thread starts.
void gl_renderer_set_present_thread(int want, int slots) {
    s_pt_want = want != 0;
    s_pt_slots = std::clamp(slots, 2, 4);
}

namespace {

// snprintf into what is left of the buffer; the running length counts what was cut too.
struct JsonOut {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        // With size 10 and 8 characters written, adding 5 leaves room for one character and the
        // terminator, yet len becomes 13. Later calls get no room and only count.
        const size_t room = len < size ? size - len : 0;
        const int n = std::vsnprintf(room ? buf + len : nullptr, room, fmt, ap);
        va_end(ap);
        if (n > 0) len += size_t(n);
    }
};

double ms(uint64_t ns) { return double(ns) / 1e6; }

}  // namespace

// Writes a member without enclosing braces and returns the full length, so a result of size or
// more means the text was cut.
int gl_renderer_present_thread_json(char* buf, size_t size) {
    PresentThreadStats st{};
    pt_get_stats(&st);
    JsonOut o{buf, size};
    o.add(
        "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
        "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
        s_pt_on, st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
        (unsigned long long)st.waits, ms(st.wait_ns), st.presents ? ms(st.present_ns) / double(st.presents) : 0.0,
        ms(st.present_max_ns), st.queue_high);
    return int(o.len);
}

// Writes a run of members for an enclosing object and returns the uncut length, as above. Hold
// reasons are copied in unescaped, so they must not contain quotes.
int gl_renderer_render_thread_json(char* buf, size_t size) {
    RenderThreadStats st{};
    rt_get_stats(&st);
    JsonOut o{buf, size};
    o.add(
        "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
        "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
        "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
        "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
        "\"ring_high_water\":%llu,\"aside_frames\":%llu,\"aside_ms\":%.3f,\"aside_wait_ms\":%.3f,\"recent_acquires\":[",
        s_rth_on, st.held, st.max_frames, (unsigned long long)st.records, (unsigned long long)st.bytes,
        (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
        (unsigned long long)s_rth_presents.load(), (unsigned long long)s_rth_presents_stale.load(),
        (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
        (unsigned long long)st.backpressure_waits, ms(st.backpressure_ns), (unsigned long long)st.ring_full_waits,
        ms(st.ring_full_ns), ms(st.acquire_ns), ms(st.render_busy_ns), ms(st.render_idle_ns),
        (unsigned long long)st.ring_high_water, (unsigned long long)st.aside_frames, ms(st.aside_ns),
        ms(st.aside_wait_ns));
    RenderThreadAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    for (int i = 0; i < n; i++)
        o.add("%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}", i ? "," : "", (unsigned long long)ev[i].frame,
              double(ev[i].wait_ns) / 1000.0, ev[i].reason);
    o.add("],");
    // The nested member gets what room is left, or none at all, and its full length is added
    // either way so the total stays right.
    const size_t room = o.len < size ? size - o.len : 0;
    o.len += size_t(gl_renderer_present_thread_json(room ? buf + o.len : nullptr, room));
    return int(o.len);
}
