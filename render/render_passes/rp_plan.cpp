// Planned in-between passes: the plan that opens a generation for the next guest interval, and the
// flip-presentation switch mods set.
#include "render/opengl_pass_generations.h"
#include "render/opengl_passes.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/render_passes/rp_internal.h"

// Asks the renderer which in-between phases to draw for the coming interval and opens a new
// generation when at least one is granted. A granted plan moves the shared serial and period
// forward, while the statistics function copies the renderer's own counters into the caller's
// struct.
int s_open_generation = 0;
int s_plan_period = 2;

int psx_mod_render_pass_plan(uint32_t period, uint32_t offset, uint32_t* phases, uint32_t capacity) {
    // Cleared before the checks, so a refused or empty plan also closes the generation a former
    // call had opened.
    s_open_generation = 0;
    if (!phases || capacity == 0 || period < 1 || period > 8 || offset > 8 || psx_mod_render_pass_status() != 0)
        return 0;
    uint32_t wanted = 0;
    const int planned = gl_renderer_pass_plan(int(period), int(offset), phases, capacity, &wanted);
    s_stats.wanted += wanted;
    if (planned > 0) {
        s_plan_serial++;
        s_plan_period = int(period);
        s_open_generation = 1;
        s_stats.plans++;
        s_stats.planned += uint64_t(planned);
    } else if (wanted) {
        // Counted only when the renderer wanted passes and granted none; with wanted at 0 the call
        // is neither a plan nor a refusal.
        s_stats.refused++;
    }
    return planned > 0 ? planned : 0;
}

int psx_mod_set_render_pass_flip(uint32_t flip) {
    // The argument is unsigned, so this one test leaves just 0 and 1.
    if (flip > 1) return 0;
    gl_renderer_pass_set_flip_shown(int(flip));
    return 1;
}

void render_pass_generation_stats(RenderPassStats* out) {
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    out->promotions = d.promotions;
    out->pass_presents = d.pass_presents;
    out->blended_presents = d.blended_presents;
    out->expired = d.expired;
    out->late_presents = d.late_presents;
    out->unmatched_flips = d.unmatched_flips;
    out->early_presents = d.early_presents;
    out->cost_us = d.cost_us;
    out->cost_rewarms = d.cost_rewarms;
    out->frame_images = d.frame_images;
    uint64_t bytes = 0;
    out->image_textures = gl_renderer_pass_image_textures(&bytes);
    out->image_bytes = bytes;
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    RenderPassAdmission& a = out->admission;
    a.plans = p.plans;
    a.frame = p.frame;
    a.zero_credit_refusals = p.zero_credit_refusals;
    a.idle_ms = p.idle_ms;
    a.present_ms = p.present_ms;
    a.prior_pass_ms = p.prior_pass_ms;
    a.present_reserve_ms = p.present_reserve_ms;
    a.spare_ms = p.spare_ms;
    a.frame_ms = p.frame_ms;
    a.cost_ms = p.cost_ms;
    a.budget_ms = p.budget_ms;
    a.wanted = p.wanted;
    a.planned = p.planned;
}
