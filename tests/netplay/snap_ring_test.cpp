/*
 * Checks a ring of snapshots keyed by tick: which slot a store takes, which tick is evicted, and
 * what becomes of the buffers. Snapshots enter in two ways, as finished blobs handed to the store
 * or through a serialiser that writes into the ring's spare buffer. The eviction and reuse tests
 * look straight into the slots, the cursor and the spare, so they depend on the ring's layout as
 * well as on its functions.
 */
#include "netplay/snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// The blob comes from malloc and passes to the ring when it is stored; no test frees one
// afterwards.
uint8_t* blob(uint8_t fill, size_t n = 8) {
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, fill, n);
    return p;
}

// Destroys the ring at the end of the scope, also when a failed ASSERT returns early.
struct RingPtr {
    ZizSnapRing* r;
    explicit RingPtr(uint32_t depth) : r(ziz_snap_ring_create(depth)) {}
    ~RingPtr() { ziz_snap_ring_destroy(r); }
};

TEST(SnapRing, DepthIsClampedAtCreation) {
    RingPtr a(0), b(1000), c(3);
    // A depth of 0 selects the default of 40 and 1000 is cut to 512, while a null ring reports 0.
    EXPECT_EQ(ziz_snap_ring_depth(a.r), 40u);
    EXPECT_EQ(ziz_snap_ring_depth(b.r), 512u);
    EXPECT_EQ(ziz_snap_ring_depth(c.r), 3u);
    EXPECT_EQ(ziz_snap_ring_depth(nullptr), 0u);
}

TEST(SnapRing, SameTickReplacesItsSlot) {
    RingPtr ring(4);
    ASSERT_TRUE(ziz_snap_ring_store(ring.r, 5, blob(1), 8));
    ASSERT_TRUE(ziz_snap_ring_store(ring.r, 5, blob(2), 4));
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 1u);
    uint64_t size = 0;
    const uint8_t* p = ziz_snap_ring_peek(ring.r, 5, &size);
    ASSERT_NE(p, nullptr);
    // The size must follow the new blob, 4 bytes where the old one had 8.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(p[0], 2);
}

TEST(SnapRing, FullRingEvictsLowestTickThenReusesFreedSlot) {
    RingPtr ring(3);
    for (uint32_t t : {10u, 11u, 12u}) ASSERT_TRUE(ziz_snap_ring_store(ring.r, t, blob(uint8_t(t)), 8));
    // All three slots are taken, so 13 goes into slot 0 in place of 10 and the cursor moves on to
    // 1.
    ASSERT_TRUE(ziz_snap_ring_store(ring.r, 13, blob(13), 8));
    EXPECT_FALSE(ziz_snap_ring_has(ring.r, 10));
    EXPECT_EQ(ring.r->slots[0].tick, 13u);
    EXPECT_EQ(ring.r->cursor, 1u);
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 3u);
    // The drop frees slot 2 while the cursor still points at slot 1. Tick 20 must take the free
    // slot, or 11 would be evicted for nothing.
    ASSERT_TRUE(ziz_snap_ring_drop_tick(ring.r, 12));
    ASSERT_TRUE(ziz_snap_ring_store(ring.r, 20, blob(20), 8));
    EXPECT_TRUE(ziz_snap_ring_has(ring.r, 11));
    EXPECT_TRUE(ziz_snap_ring_has(ring.r, 13));
    EXPECT_EQ(ring.r->slots[2].tick, 20u);
    EXPECT_EQ(ziz_snap_ring_oldest_tick(ring.r), 11u);
    EXPECT_EQ(ziz_snap_ring_newest_tick(ring.r), 20u);
}

TEST(SnapRing, DropAfterAndEmptyQueries) {
    RingPtr ring(8);
    // An empty ring answers 0, which can also be a real tick, so a caller has to tell the two
    // apart by the count.
    EXPECT_EQ(ziz_snap_ring_oldest_tick(ring.r), 0u);
    EXPECT_EQ(ziz_snap_ring_newest_tick(ring.r), 0u);
    for (uint32_t t : {10u, 11u, 12u, 13u}) ziz_snap_ring_store(ring.r, t, blob(1), 8);
    // The tick given is kept itself; only 12 and 13 go.
    EXPECT_EQ(ziz_snap_ring_drop_after(ring.r, 11), 2u);
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 2u);
    EXPECT_TRUE(ziz_snap_ring_has(ring.r, 10));
    EXPECT_TRUE(ziz_snap_ring_has(ring.r, 11));
    EXPECT_FALSE(ziz_snap_ring_drop_tick(ring.r, 12));
    EXPECT_FALSE(ziz_snap_ring_store(ring.r, 1, nullptr, 8));
    EXPECT_FALSE(ziz_snap_ring_store(nullptr, 1, nullptr, 8));
}

struct Ser {
    uint64_t report;  // the size the serialiser claims
    uint8_t fill;
    int allocations = 0;  // buffers it had to allocate
};

// Plays the capture callback. A null buffer means the ring has none to lend, so one of 16 bytes is
// allocated and counted; otherwise the lent buffer is filled in place.
int serialise(void* user, uint32_t, uint8_t** buffer, uint64_t* capacity, uint64_t* out_size) {
    Ser* s = static_cast<Ser*>(user);
    if (!*buffer) {
        *buffer = static_cast<uint8_t*>(std::malloc(16));
        *capacity = 16;
        ++s->allocations;
    }
    std::memset(*buffer, s->fill, size_t(*capacity));
    *out_size = s->report;
    return 1;
}

