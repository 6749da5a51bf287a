// The command ring with a fake executor and context callback: validation, record sizes, the wrap
// filler, the two kinds of producer waits, aside work the producer passes, holds and their event ring,
// and the publish threshold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/render_thread_ring.h"

namespace {

// The default ring size. One byte less and three times as much are both refused below, and half of
// it, 524288 bytes, is the largest record accepted.
constexpr uint64_t kMiB = 1048576;

// What the fake callbacks saw; the executor can be held at its first record.
struct Fake {
    // Guards the three vectors while both threads run. Tests read them without it only after
    // rt_drain or rt_stop, when no callback is adding to them.
    std::mutex m;
    std::vector<RenderThreadCommand> seen;
    // The address each record had in the ring, kept to compare positions and not to be read
    // through, because the ring reuses its space.
    std::vector<const void*> where;
    std::vector<std::pair<std::thread::id, int>> contexts;
    std::atomic<int> executed{0};
    std::atomic<bool> gate_closed{false};
    std::atomic<bool> in_exec{false};
};
// The callbacks ignore their first argument and reach the current test's Fake through this
// pointer, so it must be set for as long as a callback can run.
Fake* g_fake = nullptr;

void fake_exec(void*, const RenderThreadCommand* r, const void*) {
    // Set before the gate is checked, so a test that sees it knows the consumer is inside a
    // record. Nothing here clears it again.
    g_fake->in_exec = true;
    while (g_fake->gate_closed.load()) std::this_thread::yield();
    {
        std::lock_guard<std::mutex> g(g_fake->m);
        g_fake->seen.push_back(*r);
        g_fake->where.push_back(r);
    }
    // Counted after the record is stored, so whoever sees the new count can rely on the entry
    // being in the vectors.
    g_fake->executed++;
}

void fake_context(void*, int32_t acquire) {
    std::lock_guard<std::mutex> g(g_fake->m);
    g_fake->contexts.push_back({std::this_thread::get_id(), acquire});
}

// The rt_ calls take no handle, so all tests share one ring. Each starts its own, and TearDown
// stops it even when an ASSERT left the test early.
class Ring : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        unsetenv("PSX_RENDER_THREAD_PUBLISH");
    }
    void TearDown() override {
        // The gate opens first because a render thread spinning in fake_exec cannot leave its
        // record otherwise. g_fake is cleared last because rt_stop still runs the context
        // callback.
        fake.gate_closed = false;
        rt_stop();
        unsetenv("PSX_RENDER_THREAD_PUBLISH");
        g_fake = nullptr;
    }
    RenderThreadConfig config(uint64_t size = kMiB, int32_t frames = 2) {
        return RenderThreadConfig{size, frames, fake_exec, fake_context, nullptr, nullptr};
    }
    static RenderThreadStats stats() {
        RenderThreadStats s{};
        rt_get_stats(&s);
        return s;
    }
    // Commits a record whose payload is left unwritten, since the fake executor looks only at the
    // header. A failed ASSERT leaves this helper before the commit but does not end the calling
    // test.
    static void record(uint16_t op, uint32_t len) {
        void* p = rt_cmd_begin(op, 0, len);
        ASSERT_NE(p, nullptr);
        rt_cmd_commit();
    }
    // Waits until cond holds (the producer reached a counted wait).
    template <typename C>
    static void until(C cond) {
        while (!cond()) std::this_thread::yield();
    }
    Fake fake;
};

TEST_F(Ring, RefusesBadConfigurationsAndClampsTheFrameLimit) {
    // Each entry breaks one thing: a size just under 1 MiB, a size that is no power of two, no
    // executor, no context callback.
    RenderThreadConfig bad[] = {config(kMiB - 1), config(3 * kMiB), config(), config()};
    bad[2].exec = nullptr;
    bad[3].context = nullptr;
    for (const RenderThreadConfig& c : bad) EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_start(nullptr), 0);
    EXPECT_EQ(rt_running(), 0);
    for (int32_t limit : {0, -5}) {
        SCOPED_TRACE(limit);
        const RenderThreadConfig c = config(kMiB, limit);
        ASSERT_EQ(rt_start(&c), 1);
        EXPECT_EQ(rt_start(&c), 0) << "already running";
        EXPECT_EQ(stats().max_frames, 1);
        rt_stop();
    }
}

