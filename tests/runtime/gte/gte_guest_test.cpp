// End to end: our GTE test programs run in the interpreter; their MFC2/CFC2 read-backs land in
// the mailbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx/guest_runner.h"
#include "tests/support/test_support.h"

namespace {

struct GuestCase {
    const char* program;
    std::vector<uint32_t> results;
};

class GteGuestTest : public ::testing::TestWithParam<GuestCase> {};

TEST_P(GteGuestTest, MailboxHoldsTheHardwareValues) {
    const GuestCase& c = GetParam();
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe(c.program).string(), &r, error)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    EXPECT_EQ(r.mailbox_retval, 0u);
    EXPECT_EQ(std::vector<uint32_t>(r.results, r.results + r.mailbox_count), c.results);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GteGuestTest,
    ::testing::Values(
        GuestCase{"gte_regs", {0xFFFF8000, 0x8000,     0x8000,                             // VZ0, OTZ, SZ1
                               0x0F80,     0x0F80,     0x0F80,     0x7FE0,    0x7FE0,      // IRGB, then IR1 = -1
                               31,         1,          1,          31,        32,     32,  // LZCR
                               0xFFFFF000, 0x00001000, 0x80002000,                         // FLAG
                               0xFFFF8000,                                                 // H
                               0x00020002, 0x00030003, 0x00040004, 0x00040004}},           // SXYP push
        GuestCase{"gte_rtpt",
                  {0x00460104, 0x00DC000A, 0x007803FF, 1000, 2000, 500, 0x020FFF00, 0x1000, 0x80025000,  // RTPT
                   0xFFFE101A, 0,                                                                        // NCLIP
                   0x0012361C, 0x123,                                                                    // AVSZ3
                   0x00460104, 0x01100000, 0x00001000}},                                                 // RTPS
        GuestCase{"gte_light",
                  {0x00FFFFFF, 0x00380000,                         // NCS
                   0x40000000, 0x7FFF, 0x81000000,                 // SQR
                   0, 20, 30, 0x81000000,                          // MVMVA far colour
                   0, 0x80040000,                                  // AVSZ4
                   0x1FE02, 0, 0x1FFFF, 0x80020000, 0x5555, 0}},   // reciprocal
        // The depth from the wrapped 44-bit sum: SZ3 held to 0xFFFF; FLAG with the MAC3 negative
        // overflow (bit 25), IR3 (22) and SZ3 (18) saturation, no divide overflow (17).
        GuestCase{"gte_depth", {0xFFFF, 0x82440000}}),
    [](const ::testing::TestParamInfo<GuestCase>& info) { return std::string(info.param.program); });

}  // namespace
