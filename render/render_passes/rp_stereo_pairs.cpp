// Stereo eye pairs and local-view groups: every eye is one render transaction started from the same
// machine state; the eyes are published together only when all of them succeeded from the same
// guest cycle, and a failed set leaves the previous pair on screen. Stereo pairs over budget are
// shed by the shed policy.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/gte.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/video_timing.h"
#include "render/frame_trace.h"
#include "render/opengl_present.h"
#include "render/opengl_stereo.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/render_passes/rp_internal.h"
#include "render/render_passes/stereo_shed.h"

namespace {

// Draws two to four eyes from one unchanged guest state and publishes them as a set, or drops what
// was staged if an eye fails. run_pair is the shared path: it checks the request, sets a time
// budget, lets the shed policy skip stereo pairs, runs one transaction per eye, compares their
// starting points and publishes. s_pair keeps counters and per-eye data, s_pair_busy stops a
// second set from starting inside a running one, and s_baseline_ready lets later eyes reuse the
// first checkpoint. The capture path stages two eyes but reads back their pixels instead of
// publishing.
constexpr double kGuestCyclesPerMs = 33868.8;

// The eye arrays have room for a grid of four. last_failure is cleared when a new set starts
// drawing, while last_failed_reason survives later successes. Both point at string literals, so
// nothing has to be freed.
struct PairState {
    RenderStereoStats stats;
    uint64_t eye_cycles[4], eye_hashes[4];
    int32_t eye_view[4][3];
    const char* last_failure;
    const char* last_failed_reason;
};
PairState s_pair{};
int s_pair_busy = 0;
// Set once an eye of the running set has succeeded, which means its checkpoint can serve the eyes
// that follow.
int s_baseline_ready = 0;
int s_capture_only = 0;
StereoShedPolicy s_shed{};
int s_shed_ready = 0;
uint32_t s_shed_period = 0, s_shed_w = 0, s_shed_h = 0;
int s_shed_geom_valid = 0;
double s_shed_xr_budget_ms = 0.0;
// Negative means the environment has not been read yet; 0 means it holds no usable budget.
double s_env_budget_ms = -1.0;
uint64_t s_prev_pair_ms = 0;
int s_verify = -1;
// Nonzero only around the transaction of a traced eye, so stage timers called at other times add
// nothing.
int s_trace_eye = 0;

struct EyeCall {
    RenderPairDraw draw;
    void* user;
    int eye;
};

double ms_per_tick() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? 1000.0 / double(f) : 1.0;
}

// Expects b not to be earlier than a. Above 4.0e9 microseconds the result saturates, which keeps
// the cast within 32 bits.
uint32_t us_between(uint64_t a, uint64_t b) {
    const double us = double(b - a) * ms_per_tick() * 1000.0;
    return us > 4.0e9 ? 0xFFFFFFFFu : uint32_t(us);
}

// Set up on first use. Clearing s_shed_ready makes the next call read the environment settings
// again.
StereoShedPolicy* shed() {
    if (!s_shed_ready) {
        stereo_shed_policy_init(&s_shed);
        stereo_shed_policy_configure_from_env(&s_shed);
        s_shed_ready = 1;
    }
    return &s_shed;
}

int verify_on() {
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        // Only the first character is looked at: unset, empty, "0" and "01" all mean off. The
        // answer is kept for the life of the process.
        s_verify = v && v[0] && v[0] != '0';
    }
    return s_verify;
}

double env_budget_ms() {
    if (s_env_budget_ms < 0.0) {
        s_env_budget_ms = 0.0;
        if (const char* v = std::getenv("PSX_STEREO_SHED_BUDGET_MS")) {
            char* end = nullptr;
            const double d = std::strtod(v, &end);
            // Text that is not a number, or a value outside the open range 0 to 1000, leaves the
            // budget at 0, which compute_budget treats as not set.
            if (end != v && d > 0.0 && d < 1000.0) s_env_budget_ms = d;
        }
    }
    return s_env_budget_ms;
}

