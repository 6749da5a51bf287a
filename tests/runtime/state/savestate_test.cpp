// Save-state slot files and requests: slot names and scopes, cross-disc resolution, the one-time
// per-BIOS migration, thumbnails, request refusals, and the deferral of a save that finds no safe
// resume PC.
#include "psx/savestate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx/boot_state.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/savestate_frontend.h"
#include "runtime/state/savestate_internal.h"
#include "switch_env.h"
#include "test_support.h"
#include "tests/runtime/state/soak_machine.h"

namespace fs = std::filesystem;

namespace {

// Save-state slots and requests are driven through their process-wide configuration, mostly on a
// temporary directory. Tests look at slot paths, files on disk, return values, text captured from
// the standard streams, and the front-end calls collected in s_told. A request only marks work as
// pending, and savestate_poll then carries it on, which lets one test step a fake clock between
// polls. Scope, roster, front end and clock outlive a test, so a test that changes one for its own
// purpose has to put it back at its end.
std::string slot_path(int slot) {
    char path[700];
    return savestate_slot_path(slot, path, sizeof path) ? std::string(path) : std::string();
}

// What the front end was told.
std::vector<std::string> s_told;
PsxSavestateFrontend recording_frontend() {
    // Starting from the defaults keeps the other callbacks usable. The two replaced here write to
    // the file-level list and so need no captures.
    PsxSavestateFrontend f = psx_savestate_frontend_defaults();
    f.on_notify = [](int is_load, int slot, int ok) {
        // The fields are load flag, slot and result: "notify 0 2 0" is a save to slot 2 that
        // failed.
        s_told.push_back("notify " + std::to_string(is_load) + " " + std::to_string(slot) + " " + std::to_string(ok));
    };
    f.on_refused = [](int is_load, int slot, const char* message) {
        s_told.push_back("refused " + std::to_string(is_load) + " " + std::to_string(slot) + " " + message);
    };
    return f;
}

// The configuration lasts for the process, so the unconfigured answers are read in a fresh one;
// each wrong answer sets its own bit of the exit code.
int unconfigured_run() {
    s_told.clear();
    g_savestate_frontend = recording_frontend();
    testing::internal::CaptureStderr();
    // The first answer takes bit 0 and the others bits 1 to 4, so the sum fits the eight bits of
    // an exit status and 0 means all were right.
    int bad = savestate_request_save(1) != 0;
    bad |= (testing::internal::GetCapturedStderr() != "savestate: not configured\n") << 1;
    bad |= (s_told != std::vector<std::string>{"refused 0 1 Save states are not available yet"}) << 2;
    char json[256] = {};
    bad |= (savestate_status_json(json, sizeof json) <= 0) << 3;
    bad |= (std::strcmp(json,
                        "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":-1,"
                        "\"polls\":0,\"wait\":\"\"") != 0)
           << 4;
    return bad;
}

TEST(SavestateRequests, UnconfiguredRequestsAreRefusedWithTheirReason) {
    // In this style the child starts the test program afresh and runs this test alone. A plain
    // fork would inherit whatever configuration earlier tests had left.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(unconfigured_run()), ::testing::ExitedWithCode(0), "");
}

TEST(SavestateSlots, NamesCarryTheBiosFolderDiscAndModScope) {
    testsupport::TempDir dir;
    const std::string root = (dir / "saves").string();
    // The scope is set before the configuration and still shows in the path, so configuring must
    // not reset it.
    savestate_set_disc_scope(2);
    savestate_configure(root.c_str(), 0x11223344u, 0x80010000u, "openbios", 0);
    // Slot 12 is the quick slot and is named by word; the others carry two digits.
    EXPECT_EQ(slot_path(12), root + "/openbios/state_80010000_disc2_quick.pst");
    EXPECT_TRUE(fs::is_directory(root + "/openbios"));
    savestate_set_disc_scope(0);
    const std::string digest(64, 'a');
    EXPECT_EQ(savestate_set_content_scope((std::string(63, 'b') + "c").c_str()), 1);
    // The second digest replaces the first, as the path below shows.
    EXPECT_EQ(savestate_set_content_scope(digest.c_str()), 1);
    EXPECT_EQ(slot_path(3), root + "/openbios/state_80010000_mods_" + digest + "_slot03.pst");
    // One capital letter makes the digest invalid. The scope before it does not stay in force:
    // until a good scope is set no slot has a path, so a state cannot land under the wrong mods.
    EXPECT_EQ(savestate_set_content_scope((std::string(63, 'a') + "A").c_str()), 0);
    EXPECT_EQ(slot_path(3), "");
    EXPECT_EQ(savestate_slot_exists(3), 0);
    EXPECT_EQ(savestate_set_content_scope(""), 1);
    // Slots run from 0 to 12; these two lie just outside.
    EXPECT_EQ(slot_path(13), "");
    EXPECT_EQ(slot_path(-1), "");
    savestate_configure("", 0x11223344u, 0x80010000u, nullptr, 0);
    EXPECT_EQ(slot_path(0), "state_80010000_slot00.pst");
}

TEST(SavestateSlots, AnotherDiscsNewestStateIsFoundUnlessForbidden) {
    testsupport::TempDir dir;
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, nullptr, 0);
    const int32_t roster[3] = {1, 2, 3};
    savestate_set_disc_roster(roster, 3);
    savestate_set_cross_disc(1);
    const auto now = fs::file_time_type::clock::now();
    // Disc 1 has a state one hour old and disc 3 one a minute old. The times are set by hand
    // because files written back to back could hardly be told apart by age.
    for (const auto& [disc, age] : std::vector<std::pair<int, int>>{{1, 3600}, {3, 60}}) {
        const fs::path file = dir / ("state_80010000_disc" + std::to_string(disc) + "_slot05.pst");
        testsupport::write_text(file, "state");
        fs::last_write_time(file, now - std::chrono::seconds(age));
    }
    savestate_set_disc_scope(2);
    // Disc 2 has no state of its own in slot 5, so the newest of the others is chosen.
    EXPECT_EQ(savestate_slot_disc(5), 3);
    EXPECT_EQ(savestate_slot_exists(5), 1);
    EXPECT_EQ(savestate_slot_exists(6), 0);
    savestate_set_cross_disc(0);
    // With cross-disc use forbidden the answer is 0 and the slot counts as empty, though both
    // files are still there.
    EXPECT_EQ(savestate_slot_disc(5), 0);
    EXPECT_EQ(savestate_slot_exists(5), 0);
    savestate_set_cross_disc(1);
    savestate_set_disc_roster(nullptr, 0);
    savestate_set_disc_scope(0);
}

