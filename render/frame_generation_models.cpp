/*
 * Works out how many in-between frames fit between two real frames and when they are due, and
 * holds generation back after failures or high cost. The planning functions depend on their
 * arguments alone, while the breaker, cost model, ceiling and pacer keep state in a record the
 * caller passes in. Breaker, cost model and ceiling need their init call first, and one record's
 * times must share a clock. A cost estimate of 0 means unknown, which fg_plan answers with one
 * frame at most.
 */
#include "render/frame_generation_models.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kUnset = -1e30;
constexpr int kMaxSlots = 64;
constexpr double kSlotCover = 0.985;

// Smallest number of display refreshes that covers 98.5 % of the interval, 64 at most.
int slot_search(double interval_s, double display_hz) {
    // At 60 Hz an interval of 33.4 ms is 2.004 refreshes; two cover 99.8 % of it, so the result is
    // 2, not 3.
    const double refresh_share = 1.0 / (interval_s * display_hz);
    for (int i = 1; i < kMaxSlots; i++)
        if (double(i) * refresh_share >= kSlotCover) return i;
    return kMaxSlots;
}
}  // namespace

int fg_slots(double interval_s, double display_hz) {
    if (!(interval_s > 0.0) || !(display_hz > 0.0)) return 0;
    return slot_search(interval_s, display_hz);
}

double fg_plan_hz(double interval_s, double display_hz) {
    if (!(interval_s > 0.0) || !(display_hz > 0.0)) return display_hz;
    return double(slot_search(interval_s, display_hz)) / interval_s;
}

int fg_plan(double interval_s, double plan_hz, double real_cost_s, double gen_cost_s, double budget_fraction,
            int max_generated) {
    if (!(interval_s > 0.0) || !(plan_hz > 0.0) || max_generated <= 0) return 0;
    const double slots_d = std::floor(plan_hz * interval_s + 0.5);
    if (!(slots_d > 1.0)) return 0;
    const int slots = slots_d > 1e9 ? 1000000000 : int(slots_d);
    const double frame_budget = interval_s * budget_fraction;
    const double room = frame_budget - (real_cost_s > 0.0 ? real_cost_s : 0.0);
    if (!(room > 0.0)) return 0;
    if (!(gen_cost_s > 0.0)) return room >= frame_budget / 3.0 ? 1 : 0;
    const double n_d = std::floor(room / gen_cost_s);
    // One slot belongs to the real frame. Four slots, 20 ms of room and 8 ms per generated frame
    // give min(2, 3) = 2.
    const int cap = std::min(slots - 1, max_generated);
    if (n_d >= double(cap)) return cap;
    return n_d > 0.0 ? int(n_d) : 0;
}

double fg_step_s(double interval_s, double display_hz, int generated) {
    if (display_hz > 0.0) return 1.0 / display_hz;
    if (generated <= 0) return interval_s > 0.0 ? interval_s : 0.0;
    if (!(interval_s > 0.0)) return 0.0;
    return interval_s / double(generated + 1);
}

uint64_t fg_next_due(uint64_t prev_due_ns, uint64_t now_ns, uint64_t step_ns) {
    // Stays on the old grid when less than half a step late: with step 16 and a due time of 100,
    // now 105 gives 116, but now 110 gives 126.
    if (prev_due_ns != 0 && prev_due_ns <= now_ns && now_ns - prev_due_ns < step_ns / 2) return prev_due_ns + step_ns;
    return now_ns + step_ns;
}

double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t flip_ns) {
    if (flip_ns == 0) return 0.0;
    const double x = (double(elapsed_ns) + double(step_ns)) / double(flip_ns);
    // A phase this close to the next real frame, or past it, is reported as 0.
    return x < kSlotCover ? x : 0.0;
}

void fg_breaker_init(FgBreaker* b, double base_s, double max_s, double window_s) {
    *b = FgBreaker{kUnset, 0.0, kUnset, base_s, max_s, window_s, 0, nullptr};
}

double fg_breaker_trip(FgBreaker* b, double now_s, const char* reason) {
    b->trips++;
    b->last_reason = reason;
    // A trip during a block is counted but does not lengthen it.
    if (now_s < b->blocked_until) return b->blocked_until;
    // A trip within retrip_window of the last block's end doubles the backoff up to max_backoff; a
    // later one starts from the base again.
    if (b->backoff > 0.0 && now_s - b->last_block_end <= b->retrip_window)
        b->backoff = std::min(2.0 * b->backoff, b->max_backoff);
    else
        b->backoff = b->base_backoff;
    b->blocked_until = b->last_block_end = now_s + b->backoff;
    return b->backoff;
}

