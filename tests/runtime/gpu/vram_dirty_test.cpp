/*
 * Checks the record of changed VRAM rows: what it counts with tracking on and off, and which mask
 * bit stands for which row. The tracking flag and the rows are shared global state, so the tests
 * switch tracking on, clear, mark and then count, and leave tracking off at the end. The verify
 * switch is exercised in child processes, because its answer is cached for the life of a process.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "psx/gpu_vram_dirty.h"
#include "tests/support/switch_env.h"

namespace {

struct TrackingOn : ::testing::Test {
    void SetUp() override { gpu_vram_dirty_set_tracking(1); }
    void TearDown() override { gpu_vram_dirty_set_tracking(0); }
};

TEST(VramDirty, OffMeansEverythingDirtyAndMarksAreIgnored) {
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_mark_rows(3, 2);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0) << "marks made while off must not survive";
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(TrackingOn, StartsAllDirtyThenCountsMarkedRowsWithWrap) {
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    // Four rows from 510 wrap past 511: 510, 511, 0 and 1. The mask holds 64 rows per word, so row
    // 510 is bit 62 of word 7 (7 * 64 + 62).
    gpu_vram_dirty_mark_rect(0, 510, 4, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const uint64_t* mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[7] >> 62, 3u);  // rows 510, 511
    EXPECT_EQ(mask[0] & 3, 3u);    // rows 0, 1
}

TEST_F(TrackingOn, MarkCases) {
    struct Case {
        const char* what;
        void (*mark)();
        int expected;
    } cases[] = {
        {"rows 0..511 mark all", [] { gpu_vram_dirty_mark_rows(0, 512); }, 512},
        {"rect of height 512 marks all", [] { gpu_vram_dirty_mark_rect(0, 0, 16, 512); }, 512},
        {"width 0 marks nothing", [] { gpu_vram_dirty_mark_rect(0, 5, 0, 3); }, 0},
        {"count 0 marks nothing", [] { gpu_vram_dirty_mark_rows(5, 0); }, 0},
        {"rows wrap at 512", [] { gpu_vram_dirty_mark_rows(511, 3); }, 3},
        {"mark_all", [] { gpu_vram_dirty_mark_all(); }, 512},
    };
    for (const Case& c : cases) {
        // Tracking starts with all 512 rows dirty, so without this clear the small counts could
        // not show.
        gpu_vram_dirty_clear();
        c.mark();
        EXPECT_EQ(gpu_vram_dirty_row_count(), c.expected) << c.what;
    }
}

// Returns the first answer, or 7 if a second query disagrees; no case expects 7, so a re-read
// fails the exit code check.
int verify_in_child(const char* value) {
    if (value)
        testsupport::set_switch("PSX_NET_VRAM_DIRTY_VERIFY", value);
    else
        testsupport::set_switch("PSX_NET_VRAM_DIRTY_VERIFY", nullptr);
    const int first = gpu_vram_dirty_verify_enabled();
    testsupport::set_switch("PSX_NET_VRAM_DIRTY_VERIFY", first ? "0" : "1");
    // Read once and cached: the changed variable is not seen.
    return gpu_vram_dirty_verify_enabled() == first ? first : 7;
}

TEST(VramDirtyDeathTest, VerifySwitchIsReadOnce) {
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"yes", 1}, {"1", 1}};
    for (const Case& c : cases) {
        // The exit code carries the answer out of the child, and the cached value dies with it.
        EXPECT_EXIT(std::exit(verify_in_child(c.value)), ::testing::ExitedWithCode(c.expected), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
