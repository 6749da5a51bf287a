// The real program on a hidden OpenGL context under Xvfb (llvmpipe with one rasteriser thread, at
// 2x), the render thread on: the render thread sends a frame's squares faster than llvmpipe draws
// them, and its frame ends wait for the driver, so the scenes llvmpipe queues stay a few frames'
// worth and the resident memory stays flat.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace {

// The peak resident memory of the process in MB, or -1.
long peak_resident_mb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

TEST(GlRenderThreadMemory, ADriverBehindTheRenderThreadQueuesAFewFramesOnly) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("scene.cue", "sprites_scene_endless");
    debugclient::ProgramRun run(
        {testsupport::source_path("tests/support/with_x").string(), p.exe.string(), "--headless-opengl",
         "--no-launcher", "--disc", disc.string()},
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_RENDER_THREAD=1", "PSX_INTERNAL_RESOLUTION=2x", "LP_NUM_THREADS=1",
                       "MESA_SHADER_CACHE_DISABLE=true"}),
        60000);
    long peak = -1;
    std::string ring;
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 3000, 50000);
        peak = peak_resident_mb(p.pid());
        ring = run.request(R"({"cmd":"render_thread","id":2})");
    }
    const std::string output = run.finish().output;
    ASSERT_NE(ring.find("\"active\":1"), std::string::npos) << ring << output;
    ASSERT_GT(peak, 0) << output;
    // About 280 MB drawn as it goes; the queue grew past 1 GB by this frame when nothing waited.
    EXPECT_LT(peak, 600) << ring;
}

}  // namespace