TEST(SnapRing, CaptureSwapsTheSpareBufferAndRefusesOversize) {
    RingPtr ring(2);
    // Claims 17 bytes in a buffer of 16. The capture stores nothing, but the buffer stays with the
    // ring as its spare and serves the next capture.
    Ser big{17, 1};
    EXPECT_EQ(ziz_snap_ring_capture(ring.r, 1, serialise, &big), 0);
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 0u);
    Ser ok{12, 7};
    uint8_t* spare = ring.r->spare.data;
    ASSERT_EQ(ziz_snap_ring_capture(ring.r, 1, serialise, &ok), 1);
    uint64_t size = 0;
    EXPECT_EQ(ziz_snap_ring_peek(ring.r, 1, &size), spare);
    EXPECT_EQ(size, 12u);
    // The spare moved into the slot, so the ring has none until an eviction or a drop returns one.
    EXPECT_EQ(ring.r->spare.data, nullptr);
    // Steady state: the evicted blob becomes the spare, so no buffer is lost or copied.
    ASSERT_EQ(ziz_snap_ring_capture(ring.r, 2, serialise, &ok), 1);
    // Slot 0 holds tick 1, the one that the capture of tick 3 evicts.
    uint8_t* first = ring.r->slots[0].data;
    ASSERT_EQ(ziz_snap_ring_capture(ring.r, 3, serialise, &ok), 1);
    EXPECT_FALSE(ziz_snap_ring_has(ring.r, 1));
    EXPECT_EQ(ring.r->spare.data, first);
    EXPECT_EQ(ring.r->spare.capacity, 16u);
}

// A ring whose ticks are dropped as often as they are captured (the dense window) keeps reusing
// the same buffers instead of allocating a fresh one per capture.
TEST(SnapRing, DroppedBuffersAreReusedByTheNextCapture) {
    Ser ok{12, 7};
    // The first round drops tick 2 by name and the second drops everything after tick 1. Both must
    // hand its buffer back.
    for (int how = 0; how < 2; ++how) {
        RingPtr ring(4);
        ASSERT_EQ(ziz_snap_ring_capture(ring.r, 1, serialise, &ok), 1);
        ASSERT_EQ(ziz_snap_ring_capture(ring.r, 2, serialise, &ok), 1);
        uint8_t* dropped = ring.r->slots[1].data;
        if (how == 0)
            ASSERT_TRUE(ziz_snap_ring_drop_tick(ring.r, 2));
        else
            ASSERT_EQ(ziz_snap_ring_drop_after(ring.r, 1), 1u);
        EXPECT_EQ(ring.r->spare.data, dropped);
        ASSERT_EQ(ziz_snap_ring_capture(ring.r, 3, serialise, &ok), 1);
        uint64_t size = 0;
        EXPECT_EQ(ziz_snap_ring_peek(ring.r, 3, &size), dropped);
        EXPECT_EQ(size, 12u);
        EXPECT_EQ(ziz_snap_ring_count(ring.r), 2u);
        EXPECT_FALSE(ziz_snap_ring_has(ring.r, 2));
    }
}

// A rollback drops every tick after the one it loads and captures them again as it replays: each
// of those captures writes into a buffer the ring already had.
TEST(SnapRing, ARollbackReplayCapturesIntoTheDroppedBuffers) {
    Ser ok{12, 7};
    RingPtr ring(8);
    for (uint32_t tick = 1; tick <= 6; ++tick) ASSERT_EQ(ziz_snap_ring_capture(ring.r, tick, serialise, &ok), 1);
    // Four buffers are dropped at once and four captures follow. A ring that kept just one spare
    // would have to allocate for the other three.
    const int before = ok.allocations;
    ASSERT_EQ(ziz_snap_ring_drop_after(ring.r, 2), 4u);
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 2u);
    for (uint32_t tick = 3; tick <= 6; ++tick) {
        ASSERT_EQ(ziz_snap_ring_capture(ring.r, tick, serialise, &ok), 1);
        uint64_t size = 0;
        EXPECT_NE(ziz_snap_ring_peek(ring.r, tick, &size), nullptr);
        EXPECT_EQ(size, 12u);
    }
    EXPECT_EQ(ok.allocations, before);
    EXPECT_EQ(ziz_snap_ring_count(ring.r), 6u);
    for (uint32_t tick = 1; tick <= 6; ++tick) EXPECT_TRUE(ziz_snap_ring_has(ring.r, tick)) << tick;
}

TEST(SnapRing, LoadCallsHookOnlyForStoredTicks) {
    RingPtr ring(2);
    ziz_snap_ring_store(ring.r, 4, blob(9, 3), 3);
    int calls = 0;
    ZizSnapHooks hooks{&calls, nullptr, [](void* u, uint32_t, const uint8_t* d, uint64_t n) {
                           ++*static_cast<int*>(u);
                           return int(n) + d[0];
                       }};
    // The hook adds the 3 bytes of size to the first byte, 9, so 12 shows that it saw the stored
    // blob and that its result comes back unchanged.
    EXPECT_EQ(ziz_snap_ring_load(ring.r, 4, &hooks), 12);
    EXPECT_EQ(ziz_snap_ring_load(ring.r, 5, &hooks), 0);
    EXPECT_EQ(calls, 1);
}

TEST(SnapRing, MonoClockDoesNotGoBackwards) {
    const uint64_t a = ziz_mono_ms();
    EXPECT_LE(a, ziz_mono_ms());
}

}  // namespace
