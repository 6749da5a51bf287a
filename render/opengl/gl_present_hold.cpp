// The held picture that pause and other holds show again: a copy of the finished window or a
// rectangle of a native surface.
#include "render/opengl/gl_present_internal.h"

// Keeps one texture holding the picture to show again. hold_capture_drawable copies the window's
// back buffer into it as kind 1 and so must run before the swap, while hold_capture_native_fbo
// blits a surface rectangle as kind 2. Both size the texture through hold_ensure_tex first, and
// kind 0 means nothing is held.
int s_hold_kind = 0, s_hold_w = 0, s_hold_h = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;
GLuint s_hold_tex = 0;

namespace {
GLuint s_hold_fbo = 0;
int s_hold_tw = 0, s_hold_th = 0;
GLuint s_hold_ctx_tex = 0;  // the texture name as made in the live context
}  // namespace

int hold_ensure_tex(int w, int h) {
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    if (!s_hold_ctx_tex) {
        glGenTextures(1, &s_hold_ctx_tex);
        glGenFramebuffers(1, &s_hold_fbo);
        s_hold_tw = s_hold_th = 0;
    }
    // New storage has undefined contents, so a change of size loses the old picture and the
    // captures fill the texture right after this call.
    if (w == s_hold_tw && h == s_hold_th) return 1;
    glBindTexture(GL_TEXTURE_2D, s_hold_ctx_tex);
    gl_texture_sampling(GL_NEAREST, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_ctx_tex, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_tw = w, s_hold_th = h;
    return 1;
}

void hold_capture_drawable() {
    int w = 0, h = 0;
    if (!s_ctx || !present_window_size(&w, &h)) return;
    hold_ensure_tex(w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, s_hold_ctx_tex);
    // Rows are copied bottom first, as the window stores them, so drawing this copy has to flip
    // it.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_hold_kind = 1;
    s_hold_tex = s_hold_ctx_tex;
    s_hold_w = s_hold_tw, s_hold_h = s_hold_th;
    s_hold_force_4_3 = s_hold_linear = 0;
}

void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int smooth) {
    if (!s_ctx || fbo == 0 || w < 1 || h < 1) return;
    // At output scale 4 a 320x240 rectangle fills a 1280x960 texture pixel for pixel.
    const int S = s_out_scale < 1 ? 1 : s_out_scale;
    const int cw = w * S, ch = h * S;
    hold_ensure_tex(cw, ch);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_tex = s_hold_ctx_tex;
    s_hold_w = s_hold_tw, s_hold_h = s_hold_th;
    s_hold_force_4_3 = force_4_3 ? 1 : 0;
    s_hold_linear = smooth ? 1 : 0;
}

// The texture and framebuffer stay allocated for the next capture.
void hold_forget() {
    s_hold_kind = 0;
    s_hold_tex = 0;
    s_hold_w = s_hold_h = 0;
}

// The context took the texture and framebuffer with it.
void hold_forget_context() {
    hold_forget();
    s_hold_ctx_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = 0;
}
