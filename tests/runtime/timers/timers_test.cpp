#include "psx/timers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "tests/runtime/dma/dma_fakes.h"

namespace {

constexpr uint32_t kCount(int i) { return 0x1F801100 + 16 * i; }
constexpr uint32_t kMode(int i) { return 0x1F801104 + 16 * i; }
constexpr uint32_t kTarget(int i) { return 0x1F801108 + 16 * i; }

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        fake_reset();
        timers_init();
    }
    static size_t irqs(uint32_t line) { return fake_irq_count(line); }
    void start(int i, uint32_t mode, uint32_t target) {
        timers_write(kTarget(i), target);
        timers_write(kMode(i), mode);
    }
};

// Console timing on or off for a scope, the counters reset under it.
struct ConsoleTiming {
    explicit ConsoleTiming(bool on) { set(on); }
    ~ConsoleTiming() { set(false); }
    static void set(bool on) {
        PsxSwitches sw = psx_switches();
        sw.core.console_timing = on;
        psx_switches_set(sw);
        timers_init();
    }
};

TEST_F(Timers, RepeatResetAtTargetRaisesEveryPeriod) {
    start(0, 0x0058, 100);
    timers_advance(99);
    EXPECT_EQ(irqs(4), 0u);
    timers_advance(1);
    EXPECT_EQ(irqs(4), 1u);
    EXPECT_EQ(timers_read(kCount(0)), 100u) << "the console shows the target for one tick";
    timers_advance(1);
    EXPECT_EQ(timers_read(kCount(0)), 0u);
    timers_advance(249);
    EXPECT_EQ(irqs(4), 3u) << "a period of 101 ticks";
    EXPECT_EQ(timers_read(kCount(0)), 47u);
    // Pulse mode leaves bit 10 set (no request pending) after each hit.
    EXPECT_TRUE(timers_read(kMode(0)) & 0x400);
}

TEST_F(Timers, OneShotSecondHitRaisesNothing) {
    start(1, 0x0010, 100);
    timers_advance(100);
    EXPECT_EQ(irqs(5), 1u);
    EXPECT_TRUE(timers_read(kMode(1)) & 0x800);
    EXPECT_FALSE(timers_read(kMode(1)) & 0x800) << "mode read clears bit 11";
    timers_advance(0x10000);
    EXPECT_TRUE(timers_read(kMode(1)) & 0x800) << "second hit still sets bit 11";
    EXPECT_EQ(irqs(5), 1u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu) << "a spent one-shot never limits the query";
}

TEST_F(Timers, ToggleModeRaisesOnOddHits) {
    start(0, 0x00D0, 10);  // no reset: later hits come a full wrap apart
    const struct {
        size_t irqs;
        bool bit10;
    } hits[] = {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}};
    uint32_t step = 10;
    for (const auto& h : hits) {
        timers_advance(step);
        step = 0x10000;
        EXPECT_EQ(irqs(4), h.irqs);
        EXPECT_EQ((timers_read(kMode(0)) & 0x400) != 0, h.bit10);
    }
}

TEST_F(Timers, TargetZeroGivesFullPeriodWithBothEvents) {
    start(0, 0x0058, 0);
    timers_advance(0xFFFF);
    EXPECT_EQ(irqs(4), 0u);
    EXPECT_EQ(timers_read(kCount(0)), 0xFFFFu);
    timers_advance(1);
    EXPECT_EQ(irqs(4), 1u);
    EXPECT_EQ(timers_read(kMode(0)) & 0x1800, 0x1800u) << "target and wrap on the same tick";
}

