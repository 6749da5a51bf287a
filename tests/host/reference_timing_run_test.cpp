// The reference NTSC timing models in the real program: selection messages and refusals, a route
// that plays to its end under each model, and save states made under the raster model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guest_mailbox_run.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/state/container_edit.h"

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
    const std::string runtime = "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad";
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
        {{route, runtime}, 1, "source GPU model requires the source NTSC raster selector"},
        {{route, fields, runtime}, 1, "source GPU model requires the source NTSC raster selector"},
        {{route, raster, runtime}, 0, "[input-raster-clock] experimental NTSC raster VBlank deadlines"},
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

// state_soak driven over the debug port, with the environment given.
template <typename Drive>
platform::ProcessResult run_soak(const testsupport::SoakProgram& p, std::vector<std::string> env, Drive drive) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless", "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",     p.game.string(), "--disc",
                                           p.disc.string()};
    env.push_back("PSX_DEBUG_SERVER=1");
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = 300000;
    debugclient::ProgramRun run(argv, o, 30000);
    if (run.listening()) drive(run.port());
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

std::string savestate(int port, const char* op) {
    const long before = debugclient::int_field(request(port, "{\"cmd\":\"savestate_status\",\"id\":2}"), "generation");
    request(port, std::string("{\"cmd\":\"savestate\",\"id\":3,\"slot\":3,\"op\":\"") + op + "\"}");
    std::string status;
    testsupport::wait_until(
        [&] {
            status = request(port, "{\"cmd\":\"savestate_status\",\"id\":4}");
            return debugclient::int_field(status, "generation") > before;
        },
        180);
    return status;
}

// The soak guest wrote "DONE" into its mailbox.
bool soak_done(int port) {
    return testsupport::wait_until(
        [&] {
            const std::string reply =
                request(port, "{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x800F0000\",\"len\":64}");
            return reply.find("444f4e45") != std::string::npos;
        },
        180);
}

TEST(ReferenceTimingRun, RasterStateCarriesItsRecordAndLoadsOnlyUnderTheProfile) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    const platform::ProcessResult made =
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<std::string> profile = {"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                              "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster"};
    const fs::path slot = p.data / "openbios" / "state_80010000_slot03.pst";

    std::string saved;
    bool done = false;
    const auto a = run_soak(p, profile, [&](int port) {
        debugclient::wait_frame(port, 100, 180000);
        saved = savestate(port, "save");
        done = soak_done(port);
    });
    EXPECT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << saved << a.output;
    EXPECT_TRUE(done) << a.output;
    const std::vector<uint8_t> bytes = testsupport::read_file(slot);
    container::Container c;
    ASSERT_TRUE(container::parse(bytes.data(), bytes.size(), c));
    bool raster = false;
    for (const auto& s : c.sections) {
        if (s.id != 27) continue;
        raster = true;
        const std::vector<uint8_t> payload = container::payload(s);
        ASSERT_GE(payload.size(), 80u);
        uint64_t cycle;
        uint32_t fraction;
        std::memcpy(&cycle, payload.data(), 8);
        std::memcpy(&fraction, payload.data() + 16, 4);
        EXPECT_GT(cycle, 0u);
        EXPECT_EQ(fraction, uint32_t((cycle * 103896u) & 0xFFFFu));
    }
    EXPECT_TRUE(raster) << "no raster section";

    // Without the profile the state does not fit the machine and is refused.
    std::string refused, loaded;
    const auto b = run_soak(p, {}, [&](int port) { refused = savestate(port, "load"); });
    EXPECT_NE(refused.find("\"last_ok\":0"), std::string::npos) << refused << b.output;
    EXPECT_NE(b.output.find("boot_state: reject"), std::string::npos) << b.output;

    const auto d = run_soak(p, profile, [&](int port) { loaded = savestate(port, "load"); });
    EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << loaded << d.output;
}

// The GPU runtime of the reference profile draws state_soak to its mailbox at scale 1; its states
// carry the service record and the "SGR1" section and load only under the profile.
TEST(ReferenceTimingRun, GpuRuntimeRunsTheSoakAndSavesItsRecords) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    const platform::ProcessResult made =
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<std::string> profile = {"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                              "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                                              "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"};
    const fs::path slot = p.data / "openbios" / "state_80010000_slot03.pst";

    std::string saved;
    bool done = false;
    const auto a = run_soak(p, profile, [&](int port) {
        done = soak_done(port);
        saved = savestate(port, "save");
    });
    EXPECT_TRUE(done) << a.output;
    EXPECT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << saved << a.output;
    const std::vector<uint8_t> bytes = testsupport::read_file(slot);
    container::Container c;
    ASSERT_TRUE(container::parse(bytes.data(), bytes.size(), c));
    bool service = false, sgr1 = false;
    for (const auto& s : c.sections) {
        const std::vector<uint8_t> payload = container::payload(s);
        if (s.id == 28) service = payload.size() == 384;
        const std::string text(payload.begin(), payload.end());
        const size_t at = text.find("SGR1\x03");
        if (at != std::string::npos && text.size() - at >= 552) sgr1 = true;
    }
    EXPECT_TRUE(service) << "no 384-byte service section";
    EXPECT_TRUE(sgr1) << "no SGR1 v3 section in the GPU block";

    std::string refused, loaded;
    const auto b = run_soak(p, {}, [&](int port) { refused = savestate(port, "load"); });
    EXPECT_NE(refused.find("\"last_ok\":0"), std::string::npos) << refused << b.output;
    EXPECT_NE(b.output.find("boot_state: reject \xE2\x80\x94 comparison-profile section presence does not match "
                            "the active profile (raster=1 service=1"),
              std::string::npos)
        << b.output;
    const auto d = run_soak(p, profile, [&](int port) {
        loaded = savestate(port, "load");
        done = soak_done(port);
    });
    EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << loaded << d.output;
    EXPECT_TRUE(done) << d.output;
}

