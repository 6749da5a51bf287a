// Frame generation's front on the emulation thread: switching it on and off, the method, the rates,
// holds, source triangles for the camera fit, and the status text. The switches take the GL context
// back first, so the render thread never sees them half-done.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

// Keeps the shared frame generation state and gives the emulation thread its ways in. Both
// switches hold the render thread first, then change the setting and free what it no longer needs,
// and finish by resetting the bookkeeping and opening an empty list. Source triangles travel as
// command 38 from fg_source_record to fg_exec_source, then wait in s_fg_src for the next recorded
// triangle. The status text gathers the plain counters without stopping the render thread.
int s_fg_force = 0, s_fg_reproject = 0;
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{59.94};
int s_fg_flip_vb = 1;
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = nullptr;

// A zero init flag beside a model means its fields are not filled in yet; the status text tests
// the flag before relying on the model.
FgBreaker s_fg_brk{};
int s_fg_brk_init = 0;
FgCostModel s_fg_cost{};
int s_fg_cost_init = 0;
FgCeiling s_fg_ceil{};
int s_fg_ceil_init = 0;
FgPacer s_fg_pace{};
std::atomic<int> s_fg_late{0};

int s_fg_last_slots = 0, s_fg_last_n = 0;
uint64_t s_fg_skipped_plan = 0, s_fg_np_brk = 0, s_fg_np_stale = 0, s_fg_np_held = 0, s_fg_np_room = 0;
const char *s_fg_noplan_why = "", *s_fg_reject_why = "";
uint64_t s_fg_rejected = 0;
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0, s_fg_swap_ema = 0.0;
std::atomic<double> s_fg_cost_ema_pub{0.0};
double s_fg_gen_cpu_ms = 0.0, s_fg_gen_gpu_ms = 0.0, s_fg_last_match_ms = 0.0;
int s_fg_src_seen = 0;
uint32_t s_fg_trip_late = 0, s_fg_trip_bp = 0, s_fg_trip_behind = 0;
uint64_t s_fg_ignored_late = 0, s_fg_ignored_bp = 0, s_fg_end_ahead = 0, s_fg_end_bp = 0, s_fg_end_phase = 0,
         s_fg_skip_unplaced = 0;
FgCamFit s_fg_fit{};

uint64_t s_fg_generated = 0, s_fg_real_presents = 0, s_fg_flips = 0, s_fg_dups = 0, s_fg_flushed = 0, s_fg_swaps = 0;
uint64_t s_fg_dropped_late = 0;
std::atomic<int32_t> s_fg_gen_cost_seq{0};
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};

std::atomic<float> s_fg_shot_t[kFgShotPhases];
std::atomic<int> s_fg_shot_n{0};

int s_fg_have_last = 0, s_fg_cur_buf = -1, s_fg_partial = 0, s_fg_broken = 0;
FgSourceTriangle s_fg_src{};
int s_fg_src_valid = 0;

namespace {

// The emulation thread may feed the render thread now.
bool may_record() { return s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode(); }

// 1 plans past the safety checks, 2 also draws the in-between frames the render thread reaches late.
int force_from_environment() {
    const char* v = std::getenv("PSX_FRAME_GEN_FORCE");
    if (!v) return 0;
    return v[0] == '1' ? 1 : v[0] == '2' ? 2 : 0;
}

}  // namespace

// Marks all lists unfinished but keeps their storage. With s_fg_cur_buf at -1, the next draw into
// a known buffer reopens the list instead of rotating a half-recorded one. The display-buffer
// table is left as it is.
void fg_bookkeeping_reset() {
    for (FgDrawList& l : s_fg_l) l.closed = 0;
    s_fg_pending = 0;
    s_fg_have_last = 0;
    s_fg_cur_buf = -1;
    s_fg_partial = 0;
    s_fg_broken = 0;
    s_fg_src_valid = 0;
}

// A later source replaces one that no triangle has used yet; add_raw clears the valid flag when it
// takes one.
void fg_exec_source(const void* payload) {
    std::memcpy(&s_fg_src, payload, sizeof s_fg_src);
    s_fg_src_valid = 1;
    s_fg_src_seen++;
}

void fg_note_swap(uint64_t ns) {
    const double s = double(ns) / 1e9;
    // The first sample becomes the average itself, since zero means none yet. After that a 12 ms
    // swap on a 2 ms average gives 0.1 * 12 + 0.9 * 2 = 3 ms. The value is kept in seconds.
    s_fg_swap_ema = s_fg_swap_ema > 0.0 ? 0.1 * s + 0.9 * s_fg_swap_ema : s;
    s_fg_swaps++;
}

void gl_renderer_set_frame_generation(int on) {
    rth_hold("frame_generation");
    s_fg_on = on != 0;
    s_fg_force = force_from_environment();
    // These frees come after the hold because they delete GL objects, which needs the context on
    // this thread.
    if (!s_fg_on) {
        fg_surfaces_free();
        rp_free();
    }
    fg_bookkeeping_reset();
    fg_list_open();
}