// Adapts the per-eye callback to the signature a transaction expects. The view is read back right
// after the draw, since publishing needs the offsets each eye ended with.
int eye_draw(CPUState* cpu, void* user, uint32_t) {
    const EyeCall* call = static_cast<const EyeCall*>(user);
    const int ok = call->draw(cpu, call->user, call->eye);
    GteRenderView view{};
    gte_render_view_get(&view);
    s_pair.eye_view[call->eye][0] = view.x;
    s_pair.eye_view[call->eye][1] = view.y;
    s_pair.eye_view[call->eye][2] = view.z;
    return ok;
}

int refuse(const char* reason) {
    s_pair.stats.refused++;
    s_pair.last_failure = reason;
    return 0;
}

// The environment wins over a budget set at run time, which wins over 80 percent of the period.
// With period 2 and 564480 cycles per vblank, the interval is 33.33 ms and the budget 26.67 ms.
void compute_budget(uint32_t period) {
    RenderStereoStats& st = s_pair.stats;
    if (env_budget_ms() > 0.0) {
        st.budget_ms = env_budget_ms();
        st.budget_source = 2;
    } else if (s_shed_xr_budget_ms > 0.0) {
        st.budget_ms = s_shed_xr_budget_ms;
        st.budget_source = 1;
    } else {
        st.budget_ms = double(period) * double(g_psx_vblank_cycles) / kGuestCyclesPerMs * 0.8;
        st.budget_source = 0;
    }
}

