// The in-between planner: phases for a guest interval, budget, cost model, selection and ring slots.
#include "render/render_pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/opengl_pass_generations.h"

namespace {

// Field order, as the table below shows: first present, present interval, guest start, guest
// interval, cost, budget, pass limit. Presents fall at 250, 500 and 750 inside an interval of
// 1000, giving phases 16384, 32768 and 49152 in units of 1/65536; the present at 0 gives none. A
// budget of -1 sets no limit.
RenderPassPlan quarter_plan(double cost, double budget) {
    return RenderPassPlan{0.0, 250.0, 0.0, 1000.0, cost, budget, 16};
}

// A count of zero or below becomes an empty vector, since a negative one would form an invalid
// iterator range.
std::vector<uint32_t> plan(const RenderPassPlan& p, uint32_t* candidates = nullptr) {
    uint32_t phases[64] = {};
    const int n = render_pass_plan_phases(&p, phases, candidates);
    return std::vector<uint32_t>(phases, phases + (n > 0 ? n : 0));
}

TEST(RenderPassPlan, PhasesFollowPresentsBudgetAndCost) {
    // Budget over cost gives the pass count: 500 / 200 allows two, spread to the outer candidates.
    // With unknown cost (0) a small positive budget still allows one pass, the middle candidate,
    // while budget 0 allows none. In the phase 0.01 row presents fall at 10 and 510: the first is
    // too near the start to count, and 510 / 1000 * 65536 = 33423.36 is cut to 33423.
    struct Case {
        const char* name;
        RenderPassPlan plan;
        std::vector<uint32_t> want;
        uint32_t candidates;
    } cases[] = {
        {"every present fits", quarter_plan(0, -1), {16384, 32768, 49152}, 3},
        {"budget 500 at cost 200", quarter_plan(200, 500), {16384, 49152}, 3},
        {"budget 0 unknown cost", quarter_plan(0, 0), {}, 3},
        {"budget 0.1 unknown cost", quarter_plan(0, 0.1), {32768}, 3},
        {"max passes 1", {0, 250, 0, 1000, 0, -1, 1}, {32768}, 3},
        {"max passes 0", {0, 250, 0, 1000, 0, -1, 0}, {}, 0},
        {"first present long before", {-10000, 250, 0, 1000, 0, -1, 16}, {16384, 32768, 49152}, 3},
        {"first present after the end", {1000, 250, 0, 1000, 0, -1, 16}, {}, 0},
        {"phase 0.01 never planned", {10, 500, 0, 1000, 0, -1, 16}, {33423}, 1},
        {"zero interval", {0, 250, 0, 0, 0, -1, 16}, {}, 0},
        {"infinite present interval", {0, INFINITY, 0, 1000, 0, -1, 16}, {}, 0},
        {"nan start", {0, 250, NAN, 1000, 0, -1, 16}, {}, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a call that leaves the count unwritten fails even
        // where 0 is wanted.
        uint32_t candidates = 99;
        EXPECT_EQ(plan(c.plan, &candidates), c.want) << c.name;
        EXPECT_EQ(candidates, c.candidates) << c.name;
    }
    uint32_t phases[4];
    EXPECT_EQ(render_pass_plan_phases(nullptr, phases, nullptr), 0);
    const RenderPassPlan p = quarter_plan(0, -1);
    EXPECT_EQ(render_pass_plan_phases(&p, nullptr, nullptr), 0);
}

TEST(RenderPassPlan, SixteenPassesAtMostPickedEvenly) {
    // 64 presents in one interval: 63 candidates after the one at the start, 16 spread over them.
    const RenderPassPlan p{0, 1, 0, 64, 0, -1, 32};
    uint32_t candidates = 0;
    const std::vector<uint32_t> got = plan(p, &candidates);
    EXPECT_EQ(candidates, 63u);
    ASSERT_EQ(got.size(), 16u);
    // Strictly rising phases also prove that the even spread picks no candidate twice.
    for (size_t i = 1; i < got.size(); i++) EXPECT_LT(got[i - 1], got[i]);
}

TEST(RenderPassPlan, Budget) {
    // The results fit the sum of the first two arguments times the last, held between 0 and the
    // third: (10 + 5) * 0.8 = 12, while (100 + 100) * 2 = 400 is cut to 100.
    EXPECT_EQ(render_pass_budget(10, 5, 100, 0.8), 12.0);
    EXPECT_EQ(render_pass_budget(-10, -5, 100, 0.8), 0.0);
    EXPECT_EQ(render_pass_budget(100, 100, 100, 2.0), 100.0);
    EXPECT_EQ(render_pass_budget(10, 5, 0, 0.8), 0.0);
    EXPECT_EQ(render_pass_budget(10, 5, 100, 0), 0.0);
}

TEST(RenderPassPlan, CostModelWarmsOnMedianThenAverages) {
    RenderPassCostModel m{};
    render_pass_cost_add(&m, 3, 0);
    render_pass_cost_add(&m, 9, 0);
    // Two samples are not enough: the estimate stays 0, meaning unknown, until the third gives the
    // median of 3, 9 and 4.
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    render_pass_cost_add(&m, 4, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 4.0);
    render_pass_cost_add(&m, 8, 0);
    // Once warm, a sample moves the estimate by a quarter of the difference: 4 + (8 - 4) / 4 = 5.
    EXPECT_EQ(render_pass_cost_estimate(&m), 5.0);
    render_pass_cost_add(&m, -1, 0);
    render_pass_cost_add(&m, NAN, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 5.0);
    // Samples taken while GL objects were made are dropped, up to eight in a row.
    for (int i = 0; i < 8; i++) render_pass_cost_add(&m, 1000, 1);
    EXPECT_EQ(m.skipped, 8u);
    EXPECT_EQ(render_pass_cost_estimate(&m), 5.0);
    // The ninth flagged sample in a row is taken after all, so constant object creation cannot
    // freeze the estimate: 5 + (9 - 5) / 4 = 6. Taking it also resets the skip count.
    render_pass_cost_add(&m, 9, 1);
    EXPECT_EQ(render_pass_cost_estimate(&m), 6.0);
    EXPECT_EQ(m.skipped, 0u);
}

TEST(RenderPassPlan, CostModelRewarms) {
    RenderPassCostModel m{};
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0);  // cold: no count
    for (double s : {4.0, 4.0, 4.0}) render_pass_cost_add(&m, s, 0);
    // Counting starts once the model is warm, so the cold call above is not among the thirty plans
    // that lead to the first rewarm.
    for (int i = 0; i < 29; i++) EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
    // The old estimate is kept as the reference for the next warm-up while the estimate itself
    // returns to unknown. The reference goes back to 0 once the comparison is done.
    EXPECT_EQ(m.rewarm_reference, 4.0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    // The same cost again: the next check waits 60 plans, then doubles.
    for (double s : {4.0, 4.0, 4.0}) render_pass_cost_add(&m, s, 0);
    EXPECT_EQ(m.rewarm_period, 60u);
    EXPECT_EQ(m.rewarm_reference, 0.0);
    // The last of these sixty plans must trigger the rewarm; otherwise the three samples would
    // only be averaged in and the period would stay at 60.
    for (int i = 0; i < 60; i++) render_pass_cost_note_plan(&m);
    for (double s : {4.0, 4.0, 4.0}) render_pass_cost_add(&m, s, 0);
    EXPECT_EQ(m.rewarm_period, 120u);
    // A much cheaper pass checks again soon.
    for (int i = 0; i < 120; i++) render_pass_cost_note_plan(&m);
    for (double s : {1.0, 1.0, 1.0}) render_pass_cost_add(&m, s, 0);
    EXPECT_EQ(m.rewarm_period, 0u);
    // Sets by hand the state a rewarm leaves, a reference and an empty warm-up, so that the
    // doubling from 480 is reached without running hundreds of plans.
    m.rewarm_period = 480;
    m.rewarm_reference = 1.0;
    m.warm_count = 0;
    for (double s : {1.0, 1.0, 1.0}) render_pass_cost_add(&m, s, 0);
    EXPECT_EQ(m.rewarm_period, 960u);
}

TEST(RenderPassPlan, Ema) {
    EXPECT_EQ(render_pass_ema(0, 8), 8.0);
    // Same quarter step as the cost model: 4 + (8 - 4) / 4 = 5. A previous value of 0 means no
    // history, so the first sample is taken whole; negative and infinite samples leave the average
    // alone.
    EXPECT_EQ(render_pass_ema(4, 8), 5.0);
    EXPECT_EQ(render_pass_ema(4, -1), 4.0);
    EXPECT_EQ(render_pass_ema(4, INFINITY), 4.0);
}

TEST(RenderPassPlan, Selection) {
    // Positions are fractions of the interval, so these phases lie at 0.25 and 0.75. Position 0.5
    // is halfway and blends both; 0.251 and 0.749 are so close to one image that it is shown alone
    // with weight 0. Positions outside the pair take the nearest end.
    const uint32_t two[] = {16384, 49152};
    const uint32_t gen[] = {0, 16384, 32768, 49152};
    struct Case {
        const uint32_t* phases;
        uint32_t count;
        double position;
        // With hold set, the lower image is shown unblended: 0.375 lies halfway between slots 1
        // and 2, yet both indices are 1.
        int hold, lower, upper;
        float weight;
    } cases[] = {
        {two, 2, 0.5, 0, 0, 1, 0.5f},   {two, 2, 0.251, 0, 0, 0, 0.0f}, {two, 2, 0.749, 0, 1, 1, 0.0f},
        {two, 2, 0.1, 0, 0, 0, 0.0f},   {two, 2, 0.9, 0, 1, 1, 0.0f},   {gen, 4, 0.375, 0, 1, 2, 0.5f},
        {gen, 4, 0.375, 1, 1, 1, 0.0f}, {gen, 4, 1.02, 0, 3, 3, 0.0f},  {gen, 4, 0.0, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        int lower = -1, upper = -1;
        float weight = -1;
        ASSERT_EQ(render_pass_gen_select_mode(c.phases, c.count, c.position, c.hold, &lower, &upper, &weight), 1)
            << c.position;
        EXPECT_EQ(lower, c.lower) << c.position;
        EXPECT_EQ(upper, c.upper) << c.position;
        EXPECT_FLOAT_EQ(weight, c.weight) << c.position;
    }
    int lower, upper;
    float weight;
    // The two selectors differ far past the interval: at 4.5 this one refuses, while the plain one
    // stays on the last image. A slight overrun such as 1.02 is accepted above.
    EXPECT_EQ(render_pass_gen_select(gen, 4, 4.5, &lower, &upper, &weight), 0);
    EXPECT_EQ(render_pass_select(gen, 4, 4.5, &lower, &upper, &weight), 1);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(render_pass_select(gen, 0, 0.5, &lower, &upper, &weight), 0);
    EXPECT_EQ(render_pass_select(nullptr, 2, 0.5, &lower, &upper, &weight), 0);
}

TEST(RenderPassPlan, RingSlots) {
    const uint64_t seq[] = {7, 5, 3, 4};
    // Slot 0 is excluded by the first argument and the mask marks slots 1 and 2 as occupied, which
    // leaves slot 3 free. With slot 3 occupied too, the lowest sequence outside slot 0 is
    // overwritten: slot 2, with 3.
    EXPECT_EQ(render_pass_generation_write(0, 0b0110, seq, 4), 3);
    EXPECT_EQ(render_pass_generation_write(0, 0b1110, seq, 4), 2);
    EXPECT_EQ(render_pass_generation_write(-1, 0, seq, 4), 0);
    // The only slot is the excluded one, so there is nowhere to write.
    EXPECT_EQ(render_pass_generation_write(0, 0, seq, 1), -1);
    EXPECT_EQ(render_pass_generation_write(0, 0, seq, 0), -1);
    // Slot 2 holds the lowest sequence but is not in the mask, so slot 3 with 4 wins.
    EXPECT_EQ(render_pass_generation_oldest(0b1011, seq, 4), 3);
    EXPECT_EQ(render_pass_generation_oldest(0, seq, 4), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b1111, seq, 0), -1);
    const uint64_t ties[] = {2, 2, 2};
    EXPECT_EQ(render_pass_generation_oldest(0b110, ties, 3), 1);
}

TEST(RenderPassPlan, FlipMatch) {
    // Same origin matches a flip not yet shown; a moved origin matches one already shown.
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 2, 3, 0, 0, 1, 2, 3), 1);
    // The first argument says whether the flip was already shown, and it reverses what the origin
    // comparison must give.
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 1, 2, 3, 0, 0, 1, 2, 3), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, 0, 0, 1, 2, 3, 0, 240, 1, 2, 3), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 2, 3, 0, 240, 1, 2, 3), 0);
    // The values after the origin must agree as well, whatever the origin says.
    EXPECT_EQ(render_pass_gen_flip_matches(0, 0, 0, 1, 2, 3, 0, 0, 1, 2, 4), 0);
}

}  // namespace

