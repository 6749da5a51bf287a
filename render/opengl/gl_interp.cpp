// Temporal blending: on a display faster than the game, every guest frame is captured and the
// window shows the previous and current frame blended at the host's rate, paced by the
// frame-interpolation schedule. No motion vectors: a plain or change-adaptive mix.
#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "psx/host_clock.h"
#include "render/frame_interpolation.h"
#include "render/frame_timing.h"
#include "render/opengl/gl_interp_internal.h"
#include "render/opengl/gl_pass_gen_internal.h"
#include "render/opengl/gl_postfx_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

namespace {

// The blend mode and the hold flag are both derived from one mode argument, so at most one of them
// is 1, and both 0 means the linear mix. Source 1 follows guest flips, 0 treats every VBlank as a
// frame.
int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_source = 1, s_interp_blend_mode = 0, s_interp_hold = 0;
double s_interp_host_hz = 0.0, s_interp_source_hz = 0.0, s_interp_target_hz = 0.0;
int s_interp_diag = 0;
FrameInterpolationSchedule s_interp_schedule{};
FrameFlipTracker s_interp_flip{};
// Part of the blend that the next planned interval covers, from 0 to 1. Each capture call rewrites
// it, and interp_present_source_interval hands it to the schedule.
double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
// Valid counts the usable pictures: 0 none, 1 only the current one, 2 a full pair. At 1 both
// indices name the same texture, so a blend of the pair shows a still picture instead of undefined
// contents.
int s_interp_cur = 0, s_interp_prev = 0, s_interp_valid = 0;
// Sizes are in upscaled pixels. Zero means nothing has been captured since the last reset, which
// makes the next capture with a real size count as changed.
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_linear = 0, s_interp_force_4_3 = 0, s_interp_source_path = -1;
// Display origin of the last capture call, kept for telling a flip from a repeat; -1 means none
// has been seen yet.
int s_interp_origin_x = -1, s_interp_origin_y = -1;
uint64_t s_interp_captures = 0, s_interp_swaps = 0, s_interp_duplicates = 0;
GLuint s_interp_fbo = 0;
// Cost accounting in performance-counter ticks.
uint64_t s_present_ticks_accum = 0, s_idle_ticks_accum = 0, s_intervals_since_plan = 0;
double s_present_cost_ema = 0.0;
// The cadence line's reference point.
int s_cad_started = 0;
uint64_t s_cad_t0 = 0, s_cad_swaps = 0, s_cad_captures = 0;

// Uniform locations cached for one program. A location of -1 is one the shader lacks, and GL
// ignores uniform writes to it.
struct InterpLocs {
    GLint prev = -1, curr = -1, alpha = -1, mode = -1, gamma = -1, uv = -1, scan_on = -1, scan_strength = -1,
          scan_top = -1, scan_scale = -1, screen = -1, screen_levels = -1, screen_table = -1;
    GLuint prog = 0;
};
InterpLocs s_il;

// Queries the locations only when the program name differs from the cached one, so calling it for
// every present is cheap. The cache is cleared first so that nothing from the previous program
// survives.
void lookup_locs() {
    if (s_il.prog == s_interp_prog) return;
    s_il = InterpLocs{};
    s_il.prog = s_interp_prog;
    const GLuint p = s_interp_prog;
    s_il.prev = glGetUniformLocation(p, "u_prev");
    s_il.curr = glGetUniformLocation(p, "u_curr");
    s_il.alpha = glGetUniformLocation(p, "u_alpha");
    s_il.mode = glGetUniformLocation(p, "u_blend_mode");
    s_il.gamma = glGetUniformLocation(p, "u_gamma");
    s_il.uv = glGetUniformLocation(p, "u_uv_rect");
    s_il.scan_on = glGetUniformLocation(p, "u_scanline");
    s_il.scan_strength = glGetUniformLocation(p, "u_scanline_strength");
    s_il.scan_top = glGetUniformLocation(p, "u_scanline_top");
    s_il.scan_scale = glGetUniformLocation(p, "u_scanline_scale");
    s_il.screen = glGetUniformLocation(p, "u_screen");
    s_il.screen_levels = glGetUniformLocation(p, "u_screen_levels");
    s_il.screen_table = glGetUniformLocation(p, "u_screen_table");
}

uint64_t counter() { return psx_host_counter(); }

// Waits for a planned time and books the wait as idle time.
void wait_until(uint64_t deadline, uint64_t freq) {
    const uint64_t waited = psx_host_wait_until(deadline, freq, freq);
    // A zero deadline or frequency is not a planned wait and adds nothing to the idle total.
    if (deadline && freq) s_idle_ticks_accum += waited;
}

}  // namespace

