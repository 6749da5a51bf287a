// CLUT texture pages decoded into 256 x 256 words on the GPU, so that a plain batch of one page
// and CLUT reads each texel with one fetch instead of the page word and then its CLUT entry:
// llvmpipe's fragment work is most of what the OpenGL renderer costs. A page is decoded again once
// a write to the packed VRAM texture reaches its texels or its CLUT.
#include <algorithm>
#include <cstdint>

#include "render/opengl/gl_internal.h"
#include "render/opengl/gl_shader_sources.h"

namespace {

struct DecodedPage {
    int page_x = 0, page_y = 0, depth = 0, clut_x = 0, clut_y = 0;
    GLuint tex = 0, fbo = 0;
    uint64_t used = 0;
    bool valid = false;
};

constexpr int kPages = 8;
DecodedPage s_pages[kPages];
uint64_t s_clock = 0;
GLuint s_decode_prog = 0;
GLint s_loc_vram = -1, s_loc_page = -1, s_loc_depth = -1;
bool s_refused = false;

bool overlaps(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1) {
    return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
}

// A span of columns from x, w wide, wrapped at VRAM's width, against a rectangle.
bool span_meets(int x, int w, int y0, int y1, int rx0, int ry0, int rx1, int ry1) {
    const int end = x + w - 1;
    if (overlaps(x, y0, std::min(end, 1023), y1, rx0, ry0, rx1, ry1)) return true;
    return end > 1023 && overlaps(0, y0, end - 1024, y1, rx0, ry0, rx1, ry1);
}

bool reached_by(const DecodedPage& p, int x0, int y0, int x1, int y1) {
    const int words = p.depth == 0 ? 64 : 128, entries = p.depth == 0 ? 16 : 256;
    return span_meets(p.page_x, words, p.page_y, std::min(p.page_y + 255, 511), x0, y0, x1, y1) ||
           span_meets(p.clut_x, entries, p.clut_y, p.clut_y, x0, y0, x1, y1);
}

bool program_ready() {
    if (s_decode_prog || s_refused) return s_decode_prog != 0;
    s_decode_prog = build_program(kFullscreenVs, kDecodePageFs);
    if (!s_decode_prog) {
        s_refused = true;
        return false;
    }
    s_loc_vram = glGetUniformLocation(s_decode_prog, "u_vram");
    s_loc_page = glGetUniformLocation(s_decode_prog, "u_page");
    s_loc_depth = glGetUniformLocation(s_decode_prog, "u_depth");
    return true;
}

bool decode(DecodedPage& p) {
    if (!p.tex) {
        p.tex = gl_new_texture(GL_R16UI, 256, 256, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
        if (!p.tex || !make_fbo(&p.fbo, p.tex, 0)) {
            if (p.tex) glDeleteTextures(1, &p.tex);
            p.tex = p.fbo = 0;
            return false;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, p.fbo);
    glViewport(0, 0, 256, 256);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(s_decode_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    glUniform1i(s_loc_vram, 0);
    glUniform4i(s_loc_page, p.page_x, p.page_y, p.clut_x, p.clut_y);
    glUniform1i(s_loc_depth, p.depth);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p.valid = true;
    return true;
}

}  // namespace

GLuint decoded_page_texture(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (depth < 0 || depth > 1 || !s_raw_tex || !program_ready()) return 0;
    DecodedPage* slot = nullptr;
    for (DecodedPage& p : s_pages) {
        if (p.valid && p.page_x == page_x && p.page_y == page_y && p.depth == depth && p.clut_x == clut_x &&
            p.clut_y == clut_y) {
            p.used = ++s_clock;
            return p.tex;
        }
        if (!slot || (slot->valid && (!p.valid || p.used < slot->used))) slot = &p;
    }
    slot->page_x = page_x, slot->page_y = page_y, slot->depth = depth, slot->clut_x = clut_x, slot->clut_y = clut_y;
    slot->valid = false;
    if (!decode(*slot)) return 0;
    slot->used = ++s_clock;
    return slot->tex;
}

void decoded_pages_note_write(int x0, int y0, int x1, int y1) {
    for (DecodedPage& p : s_pages)
        if (p.valid && reached_by(p, x0, y0, x1, y1)) p.valid = false;
}

void decoded_pages_forget_context() {
    for (DecodedPage& p : s_pages) p = DecodedPage{};
    s_decode_prog = 0;
    s_refused = false;
}