int run_pair(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user, int n, int group) {
    RenderStereoStats& st = s_pair.stats;
    st.attempts++;
    // Stays at -1 if the set is refused or shed before an eye starts.
    st.last_eye = -1;
    const uint64_t pair_id = st.attempts;
    // For sets, alpha_q16 carries the period in vblanks, 1 to 8, and not a blend weight. The null
    // tests come first because the rest read through the request.
    if (!request || !draw || !cpu || request->struct_size < 16 || request->rect[2] == 0 || request->rect[3] == 0 ||
        request->alpha_q16 < 1 || request->alpha_q16 > 8 || request->rect[0] + request->rect[2] > 1024 ||
        request->rect[1] + request->rect[3] > 512)
        return refuse("arguments");
    if (render_pass_status_of_type(group ? 3 : 1) != 0) return refuse("status");

    const uint64_t now = SDL_GetTicks64();
    const int trace = !group && psx_frame_trace_enabled();
    int opened = 0;
    if (trace) {
        opened = psx_frame_trace_open();
        // The first traced pair has no predecessor, so no interval is recorded for it.
        if (s_prev_pair_ms && now >= s_prev_pair_ms)
            psx_frame_trace_add(0, uint32_t((now - s_prev_pair_ms) * 1000u));
        s_prev_pair_ms = now;
        psx_frame_trace_attempt(pair_id, 0, 0);
    }

    const uint32_t period = request->alpha_q16;
    compute_budget(period);
    StereoShedPolicy* policy = shed();
    // Timings gathered for another size or period say little about this one, so the policy starts
    // afresh. The first geometry seen is not counted as a reset.
    if (!s_shed_geom_valid || s_shed_period != period || s_shed_w != request->rect[2] || s_shed_h != request->rect[3]) {
        if (s_shed_geom_valid) st.budget_resets++;
        s_shed_geom_valid = 1;
        s_shed_period = period;
        s_shed_w = request->rect[2];
        s_shed_h = request->rect[3];
        stereo_shed_policy_reset(policy);
    }
    stereo_shed_policy_set_budget(policy, st.budget_ms);

    // Read before the policy is asked, because the question itself can end a streak.
    const int was_shedding = int(policy->shedding);
    // Groups are not shed. A shed pair returns before any eye runs and counts as stale, not as
    // failed.
    if (!group && stereo_shed_policy_should_shed(policy, now)) {
        st.shed++;
        st.stale_frames++;
        st.shed_streak = stereo_shed_policy_streak_sheds(policy);
        if (st.shed_streak > st.shed_streak_max) st.shed_streak_max = st.shed_streak;
        st.shed_streak_ms = stereo_shed_policy_streak_ms(policy, now);
        st.shedding = 1;
        if (trace) {
            psx_frame_trace_attempt(pair_id, uint32_t(st.shed_streak), uint32_t(st.shed_streak_ms));
            psx_frame_trace_flag(kFrameTraceStale | kFrameTraceShed);
            if (opened) psx_frame_trace_commit();
        }
        return 0;
    }
    // shed_streak still holds the length noted at the last skipped pair, so the message can report
    // it.
    if (was_shedding && !policy->shedding)
        std::fprintf(stderr, "kestrivel: stereo shed streak ended after %llu skipped, %u ms\n",
                     static_cast<unsigned long long>(st.shed_streak), uint32_t(st.shed_streak_ms));
    st.shedding = int32_t(policy->shedding);

    // Runs before the counters are sampled; cycles added later would look like a change between
    // eyes.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const uint64_t mismatch_before = s_stats.verify_mismatch;
    const uint64_t start_cycle = psx_cycle_count, start_stores = g_guest_store_count;
    std::memset(s_pair.eye_cycles, 0, sizeof s_pair.eye_cycles);
    std::memset(s_pair.eye_hashes, 0, sizeof s_pair.eye_hashes);
    std::memset(s_pair.eye_view, 0, sizeof s_pair.eye_view);
    s_pair.last_failure = nullptr;
    gl_renderer_stereo_stage_reset();
    s_plan_serial++;
    // The eyes get alpha 0, because the caller's field was already used as the period.
    const RenderPassRequest eye_request{16, 0, {request->rect[0], request->rect[1], request->rect[2], request->rect[3]}};
    s_pair_busy = 1;
    // Makes the first eye save a fresh checkpoint instead of relying on one from an earlier set.
    s_baseline_ready = 0;
    const uint64_t t_start = SDL_GetPerformanceCounter();

    int ok = 1;
    for (int eye = 0; eye < n && ok; eye++) {
        st.last_eye = eye;
        // Each eye must start from the same cycle and store count. If an earlier eye left either
        // one changed, the views would not show the same moment.
        if (psx_cycle_count != start_cycle || g_guest_store_count != start_stores) {
            s_pair.last_failure = "checkpoint_changed";
            ok = 0;
            break;
        }
        s_pair.eye_cycles[eye] = psx_cycle_count;
        s_pair.eye_hashes[eye] = verify_on() ? state_hash(cpu) : 0;
        // Compared after a failure to tell an aborted eye from one that was refused or discarded.
        const uint64_t aborted = s_stats.aborted;
        EyeCall call{draw, user, eye};
        s_trace_eye = trace;
        // Stereo eyes use kinds 0 and 1, group eyes 2 to 5; checkpoint_take tells the first eye of
        // a set by this number.
        const int r = render_transaction(cpu, &eye_request, eye_draw, &call, group ? eye + 2 : eye);
        s_trace_eye = 0;
        if (!r) {
            ok = 0;
            if (!s_pair.last_failure)
                s_pair.last_failure = s_attempt.reason[0] == 0 || std::strcmp(s_attempt.reason, "eye_capture") != 0
                                          ? (s_stats.aborted == aborted ? "eye_refused_or_discarded" : "eye_abort")
                                          : "eye_capture";
        } else {
            s_baseline_ready = 1;
        }
    }
    if (ok) {
        // Cycles are compared in every case, hashes only when verification is on, since they are
        // otherwise all zero.
        for (int eye = 1; eye < n; eye++)
            if (s_pair.eye_cycles[eye] != s_pair.eye_cycles[0] ||
                (verify_on() && s_pair.eye_hashes[eye] != s_pair.eye_hashes[0])) {
                ok = 0;
                if (!s_pair.last_failure) s_pair.last_failure = "eye_checkpoint_mismatch";
            }
    }
    st.last_pair_ms = double(SDL_GetPerformanceCounter() - t_start) * ms_per_tick();
    const uint64_t t_publish = SDL_GetPerformanceCounter();
    int published = 0;
    // A verification mismatch counted during any eye blocks publishing, even if each transaction
    // reported success.
    if (ok && s_stats.verify_mismatch == mismatch_before) {
        // Any set of two, stereo or local, is published as a pair; three or four eyes go out as a
        // grid.
        published = n == 2 ? gl_renderer_stereo_publish(pair_id, start_cycle, s_pair.eye_view)
                           : gl_renderer_local_grid_publish(pair_id, start_cycle, s_pair.eye_view, n);
        if (!published && !s_pair.last_failure) s_pair.last_failure = "pair_publish";
    } else if (ok && !s_pair.last_failure) {
        s_pair.last_failure = "restore_verify";
    }
    if (published) {
        st.pairs++;
        st.last_pair_id = pair_id;
        st.last_guest_cycle = start_cycle;
    }
    if (trace) {
        const uint32_t us = us_between(t_publish, SDL_GetPerformanceCounter());
        // Rounded up to 1, so a step that ran does not appear as zero time.
        psx_frame_trace_add(30, us ? us : 1);
        double scene_ms = 0.0, present_ms = 0.0;
        uint32_t age = 0;
        if (gl_renderer_perf_latest_gpu(&scene_ms, &present_ms, &age))
            psx_frame_trace_gpu_sample(uint32_t(scene_ms * 1000.0), uint32_t(present_ms * 1000.0), age);
    }
    if (!published) {
        st.failed++;
        st.last_failed_eye = st.last_eye;
        st.last_failed_attempt = pair_id;
        // Names the last pair published, which a failed set does not replace.
        st.retained_pair_id = st.last_pair_id;
        s_pair.last_failed_reason = s_pair.last_failure;
        gl_renderer_stereo_stage_reset();
    }
    if (!group) {
        // Failed pairs are reported as well, with their time, so the policy also learns what they
        // cost.
        stereo_shed_policy_note_pair(policy, st.last_pair_ms, now, published);
        st.avg_pair_ms = stereo_shed_policy_avg_ms(policy);
        st.last_pair_age_ms = double(stereo_shed_policy_pair_age_ms(policy, now));
        st.shedding = int32_t(policy->shedding);
    } else {
        st.last_pair_age_ms = 0;
        // Groups bypass the policy and keep a running average here: with 10 ms so far and a new
        // time of 20 ms, it becomes 11 ms. The first time is taken as it is.
        st.avg_pair_ms = st.avg_pair_ms > 0.0 ? st.avg_pair_ms * 0.9 + st.last_pair_ms * 0.1 : st.last_pair_ms;
        st.shedding = 0;
    }
    if (!published) st.stale_frames++;
    if (trace) {
        psx_frame_trace_add(1, uint32_t(st.last_pair_ms * 1000.0));
        if (published)
            psx_frame_trace_result(1, int64_t(pair_id), -1, nullptr);
        else
            psx_frame_trace_result(0, 0, st.last_eye, s_pair.last_failure);
        if (opened) psx_frame_trace_commit();
    }
    // No path returns between setting the flag and this line, so a failed set frees the next one
    // too.
    s_pair_busy = 0;
    return published;
}

}  // namespace

