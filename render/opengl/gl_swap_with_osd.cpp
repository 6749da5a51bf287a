// The end of every present: the picture mirrored to a headset, the on-screen images over it,
// present shots of the finished window, then the swap.
#include <SDL.h>

#include <algorithm>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

namespace {

// Ends a present: it mirrors the picture to the headset, draws up to five images and two layers
// over the window, serves shots and swaps. Outside calls go through one table of function
// pointers, filled with working defaults, so they are made without null tests. Images come from
// those callbacks, or from the recorded overlay set when that is valid. They share one texture,
// whose size is tracked here so that storage is specified again only when the size changes.
GLuint s_osd_tex = 0;
int s_osd_w = 0, s_osd_h = 0;

int no_image(const uint32_t**, int*, int*) { return 0; }
float no_slide() { return 0.0f; }
int answer_zero() { return 0; }
void no_layer(int, int) {}
int no_shot(char*, int) { return 0; }
void shot_done_nowhere(int) {}
// SDL's swap call gives no result here, so 1 is returned for the telemetry to report as a
// completed present.
int sdl_swap(SDL_Window* window) {
    SDL_GL_SwapWindow(window);
    return 1;
}
void no_compose(int, int, int, int, int, int, int, int) {}
void no_present_report(int) {}
// SDL answers 0 on success, which is what the slow-swap rule tests before it marks vsync as
// disabled.
int sdl_set_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }
uint64_t sdl_ticks() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }

}  // namespace

// Value initialisation leaves any field not assigned below at zero. The image, shot and cadence
// callbacks answer 0, meaning nothing to show or do, while swap, clock and headset entries reach
// the real functions.
GlPresentServices gl_present_services_defaults() {
    GlPresentServices s{};
    s.osd_image = s.volume_image = s.rewind_image = s.menu_image = s.rec_image = no_image;
    s.rewind_slide = no_slide;
    s.osd_needs_present = answer_zero;
    s.osd_present_done = answer_zero;
    s.hud_draw = s.overlay_draw = no_layer;
    s.vsync_owns_cadence = answer_zero;
    s.shot_take = no_shot;
    s.shot_pending = answer_zero;
    s.ring_wanted = answer_zero;
    s.shot_done = shot_done_nowhere;
    s.swap_window = sdl_swap;
    s.set_swap_interval = sdl_set_interval;
    s.ticks = sdl_ticks;
    s.tick_frequency = sdl_frequency;
    s.telemetry_compose = no_compose;
    s.telemetry_present = no_present_report;
    s.xr_begin = psx_openxr_begin;
    s.xr_quad = psx_openxr_quad;
    s.xr_native_metadata = psx_openxr_native_metadata;
    s.xr_end = psx_openxr_end;
    return s;
}

GlPresentServices g_gl_present_services = gl_present_services_defaults();

int s_native_surface_pending = 0;
GlViewport s_native_surface_rect;

bool native_surface_enabled() {
    OpenXrNativeSurface n{};
    psx_openxr_native_surface_get(&n);
    return n.enabled != 0;
}

namespace {
// The picture just drawn, shown on a quad in the headset; without a runtime the frame never begins.
void native_surface_mirror(int ww, int wh, bool window) {
    const int pending = s_native_surface_pending;
    // The request is consumed before any check, so a picture that can't be shown now is dropped
    // and does not reappear in a later present.
    s_native_surface_pending = 0;
    OpenXrNativeSurface n{};
    psx_openxr_native_surface_get(&n);
    if (!pending || !n.enabled || s_pass_active || !window) return;
    const GlViewport& r = s_native_surface_rect;
    // The rectangle must lie wholly inside the window. Its width of at least 1 also keeps the
    // division for the quad's height valid.
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x + r.w > ww || r.y + r.h > wh) return;
    const GlPresentServices& sv = g_gl_present_services;
    if (!sv.xr_begin(512, 240, n.units_per_meter)) return;
    // The height is the width times r.h / r.w, which keeps the picture's aspect. Once xr_begin has
    // succeeded, both branches call xr_end, with no copy function where the quad was refused.
    if (sv.xr_quad(n.distance, n.width, n.width * r.h / r.w)) {
        sv.xr_native_metadata(s_present_frame_count);
        sv.xr_end(1, openxr_copy_native);
    } else {
        sv.xr_end(0, nullptr);
    }
}
}  // namespace

// Whole steps of 480 rows: a 1080-row window gives 2, 2160 gives 4, and anything under 960 gives
// 1.
int gl_osd_scale(int window_h) { return std::clamp(window_h / 480, 1, 8); }

