// The input-route session and its product identity in process, on the real SIO: admission and its
// refusals, what each route kind releases and how it reaches the ports, console events before the
// frame's input, and the identity and roster rules. A route is admitted once per run: each case
// starts from a reset session.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "psx/cdrom.h"
#include "psx/disc_digest.h"
#include "psx/input_route.h"
#include "psx/input_route_file.h"
#include "psx/sio.h"
#include "psx/switches.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Takes exactly 32 bytes. Each pass writes two digits and a terminator at offset 2 * i, and the
// next pass overwrites that terminator; the last one lands on t[64], hence the 65-byte buffer.
std::string hex(const uint8_t* d) {
    char t[65];
    for (int i = 0; i < 32; ++i) std::snprintf(t + 2 * i, 3, "%02x", d[i]);
    return t;
}

// Fixture for the whole file. Session, SIO and switches are process-wide state, so SetUp puts all
// three back before each test; route files, disc images and captures go into a temporary directory
// of the test's own.
class RouteSession : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    void SetUp() override {
        psx_switches_set(PsxSwitches{});
        sio_init();
        input_route_session_reset();
    }
    // Builds a route file by running the external MKROUTE_PROGRAM with the output path as its
    // first argument, followed by the caller's options. A failed run is recorded with the tool's
    // output but does not stop the test, so the path comes back even when no file was written.
    fs::path route(const std::string& name, std::vector<std::string> args) {
        const fs::path out = dir.path() / name;
        args.insert(args.begin(), {MKROUTE_PROGRAM, out.string()});
        const platform::ProcessResult r = platform::run_process(args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return out;
    }
    // Admits a route that must be refused and returns what was printed to stderr meanwhile.
    // Capture ends before the check on the result, so a wrong admission still gives back its text
    // and leaves stderr restored.
    std::string admit_refusal(const fs::path& path) {
        testing::internal::CaptureStderr();
        const int ok = input_route_session_admit(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, 0);
        return err;
    }
    // A roster of one disc image; the image's digest in hexadecimal.
    std::string one_disc_roster() {
        // The path is kept in a fixture member, not a local, so that the pointer handed to the
        // roster stays valid for the rest of the test.
        roster_disc = (dir.path() / "a.iso").string();
        testsupport::write_text(roster_disc, "disc one");
        uint8_t d[32];
        uint32_t kind = 0;
        EXPECT_TRUE(input_route_session_asset_digest(roster_disc.c_str(), &kind, d));
        const char* paths[] = {roster_disc.c_str()};
        EXPECT_TRUE(input_route_session_set_disc_roster(paths, 1));
        return hex(d);
    }
    std::string roster_disc;
    // Starts from default switches on every call, so a second call replaces the earlier settings
    // instead of adding to them. It takes a plain function pointer, which only a lambda without
    // captures converts to; that is why tests that pass a computed path keep it in a static
    // string.
    static void set(void (*edit)(PsxSwitches&)) {
        PsxSwitches s{};
        edit(s);
        psx_switches_set(s);
    }
};

// A step is a frame count and a button word. The two steps cover three frames, after which each
// further release gives 0xFFFF, the word with no button pressed, and the session still counts as
// armed.
TEST_F(RouteSession, DigitalVersionThreeOwnsThePortsAndStaysReleasedOnceSpent) {
    ASSERT_EQ(input_route_session_admit(
                  route("d.route", {"--version", "3", "--step", "2:0xFFFE", "--step", "1:0x1234"}).c_str()),
              1);
    EXPECT_TRUE(input_route_session_owns_ports());
    EXPECT_TRUE(input_route_session_armed());
    EXPECT_FALSE(input_route_session_release_dualshock(0xFFFF));
    // A route for one pad has no second word, which is reported as -1, not as the idle word
    // 0xFFFF.
    EXPECT_EQ(input_route_session_release_port2(), -1);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    // "2:0xFFFE" gives the first two words and "1:0x1234" the third; the last two are releases
    // past the end.
    const int want[] = {0xFFFE, 0xFFFE, 0x1234, 0xFFFF, 0xFFFF};
    for (int w : want) {
        EXPECT_EQ(input_route_session_boundary(), -1);
        EXPECT_EQ(input_route_session_release_override(), w);
    }
    // All steps are spent by now, yet a second admission is refused because the session is still
    // armed. The text in brackets is the path as the caller passed it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_admit("again"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("input route rejected: a route is already armed (again)"),
              std::string::npos);
}

