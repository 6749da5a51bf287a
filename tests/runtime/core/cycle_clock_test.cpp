// Cycle clock: batching, deadlines, event-stepped catch-up, conservative stepping.
#include "psx/cycle_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "psx/cpu_hooks.h"
#include "psx/cpu_state.h"
#include "psx/device_table.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/video_timing.h"
#include "runtime/core/core_internal.h"
#include "tests/runtime/core/machine_fixture.h"
#include "tests/support/switch_env.h"

namespace {

class CycleClockTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        psx_devices_mmio_sync();  // devices synced at cycle 0, deadline set
        base = psx_cycle_count;
    }
    // Moves the deadline to the fake timer's next event.
    void timer_event_in(uint64_t cycles) {
        core_stub::timers().event_at = psx_get_cycle_count() + cycles;
        psx_devices_mmio_sync();
    }
    uint64_t base = 0;
};

TEST_F(CycleClockTest, DeadlineWithoutEventsIs16384Ahead) {
    EXPECT_EQ(psx_next_service_cycle, base + 16384);
    psx_advance_cycles(20000);
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 16384);
}

TEST_F(CycleClockTest, BatchLimitFollowsTheDeadline) {
    struct Case {
        uint64_t event;
        uint32_t limit;
    };
    for (const Case c : {Case{40, 40}, Case{1000, 64}}) {
        SCOPED_TRACE(c.event);
        timer_event_in(c.event);
        const uint64_t start = psx_cycle_count;
        psx_cyc_charge(3);
        EXPECT_EQ(g_psx_cyc_batch_limit, c.limit);
        EXPECT_EQ(psx_cycle_count, start);
        EXPECT_EQ(psx_get_cycle_count(), start + 3);
        while (psx_cycle_count == start) psx_cyc_charge(3);
        EXPECT_EQ(psx_cycle_count - start, (c.limit + 2) / 3 * 3u);  // folded once the limit is reached
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        core_stub::timers().event_at = ~0ull;
    }
    EXPECT_EQ(core_stub::timers().fires, 1u);  // the 40-cycle event was reached by the fold
}

TEST_F(CycleClockTest, CatchUpStepsOntoEventsAndLandsEveryCycle) {
    struct Case {
        const char* what;
        uint64_t event_in;  // relative to the start; ~0 none
        uint32_t charge;
        std::vector<uint32_t> advances;
    };
    const Case cases[] = {
        {"event 10 ahead in a 1000-cycle catch-up", 10, 1000, {9, 1, 990}},
        {"event due now is a one-cycle step", 0, 5, {1, 4}},
        {"event just at the end", 1000, 1000, {999, 1}},
        {"no event", ~0ull, 700, {700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& t = core_stub::timers();
        t = core_stub::FakeDevice{};
        t.record = true;
        const uint64_t start = psx_cycle_count;
        t.event_at = c.event_in == ~0ull ? ~0ull : start + c.event_in;
        psx_next_service_cycle = 0;  // as a register write that moved the event closer
        psx_advance_cycles(c.charge);
        EXPECT_EQ(t.advances, c.advances);
        uint64_t at = start;
        for (size_t i = 0; i < t.advances.size() && i < t.clock_seen.size(); i++) {
            at += t.advances[i];
            EXPECT_EQ(t.clock_seen[i], at) << "the device sees the end of its sub-step";
        }
        EXPECT_EQ(psx_cycle_count, start + c.charge);
        if (c.event_in != ~0ull) {
            EXPECT_EQ(t.fires, 1u);
        }
    }
}

TEST_F(CycleClockTest, ChargesDuringACatchUpNeverRecurse) {
    auto& t = core_stub::timers();
    t.record = true;
    t.on_advance = [](uint32_t) {
        if (psx_in_device_service) psx_cyc_charge(3);  // e.g. a DMA transfer charging bus time
    };
    g_plp_cycle_diag = 1;
    const uint64_t calls = g_plp_svc_calls;
    const uint64_t start = psx_cycle_count;
    psx_advance_cycles(16384);
    g_plp_cycle_diag = 0;
    t.on_advance = nullptr;
    EXPECT_EQ(g_plp_svc_calls - calls, 1u);
    EXPECT_EQ(psx_in_device_service, 0u);
    EXPECT_EQ(psx_cycle_count, start + 16384 + 3 * t.advances.size());
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 16384);
}

TEST_F(CycleClockTest, ShardAccumulatorIsFoldedByIoAccess) {
    uint32_t acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(100);
    EXPECT_EQ(acc, 100u);
    EXPECT_EQ(psx_get_cycle_count(), base + 100);
    psx_read_word(0x1F801074);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, base + 100);
    g_psx_cyc_local_acc = nullptr;
}

