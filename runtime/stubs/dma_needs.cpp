// Weak stand-ins for the neighbours of the root counters and the DMA controller: inert devices
// (no data, always ready to accept, no events) so the controller links before its owners land.
// The clock, the memory bus, the interrupt controller (rt_core), the code guards (rt_cpu), the
// GPU queue (rt_gpu), the MDEC (rt_mdec), the CD-ROM (rt_cdrom) and the SPU (rt_spu) are real; names
// another stand-in file already defines are left to it.
#include "runtime/stubs/dma_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB uint32_t interrupts_get_i_stat() { return 0; }

KESTRIVEL_STUB uint32_t dsm_flags() { return 0; }

KESTRIVEL_STUB void gpu_ws_begin_linked_list() {}
KESTRIVEL_STUB void gpu_ws_end_linked_list() {}
KESTRIVEL_STUB void gpu_ws_prepass_linked_list(uint32_t) {}
KESTRIVEL_STUB void gpu_ws_restore_linked_list_rank(int32_t) {}
KESTRIVEL_STUB void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
KESTRIVEL_STUB void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}


KESTRIVEL_STUB uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    return address & g_psx_ram_mask & 0x7FFFFF;
}
KESTRIVEL_STUB int psx_mod_gpu_dma_memory_contains(uint32_t, uint32_t) { return 0; }
KESTRIVEL_STUB const uint8_t* psx_mod_gpu_dma_read_view(uint32_t, uint32_t) { return nullptr; }
KESTRIVEL_STUB int psx_mod_host_output_scope() { return 0; }
