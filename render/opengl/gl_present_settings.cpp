// Settings of the picture shown in the window, kept for the presenters, and the environment
// switches of presentation.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

// Setters bring values into range and store them for the presenters to read at the next present.
// Scanline and gamma changes also go through present_settings_changed, which discards pictures
// kept with the old look, and only when the value really differs. The environment switches are
// read once, on first use, unless gl_present_switches_set supplies them earlier. The aspect
// fitting at the end narrows a wide aspect until its surface stays within the GL size limit.
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
int s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
GLuint s_bezel_tex = 0;
int s_fmv_filter_cfg = 0, s_fmv_chroma = 0, s_present_d24 = 0;
uint64_t s_fmv_chroma_frames = 0;

namespace {
GlPresentSwitches s_switches;
bool s_switches_read = false;

// Only the first character counts, so "10" is on as well; an unset variable is off.
bool starts_with_one(const char* v) { return v && v[0] == '1'; }
}  // namespace

GlPresentSwitches gl_present_switches_from_env() {
    GlPresentSwitches s;
    s.probe = starts_with_one(std::getenv("PSX_GL_PRESENT_PROBE"));
    s.timing = starts_with_one(std::getenv("PSX_PRESENT_TIMING"));
    // The trace asks for the records; PSX_GL_PERF beginning with "0" keeps them off whatever it says.
    const char* trace = std::getenv("PSX_FRAME_TRACE");
    const char* perf = std::getenv("PSX_GL_PERF");
    s.perf = trace && trace[0] && trace[0] != '0' && !(perf && perf[0] == '0');
    const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s.shot_generated = (g && g[0] && g[0] != '0') ? 1 : 0;
    if (const char* b = std::getenv("PSX_PRESENT_SHOT_BURST")) {
        char* end = nullptr;
        const long n = std::strtol(b, &end, 10);
        // The whole text must be a number: "12x" and an empty value leave the default, while "500"
        // becomes 240 and "-3" becomes 0.
        if (end != b && *end == '\0') s.shot_burst = int(std::clamp(n, 0L, 240L));
    }
    return s;
}

const GlPresentSwitches& gl_present_switches() {
    if (!s_switches_read) {
        s_switches = gl_present_switches_from_env();
        s_switches_read = true;
    }
    return s_switches;
}

void gl_present_switches_set(const GlPresentSwitches& s) {
    // True only on the step from off, or from not yet read, to on; setting the switches again
    // while recording keeps the pending presents.
    const bool recording_starts = s.perf && !(s_switches_read && s_switches.perf);
    if (recording_starts) gl_perf_restart();
    s_switches = s;
    s_switches.shot_burst = std::clamp(s.shot_burst, 0, 240);
    // Keeps the getter from replacing these values with the environment's later.
    s_switches_read = true;
}

void present_settings_changed() {
    // The held copy and the skip test hold pictures of the old look.
    for (uint64_t& row : s_present_dirty) row = ~0ull;
    hold_forget();
    s_last_present_path = -1;
    // A larger count already waiting is kept: 5 stays 5, 0 becomes 2.
    s_force_present_remaining = std::max(s_force_present_remaining, 2);
}

int gl_renderer_set_scanlines(int on, float strength) {
    rth_hold("set_scanlines");
    const int was_on = s_scanline_on;
    const float was_strength = s_scanline_strength;
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = std::clamp(strength, 0.0f, 1.0f);
    // With scanlines off, a new strength is stored but alters no pixel, so nothing is drawn again
    // for it.
    if (s_scanline_on != was_on || (s_scanline_on && s_scanline_strength != was_strength)) present_settings_changed();
    return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_display_aspect(int num, int den) {
    rth_hold("set_display_aspect");
    // One bad value replaces the pair, so a valid half is never combined with a default one.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num;
    s_aspect_den = den;
}

void gl_renderer_get_display_aspect(int* num, int* den) {
    if (num) *num = s_aspect_num;
    if (den) *den = s_aspect_den;
}

void gl_renderer_set_fmv_filter(unsigned filter) {
    rth_hold("set_fmv_filter");
    // A value above 3 is ignored and the earlier filter stays.
    if (filter <= 3) s_fmv_filter_cfg = int(filter);
}

unsigned gl_renderer_fmv_filter() { return unsigned(s_fmv_filter_cfg); }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    rth_hold("set_fmv_chroma_smoothing");
    return s_fmv_chroma = on ? 1 : 0;
}
int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames() { return s_fmv_chroma_frames; }
int gl_renderer_note_present_depth24(int on) {
    rth_hold("note_present_depth24");
    return s_present_d24 = on ? 1 : 0;
}

void gl_renderer_set_post_gamma(float gamma) {
    rth_hold("set_post_gamma");
    gamma = gl_renderer_post_gamma_clamp(gamma);
    // Compared after clamping, so an out-of-range request that lands on the current value causes
    // no redraw.
    if (gamma == s_present_gamma) return;
    s_present_gamma = gamma;
    present_settings_changed();
}

float gl_renderer_get_post_gamma() { return s_present_gamma; }

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    rth_hold("set_bezel");
    // The old image goes first, whatever follows: a null or empty picture is the way to remove the
    // bezel and returns 1, and a failure further down leaves no bezel at all.
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (w <= 0 || h <= 0 || !rgba) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return 0;
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    gl_texture_sampling(GL_LINEAR, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel() { return s_bezel_tex ? 1 : 0; }

// Takes the wanted aspect in num and den and rewrites them only when it returns 1. With max_dim
// 4096 and scale 8 the limit is 512; a 320-wide picture at 32:9 needs 320 + 2 * 267 = 854, so the
// aspect becomes 511:240.
int gl_fit_wide_aspect_for(int max_dim, int scale, int native_width, int* num, int* den) {
    if (max_dim <= 0 || native_width <= 0 || !num || !den) return 0;
    if (scale <= 0) scale = 1;
    const int limit = int64_t(512) * scale > max_dim ? 1 : std::max(1, max_dim / scale);
    const int64_t n = *num, d = *den;
    int64_t needed = native_width;
    if (n > 0 && d > 0 && 3 * n > 4 * d)
        needed = native_width + 2 * ((4 * d + native_width * (3 * n - 4 * d)) / (8 * d));
    if (needed <= limit) return 0;
    // Aims one pixel below the limit because the margins round: 511:240 at width 320 has 95.5 a
    // side, rounded to 96, which makes exactly 512.
    const int l1 = limit - 1;
    if (native_width >= l1) {
        *num = 4, *den = 3;
    } else {
        const int64_t a = int64_t(4) * l1, b = int64_t(3) * native_width, g = std::gcd(a, b);
        *num = int(a / g), *den = int(b / g);
    }
    return 1;
}

int gl_renderer_fit_wide_aspect(int native_width, int* num, int* den) {
    if (!s_raster_ok) return 0;
    // Fits for the larger of the two scales, so the result holds for both.
    return gl_fit_wide_aspect_for(s_gl_max_dim, std::max(s_out_scale, s_hr_alloc), native_width, num, den);
}
