// Frame generation on the render thread: the state the emulation thread's switches write and the
// render thread's planning, capture and tick read. Rates, the hold, the late note and the published
// cost are exchanged atomically; the cost counters go under a sequence counter; the rest are plain
// values the status text reads without locking.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/frame_generation_fit.h"
#include "render/frame_generation_models.h"
#include "render/opengl/gl_api.h"

// ---- configuration (gl_fg_control.cpp) ----
extern int s_fg_force, s_fg_reproject;
extern std::atomic<double> s_fg_refresh_hz, s_fg_guest_hz;
extern int s_fg_flip_vb;
extern std::atomic<uint64_t> s_fg_hold_until;
extern std::atomic<const char*> s_fg_hold_reason;
extern const char* s_fg_hold_why;

// ---- models, each initialised by the render thread on first use ----
extern FgBreaker s_fg_brk;
extern int s_fg_brk_init;
extern FgCostModel s_fg_cost;
extern int s_fg_cost_init;
extern FgCeiling s_fg_ceil;
extern int s_fg_ceil_init;
extern FgPacer s_fg_pace;
extern std::atomic<int> s_fg_late;

// ---- planning results and reasons ----
extern int s_fg_last_slots, s_fg_last_n;
extern uint64_t s_fg_skipped_plan, s_fg_np_brk, s_fg_np_stale, s_fg_np_held, s_fg_np_room;
extern const char *s_fg_noplan_why, *s_fg_reject_why;
extern uint64_t s_fg_rejected;
extern double s_fg_real_ema, s_fg_real_gpu_ema, s_fg_swap_ema;
extern std::atomic<double> s_fg_cost_ema_pub;
extern double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_last_match_ms;
extern int s_fg_src_seen;
extern uint32_t s_fg_trip_late, s_fg_trip_bp, s_fg_trip_behind;
extern uint64_t s_fg_ignored_late, s_fg_ignored_bp, s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase, s_fg_skip_unplaced;
extern FgCamFit s_fg_fit;

// ---- counters ----
extern uint64_t s_fg_generated, s_fg_real_presents, s_fg_flips, s_fg_dups, s_fg_flushed, s_fg_swaps;
// Forced in-between frames left out because the render thread reached them too late.
extern uint64_t s_fg_dropped_late;
extern std::atomic<int32_t> s_fg_gen_cost_seq;
extern std::atomic<uint64_t> s_fg_gen_measured, s_fg_gen_cost_ns;

// ---- recorded-frame bookkeeping ----
extern int s_fg_have_last, s_fg_cur_buf, s_fg_partial, s_fg_broken;

// The drawing state in force when a list was opened, restored before it is replayed.
struct FgSnapshot {
    int32_t semi_en, semi_mode, mask_set, mask_check;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t area_x1, area_y1, area_x2, area_y2, off_x, off_y;
    int32_t wide_active, wide_base, view_enabled, view_shift, view_pad_left, view_pad_right;
    int32_t flat_bd, vp_w, bg_full;
};

// One real frame's commands: entries of an 8-byte header (opcode, flags, payload length) and the
// payload padded to 4 bytes, a triangle record per triangle drawn over the displayed rectangle,
// and for each entry the index of its triangle record (-1 none).
struct FgDrawList {
    uint8_t* bytes;
    uint64_t used, capacity;
    uint32_t* offsets;
    uint32_t count, offsets_capacity;
    FgPrimList prims;
    int32_t* cmd_prim;
    uint32_t cmd_prim_capacity;
    FgSnapshot open;
    int32_t closed, wide_present;
    int32_t display[4];
    int32_t wide_width, wide_offset, out_scale, present_linear, present_force_4_3;
};
extern FgDrawList s_fg_l[4];
extern int s_fg_cur, s_fg_newer, s_fg_older;

// A triangle as captured, before the list is closed for its display buffer.
struct FgRawSource {
    uint32_t cmd, key;
    uint32_t src_id[3];
    float sx[3], sy[3];
    float view[9], proj[3], depth[3];
    int32_t area[4];
};

