// What the post effects read besides the picture: the bloom mask from the stencil marks drawing
// left on the presented surface, its depth, and the intermediate textures of the passes.
#include <cmath>

#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_shader_sources.h"
#include "render/opengl/gl_wide_internal.h"

// Slot 0 is the whole frame and slot 1 the centre part drawn over it. postfx_present clears the
// valid flags once it has run, so a noted source serves one present.
PfxSource s_mask_src, s_mask_ctr;
// Left and right edge of the centre as fractions of the output width; prepare_map multiplies them
// by the rectangle's width.
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;
GLuint s_mask_tex = 0, s_mask_fbo = 0, s_depth_tex = 0, s_depth_fbo = 0;
GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;

namespace {

// Per source surface (0 the frame, 1 the centre of a native-wide frame).
struct SurfImage {
    // The renderbuffer is only remembered to notice a change of source and belongs to the surface;
    // the texture and framebuffer are created here.
    GLuint rb = 0, tex = 0, fbo = 0;
    int w = 0, h = 0;
};
SurfImage s_smask[2], s_sdepth[2];

void map_draw(GLuint prog, GLuint fbo, GLuint tex, const int rect[4], int x0, int x1, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x0, 0, x1 - x0, h);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(glGetUniformLocation(prog, "u_s"), 0);
    glUniform4f(glGetUniformLocation(prog, "u_src"), float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3]));
    glUniform4f(glGetUniformLocation(prog, "u_dst"), float(x0), float(x1 - x0), float(h), 0.0f);
    glUniform4f(glGetUniformLocation(prog, "u_uv_rect"), 0.0f, 1.0f, 1.0f, 0.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
}

}  // namespace

// Format 1 is half-float RGBA, -1 one byte channel, -2 one float channel, and other values plain
// RGBA8. An existing name is kept while its storage is replaced, so the old contents are lost. The
// texture stays bound on return.
void pfx_tex_alloc(GLuint* tex, int w, int h, int format, int nearest) {
    if (!*tex) glGenTextures(1, tex);
    glBindTexture(GL_TEXTURE_2D, *tex);
    if (format == 1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    else if (format == -1)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else if (format == -2)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    const GLenum f = nearest ? GL_NEAREST : GL_LINEAR;
    gl_texture_sampling(f, f);
}

// Converts a rectangle in surface units to texel edges of the real texture. Both edges are
// rounded, not the width, so neighbouring rectangles meet without a gap. A 2048 texel texture over
// an extent of 1024 doubles everything: x 10 with w 320 becomes edges 20 and 660. The extents must
// not be zero.
void pfx_rect_px(GLuint tex, float extent_w, float extent_h, int x, int y, int w, int h, int corners[4], int* tex_w,
                 int* tex_h) {
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, 0);
    const float kx = float(tw) / extent_w, ky = float(th) / extent_h;
    corners[0] = int(std::nearbyint(float(x) * kx));
    corners[1] = int(std::nearbyint(float(y) * ky));
    corners[2] = int(std::nearbyint(float(x + w) * kx));
    corners[3] = int(std::nearbyint(float(y + h) * ky));
    *tex_w = tw;
    *tex_h = th;
}

void postfx_note_source(GLuint fbo, GLuint tex, float sw, float sh, int x, int y, int w, int h) {
    // Both flags fall before the checks, so a rejected surface cannot leave the previous present's
    // source in place.
    s_mask_src.valid = 0;
    s_mask_ctr.valid = 0;
    // The negated comparisons refuse NaN as well as zero and negative extents.
    if (!(s_bcls_on || s_pfx_depth_on) || !fbo || !tex || !(sw > 0.0f) || !(sh > 0.0f)) return;
    // The scaled VRAM surface and the native-wide surfaces carry the marks; window tiles give no input.
    const int wide = glw::wide_slot_of(fbo);
    s_mask_src.rb = fbo == s_hr_fbo ? s_hr_rb : (wide >= 0 ? glw::s_wide_rb[wide] : 0);
    if (!s_mask_src.rb) return;
    pfx_rect_px(tex, sw, sh, x, y, w, h, s_mask_src.rect, &s_mask_src.tw, &s_mask_src.th);
    s_mask_src.fbo = fbo;
    s_mask_src.valid = 1;
}

// Turns stencil marks into a texture by attaching the surface's own depth-stencil buffer beside a
// one-channel colour texture. The caller must have the stencil test off, as postfx_present does,
// or the first draw would not reset the whole rectangle to 0.
void pfx_surf_mask(int index, GLuint rb, int w, int h, const int rect[4]) {
    SurfImage& m = s_smask[index];
    if (m.rb != rb || m.w != w || m.h != h) {
        pfx_tex_alloc(&m.tex, w, h, -1, 1);
        if (!m.fbo) glGenFramebuffers(1, &m.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.tex, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
        m.rb = rb, m.w = w, m.h = h;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
    glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    glUseProgram(s_mask_prog);
    const GLint v = glGetUniformLocation(s_mask_prog, "u_v");
    glBindVertexArray(s_present_vao);
    glUniform1f(v, 0.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glcap_enable(GL_STENCIL_TEST);
    // Reference and mask are both 2, so bit 1 alone decides: a stencil value of 3 passes and 1
    // does not. The keep operations leave the marks unchanged.
    glStencilFunc(GL_EQUAL, 2, 2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glUniform1f(v, 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glcap_disable(GL_STENCIL_TEST);
    glBindVertexArray(0);
}

// A renderbuffer cannot be sampled, so its depth is copied into a texture of the same size. The
// scissor test must be off here because it also clips blits.
void pfx_surf_depth(int index, GLuint src_fbo, GLuint rb, int w, int h) {
    SurfImage& d = s_sdepth[index];
    if (d.rb != rb || d.w != w || d.h != h) {
        if (!d.tex) glGenTextures(1, &d.tex);
        glBindTexture(GL_TEXTURE_2D, d.tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
        gl_texture_sampling(GL_NEAREST, GL_NEAREST);
        if (!d.fbo) glGenFramebuffers(1, &d.fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, d.fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, d.tex, 0);
        d.rb = rb, d.w = w, d.h = h;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, d.fbo);
    // Depth can only be blitted with nearest filtering.
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

void pfx_mask_map(int index, const int rect[4], int x0, int x1, int h) {
    map_draw(s_mask_map_prog, s_mask_fbo, s_smask[index].tex, rect, x0, x1, h);
}

void pfx_depth_map(int index, const int rect[4], int x0, int x1, int h) {
    map_draw(s_depth_map_prog, s_depth_fbo, s_sdepth[index].tex, rect, x0, x1, h);
}

// Names are zeroed without deletion because they went with the context. Clearing the remembered
// renderbuffer and size as well makes the next pfx_surf_mask or pfx_surf_depth build its objects
// again.
void pfx_inputs_forget_context() {
    for (int i = 0; i < 2; ++i) s_smask[i] = SurfImage{}, s_sdepth[i] = SurfImage{};
    s_mask_tex = s_mask_fbo = s_depth_tex = s_depth_fbo = 0;
    s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
    s_mask_src.valid = s_mask_ctr.valid = 0;
}
