// Running the post-effect chains over the finished picture in the window, before the swap.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/gte.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_shader_sources.h"

namespace {

// Copy of the window rectangle for passes that read the picture; one texture serves all slots in
// turn.
GLuint s_post_copy_tex = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
// Size of each map, and whether it has been filled from a surface since its last allocation.
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0;
int s_depth_w = 0, s_depth_h = 0, s_depth_ok = 0;

// Indices into PfxPassGl::loc. With four samplers and eight preset uniforms, the samplers start at
// 4, the uniforms at 8, and time and projection take 16 and 17, which fills the 18 entries.
// Raising either limit needs a larger array.
enum { L_RCP = 0, L_SIZE, L_ORG, L_UV, L_IN0, L_UNI0 = L_IN0 + kPfxMaxInputs, L_TIME = L_UNI0 + kPfxMaxUniforms, L_PROJ };

// Goes in front of every pass text. GLSL wants the version line first, so it opens the prelude and
// the declarations added by pass_build follow it.
const char* const kPfxPrelude =
    "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
    "uniform float u_time; uniform vec4 u_proj;\n";

const char* const kMaskFs = R"(#version 330 core
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Source texel of an output pixel: the output's bottom row reads the rectangle's last line.
#define PFX_MAP_HEAD                                                                               \
    "#version 330 core\nuniform sampler2D u_s; uniform vec4 u_src; uniform vec4 u_dst;\n"        \
    "in vec2 v_uv; out vec4 o;\n"                                                                 \
    "ivec2 src_texel() {\n"                                                                       \
    "    vec2 f = gl_FragCoord.xy;\n"                                                             \
    "    float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);\n"          \
    "    float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);\n"          \
    "    return ivec2(sx, sy);\n"                                                                 \
    "}\n"
const char* const kMaskMapFs = PFX_MAP_HEAD "void main() { o = vec4(texelFetch(u_s, src_texel(), 0).r, 0.0, 0.0, 1.0); }\n";
// The GTE screen distance of the precise-depth encoding; 0 where nothing or a 2D draw wrote.
const char* const kDepthMapFs = PFX_MAP_HEAD
    "void main() {\n"
    "    float d = texelFetch(u_s, src_texel(), 0).r;\n"
    "    float z = (d >= 0.999999 || abs(d - 0.5) < 1e-6) ? 0.0 : 256.0 / max(1.0 - d, 1e-6) - 256.0;\n"
    "    o = vec4(z, 0.0, 0.0, 1.0);\n"
    "}\n";

// Must agree with the switch on count in run_slot: a uniform declared with one type and set
// through the call for another is a GL error and keeps its old value.
const char* uniform_type(int count) {
    switch (count) {
    case 1: return "float";
    case 2: return "vec2";
    case 3: return "vec3";
    default: return "vec4";
    }
}

// Without a context the names are just forgotten, since there is nothing left to delete them from.
void target_free(PfxTarget& t) {
    if (s_ctx) {
        if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
        if (t.tex) glDeleteTextures(1, &t.tex);
    }
    t = PfxTarget{};
}

// (Re)allocates a pass texture with its framebuffer at w x h; true when it was reallocated.
bool target_ensure(PfxTarget& t, int w, int h, int format, int nearest) {
    // Only the size is compared. A target whose format or filter is to change has to be freed
    // first, as pfx_stage_release_gl does.
    if (t.tex && t.w == w && t.h == h) return false;
    pfx_tex_alloc(&t.tex, w, h, format, nearest);
    if (!t.fbo) glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    t.w = w, t.h = h;
    // True tells the caller that the contents are undefined; run_slot uses this to clear a new
    // history texture.
    return true;
}

// Builds a pass program; false when its text does not compile or link.
bool pass_build(const PfxPass& p, PfxPassGl& g) {
    // Counts attempts, including those that fail.
    s_pfx_builds++;
    // Room for the source, 64 bytes for each declaration and 512 for the prelude and slack. Two
    // inputs and three uniforms add 64 * 5 + 512 = 832 bytes to the source length. snprintf
    // returns the untruncated length, so n is a valid offset only while everything fits.
    const size_t cap = std::strlen(p.source) + 64 * size_t(p.input_count + p.uniform_count) + 512;
    char* text = static_cast<char*>(std::malloc(cap));
    if (!text) return false;
    size_t n = size_t(std::snprintf(text, cap, "%s", kPfxPrelude));
    for (int k = 0; k < p.input_count; ++k)
        n += size_t(std::snprintf(text + n, cap - n, "uniform sampler2D %s;\n", p.inputs[k].sampler));
    for (int k = 0; k < p.uniform_count; ++k) {
        char decl[64];
        std::snprintf(decl, sizeof decl, "%s %s;", uniform_type(p.uniforms[k].count), p.uniforms[k].name);
        // A uniform the pass text already declares in exactly this spelling is not declared a
        // second time. The 96 byte margin covers the longest line added here, 63 characters of
        // declaration plus 9 around it.
        if (std::strstr(p.source, decl) || cap - n <= 96) continue;
        n += size_t(std::snprintf(text + n, cap - n, "uniform %s\n", decl));
    }
    std::snprintf(text + n, cap - n, "%s", p.source);
    g.prog = build_program_ex(kFullscreenUvVs, text, false);
    std::free(text);
    if (!g.prog) return false;
    static const char* const kFixed[] = {"u_rcp", "u_size", "u_org", "u_uv_rect"};
    for (int i = 0; i < 4; ++i) g.loc[i] = glGetUniformLocation(g.prog, kFixed[i]);
    // Unused entries get -1, the same value GL returns for a uniform the program does not use, so
    // run_slot needs a single test for both.
    for (int k = 0; k < kPfxMaxInputs; ++k)
        g.loc[L_IN0 + k] = k < p.input_count ? glGetUniformLocation(g.prog, p.inputs[k].sampler) : -1;
    for (int k = 0; k < kPfxMaxUniforms; ++k)
        g.loc[L_UNI0 + k] = k < p.uniform_count ? glGetUniformLocation(g.prog, p.uniforms[k].name) : -1;
    g.loc[L_TIME] = glGetUniformLocation(g.prog, "u_time");
    g.loc[L_PROJ] = glGetUniformLocation(g.prog, "u_proj");
    return true;
}

// Packs the projection as 240 / H, horizontal centre, vertical centre from the bottom, and aspect
// ratio. The offsets are 16.16 fixed point. The defaults H 256 and centre 160, 120 give 0.9375,
// 0.5 and 0.5; at an aspect of 4:3 an OFX of 176 moves the second value to 0.5 + 16 / 320 = 0.55.
// The height must not be zero.
void set_proj(GLint loc, int w, int h) {
    double H = 256.0, ofx = 160.0 * 65536.0, ofy = 120.0 * 65536.0;
    GtePostfxProjection pr{};
    if (gte_postfx_projection_read(&pr)) H = double(pr.H), ofx = double(pr.OFX), ofy = double(pr.OFY);
    const double a = double(w) / double(h);
    glUniform4f(loc, H > 0.0 ? float(240.0 / H) : 0.9375f, float(0.5 + (ofx / 65536.0 - 160.0) / (240.0 * a)),
                ofy > 0.0 ? float(1.0 - (ofy / 65536.0) / 240.0) : 0.5f, float(a));
}

// Builds whichever programs are still missing. Either map needs all three, and a failed one stays
// 0, so the next present that wants a map tries again.
bool build_map_programs() {
    if (!s_mask_prog) s_mask_prog = build_program(kFullscreenVs, kMaskFs);
    if (!s_mask_map_prog) s_mask_map_prog = build_program(kFullscreenUvVs, kMaskMapFs);
    if (!s_depth_map_prog) s_depth_map_prog = build_program(kFullscreenUvVs, kDepthMapFs);
    return s_mask_prog && s_mask_map_prog && s_depth_map_prog;
}

// Window-sized output map: reallocated (and invalid) when the size changes.
void map_ensure(GLuint* tex, GLuint* fbo, int* mw, int* mh, int* ok, int format, int w, int h) {
    // An unchanged size keeps both the texture and its ok flag, which lets an older map survive
    // presents that bring no new source.
    if (*tex && *mw == w && *mh == h) return;
    pfx_tex_alloc(tex, w, h, format, 1);
    if (!*fbo) glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    *mw = w, *mh = h, *ok = 0;
}

// The window-sized mask or depth map of this present, built at most once per call and only from a
// fresh source; a present without one keeps the last map.
bool prepare_map(bool depth, int fresh, int w, int h, bool* tried) {
    int& ok = depth ? s_depth_ok : s_mask_ok;
    // A second slot that wants the same map in this present gets the first slot's result without
    // another draw.
    if (*tried) return ok;
    *tried = true;
    if (!build_map_programs()) return false;
    if (depth)
        map_ensure(&s_depth_tex, &s_depth_fbo, &s_depth_w, &s_depth_h, &s_depth_ok, -2, w, h);
    else
        map_ensure(&s_mask_tex, &s_mask_fbo, &s_mask_w, &s_mask_h, &s_mask_ok, -1, w, h);
    // Without a fresh source the answer depends on the past: a map filled earlier is used again,
    // while one that was never filled, or was just reallocated, makes the caller skip the slot.
    if (!fresh || !s_mask_src.valid) return ok;
    auto one = [&](int index, const PfxSource& src, int x0, int x1) {
        if (depth) {
            pfx_surf_depth(index, src.fbo, src.rb, src.tw, src.th);
            // The depth shader computes 256 / (1 - d) - 256, so a stored 0.75 becomes 1024 - 256 =
            // 768. Exactly 0.5 would give 256 but is taken as a 2D draw and yields 0.
            pfx_depth_map(index, src.rect, x0, x1, h);
        } else {
            pfx_surf_mask(index, src.rb, src.tw, src.th, src.rect);
            pfx_mask_map(index, src.rect, x0, x1, h);
        }
    };
    // The whole frame goes first so that the centre, drawn second, replaces its own columns.
    one(0, s_mask_src, 0, w);
    if (s_mask_ctr.valid) {
        // Edges of 0.125 and 0.875 in a 1280 pixel rectangle give columns 160 to 1120. An empty
        // range is skipped, because the map shader divides by the width.
        const int x0 = int(std::lround(s_mask_ctr_x0 * float(w))), x1 = int(std::lround(s_mask_ctr_x1 * float(w)));
        if (x1 > x0) one(1, s_mask_ctr, x0, x1);
    }
    ok = 1;
    return true;
}

// Runs one slot's passes; false when a program could not be built (the slot is then off).
bool run_slot(int slot, int real, int x, int y, int w, int h) {
    // Passes run in order, each into its own target, and the last one into the window. As the
    // window is written only by that last pass, a build failure on the way leaves the picture as
    // it was.
    PfxStage& st = s_pfx[slot];
    const int n = st.chain.pass_count;
    bool copied = false;
    for (int i = 0; i < n; ++i) {
        const PfxPass& p = st.chain.passes[i];
        PfxPassGl& g = st.pass[i];
        // Programs are built on first use. A failure sets off, so the slot is not compiled again
        // on every present.
        if (!g.prog && !pass_build(p, g)) {
            platform::log_raw_stdout("kestrivel: post effect '%s' pass '%s' did not compile; effect off\n",
                                     st.chain.name, p.name);
            if (slot == kPfxSlotUser)
                std::snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "pass '%s' did not compile", p.name);
            st.off = 1;
            return false;
        }
        // The last pass ignores its scale and covers the output rectangle. Others are scaled with
        // a minimum of one pixel: 0.25 of 1280 x 960 is 320 x 240.
        const bool last = i == n - 1;
        const int pw = last ? w : std::max(1, int(float(w) * p.scale));
        const int ph = last ? h : std::max(1, int(float(h) * p.scale));
        // On a present that is not real, a pass marked for it keeps the texture of its previous
        // run if the size still fits. The last pass is excluded because the window needs drawing
        // each time.
        if (!real && !last && p.generated == 1 && g.target.tex && g.target.w == pw && g.target.h == ph) {
            s_pfx_reused++;
            continue;
        }
        if (!last) target_ensure(g.target, pw, ph, p.format, p.filter);
        for (int k = 0; k < p.input_count; ++k) {
            // Taken at the first pass that needs it and once per slot. Each slot starts with
            // copied false, so it sees the picture as the slot before it left it. A copy is needed
            // because the last pass cannot sample the window it draws to.
            if (p.inputs[k].source == kPfxSrcSource && !copied) {
                if (!s_post_copy_tex || s_post_copy_w != w || s_post_copy_h != h) {
                    pfx_tex_alloc(&s_post_copy_tex, w, h, 0, 0);
                    s_post_copy_w = w, s_post_copy_h = h;
                }
                glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
                copied = true;
            } else if (p.inputs[k].source == kPfxSrcSourceDown) {
                // The scaled copy belongs to the pass, not the slot, because its size follows that
                // pass's scale.
                target_ensure(g.down, pw, ph, 0, 0);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.down.fbo);
                glBlitFramebuffer(x, y, x + w, y + h, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            }
        }
        // New storage holds undefined texels, so history starts out as transparent black. The
        // clear colour is put back afterwards because it is global GL state.
        if (g.history_wanted && target_ensure(g.history, pw, ph, p.format, p.filter)) {
            GLfloat keep[4];
            glGetFloatv(GL_COLOR_CLEAR_VALUE, keep);
            glBindFramebuffer(GL_FRAMEBUFFER, g.history.fbo);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glClearColor(keep[0], keep[1], keep[2], keep[3]);
        }
        if (last) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(x, y, w, h);
        } else {
            glBindFramebuffer(GL_FRAMEBUFFER, g.target.fbo);
            glViewport(0, 0, pw, ph);
        }
        glUseProgram(g.prog);
        for (int k = 0; k < p.input_count; ++k) {
            const int src = p.inputs[k].source;
            GLuint tex = 0;
            // The named sources are compared before the final test, which takes the value as the
            // index of another pass in this chain.
            if (src == kPfxSrcSource) tex = s_post_copy_tex;
            else if (src == kPfxSrcMask) tex = s_mask_tex;
            else if (src == kPfxSrcSourceDown) tex = g.down.tex;
            else if (src == kPfxSrcDepth) tex = s_depth_tex;
            else if (src == kPfxSrcHistory) tex = g.history.tex;
            else if (src >= 0) tex = st.pass[src].target.tex;
            glActiveTexture(GLenum(GL_TEXTURE0 + k));
            glBindTexture(GL_TEXTURE_2D, tex);
            // Input k always sits on texture unit k, so the sampler is simply given its own index.
            if (g.loc[L_IN0 + k] >= 0) glUniform1i(g.loc[L_IN0 + k], k);
        }
        glActiveTexture(GL_TEXTURE0);
        if (g.loc[L_RCP] >= 0) glUniform2f(g.loc[L_RCP], 1.0f / float(pw), 1.0f / float(ph));
        if (g.loc[L_SIZE] >= 0) glUniform2f(g.loc[L_SIZE], float(pw), float(ph));
        // gl_FragCoord counts from the window's corner, so the last pass is told where its
        // rectangle starts; offscreen passes start at 0, 0.
        if (g.loc[L_ORG] >= 0) glUniform2i(g.loc[L_ORG], last ? x : 0, last ? y : 0);
        // Takes the output rectangle, not the pass size, so all passes of a chain see the same
        // aspect ratio.
        if (g.loc[L_PROJ] >= 0) set_proj(g.loc[L_PROJ], w, h);
        if (g.loc[L_TIME] >= 0)
            glUniform1f(g.loc[L_TIME], float(double(SDL_GetPerformanceCounter() - st.time_origin) /
                                             double(SDL_GetPerformanceFrequency())));
        for (int k = 0; k < p.uniform_count; ++k) {
            const GLint loc = g.loc[L_UNI0 + k];
            if (loc < 0) continue;
            float v[4];
            // A live value of the same name wins over the one stored in the chain, including the
            // bloom values postfx_present sets.
            if (!pfx_live_lookup(p.uniforms[k].name, v)) std::memcpy(v, p.uniforms[k].values, sizeof v);
            switch (p.uniforms[k].count) {
            case 1: glUniform1f(loc, v[0]); break;
            case 2: glUniform2f(loc, v[0], v[1]); break;
            case 3: glUniform3f(loc, v[0], v[1], v[2]); break;
            default: glUniform4f(loc, v[0], v[1], v[2], v[3]); break;
            }
        }
        // Screen blending: the result is s + d * (1 - s), so 0.5 over 0.5 gives 0.75 and values
        // within 0 to 1 stay there. The alpha factors keep the destination's alpha.
        if (p.blend == 1) {
            glcap_enable(GL_BLEND);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
        }
        if (g.loc[L_UV] >= 0) glUniform4f(g.loc[L_UV], 0.0f, 1.0f, 1.0f, 0.0f);
        glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        if (p.blend == 1) glcap_disable(GL_BLEND);
        // Keeps this pass's output for its next run. Presents that are not real read the history
        // without advancing it.
        if (real && g.history.tex) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : g.target.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.history.fbo);
            const int sx = last ? x : 0, sy = last ? y : 0;
            glBlitFramebuffer(sx, sy, sx + pw, sy + ph, 0, 0, pw, ph, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    // Counts down so that unit 0 is the active one at the end.
    for (int u = 3; u >= 0; --u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    return true;
}

}  // namespace

