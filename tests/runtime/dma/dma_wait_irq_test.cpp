// Waits on a GPU linked list's busy bit while the walk waits for room in the GPU's queue, with the
// channel's completion interrupt enabled (and GPUSTAT's ready bit polled too, or the passes counted),
// and with the DMA line masked so that the list's end only flags DICR and I_STAT inside the wait:
// whether the poll pass or idle skip passes them or not, the handler runs on the same cycle and at
// the same place, and every guest cycle and result stays where running the waits puts it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/process.h"
#include "test_support.h"
#include "time_scale.h"

namespace {

TEST(DmaWaitIrq, APassedWaitTakesTheListsInterruptWhereRunningItDoes) {
    const char* const ways[] = {"PSX_POLL_PASS=0", "PSX_POLL_PASS=1", "PSX_IDLE_SKIP=1"};
    std::string ran;
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        testsupport::TempDir dir;
        platform::ProcessOptions opt;
        opt.working_dir = dir.path().string();
        opt.env = {"PSX_FORCE_INTERP=1", "PSX_CONSOLE_TIMING=1", way};
        opt.timeout_ms = testsupport::scaled_ms(60000);
        const platform::ProcessResult p = platform::run_process(
            {testsupport::build_path("tools/psx-boot").string(), testsupport::guest_exe("dma_room_irq").string()}, opt);
        const std::string out = p.started ? p.output : p.error;
        const size_t run = out.find("scheduler=0 cycles=");
        ASSERT_NE(run, std::string::npos) << out;
        // Every round's interrupt was taken.
        ASSERT_NE(out.find("result[42]=0x0000000C\n"), std::string::npos) << out;
        const size_t skips = out.find("idle_skip count=");
        if (ran.empty()) {
            EXPECT_EQ(skips, std::string::npos) << out;
            ran = out.substr(run);
            continue;
        }
        ASSERT_NE(skips, std::string::npos) << out;
        unsigned long long count = 0, cycles = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + skips, "idle_skip count=%llu cycles=%llu", &count, &cycles), 2);
        EXPECT_GT(count, 0u) << out;
        EXPECT_EQ(out.substr(run, skips - run), ran);
    }
}

}  // namespace