// A version 1 route still supplies its button words through the same release call; only the claim
// on the ports is missing.
TEST_F(RouteSession, VersionOneDoesNotOwnThePorts) {
    ASSERT_EQ(input_route_session_admit(route("v1.route", {"--version", "1", "--step", "3:0xFFEF"}).c_str()), 1);
    EXPECT_FALSE(input_route_session_owns_ports());
    EXPECT_EQ(input_route_session_boundary(), -1);
    EXPECT_EQ(input_route_session_release_override(), 0xFFEF);
}

// A two-pad step holds a frame count and one word for each port. The override call moves to the
// next frame and the port 2 call then gives the second word of that same frame, so the calls must
// go in this order, in pairs.
TEST_F(RouteSession, TwoPadRouteReleasesBothWords) {
    ASSERT_EQ(
        input_route_session_admit(
            route("two.route", {"--version", "3", "--pstep", "1:0xFFFE:0xFFFD", "--pstep", "1:0xFFFB:0xFFF7"}).c_str()),
        1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(input_route_session_port_count(), 2u);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFE);
    EXPECT_EQ(input_route_session_release_port2(), 0xFFFD);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFB);
    EXPECT_EQ(input_route_session_release_port2(), 0xFFF7);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFF);
    EXPECT_EQ(input_route_session_release_port2(), 0xFFFF);
}

// The step holds a frame count, the button word, four stick bytes and the Analog flag. One release
// takes two calls: the override call yields the button word, and the DualShock call puts that word
// and the frame's sticks on port 0.
TEST_F(RouteSession, DualShockSticksReachSioPairSwappedAndRescaled) {
    ASSERT_EQ(
        input_route_session_admit(route("ds.route", {"--version", "2", "--dstep", "1:0xFFBF:0:128:255:7:0"}).c_str()),
        1);
    EXPECT_FALSE(input_route_session_owns_ports());
    EXPECT_TRUE(sio_get_pad_config_capable(0));
    EXPECT_EQ(sio_get_pad_connected(1), 0);
    const int word = input_route_session_release_override();
    ASSERT_TRUE(input_route_session_release_dualshock(word));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFBFu);
    // File bytes 0,128,255,7 reach the port as 128,0,7,254 once each pair is swapped and rescaled.
    EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{128, 0, 7, 254}));
    // Spent: sticks centred.
    ASSERT_TRUE(input_route_session_release_dualshock(input_route_session_release_override()));
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{128, 128, 128, 128}));
}

// Same stick bytes as the test above, but under the byte model 255 arrives as 255 where the
// default model gives 254. The pair swap happens in both, and 128, 0 and 7 come out the same, so
// only that byte tells the models apart.
TEST_F(RouteSession, ByteAxisModelKeepsStickBytesAndNeutralPortTwoIsPlugged) {
    set([](PsxSwitches& s) {
        s.input_route.axis_model = "octoshock-byte";
        s.input_route.port2 = "dualshock-neutral";
    });
    ASSERT_EQ(
        input_route_session_admit(route("ds.route", {"--version", "2", "--dstep", "1:0xFFFF:0:128:255:7:0"}).c_str()),
        1);
    // Port 1 is plugged here because of the port2 switch; the same kind of route left it empty in
    // the test above.
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_TRUE(sio_get_pad_config_capable(1));
    ASSERT_TRUE(input_route_session_release_dualshock(input_route_session_release_override()));
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{128, 0, 7, 255}));
}

TEST_F(RouteSession, AnalogPressNeedsAModeModel) {
    // The last field of the step is the Analog flag, set to 1 here with all four sticks centred,
    // so the press is the only thing that can cause the refusal.
    const fs::path r = route("a.route", {"--version", "2", "--dstep", "1:0xFFFF:128:128:128:128:1"});
    EXPECT_NE(
        admit_refusal(r).find("input route rejected: physical Analog press is not qualified (" + r.string() + ")"),
        std::string::npos);
    set([](PsxSwitches& s) { s.sio.mode_model = "octoshock-2.4.2"; });
    // The same file is admitted once a mode model is set. No reset is needed in between, because a
    // refused admission leaves the session unarmed.
    EXPECT_EQ(input_route_session_admit(r.c_str()), 1);
}