// Display buffers the game presented from (x, y, width, height).
extern int32_t s_fg_buf[4][4];
extern int s_fg_nbuf;

// ---- the pending sequence (gl_fg_tick.cpp) ----
extern int s_fg_pending, s_fg_n, s_fg_k, s_fg_pa, s_fg_pb, s_fg_src_older;
extern uint64_t s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due, s_fg_bp_seen;
extern std::atomic<uint64_t> s_fg_last_gen_ns;
extern int s_fg_presenting;
extern double s_fg_last_t;  // phase of the last frame the tick set out to generate
// The phase of each picture of the last present-shot burst (0 for a real one): a generated frame
// made later than its flip shows a later phase, so the pictures are judged by it.
constexpr int kFgShotPhases = 16;
extern std::atomic<float> s_fg_shot_t[kFgShotPhases];
extern std::atomic<int> s_fg_shot_n;
extern FgPlaceItem* s_fg_verts;
extern uint32_t s_fg_verts_cap;
extern FgPlaceMargins s_fg_margin;

// ---- generation surfaces and the kept real frame (gl_fg_surfaces.cpp) ----
extern GLuint s_fg_hr_tex, s_fg_hr_rb, s_fg_hr_fbo, s_fg_w_tex, s_fg_w_rb, s_fg_w_fbo;
extern int s_fg_hr_S, s_fg_w_S, s_fg_w_w;
extern GLuint s_fg_real_tex, s_fg_real_fbo;
extern int s_fg_real_w, s_fg_real_h, s_fg_real_kept, s_fg_capture_real;
// The planned newer frame's displayed rows (hi-res, and the whole wide buffer for a wide frame) as
// they were at its flip: a double-buffering game draws the frame after next into that buffer while
// the sequence still runs, so generated frames take their background and edge strips from here.
extern GLuint s_fg_held_fbo, s_fg_held_w_fbo;

// The last source triangle received (command 38), attached to the next recorded triangle near it.
struct FgSourceTriangle {
    int32_t src_id[3];
    int32_t screen[6];
    int32_t view[9];
    int32_t proj[3];
};
static_assert(sizeof(FgSourceTriangle) == 84, "command 38 carries 21 words");
extern FgSourceTriangle s_fg_src;
extern int s_fg_src_valid;

// What gl_renderer_frame_generation and gl_renderer_fg_source answer through the GPU's hooks.
int fg_enabled();
void fg_source_record(const int32_t* src_id, const int32_t* view, const int32_t* proj, const int32_t* screen_x,
                      const int32_t* screen_y);
// Clears the recorded-frame bookkeeping (also at every render-thread start).
void fg_bookkeeping_reset();
// Command 38 on the render thread.
void fg_exec_source(const void* payload);
// A present's displayed origin: 1 when it is a game flip (learning the VBlanks per flip), 0 for a
// repeat of the same origin.
int fg_present_flip(int x, int y);
// Present (ops 31, 32) while frame generation is on.
void fg_present(uint16_t op, const uint8_t* payload, uint32_t len);
// Swap time of a present, folded into the average the status text and the real share use.
void fg_note_swap(uint64_t ns);

// ---- lists and capture (gl_fg_lists.cpp) ----
void fg_list_open();
void fg_rotate();
// Before a command runs while frame generation is on: the buffer routing and the recording.
void fg_capture(uint16_t op, uint16_t flags, const uint8_t* payload, uint32_t len);
// 1 for the opcodes a list records.
int fg_captured_op(int op);
// The display-buffer table learns a presented rectangle.
void fg_buffers_note(int x, int y, int w, int h);
// Frees every list's storage (frame generation switched off).
void fg_lists_free();

