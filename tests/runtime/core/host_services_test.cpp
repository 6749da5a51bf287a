// Host fibers and the host clock's sleeps and deadline waits.
#include <gtest/gtest.h>

#include <vector>

#include "psx/fibers.h"
#include "psx/host_clock.h"

namespace {

// Shared by the test and its fiber: caller is the context the fiber switches back to, and steps
// records the order in which the two sides ran.
struct PingPong {
    void* caller = nullptr;
    std::vector<int> steps;
};

void ping_pong(void* parameter) {
    auto* p = static_cast<PingPong*>(parameter);
    volatile char deep[64 * 1024];  // the fiber's own stack takes it
    deep[0] = 1;
    // Pushes 2, read back through the volatile array so that the stack space is really touched;
    // its 64 KB fit in the 256 KB the test asks for.
    p->steps.push_back(1 + deep[0]);
    psx_fiber_switch(p->caller);
    p->steps.push_back(4);
    psx_fiber_switch(p->caller);
    // The entry function never returns: a further switch in would go straight back to the caller.
    for (;;) psx_fiber_switch(p->caller);
}

TEST(Fibers, ConvertingTwiceGivesTheSameFiber) {
    void* current = psx_fiber_current();
    void* first = psx_fiber_convert_thread();
    EXPECT_EQ(first, current);
    EXPECT_EQ(psx_fiber_convert_thread(), first);
    psx_fiber_destroy(nullptr);
    psx_fiber_destroy(first);  // the thread's own context is left alone
    EXPECT_EQ(psx_fiber_current(), first);
}

TEST(Fibers, SwitchesRunEachSideInTurnOnItsOwnStack) {
    PingPong p;
    p.caller = psx_fiber_convert_thread();
    void* fiber = psx_fiber_create(256 * 1024, ping_pong, &p);
    ASSERT_NE(fiber, nullptr);
    p.steps.push_back(1);
    // Runs ping_pong from its top to its first switch back; the second switch resumes it just
    // after that point, where it pushes 4.
    psx_fiber_switch(fiber);
    EXPECT_EQ(psx_fiber_current(), p.caller);
    p.steps.push_back(3);
    psx_fiber_switch(fiber);
    EXPECT_EQ(p.steps, (std::vector<int>{1, 2, 3, 4}));
    psx_fiber_destroy(fiber);
    EXPECT_EQ(psx_fiber_create(0, ping_pong, &p), nullptr);
    EXPECT_EQ(psx_fiber_create(size_t(-1), ping_pong, &p), nullptr);
}

TEST(HostClock, ZeroSleepsAndPastDeadlinesReturnAtOnce) {
    const uint64_t f = psx_host_counter_frequency();
    const uint64_t before = psx_host_counter();
    psx_host_sleep_micros(0);
    psx_host_sleep_ms(0);
    EXPECT_EQ(psx_host_wait_until(before, f, f), 0u);
    EXPECT_EQ(psx_host_wait_until(0, f, f), 0u);
    // The deadline is a full second ahead, but a max_ticks of 0 allows no waiting.
    EXPECT_EQ(psx_host_wait_until(before + f, f, 0), 0u);
    EXPECT_LT(psx_host_counter() - before, f / 2);
    EXPECT_GE(psx_host_mono_ms(), before / 1'000'000u);
}

TEST(HostClock, SleepAdviceLeavesTheLastStretchToSpinning) {
    // At this frequency a tick is one nanosecond. Past the 300 us threshold the advice stops 200
    // us short: 301 us ahead gives 101, and ten seconds held to one gives 1,000,000 - 200 =
    // 999,800.
    const uint64_t f = 1'000'000'000u;
    struct Case {
        uint64_t ahead, max_ticks;
        uint32_t sleep_us;
    } cases[] = {
        {250'000, f, 0},            // 250 us left: spin
        {300'000, f, 0},            // exactly 300 us still spins
        {301'000, f, 101},          //
        {10 * f, f, 999'800},       // held to max_ticks
        {10 * f, 20 * f, 999'800},  // and to one second
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_host_deadline_sleep_us(1000, 1000 + c.ahead, f, c.max_ticks), c.sleep_us) << c.ahead;
    // A deadline already 1000 ticks past must give 0, not the huge value an unsigned difference
    // would wrap to.
    EXPECT_EQ(psx_host_deadline_sleep_us(2000, 1000, f, f), 0u);
}

TEST(HostClock, WaitsUntilTheDeadlineHeldToMaxTicks) {
    const uint64_t f = psx_host_counter_frequency();
    const uint64_t now = psx_host_counter();
    const uint64_t waited = psx_host_wait_until(now + 10 * f, f, f);
    EXPECT_GE(waited, f);
    // Loose enough for a late wake-up, yet well short of the ten seconds asked for.
    EXPECT_LT(waited, 5 * f);
    const uint64_t deadline = psx_host_counter() + f / 4000;  // 250 us: spun, not slept
    EXPECT_GT(psx_host_wait_until(deadline, f, f), 0u);
    EXPECT_GE(psx_host_counter(), deadline);
}

}  // namespace
