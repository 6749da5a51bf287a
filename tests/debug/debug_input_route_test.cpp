// The debug server's input routes: steps built over the debug port and played one frame at a time
// through the frame getters, the start conditions (a frame, a state load), the route-file preload's
// refusals, and the checks of the verification settings around a preloaded route.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_rings.h"
#include "tests/debug/debug_machine.h"
#include "psx/input_route_file.h"
#include "psx/memory.h"
#include "tests/support/route_bytes.h"
#include "tests/support/switch_env.h"
#include "tests/support/test_support.h"

namespace {

// Drives the debug server inside the test process: requests go in through debug_run, the tests
// move s_frame_count by hand, and the two override getters are polled once a frame as a pad read
// would be. The route, the overrides and the counter are global, so every test starts from the
// same cleared state and must append steps before it starts a route. The later tests feed the
// setting parsers directly, then arm the update audit from environment switches and poll it.
class DebugInputRoute : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        // Zero matters beyond tidiness: a start without at_frame takes the current count as its
        // start frame, and the preload is refused once the counter has reached 1.
        s_frame_count = 0;
        debug_run(R"({"cmd":"clear_input"})");
        // Stored steps outlive a finished or stopped route, so they are dropped here. Otherwise
        // the step counts in the replies would depend on the tests run before.
        debug_run(R"({"cmd":"input_route_clear"})");
    }
    // The fingerprint test hands the server a pointer to its own CPU state. Resetting it keeps
    // that pointer from reaching the next test.
    void TearDown() override { debug_server_set_cpu(nullptr); }
    // The words port 1 (or 2) gets over `frames` frames, the frame counter advancing each time.
    static std::vector<int> play(int frames, int port = 1) {
        // A -1 in the result means that the port has no override for that frame.
        std::vector<int> out;
        // The counter moves after the poll, so the first word belongs to the current frame and the
        // counter ends on the first frame not yet played. Two calls in a row therefore continue
        // without a gap.
        for (int i = 0; i < frames; ++i, ++s_frame_count)
            out.push_back(port == 1 ? debug_server_get_input_override() : debug_server_get_input_override_port2());
        return out;
    }
    // Stores six frames without starting them: 0xFFFE twice, 0xFFFD once (65533 in decimal) and
    // 0xFFFB three times. The words differ so that a result shows which step it came from.
    static void steps_2_1_3() {
        debug_run(R"({"cmd":"input_route_append","frames":2,"buttons":"0xFFFE"})");
        debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":65533})");
        debug_run(R"({"cmd":"input_route_append","frames":3,"buttons":"0xFFFB"})");
    }
    testsupport::TempDir dir_;
};

TEST_F(DebugInputRoute, StepsPlayTheirFramesThenThePortReturnsToItsOverride) {
    // Replies are compared whole, line ends included: append, start and status end with two
    // newlines, while clear and stop end with one.
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":"0xFFFE"})"),
              "{\"id\":1,\"ok\":true,\"steps\":1}\n\n");
    debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":65533})");
    debug_run(R"({"cmd":"input_route_append","frames":3,"buttons":"0xFFFB"})");
    // Set before the start on purpose: the -1 after the last step shows that starting on port 1
    // discards this word instead of returning to it.
    debug_run(R"({"cmd":"set_input","buttons":"0x1234"})");
    // Any count other than zero would do; the reply must echo it as start_frame because no
    // at_frame is given.
    s_frame_count = 40;
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_start","id":2})"),
              "{\"id\":2,\"ok\":true,\"steps\":3,\"port\":1,\"waiting_for_load\":false,\"start_frame\":40}\n\n");
    // The steps cover 2 + 1 + 3 = 6 frames, so the seventh poll is the first one past the route.
    EXPECT_EQ(play(7), (std::vector<int>{0xFFFE, 0xFFFE, 0xFFFD, 0xFFFB, 0xFFFB, 0xFFFB, -1}))
        << "the start cleared port 1's own override";
    // With the route over, a new override takes effect on the very next poll.
    debug_run(R"({"cmd":"set_input","buttons":"0x1234"})");
    EXPECT_EQ(play(1), (std::vector<int>{0x1234}));
    // A finished route keeps its three steps. Index 3 is one past the last step, which goes with
    // active false and remaining 0.
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_status","id":3})"),
              "{\"id\":3,\"ok\":true,\"active\":false,\"steps\":3,\"port\":1,\"waiting_for_load\":false,\"index\":3,"
              "\"remaining\":0}\n\n");
}

