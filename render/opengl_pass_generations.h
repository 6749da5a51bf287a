// In-between generations of the OpenGL renderer: the pictures render passes draw of one guest
// frame at phases between two guest frames, the planner that decides how many fit, the present
// path's promotion and blended presents, their counters and the PNG dumps.
#pragma once

#include <cstdint>

struct GlPassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents;
    uint64_t cost_us;
    uint32_t frame_images;
    uint64_t late_presents, cost_rewarms;
};

struct GlPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};

// Phases for the guest interval period frames long, offset frames after the schedule's interval end;
// the number planned (0 none), wanted receives how many presents the interval holds.
int gl_renderer_pass_plan(int period, int offset, uint32_t* phases, uint32_t capacity, uint32_t* wanted);
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
void gl_renderer_pass_note_cost(uint64_t ticks);
// Presents the in-between pictures already due, right after a pass.
void gl_renderer_pass_service_presents();
// Whether the flip a generation belongs to is already on screen while its passes run; the stored value.
int gl_renderer_pass_set_flip_shown(int shown);
void gl_renderer_pass_diag(GlPassDiag* out);
// Generation textures held; bytes (may be null) receives their size.
uint32_t gl_renderer_pass_image_textures(uint64_t* bytes);
// Dumps the next count promoted generations into folder as PNG files; an empty folder or count <= 0 disarms.
void gl_renderer_pass_dump_arm(const char* folder, int count);

// The slot cap of one generation at a capture size: min(17, images that keep three slots within 256 MiB).
uint32_t gl_pass_generation_cap(int w, int h);
// PSX_RENDER_PASS_BUDGET's percentage: 5 to 100, else 80.
int gl_pass_budget_percent(const char* value);
// Inserts phase into an ascending list of images (image 0 stays first, ties go after); the index used.
uint32_t gl_pass_insert_phase(uint32_t* phases, uint32_t images, uint32_t phase);
