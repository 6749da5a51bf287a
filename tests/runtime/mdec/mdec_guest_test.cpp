// A guest program decodes through the real bus, DMA channels 0/1 and CPU interpreter.
#include <gtest/gtest.h>

#include <string>

#include "psx/guest_runner.h"
#include "test_support.h"

TEST(MdecGuest, DecodesThroughDmaChannels) {
    PsxRunResult r;
    std::string error;
    ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("mdec_decode").string(), &r, error)) << error;
    ASSERT_FALSE(r.failed);
    ASSERT_EQ(r.mailbox_status, 1u);
    const uint32_t expected[] = {0x80040000, 0x90040000, 0xAE8792AE, 0, 0x46564656, 0, 0, 0x07122E, 0, 0, 1};
    ASSERT_EQ(r.mailbox_count, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(r.results[i], expected[i]) << "result " << i;
}
