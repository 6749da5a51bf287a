// Temporal blending shared with the presenters.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"

// Blending is configured, not suspended and a context exists: presents capture instead of drawing.
int interp_active();
// Forgets the captured frames, the schedule and the flip tracking.
void interp_reset();
// Captures a surface rectangle as a blend frame: 2 captured, 1 a repeat of the last guest frame.
int interp_capture(GLuint fbo, int sx, int sy, int w, int h, int smooth, int force_4_3, int source_path, int display_x,
                   int display_y, int dirty);
// Presents the planned frames of one guest-frame interval; returns when the next one is due.
void interp_present_source_interval();
// One blended present of two captured frames at weight alpha (mode 1 change-adaptive).
int interp_present_pair(GLuint prev_tex, GLuint curr_tex, float alpha, int mode);
// Texture indices of the current and previous frame and the frames held (0 to 2).
void interp_indices(int* cur, int* prev, int* valid);
// The blend textures went with the context.
void interp_forget_context();

// What in-between generations read of blending: its state, the present size, the schedule and the
// present cost average (ticks).
struct InterpPassView {
    int enabled, suspended, valid, hold, blend_mode, w, h, source_path;
    double source_hz, step, interval_end, next_present, present_cost_ema;
};
void interp_pass_view(InterpPassView* out);
// Idle and present ticks and present intervals since the last call, which restarts them.
void interp_pass_take_accumulators(uint64_t* idle, uint64_t* present, uint64_t* intervals);
// A present slot of the schedule due by now (no later than its interval end plus one guest frame).
int interp_schedule_due(uint64_t now, uint64_t* slot);
void interp_schedule_consume();