// Goes through the refusals one at a time in a single session, then admits the digital route. Each
// set call replaces all switches, so the second one also drops the diagnostic_only entry, which
// would otherwise still refuse the route.
TEST_F(RouteSession, CaptureDirectoryRefusals) {
    const fs::path digital = route("d.route", {"--version", "3", "--step", "5:0xFFFF"});
    const fs::path two = route("two.route", {"--version", "3", "--pstep", "5:0xFFFF:0xFFFF"});
    set([](PsxSwitches& s) {
        s.input_route.capture_dir_set = true;
        s.input_route.diagnostic_only = "PSX_INPUT_ROUTE_TRACE";
    });
    // The diagnostic_only entry is set here too, but the two-pad route is reported for its port
    // count.
    EXPECT_NE(admit_refusal(two).find("two-port release capture is not supported"), std::string::npos);
    EXPECT_NE(admit_refusal(digital).find("input route rejected: PSX_INPUT_ROUTE_TRACE needs the diagnostic product; a "
                                          "release product honours PSX_INPUT_ROUTE_CAPTURE_DIR and "
                                          "PSX_INPUT_ROUTE_CAPTURE_EVERY only (" +
                                          digital.string() + ")"),
              std::string::npos);
    static std::string captured;
    captured = dir.path().string();
    // The name complete.json is enough to mark a finished capture in this test, where it holds
    // just an empty object. Removing it below makes the same directory usable again.
    testsupport::write_text(dir.path() / "complete.json", "{}");
    set([](PsxSwitches& s) {
        s.input_route.capture_dir_set = true;
        s.input_route.capture_dir = captured;
    });
    EXPECT_NE(admit_refusal(digital).find("the capture directory already holds a finished capture"), std::string::npos);
    fs::remove(dir.path() / "complete.json");
    testing::internal::CaptureStdout();
    EXPECT_EQ(input_route_session_admit(digital.c_str()), 1);
    // The five frames come from the route's one step, "5:0xFFFF". The line is printed during
    // admission, before any frame is released.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("input_route_capture: product=release frames=5\n"),
              std::string::npos);
    // The checkpoint file is created by the admission itself, since nothing has been released yet.
    EXPECT_TRUE(fs::exists(dir.path() / "checkpoints.jsonl"));
}

// A DualShock capture checks at each release what SIO really holds: a bit flipped between the
// release and the next one ends the run.
TEST_F(RouteSession, FlippedSioBitFailsTheDualShockAudit) {
    // Three frames, so that the release after the flip is still inside the route and not past its
    // end.
    const fs::path ds = route("ds.route", {"--version", "2", "--dstep", "3:0xFFEF:0:128:255:7:0"});
    static std::string captured;
    captured = dir.path().string();
    set([](PsxSwitches& s) {
        s.input_route.capture_dir_set = true;
        s.input_route.capture_dir = captured;
    });
    // The run ends the process, so it happens in a child and the parent's session and SIO stay
    // untouched. The exit codes tell the outcomes apart: 9 means the route was not admitted, 8
    // that the flipped bit went unnoticed, and 3 is the expected stop. Two full releases leave
    // 0xFFEF on the port, the flip turns it into 0xFEEF, and the third override call finds the
    // difference before it delivers anything new.
    EXPECT_EXIT(
        {
            if (input_route_session_admit(ds.c_str()) != 1) std::exit(9);
            for (int i = 0; i < 2; ++i) input_route_session_release_dualshock(input_route_session_release_override());
            sio_set_pad_state_slot(0, uint16_t(sio_get_pad_buttons_slot(0) ^ 0x0100));
            input_route_session_release_override();
            std::exit(8);
        },
        testing::ExitedWithCode(3), "input route observation failed: SIO delivery differs from complete DualShock route");
}

// One recorded executor call. The released field copies g_released at that moment, which lets a
// test place the event relative to the input of the frames around it.
struct Call {
    uint32_t kind, disc;
    std::string path;
    int released;
};
std::vector<Call> g_calls;
// Counted up by the test itself after each released frame, not by the session.
int g_released = 0;
// Stays set until install_executor clears it, so while it is true every event fails, not just one.
bool g_fail_next = false;