TEST(SavestateSlots, LegacyStatesMoveOnceIntoTheirBiosFolder) {
    testsupport::TempDir dir;
    const uint32_t openbios = 0x5A5A1234u;
    std::vector<uint8_t> header(36, 0);
    // The third word names the BIOS the state was made with. It equals the value passed to
    // savestate_configure below, which sends the state to the "openbios" folder.
    const uint32_t words[3] = {kBootStateMagic, 17, openbios};
    std::memcpy(header.data(), words, 12);
    testsupport::write_file(dir / "state_1F2E3D4C_slot07.pst", header);
    testsupport::write_file(dir / "state_1F2E3D4C_disc2_slot07.pst", header);
    // This name fits but the contents have no valid header; such a file goes to the "scph1001"
    // folder.
    testsupport::write_text(dir / "state_ABCD_slot01.pst", "not a state");
    testing::internal::CaptureStdout();
    savestate_configure(dir.path().c_str(), 1, 0x1F2E3D4Cu, "openbios", openbios);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir / "openbios/state_1F2E3D4C_slot07.pst"));
    EXPECT_TRUE(fs::exists(dir / "scph1001/state_ABCD_slot01.pst"));
    // A name with a disc part is left in place and counts neither as moved nor as skipped, which
    // is why the record below says 2 and 0.
    EXPECT_TRUE(fs::exists(dir / "state_1F2E3D4C_disc2_slot07.pst"));
    EXPECT_FALSE(fs::exists(dir / "state_1F2E3D4C_slot07.pst"));
    EXPECT_EQ(testsupport::read_text(dir / ".pst_bios_isolated"),
              "kestrivel-pst-bios-isolated-v1\nmoved=2\nskipped=0\n");
    EXPECT_NE(out.find("kestrivel: savestate BIOS isolate \xE2\x80\x94 migrated 2 legacy .pst (skipped 0) under "),
              std::string::npos)
        << out;
    // Another old-style state turns up after the migration. Configuring again must leave it alone,
    // since the move happens once per directory.
    testsupport::write_file(dir / "state_1F2E3D4C_slot08.pst", header);
    savestate_configure(dir.path().c_str(), 1, 0x1F2E3D4Cu, "openbios", openbios);
    EXPECT_TRUE(fs::exists(dir / "state_1F2E3D4C_slot08.pst"));
    EXPECT_FALSE(fs::exists(dir / "openbios/state_1F2E3D4C_slot08.pst"));
}

