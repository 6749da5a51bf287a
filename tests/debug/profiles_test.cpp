// The execution profile commands: the phase profile's window, the hot tables, the guest cycle
// profile's summary, grouping and CSV refusal, and the empty call-entry and starvation reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/debug_machine.h"

namespace {

using debugclient::int_field;

// Sends profile commands as JSON lines and compares the replies, first for fixed shapes and
// limits, then for samples the test feeds in itself. The second test installs the sampler with a
// period from the environment, sets the globals that a sample is taken from, and calls the clock's
// hook directly. Its queries are limited to one frame number, which keeps other samples in the
// shared ring out of the sums.
TEST(Profiles, FixedShapesOfThisBuild) {
    debug_boot_machine();
    // The window is held within 1 to 62 seconds: 100 becomes 62 and 0 becomes 1, while a request
    // without one gets 10.
    const std::string phase = debug_run(R"({"cmd":"phase_profile","id":1,"window":100})");
    EXPECT_EQ(int_field(phase, "window_s"), 62) << phase;
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"phase_profile","id":1,"window":0})"), "window_s"), 1);
    EXPECT_EQ(int_field(debug_run(R"({"cmd":"phase_profile","id":1})"), "window_s"), 10);
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"starv_ring","id":2})", R"({"id":2,"ok":true,"total":0,"returned":0,"entries":[]})"},
        {R"({"cmd":"starv_ring","id":2,"kind":3,"count":9999})", R"({"id":2,"ok":true,"total":0,"returned":0,"entries":[]})"},
        {R"({"cmd":"ce_profile","id":3})",
         R"({"id":3,"ok":true,"ce":{"cur_frame":4294967295,"cur_entries":0,"cur_max_kb":0,"trip":{"frame":0,"kb":0,"base":"0x0","dealloc":"0x0","sp":"0x0"},"frames":[]}})"},
        {R"({"cmd":"xprobe_arm","id":4,"frame_trip":5,"stk_kb":64})",
         R"({"id":4,"ok":true,"frame_trip":5,"stk_kb":64,"warmup":0})"},
        {R"({"cmd":"xprobe_watch","id":5})",
         R"({"id":5,"ok":true,"count":0,"watching":[],"note":"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; pass targets=0x... to watch"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_run(c.request), std::string(c.reply) + "\n") << c.request;
    // "stat" is answered as static and the unknown "xyz" as native, so the first letter is enough
    // to tell which reply to expect.
    for (const char* set : {"static", "stat", "native", "xyz"}) {
        const std::string hot = debug_run(std::string("{\"cmd\":\"phase_hot\",\"id\":6,\"set\":\"") + set + "\"}");
        EXPECT_NE(hot.find(set[0] == 's' ? "\"set\":\"static\"" : "\"set\":\"native\""), std::string::npos) << hot;
    }
    EXPECT_NE(debug_run(R"({"cmd":"stack_profile","id":7})").rfind("{\"id\":7,\"ok\":true,\"sp\":{\"now\":", 0),
              std::string::npos);
}

TEST(Profiles, GuestCycleProfileGroupsByTheKey) {
    debug_boot_machine();
    // Must be set before the install, which reads it; the 0x prefix is understood, giving 256.
    setenv("PSX_GCP_PERIOD", "0x100", 1);
    ASSERT_EQ(guest_cycle_profile_install(), 256);
    CPUState cpu{};
    debug_server_set_cpu(&cpu);
    // The ring lives as long as the process: a frame no earlier sample of it carries.
    const uint32_t kFrame = 900001 + uint32_t(guest_cycle_profile_total());
    s_frame_count = kFrame;
    g_psx_last_fn_entry = 0x80020000;
    struct Sample {
        uint32_t ra, weight;
    } samples[] = {{0x80010100, 3}, {0x80010200, 5}, {0x80010100, 3}};
    for (const Sample& s : samples) {
        // Register 31 is the MIPS return address, the value that the "ra" key groups by.
        cpu.gpr[31] = s.ra;
        psx_cycle_sample_hook(1000, s.weight, 0);
    }
    // The samples are already stored, so the queries need neither these globals nor the local CPU
    // state, whose pointer must not outlive this test.
    s_frame_count = 0;
    g_psx_last_fn_entry = 0;
    debug_server_set_cpu(nullptr);

    const std::string window = ",\"frame_lo\":" + std::to_string(kFrame) + ",\"frame_hi\":" + std::to_string(kFrame);
    const std::string ra = debug_run("{\"cmd\":\"gcp_ring\",\"id\":1,\"key\":\"ra\"" + window + "}");
    // Rows counts samples, not groups: 3 + 5 + 3 = 11 in weight, of which the first address has 6
    // (6/11 = 0.5455) and the second 5 (0.4545).
    EXPECT_NE(ra.find("\"key\":\"ra\",\"rows\":3,\"weight\":11,\"drops\":0,\"top\":[{\"addr\":\"0x80010100\",\"weight\":6,"
                      "\"share\":0.5455},{\"addr\":\"0x80010200\",\"weight\":5,\"share\":0.4545}]}"),
              std::string::npos)
        << ra;
    EXPECT_EQ(int_field(ra, "period"), 256);
    // With room for one group, only the heavier, 0x80010100, is listed.
    const std::string top1 = debug_run("{\"cmd\":\"gcp_ring\",\"id\":2,\"key\":\"ra\",\"top\":1" + window + "}");
    EXPECT_EQ(top1.find("0x80010200"), std::string::npos) << top1;
    // An unknown key falls back to the function entry, which was the same for all three samples,
    // so one group holds the full weight.
    const std::string fn = debug_run("{\"cmd\":\"gcp_ring\",\"id\":3,\"key\":\"q\"" + window + "}");
    EXPECT_NE(fn.find("\"top\":[{\"addr\":\"0x80020000\",\"weight\":11,\"share\":1.0000}]"), std::string::npos) << fn;

    const std::string summary = debug_run(R"({"cmd":"gcp_ring","id":4})");
    EXPECT_EQ(summary.find("\"key\""), std::string::npos);
    EXPECT_EQ(int_field(summary, "capacity"), 524288);
    EXPECT_EQ(debug_run(R"({"cmd":"gcp_ring","id":5,"path":"/proc/none/gcp.csv"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"path refused (/proc is not inside the data folder, the working "
              "folder or the temporary folder)\"}\n");
    // The install has to run while the variable still says 0; unsetting it first would hide that
    // value.
    setenv("PSX_GCP_PERIOD", "0", 1);
    guest_cycle_profile_install();
    unsetenv("PSX_GCP_PERIOD");
}

}  // namespace
