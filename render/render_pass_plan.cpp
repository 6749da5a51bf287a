// The planner behind in-between generations: phases, budget, cost model, selection and ring slots.
#include "render/render_pass_plan.h"

#include <algorithm>
#include <cmath>

namespace {

// Decides how many in-between images to render for a guest interval and, later, which of them to
// show. Measured pass times become an estimate in the cost model; that estimate and a time budget
// are inputs of render_pass_plan_phases, which writes ascending phases. The select functions
// search such a list at present time, and the generation functions choose ring slots by sequence
// number. Nothing is kept here between calls: the cost model belongs to the caller and changes
// only through render_pass_cost_add and render_pass_cost_note_plan.
constexpr double kMinPhase = 1.0 / 64.0;
constexpr uint32_t kMaxKept = 64;
constexpr uint32_t kMaxRendered = 16;
constexpr double kSnap = 1.0 / 256.0;
constexpr uint32_t kDefaultRewarmPeriod = 30;

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

uint32_t phase_q16(double phase) {
    // Rounds to nearest and stays within 1..65535, so a phase never equals either end of the
    // interval: 0.5 gives 32768.
    const double q = std::floor(phase * 65536.0 + 0.5);
    return q < 1.0 ? 1u : (q > 65535.0 ? 65535u : uint32_t(q));
}

}  // namespace

int render_pass_plan_phases(const RenderPassPlan* plan, uint32_t* phases, uint32_t* candidates) {
    if (candidates) *candidates = 0;
    if (!plan || !phases || plan->max_passes == 0) return 0;
    const RenderPassPlan& p = *plan;
    // The negated comparisons also reject NaN, which would pass a plain test for <= 0.
    if (!(p.interval_length > 0.0) || !std::isfinite(p.interval_length) || !(p.present_interval > 0.0) ||
        !std::isfinite(p.present_interval) || !std::isfinite(p.first_present) || !std::isfinite(p.interval_start))
        return 0;
    const double end = p.interval_start + p.interval_length;
    double t = p.first_present;
    // Steps in whole presents to the first one strictly after the start: first 10, spacing 4 and
    // start 18 give 10 + 3 * 4 = 22, not 18.
    if (t <= p.interval_start)
        t = p.first_present + (std::floor((p.interval_start - p.first_present) / p.present_interval) + 1.0) *
                                  p.present_interval;
    if (t >= end) return 0;

    double kept[kMaxKept];
    uint32_t n = 0;
    for (; t < end && n < kMaxKept; t += p.present_interval) {
        const double phase = (t - p.interval_start) / p.interval_length;
        if (phase >= 1.0) break;
        // A present this close to the starting guest frame gets no in-between image and is not
        // counted as a candidate.
        if (phase < kMinPhase) continue;
        kept[n++] = phase;
    }
    if (n == 0) return 0;
    if (candidates) *candidates = n;

    // The caller's array needs room for the smaller of max_passes and 16 phases.
    uint32_t render = std::min({p.max_passes, kMaxRendered, n});
    if (p.budget >= 0.0) {
        if (p.cost > 0.0) {
            const double fit = std::floor(p.budget / p.cost);
            // The comparison is made in double, so a huge quotient is never converted to an
            // integer. Budget 10 at cost 4 allows 2 passes.
            if (fit < double(render)) render = fit > 0.0 ? uint32_t(fit) : 0u;
        } else {
            // With no known cost, a single pass is allowed if there is any budget at all; timing
            // it can supply the first sample.
            render = p.budget > 0.0 ? std::min(render, 1u) : 0u;
        }
    }
    if (render == 0) return 0;
    if (render == n) {
        for (uint32_t i = 0; i < n; i++) phases[i] = phase_q16(kept[i]);
        return int(n);
    }
    uint32_t written = 0;
    int previous = -1;
    for (uint32_t k = 0; k < render; k++) {
        // Takes the middle of each of render equal shares, spreading the passes over the interval:
        // 2 passes from 4 candidates use indexes 1 and 3.
        int index = int((double(k) + 0.5) * double(n) / double(render));
        if (index > int(n) - 1) index = int(n) - 1;
        if (index == previous) continue;
        phases[written++] = phase_q16(kept[index]);
        previous = index;
    }
    return int(written);
}

double render_pass_budget(double idle, double passes, double interval, double fraction) {
    if (!(interval > 0.0) || !(fraction > 0.0)) return 0.0;
    // Time spent on passes is added back to the idle time, since both could serve passes: idle 6,
    // passes 4 and fraction 0.5 give 5, capped at the interval.
    return std::min(interval, (std::max(passes, 0.0) + std::max(idle, 0.0)) * std::min(fraction, 1.0));
}