uint64_t s_checkpoint_saves = 0, s_checkpoint_reuses = 0, s_checkpoint_ram_bytes = 0;

// Kinds 0 and 2 open a set and save, as do the negative kinds of single passes. Kinds 1, 3, 4 and
// 5 reuse the saved state once an eye has succeeded. Null means success, anything else is the
// failure text.
const char* render_pass_checkpoint_take(const CPUState* cpu, int kind) {
    if (kind >= 0 && s_baseline_ready && kind != 0 && kind != 2) {
        s_checkpoint_reuses++;
        return nullptr;
    }
    const char* failure = checkpoint_save(cpu);
    if (!failure) {
        s_checkpoint_saves++;
        s_checkpoint_ram_bytes += memory_get_ram_bytes();
    }
    return failure;
}

int render_pass_capture_only() { return s_capture_only; }

// Five time marks bound four steps. Kind 0 fills trace stages 2 to 5 and kind 1 fills 6 to 9.
void render_stereo_eye_trace(int kind, const uint64_t ticks[5]) {
    if (!s_trace_eye || (kind != 0 && kind != 1)) return;
    const int base = kind == 0 ? 2 : 6;
    for (int i = 0; i < 4; i++) {
        const uint32_t us = us_between(ticks[i], ticks[i + 1]);
        psx_frame_trace_add(base + i, us ? us : 1);
    }
}

namespace {
uint64_t s_stage_open_ticks[kFrameTraceStages];
// One bit per stage tells whether its start time is valid, so old tick values need no clearing.
uint64_t s_stage_open_mask = 0;
}  // namespace