TEST(SavestateSlots, ThumbnailsOfAnotherShapeAreRefused) {
    testsupport::TempDir dir;
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, nullptr, 0);
    std::vector<uint32_t> pixels(128 * 96);
    for (const uint32_t height : {96u, 95u}) {
        // A 12-byte header and 4 bytes per pixel. The length fits the height in its own header in
        // both rounds, so the 95-row file is refused for its shape and not for being cut short.
        std::vector<uint8_t> file(12 + 4 * 128 * height, 0x11);
        const uint32_t header[3] = {0x48545350u, 128, height};
        std::memcpy(file.data(), header, 12);
        testsupport::write_file(dir / "state_80010000_slot02.thumb", file);
        EXPECT_EQ(savestate_read_thumb(2, pixels.data(), 128, 96), height == 96 ? 1 : 0) << height;
    }
    // The file left by the loop has 95 rows, just what is asked for here, and is still refused.
    EXPECT_EQ(savestate_read_thumb(2, pixels.data(), 128, 95), 0);
}

// Four 80-pixel bars across a 320x240 display become four 32-column bars of the thumbnail.
TEST(SavestateSlots, ThumbnailSamplesTheDisplayedPicture) {
    std::vector<uint32_t> thumb(128 * 96);
    GpuDisplayInfo info{};
    int calls = 0;
    soak::Run run;
    soak::run(run, [&](CPUState*, uint32_t) {
        // The picture is taken once, deep into the run, when the machine has set up its display.
        if (++calls != 200000) return;
        gpu_get_display_info(&info);
        std::vector<uint16_t> bars(320 * 240);
        const uint16_t colours[4] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) bars[y * 320 + x] = colours[x / 80];
        // The bars go to the display's own origin in video memory, since the thumbnail samples
        // what is shown and not the start of memory.
        gr_vram_transfer_in(int(info.display_x), int(info.display_y), 320, 240, bars.data());
        // This has to run inside the callback, before the machine can draw over the bars.
        savestate_render_thumb(thumb.data());
    });
    ASSERT_TRUE(run.ok) << run.error;
    // The bars were laid out for 320x240; on another size the colours expected below would not
    // hold.
    ASSERT_EQ(info.width, 320u);
    ASSERT_EQ(info.height, 240u);
    // The 16-bit colours keep red in the low five bits, the thumbnail keeps it in bits 16 to 23:
    // 0x001F becomes 0xFFFF0000.
    const uint32_t want[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    // Setting the low three bits of each channel on both sides makes 0xF8 and 0xFF equal, so
    // either way of widening five bits to eight passes.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(thumb[y * 128 + x] | 0x00070707u, want[x / 32] | 0x00070707u) << x << "," << y;
}