// Drops the captured pair and the timing plan but leaves the settings, the textures and the
// running totals alone. Since the stored sizes become zero, the next capture reallocates both
// textures and starts again at one valid picture.
void interp_reset() {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
    pass_gen_reset();
}

// Copies the blending state out in one go, so the pass code reads a snapshot and can't alter the
// schedule through it.
void interp_pass_view(InterpPassView* out) {
    out->enabled = s_interp_enabled;
    out->suspended = s_interp_suspended;
    out->valid = s_interp_valid;
    out->hold = s_interp_hold;
    out->blend_mode = s_interp_blend_mode;
    out->w = s_interp_w;
    out->h = s_interp_h;
    out->source_path = s_interp_source_path;
    out->source_hz = s_interp_source_hz;
    out->step = s_interp_schedule.present_step;
    out->interval_end = s_interp_schedule.interval_end;
    out->next_present = s_interp_schedule.next_present;
    out->present_cost_ema = s_present_cost_ema;
}

// Hands over the totals gathered since the previous call and clears them, so a second reader would
// get only what the first left. The smoothed present cost is not touched.
void interp_pass_take_accumulators(uint64_t* idle, uint64_t* present, uint64_t* intervals) {
    *idle = s_idle_ticks_accum;
    *present = s_present_ticks_accum;
    *intervals = s_intervals_since_plan;
    s_idle_ticks_accum = s_present_ticks_accum = s_intervals_since_plan = 0;
}

// Asks the schedule for a due slot, looking no further than one guest frame past the end of the
// planned interval. At 60 guest frames/s and a 10 MHz counter that margin is about 166,667 ticks.
// The positive rate check also keeps the division valid.
int interp_schedule_due(uint64_t now, uint64_t* slot) {
    if (!s_interp_enabled || !(s_interp_source_hz > 0.0)) return 0;
    const double frame = double(psx_host_counter_frequency()) / s_interp_source_hz;
    const double limit = s_interp_schedule.interval_end + frame;
    return frame_interpolation_schedule_due(&s_interp_schedule, now, limit > 0.0 ? uint64_t(limit) : 0, slot);
}

void interp_schedule_consume() { frame_interpolation_schedule_consume(&s_interp_schedule); }

void interp_indices(int* cur, int* prev, int* valid) {
    *cur = s_interp_cur;
    *prev = s_interp_prev;
    *valid = s_interp_valid;
}

int interp_active() { return s_ctx && s_interp_enabled && !s_interp_suspended; }

// The GL names are zeroed without being deleted because they belong to a context that is gone. The
// location cache has to go too: a new context may hand out the same program number for a program
// with other locations.
void interp_forget_context() {
    s_interp_fbo = 0;
    pass_gen_forget_context();
    s_il = InterpLocs{};
    interp_reset();
}

