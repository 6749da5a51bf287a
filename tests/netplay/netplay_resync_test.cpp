// The host's choice between a realign and a resync for a difference the digests show.
#include <gtest/gtest.h>

#include "netplay/driver/netplay_rollback.h"

namespace {

// A realign loads a snapshot from before the first tick that differs; the inputs it replays are kept
// for 96 ticks behind the newest. A difference no realign reaches, or one that outlives them, is
// resynced from the host's game.
TEST(RbResync, AFarOrLastingDifferenceIsResyncedANearOneRealigned) {
    const struct {
        const char* name;
        NpDifference difference;
        NpRepair repair;
    } cases[] = {
        {"just seen, near", {500, 520, 0, true, 200}, np_repair_realign},
        {"its snapshot at the window's edge", {500, 499 + 96, 0, true, 200}, np_repair_realign},
        {"one tick beyond the window", {500, 499 + 97, 0, true, 200}, np_repair_resync},
        {"far back", {500, 2000, 0, true, 150}, np_repair_resync},
        {"from the first tick, near", {0, 96, 0, true, 200}, np_repair_realign},
        {"from the first tick, far", {0, 97, 0, true, 200}, np_repair_resync},
        {"far, on predicted ticks a correction may mend", {500, 900, 0, false, 0}, np_repair_realign},
        {"near, refused five times", {500, 510, 5, true, 400}, np_repair_realign},
        {"near, refused six times", {500, 510, 6, false, 0}, np_repair_resync},
        {"near, standing 1.4 s", {500, 520, 0, true, 1400}, np_repair_realign},
        {"near, outlived its realigns", {500, 520, 0, true, 1500}, np_repair_resync},
    };
    for (const auto& c : cases) EXPECT_EQ(np_rb_repair_for(c.difference), c.repair) << c.name;
}

}  // namespace
