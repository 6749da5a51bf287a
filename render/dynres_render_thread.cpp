// Dynamic resolution judged from the render thread's cost per rendered frame, its queue
// back-pressure and whether the guest, not the renderer, is what runs slow.
#include <algorithm>

#include "render/dynamic_resolution.h"
#include "render/dynres_shared.h"

namespace {
using namespace dynres_shared;

void clear_window_sums(DynrtController* c) {
    c->win_target_s = c->win_elapsed_s = c->win_cost_s = c->win_bp_s = c->win_gen_s = 0.0;
    c->win_samples = c->win_frames = 0;
}

void discard_window(DynrtController* c) {
    if (c->win_samples > 0) c->discards++;
    clear_window_sums(c);
    c->over_run = 0;
    c->headroom_s = 0.0;
    c->step_pending = 0;
}

// Called for a window that does not ask for a down step: once a fast step has been taken, such a
// window ends the fast mode; if none was taken, the mode stays armed.
void disarm_if_used(DynrtController* c) {
    if (c->fast_used) {
        c->fast_armed = 0;
        c->fast_used = 0;
    }
}

int step_down(DynrtController* c, int to, double now) {
    const int n = c->scale;
    begin_step(c, to, true, now);
    c->bp_before = c->bp_share;
    block_oscillation(c, n, now);
    c->downs++;
    c->over_run = 0;
    c->last_step_s = c->last_down_s = now;
    return to;
}

// One scale down, or several when the pure-area prediction says one is not enough.
int fast_descent(DynrtController* c, double now) {
    const int n = c->scale;
    const double target = c->params.fast_target;
    // Assumes the whole load scales with area, unlike predict, which applies the learned share, so
    // it expects a larger drop.
    const auto fits = [&](int t) { return double(t) * double(t) * c->load / (double(n) * double(n)) <= target; };
    if (n - 1 <= c->min_scale || fits(n - 1)) {
        c->fast_used = 1;
        return step_down(c, n - 1, now);
    }
    // n - 1 has already failed the test, so the search starts at n - 2; the floor is the fallback
    // when no scale above it fits.
    int to = c->min_scale;
    for (int t = n - 2; t > c->min_scale; t--) {
        if (fits(t)) {
            to = t;
            break;
        }
    }
    c->fast_descents++;
    c->fast_used = 1;
    c->reason = "fast descent (predicted from area)";
    return step_down(c, to, now);
}

// Returns the scale after at most one step up. Headroom needs a nearly empty queue as well as a
// predicted load within up_load, and one window that fails either test clears it.
int up_check(DynrtController* c, double now, double window_target) {
    const DynrtParams& p = c->params;
    const int n = c->scale;
    if (n >= c->max_scale) {
        c->headroom_s = 0.0;
        return n;
    }
    const double predicted = n > 0 ? dynrt_predict(c, c->load, n, n + 1) : c->load;
    if (c->bp_share < p.bp_none_share && predicted <= p.up_load)
        c->headroom_s += window_target;
    else
        c->headroom_s = 0.0;
    if (c->headroom_s >= p.up_headroom_s - 1e-9 && now - c->last_step_s >= p.up_spacing_s &&
        now >= c->up_blocked_until[n + 1]) {
        // Climbing ends the fast mode, so a later overload goes down one scale at a time until the
        // mode is armed again.
        c->fast_armed = 0;
        c->fast_used = 0;
        begin_step(c, n + 1, false, now);
        c->bp_before = c->bp_share;
        c->last_up_s[n + 1] = now;
        c->reason = "headroom";
        c->ups++;
        c->headroom_s = 0.0;
        c->last_step_s = now;
    }
    return c->scale;
}
}  // namespace

