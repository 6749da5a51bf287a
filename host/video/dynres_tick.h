// The host side of dynamic resolution: what one host frame tells the controllers. The hold a
// frame calls for (booting, entering the game, fast forward, movies, compiles, resizes, state
// loads) and the frame-interval sample built from the frame's measured costs are pure decisions;
// the session's set-up and tick (dynres_session.cpp) measure and apply them.
#pragma once

#include <cstdint>

#include "render/dynamic_resolution.h"

struct DynresTickFacts {
    bool game_started;
    bool game_started_before;  // at the previous tick
    bool fast_forward;
    bool no_display_or_movie;  // display off, a 24-bit picture, or the video decoder busy lately
    bool compiling;            // overlay compilation in progress
    bool resim;                // netplay re-simulating
    int window_w, window_h;
    int seen_w, seen_h;    // the size last seen; 0 before the first look
    double pending_hold_s; // a hold asked for from outside (state load, pause, menu)
    bool render_thread;    // the render-thread controller is in use
};

struct DynresTickHold {
    const char* reason;  // "" when none
    double hold_s;
    bool unstable;  // the frame must not be judged
};

DynresTickHold dynres_tick_hold(const DynresTickFacts& f);

// One frame's time, in seconds, as the host ledger splits it.
struct DynresTickCosts {
    double period_s;       // the target frame period
    double interval_s;     // since the previous tick
    double pass_s;         // render passes
    double swap_s;         // buffer swaps
    double interp_s;       // interpolated presents, all of them
    uint64_t interp_count;
    double interp_wait_s;  // waits for the interpolation source
    double pace_wait_s;    // the frame pacer's wait
    double step_s;         // scale changes
};

// The frame-interval controller's sample: the time the host was busy is the interval less every
// wait and every cost that is not the game's own work.
DynresSample dynres_tick_sample(const DynresTickCosts& c, double late_factor, bool unstable);

// The session's dynamic resolution: both controllers and the baselines of the last tick.
struct DynresSession {
    bool active;
    DynresController fi;  // frame-interval controller
    uint64_t prev_ticks, prev_pace_wait;
    uint64_t prev_ledger[6];
    uint64_t pace_wait_ticks;  // the frame pacer's waits, added by the host frame while active
    uint64_t step_ticks;
    int32_t window_w, window_h;
    bool game_started;
    double pending_hold_s;
    const char* reason;
    int32_t prev_level, level;
    double step_ms, step_interval_ms, step_cost_s;
    bool stepped;
    double t0_s;
    bool rt_mode;
    DynrtController rt;  // render-thread controller
    uint64_t rt_costs_prev[6];
    uint64_t rt_wait_prev;
};
extern DynresSession g_dynres;

// 1 when dynamic resolution is asked for (PSX_DYNRES, else the setting) and the scale applies.
int dynres_wanted();
// (Re)configures dynamic resolution once the OpenGL context exists.
void dynres_setup();
// Once per host frame: measures, holds and steps the renderer.
void dynres_tick();
// Steps the renderer to level.
void dynres_apply_level(int level);