// A step short of, onto and past the target and the wrap: the count, the reached and request bits
// and the interrupts it leaves, and one step of n cycles ends where n steps of one cycle end.
TEST_F(Timers, AStepEndsWhereItsSingleCyclesEnd) {
    const struct {
        int counter;
        uint32_t mode, target, count, cycles;
        std::vector<uint32_t> after;  // count, mode bits 10-12, interrupts
    } cases[] = {
        {0, 0x0050, 100, 0, 99, {99, 0x400, 0}},                // short of the target
        {0, 0x0050, 100, 0, 100, {100, 0xC00, 1}},              // onto it
        {0, 0x0058, 100, 0, 100, {100, 0xC00, 1}},              // onto it, reset there: shown a tick
        {0, 0x0058, 100, 0, 150, {49, 0xC00, 1}},               // past it
        {1, 0x0070, 5, 0xFFF0, 0x0F, {0xFFFF, 0x400, 0}},       // short of the wrap, the target beyond it
        {1, 0x0070, 5, 0xFFF0, 0x10, {0, 0x1400, 1}},           // onto the wrap
        {1, 0x0070, 5, 0xFFF0, 0x12, {2, 0x1400, 1}},           // past the wrap, short of the target
        {0, 0x0060, 0, 0xFFF0, 0x10, {0, 0x1C00, 1}},           // target 0: both on the wrap's tick
        {2, 0x0258, 7, 0, 100, {4, 0xC00, 1}},                  // an eighth of the clock
        {2, 0x0058, 5, 3, 4, {0, 0xC00, 1}},                    // into counter 2's two ticks of 0
    };
    for (const auto& c : cases) {
        auto run = [&](bool single) {
            fake_reset();
            timers_init();
            start(c.counter, c.mode, c.target);
            timers_write(kCount(c.counter), c.count);
            if (single) {
                for (uint32_t k = 0; k < c.cycles; ++k) timers_advance(1);
            } else {
                timers_advance(c.cycles);
            }
            const uint32_t count = timers_read(kCount(c.counter));
            const uint32_t bits = timers_read(kMode(c.counter)) & 0x1C00;
            return std::vector<uint32_t>{count, bits, static_cast<uint32_t>(irqs(4 + c.counter))};
        };
        const std::string name = "counter " + std::to_string(c.counter) + " mode " + std::to_string(c.mode) +
                                 " count " + std::to_string(c.count) + " cycles " + std::to_string(c.cycles);
        EXPECT_EQ(run(false), c.after) << name;
        EXPECT_EQ(run(true), c.after) << name << ", one cycle at a time";
    }
}

TEST_F(Timers, Counter2SyncModes) {
    const struct {
        uint32_t mode;
        uint32_t count;
    } cases[] = {{0x0001, 0}, {0x0007, 0}, {0x0003, 50}, {0x0005, 50}, {0x0000, 50}};
    for (const auto& c : cases) {
        timers_write(kMode(2), c.mode);
        timers_advance(50);
        EXPECT_EQ(timers_read(kCount(2)), c.count) << "mode " << c.mode;
    }
}

TEST_F(Timers, Counter2ResetHoldsTwoTicks) {
    start(2, 0x0058, 5);
    timers_advance(5);
    EXPECT_EQ(irqs(6), 1u);
    EXPECT_EQ(timers_read(kCount(2)), 5u) << "target value kept until the next tick";
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 7u) << "target plus hold";
    const uint32_t expect[] = {0, 0, 1, 2};
    for (uint32_t e : expect) {
        timers_advance(1);
        EXPECT_EQ(timers_read(kCount(2)), e);
    }
    timers_advance(3);
    EXPECT_EQ(irqs(6), 2u);
}

// Clock source 1 of counter 2 is the system clock a cycle late after a mode write: the count, the
// target's and the wrap's interrupts and their prediction all come one cycle after source 0's.
TEST_F(Timers, Counter2OnSourceOneStartsACycleLate) {
    const struct {
        uint32_t mode;
        uint32_t target;
        uint32_t cycles_to_irq;
    } cases[] = {
        {0x0010, 40, 40}, {0x0110, 40, 41}, {0x0020, 0, 0x10000}, {0x0120, 0, 0x10001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fake_reset();
        timers_init();
        start(2, c.mode, c.target);
        EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), c.cycles_to_irq);
        timers_advance(c.cycles_to_irq - 1);
        EXPECT_EQ(irqs(6), 0u);
        timers_advance(1);
        EXPECT_EQ(irqs(6), 1u);
    }
    timers_write(kMode(2), 0x0100);
    timers_advance(30);
    uint32_t late = 0;
    ASSERT_TRUE(timers_read_ahead(kCount(2), 20, &late));
    EXPECT_EQ(late, 49u) << "a load's look ahead sees the same late count";
    EXPECT_EQ(timers_read(kCount(2)), 29u);
}

