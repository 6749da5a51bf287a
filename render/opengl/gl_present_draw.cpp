// Drawing a texture rectangle into the window with the present program: fitting, the filters'
// uniforms, scanlines, gamma and the half-texel inset.
#include <algorithm>
#include <cstdint>

#include "render/opengl/gl_present_internal.h"

GlViewport gl_present_fit(int W, int H, int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    GlViewport v;
    const int h = int(int64_t(den) * W / num);
    if (h <= H) {
        // The bar above takes the smaller half, as in the other presenters (this origin is the bottom).
        v = GlViewport{0, H - h - (H - h) / 2, W, h};
    } else {
        const int w = int(int64_t(num) * H / den);
        v = GlViewport{(W - w) / 2, 0, w, H};
    }
    return v;
}

GlViewport gl_present_short_picture(GlViewport v, int image_h) {
    if (image_h < 1 || image_h > 191) return v;
    const int nh = std::max(1, int(int64_t(image_h) * v.h / 240));
    v.y += (v.h - nh) / 2;
    v.h = nh;
    return v;
}

bool gl_present_area_resolve(int scale, int sw, int sh, int vw, int vh) {
    if (scale < 2 || vw < 1 || vh < 1 || sw < 1 || sh < 1) return false;
    return float(scale * sw) / float(vw) > 1.25f || float(scale * sh) / float(vh) > 1.25f;
}

namespace {

struct PresentLocations {
    GLuint prog = 0;
    GLint tex = -1, uv_rect = -1, tex_size = -1, sharp_scale = -1, sharp = -1, gamma = -1, chroma = -1, scan_on = -1,
          scan_strength = -1, scan_top = -1, scan_scale = -1, screen = -1, screen_levels = -1, screen_table = -1;
};
// [0] the whole program, [1] the plain one.
PresentLocations s_loc[2];

// The uniforms' values, set by the setters and given at the draw to whichever program draws; like
// a program's uniforms they keep their last value.
struct PresentValues {
    float uv[4] = {};
    float tex_size[2] = {}, sharp_scale[2] = {};
    float gamma = 0.0f, scan_strength = 0.0f, scan_top = 0.0f, scan_scale = 0.0f;
    int sharp = 0, chroma = 0, scan_on = 0;
    bool vram_picture = false;
};
PresentValues s_pv;

const PresentLocations& locate(int i, GLuint p) {
    PresentLocations& l = s_loc[i];
    if (l.prog == p) return l;
    l = PresentLocations{};
    l.prog = p;
    l.tex = glGetUniformLocation(p, "u_tex");
    l.uv_rect = glGetUniformLocation(p, "u_uv_rect");
    l.tex_size = glGetUniformLocation(p, "u_tex_size");
    l.sharp_scale = glGetUniformLocation(p, "u_sharp_scale");
    l.sharp = glGetUniformLocation(p, "u_sharp");
    l.gamma = glGetUniformLocation(p, "u_gamma");
    l.chroma = glGetUniformLocation(p, "u_chroma");
    l.scan_on = glGetUniformLocation(p, "u_scanline");
    l.scan_strength = glGetUniformLocation(p, "u_scanline_strength");
    l.scan_top = glGetUniformLocation(p, "u_scanline_top");
    l.scan_scale = glGetUniformLocation(p, "u_scanline_scale");
    l.screen = glGetUniformLocation(p, "u_screen");
    l.screen_levels = glGetUniformLocation(p, "u_screen_levels");
    l.screen_table = glGetUniformLocation(p, "u_screen_table");
    return l;
}

void set1i(GLint loc, int v) {
    if (loc >= 0) glUniform1i(loc, v);
}

void set1f(GLint loc, float v) {
    if (loc >= 0) glUniform1f(loc, v);
}

void set2f(GLint loc, const float* v) {
    if (loc >= 0) glUniform2f(loc, v[0], v[1]);
}

}  // namespace

void present_program_use() {
    s_pv.chroma = 0;
    s_pv.vram_picture = false;
}

void present_set_gamma(bool apply) { s_pv.gamma = apply ? s_present_gamma : 1.0f; }

void present_set_uv(float ua, float va, float ub, float vb) {
    s_pv.uv[0] = ua;
    s_pv.uv[1] = va;
    s_pv.uv[2] = ub;
    s_pv.uv[3] = vb;
}

void present_set_chroma(int on, int tw, int th) {
    s_pv.chroma = on;
    if (on) {
        s_pv.tex_size[0] = float(tw);
        s_pv.tex_size[1] = float(th);
    }
}

