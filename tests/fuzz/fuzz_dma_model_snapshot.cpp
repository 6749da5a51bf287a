// Save-state DMA sections with the reference models selected: the first byte picks the selection
// (the ordering-table model, the GPU and CD-ROM models, the MDEC's), the rest is the section; a
// section is refused or restored, and the model then runs on its grid.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/mdec.h"
#include "tests/support/switch_env.h"
#include "tests/runtime/dma/dma_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    testsupport::set_switch("PSX_INPUT_ROUTE_FILE", "route.psxrt");
    testsupport::set_switch("PSX_INPUT_ROUTE_DMA_MODEL", (pick & 1) ? "octoshock-2.2.2-otc" : nullptr);
    testsupport::set_switch("PSX_GPU_DMA_MODEL", (pick & 2) ? "octoshock-2.2.2-bounded-linked-list" : nullptr);
    testsupport::set_switch("PSX_CD_DMA_MODEL", (pick & 2) ? "octoshock-2.2.2" : nullptr);
    fake_reset();
    fake().mdec_in_capacity = 4096;
    g_mdec_source_enabled = (pick & 4) != 0;
    dma_init();
    if (dma_snapshot_read(data + 1, static_cast<uint32_t>(size - 1))) {
        psx_cycle_count = 4096;
        dma_advance(4096);
        (void)dma_cycles_to_internal_event();
        (void)dma_cycles_to_irq(0xFFFFFFFFu);
        std::vector<uint8_t> wire(dma_src_wire_bytes());
        dma_src_wire_write(wire.data());
        (void)dma_src_wire_read(wire.data(), static_cast<uint32_t>(wire.size()));
    }
    return 0;
}
