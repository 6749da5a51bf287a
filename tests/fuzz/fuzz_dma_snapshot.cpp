// Save-state DMA sections from outside: a section is refused or restored, and the controller then
// runs without touching memory it does not own.
#include <cstddef>
#include <cstdint>

#include "psx/dma.h"
#include "tests/runtime/dma/dma_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake() = DmaFake{};  // the scripted devices keep what they were given
    fake().mdec_in_capacity = 4096;
    dma_init();
    if (dma_snapshot_read(data, static_cast<uint32_t>(size))) {
        dma_advance(64);
        (void)dma_cycles_to_internal_event();
        (void)dma_cycles_to_irq(0xFFFFFFFFu);
        DmaDebugState state;
        dma_debug_get_state(&state);
    }
    return 0;
}
