// The device table (see psx/device_table.h) and its null devices.
#include "psx/device_table.h"

namespace {

// The largest 32-bit count, meaning that no event is coming. In a minimum over several devices it
// never wins against a real deadline, whereas 0 would read as an event due now.
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;

// Ignores its argument: whatever mask is passed, a null device has no interrupt to raise.
uint32_t no_event_masked(uint32_t) { return kNoEvent; }
uint32_t no_event() { return kNoEvent; }
void idle(uint32_t) {}
void nothing() {}
uint32_t reads_zero(uint32_t) { return 0; }
uint32_t zero() { return 0; }
void drop(uint32_t, uint32_t) {}
void drop_masked(uint32_t, uint32_t, uint32_t) {}
uint16_t reads_zero_16(uint32_t) { return 0; }
void drop_16(uint32_t, uint16_t) {}
int inactive() { return 0; }
// Returns 0 and leaves the output pointer unwritten, so a caller must test the result before it
// reads the value.
int cannot_tell(uint32_t, uint32_t, uint32_t*) { return 0; }
int cannot_tell_now(uint32_t, uint32_t*) { return 0; }
void no_raster_event(void*, uint64_t, uint32_t, uint32_t) {}
void no_raster_finish(uint64_t) {}
uint16_t zero_16() { return 0; }

constexpr PsxDevices kNullDevices = {
    .sio_cycles_to_irq = no_event_masked,
    .sio_advance = idle,
    .cdrom_cycles_to_irq = no_event_masked,
    .cdrom_advance = idle,
    .cdrom_load_in_progress = inactive,
    .source_gpu_runtime_cycles_to_event = no_event,
    .source_gpu_runtime_advance = nothing,
    .gpu_queue_cycles_to_event = no_event,
    .gpu_queue_service = nothing,
    .dma_cycles_to_internal_event = no_event,
    .dma_advance = idle,
    .dma_walk_alone = inactive,
    .dma_walk_cycle = inactive,
    .dma_walk_node_cycle = inactive,
    .dma_walk_waits_alone = inactive,
    .dma_walk_delay_after_room = inactive,
    .dma_walk_empty_nodes_ahead = reads_zero,
    .timers_cycles_to_irq = no_event_masked,
    .timers_advance = idle,
    .timers_source_raster_enabled = inactive,
    .timers_source_raster_event = no_raster_event,
    .timers_source_raster_finish = no_raster_finish,
    .dma_cycles_to_irq = no_event_masked,
    .dma_cycles_to_deliverable_irq = no_event_masked,
    .sio_read = reads_zero,
    .sio_write = drop,
    .sio_tick = idle,
    .dma_read = reads_zero,
    .dma_read_ahead = cannot_tell_now,
    .dma_write = drop,
    .dma_write_masked = drop_masked,
    .timers_read = reads_zero,
    .timers_read_ahead = cannot_tell,
    .timers_write = drop,
    .cdrom_read = reads_zero,
    .cdrom_write = drop,
    .gpu_read_gpuread = zero,
    .gpu_read_gpustat = zero,
    .gpu_status_follows_device_time = inactive,
    .gpu_status_cycles_to_change = no_event,
    .gpu_draw_cycles_to_change = no_event,
    .gpu_set_gp0_source = idle,
    .gpu_write_gp0 = idle,
    .gpu_write_gp1 = idle,
    .mdec_read = reads_zero,
    .mdec_write = drop,
    .spu_read = reads_zero_16,
    .spu_write = drop_16,
    .sio_card_handoff_on_imask = drop,
    .sio_get_seq = zero,
    .sio_card_protocol_active = inactive,
    .dma_cdrom_transfer_active = zero,
    .gpu_vblank_tick = nothing,
    .gpu_vblank_flush_present = nothing,
    .gpu_vblank_present_pending = inactive,
    .gpu_vblank_clear_deferred_present = nothing,
    .spu_ctrl_read = zero_16,
    .dma_control_word = reads_zero,
};

}  // namespace

// Filled in at compile time, so a device call made before any device is installed reaches a null
// device, not a null pointer.
PsxDevices g_psx_devices = kNullDevices;

// Returns a copy, so changing it does not touch the live table.
PsxDevices psx_null_devices() { return kNullDevices; }
