// The present thread's slot protocol with fake callbacks: slot counts, a submit that waits for a
// free slot, done fences handed back or disposed, and a stop that presents what is queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "render/present_thread.h"

namespace {

// Records what the callbacks receive. The mutex guards the vectors, which the present thread
// writes. The gate is atomic because a test opens and closes it while that thread is polling it.
struct Fake {
    std::mutex m;
    std::vector<int> presented;
    std::vector<void*> fences_in, disposed;
    std::atomic<bool> gate_closed{false};
    int context_ok = 1;
};
Fake* g_fake = nullptr;

// The done fence a present returns for slot n.
void* done_fence(int slot) { return reinterpret_cast<void*>(uintptr_t(0x1000 + slot)); }

// Only acquiring the context can fail; releasing it reports success.
int32_t fake_context(void*, int32_t acquire) { return acquire ? g_fake->context_ok : 1; }

// Waits at the gate before taking the mutex, so a blocked present does not hold up a dispose call
// from another thread.
void* fake_present(void*, int32_t slot, void* fence) {
    while (g_fake->gate_closed.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> g(g_fake->m);
    g_fake->presented.push_back(slot);
    g_fake->fences_in.push_back(fence);
    return done_fence(slot);
}

void fake_dispose(void*, void* fence) {
    std::lock_guard<std::mutex> g(g_fake->m);
    g_fake->disposed.push_back(fence);
}

class PresentThread : public ::testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override {
        // The gate has to open before pt_stop, which waits for queued presents and would otherwise
        // hang after a test that failed with the gate closed. g_fake is cleared last because the
        // callbacks use it until the thread has ended.
        fake.gate_closed = false;
        pt_stop();
        g_fake = nullptr;
    }
    static PresentThreadConfig config(int slots) {
        return PresentThreadConfig{slots, fake_context, fake_present, fake_dispose, nullptr};
    }
    static PresentThreadStats stats() {
        PresentThreadStats s{};
        pt_get_stats(&s);
        return s;
    }
    Fake fake;
};

TEST_F(PresentThread, SlotCountsOutsideTwoToFourAreRefused) {
    for (int slots : {1, 5, 0}) {
        const PresentThreadConfig c = config(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots;
    }
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), -1);
    for (int slots : {2, 3, 4}) {
        const PresentThreadConfig c = config(slots);
        ASSERT_EQ(pt_start(&c), 1) << slots;
        EXPECT_EQ(pt_start(&c), 0) << "already running";
        EXPECT_EQ(pt_current(), 0);
        EXPECT_EQ(stats().slots, slots);
        pt_stop();
        EXPECT_EQ(pt_running(), 0);
    }
    fake.context_ok = 0;
    const PresentThreadConfig c = config(3);
    EXPECT_EQ(pt_start(&c), 0) << "the present context could not be made current";
}

TEST_F(PresentThread, ASubmitWaitsWhileEverySlotIsBusy) {
    const PresentThreadConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    fake.gate_closed = true;  // the display never finishes until opened
    uint64_t waited = 1;
    // Submitting slot 0 returns slot 1 as the next one to draw into. That slot is free, so no
    // waiting time is reported.
    EXPECT_EQ(pt_submit(done_fence(7), nullptr, &waited), 1);
    EXPECT_EQ(waited, 0u);
    std::thread opener([this] {
        while (stats().waits == 0) std::this_thread::yield();
        fake.gate_closed = false;
    });
    EXPECT_EQ(pt_submit(nullptr, nullptr, &waited), 0);
    opener.join();
    EXPECT_EQ(stats().waits, 1u);
    EXPECT_EQ(stats().submits, 2u);
    // Draining waits for the presents to finish, so the vectors can then be read without the
    // mutex.
    pt_drain();
    EXPECT_EQ(fake.fences_in.front(), done_fence(7)) << "the submit fence travels with the slot";
}

TEST_F(PresentThread, DoneFencesGoToTheCallerOrAreDisposed) {
    const PresentThreadConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    // Starts as a nonnull value to show that the submit overwrites it with null.
    void* done = done_fence(99);
    EXPECT_EQ(pt_submit(nullptr, &done, nullptr), 1);
    EXPECT_EQ(done, nullptr) << "slot 1 was never presented";
    pt_drain();
    // Submits slot 1 and gets slot 0 back. With no place to return slot 0's done fence, the submit
    // has to dispose of it, or nobody would own it.
    EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), 0);  // slot 0 comes back with its fence
    ASSERT_EQ(fake.disposed.size(), 1u);
    EXPECT_EQ(fake.disposed[0], done_fence(0));
    pt_drain();
    EXPECT_EQ(pt_submit(nullptr, &done, nullptr), 1);
    EXPECT_EQ(done, done_fence(1)) << "handed to the caller, not disposed";
    EXPECT_EQ(fake.disposed.size(), 1u);
    pt_stop();
    // The fence of the slot presented last is disposed when the thread ends.
    ASSERT_EQ(fake.disposed.size(), 2u);
    EXPECT_EQ(fake.disposed[1], done_fence(0));
}

TEST_F(PresentThread, StopPresentsEverythingQueued) {
    const PresentThreadConfig c = config(4);
    ASSERT_EQ(pt_start(&c), 1);
    fake.gate_closed = true;
    // Three submits on four slots leave one slot free, so none of them blocks while the gate is
    // closed.
    for (int i = 0; i < 3; i++) pt_submit(nullptr, nullptr, nullptr);  // one presenting, two queued
    std::thread stopper([] { pt_stop(); });
    // Gives the other thread time to enter pt_stop while the presents are still held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake.gate_closed = false;
    stopper.join();
    EXPECT_EQ(fake.presented, (std::vector<int>{0, 1, 2}));
    const PresentThreadStats s = stats();
    EXPECT_EQ(s.presents, 3u);
    EXPECT_GE(s.queue_high, 2);
}

}  // namespace