TEST_F(Timers, DividedClocksKeepTheirRemainder) {
    start(0, 0x0158, 10);  // dot clock
    timers_advance(12);
    uint32_t fracs[3];
    timers_get_snapshot(nullptr, nullptr, nullptr, nullptr, fracs);
    EXPECT_EQ(timers_read(kCount(0)), 2u);
    EXPECT_EQ(fracs[0], 2u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 8u * 5 - 2);
    timers_advance(37);
    EXPECT_EQ(irqs(4), 0u);
    timers_advance(1);
    EXPECT_EQ(irqs(4), 1u);

    start(2, 0x0258, 3);  // system clock / 8: the target shows for one tick
    timers_advance(24);
    EXPECT_EQ(irqs(6), 1u);
    EXPECT_EQ(timers_read(kCount(2)), 3u);
    timers_advance(8);
    EXPECT_EQ(timers_read(kCount(2)), 0u);

    g_psx_hblank_cycles = 100;  // both restored by fake_reset
    g_psx_hblank_length_cycles = 25;
    start(1, 0x0158, 2);
    timers_advance(150);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 50u);
}

TEST_F(Timers, QueryHonoursMaskAndEvents) {
    start(0, 0x0058, 100);
    start(1, 0x0068, 0xFF00);  // wrap interrupt, reset at target: the wrap never comes
    start(2, 0x0060, 0);       // wrap interrupt only
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 100u);
    EXPECT_EQ(timers_cycles_to_irq(~(1u << 4)), 0x10000u) << "counter 0 outside the mask";
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0xFFFFFFFFu);
    EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu);
}

TEST_F(Timers, RegisterAccessAndSnapshot) {
    start(0, 0x0058, 100);
    timers_advance(30);
    timers_write(kCount(0), 0x12345);
    EXPECT_EQ(timers_read(kCount(0)), 0x2345u);
    EXPECT_EQ(timers_read(0x1F801102), 0u) << "unaligned offset";
    EXPECT_EQ(timers_read(0x1F80110C), 0u);
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    timers_write(0x1F801130, 5);

    start(2, 0x0058, 5);
    timers_advance(5);  // counter 2 now held
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(modes[2] >> 16, 1u | (2u << 1)) << "fired in bit 16, hold in bits 17-18";
    timers_init();
    timers_set_snapshot(counts, modes, targets, toggles, fracs);
    timers_advance(7);
    EXPECT_EQ(irqs(6), 2u) << "restored hold and target";
    EXPECT_EQ(timers_read(kCount(0)), 0x2345u + 5 + 7);

    // A mode write clears count, toggle, fired and accumulator and reports no request.
    timers_write(kMode(0), 0x01FF);
    uint32_t count = 1, mode = 0, fired = 1;
    timers_get_debug(0, &count, nullptr, &mode, &fired);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mode, 0x05FFu);
    EXPECT_EQ(fired, 0u);
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
}

// Under console timing a counter in sync mode 3 waits for its first blank and then runs free; a
// snapshot taken after that blank restores a free counter.
TEST_F(Timers, ConsoleSyncModeThreeReleaseSurvivesASnapshot) {
    const ConsoleTiming console(true);
    start(1, 0x0007, 0);
    timers_advance(100);
    EXPECT_EQ(timers_read(kCount(1)), 0u) << "no blank yet";
    g_fake_in_blank = true;
    timers_advance(10);
    g_fake_in_blank = false;
    timers_advance(5);
    EXPECT_EQ(timers_read(kCount(1)), 15u) << "released by the blank";
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ((modes[1] >> 19) & 1, 1u) << "the release in bit 19";
    timers_init();
    timers_set_snapshot(counts, modes, targets, toggles, fracs);
    timers_advance(5);
    EXPECT_EQ(timers_read(kCount(1)), 20u) << "the restored counter still runs free";
}

// Sync mode 3 written inside a blank waits for the next blank to begin, on counters 0 and 1 alike:
// neither the blank it was written in nor that blank's end releases it, and a snapshot taken
// between them keeps the wait where it was.
TEST_F(Timers, SyncModeThreeWrittenInsideABlankWaitsForTheNextOne) {
    for (const int i : {0, 1}) {
        SCOPED_TRACE(i == 0 ? "counter 0, HBlank" : "counter 1, VBlank");
        g_fake_in_blank = true;
        start(i, 0x0007, 0);
        timers_advance(100);
        EXPECT_EQ(timers_read(kCount(i)), 0u) << "the blank it was written in";
        g_fake_in_blank = false;
        timers_advance(100);
        EXPECT_EQ(timers_read(kCount(i)), 0u) << "that blank's end";
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        timers_init();
        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        g_fake_in_blank = true;
        timers_advance(10);
        g_fake_in_blank = false;
        timers_advance(5);
        EXPECT_EQ(timers_read(kCount(i)), 15u) << "released by the next blank";
        timers_write(kMode(i), 0);
    }
}

