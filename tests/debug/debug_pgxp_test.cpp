// The precise-geometry commands through the command table, over the real tracker and GTE.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/pgxp.h"
#include "tests/debug/debug_machine.h"

namespace {

// The precise-geometry switches outlive a test, so TearDown turns them off through the same
// command. That request does not carry cpu_mode, so a test that sets it must put it back itself.
class DebugPgxp : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        pgxp_set_enabled(1);
    }
    void TearDown() override {
        debug_run(R"({"cmd":"pgxp","geometry":0,"texture":0,"tolerance":0.5})");
        debug_server_set_cpu(nullptr);
    }
};

TEST_F(DebugPgxp, SwitchesApplyInOrderAndReadBack) {
    // The tolerance comes as a quoted string after a space and is still read as a number, printed
    // back with three decimals.
    const std::string r = debug_run(R"({"cmd":"pgxp","id":5,"geometry":1,"cpu_mode":1,"tolerance": "-1"})");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"enabled\":1,\"cpu_mode\":1,\"tolerance\":-1.000,", 0), 0u) << r;
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0) << "geometry without texture keeps texture as it was";
    const std::string g = debug_run(R"({"cmd":"geom_correction","id":6})");
    EXPECT_EQ(g.rfind("{\"id\":6,\"ok\":true,\"geometry_correction\":1,\"texture_correction\":0,", 0), 0u) << g;
    EXPECT_NE(g.find("\"word\":{\"lookups\":"), std::string::npos) << g;
    debug_run(R"({"cmd":"pgxp","cpu_mode":0})");
}

TEST_F(DebugPgxp, ShadowsStopAtTheLastRegister) {
    // Ten slots are asked for from register 30, but the space ends at 33, so 30, 31, 32 and 33
    // come back: four keys, the last 0x21.
    const std::string r = debug_run(R"({"cmd":"pgxp_shadow","id":2,"space":"gpr","index":30,"count":10})");
    size_t slots = 0;
    for (size_t at = r.find("\"key\""); at != std::string::npos; at = r.find("\"key\"", at + 1)) ++slots;
    EXPECT_EQ(slots, 4u) << r;
    EXPECT_NE(r.find("\"key\":\"0x00000021\""), std::string::npos) << "LO is register 33";
    EXPECT_EQ(debug_run(R"({"cmd":"pgxp_shadow","id":3,"addr":"0x1F801000"})"), "{\"id\":3,\"ok\":true,\"slots\":[]}\n");
}

TEST_F(DebugPgxp, RingsAndNclipStatistics) {
    // A negative count is answered with an empty list, not an error.
    const std::string miss = debug_run(R"({"cmd":"pgxp_miss_ring","id":4,"count":-1})");
    EXPECT_EQ(miss.rfind("{\"id\":4,\"ok\":true,\"total\":", 0), 0u) << miss;
    EXPECT_NE(miss.find("\"entries\":[]}"), std::string::npos) << miss;
    const std::string tri = debug_run(R"({"cmd":"pgxp_tri_ring","id":7,"x0":5000})");
    EXPECT_NE(tri.find("\"count\":0,\"tris\":[]}"), std::string::npos) << tri;
    // The reply shows the exact setting from before the request: this one asks for 0 and shows 1,
    // the next asks for 1 and shows the 0 set here.
    const std::string first = debug_run(R"({"cmd":"nclip_stats","id":8,"reset":1,"exact":0})");
    EXPECT_EQ(first.rfind("{\"id\":8,\"ok\":true,\"enabled\":0,\"exact\":1,", 0), 0u) << first;
    const std::string second = debug_run(R"({"cmd":"nclip_stats","id":9,"exact":1})");
    EXPECT_NE(second.find("\"exact\":0,"), std::string::npos) << second;
    EXPECT_NE(second.find("\"funcs\":[],\"sites\":[]}"), std::string::npos) << second;
}

}  // namespace