// Runs the slots in index order, each working on the window as the previous one left it. Whatever
// happens to a single slot, the others still get their turn.
void postfx_present(int fresh, int real, int x, int y, int w, int h) {
    if (!s_ctx) {
        s_mask_src.valid = 0;
        return;
    }
    int W = 0, H = 0;
    present_window_size(&W, &H);
    // Clips the rectangle to the window: x -10 with w 100 becomes x 0 with w 90.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > W) w = W - x;
    if (y + h > H) h = H - y;
    // Refusing small or negative sizes here also guarantees the non-zero width and height that the
    // map shaders and set_proj divide by.
    if (w < 8 || h < 8) {
        s_mask_src.valid = 0;
        return;
    }
    // Blend and stencil are read and switched through the glcap functions, the other two directly;
    // the restore below has to use the same route for each.
    const int blend = glcap_is_enabled(GL_BLEND), stencil = glcap_is_enabled(GL_STENCIL_TEST);
    const GLboolean depth = glIsEnabled(GL_DEPTH_TEST), scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    // Depth test and scissor must be off for the whole run, since either could cut pixels out of
    // the passes, and the scissor would also limit the clears and blits.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);

    // Shared by all slots of this present, so each map is prepared at most once.
    bool mask_tried = false, depth_tried = false;
    for (int slot = 0; slot < kPfxSlots; ++slot) {
        // Both antialiasing slots run on real presents only; bloom and the user effect run on
        // every kind.
        const bool active = slot == kPfxSlotBloom  ? s_bloom > 0.0f
                            : slot == kPfxSlotUser ? s_pfx_user_path[0] != '\0'
                            : slot == kPfxSlotAa   ? s_post_aa == 1 && real
                                                   : s_post_aa == 2 && real;
        PfxStage& st = s_pfx[slot];
        if (!active || st.off) continue;
        // A failed load switches the slot off, so the file is not parsed again on each present.
        if (!st.loaded && !pfx_stage_load(slot)) continue;
        // A missing map skips the slot for this present only and does not switch it off.
        if (st.chain.uses_mask && !prepare_map(false, fresh, w, h, &mask_tried)) continue;
        if (st.chain.uses_depth && !prepare_map(true, fresh, w, h, &depth_tried)) continue;
        if (slot == kPfxSlotBloom) {
            // Written on each run, so a changed strength or threshold takes effect without loading
            // the chain again.
            pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
            pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_thr);
        }
        // Zero means not started: u_time counts from the slot's first run, not from loading.
        if (!st.time_origin) st.time_origin = SDL_GetPerformanceCounter();
        if (!run_slot(slot, real, x, y, w, h)) continue;
        if (slot == kPfxSlotBloom) s_bloom_passes++;
        if (slot == kPfxSlotAa || slot == kPfxSlotAaHq) s_paa_passes++;
    }

    // The noted source is used up; a later present without a new one falls back on the maps
    // already built.
    s_mask_src.valid = 0;
    s_mask_ctr.valid = 0;
    // Switches that were off need no action, because each pass turns off again what it turned on.
    if (blend) glcap_enable(GL_BLEND);
    if (stencil) glcap_enable(GL_STENCIL_TEST);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Frees GL objects and leaves the parsed chain and its flags to the caller. history_wanted is
// reset too, so pfx_stage_load has to run before the slot can use history again.
void pfx_stage_release_gl(PfxStage& st) {
    for (PfxPassGl& g : st.pass) {
        if (g.prog && s_ctx) glDeleteProgram(g.prog);
        g.prog = 0;
        target_free(g.target);
        target_free(g.down);
        target_free(g.history);
        g.history_wanted = 0;
    }
}

void postfx_forget_context() {
    for (PfxStage& st : s_pfx) {
        for (PfxPassGl& g : st.pass) {
            // This flag comes from the parsed chain, which stays loaded and is not examined again,
            // so it must survive the reset.
            const int wanted = g.history_wanted;
            g = PfxPassGl{};
            g.history_wanted = wanted;
        }
        // A slot that failed gets another attempt in the new context.
        st.off = 0;
        st.time_origin = 0;
    }
    s_post_copy_tex = 0;
    // The sizes must go together with the names, or a matching size would pass for an existing
    // allocation.
    s_post_copy_w = s_post_copy_h = 0;
    s_mask_w = s_mask_h = s_mask_ok = 0;
    s_depth_w = s_depth_h = s_depth_ok = 0;
    pfx_inputs_forget_context();
}