// 1 means no block is running; the result is 0 until blocked_until is reached.
int fg_breaker_open(const FgBreaker* b, double now_s) { return now_s >= b->blocked_until ? 1 : 0; }

void fg_cost_init(FgCostModel* m, double hold_base_s, double hold_max_s) {
    *m = FgCostModel{};
    m->over_since = -1.0;
    m->hold = m->hold_base = hold_base_s;
    m->hold_max = hold_max_s;
}

void fg_cost_cold(FgCostModel* m, int n) { m->cold_left = std::max(m->cold_left, int32_t(n)); }

double fg_cost_add(FgCostModel* m, double cost_s, double budget_s) {
    if (!(cost_s > 0.0)) return 0.0;
    if (m->cold_left > 0) {
        m->cold_skipped++;
        m->cold_left--;
        return 0.0;
    }
    m->samples++;
    // A probe's sample replaces the average, so one cheap frame clears an old high cost; one over
    // budget doubles the hold, up to hold_max.
    if (m->probing) {
        m->probing = 0;
        m->average = cost_s;
        if (budget_s <= 0.0) {
            m->hold = m->hold_base;
            m->over_since = -1.0;
        } else if (cost_s > budget_s) {
            const double old_hold = m->hold;
            m->hold = std::min(2.0 * m->hold, m->hold_max);
            return 2.0 * old_hold;
        } else {
            m->hold = m->hold_base;
            m->over_since = -1.0;
        }
        return 0.0;
    }
    if (m->average > 0.0) {
        // With clip set, an average of 2 ms and a sample of 20 ms give 3.2 ms instead of 5.6.
        const double s = m->clip ? std::min(cost_s, 4.0 * m->average) : cost_s;
        m->average = 0.8 * m->average + 0.2 * s;
    } else {
        m->average = cost_s;
    }
    if (budget_s <= 0.0 || m->average <= budget_s) m->over_since = -1.0;
    return 0.0;
}

double fg_cost_estimate(FgCostModel* m, double now_s, double budget_s) {
    if (!(m->average > 0.0)) return 0.0;
    if (m->probing) {
        if (now_s - m->probe_start < m->hold) return m->average;
        m->probing = 0;
        m->over_since = now_s;
    }
    if (budget_s > 0.0 && m->average > budget_s) {
        if (m->over_since < 0.0) {
            m->over_since = now_s;
            return m->average;
        }
        // After a whole hold over budget, 0 is returned once so that a new frame can be tried and
        // measured.
        if (now_s - m->over_since >= m->hold) {
            m->probes++;
            m->probing = 1;
            m->over_since = m->probe_start = now_s;
            return 0.0;
        }
        return m->average;
    }
    m->over_since = -1.0;
    return m->average;
}

void fg_ceiling_init(FgCeiling* c, int maximum, double step_interval_s) {
    *c = FgCeiling{maximum, maximum, kUnset, step_interval_s};
}

void fg_ceiling_trip(FgCeiling* c, int failed_count, double now_s) {
    if (failed_count <= 0) return;
    // One below the failed count, but at least 1, and a trip never raises it: 4 allows 3, 1 allows
    // 1.
    c->current = std::min(c->current, std::max(failed_count, 2) - 1);
    c->last_step = now_s;
}

int fg_ceiling_get(FgCeiling* c, double now_s) {
    while (c->current < c->maximum && now_s - c->last_step >= c->step_interval) {
        c->current++;
        // Advancing by whole steps keeps the remainder: lowered at 100 s with a 10 s step, a call
        // at 125 s raises the ceiling twice and leaves last_step at 120 s.
        c->last_step = c->last_step < -1e29 ? now_s : c->last_step + c->step_interval;
    }
    return c->current;
}

int fg_pace_note(FgPacer* p, double now_s, double period_s, double tolerance_s) {
    if (!(period_s > 0.0)) return 0;
    if (!p->started) {
        p->started = 1;
        p->next_due = now_s + period_s;
        return 0;
    }
    // A late frame restarts the grid from now, so one long frame is not reported again by the
    // next.
    if (now_s > p->next_due + tolerance_s) {
        p->next_due = now_s + period_s;
        return 1;
    }
    if (now_s < p->next_due - period_s)
        p->next_due = now_s + period_s;
    else
        p->next_due += period_s;
    return 0;
}
