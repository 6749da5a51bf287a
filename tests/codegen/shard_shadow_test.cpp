// Shadow comparison with PSX_OVERLAY_DIFF=1: the interpreter runs each call (its result stands) and
// the shard runs on a copy against the recorded accesses.
#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_state.h"
#include "psx/cycle_clock.h"
#include "shard_fixture.h"

namespace {

class ShadowDiff : public shardtest::Machine {
protected:
    shardtest::Cache cache;
    // Reads the miss counters afresh and returns the one for calls outside the kernel; reason
    // indexes 13 entries, so it must be 0 to 12.
    static uint64_t misses(int reason) {
        uint64_t outside[13], kernel[13];
        overlay_loader_get_miss_reasons(outside, kernel);
        return outside[reason];
    }
};

TEST_F(ShadowDiff, ACorrectShardIsComparedThirtyTwoTimesThenRunsNatively) {
    SHARD_CHILD("PSX_OVERLAY_DIFF=1");
    cache.add_overlay("gcc");
    init_loader(cache);
    place_overlay();
    // Forty calls cross the limit of 32 comparisons, so the result check covers both the shadowed
    // calls and the native ones. With a1 = 2 * i the function gives i + 4 * i + 7, for example 202
    // for i = 39.
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(call(i, 2 * i), 1) << i;
        EXPECT_EQ(cpu.gpr[2], i + 4 * i + 7) << i;
    }
    // The nonzero starting values of divergences and detail make the zero checks prove that the
    // summary wrote them.
    uint64_t comparisons = 0, divergences = 9, native = 0;
    uint32_t detail = 1;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &detail);
    EXPECT_EQ(comparisons, 32u);
    EXPECT_EQ(divergences, 0u);
    EXPECT_EQ(detail, 0u);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    // Shadowed calls do not count as native dispatches, which leaves 40 - 32 = 8.
    EXPECT_EQ(native, 8u);
    EXPECT_EQ(g_ovl.cand[0].diff_passes, 32u);
}

TEST_F(ShadowDiff, AShardThatAddsOneDivergesOnceAndNeverRunsAgain) {
    SHARD_CHILD("PSX_OVERLAY_DIFF=1");
    // WRONG=1 adds one to the shard's result in register 2 and leaves its timing alone, so the
    // register value is the difference to be found.
    cache.add_overlay("tcc", {"WRONG=1"});
    init_loader(cache);
    place_overlay();
    ASSERT_EQ(call(3, 4), 1);
    EXPECT_EQ(cpu.gpr[2], 3u + 8u + 7u);  // the interpreter's result stands
    uint64_t comparisons = 0, divergences = 0;
    uint32_t detail = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &detail);
    EXPECT_EQ(comparisons, 1u);
    EXPECT_EQ(divergences, 1u);
    EXPECT_EQ(detail, 0x00100000u);
    // One record holds both values of register 2: 19 from the shard and 18 from the interpreter.
    ASSERT_EQ(g_ovl.sdiv_n, 1);
    EXPECT_EQ(g_ovl.sdiv[0].kind, 2);
    EXPECT_EQ(g_ovl.sdiv[0].reg, 2);
    EXPECT_EQ(g_ovl.sdiv[0].reg_native, 3u + 8u + 8u);
    EXPECT_EQ(g_ovl.sdiv[0].reg_interp, 3u + 8u + 7u);
    // The divergence sets this mark on the candidate, and the calls below are then refused for
    // that reason.
    EXPECT_EQ(g_ovl.cand[0].device_touch, 1);

    // A return of 0 means the loader did not handle the call; each of the three refusals adds one
    // to the miss count, and the comparison count stays at 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(3, 4), 0);
    EXPECT_EQ(misses(kMissDeviceTouch), 3u);
    overlay_loader_get_shadow_summary(&comparisons, nullptr, nullptr);
    EXPECT_EQ(comparisons, 1u);
}

TEST_F(ShadowDiff, CyclesAgreeWhileTheInterpreterBatchesThem) {
    SHARD_CHILD("PSX_OVERLAY_DIFF=1");
    cache.add_overlay("gcc");
    init_loader(cache);
    place_overlay();
    psx_next_service_cycle = psx_cycle_count + 1000000;  // the interpreter batches its cycles
    const uint64_t before = psx_get_cycle_count();
    ASSERT_EQ(call(1, 2), 1);
    const uint64_t elapsed = psx_get_cycle_count() - before;
    uint64_t comparisons = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
    EXPECT_EQ(comparisons, 1u);
    EXPECT_EQ(divergences, 0u);
    // Only a lower bound here, since the first call also pays for filling the instruction cache.
    EXPECT_GT(elapsed, 0u);
    // The second call runs from the warm instruction cache: four cycles, as the interpreter counts.
    const uint64_t again = psx_get_cycle_count();
    ASSERT_EQ(call(1, 2), 1);
    // The function has four instructions, at one cycle each with no load credit to pay for them. A
    // total of 4, not 8, also shows that the shadow run on the copy adds no cycles to the guest's
    // clock.
    EXPECT_EQ(psx_get_cycle_count() - again, 4u);
}

}  // namespace
