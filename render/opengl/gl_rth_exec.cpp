// The render thread's executor: every record the ring hands over is decoded and performed with the
// direct operation of its backend slot. Presents are dropped (never twice in a row) while the
// render thread is two or more frames behind, and each guest frame's cost is measured on the CPU
// and, where timer queries exist, on the GPU.
#include <SDL.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "render/fmv_hd.h"
#include "render/opengl/gl_fg_internal.h"
#include "render/opengl/gl_present_internal.h"
#include "render/opengl/gl_rth_internal.h"

// A record's header flags are unpacked into globals for the draw code, the record may open a cost
// window and is shown to frame generation when that is on, then a switch on its op performs it.
// The window runs until op 37; swaps, idle time and paused stretches are taken out, and its GPU
// time is collected later from a ring of query slots. Presents outside frame generation pass a
// drop decision before their overlay images are unpacked and the picture is drawn. The cost totals
// are atomics, so another thread can read them while records execute.
int s_rthx_prim = 0, s_rthx_tagged = 0, s_rthx_backdrop = 0;
int s_rths_flat_bd = 0, s_rths_vp_w = 0, s_rths_bg_full = 0;
std::atomic<int> s_rthf_want{0};
int s_fg_on = 0;
RthOverlaySet s_rth_ov{};

namespace {

const GpuRenderBackend& D = GL_BACKEND;

// Set while the last decided present was a dropped one, which forces the next one through.
int s_skipped_last = 0;

// Frame-cost window.
int s_rthf_qok = -1, s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_has_q = 0;
uint64_t s_rthf_excl = 0, s_rthf_t0 = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_pause_t0 = 0;
std::atomic<uint64_t> s_rthf_swap_ns{0};
// Eight frame slots of four queries each, one query for each stretch between pauses. Slot 2 owns
// queries 8 to 11.
GLuint s_rthf_q[32] = {};
int s_rthf_segs[8] = {};
uint64_t s_rthf_slot_cpu[8] = {};
// Both only count up between resets. The low three bits pick the slot, and head minus tail is the
// number of frames still waiting for their GPU result.
uint64_t s_rthf_head = 0, s_rthf_tail = 0;
std::atomic<uint64_t> s_rthf_frames{0}, s_rthf_cost_ns{0}, s_rthf_cpu_ns{0}, s_rthf_gpu_ns{0}, s_rthf_gpu_frames{0},
    s_rthf_dropped{0};

// Moving average with a weight of 0.1 for the new sample: 10 followed by 20 gives 11. A value of
// zero means no history, so the first sample is taken whole.
void fold(double* ema, double sample) { *ema = *ema > 0.0 ? 0.1 * sample + 0.9 * *ema : sample; }

bool queries_loaded() { return glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectui64v; }

void rthf_open() {
    // Decided once per context, on the thread that owns it: -1 means undecided, and rth_exec_reset
    // brings that back. A variable starting with '0' turns the GPU timer off even where queries
    // exist.
    if (s_rthf_qok < 0) {
        const char* v = std::getenv("PSX_DYNRES_GPU_TIMER");
        s_rthf_qok = queries_loaded() && !(v && v[0] == '0') ? 1 : 0;
        if (s_rthf_qok) glGenQueries(32, s_rthf_q);
    }
    s_rthf_open = 1;
    s_rthf_taint = s_rthf_paused = 0;
    s_rthf_excl = 0;
    s_rthf_t0 = rt_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    // Idle and swap times are running totals, so their values at the opening are kept and only the
    // growth is subtracted at the close.
    s_rthf_swap0 = s_rthf_swap_ns.load(std::memory_order_relaxed);
    s_rthf_has_q = 0;
    // With eight frames waiting, the slot at head still holds the oldest unread result. This frame
    // then goes without a query and is costed on the CPU alone.
    if (s_rthf_qok == 1 && s_rthf_head - s_rthf_tail <= 7) {
        const int slot = int(s_rthf_head & 7);
        s_rthf_segs[slot] = 1;
        glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4]);
        s_rthf_has_q = 1;
    }
}

void bump(std::atomic<uint64_t>& c, uint64_t n) { c.fetch_add(n, std::memory_order_relaxed); }