// With the terminal return deferred, a run under the GPU runtime ends cleanly once the route is
// complete: the runtime's frame returns agree with the observer's end (else it stops with status 2).
TEST(ReferenceTimingRun, GpuRuntimeEndsAtTheTerminalReturn) {
    Program p;
    const fs::path capture = p.dir / "capture";
    fs::create_directories(capture);
    const platform::ProcessResult r =
        run(p, {"PSX_INPUT_ROUTE_FILE=" + p.route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string(),
                "PSX_SOURCE_TERMINAL_RETURN=1"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("input_route_complete: frames="), std::string::npos) << r.output;
    EXPECT_TRUE(fs::exists(capture / "complete.json")) << r.output;
}

// The reference profile's slicing and interrupt hand-off settings leave the soak running to its end.
TEST(ReferenceTimingRun, GpuRuntimeWithSlicingAndHandoff) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    bool done = false;
    const auto a =
        run_soak(p,
                 {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                  "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_PRECISE_SLICE=1",
                  "PSX_SLICE_GPU_DEADLINE=phase", "PSX_SLICE_SLOT_TAKE=1", "PSX_SLICE_BOUND=icache"},
                 [&](int port) { done = soak_done(port); });
    EXPECT_TRUE(done) << a.output;
}

// A reference GPU DMA model without the runtime meters GP0 words through the light queue, which
// executes what its credit pays for: the soak still draws to its mailbox.
TEST(ReferenceTimingRun, LightQueueRunsTheSoak) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    for (const char* model : {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list"}) {
        bool done = false;
        const auto a =
            run_soak(p, {"PSX_INPUT_ROUTE_FILE=" + route.string(), std::string("PSX_GPU_DMA_MODEL=") + model},
                     [&](int port) { done = soak_done(port); });
        EXPECT_TRUE(done) << model << "\n" << a.output;
        EXPECT_EQ(a.output.find("[source-gpu-service]"), std::string::npos) << "the runtime stays off";
    }
}

// An enhanced picture cannot come from the bit-exact raster: the first draw stops the run.
TEST(ReferenceTimingRun, GpuRuntimeRefusesAScaledRenderer) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    const std::vector<std::string> argv = {p.exe.string(),  "--headless",    "--no-launcher",
                                           "--data-dir",    p.data.string(), "--game",
                                           p.game.string(), "--disc",        p.disc.string()};
    platform::ProcessOptions o = p.run_options(
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_INTERNAL_RESOLUTION=2x"});
    o.timeout_ms = 120000;
    const platform::ProcessResult r = platform::run_process(argv, o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(r.output.find("Source GPU block requires native software rendering without enhancement") !=
                    std::string::npos ||
                r.output.find("Source GPU triangle requires native software rendering without geometry enhancement") !=
                    std::string::npos)
        << r.output;
}

// Drawn by the reference runtime through the bit-exact raster and read back through GPUREAD.
TEST(ReferenceTimingRun, GpuRuntimeDrawsBitExact) {
    testsupport::ProgramFolder folder(KESTRIVEL_PROGRAM);
    const fs::path route = folder.dir / "ref.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "3600:0xFFFF"}).exit_code,
        0);
    testsupport::MailboxGuest g{
        "ref_raster_hold",
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 4u) << r.output;
    EXPECT_NE(r.output.find("[source-gpu-service] first quad at "), std::string::npos) << r.output;
    EXPECT_EQ(r.results[0], 12u) << "101 - 4 at (0,0), in 5 bits";
    EXPECT_EQ(r.results[1], 13u) << "101 + 3 at (2,1), in 5 bits";
    const uint32_t line = 1u << 0 | 1u << (1 * 5 + 1) | 1u << (1 * 5 + 2) | 1u << (2 * 5 + 3) | 1u << (2 * 5 + 4);
    EXPECT_EQ(r.results[2], line) << "(0,0) (1,1) (2,1) (3,2) (4,2)";
    EXPECT_EQ(r.results[3], 16u) << "a fill of width 1";
}

}  // namespace
