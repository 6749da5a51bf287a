// The real devices in the core's device table.
#include "psx/cdrom.h"
#include "psx/device_table.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/machine.h"
#include "psx/mdec.h"
#include "psx/source_gpu_runtime.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"

// Fills the global table g_psx_devices with the functions of the real devices, so that callers
// going through the table reach SIO, CD-ROM, GPU, DMA, timers, MDEC and SPU. Nothing is called
// here: only function addresses are stored, so no device has to be initialised first, and a second
// run gives the same table. The bring-up runs it ahead of memory_init and the device init calls,
// so the entries are in place before any of them runs.
void psx_machine_connect_devices() {
    // A reference, not a copy, so the assignments change the global table itself. An entry not
    // assigned here keeps what it held.
    PsxDevices& d = g_psx_devices;
    d.sio_cycles_to_irq = sio_cycles_to_irq;
    d.sio_advance = sio_advance;
    d.cdrom_cycles_to_irq = cdrom_cycles_to_irq;
    d.cdrom_advance = cdrom_advance;
    d.cdrom_load_in_progress = cdrom_load_in_progress;
    // The one entry whose function has another name: a search for the field name does not lead to
    // source_gpu_runtime_cycles_to_device_event.
    d.source_gpu_runtime_cycles_to_event = source_gpu_runtime_cycles_to_device_event;
    d.source_gpu_runtime_advance = source_gpu_runtime_advance;
    d.gpu_queue_cycles_to_event = gpu_queue_cycles_to_event;
    d.gpu_queue_service = gpu_queue_service;
    // DMA has three separate timing entries: this one, dma_cycles_to_irq and
    // dma_cycles_to_deliverable_irq. Where entries share a signature the compiler accepts a
    // swapped pair, so match them by name.
    d.dma_cycles_to_internal_event = dma_cycles_to_internal_event;
    d.dma_advance = dma_advance;
    d.dma_walk_alone = dma_walk_alone;
    d.dma_walk_cycle = dma_walk_cycle;
    d.dma_walk_node_cycle = dma_walk_node_cycle;
    d.dma_walk_waits_alone = dma_walk_waits_alone;
    d.dma_walk_delay_after_room = dma_walk_delay_after_room;
    d.dma_walk_empty_nodes_ahead = dma_walk_empty_nodes_ahead;
    d.timers_cycles_to_irq = timers_cycles_to_irq;
    d.timers_advance = timers_advance;
    d.timers_source_raster_enabled = timers_source_raster_enabled;
    d.timers_source_raster_event = timers_source_raster_event;
    d.timers_source_raster_finish = timers_source_raster_finish;
    d.dma_cycles_to_irq = dma_cycles_to_irq;
    d.dma_cycles_to_deliverable_irq = dma_cycles_to_deliverable_irq;
    d.sio_read = sio_read;
    d.sio_write = sio_write;
    d.sio_tick = sio_tick;
    d.dma_read = dma_read;
    d.dma_read_ahead = dma_read_ahead;
    d.dma_control_word = dma_control_word;
    d.dma_write = dma_write;
    d.dma_write_masked = dma_write_masked;
    d.timers_read = timers_read;
    d.timers_read_ahead = timers_read_ahead;
    d.timers_write = timers_write;
    d.cdrom_read = cdrom_read;
    d.cdrom_write = cdrom_write;
    d.gpu_read_gpuread = gpu_read_gpuread;
    d.gpu_read_gpustat = gpu_read_gpustat;
    d.gpu_status_follows_device_time = gpu_status_follows_device_time;
    d.gpu_status_cycles_to_change = gpu_status_cycles_to_change;
    d.gpu_draw_cycles_to_change = gpu_draw_cycles_to_change;
    d.gpu_set_gp0_source = gpu_set_gp0_source;
    d.gpu_write_gp0 = gpu_write_gp0;
    d.gpu_write_gp1 = gpu_write_gp1;
    d.mdec_read = mdec_read;
    d.mdec_write = mdec_write;
    d.spu_read = spu_read;
    d.spu_write = spu_write;
    d.sio_card_handoff_on_imask = sio_card_handoff_on_imask;
    d.sio_get_seq = sio_get_seq;
    d.sio_card_protocol_active = sio_card_protocol_active;
    d.dma_cdrom_transfer_active = dma_cdrom_transfer_active;
    d.gpu_vblank_tick = gpu_vblank_tick;
    d.gpu_vblank_flush_present = gpu_vblank_flush_present;
    d.gpu_vblank_present_pending = gpu_vblank_present_pending;
    d.gpu_vblank_clear_deferred_present = gpu_vblank_clear_deferred_present;
    d.spu_ctrl_read = spu_ctrl_read;
}
