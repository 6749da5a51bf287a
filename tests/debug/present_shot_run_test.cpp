// The real program on a fixture disc whose guest program draws colour bars: a tool asks over the
// debug port for a picture of the next presented frame and reads it back.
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
#include "time_scale.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace {

// The program beside the bundled BIOS, and a disc that boots the bars program.
struct Program : testsupport::ProgramFolder {
    fs::path disc;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { disc = boot_disc("bars.cue", "frame_bars"); }
};

// Runs the program with the debug server on, hands the port to `drive`, then quits it.
template <typename Drive>
platform::ProcessResult run_driven(const Program& p, const std::vector<std::string>& args, Drive drive) {
    std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--disc", p.disc.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessOptions o;
    o.working_dir = p.dir.path().string();
    o.env = {"KESTRIVEL_BIOS_DIR=" + (p.dir / "store").string(),
             "PSX_FORCE_INTERP=1",
             "PSX_DEBUG_SERVER=1",
             "SDL_VIDEODRIVER=dummy",
             "SDL_AUDIODRIVER=dummy"};
    o.timeout_ms = testsupport::scaled_ms(60000);
    debugclient::ProgramRun run(argv, o, 30000);
    if (run.listening()) drive(run.port());
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

TEST(PresentShotRun, HiddenWindowWritesThePresentedPicture) {
    Program p;
    const fs::path shot = p.dir / "present.png";
    std::string staged, done;
    const auto result = run_driven(p, {"--hidden-window", "--renderer", "software"}, [&](int port) {
        debugclient::wait_frame(port, 20, 20000);
        debugclient::present_shot_wait(port, shot.string(), &staged, &done);
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(staged, "{\"id\":5,\"ok\":true,\"path\":\"" + shot.string() + "\",\"staged\":true,\"seq\":1}");
    EXPECT_EQ(done, "{\"id\":6,\"ok\":true,\"seq\":1,\"wrote\":1}");

    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    expect_frame_bars(px, w, h, 255, 0);
    stbi_image_free(px);
}

TEST(PresentShotRun, HeadlessRefuses) {
    Program p;
    std::string refused, seq;
    const auto result = run_driven(p, {"--headless"}, [&](int port) {
        debugclient::wait_frame(port, 5, 20000);
        refused = debugclient::request_first(port, "{\"cmd\":\"present_shot\",\"id\":7}");
        seq = debugclient::request_first(port, "{\"cmd\":\"present_shot_seq\",\"id\":8}");
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(
        refused,
        "{\"id\":7,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which has no "
        "present readback)\"}");
    EXPECT_EQ(seq, "{\"id\":8,\"ok\":true,\"seq\":0,\"wrote\":0}");
    EXPECT_FALSE(fs::exists(p.dir / "psx_present_shot.png"));
}

}  // namespace