TEST_F(DebugInputRoute, AtFrameWaitsForItsFrame) {
    steps_2_1_3();
    s_frame_count = 100;
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_start","id":1,"at_frame":500})"),
              "{\"id\":1,\"ok\":true,\"steps\":3,\"port\":1,\"waiting_for_load\":false,\"start_frame\":500}\n\n");
    // One frame early. The poll answers -1 and play moves the counter to 500, so the next call
    // begins exactly on the start frame.
    s_frame_count = 499;
    EXPECT_EQ(play(1), (std::vector<int>{-1}));
    // Both frames of the first step are still there, so waiting used up none of them.
    EXPECT_EQ(play(2), (std::vector<int>{0xFFFE, 0xFFFE}));
}

TEST_F(DebugInputRoute, AfterLoadWaitsForAStateLoad) {
    steps_2_1_3();
    s_frame_count = 70;
    // While the route waits for a load it has no start frame yet, and the reply gives 0 rather
    // than the current 70.
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_start","id":1,"after_load":1})"),
              "{\"id\":1,\"ok\":true,\"steps\":3,\"port\":1,\"waiting_for_load\":true,\"start_frame\":0}\n\n");
    EXPECT_EQ(play(3), (std::vector<int>{-1, -1, -1}));
    // Three frames have gone by, yet the route is still at index 0 with 2 remaining, the full
    // length of its first step.
    EXPECT_NE(debug_run(R"({"cmd":"input_route_status"})").find("\"active\":true,\"steps\":3,\"port\":1,"
                                                                "\"waiting_for_load\":true,\"index\":0,\"remaining\":2"),
              std::string::npos);
    // The load starts the route at whatever the counter holds, here 73. The next poll is frame one
    // of step one, and the third poll already comes from step two.
    debug_server_note_savestate_loaded();
    EXPECT_EQ(play(3), (std::vector<int>{0xFFFE, 0xFFFE, 0xFFFD}));
}

TEST_F(DebugInputRoute, AFingerprintResetAskedForHappensAtTheNextLoadOnly) {
    // Static because the server holds on to the pointer after the call; the memset gives a
    // repeated run the same zeroed state.
    static CPUState cpu;
    std::memset(static_cast<void*>(&cpu), 0, sizeof cpu);
    debug_server_set_cpu(&cpu);
    debug_frame_history_startup();
    s_frame_count = 10;
    // Both records are made at frame 10 and still count as two: the total counts records, not
    // distinct frame numbers.
    debug_server_record_frame();
    debug_server_record_frame();
    EXPECT_NE(debug_run(R"({"cmd":"frame_fingerprint"})").find("\"total\":2,"), std::string::npos);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "nothing was asked for";
    // Asking only arms the reset. The total is still 2 afterwards, and the records go when the
    // next load is noted.
    EXPECT_EQ(debug_run(R"({"cmd":"frame_fingerprint","id":3,"reset_on_load":1})"), "{\"id\":3,\"ok\":true,\"armed\":1}\n");
    EXPECT_NE(debug_run(R"({"cmd":"frame_fingerprint"})").find("\"total\":2,"), std::string::npos);
    // The return value tells whether this load used up a request: 0 before arming, 1 here, and 0
    // again on the load after it.
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_NE(debug_run(R"({"cmd":"frame_fingerprint"})").find("\"total\":0,\"available\":0,\"entries\":[]"),
              std::string::npos);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "the request is used up";
}