// I_STAT loads before the next device event leave the devices behind; they catch up in one step
// at the next access that needs them, which ends where stepping at every load would.
class DeferredReadTest : public CycleClockTest {
protected:
    static constexpr uint32_t kIStat = 0x1F801070u;
    static constexpr uint32_t kTimerMode = 0x1F801104u;
    void SetUp() override {
        CycleClockTest::SetUp();
        auto& t = core_stub::timers();
        t.record = true;
        t.event_at = base + 5000;
        psx_devices_mmio_sync();
        psx_read_word(kIStat);  // the first load after an access catches up
        t.advances.clear();
    }
    void read_istat_after(uint32_t cycles) {
        psx_advance_cycles(cycles);
        psx_read_word(kIStat);
    }
    static uint64_t sum(const std::vector<uint32_t>& v) {
        uint64_t n = 0;
        for (uint32_t x : v) n += x;
        return n;
    }
};

TEST_F(DeferredReadTest, LoadsBeforeTheEventStepTheDevicesOnceAtTheNextStore) {
    auto& t = core_stub::timers();
    for (int i = 0; i < 5; ++i) read_istat_after(100);
    EXPECT_TRUE(t.advances.empty());
    psx_advance_cycles(7);
    psx_write_word(kTimerMode, 0);
    EXPECT_EQ(t.advances, std::vector<uint32_t>{507});
    EXPECT_EQ(psx_next_service_cycle, base + 5000);
}

TEST_F(DeferredReadTest, AStoreThatMovesTheEventCloserEndsTheDeferral) {
    auto& t = core_stub::timers();
    read_istat_after(100);
    psx_write_word(kTimerMode, 0);
    t.event_at = psx_cycle_count + 30;  // what the mode store did to the counter
    t.advances.clear();
    read_istat_after(10);
    EXPECT_EQ(t.advances, std::vector<uint32_t>{10}) << "the load after a store catches up";
    const uint64_t event = t.event_at;
    psx_advance_cycles(100);
    EXPECT_EQ(t.fires, 1u);
    EXPECT_NE(std::find(t.clock_seen.begin(), t.clock_seen.end(), event), t.clock_seen.end())
        << "the moved event ends a step of its own";
}

// DMA register loads follow the devices' time: each steps them to its cycle, in one step while the
// deadline stands; after a store that moved the event closer the event still ends a step of its own.
TEST_F(DeferredReadTest, DmaRegisterLoadsStepTheDevicesToTheirCycle) {
    constexpr uint32_t kGpuChannelControl = 0x1F8010A8u;
    auto& t = core_stub::timers();
    psx_advance_cycles(100);
    psx_read_word(kGpuChannelControl);
    psx_advance_cycles(50);
    psx_read_word(kGpuChannelControl);
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{100, 50}));
    psx_write_word(kTimerMode, 0);
    t.event_at = psx_cycle_count + 30;  // what the mode store did to the counter
    const uint64_t event = t.event_at;
    psx_advance_cycles(40);
    psx_read_word(kGpuChannelControl);
    EXPECT_EQ(t.fires, 1u);
    EXPECT_NE(std::find(t.clock_seen.begin(), t.clock_seen.end(), event), t.clock_seen.end())
        << "the moved event ends a step of its own";
    EXPECT_EQ(sum(t.advances), 190u);
}

