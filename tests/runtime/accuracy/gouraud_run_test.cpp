// The real program draws our Gouraud program's shaded quad and shaded line with each renderer in a
// hidden window and reads them back through GPUREAD; the debug port reads how many pixels keep red
// level 1 while red falls from 15 to 0. The console interpolates the 8 bits and only then takes
// 5, for lines as for triangles; that is not timing, so PSX_CONSOLE_TIMING leaves it alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guest_mailbox_run.h"

namespace {

struct Case {
    const char* renderer;
    bool console;
};

class GouraudRun : public ::testing::TestWithParam<Case> {};

TEST_P(GouraudRun, ColoursInterpolateAtEightBits) {
    const Case c = GetParam();
    testsupport::MailboxGuest g{"gpu_gouraud_hold", {"PSX_HOST_REFRESH_HZ=60"}};
    g.env.push_back(c.console ? "PSX_CONSOLE_TIMING=1" : "PSX_CONSOLE_TIMING=0");
    g.display = {"--hidden-window", "--renderer", c.renderer};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 6u) << r.output;
    // The program names the GPU renderer it brought up; the software renderer it does not name.
    for (const char* gpu : {"opengl", "vulkan"}) {
        const bool named = r.output.find(std::string("renderer = ") + gpu) != std::string::npos;
        EXPECT_EQ(named, std::string(c.renderer) == gpu) << gpu << "\n" << r.output;
    }
    std::printf("%s%s: quad pixels at red level 1: %u, line pixels: %u, polyline pixels: %u\n", c.renderer,
                c.console ? " (console timing)" : "", r.results[0], r.results[2], r.results[4]);
    EXPECT_GE(r.results[0], 15u) << "the quad, interpolated at 8 bits (about 15 of 32)";
    EXPECT_LE(r.results[0], 17u) << "the quad";
    EXPECT_EQ(r.results[1], 0u) << "the quad's red falls to level 0";
    for (const size_t i : {size_t{2}, size_t{4}}) {
        const char* what = i == 2 ? "the line" : "the polyline";
        EXPECT_GE(r.results[i], 8u) << what << ", interpolated at 8 bits (about 8 of 17)";
        EXPECT_LE(r.results[i], 9u) << what;
        EXPECT_EQ(r.results[i + 1], 0u) << what << " ends at level 0";
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, GouraudRun,
                         ::testing::Values(Case{"software", false}, Case{"software", true}, Case{"opengl", false},
                                           Case{"vulkan", false}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.renderer) + (i.param.console ? "_console" : "_own");
                         });

}  // namespace
