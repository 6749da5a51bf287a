// What mods see of render passes: whether a pass can run now, the entry points that start one and
// the services a draw function uses while it runs.
#include <cmath>

#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "psx/cpu_dispatch.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gte.h"
#include "psx/interrupts.h"
#include "psx/rewind.h"
#include "render/opengl_passes.h"
#include "render/opengl_renderer.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/render_passes/rp_internal.h"

namespace {

// Answers whether a pass of a given type may start now, and turns mod calls into render
// transactions or into settings for a running pass. status_of tests its conditions in a fixed
// order and returns the first refusal, with 0 meaning the pass can go ahead. The guest-span and
// view functions work the other way round: they refuse unless a pass is active.
enum StatusType { kPassType = 0, kStereoType = 1, kLocalViewType = 2, kGroupType = 3 };

int s_fast_forward = 0;
// Bounds a guest span by instruction count, so code that does not reach its stop address cannot
// run on without end.
constexpr uint64_t kSpanInstructionLimit = 1000000;

// The first matching test decides the code: 3 for disabled, 4 for session state, 5 for fast
// forward, then the renderer's own code, and 6 for a guest that is busy at this moment.
int status_of(int type) {
    if (s_stats.disabled) return 3;
    const int netplay = psx_netplay_active();
    if ((type == kPassType || type == kStereoType) && netplay && !s_netplay_allowed) return 4;
    // The types differ under netplay: a local view needs a session, a group needs there to be
    // none, and plain or stereo passes need the allowance only while one runs.
    if (type == kLocalViewType && !netplay) return 4;
    if (type == kGroupType && netplay) return 4;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode != 0)
        return 4;
    if (s_fast_forward) return 5;
    int backend = type == kLocalViewType ? gl_renderer_local_view_unavailable() : gl_renderer_pass_unavailable();
    // Asked only when the general check gave 0, so the earlier code is the one reported.
    if (!backend && type == kStereoType) backend = gl_renderer_stereo_unavailable();
    if (!backend && type == kGroupType) backend = gl_renderer_local_pair_unavailable();
    if (backend) return backend;
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
    return 0;
}

// The finite test turns away NaN and infinities.
bool within(double v, double limit) { return std::isfinite(v) && v >= -limit && v <= limit; }

}  // namespace

int psx_mod_render_pass_status() { return status_of(kPassType); }
int render_pass_status_of_type(int type) { return status_of(type); }
int psx_mod_render_local_view_status() { return status_of(kLocalViewType); }

void render_pass_note_fast_forward(int on) { s_fast_forward = on ? 1 : 0; }

int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw, void* user) {
    // The last argument is the kind: -1 here, -2 for a local view, and 0 or more for the eyes of a
    // set.
    return render_transaction(cpu, request, draw, user, -1);
}

int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw, void* user) {
    s_stats.local_attempts++;
    // struct_size is tested before the rectangle is read. The area must fit 1024 by 512: x 1000
    // with width 24 ends at 1024 and passes, width 25 does not.
    if (request && request->struct_size >= 16 && request->rect[0] + request->rect[2] <= 1024 &&
        request->rect[1] + request->rect[3] <= 512) {
        RenderPassRequest copy = *request;
        // The alpha is zeroed in a copy, so the caller's request stays unchanged.
        copy.alpha_q16 = 0;
        return render_transaction(cpu, &copy, draw, user, -2);
    }
    s_stats.argument_refused++;
    // No transaction runs on this path, so the failure record is filled in here.
    s_attempt = RenderPassFailure{};
    s_attempt.status = psx_mod_render_local_view_status();
    attempt_fail("arguments");
    return 0;
}

int psx_mod_set_render_pass_netplay(int allow) {
    s_netplay_allowed = allow ? 1 : 0;
    gl_renderer_pass_set_netplay(s_netplay_allowed);
    return 1;
}

int render_pass_netplay_enabled() { return s_netplay_allowed; }

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
    if (!g_psx_render_pass_active || !cpu) return 0;
    const int r = dirty_ram_run_span(cpu, start, stop, kSpanInstructionLimit);
    if (r) {
        s_stats.spans++;
        return 1;
    }
    s_stats.span_failures++;
    return r;
}

int psx_mod_render_view(const GteRenderPose* pose) {
    if (!g_psx_render_pass_active || !pose || pose->size < 176) return 0;
    if (pose->projective > 1 || pose->projective < 0 || pose->double_matrix > 1 || pose->focal_divisor > 65535)
        return 0;
    // GTE rotation entries have 12 fraction bits, so 4096 stands for 1.0.
    for (int32_t r : pose->rotation)
        if (r < -4096 || r > 4096) return 0;
    for (int32_t v : pose->view_offset)
        if (v < -65536 || v > 65536) return 0;
    if (pose->projective && (pose->scale_x <= 0 || pose->scale_y <= 0)) return 0;
    if (pose->double_matrix) {
        // The limit of 1.001 tolerates entries that rounding has pushed slightly past one.
        for (double m : pose->matrix)
            if (!within(m, 1.001)) return 0;
        for (double t : pose->translation)
            if (!within(t, 65536.0)) return 0;
    }
    // Reached only after the tests above, so a refused pose does not replace the one in force.
    gte_render_pose_set(pose);
    return 1;
}

int psx_mod_render_view_offset(int x, int y, int flags) {
    if (!g_psx_render_pass_active) return 0;
    const GteRenderView view{x, y, flags};
    gte_render_view_set(&view);
    return 1;
}