// Under console timing counter 0 on the dot clock counts the width's whole dots in each line (the
// last part-dot when three quarters of it fit), whatever the line's rounding to whole cycles, and
// the interrupt at a line's worth of dots comes at the cycle its last dot does.
TEST_F(Timers, ConsoleDotClockCountsWholeDotsPerLine) {
    struct Case {
        const char* what;
        uint32_t line_clocks, line_cycles, dot_clocks, dots;
    };
    const Case cases[] = {
        {"NTSC 256", 3413, 2172, 10, 341}, {"NTSC 320", 3413, 2172, 8, 426}, {"NTSC 368", 3413, 2172, 7, 487},
        {"NTSC 512", 3413, 2172, 5, 682},  {"NTSC 640", 3413, 2172, 4, 853}, {"PAL 256", 3406, 2167, 10, 340},
        {"PAL 320", 3406, 2167, 8, 426},   {"PAL 368", 3406, 2167, 7, 486},  {"PAL 512", 3406, 2167, 5, 681},
        {"PAL 640", 3406, 2167, 4, 851},
    };
    const ConsoleTiming console(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        g_psx_line_video_clocks = k.line_clocks;  // restored by fake_reset
        g_psx_hblank_cycles = k.line_cycles;
        g_psx_dot_video_clocks = k.dot_clocks;
        for (uint32_t line = 0; line < 3; ++line) {
            g_fake_cycles_since_vblank = line * k.line_cycles;
            start(0, 0x0150, k.dots);  // dot clock, interrupt at the target
            const uint32_t due = timers_cycles_to_irq(1u << 4);
            EXPECT_LE(due, k.line_cycles);
            EXPECT_GT(due, k.line_cycles - 8) << "the last dot ends the line";
            timers_advance(due - 1);
            EXPECT_EQ(timers_read(kCount(0)), k.dots - 1);
            timers_write(kMode(0), 0x0150);
            timers_advance(k.line_cycles);
            EXPECT_EQ(timers_read(kCount(0)), k.dots) << "a whole line";
            timers_write(kMode(0), 0x0150);
            timers_advance(3 * k.line_cycles);
            EXPECT_EQ(timers_read(kCount(0)), 3 * k.dots) << "three lines";
        }
        // Half a line in from the line start: the dots of the half line.
        g_fake_cycles_since_vblank = k.line_cycles / 2;
        start(0, 0x0100, 0);
        timers_advance(k.line_cycles);
        EXPECT_EQ(timers_read(kCount(0)), k.dots) << "a line from its middle";
    }
}

// Under console timing counter 1 counts the HBlanks that begin, 543 cycles before each line ends,
// not lines from its mode write.
TEST_F(Timers, ConsoleHBlankClockCountsHBlankStarts) {
    const ConsoleTiming console(true);
    g_psx_hblank_cycles = 2172;
    g_fake_cycles_since_vblank = 1000;
    start(1, 0x0150, 1);
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 2172u - 543 - 1000);
    timers_advance(2172 - 543 - 1000 - 1);
    EXPECT_EQ(timers_read(kCount(1)), 0u);
    timers_write(kMode(1), 0x0150);
    timers_advance(2172 - 543 - 1000);
    EXPECT_EQ(timers_read(kCount(1)), 1u) << "the HBlank began";
    timers_write(kMode(1), 0x0150);
    timers_advance(263 * 2172);
    EXPECT_EQ(timers_read(kCount(1)), 263u) << "a frame's HBlanks";
}

// An empty horizontal display range holds HBlank on: counter 1 on HBlank counts none and waits for
// no target, whichever timing runs.
TEST_F(Timers, AnEmptyDisplayRangeHoldsCounterOneStill) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "console timing" : "own timing");
        const ConsoleTiming timing(on);
        g_psx_hblank_length_cycles = g_psx_hblank_cycles;  // restored by fake_reset
        start(1, 0x0158, 2);
        EXPECT_EQ(timers_cycles_to_irq(1u << 5), 0xFFFFFFFFu);
        timers_advance(10 * g_psx_hblank_cycles);
        EXPECT_EQ(timers_read(kCount(1)), 0u);
        EXPECT_EQ(irqs(5), 0u);
    }
}

