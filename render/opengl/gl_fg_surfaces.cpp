// Frame generation's surfaces on the render thread: a copy of the high-resolution VRAM surface and
// of a native-wide surface that generated frames are drawn into, and the kept real frame: the
// finished window of a real present, held back until the generated frames before it were shown.
#include <algorithm>

#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_wide_internal.h"

// Allocates the offscreen surfaces of frame generation and moves pictures between them and the
// window by blits. fg_hold_real() copies a draw list's displayed rows, and generate() uses that
// copy as its background once fg_held_for() confirms that it matches. fg_surfaces_ensure()
// supplies the surfaces that are drawn into. fg_keep_window() stores a finished window, which
// fg_present_real() later shows once. Names and sizes are reset together, so a zero name or size
// leads to a new allocation.
GLuint s_fg_hr_tex = 0, s_fg_hr_rb = 0, s_fg_hr_fbo = 0, s_fg_w_tex = 0, s_fg_w_rb = 0, s_fg_w_fbo = 0;
int s_fg_hr_S = 0, s_fg_w_S = 0, s_fg_w_w = 0;
GLuint s_fg_real_tex = 0, s_fg_real_fbo = 0;
int s_fg_real_w = 0, s_fg_real_h = 0, s_fg_real_kept = 0, s_fg_capture_real = 0;
GLuint s_fg_held_fbo = 0, s_fg_held_w_fbo = 0;

namespace {

void delete_surface(GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*rb) glDeleteRenderbuffers(1, rb);
    if (*tex) glDeleteTextures(1, tex);
    *tex = *rb = *fbo = 0;
}

GLuint s_held_tex = 0, s_held_w_tex = 0;
// The sizes are in surface pixels, with the scale already multiplied in. A list index of -1 means
// nothing usable is held.
int s_held_li = -1, s_held_S = 0, s_held_w = 0, s_held_h = 0, s_held_ww = 0;

// Without a context the held names are only forgotten.
void forget_held() {
    s_fg_held_fbo = s_held_tex = s_fg_held_w_fbo = s_held_w_tex = 0;
    s_held_li = -1;
    s_held_S = s_held_w = s_held_h = s_held_ww = 0;
}

void delete_held() {
    // Held surfaces have colour only, so a zero name is passed where delete_surface() expects a
    // renderbuffer.
    GLuint no_rb = 0;
    delete_surface(&s_held_tex, &no_rb, &s_fg_held_fbo);
    delete_surface(&s_held_w_tex, &no_rb, &s_fg_held_w_fbo);
    forget_held();
}

// On failure a texture may be left in *tex; the caller frees it, as fg_hold_real() does through
// delete_held().
bool colour_surface(GLuint* tex, GLuint* fbo, int w, int h) {
    *tex = gl_new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    return *tex && make_fbo(fbo, *tex, 0);
}

// The size the VRAM surface was allocated at: the generation surface takes its place while drawing.
int surface_scale() { return s_hr_alloc > s_hr_scale ? s_hr_alloc : s_hr_scale; }

}  // namespace

// Clears every attachment of a new surface and submits that work at once, then reports it to the
// cost state. It leaves the scissor test off and framebuffer 0 bound.
void fg_surface_warm(GLuint fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear obeys the scissor box and the stencil write mask, so both are opened up for the
    // clear to reach the whole surface.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glClearDepth(1.0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2.0, 16.0);
        s_fg_cost_init = 1;
    }
    s_fg_cost.clip = s_fg_reproject;
    fg_cost_cold(&s_fg_cost, 2);
}