// Publishes finished frames oldest first and stops at the first one whose result is not there yet,
// so it does not wait for the GPU.
void rthf_collect() {
    while (s_rthf_tail != s_rthf_head) {
        const int slot = int(s_rthf_tail & 7);
        const int segs = s_rthf_segs[slot];
        GLuint64 available = 0;
        // The segments were issued in order, so once the last one is available the earlier ones
        // can be read without stalling.
        glGetQueryObjectui64v(s_rthf_q[slot * 4 + segs - 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) break;
        uint64_t gpu = 0;
        for (int i = 0; i < segs; i++) {
            GLuint64 ns = 0;
            glGetQueryObjectui64v(s_rthf_q[slot * 4 + i], GL_QUERY_RESULT, &ns);
            gpu += ns;
        }
        const uint64_t cpu = s_rthf_slot_cpu[slot];
        bump(s_rthf_cpu_ns, cpu);
        bump(s_rthf_gpu_ns, gpu);
        bump(s_rthf_gpu_frames, 1);
        // CPU and GPU work overlap, so a frame costs the longer of the two: 6 ms of CPU and 9 ms
        // of GPU count as 9 ms.
        bump(s_rthf_cost_ns, cpu > gpu ? cpu : gpu);
        bump(s_rthf_frames, 1);
        fold(&s_fg_real_ema, double(cpu) / 1e9);
        fold(&s_fg_real_gpu_ema, double(gpu) / 1e9);
        s_rthf_tail++;
    }
}

void rthf_close() {
    // Resuming first books the paused time and starts a query again, so that the glEndQuery below
    // has one to end.
    if (s_rthf_paused) rthf_resume();
    s_rthf_open = 0;
    // A tainted frame adds to the dropped count only. Its query must still be ended, because GL
    // allows one active GL_TIME_ELAPSED query at a time and the next window would fail to begin
    // its own.
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            glEndQuery(GL_TIME_ELAPSED);
            s_rthf_head++;
            s_rthf_tail = s_rthf_head;
        }
        bump(s_rthf_dropped, 1);
        return;
    }
    // Of 20 ms elapsed with 3 ms of swaps and 5 ms idle, 12 ms remain. The clocks are read
    // separately, so an excluded sum above the elapsed time gives 0 instead of wrapping around.
    const uint64_t elapsed = rt_now_ns() - s_rthf_t0;
    const uint64_t excluded = s_rthf_excl + (s_rthf_swap_ns.load(std::memory_order_relaxed) - s_rthf_swap0) +
                              (rt_render_idle_ns() - s_rthf_idle0);
    const uint64_t cost = elapsed > excluded ? elapsed - excluded : 0;
    // Without a query the CPU cost is final and is published at once.
    if (!s_rthf_has_q) {
        bump(s_rthf_cpu_ns, cost);
        bump(s_rthf_cost_ns, cost);
        bump(s_rthf_frames, 1);
        fold(&s_fg_real_ema, double(cost) / 1e9);
    } else {
        glEndQuery(GL_TIME_ELAPSED);
        // The CPU cost waits in the slot until the GPU result arrives, so that both figures of a
        // frame are published together.
        s_rthf_slot_cpu[s_rthf_head & 7] = cost;
        s_rthf_head++;
    }
    if (s_rthf_qok == 1) rthf_collect();
}

void exec_present(uint16_t op, const uint8_t* payload, uint32_t len) {
    // Frame generation makes its own decision about presents, so the drop rule below is left out.
    if (s_fg_on) return fg_present(op, payload, len);
    if (rth_present_decide(rt_frames_ahead())) rth_present_payload(op, payload);
}

}  // namespace

// Marks the open window as unusable; rthf_close then discards it. Outside a window there is
// nothing to spoil.
void rthf_taint() {
    if (s_rthf_open) s_rthf_taint = 1;
}

// Ends a pause: its length joins the excluded time and GPU timing goes on in the slot's next
// query. Does nothing unless a window is open and paused.
void rthf_resume() {
    if (!s_rthf_open || !s_rthf_paused) return;
    s_rthf_paused = 0;
    s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
    if (!s_rthf_has_q) return;
    const int slot = int(s_rthf_head & 7);
    // A slot has room for three pauses. At the fourth resume the frame is given up, but the last
    // query is begun again so that the next pause or close still has an active one to end.
    if (s_rthf_segs[slot] >= 4) {
        s_rthf_taint = 1;
        glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + 3]);
        return;
    }
    glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + s_rthf_segs[slot]]);
    s_rthf_segs[slot]++;
}

