// The reference NTSC timing models in the real program: selection messages and refusals, a route
// that plays to its end under each model, and save states made under the raster model.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guest_mailbox_run.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "tests/runtime/state/container_edit.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

// Fixture for the tests that boot the pads disc: it builds the disc image, the game config and a
// data folder in the base class's folder, then has the route tool write a version 3 route of one
// step, 120 frames of 0xFFFF. The route check is an EXPECT because gtest's ASSERT macros return
// from the enclosing function, which a constructor cannot do. A failed route tool is therefore
// recorded and the test still runs on.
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

// Starts the program without a window or launcher on the fixture's disc and waits for it to end by
// itself, within 300 seconds after scaling. The model under test is chosen through the environment
// alone, so the command line is the same for each caller. The result holds the exit code and the
// output that the tests search.
platform::ProcessResult run(const Program& p, std::vector<std::string> env) {
    const std::vector<std::string> argv = {p.exe.string(),  "--headless",    "--no-launcher",
                                           "--data-dir",    p.data.string(), "--game",
                                           p.game.string(), "--disc",        p.disc.string()};
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(300000);
    return platform::run_process(argv, o);
}

TEST(ReferenceTimingRun, ModelSelection) {
    Program p;
    const fs::path short_route = p.dir / "short.route";
    // A route of 30 frames replaces the fixture's 120, because four of the cases below play it to
    // its end.
    ASSERT_EQ(platform::run_process({MKROUTE_PROGRAM, short_route.string(), "--version", "3", "--step", "30:0xFFFF"})
                  .exit_code,
              0);
    const std::string route = "PSX_INPUT_ROUTE_FILE=" + short_route.string();
    const std::string raster = "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster";
    const std::string fields = "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-fields";
    const std::string status = "PSX_GPU_STATUS_MODEL=octoshock-2.2.2-raster";
    const std::string runtime = "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad";
    // Each row gives the settings, the exit status and a text the output must contain. A bad field
    // or status selector, or one without what it depends on, ends with status 4: a field model
    // needs a route, and the status model needs the raster clock as well. The GPU DMA model
    // without the raster clock ends with status 1 instead, and the fields model does not satisfy
    // it either. The texts are searched for as substrings, so the ones without a newline match the
    // start of a longer message.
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
    int n = 0;
    for (const auto& c : cases) {
        // With a capture folder the route's observer ends the run once the route has played, long
        // before the guest would end it.
        std::vector<std::string> env = c.env;
        // Refused cases stop by themselves and get no capture folder. The counter moves only for
        // the accepted ones, so these use capture0 to capture3, each a folder of its own.
        if (c.code == 0) {
            const fs::path capture = p.dir / ("capture" + std::to_string(n++));
            fs::create_directories(capture);
            env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string());
        }
        const platform::ProcessResult r = run(p, env);
        EXPECT_EQ(r.exit_code, c.code) << c.text << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        if (c.code == 0) {
            EXPECT_NE(r.output.find("tty: pad"), std::string::npos) << "the guest ran";
            // The space after the number matters: it keeps a count such as 300 from passing for
            // 30.
            EXPECT_NE(r.output.find("input_route_complete: frames=30 "), std::string::npos) << r.output;
        }
    }
}

// state_soak driven over the debug port, with the environment given.
template <typename Drive>
platform::ProcessResult run_soak(const testsupport::SoakProgram& p, std::vector<std::string> env, Drive drive) {
    // The command line is spelled out here because run() takes the other fixture type.
    const std::vector<std::string> argv = {p.exe.string(),  "--headless", "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",     p.game.string(), "--disc",
                                           p.disc.string()};
    // Without the debug server there is no port for the callback to talk to. The environment was
    // taken by value, so the caller's list can be used again for the next run.
    env.push_back("PSX_DEBUG_SERVER=1");
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(300000);
    debugclient::ProgramRun run(argv, o, 30000);
    // The callback runs only when the port came up. When it did not, finish() still collects the
    // output and the EXPECT below prints it, while the caller's variables keep their starting
    // values and fail its own checks.
    if (run.listening()) drive(run.port());
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

// Sends one JSON command line to the debug server and hands back the reply as text. Callers pick
// numbers out of it with int_field or search it for a fragment.
std::string request(int port, const std::string& line) { return debugclient::request_first(port, line, 60000); }

// Orders a save or load of slot 3 and waits for it to finish. The command's own reply is ignored;
// completion shows as a higher generation number in the status. The result is the last status text
// read, even when the wait runs out, so callers must judge success by its last_ok and last_op
// fields.
std::string savestate(int port, const char* op) {
    // The generation has to be read before the order goes out. Read afterwards, it could already
    // include a quick save, and the wait would then look for a further one that does not come.
    // With 4 read here, the wait ends at the first status that shows 5 or more.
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
            // The reply carries memory as lower-case hex in address order: D, O, N, E are 44, 4f,
            // 4e, 45. The mark may stand anywhere in the 64 bytes read. A guest that does not get
            // there makes the wait run out and the function return false.
            return reply.find("444f4e45") != std::string::npos;
        },
        180);
}