int fg_enabled() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
    rth_hold("frame_generation_method");
    // Any value but 1 selects replay. Choosing the method already in use returns before the reset,
    // so the recorded lists are kept.
    const int reproject = method == 1 ? 1 : 0;
    if (reproject == s_fg_reproject) return;
    if (s_fg_reproject) rp_free();
    s_fg_reproject = reproject;
    fg_bookkeeping_reset();
    fg_list_open();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

void fg_source_record(const int32_t* src_id, const int32_t* view, const int32_t* proj, const int32_t* screen_x,
                      const int32_t* screen_y) {
    if (!s_fg_on || !may_record()) return;
    FgSourceTriangle t{};
    for (int i = 0; i < 3; i++) {
        t.src_id[i] = src_id[i];
        t.screen[2 * i] = screen_x[i];
        t.screen[2 * i + 1] = screen_y[i];
        t.proj[i] = proj[i];
    }
    std::memcpy(t.view, view, sizeof t.view);
    void* p = rt_cmd_begin(38, 0, sizeof t);
    // When no command can be begun the source is dropped; the triangle itself can still be
    // recorded, but without it.
    if (!p) return;
    std::memcpy(p, &t, sizeof t);
    rt_cmd_commit();
}

void gl_renderer_frame_gen_configure(double display_hz, double guest_hz) {
    s_fg_refresh_hz.exchange(display_hz);
    // A guest rate of 1 or less keeps the previous one, 59.94 at the start, whereas a display rate
    // of 0 is stored and makes the real share 1.0.
    if (guest_hz > 1.0) s_fg_guest_hz.exchange(guest_hz);
}

// Replay holds for the seconds given, or 0.1 when they are not positive. Reprojection ignores why
// 1 and caps the other case at 0.05, so a 0.2 second step-down holds replay for 0.2 and
// reprojection for 0.05.
void gl_renderer_frame_gen_hold(int why, double seconds) {
    if (!s_fg_on) return;
    const char* reason;
    double duration = seconds;
    if (why == 1) {
        if (s_fg_reproject) return;
        reason = "dynres over budget";
        if (duration <= 0.0) duration = 0.1;
    } else {
        reason = "dynres stepped down";
        if (s_fg_reproject) duration = std::fmin(duration, 0.05);
        else if (duration <= 0.0) duration = 0.1;
    }
    // A negative count would not convert to an unsigned time.
    if (!(duration > 0.0)) duration = 0.0;
    s_fg_hold_reason.exchange(reason);
    const uint64_t until = rt_now_ns() + uint64_t(duration * 1e9);
    // The deadline only moves later. A failed exchange reloads cur, and the loop ends once the
    // stored time is at or past this one, so a short hold cannot cut a longer one.
    uint64_t cur = s_fg_hold_until.load();
    while (until > cur && !s_fg_hold_until.compare_exchange_weak(cur, until)) {
    }
}

// Share of the flip interval left for the real frame, 1.0 when no in-between frame is expected or
// no cost is known. At two VBlanks and 59.94 Hz the interval is 33.37 ms; with 4 slots and 3 ms
// per generated frame including its swap, (28.36 - 9) / 33.37 gives 0.58. At 6 ms the result would
// be 0.31 and is raised to 0.35.
double gl_renderer_frame_gen_real_share() {
    if (!s_fg_on || !may_record()) return 1.0;
    const double guest = s_fg_guest_hz.load();
    const double interval = double(s_fg_flip_vb) / (guest > 1.0 ? guest : 59.94);
    const double refresh = s_fg_refresh_hz.load();
    if (interval <= 0.0 || refresh <= 0.0 || s_fg_flip_vb <= 1) return 1.0;
    const int slots = fg_slots(interval, refresh);
    double cost = s_fg_cost_ema_pub.load();
    if (cost <= 0.0 || slots <= 1) return 1.0;
    cost += s_fg_swap_ema;
    if (cost <= 0.0) return 1.0;
    const double share = (0.85 * interval - cost * (slots - 1)) / interval;
    return share < 0.35 ? 0.35 : std::fmin(share, 1.0);
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = __atomic_load_n(&s_fg_generated, __ATOMIC_RELAXED);
    if (real) *real = __atomic_load_n(&s_fg_real_presents, __ATOMIC_RELAXED);
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    uint64_t m = 0, c = 0;
    // An odd sequence value means a write is in progress, and a changed one means a write came in
    // between; both restart the read. That keeps the measured count and its nanoseconds from the
    // same update. The generated count is read outside this and may belong to another moment.
    for (;;) {
        const int32_t before = s_fg_gen_cost_seq.load(std::memory_order_acquire);
        if (before & 1) continue;
        m = s_fg_gen_measured.load(std::memory_order_acquire);
        c = s_fg_gen_cost_ns.load(std::memory_order_acquire);
        if (s_fg_gen_cost_seq.load(std::memory_order_acquire) == before) break;
    }
    if (generated) *generated = __atomic_load_n(&s_fg_generated, __ATOMIC_RELAXED);
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = c;
}