namespace {

TEST(GlPassGenerations, SlotCapBudgetAndPhaseOrder) {
    EXPECT_EQ(gl_pass_generation_cap(4096, 2048), 2u);
    EXPECT_EQ(gl_pass_generation_cap(1024, 512), 17u);
    EXPECT_EQ(gl_pass_generation_cap(0, 0), 17u);
    struct Budget {
        // 5 and 100 are accepted as they are; a number outside the range falls back to 80 instead
        // of being clamped, and so does one with trailing text.
        const char* value;
        int percent;
    } budgets[] = {{"3", 80}, {"101", 80}, {"5", 5}, {"100", 100}, {"50x", 80}, {"", 80}, {nullptr, 80}};
    for (const Budget& b : budgets)
        EXPECT_EQ(gl_pass_budget_percent(b.value), b.percent) << (b.value ? b.value : "null");
    uint32_t phases[17] = {0};
    uint32_t images = 1;
    const uint32_t added[] = {40000, 20000, 60000, 20000};
    const uint32_t at[] = {1, 1, 3, 2};
    // The count passed is the one before the insertion. An equal phase goes after the one already
    // there, so the second 20000 lands at index 2 and moves 40000 and 60000 up.
    for (int i = 0; i < 4; i++) EXPECT_EQ(gl_pass_insert_phase(phases, images++, added[i]), at[i]);
    const uint32_t want[] = {0, 20000, 20000, 40000, 60000};
    for (int i = 0; i < 5; i++) EXPECT_EQ(phases[i], want[i]);
}

}  // namespace
