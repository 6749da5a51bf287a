// Weak stand-ins for the timing core's neighbours: no DMA wait or DMA interrupt, no mod host scope,
// the precise runner not running.
#include "runtime/stubs/timing_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB uint32_t dma_cpu_read_penalty() { return 0; }
KESTRIVEL_STUB uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
KESTRIVEL_STUB int psx_mod_host_output_scope() { return 0; }
KESTRIVEL_STUB uint32_t g_precise_mode = 0;
