// In-between generations of render passes: which phases of the next guest interval to render, the
// time budget and the measured cost of one pass, which generation images to show at a present, and
// which slot of the generation ring to write or drop. Pure: the OpenGL side owns every record.
// Times are performance-counter ticks; phases are fractions of the guest interval times 65536.
#pragma once

#include <cstdint>

struct RenderPassPlan {
    double first_present;     // first display present the plan may serve
    double present_interval;  // time between presents, above 0
    double interval_start;    // guest frame the interval starts at
    double interval_length;   // length of the guest interval, above 0
    double cost;              // estimated cost of one pass, 0 when unknown
    double budget;            // time available for passes; negative means unlimited
    uint32_t max_passes;      // 0 plans nothing
};

struct RenderPassCostModel {
    double estimate;
    double warm[3];  // the first three samples after a (re)start
    uint32_t warm_count;
    uint32_t skipped;  // samples discarded in a row after GL allocations changed
    uint32_t plans_since_sample;
    uint32_t rewarm_period;  // 0 means 30
    double rewarm_reference;
};

// Phases written (0 on invalid input); candidates receives how many would fit without budget or limit.
int render_pass_plan_phases(const RenderPassPlan* plan, uint32_t* phases, uint32_t* candidates);
double render_pass_budget(double idle, double passes, double interval, double fraction);

void render_pass_cost_add(RenderPassCostModel* model, double sample, int allocations_changed);
double render_pass_cost_estimate(const RenderPassCostModel* model);
// 1 when a re-warm starts: the caller plans again without a cost.
int render_pass_cost_note_plan(RenderPassCostModel* model);
double render_pass_ema(double old_value, double sample);

// The images around a present: lower and upper slot indexes and the weight of upper; 1 after choosing.
int render_pass_select(const uint32_t* phases, uint32_t count, double position, int* lower, int* upper, float* weight);
// As render_pass_select, but 0 for a position beyond 4 intervals.
int render_pass_gen_select(const uint32_t* phases, uint32_t count, double position, int* lower, int* upper,
                           float* weight);
// Hold mode shows the older image unblended.
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double position, int hold, int* lower,
                                int* upper, float* weight);

// Slot indexes of the ring, -1 when none.
int render_pass_generation_oldest(uint32_t mask, const uint64_t* seq, uint32_t count);
int render_pass_generation_write(int current, uint32_t busy, const uint64_t* seq, uint32_t count);
// 1 when a generation recorded at display origin (gen_x, gen_y) with parameters a, b, c belongs to
// the frame now displayed.
int render_pass_gen_flip_matches(int flip_shown, int gen_x, int gen_y, int gen_a, int gen_b, int gen_c, int cur_x,
                                 int cur_y, int cur_a, int cur_b, int cur_c);