// Three runs share one data folder: the first saves slot 3 under the raster model, the second
// tries to load it with no model set, the third loads it under the same model. The state file is
// the link between them, so the order of the runs matters, and the file's content is checked
// before it is loaded.
TEST(ReferenceTimingRun, RasterStateCarriesItsRecordAndLoadsOnlyUnderTheProfile) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    const platform::ProcessResult made =
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<std::string> profile = {"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                              "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster"};
    // savestate() orders slot 3, so the path must name slot03. A different slot in one of the two
    // places would leave this file missing.
    const fs::path slot = p.data / "openbios" / "state_80010000_slot03.pst";

    std::string saved;
    bool done = false;
    // Starting at -1 keeps a question that was not asked apart from the answer 0 that the test
    // expects.
    long frame_returns = -1;
    const auto a = run_soak(p, profile, [&](int port) {
        debugclient::wait_frame(port, 100, 180000);
        // The save comes first and the wait for the guest's mark second, so the test also shows
        // that the guest carries on to its end after a state was taken from it.
        saved = savestate(port, "save");
        done = soak_done(port);
        frame_returns = debugclient::int_field(request(port, R"({"cmd":"vblank_rate","id":6})"), "frame_returns");
    });
    EXPECT_EQ(frame_returns, 0) << "no GPU runtime, no frame returns";
    EXPECT_NE(saved.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << saved << a.output;
    EXPECT_TRUE(done) << a.output;
    const std::vector<uint8_t> bytes = testsupport::read_file(slot);
    container::Container c;
    ASSERT_TRUE(container::parse(bytes.data(), bytes.size(), c));
    bool raster = false;
    for (const auto& s : c.sections) {
        // Section 27 is the raster record. The rest are skipped, and the flag set here makes a
        // state without the record fail after the loop instead of passing because nothing was
        // checked.
        if (s.id != 27) continue;
        raster = true;
        const std::vector<uint8_t> payload = container::payload(s);
        ASSERT_GE(payload.size(), 80u);
        uint64_t cycle;
        uint32_t fraction;
        // The payload is a plain byte array, so the fields are copied out with memcpy: a 64-bit
        // cycle at offset 0 and a 32-bit fraction at offset 16. The size check above has to come
        // first, since both copies read at fixed offsets.
        std::memcpy(&cycle, payload.data(), 8);
        std::memcpy(&fraction, payload.data() + 16, 4);
        EXPECT_GT(cycle, 0u);
        // The fraction must be the low 16 bits of cycle times 103896, the numerator of the
        // 103896/65536 ratio the field model prints. Cycle 1 gives 103896 - 65536 = 38360, and
        // cycle 2 gives 207792 - 3 * 65536 = 11184. The 64-bit product may wrap without harm,
        // because wrapping leaves its low bits unchanged.
        EXPECT_EQ(fraction, uint32_t((cycle * 103896u) & 0xFFFFu));
    }
    EXPECT_TRUE(raster) << "no raster section";

    // Without the profile the state does not fit the machine and is refused.
    std::string refused, loaded;
    // The empty environment is what makes this run differ from the saving one; disc, game and data
    // folder stay the same. The refusal must show twice, as last_ok 0 in the status and as a
    // reject line in the output.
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
        // The order is the reverse of the raster test's: the guest first draws its way to the
        // mark, and the state is taken after that, when the GPU runtime has work behind it to
        // record.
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
        // The service record has a fixed size, so its presence and its length of 384 bytes are
        // checked in one step. A section 28 of another length leaves the flag false.
        if (s.id == 28) service = payload.size() == 384;
        // Building the string from a pair of iterators keeps the zero bytes of the binary payload;
        // building it from a plain character pointer would stop at the first one.
        const std::string text(payload.begin(), payload.end());
        // SGR1 sits inside a larger block and not in a section of its own, so each payload is
        // searched for the tag followed by a byte of value 3, the version. From the tag to the end
        // of the payload there must be at least 552 bytes, which rules out a record cut short.
        const size_t at = text.find("SGR1\x03");
        if (at != std::string::npos && text.size() - at >= 552) sgr1 = true;
    }
    EXPECT_TRUE(service) << "no 384-byte service section";
    EXPECT_TRUE(sgr1) << "no SGR1 v3 section in the GPU block";

    std::string refused, loaded;
    const auto b = run_soak(p, {}, [&](int port) { refused = savestate(port, "load"); });
    EXPECT_NE(refused.find("\"last_ok\":0"), std::string::npos) << refused << b.output;
    // The three escaped bytes are the UTF-8 form of the dash in the message. A hex escape takes in
    // as many hex digits as follow it, so the space after \x94 is needed: a letter such as the c
    // of the next word would otherwise become part of the escape.
    EXPECT_NE(b.output.find("boot_state: reject \xE2\x80\x94 comparison-profile section presence does not match "
                            "the active profile (raster=1 service=1"),
              std::string::npos)
        << b.output;
    const auto d = run_soak(p, profile, [&](int port) {
        loaded = savestate(port, "load");
        // The flag is used again, so after this run it tells whether the mark was seen following
        // the load and no longer speaks of the saving run.
        done = soak_done(port);
    });
    EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << loaded << d.output;
    EXPECT_TRUE(done) << d.output;
}