// Forgets stages that were begun but not ended, so a later end without a new begin records
// nothing.
void render_stereo_trace_stages_close() { s_stage_open_mask = 0; }

void psx_mod_frame_trace_note(const char* text) {
    psx_frame_trace_note(text);
    psx_frame_trace_flag(kFrameTraceScene);
}

void psx_mod_frame_trace_stage_begin(unsigned stage) {
    if (!s_trace_eye || stage >= unsigned(kFrameTraceStages)) return;
    s_stage_open_ticks[stage] = SDL_GetPerformanceCounter();
    s_stage_open_mask |= uint64_t(1) << stage;
}

void psx_mod_frame_trace_stage_end(unsigned stage) {
    // An end without a matching begin is ignored; its start time would be left over from an
    // earlier use.
    if (!s_trace_eye || stage >= unsigned(kFrameTraceStages) || !(s_stage_open_mask >> stage & 1)) return;
    s_stage_open_mask &= ~(uint64_t(1) << stage);
    psx_frame_trace_add(int(stage), us_between(s_stage_open_ticks[stage], SDL_GetPerformanceCounter()));
}

// The busy code comes first, so a call from inside a running set gets 6 whatever the general
// status is.
int psx_mod_render_stereo_status() { return s_pair_busy ? 6 : render_pass_status_of_type(1); }

int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user) {
    // A nested call returns 0 here without being counted as an attempt or a refusal.
    return s_pair_busy ? 0 : run_pair(cpu, request, draw, user, 2, 0);
}

int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user) {
    return s_pair_busy ? 0 : run_pair(cpu, request, draw, user, 2, 1);
}

int psx_mod_render_local_triple(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user) {
    return s_pair_busy ? 0 : run_pair(cpu, request, draw, user, 3, 1);
}

int psx_mod_render_local_grid(CPUState* cpu, const RenderPassRequest* request, RenderPairDraw draw, void* user) {
    return s_pair_busy ? 0 : run_pair(cpu, request, draw, user, 4, 1);
}

int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw,
                                     void* user_left, void* user_right, uint8_t* pixels, uint32_t size) {
    if (s_pair_busy || !cpu || !request || !draw || !user_left || !user_right || !pixels) return 0;
    const uint32_t w = request->rect[2], h = request->rect[3];
    // The buffer holds two images of four bytes per pixel: 320 by 240 needs 614400 bytes. The
    // product is computed in 64 bits so it cannot wrap.
    if (request->struct_size < 16 || w == 0 || h == 0 || request->rect[0] + w > 1024 || request->rect[1] + h > 512 ||
        uint64_t(size) < uint64_t(w) * h * 8)
        return 0;
    if (psx_mod_render_stereo_status() != 0) return 0;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const uint64_t t_start = SDL_GetPerformanceCounter();
    s_plan_serial++;
    s_pair_busy = 1;
    gl_renderer_stereo_stage_reset();
    // Visible to others through render_pass_capture_only while the two eyes run, and cleared
    // before the readback.
    s_capture_only = 1;
    s_baseline_ready = 0;
    const uint64_t cycles = psx_cycle_count, stores = g_guest_store_count;
    RenderPassRequest eye = *request;
    eye.alpha_q16 = 0;
    int ok = render_transaction(cpu, &eye, draw, user_left, 0);
    // The checkpoint is reused only if the first eye left both counters unchanged; otherwise the
    // second eye saves its own.
    if (psx_cycle_count != cycles || g_guest_store_count != stores) s_baseline_ready = 0;
    else if (ok) s_baseline_ready = 1;
    if (ok) ok = render_transaction(cpu, &eye, draw, user_right, 1);
    s_capture_only = 0;
    s_baseline_ready = 0;
    const uint64_t t_eyes = SDL_GetPerformanceCounter();
    const int trace = psx_frame_trace_enabled();
    if (trace) psx_frame_trace_add(19, us_between(t_start, t_eyes));
    int result = 0;
    if (ok) {
        // The readback takes the staged eyes, so it has to come before the stage reset below.
        result = gl_renderer_stereo_stage_readback_pair(int(w), int(h), pixels);
        if (trace) psx_frame_trace_add(20, us_between(t_eyes, SDL_GetPerformanceCounter()));
    }
    gl_renderer_stereo_stage_reset();
    s_pair_busy = 0;
    if (trace) psx_frame_trace_add(18, us_between(t_start, SDL_GetPerformanceCounter()));
    return result;
}

