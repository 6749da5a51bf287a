// The start-from list over a saves folder the real program made on the state_soak workload: two
// slot saves with their thumbnails and a recorded replay, all under --data-dir. The scan lists them
// newest first, and the launcher window of the real program finds them there too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_start_from.h"
#include "platform/process.h"
#include "program_folder.h"
#include "test_support.h"
#include "tests/debug/debug_client.h"
#include "time_scale.h"

namespace fs = std::filesystem;

namespace {

using testsupport::on_path;

// Runs the program three times to produce saves and then a fourth and fifth consumer of them would
// be misleading: two headless runs write the files, then the scan and two windowed runs read them.
// All runs take their common arguments from argv(), so they share one data folder, game and disc.
// The replay is recorded first and the slots are saved after it, which fixes the ages the list is
// checked against. Each headless run has to end before the next step starts.
struct Program : testsupport::SoakProgram {
    Program() : SoakProgram(KESTRIVEL_PROGRAM) {}
    std::vector<std::string> argv(std::vector<std::string> extra) const {
        std::vector<std::string> a = {exe.string(),  "--data-dir", data.string(), "--game",
                                      game.string(), "--disc",     disc.string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

void save_slot(int port, int slot) {
    // The counter is read before the save is queued. Read afterwards, it might already include
    // this save, and the wait below would not end.
    const long before = debugclient::int_field(
        debugclient::request_first(port, "{\"cmd\":\"savestate_status\",\"id\":1}"), "generation");
    const std::string queued = debugclient::request_first(
        port, "{\"cmd\":\"savestate\",\"id\":2,\"slot\":" + std::to_string(slot) + ",\"op\":\"save\"}");
    // The ok reply only says that the request was accepted; the save is done once the generation
    // has grown. A failed ASSERT leaves this helper, not the calling test.
    ASSERT_NE(queued.find("\"ok\":true"), std::string::npos) << queued;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            const std::string s = debugclient::request_first(port, "{\"cmd\":\"savestate_status\",\"id\":3}");
            return debugclient::int_field(s, "generation") > before;
        },
        180));
}

TEST(StartFromRun, SavesOfTheRealProgramAreListedAndFoundByTheLauncher) {
    if (!on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not available";
    Program p;
    {
        // Records 120 frames from boot with seeded input and then exits by itself, so no debug
        // connection is needed.
        platform::ProcessOptions o = p.run_options({"PSX_REPLAY_RECORD_BOOT=1", "PSX_REPLAY_TEST_INPUT_SEED=7",
                                                    "PSX_REPLAY_RECORD_FRAMES=120", "PSX_REPLAY_EXIT_AT_END=1"});
        o.timeout_ms = testsupport::scaled_ms(300000);
        const platform::ProcessResult r = platform::run_process(p.argv({"--headless", "--no-launcher"}), o);
        ASSERT_NE(r.output.find("replay_recorded:"), std::string::npos) << r.output;
    }
    {
        platform::ProcessOptions o = p.run_options({"PSX_DEBUG_SERVER=1"});
        o.timeout_ms = testsupport::scaled_ms(300000);
        debugclient::ProgramRun run(p.argv({"--headless", "--no-launcher"}), o, 30000);
        ASSERT_TRUE(run.listening());
        debugclient::wait_frame(run.port(), 30, 180000);
        save_slot(run.port(), 2);
        // Letting the game run on to frame 90 puts time between the two saves, so slot 5 is the
        // newer.
        debugclient::wait_frame(run.port(), 90, 180000);
        save_slot(run.port(), 5);
        run.finish();
    }

    std::vector<LauncherStartEntry> e(48);
    LauncherStartScanInfo info{};
    const int n = psx_start_scan(p.data.c_str(), p.dir.path().c_str(), e.data(), 48, &info);
    ASSERT_EQ(n, 3);
    // Labels count from one and slots from zero: slot 5 is shown as Slot 6 and slot 2 as Slot 3.
    EXPECT_STREQ(e[0].label, "Slot 6");
    EXPECT_STREQ(e[1].label, "Slot 3");
    EXPECT_GE(e[0].mtime, e[1].mtime);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i].kind, 1);
        // The pixels start after three 32-bit words: a tag, the width and the height.
        EXPECT_EQ(e[i].thumb_offset, 12) << e[i].path;
        EXPECT_GT(e[i].thumb_w, 0) << e[i].path;
        EXPECT_EQ(fs::path(e[i].thumb_path).extension(), ".thumb");
    }
    EXPECT_EQ(e[2].kind, 2);
    // A replay outside any slot reports -1.
    EXPECT_EQ(e[2].slot, -1);
    EXPECT_EQ(e[2].frames, 120);
    EXPECT_EQ(e[2].power_on, 1);
    EXPECT_EQ(fs::path(e[2].path).parent_path(), p.data / "replays");

    // The launcher of the real program scans the same folder (not the program folder's "saves").
    platform::ProcessOptions o = p.run_options({"LNG_SCRIPT=quit", "LNG_TEST_HIDDEN=1"});
    o.timeout_ms = testsupport::scaled_ms(90000);
    const std::vector<std::string> argv =
        testsupport::xvfb_run(p.dir.path(), "-screen 0 1280x1024x24", p.argv({"--launcher"}));
    const platform::ProcessResult r = platform::run_process(argv, o);
    // The space at the end closes the path, so a longer path that merely begins the same way does
    // not match.
    EXPECT_NE(r.output.find("[launcher] start-from: 3 entries in " + p.data.string() + " "), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("kestrivel: launcher closed; exiting."), std::string::npos) << r.output;

    // Choosing the newest entry and pressing Play stages its slot for the game that starts.
    platform::ProcessOptions play = p.run_options(
        {"LNG_SCRIPT=start:0;wait:3;key:Backspace;key:Space;wait:30", "LNG_TEST_HIDDEN=1", "PSX_EXIT_AFTER_MS=3000"});
    play.timeout_ms = testsupport::scaled_ms(120000);
    const platform::ProcessResult started = platform::run_process(argv, play);
    // The variable carries the zero-based slot, so the entry labelled Slot 6 is staged as 5.
    EXPECT_NE(started.output.find("kestrivel: PSX_LOAD_SLOT=5 staged"), std::string::npos) << started.output;
}

}  // namespace