TEST_F(Ring, RecordSizesAndTheOversizeLimit) {
    const RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    record(1, 0);
    record(2, 1);
    record(3, uint32_t(kMiB / 2 - 16));  // exactly half the ring
    // One byte more than the record above: 16 + 524273 exceeds half the ring. This is the single
    // refusal the oversize counter shows; the refused op 0 is not counted there.
    EXPECT_EQ(rt_cmd_begin(4, 0, uint32_t(kMiB / 2 - 15)), nullptr);
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr) << "op 0 is never a command";
    rt_drain();
    ASSERT_EQ(fake.seen.size(), 3u);
    EXPECT_EQ(fake.seen[0].size, 16u);
    // 16 bytes of header and 1 of payload make 17, rounded up to the next multiple of 16, while
    // payload_len keeps the exact 1.
    EXPECT_EQ(fake.seen[1].size, 32u);
    EXPECT_EQ(fake.seen[1].payload_len, 1u);
    EXPECT_EQ(fake.seen[2].size, kMiB / 2);
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.oversize, 1u);
    EXPECT_EQ(s.records, 3u);
    EXPECT_EQ(s.bytes, 16u + 32u + kMiB / 2);
}

TEST_F(Ring, ARecordThatDoesNotFitBeforeTheEndWrapsBehindAFiller) {
    const RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    // Each record takes 400016 bytes, so two end at 800032 and leave 248544, too little for the
    // third. Draining after each one frees the space, so the wrap needs no wait.
    for (uint16_t op : {7, 8, 9}) {
        record(op, 400000);
        rt_drain();
    }
    ASSERT_EQ(fake.seen.size(), 3u) << "the filler never reaches the executor";
    EXPECT_EQ(fake.where[2], fake.where[0]) << "the third record starts at offset 0";
    EXPECT_EQ(fake.seen[2].seq, 2u) << "the filler takes no sequence number";
    // The filler's bytes are left out of the total too.
    EXPECT_EQ(stats().bytes, 3u * 400016u);
}

TEST_F(Ring, AStalledConsumerMakesTheProducerWaitForSpace) {
    const RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    fake.gate_closed = true;
    // Opens the gate only once the wait has been counted, which proves the producer really
    // blocked. It needs its own thread because the test thread is the one blocked.
    std::thread opener([this] {
        until([] { return stats().ring_full_waits == 1; });
        fake.gate_closed = false;
    });
    // Three records of 300016 bytes end at 900048 and leave 148528, so the fourth must wrap onto
    // the first, which the closed gate keeps unconsumed.
    for (int i = 0; i < 4; i++) record(uint16_t(10 + i), 300000);  // the fourth overruns the first
    opener.join();
    rt_drain();
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.ring_full_waits, 1u);
    EXPECT_EQ(s.backpressure_waits, 0u);
    // This counter includes the wait for space, although backpressure_waits, which counts waits at
    // the frame limit, stays at 0.
    EXPECT_EQ(rt_backpressure_events(), 1u);
    EXPECT_EQ(fake.executed.load(), 4);
}

