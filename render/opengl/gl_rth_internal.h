// The OpenGL renderer's render thread: the recording table the facade draws through while it runs,
// the executor on the render thread, the hand-over of the GL context (a hold) and the emulation
// side's copies of the state the recorders must answer without asking the render thread.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/opengl/gl_internal.h"
#include "render/render_thread_ring.h"

constexpr size_t kVramBytes = 1048576;

// Word i of a recorded command as the ring stores it: signed, as a float, as a halfword.
inline int32_t rth_w32(const uint8_t* p, int i) {
    int32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
inline float rth_f32(const uint8_t* p, int i) { return std::bit_cast<float>(rth_w32(p, i)); }
inline uint16_t rth_u16(const uint8_t* p, int i) { return uint16_t(rth_w32(p, i)); }

// ---- VRAM copies and mirrors (gl_rth_lifecycle.cpp) ----
extern uint16_t* s_rth_vram_pub;   // the copy the emulation thread reads (the GPU's own VRAM)
extern uint16_t* s_rth_vram_priv;  // the render thread's working copy
extern int s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur;
extern int s_rthm_area[4];
extern int s_rthm_base[4];
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
extern std::atomic<uint64_t> s_rth_presents, s_rth_presents_stale;
// Ring size the next start uses; tests shrink it.
extern uint64_t g_gl_rth_ring_bytes;
// The mirrors taken from the direct renderer's state.
void rth_mirrors_refresh();

// ---- recording (gl_rth_record.cpp) ----
extern const GpuRenderBackend* gl_rt_backend();
// A hold: drains the ring, parks the render thread and takes the context here, with the emulation
// thread's VRAM copy current. Nothing when the render thread is off, held already, or the caller
// is the render thread.
void rth_hold(const char* reason);
// 1 when the caller may record now; takes a "depth24" hold and answers 0 for a 24-bit display.
int rth_record_mode();
// The setters' last recorded words are forgotten: the next call of each records again. For every way
// the render thread's drawing state changes other than through the ring (a hold, a start).
void rth_record_forget();
// Records a present (op 31 or 32) with the overlay images; 0 when nothing could be reserved.
int rth_record_present(uint16_t op, int count, const int32_t* args);
void gl_rth_ctx(void* user, int32_t acquire);
int gl_rth_eligible();
void gl_rth_display_mode_changed();
// Header flags of a recorded draw: bit 0 classified, then bit 1 widescreen-tagged (phase mode 0) or
// bits 2-3 the backdrop class (a phase mode).
uint16_t rth_draw_flags();
// The GPU's note of a precise triangle (op 29 while recording); oversize ones drawn into a
// native-wide surface are counted.
void gl_wide_triangle_recovery_note(int flag);
extern uint64_t s_wide_triangle_recovery_count;
// Recorders reachable by tests for slots the direct table leaves empty in this build.
void rtb_wide_configure(int width, int offset);
void rtb_wide_set_target_mirror(int base);
void rtb_vram_upload_open(int open);
void rtb_clut_cache_clear();
void rtb_clut_cache_state(GpuClutCacheState* state, int restore);
void rtb_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f);
// The texture-replacement note run directly: 1 upload tracked, 2 upload begun, 3 copy begun (source
// e, f; destination a, b; size c, d), 4 copy ended, anything else an invalidation.
void gl_rth_hd_texture_note(int kind, int a, int b, int c, int d, int e, int f);

// ---- execution (gl_rth_exec.cpp) ----
// Widescreen classification of the draw being executed and the last mode snapshot (op 33).
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern std::atomic<int> s_rthf_want;
extern int s_fg_on;  // frame generation
struct RthOverlaySet {
    int valid;
    uint32_t osd_request;
    const uint32_t* pixels[5];
    int w[5], h[5];
    float slide;
};
extern RthOverlaySet s_rth_ov;
// The overlay set of a present payload: images in mask-bit order from offset 88, used in place.
void rth_overlay_from_payload(const uint8_t* payload, RthOverlaySet* ov);
void gl_rth_exec(void* user, const RenderThreadCommand* record, const void* payload);
void rth_present_payload(uint16_t op, const uint8_t* payload);
void rthf_resume();
// Generated frames stay out of the real frame's cost.
void rthf_pause();
// A present is behind when two or more frames are queued and the previous present was not dropped.
int rth_present_behind(int64_t frames_ahead);
// The present step handled this present itself (planned or swallowed): the next may drop again.
void rth_present_kept();
void rthf_taint();
// Frames measured, total, CPU and GPU nanoseconds, GPU-timed frames, dropped frames.
void rthf_costs(uint64_t out[6]);
// The present step's own decision: 1 executes the present, 0 drops it as stale.
int rth_present_decide(int64_t frames_ahead);
void rth_exec_reset();
// Swap time spent on the render thread, kept out of the frame's cost.
void gl_rth_note_swap_ns(uint64_t ns);

// ---- live scale (gl_dynamic_scale.cpp) ----
extern int s_dyn_on, s_alloc_scale, s_dyn_pending;
// Builds the downsample, seed and rescale programs and the 1x surface once; 0 when one fails.
int dyn_resources();
// Moves the surface to scale (within the ceiling); 1 when that scale is in effect.
int dyn_apply(int scale);
// Command 36: scale, display-disabled flag, display x, y, width, height.
void dyn_apply_step_command(const int32_t* words);
// A scale left pending is applied after a present, by the thread that owns the context.
void dyn_after_present();
// Every object went with the context.
void dyn_forget_context();

// ---- present thread (gl_present_thread.cpp) ----
extern int s_pt_want, s_pt_slots, s_pt_on;
extern void* s_pt_ctx;
extern GLenum s_pt_format;
int32_t pt_cb_ctx(void* user, int32_t acquire);
void* pt_cb_present(void* user, int32_t slot, void* fence);
void pt_cb_dispose(void* user, void* fence);
GLuint pt_target_fbo();
void pt_end();
// Starts the present thread on a shared context; 1 when it runs.
int pt_begin();
// Bumped by every swap-interval request (gl_context.cpp).
int gl_swap_interval_generation();
// On the thread that owns the context: takes the swap interval asked for since *applied_gen.
void gl_follow_swap_interval(int* applied_gen);
