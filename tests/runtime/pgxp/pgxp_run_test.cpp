// The real program boots pgxp_flow from a disc with geometry correction forced on; the debug
// server answers the shadows and counters of the words the guest stored.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"

namespace {

TEST(PgxpRun, DebugServerShowsTheShadowOfStoredVertices) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("flow.cue", "pgxp_flow_hold");
    platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1", "PSX_GEOMETRY_CORRECTION=1",
                                                "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    std::string done, shadow, counters, mode;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o, 30000);
    const int port = run.port();
    if (run.listening()) {
        testsupport::wait_until(
            [&] {
                done = debugclient::request_first(port, R"({"cmd":"read_ram","addr":"0x800F0004","len":4,"id":1})");
                return done.find("\"hex\":\"01000000\"") != std::string::npos;
            },
            60);
        shadow = debugclient::request_first(port, R"({"cmd":"pgxp_shadow","addr":"0x800E0000","count":2,"id":2})");
        counters = debugclient::request_first(port, R"({"cmd":"geom_correction","id":3})");
        mode = debugclient::request_first(port, R"({"cmd":"pgxp","tolerance":"-1","id":4})");
    }
    const platform::ProcessResult& result = run.finish();
    EXPECT_NE(result.output.find("kestrivel: geometry correction on, perspective texturing off"), std::string::npos)
        << result.output;
    ASSERT_NE(done.find("\"hex\":\"01000000\""), std::string::npos) << done;
    EXPECT_EQ(shadow,
              "{\"id\":2,\"ok\":true,\"slots\":["
              "{\"key\":\"0x800E0000\",\"live\":1,\"value\":\"0x00000021\",\"flags\":7,\"x16\":2184500,\"y16\":0,"
              "\"z\":3000},"
              "{\"key\":\"0x800E0004\",\"live\":1,\"value\":\"0x00000021\",\"flags\":7,\"x16\":2184500,\"y16\":0,"
              "\"z\":3000}]}");
    EXPECT_NE(counters.find("\"geometry_correction\":1,"), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"produced\":1,"), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"swc2_stores\":3,"), std::string::npos) << counters;
    EXPECT_NE(mode.find("\"enabled\":1,\"cpu_mode\":0,\"tolerance\":-1.000,"), std::string::npos) << mode;
}

// At the defaults, with geometry correction on and a raised resolution, the vertices the GTE
// projects into DMA packets (SWC2) get their precise positions: the GTE truncated them, so a precise
// value anywhere in the pixel it truncated to is correct and none may be refused for it.
TEST(PgxpRun, TheDefaultsCorrectWhatTheGteProjected) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const auto disc = p.boot_disc("depth.cue", "pgxp_depth");
    platform::ProcessOptions o =
        p.run_options({"PSX_DEBUG_SERVER=1", "PSX_GEOMETRY_CORRECTION=1", "PSX_INTERNAL_RESOLUTION=4x",
                       "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    std::string counters;
    debugclient::ProgramRun run({p.exe.string(), "--headless", "--no-launcher", "--disc", disc.string()}, o, 30000);
    if (run.listening()) {
        debugclient::wait_frame(run.port(), 300, 30000);
        counters = debugclient::request_first(run.port(), R"({"cmd":"geom_correction","id":3})");
    }
    run.finish();
    const size_t at = counters.find("\"pgxp\":{");
    ASSERT_NE(at, std::string::npos) << counters;
    const std::string pgxp = counters.substr(at);
    const long lookups = debugclient::int_field(pgxp, "lookups");
    const long precise = debugclient::int_field(pgxp, "dataflow_hit") + debugclient::int_field(pgxp, "fallback_hit");
    ASSERT_GT(lookups, 300) << pgxp;
    EXPECT_GE(precise * 100, lookups * 95) << pgxp;
    EXPECT_EQ(debugclient::int_field(pgxp, "tolerance_reject"), 0) << pgxp;
}

}  // namespace
