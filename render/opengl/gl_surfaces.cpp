// Framebuffers and staging textures: creation, completeness and growth on demand.
#include <algorithm>

#include "platform/log.h"
#include "render/opengl/gl_internal.h"

// Creates and resizes GL textures and framebuffers for drawing and staging. The functions that
// make or grow an object unbind it before they return, while the sampling helper works on whatever
// texture is bound. Growth is judged by the GL error queue, so stale errors are drained before the
// allocation and its own are read after it.
GLenum s_last_fbo_status = 0;

// The bound of 64 ends the loop even where glGetError keeps reporting an error, as it can without
// a working context.
void gl_drain_errors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

void gl_texture_sampling(GLenum min_filter, GLenum mag_filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(min_filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(mag_filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GLuint gl_new_texture(GLenum internal, int w, int h, GLenum format, GLenum type) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    gl_texture_sampling(GL_NEAREST, GL_NEAREST);
    if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

int make_fbo(GLuint* fbo, GLuint colour, GLuint depth_stencil) {
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth_stencil)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    platform::log_notice("GL FBO incomplete (0x%X)", unsigned(s_last_fbo_status));
    return 0;
}

// Sides grow separately and never shrink: 256x256 asked for 512x128 becomes 512x256. Old texels
// are not kept, and the caller's size changes on success alone.
int stage_tex_grow(GLuint tex, int* w, int* h, int want_w, int want_h, const char* name, int* refused_logged) {
    if (*w >= want_w && *h >= want_h) return 1;
    const int nw = std::max(*w, want_w), nh = std::max(*h, want_h);
    bool refused = (s_gl_max_dim > 0 && std::max(nw, nh) > s_gl_max_dim) || nw <= 0 || nh <= 0;
    if (!refused) {
        gl_drain_errors();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            *w = nw;
            *h = nh;
            return 1;
        }
        // The failed call may have left the texture's storage undefined, so it is specified again
        // at the old size, which *w and *h still hold.
        if (*w > 0 && *h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_drain_errors();
        refused = true;
    }
    if (!*refused_logged) {
        platform::log_notice("GL %s %dx%d refused (GPU limit %d); kept at %dx%d", name, nw, nh, s_gl_max_dim, *w, *h);
        *refused_logged = 1;
    }
    return 0;
}
