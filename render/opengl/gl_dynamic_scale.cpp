// Changing the internal scale while the game runs: the high-resolution surface is rebuilt at the
// new scale from a 1x downsample, with the displayed picture and the drawing area carried across at
// full detail, and every piece of scale-dependent state is invalidated. It runs wherever the GL
// context is: on the render thread (command 36) when that runs, else on the emulation thread.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/gpu.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/opengl/gl_shader_sources.h"

// A scale request is clamped to s_alloc_scale, the ceiling, and then goes to the render thread as
// a command, runs at once, or waits in s_dyn_pending until dyn_after_present. All of these routes
// end in dyn_apply, which drains queued work, saves a 1x picture and up to two detailed
// rectangles, resizes the surface, and paints the saved parts back. A zero ceiling means that no
// step is possible, and a zero s_dyn_pending that none is waiting. The entry points here call
// dyn_resources before they first set a ceiling, because dyn_apply uses its programs and 1x target
// unchecked.
int s_dyn_on = 0, s_alloc_scale = 0, s_dyn_pending = 0;

namespace {

enum FlushSite : int { SITE_DYN_FLAT = 16101, SITE_DYN_TEX = 16102 };

GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0, s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
GLint s_tl_hr = -1, s_tl_s = -1, s_seed_src = -1, s_seed_s = -1;
GLint s_rs_src = -1, s_rs_old = -1, s_rs_new = -1, s_rs_off = -1, s_rs_src_off = -1;
// Minus one until dyn_apply has read the environment variable, then 0 or 1.
int s_dyn_timing = -1;
int s_scratch_refused_logged = 0;

struct DisplaySnapshot {
    int valid = 0, disabled = 0, x = 0, y = 0, w = 0, h = 0;
};
// Valid only while dyn_apply_step_command runs, so display_area uses the rectangle sent with the
// command and not the GPU's present one.
DisplaySnapshot s_dyn_rth_disp;

GlDynresStats s_dyn_stats{};
std::atomic<bool> s_dyn_stats_lock{false};

// A spin lock, since a step may write the statistics on the render thread while another thread
// reads them. It is not recursive: refuse() takes it itself and must not be called with it held.
void stats_lock() {
    while (s_dyn_stats_lock.exchange(true, std::memory_order_acquire)) {
    }
}
void stats_unlock() { s_dyn_stats_lock.store(false, std::memory_order_release); }

// Takes the first texel of each u_s x u_s block without averaging: at scale 4, word (10,5) reads
// texel (40,20).
const char* const kToOneFs = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

// The reverse step, which repeats each 1x texel over a block: at scale 3, columns 30 to 32 all
// read column 10.
const char* const kSeedFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 o;
void main() { o = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";

// Splits the position into a VRAM word b and a remainder r inside it, then rescales the remainder.
// Going from 4 to 3, d = 5 gives b = 1 and r = 2, so it reads 1 * 4 + (2 * 4) / 3 = 6.
// gl_FragCoord counts from the framebuffer's corner, not the viewport's, so u_off has to be
// subtracted.
const char* const kRescaleFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 o;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    o = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// With timing on, glFinish makes each interval include the GPU's work. Otherwise the intervals
// only measure how long the calls took on the CPU.
uint64_t stamp() {
    if (s_dyn_timing == 1) glFinish();
    return SDL_GetPerformanceCounter();
}

// The viewport confines the full-screen triangle to the target rectangle. Blending, scissor,
// stencil or a colour mask left by earlier drawing would alter the copy, so all are reset. The
// caller sets its uniforms after this call, because glUniform acts on the bound program.
void pass_begin(GLuint prog, GLuint fbo, int x, int y, int w, int h, GLuint tex) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindVertexArray(s_empty_vao);
}

void pass_end() {
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// x, y, w and h are in 1x VRAM words and are multiplied here; sx and sy are already texels of the
// source.
void rescale_rect(GLuint src, int sx, int sy, int old_s, GLuint fbo, int x, int y, int w, int h, int new_s) {
    pass_begin(s_dyn_rs_prog, fbo, x * new_s, y * new_s, w * new_s, h * new_s, src);
    glUniform1i(s_rs_src, 0);
    glUniform1i(s_rs_old, old_s);
    glUniform1i(s_rs_new, new_s);
    glUniform2i(s_rs_off, x * new_s, y * new_s);
    glUniform2i(s_rs_src_off, sx, sy);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    pass_end();
}

bool special_mode() { return s_hiw || s_cpu_auth_dual; }

// The display area: the render thread's snapshot while a command 36 runs, else the GPU's own.
DisplaySnapshot display_area() {
    if (s_dyn_rth_disp.valid) return s_dyn_rth_disp;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return DisplaySnapshot{
        1, info.disabled ? 1 : 0, int(info.display_x), int(info.display_y), int(info.width), int(info.height)};
}

void refuse() {
    stats_lock();
    s_dyn_stats.refused++;
    stats_unlock();
}

// The scale-dependent state of the renderer after the surface changed scale.
void apply_scale_state(int target) {
    s_out_scale = s_hr_scale = target;
    // The offset depends on the scale: 0.109375 at scale 4 and 0.484375 at scale 1. Each program
    // keeps its own uniform, so every one that exists is updated below.
    s_shift_hr = s_shift_hi = 0.5f / float(target) - 0.015625f;
    for (const auto& [prog, loc] :
         {std::pair<GLuint, GLint>{s_geo_prog, s_geo_loc.shift}, {s_blit_prog, s_blit_loc.shift}}) {
        if (!prog || loc < 0) continue;
        glUseProgram(prog);
        glUniform1f(loc, s_shift_hr);
    }
    if (s_tex_prog) {
        glUseProgram(s_tex_prog);
        tex_uniform_f(kTexShift, s_shift_hr);
    }
    glUseProgram(0);
    // The stencil was made for the old surface. All of VRAM is marked stale, and the rebuild
    // happens now only if mask checking is on.
    s_stencil_valid = 0;
    s_stencil_stale = GlRect{0, 0, 1023, 511, 1};
    if (s_mask_check && s_raster_ok) rebuild_mask_stencils();
    // Sets every dirty bit, so no part of the picture counts as already presented.
    for (uint64_t& row : s_present_dirty) row = ~0ull;
}

}  // namespace

// Can be called repeatedly: each part is built only if missing, and after a failure the finished
// parts stay for the next attempt.
int dyn_resources() {
    if (!s_dyn_tl_prog) {
        s_dyn_tl_prog = build_program(kFullscreenVs, kToOneFs);
        if (!s_dyn_tl_prog) return 0;
        s_tl_hr = glGetUniformLocation(s_dyn_tl_prog, "u_hr");
        s_tl_s = glGetUniformLocation(s_dyn_tl_prog, "u_s");
    }
    if (!s_dyn_seed_prog) {
        s_dyn_seed_prog = build_program(kFullscreenVs, kSeedFs);
        if (!s_dyn_seed_prog) return 0;
        s_seed_src = glGetUniformLocation(s_dyn_seed_prog, "u_src");
        s_seed_s = glGetUniformLocation(s_dyn_seed_prog, "u_s");
    }
    if (!s_dyn_rs_prog) {
        s_dyn_rs_prog = build_program(kFullscreenVs, kRescaleFs);
        if (!s_dyn_rs_prog) return 0;
        s_rs_src = glGetUniformLocation(s_dyn_rs_prog, "u_src");
        s_rs_old = glGetUniformLocation(s_dyn_rs_prog, "u_old");
        s_rs_new = glGetUniformLocation(s_dyn_rs_prog, "u_new");
        s_rs_off = glGetUniformLocation(s_dyn_rs_prog, "u_off");
        s_rs_src_off = glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    }
    if (!s_dyn_tl_fbo) {
        s_dyn_tl_tex = gl_new_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
        gl_texture_sampling(GL_NEAREST, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
            glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_tex = 0;
            s_dyn_tl_fbo = 0;
            return 0;
        }
        // New texture storage has undefined contents, so it is cleared once.
        glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

// Only zeroes the names, with no GL deletes, as they belong to the context being forgotten. The
// ceiling goes too, so steps are refused until it is set again; s_dyn_on keeps its value.
void dyn_forget_context() {
    s_dyn_tl_tex = s_dyn_tl_fbo = s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
}

// Returns 1 when the surface has the clamped scale, including when it had it already, and 0 when
// the step was refused. A request for 9 under a ceiling of 4 becomes 4.
int dyn_apply(int scale) {
    if (s_alloc_scale <= 0 || !s_raster_ok || !s_ctx || s_hiw) {
        refuse();
        return 0;
    }
    const int old = s_hr_scale, target = std::clamp(scale, 1, s_alloc_scale);
    if (target == old) return 1;
    // Must precede the first stamp(), which depends on this setting.
    if (s_dyn_timing < 0) {
        const char* v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = v && *v && *v != '0' ? 1 : 0;
    }
    const uint64_t t0 = stamp();
    // Queued drawing and uploads were meant for the old surface, so they have to land before it is
    // sampled below.
    flush_batches(SITE_DYN_FLAT, SITE_DYN_TEX);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
    const uint64_t t1 = stamp();

    // The whole VRAM at 1x.
    pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
    glUniform1i(s_tl_hr, 0);
    glUniform1i(s_tl_s, old);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    pass_end();

    // The displayed picture and the drawing area keep their full detail through the scratch.
    struct Kept {
        int x, y, w, h, sx;
    } kept[2];
    int n = 0;
    const DisplaySnapshot d = display_area();
    auto consider = [&](int x, int y, int w, int h) {
        // Clips to VRAM: a display at x = 900 and 320 wide keeps columns 900 to 1023, 124 in all.
        const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, 1024), y1 = std::min(y + h, 512);
        if (x1 <= x0 || y1 <= y0) return;
        kept[n++] = Kept{x0, y0, x1 - x0, y1 - y0, 0};
    };
    if (!d.disabled && d.w > 0 && d.h > 0) consider(d.x, d.y, d.w, d.h);
    const int aw = s_area_x2 - s_area_x1 + 1, ah = s_area_y2 - s_area_y1 + 1;
    // A drawing area wholly inside the kept display needs no second copy. When n is 0 the test
    // stops before it reads kept[0].
    const bool inside = n && s_area_x1 >= kept[0].x && s_area_y1 >= kept[0].y && s_area_x2 < kept[0].x + kept[0].w &&
                        s_area_y2 < kept[0].y + kept[0].h;
    if (aw > 0 && ah > 0 && !inside) consider(s_area_x1, s_area_y1, aw, ah);
    int total_w = 0, max_h = 0;
    for (int i = 0; i < n; i++) {
        // The rectangles lie side by side in the scratch. Widths 320 and 256 get sx 0 and 320, and
        // at an old scale of 4 need 2304 texels.
        kept[i].sx = total_w;
        total_w += kept[i].w;
        max_h = std::max(max_h, kept[i].h);
    }
    // If the scratch would be too large, or cannot grow, the step goes on without the rectangles,
    // and those areas get only the 1x picture.
    if (n && s_gl_max_dim > 0 && (total_w * old > s_gl_max_dim || max_h * old > s_gl_max_dim)) n = 0;
    if (n && !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, total_w * old, max_h * old,
                             "copy/stencil scratch", &s_scratch_refused_logged))
        n = 0;
    if (n) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        for (int i = 0; i < n; i++) {
            const Kept& k = kept[i];
            glBlitFramebuffer(k.x * old, k.y * old, (k.x + k.w) * old, (k.y + k.h) * old, k.sx * old, 0,
                              (k.sx + k.w) * old, k.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    const uint64_t t2 = stamp();

    if (target > s_hr_alloc || target < s_hr_alloc) {
        GLuint tex = 0, rb = 0, fbo = 0;
        // The new surface is made before the old one is deleted, so a failure leaves the old one
        // usable. When shrinking fails, the larger surface stays and only its 1024 * target by 512
        // * target corner is used.
        if (hr_alloc_surface(target, &tex, &rb, &fbo)) {
            glDeleteFramebuffers(1, &s_hr_fbo);
            glDeleteTextures(1, &s_hr_tex);
            glDeleteRenderbuffers(1, &s_hr_rb);
            s_hr_tex = tex;
            s_hr_rb = rb;
            s_hr_fbo = fbo;
            s_hr_alloc = target;
            stats_lock();
            s_dyn_stats.reallocs++;
            stats_unlock();
        } else if (target > s_hr_alloc) {
            // s_hr_scale has not changed yet, so the renderer carries on at the old scale.
            refuse();
            platform::log_error("dynamic resolution %dx -> %dx refused (the surface could not be allocated)", old,
                                target);
            return 0;
        }
    }

    // The seed covers all of VRAM and so has to come before the detailed rectangles, which it
    // would otherwise overwrite.
    pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, 1024 * target, 512 * target, s_dyn_tl_tex);
    glUniform1i(s_seed_src, 0);
    glUniform1i(s_seed_s, target);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    pass_end();
    const uint64_t t3 = stamp();
    for (int i = 0; i < n; i++)
        rescale_rect(s_scratch_tex, kept[i].sx * old, 0, old, s_hr_fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h,
                     target);
    const uint64_t t4 = stamp();

    // The scratch goes back to the size the new scale needs.
    const int lim_w = target <= 2 ? 1024 * target : 2048,
              lim_h = target <= 2 ? 512 * target : std::min(512 * target, 2048);
    // Done only after the rectangles are back, because glTexImage2D with a null pointer discards
    // the contents. The limit is 2048 x 1024 at scale 2 and 2048 x 2048 at scale 4.
    if (s_scratch_w > lim_w || s_scratch_h > lim_h) {
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, lim_w, lim_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_scratch_w = lim_w;
        s_scratch_h = lim_h;
    }
    const uint64_t t5 = stamp();
    apply_scale_state(target);
    const uint64_t t6 = stamp();

    const double f = 1000.0 / double(SDL_GetPerformanceFrequency());
    stats_lock();
    s_dyn_stats.applied++;
    s_dyn_stats.from_scale = old;
    s_dyn_stats.to_scale = target;
    s_dyn_stats.total_ms = double(t6 - t0) * f;
    s_dyn_stats.drain_ms = double(t1 - t0) * f;
    // Covers the downsample, the saved rectangles, the reallocation and the seed together; the log
    // line splits it at t2.
    s_dyn_stats.seed_ms = double(t3 - t1) * f;
    s_dyn_stats.rects_ms = double(t4 - t3) * f;
    s_dyn_stats.wide_ms = double(t5 - t4) * f;
    s_dyn_stats.rects = n;
    stats_unlock();
    if (s_dyn_timing == 1)
        platform::log_notice(
            "dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects back %.2f, wide "
            "%.2f)",
            old, target, double(t6 - t0) * f, double(t1 - t0) * f, double(t2 - t1) * f, double(t3 - t2) * f,
            double(t4 - t3) * f, double(t5 - t4) * f);
    return 1;
}

// The word order must match the array in send_step: scale, disabled, x, y, w, h.
void dyn_apply_step_command(const int32_t* words) {
    s_dyn_rth_disp = DisplaySnapshot{1, words[1], words[2], words[3], words[4], words[5]};
    dyn_apply(words[0]);
    s_dyn_rth_disp.valid = 0;
}

void dyn_after_present() {
    if (!s_dyn_pending) return;
    const int scale = s_dyn_pending;
    // Cleared before the attempt, so a refused step is not tried again at each present.
    s_dyn_pending = 0;
    dyn_apply(scale);
}

int gl_renderer_set_dynamic_resolution(int on) {
    if (!s_ctx) {
        // With no context yet, only the switch is remembered.
        s_dyn_on = on != 0;
        return s_dyn_on;
    }
    rth_hold("set_dynamic_resolution");
    s_dyn_on = on != 0;
    if (!s_raster_ok) return 0;
    if (on) {
        // The current scale becomes the ceiling, so at scale 1 there is nothing to step down to
        // and none is set.
        if (!s_alloc_scale && !special_mode() && s_hr_scale >= 2) {
            if (!dyn_resources()) return 0;
            s_alloc_scale = s_hr_scale;
            return s_alloc_scale;
        }
        return s_alloc_scale | s_hiw | s_cpu_auth_dual;
    }
    // Turning off asks for the full scale after the next present. The ceiling stays set, as
    // dyn_apply would refuse without it.
    if (s_alloc_scale) s_dyn_pending = s_alloc_scale;
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling() { return s_dyn_on && s_raster_ok ? s_alloc_scale : 0; }

int gl_renderer_internal_scale_live_capable() { return s_ctx && s_raster_ok && !special_mode() ? 1 : 0; }

int gl_renderer_set_internal_scale_live(int scale) {
    rth_hold("set_internal_scale_live");
    if (!gl_renderer_internal_scale_live_capable()) return 0;
    // The largest scale that fits both limits, never below 1; a zero limit is ignored. With a
    // budget of 100000000, scale 4 needs 67108864 and fits, while 5 needs 104857600 and does not.
    // The product is 64-bit because at scale 32 it reaches 2^32.
    int n = scale <= 1 ? 1 : std::min(scale, 32);
    while (n > 1 && ((s_gl_max_dim > 0 && 1024 * n > s_gl_max_dim) ||
                     (s_vram_budget != 0 && uint64_t(n) * uint64_t(n) * 4194304u > s_vram_budget)))
        n--;
    int fallback = s_alloc_scale;
    if (!s_alloc_scale) {
        if (!dyn_resources()) return 0;
        fallback = s_hr_scale;
    }
    // Set before the step, since dyn_apply clamps to it. On failure the earlier ceiling returns,
    // or the current scale if there was none.
    s_alloc_scale = n;
    if (!dyn_apply(n) || s_hr_scale != n) {
        s_alloc_scale = fallback;
        return 0;
    }
    s_dyn_pending = 0;
    s_rthm_scale = s_req_scale = n;
    return n;
}

namespace {

// 1 when the step went to the render thread; 0 when it must run here.
int send_step(int target) {
    // Without a running render thread, on that thread itself, or while it is held, the caller does
    // the step itself.
    if (!s_rth_on || rt_on_render_thread() || rt_held()) return 0;
    if (gpu_display_is_depth24()) {
        rth_hold("depth24");
        return 0;
    }
    // s_rthm_scale is the scale last sent, which the render thread may not have reached yet;
    // sending it again would be pointless.
    if (target == s_rthm_scale) return 1;
    const DisplaySnapshot d = display_area();
    const int32_t words[6] = {target, d.disabled, d.x, d.y, d.w, d.h};
    void* p = rt_cmd_begin(36, 0, sizeof words);
    if (!p) {
        rth_hold("dyn_step");
        return 0;
    }
    // The payload has to be complete before the commit hands the command over.
    std::memcpy(p, words, sizeof words);
    rt_cmd_commit();
    s_rthm_scale = target;
    return 1;
}

}  // namespace

// A result of 1 may mean only that the command was queued; when the step runs here, it means the
// scale was reached.
int gl_renderer_step_internal_scale_now(int scale) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int target = std::clamp(scale, 1, s_alloc_scale);
    if (send_step(target)) return 1;
    s_dyn_pending = 0;
    return dyn_apply(target) && s_hr_scale == target ? 1 : 0;
}

int gl_renderer_request_internal_scale(int scale) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int target = std::clamp(scale, 1, s_alloc_scale);
    if (send_step(target)) return 1;
    // Asking for the current scale cancels a waiting step. A later request replaces an earlier
    // one, so only the last is applied.
    s_dyn_pending = target == s_hr_scale ? 0 : target;
    return 1;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    stats_lock();
    *out = s_dyn_stats;
    stats_unlock();
    // While the render thread runs, s_hr_scale may lag behind the commands sent, so other threads
    // get the scale last sent.
    const bool mirrored = s_rth_on && !rt_on_render_thread() && !rt_held();
    out->scale = s_raster_ok ? (mirrored ? s_rthm_scale : s_hr_scale) : 0;
    out->ceiling = s_dyn_on ? s_alloc_scale : 0;
    out->pending = s_dyn_pending;
}
