// The chosen television screen in the window: the GPU read-out's colour table for it, as a
// 32 x 32 x 32 texture in which the present and blend programs look up the picture's 15-bit colours.
#include <vector>

#include "psx/color_lut.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

int s_screen_kind = 0;

namespace {

// Above the units the drawing programs use, so binding it disturbs none of their textures.
constexpr int kScreenTableUnit = 5;
GLuint s_table_tex = 0;
int s_table_kind = 0;

bool screen_table_ready() {
    if (s_table_tex && s_table_kind == s_screen_kind) return true;
    std::vector<uint8_t> texels(size_t(32 * 32 * 32) * 4);
    if (!color_lut_fill_rgba(s_screen_kind, texels.data())) return false;
    if (!s_table_tex) glGenTextures(1, &s_table_tex);
    glActiveTexture(GL_TEXTURE0 + kScreenTableUnit);
    glBindTexture(GL_TEXTURE_3D, s_table_tex);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Red is the fastest-moving index of the table, as x is of the texture.
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 32, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glActiveTexture(GL_TEXTURE0);
    s_table_kind = s_screen_kind;
    return true;
}

}  // namespace

void gl_renderer_set_screen_kind(int kind) {
    rth_hold("set_screen_kind");
    if (kind < 0 || kind > 3) kind = 0;
    if (kind == s_screen_kind) return;
    s_screen_kind = kind;
    present_settings_changed();
}

int gl_renderer_screen_kind() { return s_screen_kind; }

void present_screen_uniforms(GLint on, GLint levels, GLint table, bool vram_picture) {
    // The 3D sampler keeps its own unit even when unused: two sampler types on one unit fail the draw.
    if (table >= 0) glUniform1i(table, kScreenTableUnit);
    // Every VRAM picture goes through a table, the plain one included, so that a 5-bit level shows
    // the 8-bit value the software window and the screenshots give it (31 is 255, not 248).
    const bool apply = vram_picture && screen_table_ready();
    if (on >= 0) glUniform1i(on, apply ? 1 : 0);
    if (!apply) return;
    if (levels >= 0) glUniform1f(levels, s_accurate_blend ? 255.0f / 8.0f : 31.0f);
    glActiveTexture(GL_TEXTURE0 + kScreenTableUnit);
    glBindTexture(GL_TEXTURE_3D, s_table_tex);
    glActiveTexture(GL_TEXTURE0);
}

void screen_table_forget_context() {
    s_table_tex = 0;
    s_table_kind = 0;
}
