// The copy an XR runtime asks for when it fills a swapchain texture with the native surface: the
// rectangle of the window that the last present drew. An sRGB swapchain takes it by a blit; any
// other gets it converted to linear light by the colour program. Every GL state touched is put back.
#include "render/opengl/gl_present_internal.h"
#include "render/openxr.h"

namespace {

constexpr GLint kSrgbSwapchain = 0x8C43;  // GL_SRGB8_ALPHA8

// Two triangles over the viewport; u_uv_rect maps its bottom-left corner to (x, y) and its
// top-right one to (z, w).
const char* const kXrColorVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
const vec2 corners[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(0.0, 1.0), vec2(1.0, 0.0),
                                vec2(1.0, 1.0));
void main() {
    vec2 p = corners[gl_VertexID];
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, p);
}
)";

const char* const kXrColorFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 c = texture(u_tex, v_uv);
    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) {
        vec3 lo = c.rgb / 12.92, hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
    }
    frag = c;
}
)";

GLuint s_color_prog = 0;
GLuint s_native_tex = 0;
int s_native_w = 0, s_native_h = 0;

GLuint color_program() {
    if (!s_color_prog) s_color_prog = build_program(kXrColorVs, kXrColorFs);
    return s_color_prog;
}

// Draws texture over a width x height viewport of the bound draw framebuffer, flipped vertically
// when asked, with gamma and the sRGB-to-linear conversion applied.
int openxr_color_draw(GLuint texture, int width, int height, int flip, float gamma, int linear) {
    const GLuint prog = color_program();
    if (!prog) return 0;
    GLint program = 0, vao = 0, active = 0, bound = 0, min_filter = 0, mag_filter = 0, viewport[4] = {};
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was[4];
    for (int i = 0; i < 4; i++) {
        was[i] = glIsEnabled(caps[i]);
        glDisable(caps[i]);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, width, height);
    glUseProgram(prog);
    glUniform1i(glGetUniformLocation(prog, "u_tex"), 0);
    glUniform1i(glGetUniformLocation(prog, "u_linear"), linear ? 1 : 0);
    glUniform1f(glGetUniformLocation(prog, "u_gamma"), gamma);
    if (flip)
        glUniform4f(glGetUniformLocation(prog, "u_uv_rect"), 0.0f, 1.0f, 1.0f, 0.0f);
    else
        glUniform4f(glGetUniformLocation(prog, "u_uv_rect"), 0.0f, 0.0f, 1.0f, 1.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    for (int i = 0; i < 4; i++)
        if (was[i]) glEnable(caps[i]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBindVertexArray(GLuint(vao));
    glUseProgram(GLuint(program));
    return 1;
}

// The window's rectangle r (read framebuffer bound) copied into s_native_tex.
bool copy_window(const GlViewport& r) {
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (!s_native_tex || s_native_w != r.w || s_native_h != r.h) {
        if (s_native_tex) glDeleteTextures(1, &s_native_tex);
        s_native_tex = gl_new_texture(GL_RGBA8, r.w, r.h, GL_RGBA, GL_UNSIGNED_BYTE);
        s_native_w = s_native_tex ? r.w : 0;
        s_native_h = s_native_tex ? r.h : 0;
    }
    if (s_native_tex) {
        glBindTexture(GL_TEXTURE_2D, s_native_tex);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r.x, r.y, r.w, r.h);
    }
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    glActiveTexture(GLenum(active));
    return s_native_tex != 0;
}

}  // namespace

int openxr_copy_native(void*, uint32_t texture, int width, int height) {
    const GlViewport r = s_native_surface_rect;
    if (!s_ctx || !texture || width < 1 || height < 1 || r.w < 1 || r.h < 1) return 0;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint draw_fb = 0, read_fb = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    int copied = 0;
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        OpenXrStats stats{};
        psx_openxr_stats(&stats);
        // The window: the present thread's target when it runs (the bind redirects 0 there).
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        bool drawn = true;
        if (stats.swapchain_format == kSrgbSwapchain)
            glBlitFramebuffer(r.x, r.y, r.x + r.w, r.y + r.h, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        else
            drawn = copy_window(r) && openxr_color_draw(s_native_tex, width, height, 0, 1.0f, 1);
        glFlush();
        copied = drawn && glGetError() == GL_NO_ERROR ? 1 : 0;
        if (scissor) glEnable(GL_SCISSOR_TEST);
        if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    glDeleteFramebuffers(1, &fbo);
    return copied;
}

void openxr_copy_forget_context() {
    s_color_prog = 0;
    s_native_tex = 0;
    s_native_w = s_native_h = 0;
}