TEST_F(DebugInputRoute, ClearingPortTwosRouteLeavesPortOne) {
    steps_2_1_3();
    debug_run(R"({"cmd":"set_input","buttons":"0x00FF"})");
    // A start on port 2 leaves port 1's override alone, whereas a start on port 1 clears it.
    debug_run(R"({"cmd":"input_route_start","port":2})");
    EXPECT_EQ(play(1, 2), (std::vector<int>{0xFFFE}));
    // Cleared in the middle of a step: one of the two 0xFFFE frames is still due, but port 2
    // answers -1 at once.
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_clear","id":4})"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(play(1, 2), (std::vector<int>{-1}));
    EXPECT_EQ(play(1, 1), (std::vector<int>{0x00FF})) << "port 1 kept its own override";
}

TEST_F(DebugInputRoute, CommandRefusals) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"cmd":"input_route_start"})", "input route is empty"},
        {R"({"cmd":"input_route_append","frames":0,"buttons":1})", "frames must be positive"},
        {R"({"cmd":"input_route_append","frames":1})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":65536})", "buttons must be a 16-bit pad word"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":-1})", "buttons must be a 16-bit pad word"},
    };
    // The text is matched together with its closing quote, so a longer message that merely begins
    // the same way does not pass.
    for (const Case& c : cases)
        EXPECT_NE(debug_run(c.request).find(std::string("\"error\":\"") + c.error + "\""), std::string::npos)
            << c.request;
    // A step is stored first so that the refusals below cannot come from the route being empty.
    debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":1})");
    EXPECT_NE(debug_run(R"({"cmd":"input_route_start","port":3})").find("port must be 1 or 2"), std::string::npos);
    // A value out of range and a combination with at_frame share one message, so both requests are
    // held to the same text.
    for (const char* r : {R"({"cmd":"input_route_start","after_load":2})",
                          R"({"cmd":"input_route_start","after_load":1,"at_frame":5})"})
        EXPECT_NE(debug_run(r).find("after_load must be 0 or 1 and cannot combine with at_frame"), std::string::npos);
    // Makes the route active, the state in which append must be refused; the stop below lifts it
    // again.
    debug_run(R"({"cmd":"input_route_start"})");
    EXPECT_NE(debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":1})").find("input route is active"),
              std::string::npos);
    EXPECT_EQ(debug_run(R"({"cmd":"input_route_stop","id":5})"), "{\"id\":5,\"ok\":true}\n");
    // Starts at 1 because the step stored above survives the stop: 1 + 4,095 fills the route to
    // 4,096, and the next append is one too many.
    for (int i = 1; i < 4096; ++i) debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":1})");
    EXPECT_NE(debug_run(R"({"cmd":"input_route_append","frames":1,"buttons":1})").find("input route is full"),
              std::string::npos);
}

TEST_F(DebugInputRoute, PreloadRefusesBrokenRouteFiles) {
    // A valid file of eight records. The broken ones are made from it or built by hand so that
    // each should fail for one reason only.
    const std::string good = testsupport::route_v1(8, 0xFFEF);
    std::string wrong_sequence = good;
    // The header takes 24 bytes and each record 8, so 24 + 4 * 8 = 56 is the first byte of the
    // fifth record, where its sequence number starts.
    wrong_sequence[24 + 4 * 8] = 6;  // record 5 says 6
    const std::string extra = good + "x";
    struct Case {
        std::string bytes, reason;
    } cases[] = {{wrong_sequence, "record sequence/reserved"},
                 {extra, "trailing bytes/read error"},
                 {good.substr(0, 20), "short header"},
                 {std::string("PSXRTI9\0", 8) + std::string(16, '\0'), "header identity"}};
    // The cut file has 20 of the 24 header bytes and fails on length. The one with the wrong
    // identity is exactly 24 bytes long, so length cannot be what stops it.
    for (const Case& c : cases) {
        const auto path = dir_.path() / "r.route";
        testsupport::write_text(path, c.bytes);
        // Capturing starts again on every pass because reading the captured text ends it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(debug_server_preload_input_route(path.c_str()), 0) << c.reason;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("input route rejected: " + c.reason + "\n"),
                  std::string::npos)
            << c.reason;
    }
    EXPECT_EQ(debug_server_preload_input_route((dir_.path() / "absent").c_str()), 0);
    // The counter stayed at 0 through the loop, so those refusals came from the files. Now a valid
    // file is refused because of the counter alone.
    s_frame_count = 1;
    testsupport::write_text(dir_.path() / "good.route", good);
    EXPECT_EQ(debug_server_preload_input_route((dir_.path() / "good.route").c_str()), 0) << "only before frame 1";
}