// With the terminal return deferred, a run under the GPU runtime ends cleanly once the route is
// complete: the runtime's frame returns agree with the observer's end (else it stops with status 2).
TEST(ReferenceTimingRun, GpuRuntimeEndsAtTheTerminalReturn) {
    Program p;
    // The observer writes complete.json into this folder, and the file is the third sign of a
    // clean end beside status 0 and the completion line. All three are checked because a run could
    // print the line and still stop with an error status afterwards.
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
    // Only the guest's mark is judged here. The settings change how execution is sliced and where
    // interrupts are handed over, and a mistake there would be expected to show as a guest that
    // hangs or goes astray before it writes its mark.
    const auto a =
        run_soak(p,
                 {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                  "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_PRECISE_SLICE=1",
                  "PSX_SLICE_GPU_DEADLINE=phase", "PSX_SLICE_SLOT_TAKE=1", "PSX_SLICE_BOUND=icache"},
                 [&](int port) { done = soak_done(port); });
    EXPECT_TRUE(done) << a.output;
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
    // These are the settings of the accepted profile plus one, the doubled internal resolution, so
    // the refusal can be put down to that one. The soak guest supplies the draw that triggers it.
    platform::ProcessOptions o = p.run_options(
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_INTERNAL_RESOLUTION=2x"});
    o.timeout_ms = testsupport::scaled_ms(120000);
    const platform::ProcessResult r = platform::run_process(argv, o);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // Which message appears depends on whether the first draw to reach the check is a block or a
    // triangle. Either one counts, but the status must be 1 in both cases.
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
    // At nearly 60 NTSC fields a second, 3600 frames give the guest about a minute of its own time
    // before the route is over.
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "3600:0xFFFF"}).exit_code,
        0);
    testsupport::MailboxGuest g{
        "ref_raster_hold",
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"}};
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    // This must be an ASSERT, as must the size check after it: the results are indexed below, and
    // a guest that did not finish may have left fewer than four.
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 4u) << r.output;
    EXPECT_NE(r.output.find("[source-gpu-service] first quad at "), std::string::npos) << r.output;
    // The dither offset is added to the 8-bit colour before it is cut to 5 bits: 101 - 4 = 97, and
    // 97 / 8 gives 12. Undithered, 101 / 8 gives 12 as well, so it is the next pixel that proves
    // dithering: 101 + 3 = 104, and 104 / 8 gives 13.
    EXPECT_EQ(r.results[0], 12u) << "101 - 4 at (0,0), in 5 bits";
    EXPECT_EQ(r.results[1], 13u) << "101 + 3 at (2,1), in 5 bits";
    // The guest reports a patch 5 pixels wide as a bit mask, with pixel (x,y) at bit y * 5 + x.
    // The five pixels expected are bits 0, 6, 7, 13 and 14, or 0x60C1. Comparing the whole mask
    // also catches a pixel drawn where none belongs.
    const uint32_t line = 1u << 0 | 1u << (1 * 5 + 1) | 1u << (1 * 5 + 2) | 1u << (2 * 5 + 3) | 1u << (2 * 5 + 4);
    EXPECT_EQ(r.results[2], line) << "(0,0) (1,1) (2,1) (3,2) (4,2)";
    // The GPU's fill command works in steps of 16 pixels and rounds the width up, so a width of 1
    // becomes (1 + 15) & ~15 = 16.
    EXPECT_EQ(r.results[3], 16u) << "a fill of width 1";
}

}  // namespace

namespace {

// Frame-return state saves of the reference profile: the saves at returns 3 and 7 with their
// manifests, both states loading back under the profile, and a second run into the same folder
// refused at its first manifest.
TEST(ReferenceTimingRun, TasSavesAtFrameReturnsLoadBack) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    const fs::path capture = p.dir / "capture";
    fs::create_directories(capture);
    const std::vector<std::string> profile = {"PSX_INPUT_ROUTE_FILE=" + route.string(),
                                              "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                                              "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad"};
    std::vector<std::string> saving = profile;
    saving.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string());
    saving.push_back("PSX_TAS_SAVE_STATE_AT=3,7");
    const fs::path manifest7 = capture / "tas-state-000007.pst.json";
    // The run only has to last until the second manifest exists. Return 3 comes before return 7,
    // and a state is written before its manifest, so by then both states should be complete. The
    // port is not used by the callback.
    const auto a = run_soak(p, saving, [&](int) {
        testsupport::wait_until([&] { return fs::exists(manifest7); }, 180);
    });
    for (const char* n : {"000003", "000007"}) {
        const fs::path state = capture / (std::string("tas-state-") + n + ".pst");
        // File names carry the return number padded to six digits while the log and the manifest
        // print it plain; stoi turns 000003 into 3 for both.
        const std::string line = "[tas-stateio] saved return " + std::to_string(std::stoi(n)) + " cycle ";
        const size_t at = a.output.find(line);
        ASSERT_NE(at, std::string::npos) << a.output;
        // Cut down to its own line, the text cannot borrow the RAM field or the path from the
        // message of the other save.
        const std::string tail = a.output.substr(at, a.output.find('\n', at) - at);
        EXPECT_NE(tail.find(" RAM "), std::string::npos) << tail;
        EXPECT_NE(tail.find(" -> " + state.string()), std::string::npos) << tail;
        ASSERT_TRUE(fs::exists(state)) << a.output;
        const std::vector<uint8_t> json = testsupport::read_file(fs::path(state.string() + ".json"));
        const std::string text(json.begin(), json.end());
        EXPECT_NE(text.find("\"schema\": \"psx-tas-stateio-v3\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"compatibility\": \"psx-tas-v16-memory-control\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"frame\": " + std::to_string(std::stoi(n))), std::string::npos) << text;
        // The manifest's byte count is compared with the size of the file on disk, which ties the
        // manifest to this very state and shows that the state was written out in full.
        EXPECT_NE(text.find("\"state_bytes\": " + std::to_string(fs::file_size(state))), std::string::npos) << text;
    }

    // Each state goes into a save slot and loads under the profile.
    const fs::path slot = p.data / "openbios" / "state_80010000_slot03.pst";
    for (const char* n : {"000003", "000007"}) {
        // The earlier run saved into the capture folder and not into a slot, so the slot's folder
        // may not exist yet. Both states take turns in slot 3, hence the overwrite option: without
        // it copy_file would throw on the second round.
        fs::create_directories(slot.parent_path());
        fs::copy_file(capture / (std::string("tas-state-") + n + ".pst"), slot, fs::copy_options::overwrite_existing);
        std::string loaded;
        const auto b = run_soak(p, profile, [&](int port) { loaded = savestate(port, "load"); });
        EXPECT_NE(loaded.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << n << loaded << b.output;
    }

    // A second save onto the first run's state is refused at its manifest, which already exists.
    const fs::path again = p.dir / "again";
    fs::create_directories(again);
    std::vector<std::string> second = profile;
    second.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + again.string());
    second.push_back("PSX_TAS_SAVE_STATE_AT=3");
    // The explicit path leads back to the first run's state although the capture folder is a new
    // one. The clash is thus with the old state's manifest alone and not with anything else in the
    // folder.
    second.push_back("PSX_TAS_SAVE_STATE_PATH=" + (capture / "tas-state-000003.pst").string());
    const fs::path state3 = capture / "tas-state-000003.pst";
    // The state file itself is rewritten before the manifest fails, so its changed time is the
    // signal that the save at return 3 has happened. The time must be taken before the run starts,
    // or there would be nothing to compare with.
    const auto written = fs::last_write_time(state3);
    const auto c = run_soak(p, second, [&](int) {
        testsupport::wait_until([&] { return fs::last_write_time(state3) != written; }, 180);
    });
    EXPECT_NE(c.output.find("[tas-stateio] save manifest failed at return 3\n"), std::string::npos) << c.output;
}

