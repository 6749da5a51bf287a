// A TAS state save at a frame return under the reference profile while the title runs its work
// from shards: with precise slicing on, the block leaders ask the slicing gate, the block that
// meets the return runs in the precise runner, and the requested save is written with its manifest.
// The save request turns slicing on by itself, and says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/process.h"
#include "platform/text.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ShardRun {
    platform::ProcessResult result;
    uint64_t native = 0, interpreted = 0, slices = 0;
};

// The run's last "pass 9" line of the work.
std::string last_crc(const std::string& output) {
    const size_t at = output.rfind("tty: pass 9 crc ");
    return at == std::string::npos ? "" : output.substr(at, output.find('\n', at) - at);
}

TEST(TasShardRun, ASaveAtAFrameReturnIsWrittenWhileShardsRun) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path disc = p.boot_disc("cd.iso", "overlay_crc");
    const std::string command = platform::text_shell_quote(testsupport::build_path("tools/shardc").string()) +
                                " --game " + platform::text_shell_quote((p.dir / "game.toml").string());
    const fs::path game =
        p.game_config("game.toml", "SLUS-00001",
                      "\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"" + command + "\"\n");
    // A route longer than the work, so that the guest's exit ends the run and its report is written.
    const fs::path route = p.dir / "play.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "3000:0xFFFF"}).exit_code,
        0);
    const auto run = [&](std::vector<std::string> env, ShardRun* out) {
        platform::ProcessOptions options = p.run_options(std::move(env));
        options.timeout_ms = 180000;
        out->result =
            platform::run_process({p.exe.string(), "--headless", "--no-launcher", "--data-dir",
                                   (p.dir / "data").string(), "--game", game.string(), "--disc", disc.string()},
                                  options);
        ASSERT_EQ(out->result.exit_code, 0) << out->result.output;
        const json report = json::parse(testsupport::read_text(p.dir / "data" / "psx_last_run_report.json"));
        out->native = report["overlay_loader"]["disp_native"];
        out->interpreted = report["interp_detail"]["interpreter"]["insns_run"];
        const size_t fired = out->result.output.find("[slice diag] slice_fired=");
        ASSERT_NE(fired, std::string::npos) << out->result.output;
        out->slices = std::stoull(out->result.output.substr(fired + 25));
    };
    // The first run interprets the work, captures it and compiles it at quit.
    ShardRun first;
    ASSERT_NO_FATAL_FAILURE(run({}, &first));
    ASSERT_NE(first.result.output.find("kestrivel: overlay code captured in this run compiled at quit\n"),
              std::string::npos)
        << first.result.output;
    ASSERT_EQ(first.native, 0u);

    // Under the default bound the gate sends most native entries to the precise runner; with no
    // bound it sends only those at a deadline, and nearly all the work runs natively. The first case
    // leaves PSX_PRECISE_SLICE unset: the save request turns slicing on.
    const struct {
        const char* name;
        std::vector<std::string> env;
        bool mostly_native;
    } cases[] = {{"default bound, slicing turned on by the save", {}, false},
                 {"no bound", {"PSX_PRECISE_SLICE=1", "PSX_SLICE_BOUND=none"}, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path capture = p.dir / ("capture" + std::to_string(n++));
        fs::create_directories(capture);
        std::vector<std::string> env = {"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                        "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                                        "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad",
                                        "PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string(),
                                        "PSX_TAS_SAVE_STATE_AT=3"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        ShardRun r;
        ASSERT_NO_FATAL_FAILURE(run(env, &r));
        const std::string& out = r.result.output;
        const bool turned_on =
            out.find("kestrivel: PSX_TAS_SAVE_STATE_AT under the reference timing profile with native shards: precise "
                     "slicing turned on (as with PSX_PRECISE_SLICE=1)") != std::string::npos;
        EXPECT_EQ(turned_on, c.env.empty()) << out;
        EXPECT_GT(r.native, 0u);
        EXPECT_GT(r.slices, 0u);
        if (c.mostly_native) {
            EXPECT_LE(r.interpreted * 20, first.interpreted) << r.interpreted << " of " << first.interpreted;
        }

        // The save is taken at the requested return, or deferred to a later one that has a checkpoint.
        const std::string said = "[tas-stateio] saved return ";
        const size_t at = out.find(said);
        ASSERT_NE(at, std::string::npos) << out;
        const unsigned frame = unsigned(std::stoul(out.substr(at + said.size())));
        EXPECT_GE(frame, 3u);
        char name[32];
        std::snprintf(name, sizeof name, "tas-state-%06u.pst", frame);
        const fs::path state = capture / name;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        EXPECT_NE(line.find(" RAM "), std::string::npos) << line;
        EXPECT_NE(line.find(" -> " + state.string()), std::string::npos) << line;
        ASSERT_TRUE(fs::exists(state)) << out;
        const json manifest = json::parse(testsupport::read_text(fs::path(state.string() + ".json")));
        EXPECT_EQ(manifest["schema"], "psx-tas-stateio-v3");
        EXPECT_EQ(manifest["compatibility"], "psx-tas-v16-memory-control");
        EXPECT_EQ(manifest["frame"], frame);
        EXPECT_EQ(manifest["requested_frame"], 3);
        EXPECT_EQ(manifest["state_bytes"], fs::file_size(state));

        // The state loads back under the profile and the work ends with the first run's result. (With
        // no bound this loop runs natively and a staged load finds no safe resume point before the
        // work ends, so the resumed run keeps the default bound.)
        const fs::path slot = p.dir / "data" / "openbios" / "state_80010000_slot03.pst";
        fs::create_directories(slot.parent_path());
        fs::copy_file(state, slot, fs::copy_options::overwrite_existing);
        ShardRun loaded;
        ASSERT_NO_FATAL_FAILURE(run({env[0], env[1], env[2], "PSX_PRECISE_SLICE=1", "PSX_LOAD_SLOT=3"}, &loaded));
        EXPECT_NE(loaded.result.output.find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos)
            << loaded.result.output;
        EXPECT_EQ(last_crc(loaded.result.output), last_crc(first.result.output)) << loaded.result.output;
    }
}

}  // namespace