TEST_F(DebugInputRoute, UpdateClockAndHistogramSettings) {
    // Receives the twelve numbers of the clock setting, which may mix decimal and 0x hexadecimal
    // in one text.
    uint32_t cfg[12];
    struct Case {
        const char* text;
        const char* error;  // null: accepted
    } clock[] = {
        {"0,0,0,0,0,0,0,1,1,0,0,0", nullptr},
        {"0x100,4,8,0x200,0x10,0x20,0xFFFF,60000,60000,31,0,0xFFFFFFFF", nullptr},
        {"0,0,0,0,0,0,0,1,1,0,0", "PSX_INPUT_UPDATE_CLOCK needs exactly twelve comma-separated numbers"},
        {"0,0,0,0,0,0,0,1,1,0,0,x", "PSX_INPUT_UPDATE_CLOCK holds a value that is not a number"},
        {"0,0,0,0,0,0,0,1,1,0,0,0x100000000", "PSX_INPUT_UPDATE_CLOCK holds a value that is not a number"},
        {"1,0,0,0,0,0,0,1,1,0,0,0",
         "PSX_INPUT_UPDATE_CLOCK RAM offsets (values 1, 4, 5, 6) must be even and at most 0x1FFFFC"},
        {"0,0,0,0x1FFFFE,0,0,0,1,1,0,0,0",
         "PSX_INPUT_UPDATE_CLOCK RAM offsets (values 1, 4, 5, 6) must be even and at most 0x1FFFFC"},
        {"0,2,0,0,0,0,0,1,1,0,0,0", "PSX_INPUT_UPDATE_CLOCK values 2, 3 and 4 must be multiples of 4"},
        {"0,0,0,0,0,0,0x10000,1,1,0,0,0", "PSX_INPUT_UPDATE_CLOCK value 7 must be at most 0xFFFF"},
        {"0,0,0,0,0,0,0,0,1,0,0,0", "PSX_INPUT_UPDATE_CLOCK frame count (value 8) must be 1 to 60000"},
        {"0,0,0,0,0,0,0,60001,1,0,0,0", "PSX_INPUT_UPDATE_CLOCK frame count (value 8) must be 1 to 60000"},
        {"0,0,0,0,0,0,0,5,6,0,0,0", "PSX_INPUT_UPDATE_CLOCK value 9 must be 1 to the frame count"},
        {"0,0,0,0,0,0,0,5,0,0,0,0", "PSX_INPUT_UPDATE_CLOCK value 9 must be 1 to the frame count"},
        {"0,0,0,0,0,0,0,5,5,32,0,0", "PSX_INPUT_UPDATE_CLOCK value 10 must be at most 31"},
    };
    // The cases sit on the limits: 0xFFFFFFFF passes where 0x100000000 no longer fits 32 bits,
    // 60000 frames pass where 0 and 60001 do not, and value 9 may equal the frame count but not
    // exceed it (5,5 against 5,6).
    for (const Case& c : clock) {
        const char* e = input_update_clock_parse(c.text, cfg);
        // The parsers return null for an accepted text and a fixed message otherwise. Both sides
        // are mapped the same way, so null matches only null.
        EXPECT_STREQ(e ? e : "", c.error ? c.error : "") << c.text;
    }
    uint32_t guard[4];
    // The guard's upper limit is 0x1FFFFE, one step above the clock's 0x1FFFFC, which refuses that
    // same offset in the table above.
    EXPECT_EQ(input_update_refresh_guard_parse("0,4,0x1FFFFE,2", guard), nullptr);
    EXPECT_STREQ(input_update_refresh_guard_parse("0,2,0,0", guard),
                 "PSX_INPUT_UPDATE_REFRESH_GUARD value 2 must be a multiple of 4");
    EXPECT_STREQ(input_update_refresh_guard_parse("1,0,0,0", guard),
                 "PSX_INPUT_UPDATE_REFRESH_GUARD values must be even and at most 0x1FFFFE");

    uint32_t n = 0;
    struct Decisions {
        const char* text;
        bool guard;
        const char* error;
    } decisions[] = {
        {"PSX-UPDATE-DECISIONS1\n3 1\n4 0\n", false, nullptr},
        {"PSX-UPDATE-DECISIONS2\n3 2\n4 3\n9 1\n", true, nullptr},
        {"PSX-UPDATE-DECISIONS3\n", false,
         "PSX_INPUT_UPDATE_DECISIONS header must be PSX-UPDATE-DECISIONS1 or PSX-UPDATE-DECISIONS2"},
        {"PSX-UPDATE-DECISIONS1\n4 1\n4 0\n", false,
         "PSX_INPUT_UPDATE_DECISIONS frames must increase and stay within the clock's frame count"},
        {"PSX-UPDATE-DECISIONS1\n11 1\n", false,
         "PSX_INPUT_UPDATE_DECISIONS frames must increase and stay within the clock's frame count"},
        {"PSX-UPDATE-DECISIONS1\n4 2\n", false, "PSX_INPUT_UPDATE_DECISIONS decision kind out of range"},
        {"PSX-UPDATE-DECISIONS2\n4 2\n5 3\n", false, "PSX_INPUT_UPDATE_DECISIONS kinds 2 and 3 need the refresh guard"},
        {"PSX-UPDATE-DECISIONS2\n4 2\n6 3\n", true,
         "PSX_INPUT_UPDATE_DECISIONS kind 2 must be followed by kind 3 on the next frame"},
        {"PSX-UPDATE-DECISIONS2\n4 2\n", true,
         "PSX_INPUT_UPDATE_DECISIONS kind 2 must be followed by kind 3 on the next frame"},
        {"PSX-UPDATE-DECISIONS2\n4 3\n", true, "PSX_INPUT_UPDATE_DECISIONS kind 3 must follow kind 2"},
        {"PSX-UPDATE-DECISIONS1\n4  1\n", false, "PSX_INPUT_UPDATE_DECISIONS line is not a frame and a decision kind"},
    };
    // The frame count passed is 10, which is why frame 11 is refused. Kinds 2 and 3 need the
    // second header, the guard, and each other on neighbouring frames: 4 then 5 would do, 4 then 6
    // does not.
    for (const Decisions& d : decisions) {
        const char* e = input_update_decisions_parse(d.text, 10, d.guard, &n);
        EXPECT_STREQ(e ? e : "", d.error ? d.error : "") << d.text;
    }
    // Writes 257 lines, one past the limit. The frames increase and the frame count is raised to
    // 1000, so only the number of lines can be refused.
    std::string many = "PSX-UPDATE-DECISIONS1\n";
    for (int f = 1; f <= 257; ++f) many += std::to_string(f) + " 0\n";
    EXPECT_STREQ(input_update_decisions_parse(many.c_str(), 1000, false, &n),
                 "PSX_INPUT_UPDATE_DECISIONS holds more than 256 lines");

    InstructionHistogramSettings settings;
    struct Histogram {
        const char *range, *sites, *error;
    } histogram[] = {
        {nullptr, nullptr, nullptr},
        {"10,17", "80010000,8001000C", nullptr},
        {nullptr, "80010000", "PSX_INPUT_HISTOGRAM_SITES needs PSX_INPUT_HISTOGRAM_RANGE"},
        {"10", nullptr, "PSX_INPUT_HISTOGRAM_RANGE must be two frames separated by a comma"},
        {"10,18", nullptr, "PSX_INPUT_HISTOGRAM_RANGE must span at most 8 frames, first <= last <= 60000"},
        {"9,8", nullptr, "PSX_INPUT_HISTOGRAM_RANGE must span at most 8 frames, first <= last <= 60000"},
        {"60000,60001", nullptr, "PSX_INPUT_HISTOGRAM_RANGE must span at most 8 frames, first <= last <= 60000"},
        {"1,2", "8001000", "PSX_INPUT_HISTOGRAM_SITES entries must be eight hexadecimal digits"},
        {"1,2", "80010002", "PSX_INPUT_HISTOGRAM_SITES entries must be multiples of 4"},
        {"1,2", "80010000,80010000", "PSX_INPUT_HISTOGRAM_SITES repeats an address"},
    };
    // Both ends of the range count: 10 to 17 is eight frames and passes, 10 to 18 is nine. Leaving
    // both settings out is accepted, but sites without a range are not.
    for (const Histogram& h : histogram) {
        const char* e = input_instruction_histogram_parse(h.range, h.sites, &settings);
        // A missing setting is shown as a dash because a null character pointer must not be
        // streamed.
        EXPECT_STREQ(e ? e : "", h.error ? h.error : "") << (h.range ? h.range : "-") << " " << (h.sites ? h.sites : "-");
    }
    // The good setting read back: the window and both sites.
    ASSERT_EQ(input_instruction_histogram_parse("10,17", "80010000,8001000c", &settings), nullptr);
    EXPECT_TRUE(settings.on);
    EXPECT_EQ(settings.window[0], 10u);
    EXPECT_EQ(settings.window[1], 17u);
    ASSERT_EQ(settings.site_count, 2u);
    EXPECT_EQ(settings.sites[0], 0x80010000u);
    // This text was given with a lower-case c, so the parser takes hexadecimal digits in either
    // case.
    EXPECT_EQ(settings.sites[1], 0x8001000Cu);
    std::string seventeen;
    // The addresses run from 80010000 to 80010040 in steps of 4, all different and aligned, so the
    // count of 17 is the only thing to refuse.
    for (int i = 0; i < 17; ++i) {
        char a[16];
        // At most a comma, eight digits and the terminator, 10 of the 16 bytes.
        std::snprintf(a, sizeof a, "%s%08X", i ? "," : "", 0x80010000u + 4u * unsigned(i));
        seventeen += a;
    }
    EXPECT_STREQ(input_instruction_histogram_parse("1,2", seventeen.c_str(), &settings),
                 "PSX_INPUT_HISTOGRAM_SITES holds more than 16 addresses");
}

