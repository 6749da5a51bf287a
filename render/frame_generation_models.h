// Frame-generation planning and safety: how many in-between frames a real frame gets, when they are
// shown, and the breaker, cost model and ceiling that stop generation when it costs too much. Pure
// functions over plain records: the caller passes every time (seconds, or nanoseconds where named).
#pragma once

#include <cstdint>

struct FgBreaker {
    double blocked_until;
    double backoff;
    double last_block_end;
    double base_backoff;
    double max_backoff;
    double retrip_window;
    uint32_t trips;
    const char* last_reason;
};

struct FgCostModel {
    double average;
    uint32_t samples;
    uint32_t cold_skipped;
    uint32_t probes;
    int32_t cold_left;
    int32_t probing;
    double over_since;
    double probe_start;
    double hold;
    double hold_base;
    double hold_max;
    int32_t clip;
};

struct FgCeiling {
    int32_t current;
    int32_t maximum;
    double last_step;
    double step_interval;
};

struct FgPacer {
    double next_due;
    int32_t started;
};

int fg_slots(double interval_s, double display_hz);
double fg_plan_hz(double interval_s, double display_hz);
int fg_plan(double interval_s, double plan_hz, double real_cost_s, double gen_cost_s, double budget_fraction,
            int max_generated);
double fg_step_s(double interval_s, double display_hz, int generated);
uint64_t fg_next_due(uint64_t prev_due_ns, uint64_t now_ns, uint64_t step_ns);
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t flip_ns);

void fg_breaker_init(FgBreaker* breaker, double base_s, double max_s, double window_s);
double fg_breaker_trip(FgBreaker* breaker, double now_s, const char* reason);
int fg_breaker_open(const FgBreaker* breaker, double now_s);

void fg_cost_init(FgCostModel* model, double hold_base_s, double hold_max_s);
void fg_cost_cold(FgCostModel* model, int n);
double fg_cost_add(FgCostModel* model, double cost_s, double budget_s);
double fg_cost_estimate(FgCostModel* model, double now_s, double budget_s);

void fg_ceiling_init(FgCeiling* ceiling, int maximum, double step_interval_s);
void fg_ceiling_trip(FgCeiling* ceiling, int failed_count, double now_s);
int fg_ceiling_get(FgCeiling* ceiling, double now_s);

// 1 when the guest frame boundary at now came later than period + tolerance after the previous one.
int fg_pace_note(FgPacer* pacer, double now_s, double period_s, double tolerance_s);