// Picks the present rate and turns blending on or off. A positive present_hz wins over host_hz,
// and the result is raised to the guest rate if it is lower: guest 60 with host 144 gives 144,
// guest 60 with host 50 gives 60. Guest and target rates must lie within 1 to 1000, otherwise
// blending is disabled even if it was requested.
void gl_renderer_set_interpolation(int enable, double host_hz, double present_hz, double guest_hz, int mode) {
    rth_hold("set_interpolation");
    double target = present_hz > 0.0 ? present_hz : host_hz;
    target = std::fmax(guest_hz, target);
    const bool enabled = enable != 0 && guest_hz >= 1.0 && guest_hz <= 1000.0 && target >= guest_hz && target <= 1000.0;
    const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
    // Unset, empty or starting with '0' means off; any other text turns the cadence line on. It is
    // read again on every call.
    s_interp_diag = diag && diag[0] && diag[0] != '0';
    // Must compare before the new values are stored below. A change of mode or host rate alone,
    // with the target unchanged, keeps the captured pair and the schedule.
    if (int(enabled) != s_interp_enabled || guest_hz != s_interp_source_hz || target != s_interp_target_hz) {
        interp_reset();
        s_cad_started = 0;  // the cadence report covers this configuration only
    }
    s_interp_enabled = enabled ? 1 : 0;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    if (!enabled) {
        s_interp_target_hz = s_interp_source_hz = 0.0;
        platform::log_raw_stdout("kestrivel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
        return;
    }
    s_interp_target_hz = target;
    s_interp_source_hz = guest_hz;
    platform::log_raw_stdout(
        "kestrivel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render thread "
        "(%s; no motion vectors)\n",
        target, guest_hz,
        mode == 2   ? "hold, in-between frames from render passes"
        : mode == 1 ? "change-adaptive blend"
                    : "linear blend");
}

// Switches the mix without a reset: the captured pair suits every mode, since the mode matters
// only when a slot is presented.
void gl_renderer_set_interpolation_blend(int mode) {
    rth_hold("set_interpolation_blend");
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
}

void gl_renderer_set_interpolation_suspended(int on) {
    // Recorded so that it takes effect in order with the recorded presents.
    if (s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode()) {
        if (void* p = rt_cmd_begin(30, 0, 4)) {
            const int32_t v = on != 0;
            std::memcpy(p, &v, 4);
            rt_cmd_commit();
        }
        return;
    }
    // Both sides are reduced to 0 or 1 first, so repeating the current state keeps the pair. A
    // real change drops it, so resuming never blends with a picture from before the suspension.
    if ((on != 0) != (s_interp_suspended != 0)) interp_reset();
    s_interp_suspended = on != 0;
}

void gl_renderer_set_interpolation_source(int source) {
    rth_hold("set_interpolation_source");
    const int flip = source == 1;
    if (flip != s_interp_source) interp_reset();
    s_interp_source = flip;
    if (s_interp_enabled && flip)
        platform::log_raw_stdout("kestrivel: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// Answers from the context and settings alone, so it is already 1 before the first capture.
int gl_renderer_interpolation_owns_cadence() {
    if (!s_ctx || !s_interp_enabled) return 0;
    return s_interp_suspended ? 0 : 1;
}

// Any of the output pointers may be null, and that value is then skipped.
void gl_renderer_interpolation_source_diag(int* source, int* vblanks_per_frame, uint64_t* captures,
                                           uint64_t* duplicates) {
    rth_hold("interpolation_source_diag");
    if (source) *source = s_interp_source;
    if (vblanks_per_frame) *vblanks_per_frame = int(s_interp_flip.vblanks_per_frame);
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, double* host_hz, double* target_hz,
                                    uint64_t* swaps) {
    rth_hold("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (valid) *valid = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

// Takes the picture of one VBlank. The rectangle is in unscaled pixels and is multiplied by the
// output scale: 320x240 at scale 4 copies 1280x960. Returns 1 for a repeated picture, which leaves
// the pair as it is, and 2 when a new one was stored.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int smooth, int force_4_3, int source_path, int display_x,
                   int display_y, int dirty) {
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    const int sw = w * S, sh = h * S;
    const int cw = sw, ch = sh;  // the window tiles keep no narrower capture size in this renderer
    const bool changed = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                         source_path != s_interp_source_path || (force_4_3 != 0) != (s_interp_force_4_3 != 0);
    // Following flips, a VBlank that shows the same picture again is no new game frame: the weights
    // follow the game's own frames, so a game slower than the VBlank rate blends across all the
    // presents of its frame. Every VBlank is a frame of its own on the other source: a fade from
    // the last VBlank's picture within one VBlank, then the picture held.
    const int fresh = s_interp_source != 1 || frame_flip_is_new_frame(changed, s_interp_valid == 0, dirty, display_x,
                                                                      display_y, s_interp_origin_x, s_interp_origin_y);
    // Stored for repeats as well, but only after the comparison above has used the previous
    // origin.
    s_interp_origin_x = display_x;
    s_interp_origin_y = display_y;
    float lo = 0.0f, hi = 1.0f;
    // The tracker sees every VBlank, repeats included, and the resulting range is stored before
    // the early return, because the interval of a repeated VBlank is planned with it too.
    if (s_interp_source == 1) frame_flip_tracker_vblank(&s_interp_flip, fresh, &lo, &hi);
    s_interp_phase_lo = lo;
    s_interp_phase_hi = hi;
    if (!fresh) {
        s_interp_duplicates++;
        return 1;
    }
    if (changed) {
        s_interp_w = cw, s_interp_h = ch, s_interp_src_w = sw, s_interp_src_h = sh;
        s_interp_source_path = source_path;
        s_interp_force_4_3 = force_4_3 != 0;
        // Reallocation leaves the texture contents undefined, so neither may be blended until it
        // has been captured again.
        s_interp_valid = s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Overwrites the picture that is no longer needed. Starting empty, the first capture goes to
    // texture 0, the second to 1 (previous 0, current 1), the third to 0 again (previous 1,
    // current 0), and so on in turn.
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    if (cw == sw && ch == sh) {
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx * S, sy * S, sw, sh);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(sx * S, sy * S, sx * S + sw, sy * S + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                          smooth ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The old current index has to move to previous before it is overwritten with the target
    // below.
    if (s_interp_valid) {
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
    }
    s_interp_captures++;
    s_interp_linear = smooth != 0;
    s_interp_cur = target;
    pass_gen_on_flip(sx, sy, w, h, S, source_path, display_x, display_y);
    return 2;
}

// Draws one blended picture into the window and swaps. The picture is fitted to 4:3 or to the
// configured aspect, and the time from entry until the swap returns is booked as present cost,
// including any blocking inside the swap.
int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int mode) {
    const uint64_t t0 = counter();
    int W = 0, H = 0;
    present_window_size(&W, &H);
    const GlViewport v =
        s_interp_force_4_3 ? gl_present_fit(W, H, 4, 3) : gl_present_fit(W, H, s_aspect_num, s_aspect_den);
    // True when the picture leaves part of the window uncovered. Those areas must be cleared on
    // each present, since a swapped back buffer has no defined contents.
    const bool bars = v.x > 0 || v.y != 0 || v.w < W || v.h < H;
    // The clear and the bezel need the whole window; the viewport is narrowed to the picture only
    // afterwards.
    present_bind_window(GlViewport{0, 0, W, H});
    if (bars) present_clear_window(W, H);
    if (s_bezel_tex && W > 0 && H > 0 && bars) present_bezel(W, H);
    present_bind_window(v);
    const GLenum f = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, prev_tex);
    gl_texture_sampling(f, f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, curr_tex);
    gl_texture_sampling(f, f);
    glUseProgram(s_interp_prog);
    // Comes after glUseProgram because the glUniform calls below act on the program in use.
    lookup_locs();
    glUniform1i(s_il.prev, 0);
    glUniform1i(s_il.curr, 1);
    glUniform1f(s_il.alpha, alpha);
    glUniform1i(s_il.mode, mode);
    if (s_il.gamma >= 0) glUniform1f(s_il.gamma, s_present_gamma);
    // The full texture is sampled, as the capture was already cropped to the display rectangle.
    glUniform4f(s_il.uv, 0.0f, 0.0f, 1.0f, 1.0f);
    // The blended frames are captures of VRAM pictures.
    present_screen_uniforms(s_il.screen, s_il.screen_levels, s_il.screen_table, true);
    // The height check also protects the division that gives the scale.
    const bool scan = s_scanline_on && s_interp_src_h > 0 && v.h > 0;
    if (s_il.scan_on >= 0) glUniform1i(s_il.scan_on, scan ? 1 : 0);
    if (scan) {
        glUniform1f(s_il.scan_strength, s_scanline_strength);
        // GL window coordinates grow upwards, so y plus height is the top edge of the picture.
        glUniform1f(s_il.scan_top, float(v.y + v.h));
        // Window pixels per captured row: 960 captured rows shown 1080 pixels high give 1.125.
        glUniform1f(s_il.scan_scale, float(v.h) / float(s_interp_src_h));
    }
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // Unit 1 is still active here, so this releases the current picture; unit 0 is then made
    // active again for the code that follows.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    if (postfx_active(1)) postfx_present(0, 1, v.x, v.y, v.w, v.h);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, v.x, v.y, v.w, v.h);
    // A hold shows the window's last picture again: kept only by direct presents, it was the one
    // shown before blending began.
    hold_capture_drawable();
    gl_swap_with_osd();
    s_interp_swaps++;
    const uint64_t dt = counter() - t0;
    s_present_ticks_accum += dt;
    // Each present moves the average a quarter of the way to its own cost. Starting from 0, a
    // steady 1000 ticks gives 250, then 437.5, then about 578.
    s_present_cost_ema = s_present_cost_ema * 0.75 + double(dt) * 0.25;
    return 1;
}

void interp_present_source_interval() {
    const uint64_t freq = psx_host_counter_frequency();
    const uint64_t now = counter();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, now, freq, s_interp_source_hz, s_interp_target_hz,
                                                  s_interp_phase_lo, s_interp_phase_hi))
        return;
    s_intervals_since_plan++;
    pass_gen_on_interval(s_interp_schedule.interval_start,
                         s_interp_schedule.interval_end - s_interp_schedule.interval_start);
    uint64_t deadline = 0;
    float alpha = 0.0f;
    // The clock is read again for every slot, so the schedule sees the time that earlier presents
    // really took.
    while (frame_interpolation_schedule_next(&s_interp_schedule, counter(), &deadline, &alpha)) {
        wait_until(deadline, freq);
        latency_ring_mark(2);
        // Hold pins the weight at its end value instead of letting it ramp through the interval.
        if (s_interp_hold) alpha = 1.0f;
        // A nonzero result means the pass code has dealt with this slot, so the blend is skipped
        // to avoid a second swap for it.
        if (pass_gen_present(double(deadline))) {
            latency_ring_mark(3);
            continue;
        }
        // With no capture yet the slot passes without a swap, though its wait still keeps the
        // pacing.
        if (s_ctx && s_interp_enabled && !s_interp_suspended && s_interp_valid > 0)
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], alpha, s_interp_blend_mode);
        latency_ring_mark(3);
    }
    // The last slot usually falls before the interval's end; waiting out the rest keeps the caller
    // at the guest rate.
    wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq);
    const uint64_t t = counter();
    // The first interval after a configuration change only sets the reference point. Later ones
    // report once at least five seconds have passed, from the differences of the running totals:
    // 720 swaps in 5 seconds print as 144 presents/s.
    if (!s_cad_started) {
        s_cad_started = 1;
        s_cad_t0 = t, s_cad_swaps = s_interp_swaps, s_cad_captures = s_interp_captures;
    } else if (s_interp_diag && freq && t - s_cad_t0 >= 5 * freq) {
        const double secs = double(t - s_cad_t0) / double(freq);
        platform::log_raw_stdout(
            "kestrivel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single "
            "context)\n",
            double(s_interp_captures - s_cad_captures) / secs, double(s_interp_swaps - s_cad_swaps) / secs);
        // Flushed so that the line appears at once even when stdout is buffered.
        std::fflush(stdout);
        s_cad_t0 = t, s_cad_swaps = s_interp_swaps, s_cad_captures = s_interp_captures;
    }
}
