// Dynamic resolution judged from the host frame's own timing: the load is busy time over target
// time per window, and late frames count.
#include <algorithm>

#include "render/dynamic_resolution.h"
#include "render/dynres_shared.h"

namespace {
using namespace dynres_shared;

// Makes progress towards a step start over: headroom must build up again, the busy test needs two
// new windows, and a step still being verified goes unjudged. An undo already scheduled stays.
void clear_progress(DynresController* c) {
    c->headroom_s = 0.0;
    c->up_armed = 0;
    c->step_pending = 0;
    c->prev_load = -1.0;
}

void discard_window(DynresController* c) {
    if (c->win_samples > 0) c->discards++;
    c->win_target_s = c->win_busy_s = c->win_frame_s = 0.0;
    c->win_samples = c->win_late = 0;
    clear_progress(c);
}

int step_to(DynresController* c, int to, bool down, double now, const char* reason) {
    begin_step(c, to, down, now);
    // Keeps a window measured at the old scale from pairing with one at the new scale in the
    // two-window busy test.
    c->prev_load = -1.0;
    c->up_armed = 0;
    c->reason = reason;
    return to;
}
}  // namespace

void dynres_default_params(DynresParams* p) {
    *p = DynresParams{0.5,  1.1,  4.0,   1.0,   0.9,  2,    0.92, 0.8, 2.0,  6,    0.3,   1.0, 30.0,
                      480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char* dynres_init(DynresController* c, const DynresParams* params, int min_scale, int max_scale, int start_scale) {
    init(c, params, dynres_default_params, min_scale, max_scale, start_scale);
    c->prev_load = -1.0;
    return c->reason;
}

double dynres_predict(const DynresController* c, double load, int from_scale, int to_scale) {
    return predict(c, load, from_scale, to_scale);
}

double dynres_up_blocked_s(const DynresController* c, int scale, double now) { return up_blocked_s(c, scale, now); }

void dynres_hold(DynresController* c, double now, double seconds) {
    extend_hold(c, now, seconds);
    discard_window(c);
}

// A cost above zero moves the average by 30% of the difference: an average of 10 and a new cost of
// 20 give 13, and the call returns 10. Zero or less changes nothing.
double dynres_note_step_cost(double* cost, double ms) {
    const double previous = *cost;
    if (ms > 0.0) *cost += (ms - *cost) * 0.3;
    return previous;
}

// Pinning cancels a scheduled undo, which could otherwise run after the release and change the
// scale.
int dynres_force(DynresController* c, int scale) {
    if (set_force(c, scale)) c->undo_to = 0;
    discard_window(c);
    return c->scale;
}

// Gaps are sorted out first, then an armed up step may fire. The rest runs at a window's end,
// where the last step is verified before a new one may be chosen.
int dynres_sample(DynresController* c, double now, const DynresSample* s) {
    const int n = c->scale;
    const DynresParams& p = c->params;
    if (c->forced || !s || !(s->target_s > 0.0)) return n;
    if (s->gap || now < c->hold_until) {
        discard_window(c);
        return n;
    }
    // With the default factor of 4 and a 16.7 ms target, a frame above 66.8 ms is taken as an
    // interruption rather than load, and the hold keeps the samples of the next second out as
    // well.
    if (s->frame_s > p.gap_factor * s->target_s) {
        extend_hold(c, now, p.gap_hold_s);
        discard_window(c);
        c->reason = "gap";
        c->reason_s = now;
        return n;
    }
    const double busy = std::max(s->busy_s, 0.0);
    // The up step happens on a frame with idle time, not at the window's end. This sample is left
    // out of the sums, and the partly filled window goes on across the change of scale.
    if (c->up_armed && s->target_s - busy >= p.up_idle_s && n < c->max_scale) {
        c->last_up_s[n + 1] = c->last_step_s = now;
        c->ups++;
        c->last_step_up = 1;
        return step_to(c, n + 1, false, now, "headroom");
    }
    c->win_target_s += s->target_s;
    c->win_busy_s += busy;
    c->win_frame_s += s->frame_s;
    c->win_samples++;
    if (s->frame_s > s->target_s * p.late_factor) c->win_late++;
    if (c->win_target_s < p.window_s - 1e-9) return n;

    c->load = c->win_busy_s / c->win_target_s;
    c->late = c->win_late;
    c->fps = c->win_frame_s > 0.0 ? double(c->win_samples) / c->win_frame_s : 0.0;
    c->windows++;
    c->have_window = 1;
    const double window_target = c->win_target_s;
    c->win_target_s = c->win_busy_s = c->win_frame_s = 0.0;
    c->win_samples = c->win_late = 0;

    // The first window after a step may mix samples from both scales, so the second one is judged.
    if (c->step_pending && ++c->windows_since_step > 1) {
        c->step_pending = 0;
        if (c->step_was_down && down_step_failed(c, p.strike_share)) {
            block_down_steps(c, now);
            // The undo is scheduled, not done: with the defaults it runs at the first finished
            // window at least a second later, while the block on down steps starts at once.
            c->undo_to = c->step_from;
            c->undo_at_s = now + p.undo_after_s;
            c->reason = "down step did not lower the load (not resolution-bound)";
            c->reason_s = now;
        } else {
            learn_area_share(c);
        }
    }
    if (c->undo_to != 0 && now >= c->undo_at_s) {
        const int u = std::clamp(c->undo_to, c->min_scale, c->max_scale);
        c->undo_to = 0;
        if (u != n) {
            c->scale = u;
            c->undos++;
            c->reason = "undo";
            c->reason_s = now;
            c->last_step_s = now;
            c->last_step_up = 1;
            c->headroom_s = 0.0;
            c->up_armed = 0;
            c->prev_load = -1.0;
            return u;
        }
    }
    reset_stale_block(c, n, now);
    const double prev = c->prev_load;
    c->prev_load = c->load;
    if (c->step_pending || c->undo_to != 0) return n;

    const bool busy_late = c->load >= p.busy_late_load && c->late >= p.late_frames;
    const bool busy_two = c->load > p.busy_load && prev > p.busy_load;
    if (!busy_late && !busy_two) {
        if (n < c->max_scale) {
            // One late frame or a predicted load above up_load clears the headroom, so it has to
            // be gathered in consecutive windows.
            if (c->late == 0 && dynres_predict(c, c->load, n, n + 1) <= p.up_load)
                c->headroom_s += window_target;
            else
                c->headroom_s = 0.0;
            const double spacing = c->last_step_up ? p.up_after_up_s : p.up_after_down_s;
            c->up_armed = (c->headroom_s >= p.up_headroom_s - 1e-9 && now - c->last_step_s >= spacing &&
                           now >= c->up_blocked_until[n + 1])
                              ? 1
                              : 0;
        } else {
            c->headroom_s = 0.0;
            c->up_armed = 0;
        }
        return n;
    }
    c->headroom_s = 0.0;
    c->up_armed = 0;
    // Many late frames may skip the spacing, but not the floor or the block on down steps.
    if (n <= c->min_scale || now < c->nb_block_until ||
        !(now - c->last_down_s >= p.down_spacing_s || c->late >= p.down_late_frames))
        return n;
    // Takes the highest scale predicted to reach down_target, else the floor. From scale 4 with
    // load 1.2 and an area share of 0.6, scale 3 predicts 0.885 and scale 2 predicts 0.66, so the
    // default target of 0.8 gives 2.
    int t = c->min_scale;
    for (int k = n - 1; k >= c->min_scale; k--) {
        if (dynres_predict(c, c->load, n, k) <= p.down_target) {
            t = k;
            break;
        }
    }
    block_oscillation(c, n, now);
    c->downs++;
    c->last_step_up = 0;
    c->last_step_s = c->last_down_s = now;
    return step_to(c, t, true, now, c->late < p.late_frames ? "busy for two windows" : "busy with late frames");
}