// A long step over a counter that resets at its target ends where the same ticks stepped one at a
// time do: count, the ticks it holds 0 after the target, its flags and its interrupts.
TEST_F(Timers, ALongStepAtAResetTargetEndsWhereSingleTicksDo) {
    struct Case {
        const char* what;
        int i;
        uint32_t mode, target, before;
    };
    const Case cases[] = {
        {"counter 0, target 10", 0, 0x0008, 10, 3},
        {"counter 2 on the system clock, two ticks of 0", 2, 0x0008, 10, 0},
        {"counter 2 on an eighth", 2, 0x0208, 7, 5},
        {"target 1", 1, 0x0008, 1, 0},
        {"one interrupt, then quiet", 0, 0x0018, 10, 2},
        {"an interrupt every period", 2, 0x0058, 10, 4},
        {"above the target: runs to the wrap first", 0, 0x0008, 10, 0},
    };
    const uint32_t steps[] = {1, 11, 12, 13, 25, 1000, 100003, 0x30005};
    for (const Case& k : cases) {
        for (uint32_t step : steps) {
            SCOPED_TRACE(std::string(k.what) + ", step " + std::to_string(step));
            auto run = [&](bool single) {
                fake_reset();
                timers_init();
                start(k.i, k.mode, k.target);
                if (k.before) timers_advance(k.before);
                if (std::string(k.what).rfind("above", 0) == 0) timers_write(kCount(k.i), 50);
                if (single) {
                    for (uint32_t n = 0; n < step; ++n) timers_advance(1);
                } else {
                    timers_advance(step);
                }
                const uint32_t count = timers_read(kCount(k.i));
                const uint32_t flags = timers_read(kMode(k.i)) & 0x1C00;
                timers_advance(1);
                return std::vector<uint32_t>{count, flags, timers_read(kCount(k.i)),
                                             static_cast<uint32_t>(irqs(4 + k.i))};
            };
            EXPECT_EQ(run(false), run(true));
        }
    }
}

// A count or target worked out ahead (the load the clock answers while the devices stay behind)
// equals the load after the devices step that far, and changes nothing.
TEST_F(Timers, ReadAheadMatchesTheLoadAfterTheStep) {
    struct Case {
        const char* what;
        bool console;
        int i;
        uint32_t mode, target, before;
    };
    const Case cases[] = {
        {"system clock, reset at target", false, 0, 0x0058, 100, 30},
        {"dot clock with a remainder", false, 0, 0x0158, 10, 12},
        {"HBlank clock", false, 1, 0x0158, 2, 150},
        {"free run across the wrap", false, 1, 0x0000, 0, 0xFFF0},
        {"counter 2 on an eighth", false, 2, 0x0258, 3, 5},
        {"counter 2 held after its target", false, 2, 0x0058, 5, 5},
        {"counter 2 stopped", false, 2, 0x0001, 0, 10},
        {"console dots along the line", true, 0, 0x0158, 40, 7},
        {"console hold at the target", true, 1, 0x0008, 6, 6},
    };
    const uint32_t steps[] = {0, 1, 2, 3, 8, 13, 99, 100, 101, 0x10005};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const ConsoleTiming timing(k.console);
        g_psx_hblank_cycles = 100;  // both restored by fake_reset
        g_psx_hblank_length_cycles = 25;
        start(k.i, k.mode, k.target);
        timers_advance(k.before);
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        for (uint32_t step : steps) {
            SCOPED_TRACE(step);
            timers_set_snapshot(counts, modes, targets, toggles, fracs);
            uint32_t count = 0xDEAD, target = 0xDEAD;
            ASSERT_TRUE(timers_read_ahead(kCount(k.i), step, &count));
            ASSERT_TRUE(timers_read_ahead(kTarget(k.i), step, &target));
            uint16_t still[3];
            uint32_t still_modes[3], still_fracs[3];
            timers_get_snapshot(still, still_modes, nullptr, nullptr, still_fracs);
            EXPECT_EQ(still[k.i], counts[k.i]);
            EXPECT_EQ(still_modes[k.i], modes[k.i]);
            EXPECT_EQ(still_fracs[k.i], fracs[k.i]);
            timers_advance(step);
            EXPECT_EQ(count, timers_read(kCount(k.i)));
            EXPECT_EQ(target, timers_read(kTarget(k.i)));
        }
    }
}

// A mode word's load clears its flags and a console-synced counter follows the blanking: those
// loads need the devices where they are now.
TEST_F(Timers, ReadAheadRefusesWhatTheCounterCannotTellAlone) {
    uint32_t v = 0;
    start(0, 0x0058, 100);
    EXPECT_FALSE(timers_read_ahead(kMode(0), 5, &v));
    EXPECT_FALSE(timers_read_ahead(0x1F801102, 5, &v));
    EXPECT_FALSE(timers_read_ahead(0x1F80110C, 5, &v));
    const ConsoleTiming timing(true);
    start(1, 0x0007, 0);
    EXPECT_FALSE(timers_read_ahead(kCount(1), 5, &v));
    EXPECT_TRUE(timers_read_ahead(kTarget(1), 5, &v));
}

