// The real program boots our GPU drawing and DMA timing programs from a disc; the debug port reads what they
// measured with the busy bits and the root counters. With PSX_CONSOLE_TIMING=1 the figures are
// the console's; without it drawing and DMA take the runtime's own (no) time.
#include <gtest/gtest.h>

#include <cstdio>

#include "guest_mailbox_run.h"
#include "tests/runtime/accuracy/console_draw_dma_figures.h"

namespace {

constexpr const char* kConsole = "PSX_CONSOLE_TIMING=1";

testsupport::MailboxRun run(const char* guest, bool console, size_t results) {
    testsupport::MailboxGuest g{guest, {}};
    if (console) g.env.push_back(kConsole);
    auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    EXPECT_EQ(r.results.size(), results) << r.output;
    if (r.results.size() != results) r.results.assign(results, 0xFFFFFFFFu);
    return r;
}

template <size_t N>
void expect_figures(const testsupport::MailboxRun& r, const console_figures::Figure (&table)[N]) {
    for (const console_figures::Figure& f : table) {
        const uint32_t v = r.results[f.result];
        std::printf("console timing, real program: %s: %u\n", f.what, v);
        EXPECT_GE(v, f.low()) << f.what;
        EXPECT_LE(v, f.high()) << f.what;
    }
}

TEST(ConsoleTimingRun, DrawsKeepTheReadyBitsClearForTheConsolesTime) {
    const auto r = run("gpu_draw_time_hold", true, 9);
    EXPECT_EQ(r.results[0], 3u) << "GPUSTAT bits 26 and 28 are 0 right after a 128x128 fill written to GP0";
    EXPECT_GT(r.results[1], 1000u) << "cycles until the fill ends";
    EXPECT_LT(r.results[1], 4000u) << "cycles until the fill ends";
    EXPECT_EQ(r.results[2], 3u) << "the same right after the fill sent by DMA";
    expect_figures(r, console_figures::kDrawHBlanks);
}

TEST(ConsoleTimingRun, DrawingTakesNoTimeOnTheRuntimesOwnTiming) {
    const auto r = run("gpu_draw_time_hold", false, 9);
    EXPECT_EQ(r.results[0], 0u) << "the ready bits stay set after a fill";
    EXPECT_EQ(r.results[2], 0u) << "and after a fill sent by DMA";
    EXPECT_LT(r.results[3], 200u) << "400 fills end within a few lines";
}

TEST(ConsoleTimingRun, GpuDmaTakesTheConsolesTime) {
    const auto r = run("dma_timing_hold", true, 11);
    std::printf("console timing, real program: the CPU loop idle: %u cycles\n", r.results[9]);
    EXPECT_NEAR(r.results[9], 16040, 400) << "the loop idle";
    expect_figures(r, console_figures::kGpuDmaCycles);
}

// The runtime's own walk holds the CPU when it starts, not beside the program.
TEST(ConsoleTimingRun, LinkedListLeavesTheLoopAloneOnTheRuntimesOwnTiming) {
    const auto r = run("dma_timing_hold", false, 11);
    EXPECT_NEAR(r.results[10], r.results[9], r.results[9] / 50) << "the loop beside the walk";
}

}  // namespace