// Stands in for the console side of an event: 1 means done, 0 means failed with the cause written
// to reason. A null path is recorded as an empty string, because a std::string cannot be built
// from null.
int executor(uint32_t kind, uint32_t disc, const char* path, char* reason, size_t size) {
    g_calls.push_back({kind, disc, path ? path : "", g_released});
    if (g_fail_next) {
        std::snprintf(reason, size, "tray jammed");
        return 0;
    }
    return 1;
}

// Installs the recording executor with nothing recorded yet.
void install_executor() {
    g_calls.clear();
    g_released = 0;
    g_fail_next = false;
    input_route_session_set_event_executor(executor);
}

// An event is written as frame, kind and disc, where disc 1 is the first roster entry and 0 names
// none. Events for frames 0, 2, 3 and 4 are scheduled; the first three run, and the last meets a
// disc whose content has changed.
TEST_F(RouteSession, EventsRunBeforeTheFramesInputAndAChangedDiscStopsTheRoute) {
    const fs::path a = dir.path() / "a.iso", b = dir.path() / "b.iso";
    testsupport::write_text(a, "disc one");
    testsupport::write_text(b, "disc two");
    uint8_t da[32], db[32];
    uint32_t kind = 0;
    ASSERT_TRUE(input_route_session_asset_digest(a.c_str(), &kind, da));
    ASSERT_TRUE(input_route_session_asset_digest(b.c_str(), &kind, db));
    // These strings own the text that paths points into, so they must outlive the roster calls and
    // the admission.
    const std::string roster[] = {a.string(), b.string()};
    const char* paths[] = {roster[0].c_str(), roster[1].c_str()};
    // The roster has to be in place before admission, which compares its count and digests with
    // the discs named in the route.
    ASSERT_TRUE(input_route_session_set_disc_roster(paths, 2));
    install_executor();
    const fs::path r =
        route("ev.route", {"--version", "3", "--step", "6:0xFFFF", "--disc", "2:" + hex(da), "--disc", "2:" + hex(db),
                           "--event", "0:2:0", "--event", "2:3:2", "--event", "3:4:2", "--event", "4:4:1"});
    ASSERT_EQ(input_route_session_admit(r.c_str()), 1);
    uint32_t f = 0, e = 0;
    // No position is given here, as no event is running before the first boundary.
    EXPECT_FALSE(input_route_session_event_position(&f, &e));
    // Each pass is one frame in its required order: boundary first, then input. The counter goes
    // up last, so during a boundary g_released equals the number of the frame about to start.
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(input_route_session_boundary(), -1);
        input_route_session_release_override();
        ++g_released;
    }
    ASSERT_EQ(g_calls.size(), 3u);
    // The counts 0, 2 and 3 match the events' frames, which shows that each ran before its own
    // frame's input; run after it, they would read 1, 3 and 4.
    EXPECT_EQ(g_calls[0].released, 0);
    EXPECT_EQ(g_calls[1].released, 2);
    // This event names disc 2 but reaches the executor without a path, while the kind 4 event that
    // follows gets the path of b.iso.
    EXPECT_EQ(g_calls[1].path, "");
    EXPECT_EQ(g_calls[2].released, 3);
    EXPECT_EQ(g_calls[2].path, b.string());
    // Changes disc 1 after admission. The digest stored in the route no longer fits, and this is
    // noticed when the frame 4 event needs that disc.
    testsupport::write_text(a, "rewritten");
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_boundary(), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "input route event failed: frame=4 kind=4 disc=1 reason=disc changed after admission"),
              std::string::npos);
    // A failed event disarms the route, so the next boundary returns -1 again, as it does when
    // there is nothing to run.
    EXPECT_FALSE(input_route_session_armed());
    EXPECT_EQ(input_route_session_boundary(), -1);
}

// The text the executor writes to its reason buffer must appear unchanged in the session's
// message.
TEST_F(RouteSession, FailedEventNamesTheExecutorsReason) {
    const std::string da = one_disc_roster();
    install_executor();
    g_fail_next = true;
    ASSERT_EQ(input_route_session_admit(
                  route("ev.route", {"--version", "3", "--step", "2:0xFFFF", "--disc", "2:" + da, "--event", "1:2:0"})
                      .c_str()),
              1);
    // Frame 0 has no event. Boundaries count frames by themselves: no input is released between
    // these two calls, yet the second one reaches the event of frame 1.
    EXPECT_EQ(input_route_session_boundary(), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_boundary(), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "input route event failed: frame=1 kind=2 disc=0 reason=tray jammed"),
              std::string::npos);
}

