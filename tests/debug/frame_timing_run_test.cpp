// The real program, headless, on a fixture disc whose guest program draws colour bars: the debug
// server's latency summary counts the host frames as they pass, and the GPU timeline holds one
// VBlank per frame.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) { disc = boot_disc("bars.cue", "frame_bars"); }
};

long field(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

long frame_now(int port) { return field(debugclient::request_first(port, "{\"cmd\":\"frame\",\"id\":1}"), "frame"); }

void wait_frames(int port, long frames) {
    const auto start = std::chrono::steady_clock::now();
    while (frame_now(port) < frames && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(FrameTimingRun, LatencyFramesGrowAndTheTimelineHasOneVBlankPerFrame) {
    Program p;
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--disc", p.disc.string()};
    platform::ProcessOptions o;
    o.working_dir = p.dir.path().string();
    o.env = {"KESTRIVEL_BIOS_DIR=" + (p.dir / "store").string(), "PSX_FORCE_INTERP=1", "PSX_DEBUG_SERVER=1",
             "SDL_AUDIODRIVER=dummy"};
    o.timeout_ms = testsupport::scaled_ms(60000);
    debugclient::ProgramRun run(argv, o, 30000);
    const int port = run.port();
    long frames_before = -1, frames_after = -1;
    std::string timeline;
    if (run.listening()) {
        wait_frames(port, 10);
        frames_before = field(debugclient::request_first(port, R"({"cmd":"latency","id":2})"), "frames");
        wait_frames(port, frame_now(port) + 5);
        frames_after = field(debugclient::request_first(port, R"({"cmd":"latency","id":3})"), "frames");
        const long to = frame_now(port) - 1;
        timeline = debugclient::request_first(
            port, "{\"cmd\":\"gpu_timeline\",\"id\":4,\"from\":" + std::to_string(to - 5) + ",\"to\":" +
                      std::to_string(to) + "}");
    }
    const platform::ProcessResult& result = run.finish();
    ASSERT_TRUE(run.listening()) << result.output;
    EXPECT_GT(frames_before, 0) << result.output;
    EXPECT_GE(frames_after, frames_before + 5);

    // Events are [sequence, cycle, frame, "kind", a, b]: count the VBlanks of each frame.
    std::map<long, int> vblanks;
    for (size_t at = timeline.find(",\"vblank\","); at != std::string::npos;
         at = timeline.find(",\"vblank\",", at + 1)) {
        const size_t frame_start = timeline.rfind(',', at - 1) + 1;
        vblanks[std::strtol(timeline.c_str() + frame_start, nullptr, 10)]++;
    }
    EXPECT_EQ(vblanks.size(), 6u) << timeline;
    for (const auto& [frame, n] : vblanks) EXPECT_EQ(n, 1) << "frame " << frame;
}

}  // namespace
