// Frame generation on the render thread: the state the emulation thread's switches write and the
// render thread's planning, capture and tick read. Rates, the hold, the late note and the published
// cost are exchanged atomically; the cost counters go under a sequence counter; the rest are plain
// values the status text reads without locking.
#pragma once

#include <atomic>
#include <cstdint>

#include "render/frame_generation_fit.h"
#include "render/frame_generation_models.h"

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
extern std::atomic<int32_t> s_fg_gen_cost_seq;
extern std::atomic<uint64_t> s_fg_gen_measured, s_fg_gen_cost_ns;

// ---- recorded-frame bookkeeping ----
extern int s_fg_have_last, s_fg_cur_buf, s_fg_partial, s_fg_broken;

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
void fg_present(uint16_t op, const uint8_t* payload);
// Swap time of a present, folded into the average the status text and the real share use.
void fg_note_swap(uint64_t ns);