double psx_mod_stereo_set_budget_ms(double ms) {
    // An unusable value such as 0, 1000 or NaN clears the budget, and the next pair falls back to
    // the environment or the period.
    s_shed_xr_budget_ms = ms > 0.0 && ms < 1000.0 ? ms : 0.0;
    return s_shed_xr_budget_ms;
}

void psx_mod_stereo_reset_budget() {
    stereo_shed_policy_reset(shed());
    s_pair.stats.budget_resets++;
    // The next pair then sets its geometry anew without counting a second reset.
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0.0;
}

int psx_mod_set_stereo_presentation(unsigned mode) { return mode <= 1 ? gl_renderer_stereo_set_presentation(mode) : 0; }
int psx_mod_set_local_pair_presentation(int on) { return gl_renderer_local_pair_set_presentation(on); }
int psx_mod_set_local_grid_presentation(int on) { return gl_renderer_local_grid_set_presentation(on); }
int psx_mod_set_local_triple_presentation(int on) { return gl_renderer_local_triple_set_presentation(on); }

void render_stereo_reset_session() {
    s_pair = PairState{};
    s_pair.stats.last_eye = -1;
    s_pair_busy = 0;
    s_baseline_ready = 0;
    s_capture_only = 0;
    // Makes the next pair rebuild the policy. The cached environment budget and verify switch are
    // not cleared by a session reset.
    s_shed_ready = 0;
    s_shed_geom_valid = 0;
    s_shed_xr_budget_ms = 0.0;
    s_checkpoint_saves = s_checkpoint_reuses = s_checkpoint_ram_bytes = 0;
    gl_renderer_stereo_reset();
}

void render_stereo_get_stats(RenderStereoStats* out) {
    if (!out) return;
    *out = s_pair.stats;
    // The struct's own counters were copied first; from the per-eye arrays only the first two eyes
    // are reported, even after a grid.
    for (int e = 0; e < 2; e++) {
        out->eye_cycles[e] = s_pair.eye_cycles[e];
        out->eye_hashes[e] = s_pair.eye_hashes[e];
        for (int i = 0; i < 3; i++) out->eye_view[e][i] = s_pair.eye_view[e][i];
    }
    // A missing reason becomes an empty string, and a long one is cut to fit the field.
    std::snprintf(out->last_failure, sizeof out->last_failure, "%s", s_pair.last_failure ? s_pair.last_failure : "");
    std::snprintf(out->last_failed_reason, sizeof out->last_failed_reason, "%s",
                  s_pair.last_failed_reason ? s_pair.last_failed_reason : "");
    out->checkpoint_saves = s_checkpoint_saves;
    out->checkpoint_reuses = s_checkpoint_reuses;
    out->checkpoint_ram_bytes = s_checkpoint_ram_bytes;
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    out->published.valid = int32_t(d.valid);
    out->published.pair_id = d.pair_id;
    out->published.guest_cycle = d.guest_cycle;
    out->published.width = int32_t(d.width);
    out->published.height = int32_t(d.height);
    out->published.staged_mask = int32_t(d.staged_mask);
    out->published.mode = int32_t(d.mode);
    out->published.presents = d.presents;
}

int render_stereo_capture_records(RenderStereoCapture* out, int max) {
    if (!out || max <= 0) return 0;
    GlStereoCaptureRecord recs[100];
    // At most 100 records fit the local array, so a request for 250 asks for 100.
    const int n = gl_renderer_stereo_capture_records(recs, max < 100 ? max : 100);
    for (int i = 0; i < n; i++) {
        out[i].pair_id = recs[i].pair_id;
        out[i].guest_cycle = recs[i].guest_cycle;
        out[i].width = int32_t(recs[i].width);
        out[i].height = int32_t(recs[i].height);
        std::memcpy(out[i].view_offset, recs[i].view_offset, sizeof out[i].view_offset);
    }
    return n;
}

void render_stereo_dump_arm(const char* folder, int count) { gl_renderer_stereo_dump_arm(folder, count); }
