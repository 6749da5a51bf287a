// A guest program decodes through the real bus, DMA channels 0/1 and CPU interpreter, with the
// standard decoder and with the reference model, whose channels run on the reference DMA grid.
#include <gtest/gtest.h>

#include <string>

#include "psx/guest_runner.h"
#include "switch_env.h"
#include "test_support.h"

TEST(MdecGuest, DecodesThroughDmaChannels) {
    const struct {
        const char* model;
        uint32_t status_after_reset, status_after_control, short_read_busy, short_read_bytes;
    } cases[] = {{nullptr, 0x80040000, 0x90040000, 0, 128}, {"octoshock-2.3", 0x80000000, 0x80000000, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model ? c.model : "standard");
        testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", c.model);
        PsxRunResult r;
        std::string error;
        ASSERT_TRUE(psx_run_exe(testsupport::guest_exe("mdec_decode").string(), &r, error)) << error;
        testsupport::set_switch("PSX_MDEC_SOURCE_MODEL", nullptr);
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.mailbox_status, 1u);
        // The same pictures from both: 24-bit, 15-bit (with and without bit 15), signed, monochrome,
        // a row of a block with AC values rounded as the console does (4 5 6 6 5 3 1 0), and a 16-word
        // block read in 32-word blocks (the channel's busy bit after it, the bytes MADR moved: the
        // reference model's channel waits on for the block's second half), and two pixels whose green
        // comes from both colour differences, each product cut to eighths (24-bit, and 15-bit with
        // a green the console gives as level 0, where a cut of the sum gives 1), and flat blocks of
        // DC -2 and +2, both a Y of 0: a negative DC one half nearer zero, a positive one as it is.
        const uint32_t expected[] = {c.status_after_reset,
                                     c.status_after_control,
                                     0xAE8791AE,
                                     0,
                                     0x46564656,
                                     0,
                                     0,
                                     0x07112E,
                                     0,
                                     0,
                                     1,
                                     0x86868584,
                                     0x80818385,
                                     c.short_read_busy,
                                     c.short_read_bytes,
                                     0x8B39888B,
                                     0x70017001,
                                     0x80808080,
                                     0x80808080};
        ASSERT_EQ(r.mailbox_count, std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(r.results[i], expected[i]) << "result " << i;
    }
}
