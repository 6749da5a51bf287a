// The host side of dynamic resolution: what one host frame tells the controllers. The hold a
// frame calls for (booting, entering the game, fast forward, movies, compiles, resizes, state
// loads) and the frame-interval sample built from the frame's measured costs. Pure: the caller
// measures, these decide. The live scale step they would drive needs the OpenGL render thread,
// which this build does not have, so nothing calls them per frame yet.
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