// The route's declared end must fall on a frame return of the runtime: a plain run ends there with
// status 0. A run resumed from a state saved at return 7 takes the route on from the record the
// state holds, so it ends at return 20 too; the same state without its input-route section (as an
// older build wrote it) plays the route from its first record again, its end misses the returns
// and the run stops with status 2.
TEST(ReferenceTimingRun, RouteEndMustMeetAFrameReturn) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    const std::vector<std::string> profile = {
        "PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
        "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_SOURCE_TERMINAL_RETURN=1"};
    const std::vector<std::string> argv = {p.exe.string(),  "--headless", "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",     p.game.string(), "--disc",
                                           p.disc.string()};
    // Runs the soak without the debug server, until the program ends by itself, because the exit
    // status is what this test is about. Each call names its own capture folder, and the
    // environment comes by value so that the added folder does not leak into the next run's
    // settings.
    auto run_to_end = [&](const char* folder, std::vector<std::string> env) {
        const fs::path capture = p.dir / folder;
        fs::create_directories(capture);
        env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string());
        platform::ProcessOptions o = p.run_options(env);
        o.timeout_ms = testsupport::scaled_ms(300000);
        return platform::run_process(argv, o);
    };
    // Reads the report afresh at each call. The path is the same for all runs on this data folder,
    // so it has to be read after the run in question and before the next one starts.
    auto report = [&] {
        const std::vector<uint8_t> bytes = testsupport::read_file(p.data / "psx_last_run_report.json");
        return std::string(bytes.begin(), bytes.end());
    };
    std::vector<std::string> saving = profile;
    saving.push_back("PSX_TAS_SAVE_STATE_AT=7");
    const platform::ProcessResult a = run_to_end("a", saving);
    EXPECT_EQ(a.exit_code, 0) << a.output;
    EXPECT_NE(a.output.find("input_route_complete: frames=20"), std::string::npos) << a.output;
    // The message for an end that misses the frame returns is printed under this tag, as the last
    // run of the test shows. A matching end must leave no line with the tag at all.
    EXPECT_EQ(a.output.find("[source-gpu-service]"), std::string::npos) << a.output;
    EXPECT_NE(report().find("\"exit_origin\": \"source_terminal_return\""), std::string::npos) << report();
    const std::string manifest = testsupport::read_text(p.dir / "a" / "tas-state-000007.pst.json");
    const size_t consumed = manifest.find("\"input_consumed\": ");
    ASSERT_NE(consumed, std::string::npos) << manifest;
    // The 19 characters compared are the key, the colon, the space and one digit. A number is
    // written without leading zeros, so a first digit of 0 means the count is zero, which would
    // say that the session had consumed no route input by return 7.
    EXPECT_NE(manifest.compare(consumed, 19, "\"input_consumed\": 0"), 0) << "the session's records count";

    const std::vector<uint8_t> state = testsupport::read_file(p.dir / "a" / "tas-state-000007.pst");
    container::Container c;
    ASSERT_TRUE(container::parse(state.data(), state.size(), c));
    const fs::path slot = p.data / "openbios" / "state_80010000_slot03.pst";
    fs::create_directories(slot.parent_path());
    // The state is placed in slot 3 by hand, and PSX_LOAD_SLOT=3 then has the program load it at
    // the start. No debug port is needed, so the resumed run too can go on to its own end.
    testsupport::write_file(slot, state);
    std::vector<std::string> resumed = profile;
    resumed.push_back("PSX_LOAD_SLOT=3");
    const platform::ProcessResult b = run_to_end("b", resumed);
    EXPECT_EQ(b.exit_code, 0) << b.output;
    EXPECT_NE(b.output.find("input_route_complete: frames=20"), std::string::npos) << b.output;
    EXPECT_EQ(b.output.find("[source-gpu-service]"), std::string::npos) << b.output;
    EXPECT_NE(report().find("\"exit_origin\": \"source_terminal_return\""), std::string::npos) << report();

    const size_t before = c.sections.size();
    // Section 32 holds the route's position. The size check after the removal demands that exactly
    // one section went: with none removed, the last run would simply repeat the resumed run above
    // and prove nothing about the missing position.
    std::erase_if(c.sections, [](const container::Section& s) { return s.id == 32; });
    ASSERT_EQ(c.sections.size() + 1, before) << "the state carries the route's position";
    c.header[7] -= 1;
    testsupport::write_file(slot, container::build(c));
    const platform::ProcessResult d = run_to_end("d", resumed);
    EXPECT_EQ(d.exit_code, 2) << d.output;
    EXPECT_NE(d.output.find("[source-gpu-service] terminal observer return does not match declared input endpoint at "),
              std::string::npos)
        << d.output;
}

// The soak under the profile with the route's end at return 20, into capture folder `folder`.
platform::ProcessResult run_probes(const testsupport::SoakProgram& p, const fs::path& route, const fs::path& capture,
                                   std::vector<std::string> env) {
    // A folder that already exists is accepted and its files are kept. The tests rely on this when
    // they run twice into one folder or put a file there beforehand to provoke a refusal.
    fs::create_directories(capture);
    // The common profile is added to the caller's own settings. The list is a copy, so the caller
    // can still use the last entry of its own list to label a failure.
    for (const char* v : {"PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
                          "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_SOURCE_TERMINAL_RETURN=1"})
        env.emplace_back(v);
    env.push_back("PSX_INPUT_ROUTE_FILE=" + route.string());
    env.push_back("PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string());
    const std::vector<std::string> argv = {p.exe.string(),  "--headless", "--no-launcher", "--data-dir",
                                           p.data.string(), "--game",     p.game.string(), "--disc",
                                           p.disc.string()};
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(300000);
    return platform::run_process(argv, o);
}

// Splits a file into its lines, without the newlines. Text after the last newline is dropped, so
// "a\nb" gives only "a". That lets a trace be read while the program is still writing it, as a
// half-written row is not counted. An empty file gives no lines, so callers that index or subtract
// the header must know that it is there.
std::vector<std::string> lines_of(const fs::path& file) {
    const std::vector<uint8_t> bytes = testsupport::read_file(file);
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += char(b);
        }
    }
    return lines;
}

