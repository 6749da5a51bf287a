// The rollback driver's snapshot cadence: a regular snapshot every interval, dense ones in between
// until they fall out of the window.
#include <gtest/gtest.h>

#include <vector>

#include "netplay/driver/netplay_rollback.h"

namespace {

TEST(RollbackCadence, DenseSnapshotsFallOutOfTheWindow) {
    NpDenseFifo fifo{};
    uint32_t evicted[24];
    std::vector<uint32_t> dropped_at_25;
    for (uint32_t t = 1; t <= 25; ++t) {
        if (np_rb_regular_snap(t, 16)) continue;
        const int n = np_rb_tip_dense_push(&fifo, t, 8, evicted);
        if (t <= 8) {
            EXPECT_EQ(n, 0) << t;
        }
        if (t == 24) {
            ASSERT_EQ(n, 1);
            EXPECT_EQ(evicted[0], 15u);  // 16 is regular: 17..24 are the dense window
        }
        if (t == 25) dropped_at_25.assign(evicted, evicted + n);
    }
    EXPECT_EQ(dropped_at_25, std::vector<uint32_t>{17});
    EXPECT_TRUE(np_rb_regular_snap(32, 16));
    EXPECT_FALSE(np_rb_regular_snap(33, 16));
    EXPECT_EQ(np_rb_tip_dense_push(&fifo, 26, 0, evicted), 0);
}

}  // namespace
