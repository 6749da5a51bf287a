// When frames are shown between two guest frames on a display faster than the game: the present
// plan of one guest-frame interval with each present's blend factor, and the flip tracker that
// learns how many VBlanks one guest frame lasts. Times are performance-counter ticks.
#pragma once

#include <cstdint>

struct FrameInterpolationSchedule {
    double anchor_end;
    double next_present;
    double interval_start;
    double interval_end;
    double present_step;
    double phase_low;
    double phase_high;
};

struct FrameFlipTracker {
    uint32_t vblank_index;
    uint32_t vblanks_per_frame;
    uint32_t flips;
};

// A sleep that leaves a margin before the deadline, in milliseconds.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency, double guest_hz,
                                       double host_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                             double guest_hz, double host_hz, double phase_low, double phase_high);
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_tick,
                                      float* out_blend);
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, uint64_t limit, uint64_t* out_tick);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int f1, int f2, int f3, int x, int y, int previous_x, int previous_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, float* out_phase, float* out_next_phase);