// Splits a row at its tabs and keeps empty fields, so the count is the number of tabs plus one:
// "a\t\tb" gives three fields, and an empty line gives one empty field. The column counts in the
// tests depend on this, since a missing value must not shift those after it.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// The comparison probes of a whole run: a row per frame return, page hashes, a RAM snapshot, the
// boundary rows inside their window and the survey printed once at exit.
TEST(ReferenceTimingRun, ProbesWriteTheirTraces) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    const fs::path d = p.dir / "probes";
    const platform::ProcessResult r =
        run_probes(p, route, d,
                   {"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=2",
                    "PSX_SOURCE_CPU_BOUNDARY_WINDOW=2000000,2000300", "PSX_E_SURVEY=1",
                    "PSX_SOURCE_DEVICE_HISTORY_PROBE=1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    std::string header = "frame\tpc\tcycle\tsr\tcause\tepc";
    // Six leading columns and 32 registers make the 38 fields that each row is checked for below.
    for (int i = 0; i < 32; ++i) header += "\tr" + std::to_string(i);
    const std::vector<std::string> returns = lines_of(d / "cpu-return.tsv");
    // One header and a row for each of the route's 20 frame returns. The row index is therefore
    // the return number, which the loop checks against the first column.
    ASSERT_EQ(returns.size(), 21u) << r.output;
    EXPECT_EQ(returns[0], header);
    for (size_t i = 1; i < returns.size(); ++i) {
        const std::vector<std::string> f = fields_of(returns[i]);
        ASSERT_EQ(f.size(), 38u) << returns[i];
        EXPECT_EQ(f[0], std::to_string(i));
        EXPECT_EQ(f[1].size(), 8u);
        // Six columns stand before the registers, so index 6 is r0, which is hard-wired to zero on
        // the CPU. A value other than zero here would mean that the columns are shifted or the
        // register file is damaged.
        EXPECT_EQ(f[6], "00000000") << "r0";
    }
    const std::vector<std::string> clock = lines_of(d / "gpu-clock.tsv");
    ASSERT_EQ(clock.size(), 21u);
    EXPECT_EQ(fields_of(clock[0]).size(), 25u);
    EXPECT_EQ(fields_of(clock[20]).size(), 25u);
    // The console has seven DMA channels, and each of the 20 returns writes a row for every one: 1
    // + 7 * 20 = 141 lines with the header.
    EXPECT_EQ(lines_of(d / "dma-boundary.tsv").size(), 1u + 7u * 20u);
    EXPECT_EQ(lines_of(d / "cpu-extended.tsv").size(), 21u);
    EXPECT_EQ(lines_of(d / "cpu-pipeline.tsv").size(), 21u);

    // The FNV-1a hash of a page of 4096 zero bytes, worked out here independently of the program.
    // Each step of the hash XORs in a byte and multiplies by the prime; with a zero byte the XOR
    // changes nothing, so only the multiplications remain. The unsigned overflow is part of the
    // hash.
    uint64_t zero = 0xCBF29CE484222325ull;
    for (int i = 0; i < 4096; ++i) zero *= 0x100000001B3ull;
    char zero_hex[17];
    std::snprintf(zero_hex, sizeof zero_hex, "%016llX", static_cast<unsigned long long>(zero));
    const std::vector<std::string> pages = lines_of(d / "ram-pages.tsv");
    // This trace has two lines before its data, a format line and a header, so 20 returns make 22
    // lines and the row of return 2 is pages[3].
    ASSERT_EQ(pages.size(), 22u);
    EXPECT_EQ(pages[0], "# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64");
    // RAM of 2097152 bytes in pages of 4096 gives 512 hash columns after two leading ones. The
    // headings are page addresses: the last is 511 * 4096 = 0x1FF000, in column 513.
    EXPECT_EQ(fields_of(pages[1]).size(), 514u);
    EXPECT_EQ(fields_of(pages[1])[513], "1FF000");
    const std::vector<uint8_t> ram = testsupport::read_file(d / "ram-frame-000002.bin");
    ASSERT_EQ(ram.size(), 2097152u);
    const std::vector<std::string> row2 = fields_of(pages[3]);
    ASSERT_EQ(row2.size(), 514u);
    EXPECT_EQ(row2[0], "2");
    int zero_pages = 0;
    for (int page = 0; page < 512; ++page) {
        bool all_zero = true;
        // The snapshot and the hash row belong to the same return, so a page that is zero in one
        // must carry the zero hash in the other. Page 5 covers bytes 20480 to 24575 and has its
        // hash in column 7. The loop over the bytes stops at the first one that is not zero.
        for (int i = 0; i < 4096 && all_zero; ++i) all_zero = ram[size_t(page) * 4096 + size_t(i)] == 0;
        if (!all_zero) continue;
        ++zero_pages;
        EXPECT_EQ(row2[size_t(page) + 2], zero_hex) << "page " << page;
    }
    // If no page were zero, the loop above would have compared nothing and passed without proof.
    EXPECT_GT(zero_pages, 0);

    const std::vector<std::string> boundary = lines_of(d / "cpu-boundary.tsv");
    ASSERT_GT(boundary.size(), 1u);
    EXPECT_EQ(fields_of(boundary[0]).size(), 54u);
    for (size_t i = 1; i < boundary.size(); ++i) {
        EXPECT_EQ(fields_of(boundary[i]).size(), 54u);
        const uint64_t cycle = std::stoull(fields_of(boundary[i])[1]);
        EXPECT_GE(cycle, 2000000u);
        EXPECT_LE(cycle, 2000300u);
    }
    const size_t survey = r.output.find("[e-survey] boundaries=20 ");
    EXPECT_NE(survey, std::string::npos) << r.output;
    // The second search starts one character past the first hit, so it finds only a repeat. If the
    // first search failed, npos + 1 wraps round to 0 and the whole output is searched again, which
    // is harmless.
    EXPECT_EQ(r.output.find("[e-survey] boundaries=", survey + 1), std::string::npos) << "printed once";
    EXPECT_NE(r.output.find("[e-survey] source-sio sizes: pads="), std::string::npos) << r.output;

    // The device history: every DMA trace entry once and in order, the CD-ROM entries without the
    // index writes and repeated reads, and an SPU row per drain, each under a return of the run.
    const std::vector<std::string> dma = lines_of(d / "dma-history.tsv");
    ASSERT_GT(dma.size(), 1u);
    EXPECT_EQ(dma[0],
              "return\tseq\tcycle\tkind\tchannel\twords\taddr\tval\tmask\tmadr\tbcr\tchcr\tdpcr\tdicr_before\t"
              "dicr_after\ti_stat_before\ti_stat_after\tfunc\tstore_pc");
    for (size_t i = 1; i < dma.size(); ++i) {
        const std::vector<std::string> f = fields_of(dma[i]);
        ASSERT_EQ(f.size(), 19u) << dma[i];
        // DMA entries are numbered from 0 without gaps, so the number follows from the row. A
        // dropped, repeated or reordered entry would break the equality from that row on.
        EXPECT_EQ(f[1], std::to_string(i - 1)) << "sequence";
        EXPECT_NE(std::string("SCW").find(f[3]), std::string::npos) << dma[i];
        // One past the route's 20 returns is allowed, so entries logged after the last of them
        // still pass.
        EXPECT_LE(std::stoul(f[0]), 21u);
    }
    const std::vector<std::string> cd = lines_of(d / "cd-history.tsv");
    ASSERT_GT(cd.size(), 1u);
    EXPECT_EQ(cd[0],
              "return\tseq\tcycle\tkind\taddr\tval\tpc\ti_stat\tindex\tirq_enable\tirq_flag\tpending_cmd\t"
              "pending_delay");
    uint64_t last_seq = 0;
    // Holds the last value read for each register. The controller's ports are banked, so the same
    // address means a different register under another index, and the key joins both columns. A
    // key seen for the first time yields an empty string, which differs from a recorded value.
    std::map<std::string, std::string> last_read;
    for (size_t i = 1; i < cd.size(); ++i) {
        const std::vector<std::string> f = fields_of(cd[i]);
        ASSERT_EQ(f.size(), 13u) << cd[i];
        const uint64_t seq = std::stoull(f[1]);
        // CD-ROM numbers must rise but may have gaps, because left-out entries keep their numbers.
        // The first row is exempt: its number may be 0, which is not greater than the starting
        // value of last_seq.
        if (i > 1) {
            EXPECT_GT(seq, last_seq) << cd[i];
        }
        last_seq = seq;
        EXPECT_FALSE(f[3] == "W" && f[4] == "1F801800") << cd[i];
        if (f[3] == "R") {
            const std::string key = f[4] + "/" + f[8];
            EXPECT_NE(last_read[key], f[5]) << "a repeated read is left out: " << cd[i];
            last_read[key] = f[5];
        }
    }
    const std::vector<std::string> spu = lines_of(d / "spu-boundary.tsv");
    EXPECT_EQ(spu[0], "return\tctrl\tcapture_pos\tirq_flag");
    ASSERT_GT(spu.size(), 21u) << "a row per return and per 4096-cycle drain";
    // Drains add rows of their own, so one return can own several. The set folds them together,
    // and the loop at the end asks only that each return from 1 to 20 has at least one.
    std::set<std::string> spu_returns;
    for (size_t i = 1; i < spu.size(); ++i) {
        const std::vector<std::string> f = fields_of(spu[i]);
        ASSERT_EQ(f.size(), 4u) << spu[i];
        EXPECT_EQ(f[1].size(), 4u) << spu[i];
        spu_returns.insert(f[0]);
    }
    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(spu_returns.count(std::to_string(i))) << i;

    // A second run into the same folder ends at its first file and leaves the first run's alone.
    const platform::ProcessResult again = run_probes(p, route, d, {"PSX_SOURCE_CPU_RETURN_PROBE=1"});
    EXPECT_EQ(again.exit_code, 2) << again.output;
    // An unchanged line count shows that the refused run neither emptied the first run's trace nor
    // added rows to it.
    EXPECT_EQ(lines_of(d / "cpu-return.tsv").size(), 21u);

    // A window around return 2's cycle (the run is deterministic) holds one MDEC record: the return,
    // the size and the MDEC state section's bytes.
    const uint64_t cycle2 = std::stoull(fields_of(returns[2])[2]);
    const fs::path m = p.dir / "mdec";
    const platform::ProcessResult w = run_probes(
        p, route, m,
        {"PSX_SOURCE_CPU_RETURN_PROBE=1",
         "PSX_SOURCE_CPU_BOUNDARY_WINDOW=" + std::to_string(cycle2 - 100) + "," + std::to_string(cycle2 + 100)});
    ASSERT_EQ(w.exit_code, 0) << w.output;
    const std::vector<uint8_t> mdec = testsupport::read_file(m / "mdec-boundary.bin");
    ASSERT_GE(mdec.size(), 8u);
    // The record starts with two 32-bit numbers, the return and the byte count of what follows.
    // The file being exactly 8 bytes plus that count proves that it holds one record and nothing
    // after it.
    uint32_t head[2];
    std::memcpy(head, mdec.data(), 8);
    EXPECT_EQ(head[0], 2u);
    EXPECT_GT(head[1], 0u);
    EXPECT_EQ(mdec.size(), 8u + head[1]);
}

// Each bad probe setting, or an exhausted maximum, ends the run with status 2 (one run per case).
TEST(ReferenceTimingRun, ProbeRefusalsEndTheRun) {
    testsupport::SoakProgram p(KESTRIVEL_PROGRAM);
    const fs::path route = p.dir / "soak.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "20:0xFFFF"}).exit_code, 0);
    // With a maximum of 5, the header and five rows are written before the run stops, hence 6
    // lines. The other rows are refused before any return is recorded: maxima that are zero,
    // empty, malformed or too large, an empty window, a repeated snapshot frame and a trailing
    // comma. For 0,1000001 it is the span that is too wide, not the end too high, as the probe
    // test's window at cycle 2000000 is accepted. The last two cases fail on a file that is
    // already there.
    const struct {
        std::vector<std::string> env;
        size_t return_rows;  // lines of cpu-return.tsv afterwards; 0: never created
        const char* existing = nullptr;  // a file the folder already holds
    } cases[] = {
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=5"}, 6},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=0"}, 0},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES="}, 0},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=5x"}, 0},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_MAX_FRAMES=1000001"}, 0},
        {{"PSX_SOURCE_CPU_BOUNDARY_WINDOW=5,5"}, 0},
        {{"PSX_SOURCE_CPU_BOUNDARY_WINDOW=0,1000001"}, 0},
        {{"PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=2,2"}, 0},
        {{"PSX_SOURCE_RAM_PAGE_PROBE=1", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES=2,"}, 0},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_DEVICE_HISTORY_PROBE=1"}, 0, "dma-history.tsv"},
        {{"PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_SOURCE_CPU_BOUNDARY_WINDOW=0,1000000"}, 0, "cpu-boundary.tsv"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The number goes up for each case, so none of them meets files left by an earlier one.
        // That would cause a refusal for the wrong reason.
        const fs::path d = p.dir / ("case" + std::to_string(n++));
        if (c.existing) {
            fs::create_directories(d);
            testsupport::write_text(d / c.existing, "kept\n");
        }
        const platform::ProcessResult r = run_probes(p, route, d, c.env);
        EXPECT_EQ(r.exit_code, 2) << c.env.back() << "\n" << r.output;
        // The completion line must be missing, since these runs have to stop before the route is
        // played out and not merely end with a bad status.
        EXPECT_EQ(r.output.find("input_route_complete"), std::string::npos) << c.env.back();
        // In the refused cases the return trace must not exist afterwards, even where the clash is
        // with the file of another probe. One bad setting therefore leaves no partial set of
        // traces behind.
        if (c.return_rows)
            EXPECT_EQ(lines_of(d / "cpu-return.tsv").size(), c.return_rows) << c.env.back();
        else
            EXPECT_FALSE(fs::exists(d / "cpu-return.tsv")) << c.env.back();
        // A file placed beforehand must keep its exact content, which shows that the program
        // neither truncates nor appends to a trace it finds.
        if (c.existing)
            EXPECT_EQ(testsupport::read_text(d / c.existing), "kept\n") << c.env.back();
        else
            EXPECT_FALSE(fs::exists(d / "cpu-boundary.tsv")) << c.env.back();
        EXPECT_FALSE(fs::exists(d / "ram-pages.tsv")) << c.env.back();
    }
}