// Reference-model switches are read once per process, so each case runs in a child.
TEST(TimerModels, ChildEntry) {
    if (!std::getenv("KESTRIVEL_TIMER_CHILD")) GTEST_SKIP() << "runs only as a child";
    timers_init();
    std::fprintf(stderr, "active=%d\n", timers_source_active());
    std::exit(0);
}

// Drives both reference models away from their start values and prints their section.
TEST(TimerModels, SectionChildEntry) {
    if (!std::getenv("KESTRIVEL_TIMER_SECTION_CHILD")) GTEST_SKIP() << "runs only as a child";
    fake_reset();
    timers_init();
    timers_write(kTarget(1), 0x0123);
    timers_write(kMode(1), 0x0005);  // sync mode 2: counts while the blanking level is high
    timers_source_raster_event(nullptr, 700, 2, 1);
    timers_source_raster_event(nullptr, 0x8000'0000ull, 1, 0);
    timers_source_raster_event(nullptr, 0x1'0000'0040ull, 1, 0);
    timers_write(kTarget(2), 0x0090);
    timers_write(kMode(2), 0x0218);  // divide by 8, interrupt at the target and reset there
    timers_advance(1024);
    timers_advance(77);
    timers_read(kCount(2));  // catches up: leaves a remainder of the divider
    timers_advance(51);      // reaches the target and fires
    timers_advance(13);
    timers_read(kMode(2));
    timers_advance(21);
    std::vector<uint8_t> wire(timers_source_wire_bytes());
    timers_source_wire_write(wire.data());
    std::string hex;
    for (uint8_t b : wire) {
        static const char* const kDigits = "0123456789abcdef";
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    // Read back into a fresh start, the section comes out the same.
    timers_init();
    if (!timers_source_wire_read(wire.data(), static_cast<uint32_t>(wire.size()))) std::exit(5);
    std::vector<uint8_t> again(wire.size());
    timers_source_wire_write(again.data());
    std::fprintf(stderr, "wire=%s same=%d\n", hex.c_str(), again == wire ? 1 : 0);
    std::exit(0);
}

TEST(TimerModels, SectionBytesAreUnchanged) {
    platform::ProcessOptions opt;
    opt.env = {"PSX_TIMER1_MODEL=octoshock-2.2.2", "PSX_INPUT_ROUTE_FILE=r",
               "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_TIMER2_MODEL=octoshock-2.2.2",
               "KESTRIVEL_TIMER_SECTION_CHILD=1"};
    opt.timeout_ms = 30000;
    const auto r = platform::run_process({"/proc/self/exe", "--gtest_filter=TimerModels.SectionChildEntry"}, opt);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("wire="
                            "051800004000000023010000010000000100000040000000010000000100000018020000"
                            "900000000500000001000000010000001500000000040000 same=1"),
              std::string::npos)
        << r.output;
}

TEST(TimerModels, SwitchesRefuseOrAccept) {
    const struct {
        std::vector<std::string> env;
        int code;
        const char* text;
    } cases[] = {
        {{"PSX_TIMER1_MODEL=other"},
         4,
         "[timer1-source-clock] requires named model, file route and NTSC raster clock\n"},
        {{"PSX_TIMER1_MODEL=octoshock-2.2.2", "PSX_INPUT_ROUTE_FILE=r"}, 4, "requires named model, file route"},
        {{"PSX_TIMER2_MODEL=octoshock-2.2.2"},
         4,
         "[timer2-source-clock] requires named model and source timer1 profile\n"},
        {{"PSX_TIMER1_MODEL=octoshock-2.2.2", "PSX_INPUT_ROUTE_FILE=r",
          "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster", "PSX_TIMER2_MODEL=octoshock-2.2.2"},
         0,
         "[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n"},
    };
    for (const auto& c : cases) {
        platform::ProcessOptions opt;
        opt.env = c.env;
        opt.env.push_back("KESTRIVEL_TIMER_CHILD=1");
        opt.timeout_ms = 30000;
        const auto r = platform::run_process({"/proc/self/exe", "--gtest_filter=TimerModels.ChildEntry"}, opt);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        if (c.code == 0) {
            EXPECT_NE(r.output.find("active=1"), std::string::npos);
        }
    }
}

}  // namespace