TEST_F(Ring, TheFrameAfterTheLimitWaitsForTheConsumer) {
    const RenderThreadConfig c = config(kMiB, 2);
    ASSERT_EQ(rt_start(&c), 1);
    fake.gate_closed = true;
    std::thread opener([this] {
        until([] { return stats().backpressure_waits == 1; });
        EXPECT_EQ(stats().frames_consumed, 0u);
        fake.gate_closed = false;
    });
    // Holds the consumer ahead of the first frame boundary, so no frame can be consumed while the
    // gate is closed.
    record(1, 4);
    rt_frame_end();
    rt_frame_end();
    EXPECT_EQ(stats().backpressure_waits, 0u) << "two frames in flight are allowed";
    rt_frame_end();  // blocks until the consumer passes the first boundary
    opener.join();
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.backpressure_waits, 1u);
    // Only a lower bound is certain, as the consumer may have passed further boundaries by the
    // time the counters are read.
    EXPECT_GE(s.frames_consumed, 1u);
    EXPECT_EQ(s.frames_produced, 3u);
}

// Op 9 is aside work that lasts while g_aside_hold is set; other ops go to the fake executor.
std::atomic<bool> g_aside_hold{false}, g_in_aside{false};

void aside_exec(void* user, const RenderThreadCommand* r, const void* payload) {
    if (r->op != 9) return fake_exec(user, r, payload);
    rt_aside_begin();
    // Raised after rt_aside_begin, so frames the test makes once it sees the flag fall within the
    // aside work.
    g_in_aside = true;
    while (g_aside_hold.load()) std::this_thread::yield();
    rt_aside_end();
    g_in_aside = false;
}

TEST_F(Ring, FramesMadeDuringAsideWorkPassTheLimitUntilConsumed) {
    setenv("PSX_RENDER_THREAD_PUBLISH", "1", 1);  // the aside record reaches the thread at once
    RenderThreadConfig c = config(kMiB, 2);
    c.exec = aside_exec;
    ASSERT_EQ(rt_start(&c), 1);
    g_aside_hold = true;
    record(9, 0);
    until([] { return g_in_aside.load(); });
    for (int i = 0; i < 6; i++) rt_frame_end();
    EXPECT_EQ(stats().backpressure_waits, 0u) << "the limit of 2 and 4 frames more";
    EXPECT_EQ(stats().aside_frames, 4u);
    std::thread opener([] {
        until([] { return stats().backpressure_waits == 1; });
        g_aside_hold = false;
    });
    rt_frame_end();  // the seventh waits until the aside is over and one frame consumed
    opener.join();
    EXPECT_EQ(stats().backpressure_waits, 1u);
    EXPECT_GT(stats().aside_wait_ns, 0u) << "that wait began during the aside";
    EXPECT_GE(stats().frames_consumed, 1u);
    rt_drain();
    // Once the render thread passed the excused frames, the plain limit holds again.
    fake.gate_closed = true;
    // Stalls the consumer in an ordinary record this time, so two of the three frames below fit
    // the limit and the third waits.
    record(1, 4);
    std::thread again([this] {
        until([] { return stats().backpressure_waits == 2; });
        fake.gate_closed = false;
    });
    for (int i = 0; i < 3; i++) rt_frame_end();
    again.join();
    const RenderThreadStats s = stats();
    EXPECT_EQ(s.backpressure_waits, 2u);
    EXPECT_EQ(s.aside_frames, 4u);
    EXPECT_GT(s.aside_ns, 0u);
    EXPECT_LT(s.aside_wait_ns, s.backpressure_ns) << "the second wait did not";
}

