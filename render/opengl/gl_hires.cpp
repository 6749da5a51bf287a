// Drawing into the full-VRAM surface, allocating surfaces of its kind, and the queue of the
// high-resolution window tiles.
#include "render/opengl/gl_internal.h"

int s_hiw = 0;

// The window keeps VRAM at 1x and reads the displayed area at that scale: no tile holds a queued
// draw to replay.
void hiw_flush() {}

void hr_begin(bool area_scissor) {
    const int S = s_hr_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    if (!area_scissor) return;
    const int x0 = s_area_x1 < 0 ? 0 : s_area_x1, y0 = s_area_y1 < 0 ? 0 : s_area_y1;
    const int w = s_area_x2 - x0 + 1, h = s_area_y2 - y0 + 1;
    glScissor(x0 * S, y0 * S, w > 0 ? w * S : 0, h > 0 ? h * S : 0);
}

void hr_end() {
    glcap_disable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int hr_alloc_surface(int scale, GLuint* texture, GLuint* renderbuffer, GLuint* framebuffer) {
    const int w = 1024 * scale, h = 512 * scale;
    *framebuffer = 0;
    gl_drain_errors();
    *texture = gl_new_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    int ok = glGetError() == GL_NO_ERROR && make_fbo(framebuffer, *texture, *renderbuffer);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok) return 1;
    if (*framebuffer) glDeleteFramebuffers(1, framebuffer);
    glDeleteRenderbuffers(1, renderbuffer);
    glDeleteTextures(1, texture);
    *texture = *renderbuffer = *framebuffer = 0;
    return 0;
}
