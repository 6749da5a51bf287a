// The flat and textured batches and their flushes, the PS1 blend modes and the mask bit on GL
// blending and stencil (stencil bit 0 mirrors the mask bit, bit 1 marks bloom sources), the table
// of the sites that flush batches, and the lazy rebuild of the mask stencil.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "render/opengl/gl_pgxp_internal.h"
#include "render/opengl/gl_wide_internal.h"

float s_fb[kBatchMax * kFlatFloats];
int s_fb_n = 0, s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
float s_tb[kBatchMax * kTexFloats];
int s_tb_n = 0, s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0, s_tb_b3d = 0;
int s_tb_twin[4] = {0, 0, 0, 0};
GLuint s_tb_bank_tex = 0, s_tb_hd_tex = 0;
int s_tb_bank_live_clut = 0;
int s_tb_clut_saved = 0;
int s_stencil_valid = 1;
int s_bcls_on = 0, s_fg_drawing = 0;
int s_bcls_ever = 0;
uint64_t s_batch_reason[8] = {}, s_batch_total[2] = {};
uint32_t s_cw_batches = 0;
int s_cw_flush_depth = 0;
double s_cw_flush_ms = 0.0;
GlBatchSite s_batch_sites[256];

namespace {

int s_semipass = 0;  // u_semipass of the last textured pass
// No vertex of the batch being drawn blends: the second source's factor is 0 at every fragment.
int s_tex_opaque = 0;

// One pass over vertices [first, first + n) in draws of at most s_draw_run vertices, in order.
void draw_runs(GLenum mode, int first, int n) {
    for (int at = first; at < first + n; at += s_draw_run) glDrawArrays(mode, at, std::min(s_draw_run, first + n - at));
}

void set_semipass(int pass) {
    s_semipass = pass;
    tex_uniform_i(kTexSemipass, pass);
}

void site_note_in(int base, int site) {
    const uint32_t id = static_cast<uint32_t>(site);
    for (int i = 0; i < 128; i++) {
        GlBatchSite& slot = s_batch_sites[base + ((id + uint32_t(i)) & 127)];
        if (slot.site == id) {
            slot.count++;
            return;
        }
        if (slot.site == 0) {
            slot = GlBatchSite{id, 1};
            return;
        }
    }
}

// Bloom-source passes of the flat program: mark (reference 2, u_bcls 1) and clear (0, u_bcls 2).
void bcls_begin(int additive) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glcap_disable(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glUniform1i(s_geo_loc.badd, additive);
}

void bcls_end_geo(int mode, int set, int check) {
    glUniform1i(s_geo_loc.bcls, 0);
    glUniform1i(s_geo_loc.badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (mode < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(mode);
    mask_stencil_ex(set, check);
}

void geo_bcls_pass(int ref, int bcls, GLenum mode, int first, int n) {
    glStencilFunc(GL_ALWAYS, ref, 255);
    glUniform1i(s_geo_loc.bcls, bcls);
    draw_runs(mode, first, n);
}

void flat_bloom_passes(GLenum mode, int first, int n, int b3d) {
    if (!s_bcls_on || s_fg_drawing) return;
    if (s_fb_semi >= 0) {
        bcls_begin(s_fb_semi == 1 || s_fb_semi == 3);
        geo_bcls_pass(2, 1, mode, first, n);
    } else if (b3d == 1) {
        bcls_begin(0);
        geo_bcls_pass(2, 1, mode, first, n);
    } else if (b3d == 0) {
        bcls_begin(0);
        geo_bcls_pass(0, 2, mode, first, n);
    } else {
        bcls_begin(0);
        geo_bcls_pass(0, 2, mode, first, n);
        geo_bcls_pass(2, 1, mode, first, n);
    }
    bcls_end_geo(s_fb_semi, s_fb_mask, s_mask_check);
}

// The vertex shader's perspective-colour bit of a code word (a_col.a): in the bits of a far depth,
// or the depth sum's 65536.
bool perspective_colour(float code) {
    if (code > 1.5f) {
        uint32_t bits;
        std::memcpy(&bits, &code, 4);
        return (bits >> 1) & 1u;
    }
    return code < 0.0f && -code >= 65536.0f;
}

// A textured vertex modulated by 128 on every channel, the colour of most sprites: the texel comes
// out as it is, so the raw branch draws it bit for bit, without interpolating the colour. Not where
// a dither or a perspective-correct colour (not constant across the primitive) moves it.
bool modulation_is_identity(const float* v) {
    constexpr float k128 = 128.5f / 255.0f;  // the modulation colour of 128 (gl_textured.cpp)
    return v[4] == k128 && v[5] == k128 && v[6] == k128 && !(int(v[18]) & 8) && !perspective_colour(v[7]);
}

// The plain-program key (gl_internal.h) of the textured batch's vertices and passes, or -1 when a
// vertex filters, averages a footprint or takes a replacement image (filter 32, the u and v planes,
// samples plainly). page: the page and CLUT positions all textured vertices share with their
// limits inside the page, else page[0] is -1. opaque: no vertex carries a blend mode (code word bits
// 0-2). One pass, which reads a rectangle marked in `marks` by its first vertex alone.
int tex_batch_plain_key(int n, uint32_t marks, int page[4], bool* opaque) {
    int depths = 0, flags = 0;
    bool plain = true;
    *opaque = true;
    page[0] = -2;
    page[1] = page[2] = page[3] = 0;
    for (int i = 0; i < n;) {
        const float* v = s_tb + size_t(i) * kTexFloats;
        i += i % 3 == 0 && rect_points_marked(i, marks) ? 6 : 1;
        if (int(v[18]) & 7) *opaque = false;
        if (!plain) {
            if (!*opaque) break;
            continue;
        }
        if (v[25] != 0.0f || (int(v[26]) & 31) != 0) {
            plain = false;
            continue;
        }
        const int depth = int(v[12]);
        if (depth < 3) {
            const int at[4] = {int(v[8]), int(v[9]), int(v[10]), int(v[11])};
            bool inside = true;
            for (int k = 14; k < 18; k++) inside = inside && v[k] >= 0.0f && v[k] <= 255.0f;
            if (page[0] == -2 && inside)
                std::copy(at, at + 4, page);
            else if (!inside || !std::equal(at, at + 4, page))
                page[0] = -1;
            depths |= 1 << depth;
            flags |= int(v[13] + 0.5f) != 0 || modulation_is_identity(v) ? kTexKeyRaw : kTexKeyModulated;
        } else {
            flags |= kTexKeyUntextured;
        }
        if (int(v[18]) & 8) flags |= kTexKeyDither;
        if (int(v[20]) & 0x3FF) flags |= kTexKeyWindow;
        if (v[19] > 0.0f || perspective_colour(v[7])) flags |= kTexKeyPerspective;
    }
    if (!plain) {
        page[0] = -2;
        return -1;
    }
    if ((s_bcls_on && !s_fg_drawing) || s_skip_field >= 0 || s_tb_semi != 4 || s_mask_check)
        flags |= kTexKeyPassUniforms;
    if (page[0] < 0) page[0] = -1;
    return flags | (depths == 1 ? 1 : depths == 2 ? 2 : depths == 4 ? 3 : 0);
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Stencil bit 0 of the scaled surface in the native rectangle (inclusive), in tiles of whole
// native pixels the scratch can hold.
void rebuild_target_stencil(int x0, int y0, int x1, int y1) {
    const int S = s_hr_scale;
    if (!s_scratch_tex || x0 > x1 || y0 > y1) return;
    const int tile_w = s_scratch_w / S, tile_h = s_scratch_h / S;
    if (tile_w <= 0 || tile_h <= 0) return;
    stencil_from_alpha(s_hr_fbo, 1024 * S, 512 * S, x0 * S, y0 * S, (x1 + 1) * S, (y1 + 1) * S, tile_w * S, tile_h * S);
}

}  // namespace

void flush_batches(int flat_site, int tex_site) {
    if (s_fb_n > 0) {
        batch_site_note(flat_site);
        flush_flat_batch_impl();
    }
    if (s_tb_n > 0) {
        tex_site_note(tex_site);
        flush_tex_batch_impl();
    }
}

void batch_site_note(int site) { site_note_in(128, site); }
void tex_site_note(int site) { site_note_in(0, site); }

void apply_psx_blend(int mode) {
    glcap_enable(GL_BLEND);
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
    const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    switch (mode & 3) {
        case 0:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            glBlendColor(half, half, half, half);
            break;
        case 1:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            glBlendColor(quarter, quarter, quarter, quarter);
            break;
    }
}

void mask_stencil_ex(int set, int check) {
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        // Pixels whose mask bit is set are not drawn; set-mask flips bit 0 of those that are.
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void flush_flat_batch_impl() {
    const int n = s_fb_n;
    s_fb_n = 0;
    if (n <= 0 || !s_raster_ok) return;
    const GLenum mode = GL_TRIANGLES;
    hr_begin(true);
    hr_guard_viewport();
    if (s_fb_semi < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(s_fb_semi);
    mask_stencil_ex(s_fb_mask, s_mask_check);
    glUseProgram(s_geo_prog);
    vertex_stream_upload(kLayoutFlat, s_fb, n);
    const auto colour = [&](int first, int count) {
        draw_runs(mode, first, count);
        flat_bloom_passes(mode, first, count, s_fb_b3d);
    };
    depth_draw_batch(s_fb_depth, 0, n, colour);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    hr_end();
    glw::s_hq_depth_cur = s_fb_depth;
    glw::hiw_queue_batch(2, s_fb, n, s_fb_semi, s_fb_mask, nullptr, s_fb_gate);
    glw::s_hq_depth_cur = 0;
}

void bind_textured_resources(GLuint t0, GLuint t1, GLuint t2) {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, t2 ? t2 : s_up_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t0);
    if (gl_sampler_units_every_bind()) {
        glUniform1i(glGetUniformLocation(s_tex_prog, "u_vram"), 0);
        glUniform1i(glGetUniformLocation(s_tex_prog, "u_palette"), 1);
        glUniform1i(glGetUniformLocation(s_tex_prog, "u_hd_texture"), 2);
    }
}

void tex_draw_passes_ex(int first, int n, int key, int set, int check, int primary, int b3d) {
    tex_uniform_i(kTexSemimode, key >= 0 ? key : 0);
    if (key == -1) {
        glcap_disable(GL_BLEND);
        mask_stencil_ex(set, check);
        set_semipass(0);
        draw_runs(GL_TRIANGLES, first, n);
        if (check) {
            // Stencil bit 0 under the texels that carry the mask bit.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            mask_stencil_ex(1, check);
            set_semipass(2);
            draw_runs(GL_TRIANGLES, first, n);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!set && primary) {
            s_stencil_valid = 0;
        }
    } else if (key == 4 && !check) {
        // Blending by a factor of 0 leaves the source as it is, and costs llvmpipe a read of every
        // destination pixel.
        if (s_tex_opaque) {
            glcap_disable(GL_BLEND);
        } else {
            glcap_enable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        }
        if (set) {
            glcap_enable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glcap_disable(GL_STENCIL_TEST);
            if (primary) s_stencil_valid = 0;
        }
        set_semipass(0);
        if (rect_points_active())
            rect_points_draw();
        else
            draw_runs(GL_TRIANGLES, first, n);
    } else {
        glcap_disable(GL_BLEND);
        mask_stencil_ex(set, check);
        set_semipass(1);
        draw_runs(GL_TRIANGLES, first, n);
        apply_psx_blend(key);
        mask_stencil_ex(1, check);
        set_semipass(2);
        draw_runs(GL_TRIANGLES, first, n);
    }
    if (!s_bcls_on || s_fg_drawing) return;
    const GLboolean blend = glcap_is_enabled(GL_BLEND);
    // Put back from the renderer's record: a query here would wait for the driver every batch.
    const GlStencilState st = gl_bound_stencil();
    const int stencil_on = glcap_is_enabled(GL_STENCIL_TEST);
    const int semipass = s_semipass;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glcap_disable(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    set_semipass(0);
    auto pass_with = [&](int r, int bcls) {
        glStencilFunc(GL_ALWAYS, r, 255);
        tex_uniform_i(kTexBcls, bcls);
        draw_runs(GL_TRIANGLES, first, n);
    };
    if (key >= 0 || b3d == 1) {
        pass_with(2, 1);
    } else if (b3d == 0) {
        pass_with(0, 2);
    } else {
        pass_with(0, 2);
        pass_with(2, 1);
    }
    tex_uniform_i(kTexBcls, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (blend) glcap_enable(GL_BLEND);
    if (!stencil_on) glcap_disable(GL_STENCIL_TEST);
    glStencilFunc(st.func, st.ref, st.value_mask);
    glStencilOp(GL_KEEP, GL_KEEP, st.zpass);
    glStencilMask(st.write_mask);
    set_semipass(semipass);
}

void flush_tex_batch_impl() {
    const int n = s_tb_n;
    s_tb_n = 0;
    const uint32_t marks = rect_points_take_marks();
    if (n <= 0 || !s_raster_ok) return;
    s_cw_batches++;
    s_batch_total[0]++;
    const double start = s_cw_flush_depth == 0 ? now_ms() : 0.0;
    s_cw_flush_depth++;
    int page[4];
    bool opaque = true;
    int key = tex_batch_plain_key(n, marks, page, &opaque);
    // A batch of one CLUT page reads it decoded (decoded before the surface is bound).
    const int depth = key >= 0 ? (key & 3) - 1 : -1;
    const GLuint decoded = page[0] >= 0 && !s_tb_bank_tex && !s_tb_clut_saved && depth >= 0
                               ? decoded_page_texture(page[0], page[1], depth, page[2], page[3])
                               : 0;
    if (decoded) key |= kTexKeyDecoded;
    if (rect_points_wanted(key) && rect_points_plan(n, marks))
        key |= kTexKeyPoints | (s_hr_scale == 1 ? kTexKeyPointsAtWindow : 0) |
               (rect_points_only() ? kTexKeyPointsOnly : 0);
    hr_begin(true);
    hr_guard_viewport();
    const bool plain = tex_plain_begin(key);
    if (!plain) rect_points_end();
    glUseProgram(s_tex_prog);
    GLuint t0 = s_raw_tex, t1 = s_tb_clut_saved ? s_clut_saved_tex : s_raw_tex;
    if (s_tb_bank_tex) {
        t0 = s_tb_bank_tex;
        t1 = s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex;
    }
    bind_textured_resources(t0, t1, s_tb_hd_tex);
    if (plain && decoded) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, decoded);
        glActiveTexture(GL_TEXTURE0);
    }
    tex_uniform_i(kTexMaskset, s_tb_mask);
    if (rect_points_active()) {
        rect_points_upload();
        tex_point_scale(float(s_hr_scale));
    } else {
        vertex_stream_upload(kLayoutTextured, s_tb, n);
    }
    const auto colour = [&](int first, int count) {
        tex_draw_passes_ex(first, count, s_tb_semi, s_tb_mask, s_mask_check, 1, s_tb_b3d);
    };
    s_tex_opaque = opaque ? 1 : 0;
    depth_draw_batch(s_tb_depth, 1, n, colour);
    s_tex_opaque = 0;
    rect_points_end();
    if (plain) tex_plain_end();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (decoded) {
        glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    hr_end();
    const uint32_t tex[3] = {t0, t1, s_tb_hd_tex};
    glw::s_hq_depth_cur = s_tb_depth;
    glw::hiw_queue_batch(1, s_tb, n, s_tb_semi, s_tb_mask, tex, s_tb_gate);
    glw::s_hq_depth_cur = 0;
    if (--s_cw_flush_depth == 0) s_cw_flush_ms += now_ms() - start;
}

void stencil_from_alpha(GLuint fbo, int vw, int vh, int x0, int y0, int x1, int y1, int tile_w, int tile_h) {
    for (int ty = y0; ty < y1; ty += tile_h) {
        for (int tx = x0; tx < x1; tx += tile_w) {
            const int w = std::min(tile_w, x1 - tx), h = std::min(tile_h, y1 - ty);
            glDisable(GL_SCISSOR_TEST);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            glBlitFramebuffer(tx, ty, tx + w, ty + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, vw, vh);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, w, h);
            glcap_disable(GL_BLEND);
            glcap_enable(GL_STENCIL_TEST);
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glUseProgram(s_stencil_prog);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
            glUniform1i(s_stencil_loc_src, 0);
            glUniform2i(s_stencil_loc_off, tx, ty);
            glBindVertexArray(s_empty_vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    glUseProgram(s_stencil_prog);
    glUniform2i(s_stencil_loc_off, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    hr_end();
}

void rebuild_mask_stencils() {
    hiw_flush();
    if (s_out_scale <= 1) {
        rebuild_target_stencil(0, 0, 1023, 511);
    } else if (s_stencil_stale.valid) {
        const GlRect r = s_stencil_stale;
        rebuild_target_stencil(std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, 1023), std::min(r.y1, 511));
    }
    glw::wide_rebuild_all_stencils();
    s_stencil_valid = 1;
    s_stencil_stale.valid = 0;
}

const char* gl_batch_policy_name() { return "HLE"; }
