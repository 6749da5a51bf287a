// The BIOS commands: the guest console ring, the unknown-dispatch log and its summary, the HLE
// call ring's window, the BIOS image report and the VSync-query switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/crash_report.h"
#include "debug/debug_internal.h"
#include "psx/bios.h"
#include "psx/memory.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"

namespace {

using debugclient::int_field;

// Fills the console ring and the unknown-dispatch log through their C functions, then reads them
// back with debug commands and compares the JSON text. The fixture boots the machine and empties
// the console ring before each test. It does not itself empty the other two rings, so the tests
// read their sequence numbers first and expect results relative to those. The VSync switches are
// put back by the test that changes them.
class BiosTraces : public testing::Test {
protected:
    void SetUp() override {
        debug_boot_machine();
        psx_guest_tty_reset();
    }
};

TEST_F(BiosTraces, GuestTtyTail) {
    for (const char* p = "Hi\n"; *p; p++) psx_guest_tty_putchar(*p);
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"guest_tty_dump","id":1})", R"({"id":1,"ok":true,"total":3,"tail":3,"hex":"48690a"})"},
        {R"({"cmd":"guest_tty_dump","id":2,"tail":0})", R"({"id":2,"ok":true,"total":3,"tail":0,"hex":""})"},
        {R"({"cmd":"guest_tty_dump","id":3,"tail":-5})", R"({"id":3,"ok":true,"total":3,"tail":0,"hex":""})"},
        {R"({"cmd":"guest_tty_dump","id":4,"tail":2})", R"({"id":4,"ok":true,"total":3,"tail":2,"hex":"690a"})"},
    };
    // Whole replies are compared, final newline included. The bytes H, i and LF come back as 48 69
    // 0a; a tail of 2 keeps the newest two, 69 0a, and a negative tail counts as 0.
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    // With the three bytes above, 70003 have been written. The total counts them all, while the
    // tail stops at 65536 although 100000 were asked for.
    for (int i = 0; i < 70000; i++) psx_guest_tty_putchar('a');
    const std::string big = debug_run(R"({"cmd":"guest_tty_dump","id":5,"tail":100000})");
    EXPECT_EQ(int_field(big, "tail"), 65536);
    EXPECT_EQ(int_field(big, "total"), 70003);
}

TEST_F(BiosTraces, UnknownDispatchSummaryCountsSinceTheLastOne) {
    const uint64_t before = psx_unknown_dispatch_seq();
    // The four records take the numbers before to before + 3, so a tail of 2 opens with before +
    // 2, the third record of 0x80123450, and ends with the one for 0x80123460.
    for (int i = 0; i < 3; i++) psx_unknown_dispatch_record(0x80123450, 0x123450, 0x80010010, 1, 2);
    psx_unknown_dispatch_record(0x80123460, 0x123460, 0x80010020, 3, 4);
    const std::string tail = debug_run(R"({"cmd":"unknown_dispatch_log","id":1,"tail":2})");
    EXPECT_NE(tail.find("\"tail\":2,\"entries\":[{\"seq\":" + std::to_string(before + 2) +
                        ",\"addr\":\"0x80123450\",\"phys\":\"0x00123450\",\"ra\":\"0x80010010\""),
              std::string::npos)
        << tail;
    EXPECT_NE(tail.find("\"phys\":\"0x00123460\""), std::string::npos);

    const std::string first = debug_run(R"({"cmd":"unknown_dispatch_log","id":2})");
    // The address recorded three times has to lead the summary; the match stops ahead of its
    // count.
    const size_t at = first.find("\"summary\":[{\"phys\":\"0x00123450\",\"count\":");
    ASSERT_NE(at, std::string::npos) << first;
    EXPECT_NE(first.find("{\"phys\":\"0x00123460\",\"count\":1}"), std::string::npos) << first;
    // The second summary counts the held records again.
    const std::string second = debug_run(R"({"cmd":"unknown_dispatch_log","id":3})");
    EXPECT_NE(second.find("{\"phys\":\"0x00123460\",\"count\":1}"), std::string::npos) << second;
    EXPECT_EQ(int_field(second, "unique"), int_field(first, "unique")) << second;
}

TEST_F(BiosTraces, HleWindowImageAndVsyncSwitches) {
    const uint64_t total = psx_hle_ring_seq();
    // A start ten past the end is no error: the reply repeats the requested number instead of
    // pulling it back to the total, and lists no entries.
    const std::string beyond =
        debug_run("{\"cmd\":\"hle_dump\",\"id\":1,\"tail\":5,\"since\":" + std::to_string(total + 10) + "}");
    EXPECT_EQ(beyond, "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) +
                          ",\"start\":" + std::to_string(total + 10) + ",\"entries\":[],\"truncated\":0}\n");
    const std::string summary = debug_run(R"({"cmd":"hle_dump","id":2})");
    EXPECT_NE(summary.find("\"backend\":\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"boot_turbo_active\":"), std::string::npos);

    const std::string info = debug_run(R"({"cmd":"bios_info","id":3})");
    EXPECT_NE(info.find("\"kbless_ram_lo\":\"0x"), std::string::npos) << info;
    EXPECT_NE(info.find("\"match\":"), std::string::npos) << info;

    // A value other than 0 or 1 leaves a switch as it is (on by default).
    const struct {
        const char* request;
        const char* start;
    } switches[] = {
        {R"({"cmd":"vsync_query_hle","id":4,"enable":2})",
         "{\"id\":4,\"ok\":true,\"enabled\":1,\"horizon_enabled\":1,"},
        {R"({"cmd":"vsync_query_hle","id":4,"enable":0,"horizon":0})",
         "{\"id\":4,\"ok\":true,\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":1,"},
        {R"({"cmd":"vsync_query_hle","id":4,"enable":1,"horizon":1,"extra":0})",
         "{\"id\":4,\"ok\":true,\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,"},
    };
    // The cases depend on their order because the switches persist between requests. The second
    // turns two off and shows the unnamed third still on; the last turns those two on again and
    // the third off.
    for (const auto& c : switches) {
        const std::string r = debug_run(c.request);
        // Searching backwards from position 0 can match only there, which makes this a prefix
        // test.
        EXPECT_EQ(r.rfind(c.start, 0), 0u) << r;
        EXPECT_NE(r.find("\"extra_horizon_cycles\":0}"), std::string::npos) << r;
    }
    // The last case left this switch off, so it is turned on again for whatever runs later in the
    // process.
    debug_run(R"({"cmd":"vsync_query_hle","id":4,"extra":1})");
}

}  // namespace
