// The real program answering the diagnostics recorders' commands over the debug port: the event
// ring fed by the running guest's devices, the empty segment-miss recorder, the launch timing scope
// of the mod commit, and (under Xvfb) the present cadence in the window title and the Vulkan
// present's refusal of present shots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json ask(int port, const std::string& line) { return json::parse(debugclient::request_joined(port, line, 60000)); }

// Runs the program with the debug server on, hands the port to `drive` after `frames` frames,
// then quits it.
template <class Drive>
platform::ProcessResult run_driven(const testsupport::ProgramFolder& p, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env_extra, long frames, Drive drive) {
    std::vector<std::string> argv = {p.exe.string(), "--no-launcher", "--data-dir", (p.dir / "data").string(),
                                     "--disc", p.boot_disc("tour.cue", "dbg_tour").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PSX_DEBUG_SERVER=1", "SDL_AUDIODRIVER=dummy"};
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    platform::ProcessOptions o = p.run_options(env);
    o.timeout_ms = testsupport::scaled_ms(120000);
    debugclient::ProgramRun run(argv, o, 30000);
    if (run.listening()) {
        debugclient::wait_frame(run.port(), frames, 60000);
        drive(run.port());
    }
    const platform::ProcessResult result = run.finish();
    EXPECT_TRUE(run.listening()) << result.output;
    return result;
}

TEST(DiagRingsRun, HeadlessGuestFeedsTheRings) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    const fs::path dump = p.dir / "ring.json";
    json tail, misses, stats, launch, dumped, spans;
    const auto result = run_driven(p, {"--headless"}, {}, 60, [&](int port) {
        tail = ask(port, R"({"cmd":"event_ring_tail","id":1,"n":64})");
        misses = ask(port, R"({"cmd":"segment_misses","id":2})");
        stats = ask(port, R"({"cmd":"dispatch_stats","id":3})");
        launch = ask(port, R"({"cmd":"host_launch_timings","id":4})");
        dumped = ask(port, R"({"cmd":"event_ring_dump","id":5,"path":")" + dump.string() + "\"}");
        spans = ask(port, R"({"cmd":"host_span_ring","id":6,"n":10})");
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;

    // The newest 64 device and interrupt events, oldest first.
    const json& events = tail["ring"]["events"];
    ASSERT_EQ(events.size(), 64u) << tail.dump();
    EXPECT_GE(tail["ring"]["total"].get<uint64_t>(), 64u);
    std::set<std::string> kinds;
    for (size_t i = 0; i < events.size(); ++i) {
        kinds.insert(events[i]["kind"].get<std::string>());
        if (i) {
            EXPECT_EQ(events[i]["seq"].get<uint64_t>(), events[i - 1]["seq"].get<uint64_t>() + 1);
        }
        EXPECT_GE(events[i]["cycle"].get<uint64_t>(), events[0]["cycle"].get<uint64_t>());
    }
    EXPECT_EQ(events.back()["seq"].get<uint64_t>() + 1, tail["ring"]["total"].get<uint64_t>());
    // Each VBlank edge raises I_STAT bit 0 and the interrupt checker delivers it.
    EXPECT_TRUE(kinds.count("ISTAT_RAISE")) << tail.dump();
    EXPECT_TRUE(kinds.count("IRQ_DELIVER")) << tail.dump();

    // The interpreter runs everything: no segment alias is ever missed.
    EXPECT_EQ(misses, json::parse(R"({"id":2,"ok":true,"total":0,"unique":0,"summary":[]})"));
    EXPECT_EQ(stats["segment_miss_total"], 0);
    EXPECT_EQ(stats["static_hits"], 0);

    // The mod commit at session start is a launch timing scope.
    bool commit = false;
    for (const auto& e : launch["entries"]) commit = commit || (e["stage"] == "runtime_commit" && e["ok"] == 1);
    EXPECT_TRUE(commit) << launch.dump();

    ASSERT_EQ(dumped["ok"], true) << dumped.dump();
    EXPECT_GE(dumped["entries"].get<int>(), 64);
    EXPECT_EQ(json::parse(testsupport::read_text(dump)).size(), dumped["entries"].get<size_t>());
    EXPECT_EQ(spans["ok"], true);
    EXPECT_LE(spans["events"].size(), 10u);
}

// A hidden OpenGL window with the FPS readout: the title carries the present cadence the swap
// reports, and with frame interpolation on the display rate beside the game's.
TEST(DiagRingsRun, WindowTitleShowsThePresentCadence) {
    const struct {
        std::vector<std::string> env;
        const char* display;  // the display rate the title names, or null for none
    } cases[] = {
        {{"PSX_FPS_TELEMETRY=1"}, nullptr},
        {{"PSX_FPS_TELEMETRY=1", "PSX_FRAME_INTERPOLATION=1", "PSX_FRAME_INTERPOLATION_FPS=120"}, " | Display 120 fps]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "no interpolation");
        testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
        std::string title;
        const auto result = run_driven(p, {"--hidden-window", "--renderer", "opengl"}, c.env, 150, [&](int) {
            // The title shows the rate of the last second: on a busy machine the first may have had
            // no present yet.
            testsupport::wait_until(
                [&] {
                    title = platform::run_process({"/bin/sh", "-c",
                                                   "for w in $(xdotool search --name 'Present'); do "
                                                   "xprop -id $w WM_NAME; done"},
                                                  platform::ProcessOptions{})
                                .output;
                    return title.find(" [Present ") != std::string::npos &&
                           title.find(" [Present 0.0 fps") == std::string::npos;
                },
                30);
        });
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(title.find("[Game "), std::string::npos) << title;
        EXPECT_EQ(title.find(" | Display ") != std::string::npos, c.display != nullptr) << title;
        if (c.display) {
            EXPECT_NE(title.find(c.display), std::string::npos) << title;
        }
        const size_t at = title.find(" [Present ");
        ASSERT_NE(at, std::string::npos) << title;
        // Some presents were measured: a non-zero rate.
        EXPECT_NE(title.find(" [Present 0.0 fps"), at) << title;
    }
}

// The Vulkan present takes no present shots: the request is refused.
TEST(DiagRingsRun, VulkanRefusesPresentShots) {
    testsupport::ProgramFolder p(KESTRIVEL_PROGRAM);
    json refused;
    const auto result = run_driven(p, {"--hidden-window", "--renderer", "vulkan"}, {}, 20, [&](int port) {
        refused = ask(port, R"({"cmd":"present_shot","id":7})");
    });
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_NE(result.output.find("pipelines ready"), std::string::npos) << result.output;
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_NE(refused["error"].get<std::string>().find("Vulkan"), std::string::npos);
}

}  // namespace
