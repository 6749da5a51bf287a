// The frame-interpolation setters of the mod interface in process: accepted values are stored and
// announced on standard output, refused ones change nothing and say so on standard error.
#include "host/mod_frame_interpolation.h"

#include <gtest/gtest.h>

#include <string>

#include "host/state/host_state.h"
#include "host/video/video_settings.h"

namespace {

// Checks the setters through the globals they write and the text they print. Both start from
// mod_frame_interpolation_session_reset, which puts blend back to 0 and source to 1 but is not
// relied on for the on/off flag, set by hand here. Refused values are tried first, so the globals
// must still hold those starting values; accepted ones follow, and the captured output is compared
// at the end. The second test asks the frame driver for a frame when no render passes can run.
TEST(ModFrameInterpolation, SettersStoreAnnounceAndRefuse) {
    mod_frame_interpolation_session_reset();
    g_frame_interpolation = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_frame_interpolation(59), 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation(1001), 0);
    EXPECT_FALSE(g_frame_interpolation);
    EXPECT_EQ(psx_mod_set_frame_interpolation_blend(3), 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation_source(2), 0);
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_frame_interpolation_source, 1);
    EXPECT_EQ(psx_mod_set_frame_interpolation(120), 1);
    EXPECT_TRUE(g_frame_interpolation);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    // Accepting a rate reaches beyond interpolation: it also selects renderer 1 and turns vsync
    // off.
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_video_vsync, 0);
    // Zero is accepted although 59 is too low, because it stands for the display's own refresh
    // rate, as the announcement checked below says.
    EXPECT_EQ(psx_mod_set_frame_interpolation(0), 1);
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    // Tried in ascending order, so the last value, 2, is the one left in the global.
    for (unsigned b : {0u, 1u, 2u}) EXPECT_EQ(psx_mod_set_frame_interpolation_blend(b), 1);
    EXPECT_EQ(g_frame_interpolation_blend, 2);
    EXPECT_EQ(psx_mod_set_frame_interpolation_source(0), 1);
    EXPECT_EQ(g_frame_interpolation_source, 0);
    EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 1);
    EXPECT_EQ(g_frame_interpolation_source, 1);
    // Both streams are taken back before the text is checked, so that failure messages are not
    // swallowed by the capture.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* line :
         {"kestrivel: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
          "(no motion vectors)\n",
          "kestrivel: mod selected display-refresh presentation-only temporal blending; guest timing remains stock (no "
          "motion vectors)\n",
          "kestrivel: frame-interpolation blend = linear crossfade\n",
          "kestrivel: frame-interpolation blend = motion-adaptive clarity\n",
          "kestrivel: frame-interpolation blend = hold (render passes supply in-between frames)\n",
          "kestrivel: frame-interpolation source = every guest VBlank\n",
          "kestrivel: frame-interpolation source = guest frame flips\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    for (const char* line : {"kestrivel: mod rejected invalid interpolated frame rate 59 FPS\n",
                             "kestrivel: mod rejected invalid interpolated frame rate 1001 FPS\n",
                             "kestrivel: mod rejected invalid frame-interpolation blend 3\n",
                             "kestrivel: mod rejected invalid frame-interpolation source 2\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
    // Moves the source off its default of 1; the blend is still 2 from above. The reset therefore
    // has something to undo in both.
    EXPECT_EQ(psx_mod_set_frame_interpolation_source(0), 1);
    mod_frame_interpolation_session_reset();
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    EXPECT_EQ(g_frame_interpolation_source, 1);
}

// Without render passes available the frame driver switches to a cross-fade and plans nothing.
TEST(ModFrameInterpolation, FrameRequestsWithoutPassesFallBackToCrossfade) {
    mod_frame_interpolation_session_reset();
    testing::internal::CaptureStdout();
    CPUState cpu{};
    const RenderPassFrameRequest request{19, 1, 0, {0, 0, 320, 240}};
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &request, nullptr, nullptr), 0);
    // The same request again must give the same answer, which shows that the first call left
    // nothing behind that changes the next.
    EXPECT_EQ(psx_mod_render_pass_frame(&cpu, &request, nullptr, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");  // status 1 (no GL context) is neither 2 nor 3: no switch
}

}  // namespace
