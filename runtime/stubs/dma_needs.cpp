// Weak stand-ins for the neighbours of the root counters and the DMA controller: inert devices
// (no data, always ready to accept, no events) so the controller links before its owners land.
// Names that another stand-in file of this folder already defines (the clock, the bus's word
// access, psx_irq_raise, the GP0 port, the event ring, psx_fatal_halt ...) are left to it.
#include "runtime/stubs/dma_needs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/stub.h"

KESTRIVEL_STUB uint64_t g_psx_cycle_fast_limit = 0;
KESTRIVEL_STUB uint32_t g_psx_guest_time_frozen = 0;
KESTRIVEL_STUB void psx_devices_service_to_now() {}
KESTRIVEL_STUB void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }

KESTRIVEL_STUB uint64_t g_io_openbus_reads = 0;
KESTRIVEL_STUB uint64_t g_io_openbus_writes = 0;
KESTRIVEL_STUB uint8_t* memory_get_ram_ptr() { return g_psx_ram; }
KESTRIVEL_STUB void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}

KESTRIVEL_STUB uint32_t interrupts_get_i_stat() { return 0; }
KESTRIVEL_STUB uint32_t g_psx_hblank_cycles = 2146;

KESTRIVEL_STUB uint32_t dsm_flags() { return 0; }

KESTRIVEL_STUB int gpu_queue_has_space() { return 1; }
KESTRIVEL_STUB void gpu_set_gp0_linked_list_node(uint32_t, int) {}

KESTRIVEL_STUB void gpu_ws_begin_linked_list() {}
KESTRIVEL_STUB void gpu_ws_end_linked_list() {}
KESTRIVEL_STUB void gpu_ws_prepass_linked_list(uint32_t) {}
KESTRIVEL_STUB void gpu_ws_restore_linked_list_rank(int32_t) {}
KESTRIVEL_STUB void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
KESTRIVEL_STUB void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}

KESTRIVEL_STUB uint32_t cdrom_dma_read() { return 0; }
KESTRIVEL_STUB int cdrom_dma_ready() { return 0; }
KESTRIVEL_STUB uint32_t cdrom_dma_sector_word_count() { return 512; }
KESTRIVEL_STUB int32_t cdrom_get_setloc_lba() { return -1; }

KESTRIVEL_STUB int mdec_source_active() { return 0; }
KESTRIVEL_STUB void mdec_dma_write_word(uint32_t) {}
KESTRIVEL_STUB uint32_t mdec_dma_write_words(const uint32_t*, uint32_t count) { return count; }
KESTRIVEL_STUB uint32_t mdec_dma_read_word() { return 0; }
KESTRIVEL_STUB int mdec_dma_write_ready() { return 1; }
KESTRIVEL_STUB int mdec_dma_read_ready() { return 0; }
KESTRIVEL_STUB void mdec_debug_dma_in_start(uint32_t) {}
KESTRIVEL_STUB void mdec_debug_dma_out_start(uint32_t) {}
KESTRIVEL_STUB void mdec_debug_dma_in_end(uint32_t, uint32_t) {}
KESTRIVEL_STUB void mdec_debug_dma_out_end(uint32_t, uint32_t) {}
KESTRIVEL_STUB void spu_dma_write(uint32_t) {}
KESTRIVEL_STUB uint32_t spu_dma_read() { return 0; }
KESTRIVEL_STUB void audio_trace_event(uint32_t, uint32_t, uint32_t) {}

KESTRIVEL_STUB void overlay_capture_before_dma(uint32_t, uint32_t) {}
KESTRIVEL_STUB void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

KESTRIVEL_STUB uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    return address & g_psx_ram_mask & 0x7FFFFF;
}
KESTRIVEL_STUB int psx_mod_gpu_dma_memory_contains(uint32_t, uint32_t) { return 0; }
KESTRIVEL_STUB const uint8_t* psx_mod_gpu_dma_read_view(uint32_t, uint32_t) { return nullptr; }
KESTRIVEL_STUB int psx_mod_host_output_scope() { return 0; }