// A GPU DMA block in sync mode 0 holds the CPU at the instruction after its start until the block
// is done: 64 words go at the start, the rest at the DMA model's 128-cycle edges, so the program
// resumes N - 64 to N + 63 cycles on. Frame returns still come while it is held, at the held
// instruction and on the cycle each frame boundary was seen. The reference models are a timing of
// their own, so the console's stays off as the reference profile leaves it.
TEST(ReferenceTimingRun, GpuDmaHoldsTheCpu) {
    testsupport::ProgramFolder folder(KESTRIVEL_PROGRAM);
    const fs::path route = folder.dir / "ref.route";
    ASSERT_EQ(
        platform::run_process({MKROUTE_PROGRAM, route.string(), "--version", "3", "--step", "3600:0xFFFF"}).exit_code,
        0);
    const fs::path capture = folder.dir / "capture";
    fs::create_directories(capture);
    // The capture folder is needed for the probe's files, which are compared with the debug
    // server's count while the guest runs and read in full afterwards.
    testsupport::MailboxGuest g{
        "ref_dma_hold",
        {"PSX_INPUT_ROUTE_FILE=" + route.string(), "PSX_INPUT_ROUTE_FIELD_MODEL=octoshock-2.2.2-ntsc-raster",
         "PSX_GPU_DMA_MODEL=octoshock-2.2.2-bounded-quad", "PSX_INPUT_ROUTE_CAPTURE_DIR=" + capture.string(),
         "PSX_SOURCE_CPU_RETURN_PROBE=1", "PSX_CONSOLE_TIMING=0"}};
    // The held program keeps running for a few frames after its results. The debug server counts
    // the frame returns the probe file records: at least those written before the question and at
    // most those written after the answer.
    size_t rows_before = 0, rows_after = 0;
    long answered = -1;
    g.started = [&](int port) {
        debugclient::wait_frame(port, 40, 120000);
        // The order count, ask, count brackets the answer, as the program runs on in between: with
        // 40 rows before and 42 after, an answer from 40 to 42 is right. One is taken off for the
        // header, which must already be in the file; waiting for frame 40 leaves time for that.
        rows_before = lines_of(capture / "cpu-return.tsv").size() - 1;
        answered = debugclient::int_field(request(port, R"({"cmd":"vblank_rate","id":1})"), "frame_returns");
        rows_after = lines_of(capture / "cpu-return.tsv").size() - 1;
    };
    const auto r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
    ASSERT_TRUE(r.done) << r.output;
    ASSERT_EQ(r.results.size(), 5u) << r.output;
    // Each size has two results, a busy flag and the cycles until the program resumed. For 256
    // words the accepted range is 192 to 352 cycles, for 2048 words 1984 to 2144. The upper bound
    // lies a little above the model's N + 63, leaving some slack for the measurement.
    const uint32_t sizes[2] = {256, 2048};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.results[2 * i], 0u) << sizes[i] << " words: the first load after the start sees the block done";
        EXPECT_GE(r.results[2 * i + 1], sizes[i] - 64) << sizes[i] << " words";
        EXPECT_LE(r.results[2 * i + 1], sizes[i] + 64 + 32) << sizes[i] << " words";
    }
    // The guest reports the address of the instruction it was held at, so the test does not depend
    // on where the code was placed.
    const uint32_t held_pc = r.results[4];
    EXPECT_GT(rows_before, 0u);
    EXPECT_GE(answered, long(rows_before));
    EXPECT_LE(answered, long(rows_after));

    const std::vector<std::string> returns = lines_of(capture / "cpu-return.tsv");
    const std::vector<std::string> clock = lines_of(capture / "gpu-clock.tsv");
    ASSERT_GT(returns.size(), 30u) << r.output;
    // Both traces get a row per return, so equal lengths allow them to be paired by index; the
    // loop confirms the pairing by the return number in the first column.
    ASSERT_EQ(clock.size(), returns.size());
    size_t at_held = 0;
    for (size_t i = 1; i < returns.size(); ++i) {
        const std::vector<std::string> ret = fields_of(returns[i]), clk = fields_of(clock[i]);
        ASSERT_EQ(ret[0], clk[0]);
        // The first number is the cycle at which the return was taken, the second the cycle at
        // which the frame boundary was seen. They are unsigned, so a return before its request
        // would wrap to a huge difference and fail the lateness check too.
        const uint64_t cycle = std::stoull(ret[2]), request = std::stoull(clk[4]);
        EXPECT_GE(cycle, request) << returns[i];
        EXPECT_LT(cycle - request, 16u) << "return " << ret[0] << " came late";
        if (std::stoul(ret[1], nullptr, 16) == held_pc) ++at_held;
    }
    // Single matches could be chance. Twenty returns at this one address show that frames keep
    // coming while the CPU stands still.
    EXPECT_GE(at_held, 20u) << "returns taken while the CPU was held";
}