void render_pass_cost_add(RenderPassCostModel* model, double sample, int allocations_changed) {
    if (!model || !(sample >= 0.0) || !std::isfinite(sample)) return;
    RenderPassCostModel& m = *model;
    // At most eight such samples are dropped in a row; the ninth is accepted, so constant
    // reallocation cannot starve the model.
    if (allocations_changed && m.skipped < 8) {
        m.skipped++;
        return;
    }
    m.skipped = 0;
    m.plans_since_sample = 0;
    // After warm-up each sample moves the estimate by a quarter of the difference: 4 followed by 8
    // gives 5.
    if (m.warm_count >= 3) {
        m.estimate = m.estimate > 0.0 ? m.estimate * 0.75 + sample * 0.25 : sample;
        return;
    }
    m.warm[m.warm_count++] = sample;
    if (m.warm_count < 3) return;
    // The median of three keeps one outlier from setting the starting estimate.
    m.estimate = median3(m.warm[0], m.warm[1], m.warm[2]);
    if (m.rewarm_reference > 0.0) {
        // A re-warm that lowers the cost by a quarter or more restores the default period;
        // otherwise the wait grows through 60, 120, 240 and 480 to 960 plans. From a reference of
        // 4, a new estimate of 3 counts as lower.
        if (m.estimate <= 0.75 * m.rewarm_reference) {
            m.rewarm_period = 0;
        } else if (m.rewarm_period == 0) {
            m.rewarm_period = 60;
        } else {
            m.rewarm_period = m.rewarm_period >= 480 ? 960 : m.rewarm_period * 2;
        }
        m.rewarm_reference = 0.0;
    }
}

double render_pass_cost_estimate(const RenderPassCostModel* model) {
    // During warm-up this is 0, which the planner reads as an unknown cost.
    return model && model->warm_count >= 3 ? model->estimate : 0.0;
}

int render_pass_cost_note_plan(RenderPassCostModel* model) {
    if (!model || model->warm_count < 3) return 0;
    RenderPassCostModel& m = *model;
    m.plans_since_sample++;
    const uint32_t period = m.rewarm_period ? m.rewarm_period : kDefaultRewarmPeriod;
    // Accepted samples reset the counter, so this fires only after a run of plans without one. An
    // estimate above the budget plans no passes and would otherwise never be measured again.
    if (m.plans_since_sample < period) return 0;
    m.warm_count = 0;
    m.skipped = 0;
    m.plans_since_sample = 0;
    // The old estimate is kept for comparison once three new samples are in.
    m.rewarm_reference = m.estimate;
    return 1;
}

double render_pass_ema(double old_value, double sample) {
    if (!(sample >= 0.0) || !std::isfinite(sample)) return old_value;
    return old_value > 0.0 ? old_value * 0.75 + sample * 0.25 : sample;
}

int render_pass_select(const uint32_t* phases, uint32_t count, double position, int* lower, int* upper,
                       float* weight) {
    if (!phases || count == 0 || !lower || !upper || !weight) return 0;
    const double at = position * 65536.0;
    *weight = 0.0f;
    // A position at or before the first phase, or NaN, shows the first image alone.
    if (!(at > double(phases[0]))) {
        *lower = *upper = 0;
        return 1;
    }
    uint32_t i = 0;
    while (i + 1 < count && at >= double(phases[i + 1])) i++;
    if (i + 1 >= count) {
        *lower = *upper = int(count - 1);
        return 1;
    }
    // The search leaves the position at or above phase i and below phase i + 1, so the divisor is
    // above zero. Phases 16384 and 49152 at position 0.5 give weight 0.5.
    const double w = (at - double(phases[i])) / (double(phases[i + 1]) - double(phases[i]));
    // Within 1/256 of either image that image is shown alone, without a blend.
    if (w <= kSnap) {
        *lower = *upper = int(i);
    } else if (w >= 1.0 - kSnap) {
        *lower = *upper = int(i + 1);
    } else {
        *lower = int(i);
        *upper = int(i + 1);
        *weight = float(w);
    }
    return 1;
}

int render_pass_gen_select(const uint32_t* phases, uint32_t count, double position, int* lower, int* upper,
                           float* weight) {
    if (position > 4.0) return 0;
    return render_pass_select(phases, count, position, lower, upper, weight);
}

int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double position, int hold, int* lower,
                                int* upper, float* weight) {
    if (!render_pass_gen_select(phases, count, position, lower, upper, weight)) return 0;
    // Snapping has already happened, so hold shows the newer image once the position is within
    // 1/256 of it.
    if (hold) {
        *upper = *lower;
        *weight = 0.0f;
    }
    return 1;
}

int render_pass_generation_oldest(uint32_t mask, const uint64_t* seq, uint32_t count) {
    if (!seq) return -1;
    int best = -1;
    for (uint32_t i = 0; i < count && i < 32; i++)
        if ((mask >> i & 1u) && (best < 0 || seq[i] < seq[best])) best = int(i);
    return best;
}

int render_pass_generation_write(int current, uint32_t busy, const uint64_t* seq, uint32_t count) {
    if (!seq || count == 0) return -1;
    const uint32_t n = std::min(count, 32u);
    // A free slot is preferred; only when all others are busy is the busy one with the lowest
    // sequence number returned. The current slot is never chosen, so a ring holding nothing else
    // gives -1.
    for (uint32_t i = 0; i < n; i++)
        if (int(i) != current && !(busy >> i & 1u)) return int(i);
    int best = -1;
    for (uint32_t i = 0; i < n; i++)
        if (int(i) != current && (best < 0 || seq[i] < seq[best])) best = int(i);
    return best;
}

int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_a, int gen_b, int gen_c, int cur_x,
                                 int cur_y, int cur_a, int cur_b, int cur_c) {
    if (gen_a != cur_a || gen_b != cur_b || gen_c != cur_c) return 0;
    const bool same_origin = gen_x == cur_x && gen_y == cur_y;
    // Value 0 needs equal origins and 1 needs different ones; other values never match.
    return (same_origin && flip_shown == 0) || (!same_origin && flip_shown == 1) ? 1 : 0;
}
