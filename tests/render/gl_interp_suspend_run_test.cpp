// Temporal blending is suspended while the window shows a 24-bit picture (a movie): with frame
// interpolation on, gl_interp answers "suspended":1 once scene_depth24 turned its display 24-bit.
// (A 15-bit picture blends: GlWindowRun.FrameInterpolationBlendsAtTheHostRate.)
#include <gtest/gtest.h>

#include <string>

#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace {

TEST(GlInterpSuspendRun, TwentyFourBitPicturesAreNotBlended) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const std::string disc = p.boot_disc("d24.cue", "scene_depth24").string();
    platform::ProcessOptions o = p.run_options(
        {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy", "PSX_FRAME_INTERPOLATION=1", "PSX_HOST_REFRESH_HZ=120"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    std::string reply;
    {
        debugclient::ProgramRun run(
            {p.exe.string(), "--no-launcher", "--disc", disc, "--hidden-window", "--renderer", "opengl"}, o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 30, 30000);
        reply = debugclient::request_first(run.port(), R"({"cmd":"gl_interp","id":8})");
        const std::string out = run.finish().output;
        EXPECT_NE(out.find("kestrivel: GL temporal frame blending enabled: 120.0 presents/s"), std::string::npos)
            << out;
    }
    EXPECT_NE(reply.find("\"enabled\":1,\"suspended\":1,"), std::string::npos) << reply;
}

}  // namespace
