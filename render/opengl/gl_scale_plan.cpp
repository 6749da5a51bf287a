/*
 * Turns a requested scale into a plan by trying scales downwards until the size limit and the
 * memory budget are both met. gl_plan_scale first finds the scale for the full surface, then the
 * one for the window, and picks the window when it is forced or gives more. The functions at the
 * end turn setting texts into the limit, budget and mode that the plan takes as arguments.
 */
#include "render/opengl/gl_scale_plan.h"

#include <cstdio>

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kDefaultBudget = 2048 * kMiB;

// Colour and depth-stencil of the full-VRAM surface: 8 bytes a pixel.
bool surface_too_wide(int s, int max_dim) { return max_dim > 0 && 1024LL * s > max_dim; }
// 1024 x 512 pixels at 8 bytes are 4 MiB at 1x and grow with the square: under 2048 MiB, scale 22
// (1936 MiB) fits and 23 (2116 MiB) does not.
bool surface_too_big(int s, uint64_t budget) { return budget > 0 && uint64_t(s) * uint64_t(s) * 4194304u > budget; }

// A 640 x 512 displayed area in RGBA8.
bool window_too_tall(int w, int max_dim) { return max_dim > 0 && 512LL * w > max_dim; }
bool window_too_big(int w, uint64_t budget) { return budget > 0 && uint64_t(w) * uint64_t(w) * 1310720u > budget; }

}  // namespace

void gl_choose_full_scale(int requested, int max_dim, uint64_t budget, int* scale, int* reason) {
    *reason = 0;
    if (requested <= 1) {
        *scale = 1;
        return;
    }
    int s = requested;
    if (s > 32) {
        s = 32;
        *reason |= GL_CLAMP_CEILING;
    }
    // Reasons add up over each scale refused on the way down. With a limit of 16384 and 2048 MiB,
    // a request of 20 stops at 16 for the texture limit alone. Scale 1 is accepted untested.
    while (s > 1) {
        const bool wide = surface_too_wide(s, max_dim), big = surface_too_big(s, budget);
        if (!wide && !big) break;
        if (wide) *reason |= GL_CLAMP_TEXTURE_LIMIT;
        if (big) *reason |= GL_CLAMP_MEMORY_BUDGET;
        s--;
    }
    *scale = s;
}

int gl_choose_window_scale(int requested, int max_dim, uint64_t budget) {
    if (requested <= 1) return 1;
    int w = requested < 32 ? requested : 32;
    while (w > 1 && (window_too_tall(w, max_dim) || window_too_big(w, budget))) w--;
    return w;
}

GlScalePlan gl_plan_scale(int requested, int max_dim, uint64_t budget, GlHiresWindowMode window_mode) {
    GlScalePlan plan;
    int full = 1, reason = 0;
    gl_choose_full_scale(requested, max_dim, budget, &full, &reason);
    plan.hr_scale = plan.out_scale = full;
    plan.reason = reason;
    const unsigned long long budget_mib = budget / kMiB;
    char line[400];
    if (requested > 1) {
        const int w = gl_choose_window_scale(requested, max_dim, budget);
        // The window must reach at least 2x. In automatic mode it must also beat the full surface;
        // forced, it is taken even when both are equal.
        if (w >= 2 && window_mode != GL_HIW_OFF && (window_mode == GL_HIW_FORCE || full < w)) {
            std::snprintf(line, sizeof line,
                          "GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, budget "
                          "%llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)",
                          requested, full, max_dim, budget_mib, w);
            plan.notice = line;
            plan.hiw = 1;
            plan.reason = requested > w ? GL_CLAMP_TEXTURE_LIMIT : 0;
            plan.out_scale = w;
            plan.hr_scale = 1;
            return plan;
        }
    }
    if (requested != plan.out_scale) {
        std::snprintf(line, sizeof line,
                      "GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)", requested,
                      plan.out_scale, (reason & GL_CLAMP_TEXTURE_LIMIT) ? "texture limit " : "",
                      (reason & GL_CLAMP_MEMORY_BUDGET) ? "memory budget " : "",
                      (reason & GL_CLAMP_CEILING) ? "ceiling " : "", max_dim, budget_mib);
        plan.notice = line;
    }
    return plan;
}

int gl_apply_max_dim(const char* value, int driver_limit) {
    if (!value) return driver_limit;
    const char* p = value;
    while (*p == ' ' || *p == '\t') p++;
    long long v = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') {
        digits = true;
        // Digits stop counting once v reaches 1000000000, so it cannot overflow, and such a value
        // is either refused below or already complete.
        if (v < 1000000000LL) v = v * 10 + (*p - '0');
        p++;
    }
    if (!digits || v <= 0 || v > 0x7FFFFFFF) return driver_limit;
    if (driver_limit <= 0 || v < driver_limit) return int(v);
    return driver_limit;
}

uint64_t gl_parse_vram_budget(const char* value) {
    if (!value || !*value) return kDefaultBudget;
    // Reading stops at a value too large to keep multiplying.
    uint64_t v = 0;
    for (const char* p = value; *p; p++) {
        if (*p < '0' || *p > '9') return kDefaultBudget;
        v = v * 10 + uint64_t(*p - '0');
        if (v > 16777216 && p[1]) return kDefaultBudget;
    }
    return v * kMiB;
}

GlHiresWindowMode gl_parse_hires_window(const char* value) {
    // Only the first character counts, so "10" also forces the window.
    if (value && value[0] == '1') return GL_HIW_FORCE;
    if (value && value[0] == '0') return GL_HIW_OFF;
    return GL_HIW_AUTO;
}
