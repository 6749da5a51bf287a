// The interpreter's widescreen site rules on a guest program: each rule's instruction runs from a
// copy at the listed sites and from one elsewhere, in native-wide mode at 16:9 (margin 53).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "psx/guest_runner.h"
#include "psx/widescreen.h"
#include "psx/widescreen_sites.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kListed = 0x80080000u;

void configure_sites() {
    const uint32_t screen_x[] = {kListed + 0x000, kListed + 0x010, kListed + 0x0D0};
    gpu_ws_set_cull_screen_x_sites(screen_x, 3);
    const uint32_t bound[] = {kListed + 0x020, kListed + 0x030}, bound_word[] = {0x2408FF38u, 0x340800C8u};
    gpu_ws_set_signed_x_bound_sites(bound, bound_word, 2);
    const uint32_t plane[] = {kListed + 0x040}, clip[] = {kListed + 0x050}, negsub[] = {kListed + 0x060};
    gpu_ws_set_plane_nx_sites(plane, 1);
    gpu_ws_set_clip_edge_x_load_sites(clip, 1, 320);
    gpu_ws_set_negsub_cull_sites(negsub, 1);
    const uint32_t bgez[] = {kListed + 0x070}, keep[] = {kListed + 0x090};
    gpu_ws_set_branch_cull_sites(nullptr, 0, bgez, 1, keep, 1);
    const uint32_t bias[] = {kListed + 0x0B0}, depth[] = {kListed + 0x0C0};
    gpu_ws_set_explicit_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
    gpu_ws_set_depth_cull_sites(depth, 1);
    // Backdrops adjust on wide frames only, and find their bounds wherever the code runs.
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
}

TEST(WidescreenGuest, SiteRulesWidenOnlyTheListedInstructions) {
    PsxRunOptions options;
    options.prepare = configure_sites;
    PsxRunResult r;
    std::string error;
    // The backdrop ring lives for the whole process: this run's notes follow those of earlier runs.
    std::string ring(65536, '\0');
    ring.resize(size_t(psx_ws_backdrop_ring_json(ring.data(), int(ring.size()))));
    const unsigned earlier = unsigned(std::stoul(ring.substr(ring.find(':') + 1)));
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("ws_sites").string(), &r, error, options)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    ASSERT_EQ(r.mailbox_count, 26u);
    struct Rule {
        const char* name;
        int32_t widened, game;
    } rules[] = {
        {"sltiu -16 < 320", 1, 0},
        {"lui 320", 373 << 16, 320 << 16},
        {"addiu bound -200", -253, -200},
        {"ori bound 200", 253, 200},
        {"lw plane nx 1000", 750, 1000},
        {"lh clip edge 0", -53, 0},
        {"subu 0 - 10", -63, -10},
        {"bgez -40", 1, 0},
        {"beq 7, 7", 0, 1},
        {"addiu bias 5 + 10", 68, 15},
        {"slti depth 1200 < 1000", 1, 0},
        {"sltu band -16 < 320", 1, 0},
        // Bounds -12 and 340 move out by ceil(352 * 53 / 320) = 59; the left one stops at 0.
        {"backdrop bounds", 399, 399},
    };
    for (size_t i = 0; i < 13; i++) {
        EXPECT_EQ(int32_t(r.results[i]), rules[i].widened) << rules[i].name << " at its site";
        EXPECT_EQ(int32_t(r.results[13 + i]), rules[i].game) << rules[i].name << " elsewhere";
    }
    // Each rewrite left its note: the unlisted copy's two bounds are the newest.
    ring.assign(65536, '\0');
    ring.resize(size_t(psx_ws_backdrop_ring_json(ring.data(), int(ring.size()))));
    const unsigned seq = earlier + 4;
    const std::string head = "\"seq\":" + std::to_string(seq) + ",\"n\":" + std::to_string(std::min(seq, 512u)) + ",";
    EXPECT_EQ(ring.rfind(head, 0), 0u) << ring;
    EXPECT_NE(ring.find("{\"f\":0,\"pc\":\"800810fc\",\"k\":1,\"wc\":352,\"o\":-12,\"fin\":0,"), std::string::npos)
        << ring;
    EXPECT_NE(ring.find("{\"f\":0,\"pc\":\"80081100\",\"k\":2,\"wc\":352,\"o\":340,\"fin\":399,"), std::string::npos)
        << ring;
}

}  // namespace
