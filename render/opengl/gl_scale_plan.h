// The internal scale the GPU can afford: the full-VRAM surface against the GPU's size limit and the
// memory budget, and the high-resolution window that keeps VRAM at 1x and renders only the
// displayed area at the requested scale. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <string>

// Why the scale is below the request.
enum GlScaleClampReason : int {
    GL_CLAMP_TEXTURE_LIMIT = 1,
    GL_CLAMP_MEMORY_BUDGET = 2,
    GL_CLAMP_CEILING = 4,
};

// PSX_GL_HIRES_WINDOW: automatic, forbidden or forced.
enum GlHiresWindowMode : int { GL_HIW_AUTO = -1, GL_HIW_OFF = 0, GL_HIW_FORCE = 1 };

struct GlScalePlan {
    int hr_scale = 1;    // scale of the full-VRAM surface
    int out_scale = 1;   // scale of the displayed area
    int reason = 0;      // GlScaleClampReason bits
    int hiw = 0;         // the high-resolution window is on
    std::string notice;  // the clamp or window line without its prefix and line end; empty when none
};

// The largest full-VRAM scale from the request down that fits the limit (0: none) and the budget in
// bytes (0: none), with the reasons it had to go lower.
void gl_choose_full_scale(int requested, int max_dim, uint64_t budget, int* scale, int* reason);
// The largest window scale from min(requested, 32) down, or 1 when none of 2 or more fits.
int gl_choose_window_scale(int requested, int max_dim, uint64_t budget);
// The whole decision for a requested scale, as the context set-up logs it.
GlScalePlan gl_plan_scale(int requested, int max_dim, uint64_t budget, GlHiresWindowMode window_mode);

// PSX_GL_MAX_DIM applied to the driver's limit (0: unknown): taken when it reads as a positive
// decimal below that limit, or when the driver reports none.
int gl_apply_max_dim(const char* value, int driver_limit);
// PSX_GL_VRAM_BUDGET_MB in bytes: 2048 MiB unless the value is all decimal digits (0: no budget).
uint64_t gl_parse_vram_budget(const char* value);
GlHiresWindowMode gl_parse_hires_window(const char* value);