// Count loads the counter works out ahead leave the devices behind like I_STAT's, the counter told
// how far behind they stand; after a store (which may have moved the event) and for a load the
// counter cannot tell alone, the devices step to the load's cycle first.
TEST_F(DeferredReadTest, CounterLoadsWorkedOutAheadLeaveTheDevicesBehind) {
    constexpr uint32_t kCount0 = 0x1F801100u;
    static std::vector<uint32_t> asked;
    asked.clear();
    struct ReadAhead {
        decltype(g_psx_devices.timers_read_ahead) before = g_psx_devices.timers_read_ahead;
        ReadAhead() {
            g_psx_devices.timers_read_ahead = [](uint32_t address, uint32_t cycles, uint32_t* value) {
                if (address != kCount0) return 0;
                asked.push_back(cycles);
                *value = 0x1234;
                return 1;
            };
        }
        ~ReadAhead() { g_psx_devices.timers_read_ahead = before; }
    } read_ahead;
    auto& t = core_stub::timers();
    psx_advance_cycles(100);
    EXPECT_EQ(psx_read_word(kCount0), 0x1234u);
    psx_advance_cycles(200);
    EXPECT_EQ(psx_read_half(kCount0), 0x1234u);
    EXPECT_TRUE(t.advances.empty());
    EXPECT_EQ(asked, (std::vector<uint32_t>{100, 300}));
    psx_advance_cycles(50);
    psx_read_word(kTimerMode);
    EXPECT_EQ(t.advances, std::vector<uint32_t>{350}) << "a mode load the counter cannot tell steps them";
    psx_write_word(kTimerMode, 0);
    t.event_at = psx_cycle_count + 30;  // what the mode store did to the counter
    const uint64_t event = t.event_at;
    psx_advance_cycles(10);
    psx_read_word(kCount0);
    EXPECT_EQ(asked.size(), 2u) << "the load after a store catches up";
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{350, 10}));
    psx_advance_cycles(10);
    psx_read_word(kCount0);
    EXPECT_EQ(asked.back(), 10u);
    psx_advance_cycles(40);
    psx_read_word(kCount0);
    EXPECT_EQ(t.fires, 1u);
    EXPECT_NE(std::find(t.clock_seen.begin(), t.clock_seen.end(), event), t.clock_seen.end())
        << "the moved event ends a step of its own";
    // Past their event, with none after it, they stay behind until something reads them: the
    // counter is told how far, and a load it cannot tell brings them to now.
    EXPECT_EQ(sum(t.advances), 380u);
    EXPECT_EQ(asked.back(), 30u);
    psx_read_word(kTimerMode);
    EXPECT_EQ(sum(t.advances), 410u);
}

TEST_F(DeferredReadTest, NextEventQuestionsSeeTheDevicesAtTheLastLoad) {
    auto& t = core_stub::timers();
    read_istat_after(100);
    read_istat_after(200);
    psx_advance_cycles(50);
    cycles_to_next_event();
    EXPECT_EQ(sum(t.advances), 300u);
    EXPECT_EQ(psx_cycle_count, base + 350);
}

TEST_F(DeferredReadTest, AStateLoadForgetsTheDeferredLoad) {
    auto& t = core_stub::timers();
    read_istat_after(800);
    psx_cycle_count = base + 200;  // the loaded state's clock, behind the deferred load
    psx_cycles_resync_after_restore();
    t.event_at = psx_cycle_count + 5000;
    cycles_to_next_event();
    EXPECT_TRUE(t.advances.empty()) << "no device stepped towards the load before the state";
    read_istat_after(10);
    psx_advance_cycles(5000);
    EXPECT_EQ(t.fires, 1u);
}

// The program always runs the cycle sampler. Its samples bound the deadline, so the loads still
// leave the devices behind; each sample lands where it would if every load caught the devices up,
// and the sampler's period starts at the first catch-up, which no load may move.
class SampledReadTest : public DeferredReadTest {
protected:
    using Sample = std::tuple<uint64_t, uint32_t, uint64_t>;  // the hook's cycle, samples due, first due
    static inline std::vector<Sample> samples;
    void SetUp() override {
        DeferredReadTest::SetUp();
        samples.clear();
        psx_cycle_sample_period = 1000;
        psx_cycle_sample_hook = [](uint64_t cycle, uint32_t due, uint64_t first) {
            samples.emplace_back(cycle, due, first);
        };
    }
    void TearDown() override {
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
    }
};

