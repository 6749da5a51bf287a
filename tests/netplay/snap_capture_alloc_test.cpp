// Rollback captures every tick: once the snapshot ring is warm, a capture allocates nothing. A counting
// malloc stands in for the C library's in this executable only.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include "netplay/driver/netplay_rollback.h"
#include "netplay/snap_ring.h"
#include "psx/gpu_vram_dirty.h"
#include "tests/runtime/state/soak_machine.h"

#if !defined(__SANITIZE_ADDRESS__)
// These are glibc's own entry points. The replacements below must forward to them, since a call to
// malloc from inside malloc would recurse without end.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// This is on only around a capture being measured, which keeps allocations of the test and of the
// machine out of the count.
bool g_counting = false;
size_t g_allocations = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
    if (g_counting) ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    if (g_counting) ++g_allocations;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    if (g_counting) ++g_allocations;
    return __libc_realloc(p, n);
}

namespace {

TEST(SnapCapture, SteadyStateCapturesAllocateNothing) {
    ZizSnapRing* ring = ziz_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    gpu_vram_dirty_set_tracking(1);
    size_t steady = 0;
    int saved = 0, counted = 0;
    soak::Run run;
    soak::run(run, [&](CPUState* cpu, uint32_t) {
        static int polls = 0;
        if (++polls < 2000 || polls % 50 != 0 || counted >= 8) return;
        // Eight saves go twice round the four slots, so by then each slot has been given a buffer.
        const bool warm = saved >= 8;
        if (warm) {
            g_allocations = 0;
            g_counting = true;
        }
        const int ok = netplay_snap_ring_save(ring, uint32_t(saved), cpu, 0, 0);
        // Counting ends right after the save and before its result is looked at, so a refused save
        // cannot leave it on.
        g_counting = false;
        if (ok) ++saved;
        // A refused save proves nothing about allocation, so it does not count towards the eight.
        if (warm && ok) {
            steady += g_allocations;
            ++counted;
        }
    });
    gpu_vram_dirty_set_tracking(0);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(counted, 8);
    EXPECT_EQ(steady, 0u);
    EXPECT_EQ(ziz_snap_ring_count(ring), 4u);
    ziz_snap_ring_destroy(ring);
}

}  // namespace
#endif