TEST(SavestateRequests, ASaveWithoutASafeResumePcFailsAfterTwoSeconds) {
    testsupport::TempDir dir;
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, nullptr, 0);
    cancel_pending_states();
    s_told.clear();
    g_savestate_frontend = recording_frontend();
    // Static, so that the clock function can read it without a capture.
    static double now = 0;
    g_savestate_clock_ms = [] { return now; };
    CPUState cpu{};
    SavestateStatus before{};
    savestate_get_status(&before);
    ASSERT_EQ(savestate_request_save(2), 1);
    testing::internal::CaptureStderr();
    now = 1000;
    savestate_poll(&cpu, 0);
    // The request was made at 0 and first polled at 1000. Still pending at 2999 and failed at
    // 3000, it shows that the two seconds run from the first poll and not from the request.
    now = 2999;
    savestate_poll(&cpu, 0);
    const std::string deferred = testing::internal::GetCapturedStderr();
    EXPECT_EQ(deferred.rfind("savestate: deferring slot 2 \xE2\x80\x94 no safe resume PC (hint=0x00000000", 0), 0u)
        << deferred;
    // The only newline is the last character, so the second poll added no line of its own.
    EXPECT_EQ(deferred.find('\n'), deferred.size() - 1) << "one deferral line: " << deferred;
    EXPECT_EQ(savestate_pending(), 1);
    testing::internal::CaptureStderr();
    now = 3000;
    savestate_poll(&cpu, 0);
    const std::string failed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed.rfind("savestate: SAVE FAILED slot 2 \xE2\x80\x94 no safe resume PC (", 0), 0u) << failed;
    EXPECT_EQ(s_told, std::vector<std::string>{"notify 0 2 0"});
    EXPECT_EQ(savestate_take_save_failed(), 1);
    SavestateStatus after{};
    savestate_get_status(&after);
    // A failed save counts as a finished request and raises the generation by one.
    EXPECT_EQ(after.generation, before.generation + 1);
    EXPECT_EQ(after.last_ok, 0);
    EXPECT_EQ(savestate_pending(), 0);

    // A load waits for a usable boundary however long it takes.
    ASSERT_EQ(savestate_request_load(2), 1);
    // A hundred seconds pass, fifty times what a save is given.
    for (int i = 0; i < 10; ++i) {
        now += 10000;
        savestate_poll(&cpu, 0);
    }
    EXPECT_EQ(savestate_pending(), 1);
    char json[256];
    savestate_status_json(json, sizeof json);
    // The count is 10 and not 13, so it starts again with each request and leaves out the three
    // polls of the save.
    EXPECT_NE(std::string(json).find("\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":2,\"polls\":10,"
                                     "\"wait\":\"resume_pc\""),
              std::string::npos)
        << json;
    // Cancelling a waiting load reports it as failed through the take call below.
    cancel_pending_states();
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_pending(), 0);
    g_savestate_clock_ms = boot_state_mono_ms;
    g_savestate_frontend = psx_savestate_frontend_defaults();
}

TEST(SavestateRequests, ScopeAndTitleRefusalsReachTheFrontEnd) {
    testsupport::TempDir dir;
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, nullptr, 0);
    s_told.clear();
    g_savestate_frontend = recording_frontend();
    savestate_set_title_blocked(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_load(0), 0);
    // Lifted before the next request, so that the second refusal can come only from the scope.
    savestate_set_title_blocked(0);
    savestate_set_content_scope("xyz");
    EXPECT_EQ(savestate_request_save(0), 0);
    savestate_set_content_scope("");
    // A slot out of range is refused silently: neither the captured text nor the list of calls has
    // a third item.
    EXPECT_EQ(savestate_request_save(13), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: Save states are unavailable in this game mode\n"
              "savestate: Save states require a verified content plan\n");
    const std::vector<std::string> want = {"refused 1 0 Save states are unavailable in this game mode",
                                           "refused 0 0 Save states require a verified content plan"};
    EXPECT_EQ(s_told, want);
    g_savestate_frontend = psx_savestate_frontend_defaults();
}

TEST(StateContainer, PadCommandModelChangesTheLayoutCookie) {
    testsupport::set_switch("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", nullptr);
    // The cookies are compared with fixed values, so a change to the state layout that alters them
    // fails here as well.
    EXPECT_EQ(boot_state_layout_cookie(), 0x6517172Cu);
    testsupport::set_switch("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "x");
    EXPECT_EQ(boot_state_layout_cookie(), 0x981B47ABu);
    // The switch lasts beyond this test and would change the cookie for later ones.
    testsupport::set_switch("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", nullptr);
}

}  // namespace
