#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "psx/cycle_clock.h"
#include "tests/support/test_support.h"

namespace {

TEST(GuestCycleProfile, PeriodFromTheEnvironmentSamplesAndCsv) {
    struct Case {
        const char* env;
        int period;
    } cases[] = {{"0x100", 256}, {"", 4096}, {"010", 8}, {"0", 0}};
    for (const Case& c : cases) {
        setenv("PSX_GCP_PERIOD", c.env, 1);
        EXPECT_EQ(guest_cycle_profile_install(), c.period) << c.env;
        EXPECT_EQ(psx_cycle_sample_period, uint32_t(c.period));
        EXPECT_EQ(psx_cycle_sample_hook != nullptr, c.period != 0);
    }
    setenv("PSX_GCP_PERIOD", "0x100", 1);
    ASSERT_EQ(guest_cycle_profile_install(), 256);
    const uint64_t before = guest_cycle_profile_total();
    // The ring lives as long as the process: a frame no earlier sample of it carries.
    const uint32_t frame = 1000 + uint32_t(before);
    s_frame_count = frame;
    psx_cycle_sample_hook(5000, 3, 4400);
    ASSERT_EQ(guest_cycle_profile_total(), before + 1);
    GuestCycleProfileSample s{};
    ASSERT_EQ(guest_cycle_profile_get(before, &s), 1);
    EXPECT_EQ(s.cycle, 5000u);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(s.frame, frame);
    EXPECT_EQ(guest_cycle_profile_get(before + 1, &s), 0);

    testsupport::TempDir dir;
    const std::string path = (dir.path() / "gcp.csv").string();
    uint64_t count = 9, weight = 9;
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 100, 200, &count, &weight), 1);
    EXPECT_EQ(testsupport::read_text(path), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), frame, frame, &count, &weight), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(weight, 3u);
    EXPECT_NE(testsupport::read_text(path).find("\n" + std::to_string(before) + ",5000," + std::to_string(frame) + ",3,"), std::string::npos);
    EXPECT_EQ(guest_cycle_profile_write_csv((dir.path() / "no/such/dir.csv").c_str(), 0, 1, &count, &weight), 0);

    setenv("PSX_GCP_PERIOD", "0", 1);
    guest_cycle_profile_install();
    s_frame_count = 0;
}

}  // namespace
