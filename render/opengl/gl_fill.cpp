// VRAM fills (GP0 02h): they ignore the mask, blending and the drawing area and wrap at the VRAM
// edges; on the GPU surfaces each segment is the whole surface drawn under a scissor.
#include <algorithm>

#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace {
enum FlushSite : int { SITE_FILL_FLAT = 5332, SITE_FILL_TEX = 5333 };

// What the segments' draw changes, put back afterwards as the clears left it: from the renderer's
// own record of it, since a query of the driver in the middle of the frame would wait for it.
struct FillDrawSaved {
    GLuint prog = 0, vao = 0;
    GlStencilState stencil;
    int blend = 0, depth = 0, stencil_on = 0, stencil_written = 1;
};

// The fill may leave the stencil when nothing checks the mask bits: bit 0 is rebuilt from the mask
// bits it writes (0) before a check reads it, as after a textured batch; at 1x, where the rebuild
// covers all of VRAM, only when one is pending already. Bit 1 is kept once a post-effect has read it.
// Written, the stencil costs llvmpipe a read and a write of the depth-stencil buffer under every pixel.
bool fill_leaves_stencil() {
    return !s_mask_check && !s_bcls_ever && (s_out_scale > 1 || !s_stencil_valid);
}

// Colour as given, stencil all zero, as the clear of both buffers writes them (or left stale).
FillDrawSaved fill_draw_begin() {
    FillDrawSaved s;
    s.prog = gl_bound_program();
    s.vao = gl_bound_vertex_array();
    s.stencil = gl_bound_stencil();
    s.blend = glcap_is_enabled(GL_BLEND);
    s.depth = gl_bound_depth_test() ? 1 : 0;
    s.stencil_on = glcap_is_enabled(GL_STENCIL_TEST);
    s.stencil_written = fill_leaves_stencil() ? 0 : 1;
    glcap_disable(GL_BLEND);
    glcap_disable(GL_DEPTH_TEST);
    if (s.stencil_written) {
        glcap_enable(GL_STENCIL_TEST);
        glStencilMask(0xFF);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    } else {
        glcap_disable(GL_STENCIL_TEST);
    }
    glUseProgram(s_fill_prog);
    glBindVertexArray(s_empty_vao);
    return s;
}

void fill_draw_end(const FillDrawSaved& s) {
    glUseProgram(s.prog);
    glBindVertexArray(s.vao);
    if (s.stencil_written) {
        glStencilFunc(s.stencil.func, s.stencil.ref, s.stencil.value_mask);
        glStencilOp(s.stencil.fail, s.stencil.zfail, s.stencil.zpass);
    }
    if (s.blend) glcap_enable(GL_BLEND);
    if (s.depth) glcap_enable(GL_DEPTH_TEST);
    if (s.stencil_on)
        glcap_enable(GL_STENCIL_TEST);
    else
        glcap_disable(GL_STENCIL_TEST);
}

// The segment's stencil left to be rebuilt from its mask bits.
void fill_stencil_stale(int x, int y, int w, int h) {
    s_stencil_valid = 0;
    if (s_out_scale > 1) rect_merge(&s_stencil_stale, x, y, std::min(x + w, 1024) - 1, std::min(y + h, 512) - 1);
}
}  // namespace

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (s_pass_active && pass_write_refused("fill", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    if (!s_raster_ok || s_depth24_skip_up || s_cpu_auth_dual || s_hd_native_authority) {
        const int saved = faithful_begin();
        sw_fill_rect(x, y, w, h, colour);
        faithful_end(saved);
    }
    if (!s_raster_ok || w <= 0 || h <= 0) return;
    pgxp_depth_request_clear(2);
    flush_batches(SITE_FILL_FLAT, SITE_FILL_TEX);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();

    const int cr = colour & 31, cg = (colour >> 5) & 31, cb = (colour >> 10) & 31;
    const float scale = s_accurate_blend ? 8.0f / 255.0f : 1.0f / 31.0f;
    const float r = float(cr) * scale, g = float(cg) * scale, b = float(cb) * scale;

    const int left = x & 1023, top = y & 511;
    const int fw = std::min(w, 1024), fh = std::min(h, 512);
    const int w1 = std::min(fw, 1024 - left), w2 = fw - w1;
    const int h1 = std::min(fh, 512 - top), h2 = fh - h1;
    const int S = s_hr_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    FillDrawSaved saved_draw;
    if (s_fill_prog) saved_draw = fill_draw_begin();
    fill_segment(left, top, w1, h1, r, g, b);
    if (w2 > 0) fill_segment(0, top, w2, h1, r, g, b);
    if (h2 > 0) fill_segment(left, 0, w1, h2, r, g, b);
    if (w2 > 0 && h2 > 0) fill_segment(0, 0, w2, h2, r, g, b);
    if (s_fill_prog) {
        fill_draw_end(saved_draw);
        if (!saved_draw.stencil_written) {
            fill_stencil_stale(left, top, w1, h1);
            if (w2 > 0) fill_stencil_stale(0, top, w2, h1);
            if (h2 > 0) fill_stencil_stale(left, 0, w1, h2);
            if (w2 > 0 && h2 > 0) fill_stencil_stale(0, 0, w2, h2);
        }
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glw::hiw_clear_rect(left, top, w1, h1, r, g, b);
    if (w2 > 0) glw::hiw_clear_rect(0, top, w2, h1, r, g, b);
    if (h2 > 0) glw::hiw_clear_rect(left, 0, w1, h2, r, g, b);
    if (w2 > 0 && h2 > 0) glw::hiw_clear_rect(0, 0, w2, h2, r, g, b);

    if (!s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up) s_gpu_dirty = 1;
    coh_record(COH_FILL, left, top, left + fw - 1, top + fh - 1);
}
