// The real program runs our counter program from a disc; the debug port reads what it saw of
// counters 0 and 1 in their sync modes and of a counter reset at its target. With
// PSX_CONSOLE_TIMING=1 the figures are the console's; without it the counters run free and reset
// at once, as the runtime's own timing has them.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "guest_mailbox_run.h"

namespace {

struct Range {
    const char* what;
    uint32_t low, high;
};

testsupport::MailboxRun run_sync(bool console) {
    testsupport::MailboxGuest g{"timer_sync_hold", {}};
    if (console) g.env.push_back("PSX_CONSOLE_TIMING=1");
    auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    EXPECT_TRUE(r.done) << r.output;
    EXPECT_EQ(r.results.size(), 18u) << r.output;
    if (r.results.size() != 18u) r.results.assign(18, 0xFFFFFFFFu);
    return r;
}

TEST(TimersRun, ConsoleSyncModesAndTargetTick) {
    const auto r = run_sync(true);
    const Range table[] = {
        {"counter 1 sync mode 2 outside VBlank reads 0", 0, 0},
        {"counter 1 sync mode 2 counts cycles inside VBlank (read 3,000 after it began)", 2500, 3500},
        {"counter 1 sync mode 3 before the first VBlank reads 0", 0, 0},
        {"counter 1 sync mode 3 runs free after a VBlank (50,000 cycles and the rest of it)", 50000, 65535},
        {"counter 0 sync mode 2: zero reads of 100 (outside HBlank)", 55, 95},
        {"counter 0 sync mode 0: per mille counted (paused in HBlank)", 650, 850},
        {"counter 0 sync mode 1: highest read (reset at every HBlank, a line is 2,172 cycles)", 1500, 2172},
    };
    for (size_t i = 0; i < std::size(table); ++i) {
        std::printf("timers console timing, real program: %s: %u\n", table[i].what, r.results[i]);
        EXPECT_GE(r.results[i], table[i].low) << table[i].what;
        EXPECT_LE(r.results[i], table[i].high) << table[i].what;
    }
    for (uint32_t v = 0; v <= 10; ++v) {
        std::printf("timers console timing, real program: target-10 counter read %u: %u times\n", v, r.results[7 + v]);
        EXPECT_GE(r.results[7 + v], 3u) << "a target-10 counter reads " << v << " about as often as the others";
    }
}

TEST(TimersRun, OwnTimingKeepsCountersFree) {
    const auto r = run_sync(false);
    EXPECT_GT(r.results[0], 40000u) << "counter 1 sync mode 2 counts outside VBlank";
    EXPECT_GT(r.results[2], 40000u) << "counter 1 sync mode 3 counts before a VBlank";
    EXPECT_LT(r.results[4], 10u) << "counter 0 sync mode 2 is rarely 0";
    EXPECT_GE(r.results[5], 990u) << "counter 0 sync mode 0 counts every cycle";
    EXPECT_GT(r.results[6], 2172u) << "counter 0 sync mode 1 runs past a line";
    EXPECT_EQ(r.results[17], 0u) << "the target itself never reads";
}

}  // namespace
