// Rewind in the real program, headless over the debug port on the state_soak workload: the history
// grows by one snapshot every 15 frames up to its depth of 50, and a save-state load empties it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

long field(const std::string& reply, const std::string& key) {
    const size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + key.size() + 3, nullptr, 10);
}

long frame(int port) { return field(request(port, "{\"cmd\":\"frame\",\"id\":1}"), "frame"); }
long snaps(int port) { return field(request(port, "{\"cmd\":\"rewind_status\",\"id\":2}"), "snaps"); }

struct Growth {
    std::string off;       // samples away from the expected count
    long full_at = -1;     // frame at which the history reached 50
    std::string status, output;
    long after_load = -1, refilled = -1;
};

// Samples (frame, snaps) until the history is full; with a state save and load at the end when asked.
Growth run_growth(const char* fmv_interval, long period, bool load_state) {
    Growth g;
    const testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path &disc = p.disc, &game = p.game, &data = p.data;
    const int port = debugclient::free_port();
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                           data.string(),  "--game",     game.string(),   "--disc",
                                           disc.string(),  "--debug-port", std::to_string(port)};
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_REWIND=1", std::string("PSX_REWIND_FMV_INTERVAL=") + fmv_interval});
    o.timeout_ms = 240000;  // room for the sanitizer build on a loaded machine
    platform::ProcessResult result;
    std::thread run([&] { result = platform::run_process(argv, o); });
    if (!debugclient::wait_listening(port, 30000)) {
        run.join();
        g.output = result.output;
        return g;
    }
    long last = -1;
    const auto start = std::chrono::steady_clock::now();
    while (g.full_at < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(180)) {
        request(port, "{\"cmd\":\"pause\",\"id\":3}");
        const long f = frame(port), n = snaps(port);
        request(port, "{\"cmd\":\"continue\",\"id\":4}");
        // One capture at the first frame, then one every period frames, at most 50. The debug
        // server's frame counter and the host's VBlank count drift apart a little over a run.
        const long low = std::min(50L, f * 8 / (period * 10)), high = std::min(50L, f * 12 / (period * 10) + 2);
        if (n < low || n > high || n < last)
            g.off += "frame " + std::to_string(f) + " snaps " + std::to_string(n) + "; ";
        last = n;
        if (n == 50) g.full_at = f;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    g.status = request(port, "{\"cmd\":\"rewind_status\",\"id\":5}");
    if (load_state) {
        request(port, "{\"cmd\":\"savestate\",\"id\":6,\"slot\":2,\"op\":\"save\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        request(port, "{\"cmd\":\"savestate\",\"id\":8,\"slot\":2,\"op\":\"load\"}");
        // The load empties the history; the frame after it captures again at once.
        for (int i = 0; i < 500 && g.after_load != 0 && g.after_load != 1; ++i) {
            g.after_load = snaps(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g.refilled = snaps(port);
    }
    request(port, "{\"cmd\":\"quit\",\"id\":99}");
    run.join();
    g.output = result.output;
    return g;
}

TEST(RewindRun, HistoryGrowsEveryFifteenFramesToItsDepthAndAStateLoadEmptiesIt) {
    // A movie interval of 16 leaves the plain interval of 15 in force during the workload's MDEC part.
    const Growth g = run_growth("16", 15, true);
    EXPECT_EQ(g.off, "");
    EXPECT_GT(g.full_at, 49 * 15 * 8 / 10);
    EXPECT_NE(g.status.find("\"enabled\":true,\"open\":false,\"title_blocked\":false,\"snaps\":50"),
              std::string::npos)
        << g.status;
    EXPECT_NE(g.output.find("kestrivel: rewind on (interval=15 fmv=16 depth=50 ~12.5s)"), std::string::npos)
        << g.output;
    EXPECT_EQ(g.after_load, 0);
    EXPECT_GE(g.refilled, 1);
    EXPECT_LT(g.refilled, 50);
}

TEST(RewindRun, MovieDecodingCapturesEveryFourFrames) {
    const Growth g = run_growth("4", 4, false);
    EXPECT_EQ(g.off, "");
    EXPECT_GT(g.full_at, 0);
    EXPECT_LT(g.full_at, 15 * 20);
}

}  // namespace
