// Dynamic resolution: two controllers that pick the renderer's internal scale (1 to 32) from the
// host's timing, one from the host frame's busy time, one from the render thread's cost. Pure state
// machines: the host passes the time (seconds) and one sample per host frame, and applies the scale
// they return. Unset times are -1e9.
#pragma once

#include <cstdint>

// Per-scale arrays have one entry more than this, so that a scale indexes them directly; init
// clamps the limits to 1 through this value.
constexpr int kDynresMaxScale = 32;

// Tuning of the frame-interval controller. Loads are busy time over target time, so 0.8 means busy
// for 80% of the interval; fields ending in _s are seconds.
struct DynresParams {
    double window_s;
    double late_factor;
    double gap_factor;
    double gap_hold_s;
    double busy_late_load;
    int32_t late_frames;
    // A load above this must last two windows in a row before a step down, whereas busy_late_load
    // acts on a single window that also holds late_frames late frames.
    double busy_load;
    double down_target;
    double down_spacing_s;
    int32_t down_late_frames;
    double strike_share;
    double undo_after_s;
    double nb_block_s;
    double nb_block_max_s;
    double nb_reset_s;
    double up_load;
    double up_headroom_s;
    double up_after_up_s;
    double up_after_down_s;
    double osc_window_s;
    double block_base_s;
    double block_max_s;
    double block_reset_s;
    double area_share;
    double learn_rate;
    // An armed up step waits for a frame with at least this much of its target time left over.
    double up_idle_s;
};

struct DynresSample {
    double target_s;
    double frame_s;
    double busy_s;
    int32_t gap;
};

// Plain data set up by dynres_init. The win_ fields cover the unfinished window, while load, late
// and fps describe the last finished one.
struct DynresController {
    DynresParams params;
    int32_t min_scale, max_scale, scale, forced;
    double area_share;
    double win_target_s, win_busy_s, win_frame_s;
    int32_t win_samples, win_late;
    double load, fps;
    int32_t late, have_window;
    // -1 stands for no earlier window to compare with, as after a step or a discarded window.
    double prev_load;
    double hold_until, headroom_s;
    int32_t up_armed;
    double last_step_s, last_down_s;
    int32_t last_step_up;
    double last_up_s[kDynresMaxScale + 1], up_blocked_until[kDynresMaxScale + 1], block_len[kDynresMaxScale + 1];
    double nb_block_until, nb_block_len, nb_last_s;
    // A step's prediction is kept with these fields until the second finished window after it,
    // when it is compared with the measured load.
    int32_t step_from, step_pending, step_to, windows_since_step, step_was_down;
    double load_before, load_predicted;
    int32_t undo_to;
    double undo_at_s;
    uint32_t downs, ups, undos, osc_blocks, windows, discards;
    const char* reason;
    double reason_s;
};

struct DynrtParams {
    double window_s;
    // A window is over budget at a load of 1 minus this margin, which is 0.85 with the default of
    // 0.15.
    double budget_margin;
    int32_t over_windows;
    double interval_load;
    // Share of elapsed time spent in back-pressure: from this value up the queue counts as full,
    // below bp_none_share as empty. In between, it neither forces a down step nor allows an up
    // step.
    double bp_full_share;
    double bp_none_share;
    double guest_slow;
    double guest_cost_share;
    double up_load;
    double up_headroom_s;
    double up_spacing_s;
    double strike_share;
    double nb_block_s;
    double nb_block_max_s;
    double nb_reset_s;
    double strike_expiry_s;
    double osc_window_s;
    double block_base_s;
    double block_max_s;
    double block_reset_s;
    double area_share;
    double learn_rate;
    double gap_factor;
    double gap_hold_s;
    double min_frame_share;
    double fast_window_s;
    double fast_target;
};

// cost_s is the total for the given number of frames, which may be zero, not the cost of one
// frame.
struct DynrtSample {
    double target_s;
    double elapsed_s;
    int32_t frames;
    double cost_s;
    double bp_s;
    int32_t gap;
    double gen_cost_s;
};

struct DynrtController {
    DynrtParams params;
    int32_t min_scale, max_scale, scale, forced;
    double area_share;
    double win_target_s, win_elapsed_s, win_cost_s, win_bp_s, win_gen_s;
    int32_t win_samples, win_frames;
    double load, bp_share, guest_hz, load_real;
    int32_t have_window, guest_bound, over, over_run;
    double hold_until, headroom_s, last_step_s, last_down_s;
    double last_up_s[kDynresMaxScale + 1], up_blocked_until[kDynresMaxScale + 1], block_len[kDynresMaxScale + 1];
    double nb_block_until, nb_block_len, nb_last_s;
    int32_t step_pending, step_from, step_to, windows_since_step, step_was_down;
    double load_before, load_predicted, bp_before;
    int32_t strike, strike_from;
    double strike_s;
    int32_t fast_armed, fast_used;
    // 0.0 means the time limit of the fast mode is not running yet; the next usable window starts
    // it.
    double fast_until;
    uint32_t downs, ups, undos, osc_blocks, windows, discards, guest_windows, thin_windows, fast_descents;
    const char* reason;
    double reason_s;
};

// Frame-interval controller.
void dynres_default_params(DynresParams* params);
const char* dynres_init(DynresController* c, const DynresParams* params, int min_scale, int max_scale, int start_scale);
double dynres_predict(const DynresController* c, double load, int from_scale, int to_scale);
double dynres_up_blocked_s(const DynresController* c, int scale, double now);
void dynres_hold(DynresController* c, double now, double seconds);
// Folds one measured scale change (ms) into the running average *cost; returns the previous average.
double dynres_note_step_cost(double* cost, double ms);
int dynres_force(DynresController* c, int scale);
int dynres_sample(DynresController* c, double now, const DynresSample* s);

// Render-thread controller.
void dynrt_default_params(DynrtParams* params);
const char* dynrt_init(DynrtController* c, const DynrtParams* params, int min_scale, int max_scale, int start_scale);
double dynrt_predict(const DynrtController* c, double load, int from_scale, int to_scale);
double dynrt_up_blocked_s(const DynrtController* c, int scale, double now);
void dynrt_hold(DynrtController* c, double now, double seconds);
int dynrt_force(DynrtController* c, int scale);
void dynrt_arm_descent(DynrtController* c);
int dynrt_descent_target(const DynrtController* c, double load, int scale);
int dynrt_sample(DynrtController* c, double now, const DynrtSample* s);
