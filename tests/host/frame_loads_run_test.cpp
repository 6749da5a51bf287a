// The load-transition ring in the real program: a game's disc reads after its start show as read
// and load edges in order, and a request for 1000 edges gets at most the ring's 512.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace fs = std::filesystem;

namespace {

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(FrameLoadsRun, GameReadsShowInTheLoadTransitionRing) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("reads.cue", "cdrom_read_spin");
    const std::vector<std::string> argv = {p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()};
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1"});
    o.timeout_ms = 90000;
    std::string edges, turbo;
    {
        debugclient::ProgramRun run(argv, o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 200, 30000);
        edges = debugclient::request_joined(run.port(), R"({"cmd":"load_transitions","id":1,"count":1000})");
        turbo = run.request(R"({"cmd":"turbo_loads","id":2})");
        run.finish();
    }
    // Reading and loading start together; the reads end first, and the load ends 30 frames after
    // the last burst. Turbo stays off without the switch.
    const size_t on = edges.find(R"("read":1,"load":1,"turbo":0)");
    ASSERT_NE(on, std::string::npos) << edges;
    const size_t reads_end = edges.find(R"("read":0,"load":1,"turbo":0)", on);
    EXPECT_NE(reads_end, std::string::npos) << edges;
    EXPECT_NE(edges.find(R"("read":0,"load":0,"turbo":0)", reads_end), std::string::npos) << edges;
    EXPECT_EQ(count_of(edges, R"("turbo":1)"), 0u) << edges;
    EXPECT_LE(count_of(edges, "{\"seq\":"), 512u) << edges;
    EXPECT_NE(turbo.find(R"("enabled":0,)"), std::string::npos) << turbo;
    EXPECT_NE(turbo.find(R"("turbo_frames":0})"), std::string::npos) << turbo;
}

}  // namespace