void rthf_costs(uint64_t out[6]) {
    out[0] = s_rthf_frames.load();
    out[1] = s_rthf_cost_ns.load();
    out[2] = s_rthf_cpu_ns.load();
    out[3] = s_rthf_gpu_ns.load();
    out[4] = s_rthf_gpu_frames.load();
    out[5] = s_rthf_dropped.load();
}

// Stops the GPU query and notes the time. A second pause before a resume is ignored, so the first
// start time stands.
void rthf_pause() {
    if (!s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = rt_now_ns();
    if (s_rthf_has_q) glEndQuery(GL_TIME_ELAPSED);
}

// Asks the same question as rth_present_decide without recording an answer or counting a drop.
int rth_present_behind(int64_t frames_ahead) { return frames_ahead >= 2 && !s_skipped_last; }

void rth_present_kept() { s_skipped_last = 0; }

// With three frames ahead at each present, the answers run 0, 1, 0, 1: a drop sets the flag and
// the next call clears it by executing, so the picture keeps moving under a lasting backlog.
int rth_present_decide(int64_t frames_ahead) {
    if (frames_ahead <= 1 || s_skipped_last) {
        s_skipped_last = 0;
        return 1;
    }
    s_rth_presents_stale.fetch_add(1, std::memory_order_relaxed);
    s_skipped_last = 1;
    return 0;
}

// Query objects go with the context at stop; the counters stay readable.
void rth_exec_reset() {
    // Needs the context to be current on the calling thread. The names are zeroed and the state
    // goes back to undecided, so the next window generates new queries.
    if (s_rthf_qok == 1 && s_ctx && glDeleteQueries) glDeleteQueries(32, s_rthf_q);
    std::memset(s_rthf_q, 0, sizeof s_rthf_q);
    s_rthf_qok = -1;
    s_rthf_open = 0;
    s_rthf_head = s_rthf_tail = 0;
    s_skipped_last = 0;
    fg_present_reset();
    s_fg_pending = 0;
    s_fg_real_kept = 0;
}

// Reads the header words of a present: request, image mask, five widths, five heights and the
// slide value. The pixel pointers lead into the payload itself, so the set must not be used once
// the record is released.
void rth_overlay_from_payload(const uint8_t* p, RthOverlaySet* ov) {
    *ov = RthOverlaySet{};
    ov->valid = 1;
    ov->osd_request = uint32_t(rth_w32(p, 0));
    ov->slide = rth_f32(p, 12);
    const int mask = rth_w32(p, 1);
    const uint8_t* cursor = p + 88;
    for (int i = 0; i < 5; i++) {
        // An absent image takes no space. With mask 5 and a first image of 2 by 3 pixels, image 0
        // starts at byte 88 and image 2 at byte 112.
        if (!(mask & (1 << i))) continue;
        const int w = rth_w32(p, 2 + i), h = rth_w32(p, 7 + i);
        ov->pixels[i] = reinterpret_cast<const uint32_t*>(cursor);
        ov->w[i] = w;
        ov->h[i] = h;
        cursor += size_t(w) * size_t(h) * 4;
    }
}

// Performs a present that has already been decided on. The overlay set is filled before drawing,
// and a scale change left pending is applied only after the picture is out.
void rth_present_payload(uint16_t op, const uint8_t* p) {
    static int applied_gen = -1;
    gl_follow_swap_interval(&applied_gen);
    rth_overlay_from_payload(p, &s_rth_ov);
    gpu_fmv_hd_reset_tracking();
    // Words 13 to 18 hold the arguments; op 31 uses all six, op 32 the first four.
    const int32_t a[6] = {rth_w32(p, 13), rth_w32(p, 14), rth_w32(p, 15),
                          rth_w32(p, 16), rth_w32(p, 17), rth_w32(p, 18)};
    if (op == 31) present_vram_impl(a[0], a[1], a[2], a[3], a[4], a[5]);
    if (op == 32) present_wide_fbo_impl(a[0], a[1], a[2], a[3]);
    dyn_after_present();
    // The images lie in the record's payload, so the set is invalidated before the record is given
    // up.
    s_rth_ov.valid = 0;
}

void gl_rth_exec(void*, const RenderThreadCommand* r, const void* payload) {
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    const uint16_t op = r->op;
    // Flags of 9 mean a classified draw, not tagged, with backdrop class 2.
    s_rthx_prim = r->flags & 1;
    s_rthx_tagged = (r->flags >> 1) & 1;
    s_rthx_backdrop = (r->flags >> 2) & 3;
    // Handled before the opening test below, so the end marker cannot open a window of its own.
    if (op == 37) {
        if (s_rthf_open) rthf_close();
        s_rthx_prim = 0;
        return;
    }
    // The wait for the driver falls between frames' cost windows and is no frame's picture.
    if (op == 46) {
        frames_in_flight_close();
        s_rthx_prim = 0;
        return;
    }
    // The first record after a close opens the next window, so the gap between frames is not
    // measured.
    if (!s_rthf_open && (s_rthf_want.load(std::memory_order_relaxed) || s_fg_on)) rthf_open();
    // Capture comes before execution and also sees records that the switch does nothing with.
    if (s_fg_on) fg_capture(op, r->flags, p, r->payload_len);
    switch (op) {
        case 1: D.set_semi_transparency(rth_w32(p, 0), rth_w32(p, 1)); break;
        case 2: D.set_mask_bits(rth_w32(p, 0), rth_w32(p, 1)); break;
        case 3: D.set_texture_window(uint32_t(rth_w32(p, 0))); break;
        case 4: D.set_color_modulation(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3)); break;
        case 5:
            D.set_precise_triangle(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                   rth_w32(p, 5), rth_w32(p, 6));
            break;
        case 6: D.set_perspective_triangle(rth_w32(p, 0), rth_f32(p, 1), rth_f32(p, 2), rth_f32(p, 3)); break;
        case 7: D.fill_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_u16(p, 4)); break;
        case 8:
            D.copy_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4), rth_w32(p, 5));
            break;
        case 9:
            D.draw_flat_triangle(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                 rth_w32(p, 5), rth_u16(p, 6));
            break;
        case 10:
            D.draw_gouraud_triangle(rth_w32(p, 0), rth_w32(p, 1), uint32_t(rth_w32(p, 2)), rth_w32(p, 3), rth_w32(p, 4),
                                    uint32_t(rth_w32(p, 5)), rth_w32(p, 6), rth_w32(p, 7), uint32_t(rth_w32(p, 8)));
            break;
        case 11:
            D.draw_textured_triangle(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                     rth_w32(p, 5), rth_w32(p, 6), rth_w32(p, 7), rth_w32(p, 8), rth_w32(p, 9),
                                     rth_w32(p, 10), rth_w32(p, 11), rth_u16(p, 12), rth_u16(p, 13), rth_u16(p, 14));
            break;
        case 12:
            D.draw_shaded_textured_triangle(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3),
                                            uint32_t(rth_w32(p, 4)), rth_w32(p, 5), rth_w32(p, 6), rth_w32(p, 7),
                                            rth_w32(p, 8), uint32_t(rth_w32(p, 9)), rth_w32(p, 10), rth_w32(p, 11),
                                            rth_w32(p, 12), rth_w32(p, 13), uint32_t(rth_w32(p, 14)), rth_u16(p, 15),
                                            rth_u16(p, 16), rth_u16(p, 17), rth_w32(p, 18));
            break;
        case 13: D.draw_flat_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_u16(p, 4)); break;
        case 14:
            D.draw_textured_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                 rth_w32(p, 5), rth_u16(p, 6), rth_u16(p, 7), rth_u16(p, 8));
            break;
        case 15:
            D.draw_textured_rect_scaled(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                        rth_w32(p, 5), rth_w32(p, 6), rth_w32(p, 7), rth_u16(p, 8), rth_u16(p, 9),
                                        rth_u16(p, 10));
            break;
        case 16: D.draw_line(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_u16(p, 4)); break;
        case 17:
            D.draw_shaded_line(rth_w32(p, 0), rth_w32(p, 1), uint32_t(rth_w32(p, 2)), rth_w32(p, 3), rth_w32(p, 4),
                               uint32_t(rth_w32(p, 5)));
            break;
        case 18: D.vram_write(rth_w32(p, 0), rth_w32(p, 1), rth_u16(p, 2)); break;
        case 19: {
            const int w = rth_w32(p, 2), h = rth_w32(p, 3);
            // The pixels are read in place; a zero-area upload carries only its head.
            D.vram_transfer_in(rth_w32(p, 0), rth_w32(p, 1), w, h,
                               w > 0 && h > 0 ? reinterpret_cast<const uint16_t*>(p + 16) : nullptr);
            break;
        }
        case 20: D.set_draw_area(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3)); break;
        case 21: D.set_draw_offset(rth_w32(p, 0), rth_w32(p, 1)); break;
        case 22:
            // The wide slots may be empty in a backend, so each is tested before its call.
            if (s_raster_ok && D.wide_configure) D.wide_configure(rth_w32(p, 0), rth_w32(p, 1));
            break;
        case 23:
            if (D.wide_set_view) D.wide_set_view(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3));
            break;
        case 24:
            if (D.wide_set_target) D.wide_set_target(rth_w32(p, 0));
            break;
        case 25:
            if (D.wide_disable_target) D.wide_disable_target();
            break;
        case 26:
            if (D.wide_clear) D.wide_clear(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_u16(p, 3));
            break;
        case 27:
            if (D.wide_clear_margins)
                D.wide_clear_margins(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_u16(p, 3), rth_w32(p, 4));
            break;
        case 28: {
            // The vertices are copied out as raw bytes. The next word read is 48, at byte 192, so
            // recorder and executor must agree on the layout of ProjectedVertex.
            ProjectedVertex v[3];
            std::memcpy(v, p, sizeof v);
            gl_renderer_draw_projected_triangle(v, rth_u16(p, 48), rth_u16(p, 49), rth_u16(p, 50), rth_w32(p, 51),
                                                rth_w32(p, 52), rth_w32(p, 53));
            break;
        }
        case 29: gl_wide_triangle_recovery_note(rth_w32(p, 0)); break;
        case 30: gl_renderer_set_interpolation_suspended(rth_w32(p, 0)); break;
        case 31:
        case 32: exec_present(op, p, r->payload_len); break;
        case 33:
            s_rths_flat_bd = rth_w32(p, 0);
            s_rths_vp_w = rth_w32(p, 1);
            s_rths_bg_full = rth_w32(p, 2);
            break;
        case 34: {
            // Words 4 and 5 carry a pointer from the recording side. Its buffer must stay alive
            // until this record has run.
            uint64_t addr;
            std::memcpy(&addr, p + 16, 8);
            gl_renderer_fbo_peek(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3),
                                 reinterpret_cast<uint16_t*>(addr));
            break;
        }
        case 36: {
            const int32_t words[6] = {rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2),
                                      rth_w32(p, 3), rth_w32(p, 4), rth_w32(p, 5)};
            dyn_apply_step_command(words);
            break;
        }
        case 38: break;
        case 39: D.set_depth_triangle(rth_w32(p, 0), rth_f32(p, 1), rth_f32(p, 2), rth_f32(p, 3)); break;
        case 40:
            gl_rth_hd_texture_note(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                   rth_w32(p, 5), rth_w32(p, 6));
            break;
        case 41: D.set_dither(rth_w32(p, 0)); break;
        case 42:
            if (D.wide_feedback_rect)
                D.wide_feedback_rect(rth_w32(p, 0), rth_w32(p, 1), rth_w32(p, 2), rth_w32(p, 3), rth_w32(p, 4),
                                     rth_w32(p, 5), rth_w32(p, 6), rth_w32(p, 7), rth_w32(p, 8), rth_w32(p, 9),
                                     rth_w32(p, 10), rth_w32(p, 11));
            break;
        // Copies the whole working VRAM to the emulation thread's copy, as it stands after the
        // records before this one.
        case 43: std::memcpy(s_rth_vram_pub, s_vram, kVramBytes); break;
        case 44: D.set_skip_field(rth_w32(p, 0)); break;
        case 45: D.clut_cache_clear(); break;
        default: break;  // 0, 35, 37, 46 and anything above 46
    }
    // The classification holds for one record only; left set, it would apply to drawing done
    // between records.
    s_rthx_prim = 0;
}

// Adds to a total that is never reset. If it reads 50 ms when a window opens and 53 ms when it
// closes, 3 ms are left out of that frame.
void gl_rth_note_swap_ns(uint64_t ns) {
    s_rthf_swap_ns.fetch_add(ns, std::memory_order_relaxed);
    fg_note_swap(ns);
}