// The whole reference profile from one switch, without a route: every model it names says so, the
// reference GPU runtime returns frames, and interrupts are taken before any instruction, so eight
// VBlanks that come during a straight run of 64 instructions come in its middle. The plain profile
// takes them where a block begins. A model named alone replaces the profile's; an unknown profile
// refuses the start.
TEST(ReferenceTimingRun, OneSwitchTurnsTheWholeProfileOn) {
    // The two counts divide the eight interrupts between those taken inside the straight run and
    // those taken at its head, so each row expects 8 and 0 or 0 and 8. The row without a line is
    // the plain profile, which must print no profile message.
    struct Case {
        std::vector<std::string> env;
        uint32_t inside, at_head;
        const char* line;
    } const cases[] = {
        {{},
         0,
         8,
         nullptr},
        {{"PSX_REFERENCE_PROFILE=octoshock-2.2.2"},
         8,
         0,
         "kestrivel: reference profile octoshock-2.2.2: VBlank octoshock-2.2.2-ntsc-raster, GPUSTAT "
         "octoshock-2.2.2-raster, GPU DMA octoshock-2.2.2-bounded-quad (the reference GPU runtime), CD-ROM DMA "
         "octoshock-2.2.2, OTC DMA octoshock-2.2.2-otc, MDEC input octoshock-2.3\n"},
        {{"PSX_REFERENCE_PROFILE=octoshock-2.2.2", "PSX_MDEC_SOURCE_MODEL=octoshock-2.4.2"},
         8,
         0,
         ", MDEC input octoshock-2.4.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.empty() ? "plain" : c.env.back());
        testsupport::MailboxGuest g("irq_epc", c.env);
        long frame_returns = -1;
        // Asked after the guest has finished, so the count covers the whole test. It starts at -1,
        // which fails both the check for 0 and the check for more than 0 if the question was not
        // put.
        g.finished = [&](int port) {
            frame_returns = debugclient::int_field(request(port, R"({"cmd":"vblank_rate","id":6})"), "frame_returns");
        };
        const testsupport::MailboxRun r = testsupport::run_mailbox_guest(KESTRIVEL_PROGRAM, g);
        ASSERT_TRUE(r.done) << r.output;
        ASSERT_EQ(r.results.size(), 3u) << r.output;
        EXPECT_EQ(r.results[0], 1u) << "eight interrupts came";
        EXPECT_EQ(r.results[1], c.inside) << r.output;
        EXPECT_EQ(r.results[2], c.at_head) << r.output;
        // The plain case must show that nothing of the reference profile is active, neither its
        // message nor a frame return. The checks further down belong to the profile and are
        // skipped.
        if (!c.line) {
            EXPECT_EQ(r.output.find("reference profile"), std::string::npos) << r.output;
            EXPECT_EQ(frame_returns, 0);
            continue;
        }
        // For the overridden case the text is only the tail of the profile message, with the MDEC
        // model replaced. The checks after it show that the raster and status models of the
        // profile stay on beside the override.
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("[input-raster-clock] experimental NTSC raster VBlank deadlines"), std::string::npos);
        EXPECT_NE(r.output.find("[input-raster-status] experimental source GPUSTAT31/13"), std::string::npos);
        EXPECT_GT(frame_returns, 0) << "the reference GPU runtime returns frames";
    }
    // The refusal comes from the program's start, so no mailbox guest is needed and the plain
    // fixture will do. Status 4 is the same one that ModelSelection expects for an invalid field
    // model.
    Program p;
    const platform::ProcessResult refused = run(p, {"PSX_REFERENCE_PROFILE=octoshock-9"});
    EXPECT_EQ(refused.exit_code, 4) << refused.output;
    EXPECT_NE(refused.output.find("[reference-profile] unknown profile (PSX_REFERENCE_PROFILE takes octoshock-2.2.2)\n"),
              std::string::npos)
        << refused.output;
}

}  // namespace