// The settings of one audit case, removed again when it ends.
struct AuditEnv {
    // Holds the pointers, not copies, so the names must outlive this object; the callers pass
    // string literals.
    std::vector<const char*> names;
    void set(const char* name, const std::string& value) {
        testsupport::set_switch(name, value.c_str());
        names.push_back(name);
    }
    // Removes the switches and then turns the audit off, since both are global to the process and
    // would carry over into the next case.
    ~AuditEnv() {
        for (const char* n : names) testsupport::set_switch(n, nullptr);
        input_update_audit_disable();
    }
};

// Two neutral frames, then a press of X (bit 14) for two frames and a release.
const InputRouteStep kAuditSteps[] = {{2, 0xFFFF, 0xFFFF}, {2, 0xBFFF, 0xFFFF}, {1, 0xFFFF, 0xFFFF}};
// Value 4, 0x1000, is the RAM offset the poll test writes to. Value 8 allows 100 frames, and value
// 9, 50, is the frame around which the watchdog is tried.
constexpr const char* kClock = "0,0,0,0x1000,0,0,0,100,50,0,0,0";

TEST_F(DebugInputRoute, ContextsFileChecks) {
    auto ctx = [](uint32_t frames, std::string bytes) {
        // The explicit length keeps the zero byte that ends the identity; without it the string
        // would stop at seven characters.
        std::string b("PSXCTX1\0", 8);
        // Appends the frame count with its low byte first, so 5 becomes 05 00 00 00 and the header
        // is 12 bytes long.
        for (int i = 0; i < 4; ++i) b.push_back(char(frames >> (8 * i)));
        return b + bytes;
    };
    // One byte for each of the five frames. The length is spelled out because the text starts with
    // a zero byte.
    const std::string good = ctx(5, std::string("\0\0\1\0\1", 5));
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {good, nullptr},
        {"PSXCTX2" + good.substr(7), "PSX_INPUT_UPDATE_CONTEXTS must begin with PSXCTX1"},
        {good.substr(0, 10), "PSX_INPUT_UPDATE_CONTEXTS must begin with PSXCTX1"},
        {ctx(4, std::string("\0\0\1\0", 4)), "PSX_INPUT_UPDATE_CONTEXTS frame count differs from the route's"},
        {good + "x", "PSX_INPUT_UPDATE_CONTEXTS must hold one byte per frame"},
        {ctx(5, std::string("\0\0\2\0\1", 5)), "PSX_INPUT_UPDATE_CONTEXTS bytes must be 0 or 1, the first two 0"},
        {ctx(5, std::string("\0\1\1\0\1", 5)), "PSX_INPUT_UPDATE_CONTEXTS bytes must be 0 or 1, the first two 0"},
    };
    std::vector<uint8_t> out;
    // Each file is checked against a route of 5 frames. The one built for 4 agrees with itself and
    // is refused only for differing from the route.
    for (const Case& c : cases) {
        const char* e = input_update_contexts_parse(c.bytes, 5, &out);
        EXPECT_STREQ(e ? e : "", c.error ? c.error : "") << c.bytes.size();
    }
}