TEST_F(Ring, HoldsParkTheThreadAndAreRecorded) {
    const RenderThreadConfig c = config();
    ASSERT_EQ(rt_start(&c), 1);
    record(5, 8);
    rt_acquire("first");
    rt_acquire("second");  // holds do not nest
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(fake.executed.load(), 1) << "a hold drains first";
    rt_drain();  // returns at once while held
    // With the thread parked, frames ended during a hold count as consumed at once, so they never
    // fill the limit.
    rt_frame_end();
    rt_frame_end();
    RenderThreadStats s = stats();
    EXPECT_EQ(s.frames_produced, 2u);
    EXPECT_EQ(s.frames_consumed, 2u);
    // One release ends the hold although rt_acquire was called twice. The second call is not
    // counted either: 1 + 99 from the loop gives the 100 acquires below.
    rt_release();
    EXPECT_EQ(rt_held(), 0);
    for (int i = 1; i < 100; i++) {
        // The last hold passes no reason and, as events come newest first, turns up as "?" in
        // ev[0].
        rt_acquire(i == 99 ? nullptr : "loop");
        rt_release();
        rt_frame_end();
    }
    s = stats();
    EXPECT_EQ(s.acquires, 100u);
    EXPECT_EQ(s.releases, 100u);
    RenderThreadAcquireEvent ev[64];
    ASSERT_EQ(rt_acquire_events(ev, 16), 16);
    EXPECT_STREQ(ev[0].reason, "?");
    EXPECT_STREQ(ev[1].reason, "loop");
    // Hold i of the loop starts after 2 + (i - 1) frames, so the newest, i = 99, has frame 100 and
    // ev[15] has frame 85.
    for (int i = 0; i < 16; i++) EXPECT_EQ(ev[i].frame, uint64_t(2 + 98 - i)) << i;
    EXPECT_EQ(rt_acquire_events(ev, 200), 64);
    // Of the 100 holds recorded the newest 64 are kept; the oldest of those has frame 37.
    EXPECT_EQ(ev[63].frame, uint64_t(2 + 98 - 63));
}

TEST_F(Ring, StopLeavesTheContextWithTheCaller) {
    // Stopping must end the same way whether the render thread is parked by a hold or still
    // running.
    for (bool held : {true, false}) {
        SCOPED_TRACE(held);
        fake.contexts.clear();
        const RenderThreadConfig c = config();
        ASSERT_EQ(rt_start(&c), 1);
        record(1, 4);
        if (held) rt_acquire("stop");
        rt_stop();
        const auto me = std::this_thread::get_id();
        ASSERT_FALSE(fake.contexts.empty());
        // The last context call must be an acquire made on the thread that called rt_stop.
        EXPECT_EQ(fake.contexts.back().first, me);
        EXPECT_EQ(fake.contexts.back().second, 1);
        int render_releases = 0;
        for (const auto& [who, flag] : fake.contexts)
            if (who != me && flag == 0) render_releases++;
        EXPECT_EQ(render_releases, 1) << "the render thread gives the context up once";
        EXPECT_EQ(rt_running(), 0);
    }
}

// A large first record is published and wakes the consumer, which is held in it; what the small
// records after it made visible is all it executes once let go.
TEST_F(Ring, PublishThresholdFromTheEnvironment) {
    struct Case {
        const char* value;
        int visible;  // of the 31 small records
    } cases[] = {{nullptr, 0}, {"0", 0}, {"4097", 0}, {"x", 0}, {"1", 31}};
    // Unset, "0", "4097" and "x" all behave alike and leave the small records unpublished, while
    // "1" publishes each record as it is committed.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "(unset)");
        if (k.value)
            setenv("PSX_RENDER_THREAD_PUBLISH", k.value, 1);
        else
            unsetenv("PSX_RENDER_THREAD_PUBLISH");
        fake.executed = 0;
        // Left over from the previous case, a true value would end the wait below before this
        // run's consumer had reached its first record.
        fake.in_exec = false;
        const RenderThreadConfig c = config();
        ASSERT_EQ(rt_start(&c), 1);
        fake.gate_closed = true;
        record(1, 200000);
        until([this] { return fake.in_exec.load(); });
        for (int i = 0; i < 31; i++) record(2, 4);
        fake.gate_closed = false;
        until([&] { return fake.executed.load() >= 1 + k.visible; });
        // The wait above ends as soon as the expected count is reached. The pause gives a record
        // published too early time to run and fail the exact check.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(fake.executed.load(), 1 + k.visible);
        rt_drain();
        // rt_drain also publishes what was still below the threshold: the large record and all 31
        // small ones.
        EXPECT_EQ(fake.executed.load(), 32);
        rt_stop();
    }
}

}  // namespace
