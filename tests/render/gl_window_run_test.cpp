// The real program presenting through OpenGL in a hidden window under Xvfb: a tool takes present
// shots over the debug port (read back from the GL drawable) and reads the present ring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame_bars_picture.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { disc = boot_disc("bars.cue", "frame_bars"); }
};

TEST(GlWindowRun, PresentShotsComeFromTheGlDrawable) {
    Program p;
    const fs::path shot = p.dir.path() / "gl_present.png";
    const int port = debugclient::free_port();
    const std::vector<std::string> argv = {p.exe.string(),    "--no-launcher", "--disc",
                                           p.disc.string(),   "--debug-port",  std::to_string(port),
                                           "--hidden-window", "--renderer",    "opengl"};
    platform::ProcessOptions o = p.run_options(
        {"PSX_DEBUG_SERVER=1", "PSX_HOST_REFRESH_HZ=60", "SDL_AUDIODRIVER=dummy", "PSX_GL_PRESENT_PROBE=1"});
    o.timeout_ms = 90000;
    platform::ProcessResult result;
    std::string done, ring;
    std::thread run([&] { result = platform::run_process(argv, o); });
    const bool listening = debugclient::wait_listening(port, 30000);
    if (listening) {
        debugclient::wait_frame(port, 20, 30000);
        std::string staged;
        debugclient::present_shot_wait(port, shot.string(), &staged, &done);
        ring = debugclient::request_first(port, "{\"cmd\":\"gl_present_ring\",\"id\":7,\"n\":4}");
        debugclient::request_first(port, "{\"cmd\":\"quit\",\"id\":99}");
    }
    run.join();
    ASSERT_TRUE(listening) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("OpenGL window presentation enabled"), std::string::npos) << result.output;
    EXPECT_EQ(done, "{\"id\":6,\"ok\":true,\"seq\":1,\"wrote\":1}") << result.output;

    // The last presents drew the 320x240 display area into the whole 640x480 window; the probe
    // read the window's centre (the yellow band is below it, the blue bar right of centre).
    EXPECT_NE(ring.find("\"probe\":1"), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"vram\",0,0,320,240,0,0,640,480,"), std::string::npos) << ring;

    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    expect_frame_bars(px, w, h, 248, 8);
    stbi_image_free(px);
}

}  // namespace
