// Our program counts root counter 2 interrupts through its own handler, on the real bus,
// interrupt controller, scheduler and interpreter.
#include <gtest/gtest.h>

#include <string>

#include "psx/cycle_clock.h"
#include "psx/guest_runner.h"
#include "test_support.h"

TEST(TimersGuest, CounterTwoInterruptsCountedByTheGuest) {
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("timer_irq").string(), &r, error)) << error;
    const uint64_t elapsed = r.cycles;  // the run starts the clock at boot
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_count, 3u);
    EXPECT_EQ(r.results[0], 5u);
    EXPECT_EQ(r.results[1], 1u) << "the counter restarts at its target";
    // Five periods of 8,000 cycles passed, and not a sixth.
    EXPECT_GE(elapsed, 5u * 8000u);
    EXPECT_LT(elapsed, 6u * 8000u + 20000u);
}