// Writes the fields without surrounding braces. A result of cap or more means the text was cut
// short, and 0 that formatting failed.
int gl_renderer_frame_gen_json(char* buf, size_t cap) {
    const double now = double(rt_now_ns()) / 1e9;
    // Works on a copy, so filling in defaults for display leaves the render thread's own model
    // untouched.
    FgCeiling ceil = s_fg_ceil;
    if (!s_fg_ceil_init) fg_ceiling_init(&ceil, 15, 2.0);
    FgCostModel cost{};
    if (s_fg_cost_init) cost = s_fg_cost;
    const bool allowing = !s_fg_brk_init || fg_breaker_open(&s_fg_brk, now);
    const double breaker_s = allowing ? 0.0 : s_fg_brk.blocked_until - now;
    const uint64_t until = s_fg_hold_until.load();
    const uint64_t now_ns = rt_now_ns();
    const double held_s = until > now_ns ? double(until - now_ns) / 1e9 : 0.0;
    const FgCamFit& f = s_fg_fit;
    const FgViewFit& v = f.view_fit[0];
    // The rotation is read as a quaternion with w first. The absolute value treats q and -q as the
    // same turn, and the limit of 1 keeps rounding from taking acos out of its range. A w of
    // 0.9999 gives about 1.62 degrees.
    const double w = std::fabs(v.rotation[0]);
    const double angle = 2.0 * std::acos(w < 1.0 ? w : 1.0) * 57.29578;
    const double shift =
        std::sqrt(v.translation[0] * v.translation[0] + v.translation[1] * v.translation[1] +
                  v.translation[2] * v.translation[2]);
    using ull = unsigned long long;
    const char* trip = s_fg_brk_init && s_fg_brk.last_reason ? s_fg_brk.last_reason : "";
    const int n = std::snprintf(
        buf, cap,
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu,\"dropped_late\":%llu,\"shot_t\":[",
        s_fg_on, (s_fg_on && s_rth_on && allowing) ? 1 : 0, s_fg_force, ull(__atomic_load_n(&s_fg_generated, __ATOMIC_RELAXED)),
        ull(__atomic_load_n(&s_fg_real_presents, __ATOMIC_RELAXED)),
        ull(s_fg_flips), ull(s_fg_dups), ull(s_fg_flushed), ull(s_fg_skipped_plan), s_fg_last_n, s_fg_last_slots,
        s_fg_flip_vb, s_fg_refresh_hz.load(), s_fg_real_ema * 1000.0, cost.average * 1000.0, s_fg_gen_cpu_ms,
        s_fg_gen_gpu_ms, s_fg_swap_ema * 1000.0, s_fg_last_match_ms, f.prims, f.views, v.pairs, v.inliers,
        unsigned(s_fg_src_seen), breaker_s, s_fg_brk_init ? s_fg_brk.trips : 0u, trip, held_s,
        s_fg_hold_why ? s_fg_hold_why : "", ull(s_fg_swaps), cost.samples, cost.cold_skipped, cost.probes,
        ull(s_fg_ignored_late), ull(s_fg_ignored_bp), s_fg_real_ema * 1000.0, s_fg_real_gpu_ema * 1000.0,
        int(ceil.current), s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind, f.place_camera, f.place_object,
        f.place_neighbour, f.place_unchanged, ull(s_fg_skip_unplaced), ull(s_rp_older_frames), double(s_rp_pzs_last), angle, shift, f.clamped, f.guessed,
        f.ok, ull(s_fg_rejected), s_fg_reject_why ? s_fg_reject_why : "", s_fg_noplan_why ? s_fg_noplan_why : "",
        0.0, s_rp_t_z, s_rp_t_w, s_rp_zn, ull(s_rp_frames), ull(s_rp_fallback), s_fg_reproject, ull(s_fg_np_brk), ull(s_fg_np_stale), ull(s_fg_np_held),
        ull(s_fg_np_room), ull(s_fg_end_ahead), ull(s_fg_end_bp), ull(s_fg_end_phase),
        ull(s_fg_dropped_late));
    if (n < 0 || size_t(n) >= cap) return n < 0 ? 0 : n;
    size_t used = size_t(n);
    const int shots = std::min(s_fg_shot_n.load(), kFgShotPhases);
    // snprintf returns the length it wanted, which can carry used past cap; testing used < cap
    // first keeps cap - used from wrapping.
    for (int i = 0; i < shots && used < cap; i++) {
        const int m = std::snprintf(buf + used, cap - used, "%s%.3f", i ? "," : "", double(s_fg_shot_t[i].load()));
        if (m < 0) return 0;
        used += size_t(m);
    }
    if (used < cap) used += size_t(std::snprintf(buf + used, cap - used, "]"));
    return int(used);
}
