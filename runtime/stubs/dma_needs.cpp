// Weak stand-ins for the neighbours of the root counters and the DMA controller: inert devices
// (no data, always ready to accept, no events) so the controller links before its owners land.
// The clock, the memory bus, the interrupt controller (rt_core), the code guards (rt_cpu), the
// GPU queue (rt_gpu), the MDEC (rt_mdec), the CD-ROM (rt_cdrom) and the SPU (rt_spu) are real; names
// another stand-in file already defines are left to it.
#include "runtime/stubs/dma_needs.h"

#include "psx/stub.h"


KESTRIVEL_STUB uint32_t dsm_flags() { return 0; }



KESTRIVEL_STUB int psx_mod_host_output_scope() { return 0; }