// ---- surfaces (gl_fg_surfaces.cpp) ----
int fg_surfaces_ensure(int wide);
void fg_surface_warm(GLuint fbo);
void fg_blit2(GLuint src_fbo, GLuint dst_fbo, int sx, int sy, int dx, int dy, int w, int h);
void fg_present_real();
// The window's finished picture into the kept surface instead of a swap; 0 when it could not be kept.
int fg_keep_window(int ww, int wh);
void fg_surfaces_free();
// Holds list li's displayed rows now (at its flip); 0 when they could not be held.
int fg_hold_real(int li);
// 1 when the held rows are list li's at scale S, width w and h rows (wide: the wide width, else 0).
int fg_held_for(int li, int S, int w, int h, int wide_w);

// The copy of the last planned real present's payload (its overlay images go on generated frames).
const uint8_t* fg_real_payload();
// Timer query of a generated frame: 1 when one was begun; the end stores its CPU time.
int fg_query_begin();
void fg_query_end(uint64_t cpu_ns);
// Query objects went with the context.
void fg_present_reset();
// The GL backend's drawing state into a snapshot and back (directly, no software setters).
void fg_snapshot_take(FgSnapshot* s);
void fg_snapshot_apply(const FgSnapshot& s);

// ---- tick and replay (gl_fg_tick.cpp, gl_fg_replay.cpp) ----
uint64_t fg_tick(void* user, uint64_t now_ns);
uint64_t fg_tick_body(uint64_t now_ns);
// The body with the render queue's back-pressure count and frames ahead given.
uint64_t fg_tick_step(uint64_t now_ns, uint64_t backpressure, int64_t frames_ahead);
void fg_trip(const char* reason);
// Ends a pending sequence: counted as flushed when frames were still due; the kept frame is shown.
void fg_finish_pending();
void fg_replay(const FgDrawList* other, const FgDrawList* source, double t, GLuint wide_target);

// ---- depth reprojection (gl_fg_reproject*.cpp) ----
// Successful reprojections, failures (replayed in full instead), frames that also warped the older
// capture; the source pass's vertex count, last depth scale and the two passes' times.
extern uint64_t s_rp_frames, s_rp_fallback, s_rp_older_frames;
extern uint32_t s_rp_zn;
extern float s_rp_pzs_last;
extern double s_rp_t_z, s_rp_t_w;
extern int s_rp_dbg, s_rp_noprev;
// One flag per prim of the last source list: small HUD parts that move between the frames.
extern uint8_t* s_rp_needle;
extern uint32_t s_rp_needle_n, s_rp_needle_cap;
// The replay draws only what the reprojected background cannot show.
extern int s_fg_replay_objects_only;
// Two last-scene captures, written alternately by the present step; list index -1 = empty.
extern GLuint s_rp_ls_tex[2], s_rp_ls_fbo[2];
extern int s_rp_ls_w[2], s_rp_ls_h[2], s_rp_ls_S[2], s_rp_ls_li[2], s_rp_ls_new;

// 1 when the programs and buffers exist (made on first use); 0 switches the method to replay.
int rp_resources();
void rp_free();
// The context went: every name is forgotten and the counters start again.
void rp_forget_context();
// The slot holding list li's capture, or -1.
int rp_capture_slot(int li);
// The displayed area of the real frame of list li into the slot not written last.
void rp_capture_take(int li);
// The background of the generated frame at phase t warped into the rectangle (x, y, w, h) times S
// of `target`; 0 on failure (counted as a fallback).
int fg_reproject(const FgDrawList* source, const FgDrawList* older, double t, GLuint target, int x, int y, int w,
                 int h, float wide_offset, int S);
// Median ratio of view-space z to recorded depth over a list's sourced vertices (1 with fewer than 16).
float rp_pz_scale(const FgDrawList* list);
int rp_float_cmp(const void* a, const void* b);
int rp_vm_cmp(const void* a, const void* b);
// 1 when a prim of the source list moves by itself: an object vertex the camera motion misses.
int rp_is_car(const FgPrimList* prims, uint32_t i);
// Share of the fitted area covered by sourceless geometry reprojection cannot move.
double fg_unplaced_fraction(const FgDrawList& list);
// PSX_FG_MAX_UNPLACED (0.02 when unset), read once.
double fg_max_unplaced();
