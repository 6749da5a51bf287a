// A guest program on the machine without a kernel's hand-off reads DPCR as the DMA controller's
// reset leaves it: 0 with a reference model (the ordering-table DMA model, the MDEC's), 0x07654321
// without; its ordering-table clear comes out the same either way.
#include <gtest/gtest.h>

#include <string>

#include "psx/guest_runner.h"
#include "switch_env.h"
#include "test_support.h"

TEST(DmaGuest, DpcrAtStartFollowsTheModel) {
    const struct {
        const char* name;  // the model's switch, null for none
        const char* model;
        uint32_t dpcr;
    } cases[] = {{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc", 0},
                 {"PSX_MDEC_SOURCE_MODEL", "octoshock-2.3", 0},
                 {nullptr, nullptr, 0x07654321}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model ? c.model : "own timing");
        testsupport::set_switch("PSX_INPUT_ROUTE_FILE", c.model ? "route.psxrt" : nullptr);
        if (c.name) testsupport::set_switch(c.name, c.model);
        PsxRunResult r;
        std::string error;
        const bool ran = psx_run_exe(testsupport::guest_exe("dma_dpcr").string(), &r, error);
        testsupport::set_switch("PSX_INPUT_ROUTE_FILE", nullptr);
        if (c.name) testsupport::set_switch(c.name, nullptr);
        ASSERT_TRUE(ran) << error;
        ASSERT_FALSE(r.failed);
        ASSERT_EQ(r.mailbox_count, 3u);
        EXPECT_EQ(r.results[0], c.dpcr);
        EXPECT_EQ(r.results[1], 0u);
        EXPECT_EQ(r.results[2], 0x00FFFFFFu);
    }
}