void dynrt_default_params(DynrtParams* p) {
    *p = DynrtParams{0.25, 0.15, 2,    1.0,  0.05, 0.01,  1.03, 0.9, 0.7, 3.0, 2.0, 0.3,  20.0, 320.0,
                     300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char* dynrt_init(DynrtController* c, const DynrtParams* params, int min_scale, int max_scale, int start_scale) {
    init(c, params, dynrt_default_params, min_scale, max_scale, start_scale);
    c->fast_armed = c->params.fast_window_s > 0.0 ? 1 : 0;
    return c->reason;
}

double dynrt_predict(const DynrtController* c, double load, int from_scale, int to_scale) {
    return predict(c, load, from_scale, to_scale);
}

double dynrt_up_blocked_s(const DynrtController* c, int scale, double now) { return up_blocked_s(c, scale, now); }

void dynrt_hold(DynrtController* c, double now, double seconds) {
    extend_hold(c, now, seconds);
    discard_window(c);
}

int dynrt_force(DynrtController* c, int scale) {
    set_force(c, scale);
    discard_window(c);
    return c->scale;
}

// Zeroing fast_until makes the time limit run from the next usable window, not from this call. A
// fast_window_s of zero or less leaves the mode off.
void dynrt_arm_descent(DynrtController* c) {
    if (c->params.fast_window_s > 0.0) {
        c->fast_armed = 1;
        c->fast_until = 0.0;
    }
}

// For a scale above the floor, gives the scale fast_descent would choose, without changing state.
// From 8 with load 1.2, scale 7 gives 49 * 1.2 / 64 = 0.92 and scale 6 gives 0.68, so the default
// target of 0.78 picks 6.
int dynrt_descent_target(const DynrtController* c, double load, int scale) {
    for (int t = scale - 1; t >= c->min_scale + 1; t--)
        if (c->params.fast_target >= double(t) * double(t) * load / (double(scale) * double(scale))) return t;
    return std::min(c->min_scale, scale);
}

int dynrt_sample(DynrtController* c, double now, const DynrtSample* s) {
    const int n = c->scale;
    const DynrtParams& p = c->params;
    if (c->forced || !s || !(s->target_s > 0.0)) return n;
    if (s->gap || now < c->hold_until) {
        discard_window(c);
        return n;
    }
    // Time spent waiting on the queue is taken off first: a long wait there is a sign of load and
    // has to reach the window's sums, not be thrown away as a gap.
    if (s->elapsed_s - std::max(s->bp_s, 0.0) > p.gap_factor * s->target_s) {
        extend_hold(c, now, p.gap_hold_s);
        discard_window(c);
        c->reason = "gap";
        c->reason_s = now;
        return n;
    }
    c->win_target_s += s->target_s;
    c->win_elapsed_s += s->elapsed_s;
    c->win_samples++;
    // A host frame without a rendered frame still counts in the target and elapsed sums, which is
    // how a thin window shows.
    if (s->frames > 0 && s->cost_s >= 0.0) {
        c->win_cost_s += s->cost_s;
        c->win_frames += s->frames;
        c->win_gen_s += std::min(s->cost_s, std::max(s->gen_cost_s, 0.0));
    }
    if (s->bp_s > 0.0) c->win_bp_s += s->bp_s;
    if (c->win_target_s < p.window_s - 1e-9) return n;

    c->windows++;
    const double target = c->win_target_s, elapsed = c->win_elapsed_s, cost = c->win_cost_s, bp = c->win_bp_s,
                 gen = c->win_gen_s;
    const int samples = c->win_samples, frames = c->win_frames;
    clear_window_sums(c);
    // A window with too few rendered frames gives no usable cost per frame. With the default share
    // of 0.5, 15 samples need at least 8 frames.
    if (frames <= 0 || p.min_frame_share * samples > frames) {
        c->thin_windows++;
        c->over_run = 0;
        c->headroom_s = 0.0;
        c->step_pending = 0;
        return n;
    }
    // The mean target per sample. 15 samples covering 0.25 s give 16.7 ms; 15 frames costing 0.2 s
    // in total take 13.3 ms each, a load of 0.8.
    const double w = target / samples;
    c->guest_hz = elapsed > 0.0 ? samples / elapsed : 0.0;
    c->bp_share = elapsed > 0.0 ? bp / elapsed : 0.0;
    c->load = cost / frames / w;
    c->load_real = (cost - gen) / frames / w;
    c->have_window = 1;
    if (c->fast_armed) {
        if (c->fast_until == 0.0)
            c->fast_until = now + p.fast_window_s;
        else if (now > c->fast_until)
            c->fast_armed = 0;
    }
    const double mean_elapsed = elapsed / samples;
    // The guest counts as the slow part when the queue is nearly empty, host frames run long and
    // the render cost does not fill them. With a 16.7 ms target and the defaults, frames of 20 ms
    // with a cost below 18 ms qualify.
    c->guest_bound = (c->bp_share < p.bp_none_share && mean_elapsed > p.guest_slow * w &&
                      cost / frames < mean_elapsed * p.guest_cost_share)
                         ? 1
                         : 0;
    if (c->guest_bound) c->guest_windows++;

    bool verified = false;
    if (c->step_pending && ++c->windows_since_step > 1) {
        c->step_pending = 0;
        verified = true;
        // A queue that went from full to nearly empty shows that the step helped, even if the cost
        // per frame hardly fell.
        const bool emptied = c->bp_before >= p.bp_full_share && c->bp_share < p.bp_none_share;
        if (c->step_was_down && down_step_failed(c, p.strike_share) && !emptied) {
            c->fast_armed = 0;
            // The first failure leaves the scale alone. A second one while the strike stands goes
            // back to the higher of the two starting scales, within the limits, and blocks down
            // steps for a time that grows with repetition.
            if (!c->strike) {
                c->strike = 1;
                c->strike_from = c->step_from;
                c->strike_s = now;
                c->reason = "down step removed less than predicted (one strike)";
                c->reason_s = now;
            } else {
                c->strike = 0;
                block_down_steps(c, now);
                const int back =
                    std::min(c->max_scale, std::max({c->step_from, c->strike_from, c->min_scale}));
                if (back != c->scale) {
                    // Set without begin_step, so the undo is not verified as a step and teaches no
                    // area share.
                    c->scale = back;
                    c->undos++;
                    c->last_step_s = now;
                }
                c->headroom_s = 0.0;
                c->over_run = 0;
                c->reason = "two down steps did not lower the cost: undone, down steps blocked";
                c->reason_s = now;
                return back;
            }
        } else {
            if (c->step_was_down) c->strike = 0;
            learn_area_share(c);
        }
    }
    if (!verified && c->strike && now - c->strike_s > p.strike_expiry_s) c->strike = 0;
    reset_stale_block(c, n, now);

    const bool over_budget = c->load >= 1.0 - p.budget_margin;
    const bool queue_full = c->bp_share >= p.bp_full_share;
    // Tested before the budget, because a lower scale would not speed up the guest; a step up
    // remains possible.
    if (c->guest_bound) {
        c->over = c->over_run = 0;
        disarm_if_used(c);
        c->reason = "guest-bound (no step)";
        c->reason_s = now;
        return up_check(c, now, target);
    }
    if (over_budget || queue_full) {
        c->over = 1;
        c->headroom_s = 0.0;
        c->over_run++;
        if (n <= c->min_scale) {
            c->reason = "over budget at the floor";
            c->reason_s = now;
            return n;
        }
        // The run of windows over budget keeps counting during the block, so a step can come at
        // the first such window after it.
        if (now < c->nb_block_until) return n;
        // A full queue steps down without waiting for over_windows. In fast mode, a first window
        // with a load below interval_load still goes down a single scale.
        if (queue_full) {
            c->reason = "queue full (render thread behind)";
            c->reason_s = now;
            if (c->fast_armed) {
                if (c->load < p.interval_load && c->over_run < p.over_windows) {
                    c->fast_used = 1;
                    return step_down(c, n - 1, now);
                }
                return fast_descent(c, now);
            }
            return step_down(c, n - 1, now);
        }
        c->reason = c->load >= p.interval_load ? "render cost over the interval" : "render cost over budget";
        c->reason_s = now;
        // With the defaults, a load of 0.9 needs two windows in a row, while 1.0 acts at once.
        if (c->load < p.interval_load && c->over_run < p.over_windows) return n;
        return c->fast_armed ? fast_descent(c, now) : step_down(c, n - 1, now);
    }
    c->over = c->over_run = 0;
    disarm_if_used(c);
    return up_check(c, now, target);
}
