// The load-transition ring in the real program: a game's disc reads after its start show as read
// and load edges in order, and a request for 1000 edges gets at most the ring's 512. The bundled
// fast-loading package turns those reads into turbo, unless the title opts out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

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
    o.timeout_ms = testsupport::scaled_ms(90000);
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

// The long-load guest with the bundled packages beside the program and fast loading enabled.
struct FastLoadingProgram : testsupport::ProgramFolder {
    fs::path disc, game;
    explicit FastLoadingProgram(const std::string& runtime) : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("loads.cue", "cdrom_read_loads");
        game = game_config("title.toml", "SLUS-00001", runtime);
        fs::create_directories(dir / "mods");
        fs::copy(KESTRIVEL_BUNDLED_MODS, dir / "mods/bundled", fs::copy_options::recursive);
        testsupport::write_text(dir / "mods/state.toml",
                                "format_version = 2\n[[package]]\nid = \"psx.enhancement.fast-loading\"\n"
                                "enabled = true\n[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\n"
                                "id = \"fast-loading\"\nenabled = true\n");
    }
    struct Seen {
        std::string edges, turbo, output;
    };
    Seen run() const {
        const std::vector<std::string> argv = {exe.string(),  "--headless", "--no-launcher", "--game",
                                               game.string(), "--disc",     disc.string()};
        platform::ProcessOptions o = run_options({"PSX_DEBUG_SERVER=1"});
        o.timeout_ms = testsupport::scaled_ms(90000);
        Seen seen;
        debugclient::ProgramRun run(argv, o, 30000);
        if (run.listening()) {
            debugclient::wait_frame(run.port(), 600, 60000);
            seen.edges = debugclient::request_joined(run.port(), R"({"cmd":"load_transitions","id":1,"count":1000})");
            seen.turbo = run.request(R"({"cmd":"turbo_loads","id":2})");
        }
        seen.output = run.finish().output;
        return seen;
    }
};

TEST(FrameLoadsRun, FastLoadingPackageRunsTheGamesReadsInTurbo) {
    const FastLoadingProgram::Seen on = FastLoadingProgram("").run();
    EXPECT_NE(on.output.find("kestrivel: mod selected 4x load acceleration (0 release frames)\n"), std::string::npos)
        << on.output;
    EXPECT_EQ(on.output.find("Fast loading: request kept"), std::string::npos) << on.output;
    // The reads come first; turbo joins them once the gate has seen enough, and leaves again.
    const size_t reading = on.edges.find(R"("read":1,"load":1,"turbo":0)");
    ASSERT_NE(reading, std::string::npos) << on.edges;
    const size_t turbo = on.edges.find(R"("turbo":1)", reading);
    ASSERT_NE(turbo, std::string::npos) << on.edges;
    EXPECT_NE(on.edges.find(R"("turbo":0)", turbo), std::string::npos) << on.edges;
    EXPECT_NE(on.turbo.find(R"("enabled":1,)"), std::string::npos) << on.turbo;
    EXPECT_EQ(on.turbo.find(R"("turbo_frames":0})"), std::string::npos) << on.turbo;

    const FastLoadingProgram::Seen off = FastLoadingProgram("[runtime]\nfast_loading_optout = true\n").run();
    EXPECT_NE(off.output.find("kestrivel: Fast Loading is off for this title (game.toml [runtime] "
                              "fast_loading_optout)\n"),
              std::string::npos)
        << off.output;
    EXPECT_EQ(off.output.find("load acceleration"), std::string::npos) << off.output;
    EXPECT_NE(off.edges.find(R"("read":1,"load":1,"turbo":0)"), std::string::npos) << off.edges;
    EXPECT_EQ(count_of(off.edges, R"("turbo":1)"), 0u) << off.edges;
    EXPECT_NE(off.turbo.find(R"("enabled":0,)"), std::string::npos) << off.turbo;
}

}  // namespace