void present_set_sharp(int mode, int tw, int th, int ow, int oh) {
    if (mode <= 0 || tw <= 0 || th <= 0) {
        s_pv.sharp = 0;
        return;
    }
    s_pv.sharp = mode;
    s_pv.tex_size[0] = float(tw);
    s_pv.tex_size[1] = float(th);
    s_pv.sharp_scale[0] = float(ow) / float(tw);
    s_pv.sharp_scale[1] = float(oh) / float(th);
}

namespace {
// The area filter of a picture drawn larger than the window: the source's texel size and the
// window's share of a source texel on each axis.
void present_set_area(float tw, float th, float sx, float sy) {
    s_pv.sharp = 3;
    s_pv.tex_size[0] = tw;
    s_pv.tex_size[1] = th;
    s_pv.sharp_scale[0] = sx;
    s_pv.sharp_scale[1] = sy;
}

// Whether the picture drawn next is of VRAM colours, which take the screen's colour table.
void present_set_vram_picture(bool on) { s_pv.vram_picture = on; }
}  // namespace

void present_set_scanline(int src_lines, int out_top, int out_h) {
    if (s_scanline_on && src_lines > 0 && out_h > 0) {
        s_pv.scan_on = 1;
        s_pv.scan_strength = s_scanline_strength;
        s_pv.scan_top = float(out_top);
        s_pv.scan_scale = float(out_h) / float(src_lines);
    } else {
        s_pv.scan_on = 0;
    }
}

void present_draw_triangle() {
    const bool plain = s_present_plain_prog && s_pv.sharp == 0 && s_pv.chroma == 0;
    const GLuint p = plain ? s_present_plain_prog : s_present_prog;
    const PresentLocations& l = locate(plain ? 1 : 0, p);
    glUseProgram(p);
    set1i(l.tex, 0);
    if (l.uv_rect >= 0) glUniform4f(l.uv_rect, s_pv.uv[0], s_pv.uv[1], s_pv.uv[2], s_pv.uv[3]);
    set2f(l.tex_size, s_pv.tex_size);
    set2f(l.sharp_scale, s_pv.sharp_scale);
    set1i(l.sharp, s_pv.sharp);
    set1f(l.gamma, s_pv.gamma);
    set1i(l.chroma, s_pv.chroma);
    set1i(l.scan_on, s_pv.scan_on);
    if (s_pv.scan_on) {
        set1f(l.scan_strength, s_pv.scan_strength);
        set1f(l.scan_top, s_pv.scan_top);
        set1f(l.scan_scale, s_pv.scan_scale);
    }
    present_screen_uniforms(l.screen, l.screen_levels, l.screen_table, s_pv.vram_picture);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
}

void present_bind_window(const GlViewport& v) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glViewport(v.x, v.y, v.w, v.h);
}

void present_clear_window(int W, int H) {
    present_bind_window(GlViewport{0, 0, W, H});
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void present_target_quad(GLuint tex, float tw, float th, int sx, int sy, int sw, int sh, int linear, int vx, int vy,
                         int vw, int vh, int picture, int gamma, int scale) {
    present_bind_window(GlViewport{vx, vy, vw, vh});
    const bool area = gl_present_area_resolve(scale, sw, sh, vw, vh);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLenum f = (linear || area) ? GL_LINEAR : GL_NEAREST;
    gl_texture_sampling(f, f);
    present_program_use();
    present_set_gamma(gamma != 0);
    // A picture of VRAM colours takes the screen's colours; a copy of the window has them already.
    present_set_vram_picture(picture != 0);
    const int s = scale < 1 ? 1 : scale;
    if (area)
        present_set_area(tw * float(s), th * float(s), float(vw) / float(s * sw), float(vh) / float(s * sh));
    else
        present_set_sharp(0, 0, 0, 0, 0);
    present_set_scanline(picture ? sh : 0, vy + vh, vh);
    // Unfiltered, the rectangle's edges are the texels' edges, so that each texel covers the same
    // window columns as on the other presenters; filtered, the samples stay half a texel inside so
    // that the edges blend with nothing outside the picture.
    const float e = f == GL_NEAREST ? 0.0f : scale >= 2 ? 0.5f / float(scale) : 0.5f;
    const float ua = (float(sx) + e) / tw, ub = (float(sx + sw) - e) / tw;
    const float va = (float(sy) + e) / th, vb = (float(sy + sh) - e) / th;
    if (picture)
        present_set_uv(ua, va, ub, vb);
    else
        present_set_uv(ua, vb, ub, va);
    present_draw_triangle();
}

void present_bezel(int ww, int wh) {
    present_bind_window(GlViewport{0, 0, ww, wh});
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    present_program_use();
    present_set_gamma(false);
    present_set_uv(0.0f, 0.0f, 1.0f, 1.0f);
    present_set_scanline(0, 0, 0);
    present_draw_triangle();
}