// Turns an image's size into a window rectangle with its origin at the top left. Kind 0 sits top
// left, 1 at the right edge halfway down, 2 is a bar across the bottom, 3 fills the window, and
// others go top right. An image too wide for the right-hand placement starts at the left margin.
GlOsdPlacement gl_osd_place(int kind, int w, int h, int ww, int wh, float slide) {
    const int s = gl_osd_scale(wh), m = 8 * s;
    GlOsdPlacement p;
    p.drawn = true;
    const int sw = w * s, sh = h * s;
    switch (kind) {
        case 0: p = GlOsdPlacement{m, m, sw, sh, true}; break;
        case 1: p = GlOsdPlacement{sw + m >= ww ? m : ww - sw - m, wh <= sh ? m : (wh - sh) / 2, sw, sh, true}; break;
        case 2: {
            const int64_t full = int64_t(wh) * h;
            // The bar scales by window height over 480 without rounding to whole steps: 32 rows in
            // a 1080-row window become 72. A result below 8 rows falls back to the image's own
            // height.
            const int hh = full < 3840 ? h : int(full / 480);
            // Slide is the fraction of the bar that is showing: 72 rows at 0.5 start 36 above the
            // bottom edge. At 0 the bar starts at the window's end, and clipping then marks it as
            // not drawn.
            p = GlOsdPlacement{0, wh - int(float(hh) * slide + 0.5f), ww, hh, true};
            break;
        }
        case 3: p = GlOsdPlacement{0, 0, ww, wh, true}; break;
        default: p = GlOsdPlacement{sw + m >= ww ? m : ww - sw - m, m, sw, sh, true}; break;
    }
    return p;
}

// Trims the right and bottom edges only. The caller still maps the whole image onto the smaller
// rectangle, so a trimmed image is squeezed, not cut.
GlOsdPlacement gl_osd_clip(GlOsdPlacement p, int ww, int wh) {
    if (p.x + p.w > ww) p.w = ww - p.x;
    if (p.y + p.h > wh) p.h = wh - p.y;
    if (p.w < 1 || p.h < 1) p.drawn = false;
    return p;
}

// On the render thread the overlay set recorded with the present stands in for the live sources.
int ov_needs_present() {
    if (s_rth_ov.valid) return int(s_rth_ov.osd_request);
    return g_gl_present_services.osd_needs_present();
}

void gl_draw_osd_image(const uint32_t* px, int w, int h, int dw, int dh, int x, int y, int ww, int wh) {
    if (!px || w < 1 || h < 1 || dw < 1 || dh < 1 || !s_present_prog || ww < 1 || wh < 1) return;
    glActiveTexture(GL_TEXTURE0);
    if (!s_osd_tex) {
        glGenTextures(1, &s_osd_tex);
        s_osd_w = s_osd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    gl_texture_sampling(GL_NEAREST, GL_NEAREST);
    // Images of different sizes shown in the same present take turns with this texture, so each
    // change of size specifies the storage again.
    if (w != s_osd_w || h != s_osd_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        s_osd_w = w, s_osd_h = h;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    }
    const GlOsdPlacement p = gl_osd_clip(GlOsdPlacement{x, y, dw, dh, true}, ww, wh);
    if (!p.drawn) return;
    // GL viewports count rows from the bottom: in a 480-row window a 32-row image at y 8 gets
    // viewport y 440.
    present_bind_window(GlViewport{p.x, wh - p.y - p.h, p.w, p.h});
    // The blend equation is context state that outlasts a draw, so it is set to addition here
    // whatever the last draw used.
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    present_program_use();
    present_set_gamma(false);
    present_set_sharp(0, 0, 0, 0, 0);
    present_set_scanline(0, 0, 0);
    present_set_uv(0.0f, 0.0f, 1.0f, 1.0f);
    present_draw_triangle();
}

void gl_swap_with_osd() {
    int ww = 0, wh = 0;
    const bool window = present_window_size(&ww, &wh);
    native_surface_mirror(ww, wh, window);
    // The ring is the emulation thread's: a present recorded for the render thread is left out.
    if (window && !s_rth_ov.valid && !s_pass_active) present_ring_thumbnail(ww, wh);
    if (s_present_prog && s_ctx && window) {
        const GlPresentServices& sv = g_gl_present_services;
        int (*const sources[5])(const uint32_t**, int*, int*) = {sv.osd_image, sv.volume_image, sv.rewind_image,
                                                                 sv.menu_image, sv.rec_image};
        const bool recorded = s_rth_ov.valid != 0;
        const float slide = recorded ? s_rth_ov.slide : sv.rewind_slide();
        // Ascending order decides what covers what: kind 4 is drawn last of the images, and the
        // two layers follow over all of them.
        for (int kind = 0; kind < 5; kind++) {
            const uint32_t* px = nullptr;
            int w = 0, h = 0;
            if (recorded) {
                px = s_rth_ov.pixels[kind];
                w = s_rth_ov.w[kind];
                h = s_rth_ov.h[kind];
                if (!px) continue;
            } else if (!sources[kind](&px, &w, &h) || !px) {
                continue;
            }
            const GlOsdPlacement p = gl_osd_place(kind, w, h, ww, wh, slide);
            gl_draw_osd_image(px, w, h, p.w, p.h, p.x, p.y, ww, wh);
        }
        sv.hud_draw(ww, wh);
        sv.overlay_draw(ww, wh);
    }
    // A recorded present told the sources when it was recorded.
    if (!s_rth_ov.valid) g_gl_present_services.osd_present_done();
    // A real frame kept for frame generation is shown (and shot) later, after the frames before it.
    if (s_fg_capture_real && window && fg_keep_window(ww, wh)) return;
    // Shots are served after the overlays are drawn, so they include them, and before the swap,
    // after which the back buffer's contents are undefined.
    present_shots_serve(ww, wh);
    gl_swap_now();
}

// For use when the context is gone: the name is forgotten without a delete call, and the next
// image creates a new texture.
void osd_forget_context() {
    s_osd_tex = 0;
    s_osd_w = s_osd_h = 0;
}