TEST_F(DebugInputRoute, UpdateAuditRefusesSettingsThatDoNotFitTheRoute) {
    const std::string contexts = (dir_.path() / "ctx").string();
    // The count in this header is 5, matching the 2 + 2 + 1 frames of kAuditSteps.
    std::string ctx("PSXCTX1\0\5\0\0\0", 12);
    testsupport::write_text(contexts, ctx + std::string(5, '\0'));
    struct Case {
        std::vector<std::pair<const char*, std::string>> env;
        const char* error;
    } cases[] = {
        {{{"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000"}},
         "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK needs PSX_INPUT_UPDATE_CONTEXTS"},
        {{{"PSX_INPUT_UPDATE_CONTEXTS", contexts}, {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x10000"}},
         "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK must be 1 to 0xFFFF"},
        {{{"PSX_INPUT_UPDATE_PREDICTOR", "next-accept"}}, "PSX_INPUT_UPDATE_PREDICTOR must be previous-accept"},
        {{{"PSX_INPUT_UPDATE_REFRESH_GUARD", "0,4,0,0"}},
         "PSX_INPUT_UPDATE_REFRESH_GUARD needs PSX_INPUT_UPDATE_PROTECTED_RAW_MASK"},
        {{{"PSX_INPUT_UPDATE_DECISIONS", (dir_.path() / "absent").string()}}, "a verification file cannot be read"},
        {{{"PSX_INPUT_UPDATE_CONTEXTS", contexts},
          {"PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000"},
          {"PSX_INPUT_UPDATE_REFRESH_GUARD", "0,4,0,0"},
          {"PSX_INPUT_UPDATE_PREDICTOR", "previous-accept"}},
         nullptr},
    };
    for (const Case& c : cases) {
        // Made anew on every pass, so its destructor strips one case's switches before the next
        // case sets its own.
        AuditEnv env;
        // Set for every case, so that what is refused is the case's own switches. Those build on
        // each other: the guard needs the mask and the mask needs the contexts file, and the last
        // case supplies the whole chain.
        env.set("PSX_INPUT_UPDATE_CLOCK", kClock);
        for (const auto& [name, value] : c.env) env.set(name, value);
        testing::internal::CaptureStderr();
        const char* e = input_update_audit_arm(kAuditSteps, 3, 5);
        // Ends the capture and drops the text; the refusal is judged by the returned message.
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(e ? e : "", c.error ? c.error : "") << c.env[0].first;
        // A refused arm must leave the audit off, not half set up.
        EXPECT_EQ(input_update_audit_enabled(), c.error ? 0 : 1);
    }
    AuditEnv env;
    env.set("PSX_INPUT_UPDATE_CLOCK", kClock);
    // Still five frames in total, but only the first is neutral: the press already falls on the
    // second.
    const InputRouteStep pressed_early[] = {{1, 0xFFFF, 0xFFFF}, {4, 0xBFFF, 0xFFFF}};
    EXPECT_STREQ(input_update_audit_arm(pressed_early, 2, 5),
                 "PSX_INPUT_UPDATE_CLOCK needs a route whose first two frames are neutral");
}

TEST_F(DebugInputRoute, UpdatePollsAnswerNeutralWhileAcceptanceIsUnarmed) {
    AuditEnv env;
    env.set("PSX_INPUT_UPDATE_CLOCK", kClock);
    const std::string decisions = (dir_.path() / "decisions").string();
    testsupport::write_text(decisions, "PSX-UPDATE-DECISIONS1\n3 1\n4 0\n");
    env.set("PSX_INPUT_UPDATE_DECISIONS", decisions);
    ASSERT_EQ(input_update_audit_arm(kAuditSteps, 3, 5), nullptr);
    // Ports count from 0 here, so 1 is port 2. The word comes back unchanged even with the last
    // argument set, which ends the run when port 1 is polled.
    EXPECT_EQ(debug_server_update_poll(1, 0x1234, 1), 0x1234) << "port 2 polls pass untouched";
    g_psx_ram[0x1000] = 1;  // a closed gate
    for (uint64_t f : {2u, 3u, 4u}) {
        // The press 0xBFFF is offered on each of these frames and must come back as neutral
        // 0xFFFF, whatever the decisions file lists for the frame.
        s_frame_count = f;
        EXPECT_EQ(debug_server_update_poll(0, 0xBFFF, 0), 0xFFFF) << "acceptance is never armed";
    }
    // Guest RAM is global, so the byte is put back for the tests that follow.
    g_psx_ram[0x1000] = 0;
}

TEST_F(DebugInputRoute, UpdateAuditFailuresEndTheRunWithCode4) {
    const std::string guard_decisions = (dir_.path() / "two-frame").string();
    // Kinds 2 and 3 are accepted only with the refresh guard, so this file is used only by the
    // two_frame setup, which sets the guard and all that it depends on.
    testsupport::write_text(guard_decisions, "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n");
    const std::string contexts = (dir_.path() / "ctx").string();
    testsupport::write_text(contexts, std::string("PSXCTX1\0\5\0\0\0", 12) + std::string("\0\0\1\1\0", 5));
    auto arm = [&](bool two_frame) {
        // The process ends inside the death test: its folder goes at exit, its settings with it.
        static std::string folder;
        folder = dir_.path().string();
        std::atexit([] {
            // With an error code the removal does not throw, which would terminate the process
            // inside an exit handler.
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        // Kept reachable: the run ends inside the case, so its settings are never removed and a
        // leak checker must not count them.
        static AuditEnv* env;
        env = new AuditEnv;
        env->set("PSX_INPUT_UPDATE_CLOCK", kClock);
        if (two_frame) {
            env->set("PSX_INPUT_UPDATE_CONTEXTS", contexts);
            env->set("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", "0x4000");
            env->set("PSX_INPUT_UPDATE_REFRESH_GUARD", "0,4,0,0");
            env->set("PSX_INPUT_UPDATE_DECISIONS", guard_decisions);
        }
        // Code 9 keeps a failure to arm apart from the code 4 that the cases expect.
        if (input_update_audit_arm(kAuditSteps, 3, 5)) std::exit(9);
    };
    // In this style the child process runs the test again from its beginning, so it writes the
    // files above into a folder of its own. Arming happens only in the child and leaves the parent
    // untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last argument, 1, marks the poll as not digital, which port 1 may not have while the
    // audit is armed.
    EXPECT_EXIT(
        {
            arm(false);
            debug_server_update_poll(0, 0xFFFF, 1);
        },
        testing::ExitedWithCode(4), "accepted-update replay failed: non-digital P1 poll");
    // Frame 3 holds kind 2 in the decisions file, and a poll comes there with no acceptance before
    // it. The one-frame setup answers neutral in that position, while this one must end the run.
    EXPECT_EXIT(
        {
            arm(true);
            s_frame_count = 3;
            debug_server_update_poll(0, 0xFFFF, 0);
        },
        testing::ExitedWithCode(4), "accepted-update replay failed: poll/acceptance phase mismatch");
    // Value 9 of the clock is 50: the first call stands on that frame and the second one past it,
    // with no update accepted in between.
    EXPECT_EXIT(
        {
            arm(false);
            s_frame_count = 50;
            input_update_audit_watchdog();
            s_frame_count = 51;
            input_update_audit_watchdog();
        },
        testing::ExitedWithCode(4), "accepted-update replay failed: accepted-update watchdog");
}

}  // namespace
