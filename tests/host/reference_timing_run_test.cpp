// The reference NTSC timing models in the real program: selection messages and refusals, and a
// route that plays to its end under each model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Program : testsupport::ProgramFolder {
    fs::path disc, game, data, route;
    Program() : ProgramFolder(KESTRIVEL_PROGRAM) {
        disc = boot_disc("pads.cue", "route_pads");
        game = game_config("game.toml", "SLUS-00001");
        data = dir / "data";
        route = dir / "play.route";
        const platform::ProcessResult r =
            platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "120:0xFFFF"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
};

platform::ProcessResult run(const Program& p, std::vector<std::string> env) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless",    "--no-launcher",
                                           "--data-dir",    p.data.string(), "--game",
                                           p.game.string(), "--disc",        p.disc.string()};
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = 300000;
    return platform::run_process(argv, o);
}

TEST(ReferenceTimingRun, ModelSelection) {
    Program p;
    const std::string route = "PSX_INPUT_ROUTE_FILE=" + p.route.string();
    const std::string raster = "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster";
    const std::string fields = "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-fields";
    const std::string status = "PSX_GPU_STATUS_MODEL=octoshock-2.2.2-raster";
    const struct {
        std::vector<std::string> env;
        int code;
        const char* text;
    } cases[] = {
        {{route, raster},
         0,
         "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=551053; native IRQ "
         "deferral/GPUSTAT/timers retained\n"},
        {{route, fields},
         0,
         "[input-field-clock] experimental cold-boot NTSC field durations; first=566122, ratio=103896/65536\n"},
        {{route, raster, status},
         0,
         "[input-raster-status] experimental source GPUSTAT31/13; native readiness and rendering retained\n"},
        {{route, "PSX_INPUT_ROUTE_FIELD_MODEL=x"}, 4, "[input-field-clock] invalid model or missing input route\n"},
        {{raster}, 4, "[input-field-clock] invalid model or missing input route\n"},
        {{fields}, 4, "[input-field-clock] invalid model or missing input route\n"},
        {{route, status}, 4, "[input-raster-status] invalid model or missing NTSC raster clock\n"},
    };
    for (const auto& c : cases) {
        const platform::ProcessResult r = run(p, c.env);
        EXPECT_EQ(r.exit_code, c.code) << c.text << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        if (c.code == 0) {
            EXPECT_NE(r.output.find("tty: pad"), std::string::npos) << "the guest ran";
        }
    }
}

}  // namespace