TEST_F(SampledReadTest, LoadsStillDeferAndEverySampleKeepsItsCycle) {
    auto& t = core_stub::timers();
    for (int i = 0; i < 53; ++i) read_istat_after(100);  // the event at 5,000 falls among them
    psx_advance_cycles(7);
    psx_write_word(kTimerMode, 0);
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{100, 4899, 1, 307}))
        << "the first load starts the sampler; the event ends a step of its own";
    EXPECT_EQ(t.fires, 1u);
    std::vector<Sample> expected;
    for (uint64_t at = 1100; at <= 5100; at += 1000) expected.emplace_back(base + at, 1, base + at);
    EXPECT_EQ(samples, expected);
}

// A native shard runs on past the samples and the cap up to the first cycle that needs more than
// an eventless service and charges once there: the samples it passed are taken as one, with their
// count, and the devices step only at their event.
TEST_F(SampledReadTest, AChargeUpToTheEventlessLimitTakesThePassedSamplesAsOne) {
    auto& t = core_stub::timers();
    read_istat_after(100);  // starts the sampler's period
    ASSERT_EQ(psx_next_service_cycle, base + 1100) << "the next sample bounds the deadline";
    EXPECT_EQ(psx_cycles_eventless_until(), base + 5000) << "the event, not the sample";
    psx_advance_cycles(4800);
    EXPECT_EQ(t.advances, std::vector<uint32_t>{100});
    EXPECT_EQ(samples, (std::vector<Sample>{{base + 4900, 4, base + 1100}}));
    EXPECT_EQ(psx_cycles_eventless_until(), base + 5000);
    psx_advance_cycles(200);
    EXPECT_EQ(t.fires, 1u);
    // Past their event, with none after it, the devices stay behind until something asks them.
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{100, 4899, 1}));
    EXPECT_EQ(samples.back(), Sample(base + 5100, 1, base + 5100));
    cycles_to_next_event();
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{100, 4899, 1, 100}));
    psx_next_service_cycle = 0;  // as a register write that moved an event
    EXPECT_EQ(psx_cycles_eventless_until(), 0u) << "nothing is proven while the deadline does not stand";
}

// A deadline that only the 16,384-cycle cap set steps no device: a next-event question sees the
// devices where a catch-up there would have left them, and they step in one go, onto their event,
// at the first deadline at or past it.
TEST_F(CycleClockTest, CapDeadlinesLeaveTheDevicesBehindUntilTheirEvent) {
    auto& t = core_stub::timers();
    t.record = true;
    psx_advance_cycles(16384);  // the first service, which starts the 65,536-cycle work
    ASSERT_EQ(t.advances, std::vector<uint32_t>{16384});
    t.advances.clear();
    psx_advance_cycles(16384);
    psx_advance_cycles(100);
    EXPECT_TRUE(t.advances.empty());
    cycles_to_next_event();
    EXPECT_EQ(t.advances, std::vector<uint32_t>{16384});

    t.event_at = base + 80000;
    psx_devices_mmio_sync();  // catches up; the deadline is not trusted after an access
    psx_advance_cycles(16384);
    t.advances.clear();
    psx_advance_cycles(16384);
    EXPECT_TRUE(t.advances.empty());
    EXPECT_EQ(psx_next_service_cycle, base + 80000) << "the event is nearer than the cap";
    psx_advance_cycles(80000 - 65636);
    EXPECT_EQ(t.advances, (std::vector<uint32_t>{30747, 1}));
    EXPECT_EQ(t.fires, 1u);
}