// All refusals happen at admission, before the executor is called. The same session serves every
// case, since a refused route leaves it unarmed and the next case gets its own reason instead of
// "already armed".
TEST_F(RouteSession, EventRoutesAreCheckedAgainstTheRoster) {
    const fs::path a = dir.path() / "a.iso";
    testsupport::write_text(a, "disc one");
    const std::string p = a.string();
    const char* paths[] = {p.c_str()};
    install_executor();
    const std::string zeros(64, '0');
    struct Case {
        std::vector<std::string> args;
        // How many entries of paths to install: 0 empties the roster, 1 installs a.iso.
        uint32_t roster;
        const char* reason;
    } cases[] = {
        {{"--event", "1:1:0", "--disc", "2:" + zeros}, 1, "console reset event not supported"},
        {{"--event", "1:2:0", "--disc", "2:" + zeros}, 0, "console event disc roster count"},
        {{"--event", "1:2:0", "--disc", "2:" + zeros}, 1, "console event disc roster digest"},
        {{"--event", "1:2:0", "--disc", "1:" + zeros}, 1, "console event disc roster digest"},
    };
    for (const Case& c : cases) {
        // Set again for every case, because the second one leaves the roster empty.
        ASSERT_TRUE(input_route_session_set_disc_roster(paths, c.roster));
        std::vector<std::string> args = {"--version", "3", "--step", "2:0xFFFF"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_NE(admit_refusal(route("e.route", args)).find(std::string("input route rejected: ") + c.reason),
                  std::string::npos)
            << c.reason;
    }
}

// Checks the whole receipt line, key order included, since it is compared as text.
TEST_F(RouteSession, ReceiptLineKeysAndEscapes) {
    static std::string captured;
    captured = dir.path().string();
    const std::string da = one_disc_roster();
    static bool wrote = false;
    // The receipt is written from inside the executor because only then is an event pending. The
    // result goes to a static, as a lambda with captures would not convert to the executor's
    // function pointer.
    input_route_session_set_event_executor([](uint32_t k, uint32_t d, const char*, char*, size_t) {
        // The values reappear in the line: the tray goes from open (1) to closed (0), and
        // afterwards the media is ready with 300 sectors and 2 tracks.
        CdRouteObservation before{1, 0, 0, 0}, after{0, 1, 300, 2};
        wrote = input_route_session_event_receipt(k, d, 1, 77, 12345, &before, &after, "dir\\a \"b\".bin", 1, "x\ty");
        return 1;
    });
    ASSERT_EQ(input_route_session_admit(
                  route("ev.route", {"--version", "3", "--step", "4:0xFFFF", "--disc", "2:" + da, "--event", "1:3:1"})
                      .c_str()),
              1);
    set([](PsxSwitches& s) {
        s.input_route.full_audit = "1";
        s.input_route.capture_dir_set = true;
        s.input_route.capture_dir = captured;
    });
    // Same switches as for the receipt that succeeds below, so the missing event is the only
    // obstacle.
    EXPECT_FALSE(input_route_session_event_receipt(2, 0, 1, 5, 6, nullptr, nullptr, nullptr, 0, nullptr))
        << "no event is pending before the first boundary";
    EXPECT_EQ(input_route_session_boundary(), -1);
    EXPECT_EQ(input_route_session_boundary(), -1);
    EXPECT_TRUE(wrote);
    // The event belongs to boundary 1, and source_input_frame is one higher, 2. The runtime frame
    // 77 and cycle 12345 are the executor's own arguments passed through.
    EXPECT_EQ(
        testsupport::read_text(dir.path() / "disc-events.jsonl"),
        "{\"source_input_frame\":2,\"route_boundary\":1,\"runtime_frame\":77,\"phase\":\"before_next_input\","
        "\"ordinal\":0,\"event\":3,\"disc_index\":1,\"cycle\":12345,\"result\":1,\"tray_open_before\":1,"
        "\"tray_open_after\":0,\"media_ready_after\":1,\"actual_sectors\":300,\"actual_tracks\":2,"
        "\"actual_source_available\":1,\"actual_bin_path\":\"dir\\\\a \\\"b\\\".bin\",\"reason\":\"x\\u0009y\"}\n");
    // The receipt file must be readable and writable by its owner and by nobody else, so the mask
    // covers all permission bits before comparing.
    EXPECT_EQ(fs::status(dir.path() / "disc-events.jsonl").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Uses the session with no route loaded, where a checkpoint can be taken and restored; the end of
// the test shows that this stops once a route is admitted.
TEST_F(RouteSession, SessionCheckpointAndRecordingInterface) {
    InputRouteSessionCheckpoint cp{};
    EXPECT_TRUE(input_route_session_checkpoint_get(&cp));
    EXPECT_TRUE(input_route_session_checkpoint_validate(&cp));
    // The active field is a flag, so 2 is out of range. It goes back to 0 afterwards because the
    // restore calls below need a valid checkpoint.
    cp.active = 2;
    EXPECT_FALSE(input_route_session_checkpoint_validate(&cp));
    cp.active = 0;
    // Receipts must hold exactly one line per event already run.
    static std::string captured;
    captured = dir.path().string();
    set([](PsxSwitches& s) {
        s.input_route.capture_dir_set = true;
        s.input_route.capture_dir = captured;
    });
    // One receipt line is offered while no event has run, so the counts differ by one. The refusal
    // comes before anything is written, hence no file.
    EXPECT_FALSE(input_route_session_checkpoint_restore(&cp, "a\n", 2)) << "next event is 0";
    EXPECT_FALSE(fs::exists(dir.path() / "disc-events.jsonl"));
    EXPECT_TRUE(input_route_session_checkpoint_restore(&cp, nullptr, 0));
    EXPECT_TRUE(input_route_session_checkpoint_flush());
    EXPECT_FALSE(input_route_session_recording());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(input_route_session_record_begin("r.route"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "input route recording refused: recording needs the diagnostic product (r.route)"),
              std::string::npos);
    char status[32];
    // The result is the text's length without its terminator: 11 characters for the quoted key,
    // one for the colon and five for false make 17.
    EXPECT_EQ(input_route_session_record_status(status, sizeof status), 17);
    EXPECT_STREQ(status, "\"recording\":false");
    // A loaded route keeps its checkpoint to itself.
    psx_switches_set(PsxSwitches{});
    ASSERT_EQ(input_route_session_admit(route("d.route", {"--version", "3", "--step", "1:0xFFFF"}).c_str()), 1);
    EXPECT_FALSE(input_route_session_checkpoint_get(&cp));
}

// The BIOS stem is the last path component, after either kind of slash, without its extension and
// with its case kept. A leading dot, or a dot in a directory name, does not start an extension.
TEST_F(RouteSession, IdentityStemsRosterLimitsAndFreshDigests) {
    struct Stem {
        const char* path;
        const char* stem;
    } stems[] = {{"bios/SCPH1001.BIN", "SCPH1001"},
                 {"C:\\bios\\scph5501.bin", "scph5501"},
                 {".bios", ".bios"},
                 {"dir.d/noext", "noext"},
                 {nullptr, ""}};
    const fs::path disc = dir.path() / "disc.iso";
    testsupport::write_text(disc, "first");
    InputRouteMeta m{};
    char error[160];
    // The entry with the null path must stay last: the check after the loop reads the message
    // which that refusal left in error.
    for (const Stem& s : stems) {
        input_route_session_set_product("SLUS-00001", disc.c_str(), s.path);
        const bool ok = input_route_session_identity(&m, 0, 0, error, sizeof error);
        EXPECT_EQ(ok, s.path != nullptr) << error;
        if (ok) {
            EXPECT_STREQ(m.bios, s.stem);
        }
    }
    EXPECT_STREQ(error, "a disc with a boot serial and a BIOS file are required");
    const char* modes[4] = {"lle", "hle-boot", "hle-calls", "hle"};
    input_route_session_set_product("SLUS-00001", disc.c_str(), "SCPH1001.BIN");
    // The two bits of i become the two flags: 0 gives lle, 1 sets only the second flag and gives
    // hle-boot, 2 sets only the first and gives hle-calls, 3 sets both and gives hle.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(input_route_session_identity(&m, i >> 1, i & 1, error, sizeof error));
        EXPECT_STREQ(m.boot_mode, modes[i]);
    }
    EXPECT_EQ(m.identity_present, 1u);
    EXPECT_EQ(std::string(m.pin), std::string(40, '0'));
    EXPECT_EQ(m.digest_kind, 2u);
    const std::vector<uint8_t> first(m.digest, m.digest + 32);
    // New content under the same path must give a new digest once the disc is set again, so a
    // digest remembered by path alone would fail here.
    testsupport::write_text(disc, "second");
    input_route_session_set_disc("SLUS-00001", disc.c_str());
    ASSERT_TRUE(input_route_session_identity(&m, 0, 0, error, sizeof error));
    EXPECT_NE(std::vector<uint8_t>(m.digest, m.digest + 32), first);

    const std::string long_path(4096, 'a');
    const char* nine[9] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const char* bad[1] = {long_path.c_str()};
    const char* empty[1] = {""};
    // Installs two entries first, so that the count of 0 after the refused call shows that a
    // refusal also empties the roster.
    ASSERT_TRUE(input_route_session_set_disc_roster(nine, 2));
    EXPECT_FALSE(input_route_session_set_disc_roster(nine, 9));
    EXPECT_EQ(input_route_session_disc_roster_count(), 0u);
    EXPECT_FALSE(input_route_session_set_disc_roster(bad, 1));
    EXPECT_FALSE(input_route_session_set_disc_roster(empty, 1));
    EXPECT_FALSE(input_route_session_set_disc_roster(nullptr, 1));
    EXPECT_EQ(input_route_session_disc_roster_count(), 0u);
    // A null list is accepted when the count is 0 and refused when it is 1.
    EXPECT_TRUE(input_route_session_set_disc_roster(nullptr, 0));
    EXPECT_TRUE(input_route_session_verify_identity(0, 0)) << "no route, nothing to refuse";
}

// An identity string holds pin, serial, BIOS stem, boot mode, digest kind and digest, separated by
// colons. Case 0 also shows that SCPH1001 and scph1001 count as the same BIOS. In case 1 the
// digest kinds differ, so the hash row names the kinds instead of the digests; in case 2 the kinds
// agree and both digests are printed.
TEST_F(RouteSession, IdentityRefusalListsOnlyTheRowsThatDiffer) {
    const fs::path disc = dir.path() / "disc.iso";
    testsupport::write_text(disc, "image");
    uint8_t d[32];
    uint32_t kind = 0;
    ASSERT_TRUE(input_route_session_asset_digest(disc.c_str(), &kind, d));
    input_route_session_set_product("SLUS-00001", disc.c_str(), "bios/scph1001.bin");
    const std::string pin(40, 'b');
    struct Case {
        std::string identity;
        std::vector<std::string> present, absent;
    } cases[] = {
        {pin + ":SLUS-00001:SCPH1001:lle:2:" + hex(d),
         {"  pin        route=" + pin},
         {"  disc", "  bios", "  boot", "disc hash"}},
        {pin + ":SLUS-00002:other:hle:1:" + hex(d),
         {"  disc       route=SLUS-00002  product=SLUS-00001\n", "  bios       route=other  product=scph1001\n",
          "  boot       route=hle  product=lle\n", "  disc hash  route=cue image  product=file image\n"},
         {}},
        {pin + ":SLUS-00001:SCPH1001:lle:2:" + std::string(64, 'f'),
         {"  disc hash  route=" + std::string(64, 'f') + "  product=" + hex(d) + "\n"},
         {"  bios"}},
    };
    // One admission per process: the case index comes from the test's own name.
    for (size_t i = 0; i < 3; ++i) {
        platform::ProcessOptions o;
        // The child gets its identity and disc through the environment; the disc file lives in
        // this test's directory, which outlasts the child.
        o.env = {"ROUTE_IDENTITY_CASE=" + cases[i].identity, "ROUTE_IDENTITY_DISC=" + disc.string()};
        // Runs this same executable again, limited to the one test that reads those variables. The
        // child expects the refusal, so it exits with 0 and the rows are looked for in its output.
        const platform::ProcessResult r = platform::run_process(
            {testing::internal::GetArgvs()[0], "--gtest_filter=RouteSession.OneIdentityRefusal"}, o);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        for (const std::string& s : cases[i].present) EXPECT_NE(r.output.find(s), std::string::npos) << i << r.output;
        for (const std::string& s : cases[i].absent) EXPECT_EQ(r.output.find(s), std::string::npos) << i << r.output;
    }
}

// The child half of the test above. Without the variable, as in an ordinary run of the suite, it
// skips itself.
TEST_F(RouteSession, OneIdentityRefusal) {
    const char* identity = std::getenv("ROUTE_IDENTITY_CASE");
    if (!identity) GTEST_SKIP() << "run by IdentityRefusalListsOnlyTheRowsThatDiffer";
    input_route_session_set_product("SLUS-00001", std::getenv("ROUTE_IDENTITY_DISC"), "bios/scph1001.bin");
    // Admission succeeds even though the identity differs; the comparison with the product is a
    // separate step, made by the verify call below.
    ASSERT_EQ(input_route_session_admit(
                  route("id.route", {"--version", "3", "--step", "1:0xFFFF", "--identity", identity}).c_str()),
              1);
    EXPECT_FALSE(input_route_session_verify_identity(0, 0));
}

// The route's position in a save state: read back after more records were released, the route
// goes on from the saved record; a position of another route's shape, or a damaged one, is refused
// and changes nothing; with no route loaded a position is accepted and ignored.
TEST_F(RouteSession, SavedPositionTakesTheRouteOnFromItsRecord) {
    ASSERT_EQ(input_route_session_admit(route("p.route", {"--version", "3", "--step", "2:0xFFFE", "--step", "1:0x1234",
                                                          "--step", "1:0x00FF", "--step", "1:0x0F0F"})
                                            .c_str()),
              1);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFE);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFE);
    ASSERT_EQ(input_route_session_position_bytes(), 36u);
    std::vector<uint8_t> saved(36);
    ASSERT_EQ(input_route_session_position_write(saved.data()), 1);
    EXPECT_EQ(input_route_session_released(), 2u);
    // Takes the route two records past the saved position, to four of its five, so a wrongly
    // accepted position would show in the next word.
    for (int word : {0x1234, 0x00FF}) EXPECT_EQ(input_route_session_release_override(), word);

    struct Damage {
        const char* what;
        size_t offset;  // a u32 field set to `value`; SIZE_MAX: one byte short
        uint32_t value;
    } damaged[] = {{"short", SIZE_MAX, 0}, {"tag", 0, 0}, {"steps", 4, 3}, {"frames", 8, 6}, {"active", 16, 2}};
    for (const Damage& d : damaged) {
        std::vector<uint8_t> bad = saved;
        if (d.offset == SIZE_MAX)
            bad.pop_back();
        else
            std::memcpy(bad.data() + d.offset, &d.value, 4);
        EXPECT_EQ(input_route_session_position_validate(bad.data(), uint32_t(bad.size())), 0) << d.what;
        EXPECT_EQ(input_route_session_position_read(bad.data(), uint32_t(bad.size())), 0) << d.what;
    }
    // 0x0F0F is the fifth and last record, directly after the four released so far.
    EXPECT_EQ(input_route_session_release_override(), 0x0F0F) << "a refused position left the route where it was";

    ASSERT_EQ(input_route_session_position_read(saved.data(), 36), 1);
    EXPECT_EQ(input_route_session_released(), 2u);
    // From position 2, three records remain and the fourth release is past the end, which makes
    // six released for a route of five frames.
    for (int word : {0x1234, 0x00FF, 0x0F0F, 0xFFFF}) EXPECT_EQ(input_route_session_release_override(), word);
    // Past the route's end: the position holds the records released beyond it.
    std::vector<uint8_t> spent(36);
    ASSERT_EQ(input_route_session_position_write(spent.data()), 1);
    // Goes back to 2 first, so that reading the spent position really has to move the route, from
    // 2 to 6.
    ASSERT_EQ(input_route_session_position_read(saved.data(), 36), 1);
    ASSERT_EQ(input_route_session_position_read(spent.data(), 36), 1);
    EXPECT_EQ(input_route_session_released(), 6u);
    EXPECT_EQ(input_route_session_release_override(), 0xFFFF);

    // Without a route there is nothing to save, so the size is 0. An old position is still
    // accepted but arms nothing: the next release gives -1, not a button word.
    input_route_session_reset();
    EXPECT_EQ(input_route_session_position_bytes(), 0u);
    EXPECT_EQ(input_route_session_position_validate(saved.data(), 36), 1);
    EXPECT_EQ(input_route_session_position_read(saved.data(), 36), 1);
    EXPECT_EQ(input_route_session_release_override(), -1);
}

}  // namespace