// Makes the generation surfaces match the current scale and, if asked, the wide width. A call
// without wide leaves an existing wide surface alone.
int fg_surfaces_ensure(int wide) {
    const int S = surface_scale();
    if (S < 1) return 0;
    if (s_fg_hr_S != S) {
        delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
        // The scale is zeroed before allocating, so a failed attempt is not mistaken for a usable
        // surface and the next call tries again.
        s_fg_hr_S = 0;
        if (!hr_alloc_surface(S, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
        s_fg_hr_S = S;
        fg_surface_warm(s_fg_hr_fbo);
    }
    if (!wide || (s_fg_w_S == S && s_fg_w_w == glw::g_wide_w)) return 1;
    delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
    s_fg_w_S = 0;
    if (!glw::wide_alloc_surface(S, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
    s_fg_w_S = S;
    s_fg_w_w = glw::g_wide_w;
    fg_surface_warm(s_fg_w_fbo);
    return 1;
}

// Copies a rectangle of colour at its own size; depth and stencil stay behind. The scissor test
// would cut off a blit too, so it is disabled and stays so. Both framebuffer bindings end at 0, so
// callers must bind again before drawing.
void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Reads the window's own framebuffer, so it has to run after the frame is finished and before the
// swap, which leaves the back buffer undefined. The texture is reused until the window size
// changes.
int fg_keep_window(int ww, int wh) {
    if (ww <= 0 || wh <= 0) return 0;
    if (s_fg_real_fbo && (s_fg_real_w != ww || s_fg_real_h != wh)) {
        glDeleteFramebuffers(1, &s_fg_real_fbo);
        glDeleteTextures(1, &s_fg_real_tex);
        s_fg_real_fbo = s_fg_real_tex = 0;
    }
    if (!s_fg_real_fbo) {
        s_fg_real_tex = gl_new_texture(GL_RGBA8, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE);
        gl_texture_sampling(GL_NEAREST, GL_NEAREST);
        if (!s_fg_real_tex || !make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
            if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
            s_fg_real_tex = s_fg_real_fbo = 0;
            return 0;
        }
        s_fg_real_w = ww;
        s_fg_real_h = wh;
    }
    fg_blit2(0, s_fg_real_fbo, 0, 0, 0, 0, ww, wh);
    s_fg_real_kept = 1;
    return 1;
}

void fg_present_real() {
    if (!s_fg_real_kept) return;
    // Cleared first, so a kept frame is shown at most once even though several paths of the tick
    // end in this call.
    s_fg_real_kept = 0;
    int ww = 0, wh = 0;
    present_window_size(&ww, &wh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    // If the window was resized since the frame was kept, it is cleared to black and the picture
    // is copied unscaled from the lower left corner. A larger window shows black around it, a
    // smaller one cuts it off.
    if (ww != s_fg_real_w || wh != s_fg_real_h) {
        glViewport(0, 0, ww, wh);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Shots of the kept frame are taken now, when it is shown, so a burst lists pictures in the
    // order they reached the window.
    present_shots_serve(ww, wh);
    gl_swap_now();
    __atomic_fetch_add(&s_fg_real_presents, 1, __ATOMIC_RELAXED);
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

// Copies the displayed rows of list li, and the matching rows of its wide buffer for a wide frame,
// so that later drawing into the live surfaces cannot change them. Returns 0 with nothing marked
// as held if the list has no usable area or wide buffer.
int fg_hold_real(int li) {
    using namespace glw;
    if (li < 0 || li > 3) return 0;
    const FgDrawList& L = s_fg_l[li];
    const int S = s_hr_scale;
    const int y0 = std::max(L.display[1], 0), h = std::min(L.display[1] + L.display[3], 512) - y0;
    const int wslot = L.wide_present && g_wide_w > 0 ? wide_slot_for_base(L.display[0]) : -1;
    const int W = L.display[2] * S, H = h * S, WW = wslot >= 0 ? g_wide_w * S : 0;
    if (S < 1 || W < 1 || H < 1 || (L.wide_present && wslot < 0)) {
        s_held_li = -1;
        return 0;
    }
    // A change in any size rebuilds both surfaces together. WW is 0 for a frame that is not wide,
    // so switching between the two kinds also lands here.
    if (W != s_held_w || H != s_held_h || WW != s_held_ww || !s_fg_held_fbo) {
        delete_held();
        if (!colour_surface(&s_held_tex, &s_fg_held_fbo, W, H) ||
            (WW && !colour_surface(&s_held_w_tex, &s_fg_held_w_fbo, WW, H))) {
            delete_held();
            return 0;
        }
        s_held_w = W, s_held_h = H, s_held_ww = WW;
    }
    flush_batches(12686, 12687);
    fg_blit2(s_hr_fbo, s_fg_held_fbo, L.display[0] * S, y0 * S, 0, 0, W, H);
    if (WW) fg_blit2(s_wide_fbo[wslot], s_fg_held_w_fbo, 0, y0 * S, 0, 0, WW, H);
    // Set only after the copies are issued, so fg_held_for() cannot match a hold that was not
    // filled.
    s_held_li = li;
    s_held_S = S;
    return 1;
}

// The scale is compared as well as the sizes, since 320 columns at scale 2 and 640 at scale 1 both
// give 640 pixels. A wide_w of 0 matches only a hold without wide rows.
int fg_held_for(int li, int S, int w, int h, int wide_w) {
    return li >= 0 && li == s_held_li && S == s_held_S && w * S == s_held_w && h * S == s_held_h &&
           wide_w * S == s_held_ww;
}

// Without a context the GL deletes are skipped, but names and sizes are still reset so that
// nothing refers to objects that are gone.
void fg_surfaces_free() {
    if (s_ctx) {
        delete_held();
        delete_surface(&s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo);
        delete_surface(&s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo);
        if (s_fg_real_fbo) glDeleteFramebuffers(1, &s_fg_real_fbo);
        if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
    }
    s_fg_hr_tex = s_fg_hr_rb = s_fg_hr_fbo = s_fg_w_tex = s_fg_w_rb = s_fg_w_fbo = 0;
    s_fg_real_tex = s_fg_real_fbo = 0;
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
    s_fg_real_w = s_fg_real_h = s_fg_real_kept = 0;
    forget_held();
}
