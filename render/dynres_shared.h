// What both dynamic-resolution controllers share: limits and time conventions, the area cost
// model, per-scale up-blocks against oscillation, the block on down steps and step bookkeeping.
// Both controller records name these fields alike.
#pragma once

#include <algorithm>

#include "render/dynamic_resolution.h"

namespace dynres_shared {

constexpr double kUnset = -1e9;

// Null parameters mean the defaults.
template <class C, class P>
void init(C* c, const P* given, void (*defaults)(P*), int min_scale, int max_scale, int start_scale) {
    P params;
    if (given)
        params = *given;
    else
        defaults(&params);
    *c = C{};
    c->params = params;
    c->max_scale = std::clamp(max_scale, 1, kDynresMaxScale);
    c->min_scale = std::clamp(min_scale, 1, c->max_scale);
    c->scale = std::clamp(start_scale, c->min_scale, c->max_scale);
    c->area_share = params.area_share;
    c->nb_block_len = params.nb_block_s;
    for (int s = 0; s <= kDynresMaxScale; s++) {
        c->block_len[s] = params.block_base_s;
        c->last_up_s[s] = kUnset;
    }
    c->last_step_s = c->last_down_s = c->nb_block_until = c->nb_last_s = kUnset;
    c->reason = "start";
}

template <class C>
void extend_hold(C* c, double now, double seconds) {
    c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
}

// Pins the scale within the limits (scale <= 0 releases it); true when pinned.
template <class C>
bool set_force(C* c, int scale) {
    if (scale <= 0) {
        c->forced = 0;
        c->reason = "force released";
        return false;
    }
    c->forced = c->scale = std::clamp(scale, c->min_scale, c->max_scale);
    c->reason = "forced";
    return true;
}

template <class C>
double predict(const C* c, double load, int from, int to) {
    if (from <= 0 || to <= 0) return load;
    const double ratio = double(to) * double(to) / (double(from) * double(from));
    return load * (ratio * c->area_share + (1.0 - c->area_share));
}

template <class C>
double up_blocked_s(const C* c, int scale, double now) {
    if (scale < 0 || scale > kDynresMaxScale) return 0.0;
    const double left = c->up_blocked_until[scale] - now;
    return left > 0.0 ? left : 0.0;
}

// A down step from n that comes soon after n was reached upwards blocks stepping up to n again,
// for a time that doubles at each repetition.
template <class C>
void block_oscillation(C* c, int n, double now) {
    if (now - c->last_up_s[n] < c->params.osc_window_s) {
        c->up_blocked_until[n] = now + c->block_len[n];
        c->block_len[n] = std::min(c->params.block_max_s, 2.0 * c->block_len[n]);
        c->osc_blocks++;
    }
    c->last_up_s[n] = kUnset;
}

template <class C>
void reset_stale_block(C* c, int n, double now) {
    if (now - c->last_up_s[n] >= c->params.block_reset_s) {
        c->last_up_s[n] = kUnset;
        c->block_len[n] = c->params.block_base_s;
    }
}

template <class C>
void block_down_steps(C* c, double now) {
    if (now - c->nb_last_s > c->params.nb_reset_s) c->nb_block_len = c->params.nb_block_s;
    c->nb_block_until = now + c->nb_block_len;
    c->nb_block_len = std::min(c->params.nb_block_max_s, 2.0 * c->nb_block_len);
    c->nb_last_s = now;
}

// The share of the load that scales with area, learned from a verified step.
template <class C>
void learn_area_share(C* c) {
    if (!(c->load_before > 0.05) || c->step_to == c->step_from) return;
    const double area_ratio = double(c->step_to) * double(c->step_to) / (double(c->step_from) * double(c->step_from));
    const double r = std::clamp((c->load / c->load_before - 1.0) / (area_ratio - 1.0), 0.1, 0.95);
    c->area_share += (r - c->area_share) * c->params.learn_rate;
}

template <class C>
bool down_step_failed(const C* c, double share) {
    const double predicted_drop = c->load_before - c->load_predicted;
    return predicted_drop > 0.0 && predicted_drop * share > c->load_before - c->load;
}

template <class C>
void begin_step(C* c, int to, bool down, double now) {
    c->step_from = c->scale;
    c->step_to = to;
    c->step_pending = 1;
    c->windows_since_step = 0;
    c->step_was_down = down ? 1 : 0;
    c->load_before = c->load;
    c->load_predicted = predict(c, c->load, c->scale, to);
    c->scale = to;
    c->headroom_s = 0.0;
    c->reason_s = now;
}

}  // namespace dynres_shared