// A device that holds the bus at its event (a DMA walk's header or word) moves the CPU on by the
// hold. When its next event lies past the hold's end, the charges before it step no device: the
// devices step there in one go, onto that event. When it falls inside the hold, the next charge
// catches them up, stepping onto it. Either way they end where the clock does.
TEST_F(CycleClockTest, ABusHoldLeavesTheDevicesBehindUntilTheirNextEvent) {
    static uint64_t next_event;
    struct Case {
        const char* what;
        uint64_t next_in;                           // the second event, from the start
        std::vector<uint32_t> after_charge, at_30;  // the DMA's advances
    };
    const Case cases[] = {
        {"next event past the hold", 30, {9, 1}, {9, 1, 19, 1}},
        {"next event inside the hold", 12, {9, 1, 1, 1, 5}, {9, 1, 1, 1, 5, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& d = core_stub::dma();
        d = core_stub::FakeDevice{};
        d.record = true;
        const uint64_t start = psx_cycle_count;
        next_event = start + c.next_in;
        d.event_at = start + 10;
        d.on_advance = [](uint32_t) {
            auto& dev = core_stub::dma();
            if (dev.fires == 1 && dev.event_at == ~0ull) {
                dev.event_at = next_event;
                psx_cycles_hold_bus(4);
            }
        };
        psx_devices_mmio_sync();
        psx_advance_cycles(10);
        EXPECT_EQ(psx_cycle_count, start + 14) << "the CPU resumes after the hold";
        psx_advance_cycles(3);
        EXPECT_EQ(d.advances, c.after_charge);
        psx_advance_cycles(13);
        psx_devices_mmio_sync();
        EXPECT_EQ(d.advances, c.at_30);
        EXPECT_EQ(psx_cycle_count, start + 30);
        EXPECT_EQ(d.fires, 2u);
        d.on_advance = nullptr;
    }
}

// A catch-up whose step ends short of the event it was asked for knows that event is still next,
// unless a device moved it on the way and cleared the deadline to say so: the deadline then follows
// the moved event, nearer or farther.
TEST_F(CycleClockTest, AnEventMovedDuringAStepShortOfItSetsTheDeadline) {
    static uint64_t moved_to;
    struct Case {
        const char* what;
        uint64_t moved_in;  // from the start
        std::vector<uint32_t> advances;
        uint32_t fires;
    };
    const Case cases[] = {
        {"moved nearer", 60, {40, 19, 1, 10}, 1},
        {"moved farther", 150, {40}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& d = core_stub::dma();
        d = core_stub::FakeDevice{};
        const uint64_t start = psx_cycle_count;
        d.event_at = start + 100;
        moved_to = start + c.moved_in;
        psx_devices_mmio_sync();
        d.record = true;
        d.on_advance = [](uint32_t) {
            auto& dev = core_stub::dma();
            if (dev.advances.size() == 1) {
                dev.event_at = moved_to;
                psx_next_service_cycle = 0;
            }
        };
        psx_advance_cycles(40);
        psx_devices_mmio_sync();  // steps 40 of the 100 asked for
        EXPECT_EQ(psx_next_service_cycle, moved_to);
        psx_advance_cycles(30);
        EXPECT_EQ(d.advances, c.advances);
        EXPECT_EQ(d.fires, c.fires);
        d.on_advance = nullptr;
        d.event_at = ~0ull;
        psx_devices_mmio_sync();
    }
}

// A lone list walk waiting for the GPU queue's room, the devices left behind at the deadline the
// room sets and the others behind them: the queue-room pass's one catch-up to the room leaves the
// clock as its catch-up to now and then the one to the room do. It is refused where the others'
// next event comes inside the iteration or the queue's answer does not move with the clock.
TEST_F(CycleClockTest, TheRoomsOneCatchUpLeavesTheClockAsItsTwoDo) {
    static uint64_t room;
    static bool queue_moves;
    struct Clock {
        bool taken;
        uint64_t deadline, eventless, steps, behind, lag;
        uint32_t dma_fires;
    };
    constexpr uint32_t kIteration = 200;
    // one: the one catch-up where it is taken, else the two; others_in: the root counter's event
    // after the back edge; moves: the queue's answer moves with the clock.
    auto run = [this](bool one, uint64_t others_in, bool moves) {
        SetUp();
        core_stub::dma() = core_stub::FakeDevice{};
        core_stub::timers() = core_stub::FakeDevice{};
        const uint64_t start = psx_cycle_count, back_edge = start + 200;
        room = start + 300;
        queue_moves = true;
        g_psx_devices.gpu_queue_cycles_to_event = [] {
            return uint32_t(queue_moves ? room - psx_get_cycle_count() : 100);
        };
        g_psx_devices.dma_walk_waits_alone = [] { return 1; };
        core_stub::dma().event_at = room;
        core_stub::timers().event_at = back_edge + others_in;
        psx_devices_mmio_sync();
        // Catch-ups short of the room: the first serves the periodic work, the second proves the
        // deadline at the room, the third leaves the others behind.
        for (int i = 0; i < 3; ++i) {
            psx_advance_cycles(50);
            core_devices_service_to_now_leaving_others();
        }
        psx_advance_cycles(50);
        EXPECT_GT(core_others_lag(), 0u);
        const uint64_t steps = g_psx_event_steps;
        queue_moves = moves;
        const bool taken = core_devices_wait_behind_for_room(room, kIteration);
        queue_moves = true;
        if (one && taken) {
            psx_cycle_count = room;
            core_devices_wait_for_room_holding_off(room);
        } else {
            core_devices_service_to_now_leaving_others();
            psx_cycle_count = room;
            psx_devices_catch_up_holding_off();
        }
        psx_cycle_count = back_edge;
        return Clock{taken,
                     psx_next_service_cycle - start,
                     psx_cycles_eventless_until() - start,
                     g_psx_event_steps - steps,
                     psx_devices_cycles_behind(),
                     core_others_lag(),
                     core_stub::dma().fires};
    };
    const struct {
        const char* what;
        uint64_t others_in;
        bool queue_moves, taken;
    } cases[] = {
        {"the others' event past the iteration", 5000, true, true},
        {"the others' event inside the iteration", 180, true, false},
        {"a queue that answers alike from every cycle", 5000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock two = run(false, c.others_in, c.queue_moves);
        const Clock one = run(true, c.others_in, c.queue_moves);
        EXPECT_EQ(one.taken, c.taken);
        EXPECT_EQ(one.dma_fires, 1u) << "the walk's wait ends at the room";
        EXPECT_EQ(one.steps, two.steps);
        EXPECT_EQ(one.deadline, two.deadline);
        EXPECT_EQ(one.eventless, two.eventless);
        EXPECT_EQ(one.behind, two.behind);
        EXPECT_EQ(one.lag, two.lag);
    }
    SetUp();
}

TEST_F(CycleClockTest, CycleReplayOnlyDuringLockstepReplay) {
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);
    const uint64_t before = psx_cycle_count;
    g_ls_replay_active = 1;
    psx_cyc_charge(50);  // the native run already charged these
    EXPECT_EQ(psx_cycle_count, before);
    ASSERT_EQ(psx_cycle_replay_begin(1000), 1);
    EXPECT_EQ(psx_cycle_replay_begin(2000), 0);
    psx_cyc_charge(20);
    EXPECT_EQ(psx_cycle_replay_end(), 1020u);
    g_ls_replay_active = 0;
    EXPECT_EQ(psx_cycle_count, before);
}

// Child processes: the switch is read once per process.
[[noreturn]] void conservative_child() {
    testsupport::set_switch("PSX_EVENT_STEP_CONSERVATIVE", "1");
    CPUState cpu{};
    boot_machine(cpu);
    psx_event_step_conservative_env_init();
    auto& t = core_stub::timers();
    t.record = true;
    psx_cyc_charge(5);
    const std::vector<uint32_t> single(5, 1);
    const bool ok = t.advances == single && psx_next_service_cycle == 0 && psx_cycle_count == 5;
    std::exit(ok ? 0 : 3);
}

[[noreturn]] void conservative_prefix_child() {
    testsupport::set_switch("PSX_EVENT_STEP_CONSERVATIVE", "10");
    psx_event_step_conservative_env_init();
    std::exit(g_event_step_conservative ? 0 : 3);
}

TEST(CycleClockEnvTest, ConservativeSteppingStepsEveryCycle) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(conservative_child(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(conservative_prefix_child(), testing::ExitedWithCode(0), "");
}

}  // namespace
