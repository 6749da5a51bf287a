// The devices the core brings up to the current cycle, decodes the I/O window for and asks about
// their next event. The core owns the table and never links the devices; the machine bring-up
// fills it (psx/machine.h). Until then every entry is a null device: no events, reads 0, stores
// are dropped.
#pragma once

#include <cstdint>

#include "psx/gpu.h"

struct PsxDevices {
    // ---- catch-up, in this order: SIO, CD-ROM, reference GPU model, GPU command queue, DMA, root
    // counters (then the core's own interrupts and VBlank, and the SPU sample events) ----
    uint32_t (*sio_cycles_to_irq)(uint32_t i_mask);
    void (*sio_advance)(uint32_t cycles);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t mask);
    void (*cdrom_advance)(uint32_t elapsed);
    // 1 while the CD-ROM delivers a load the game waits for.
    int (*cdrom_load_in_progress)();
    uint32_t (*source_gpu_runtime_cycles_to_event)();
    void (*source_gpu_runtime_advance)();
    uint32_t (*gpu_queue_cycles_to_event)();
    void (*gpu_queue_service)();
    uint32_t (*dma_cycles_to_internal_event)();
    void (*dma_advance)(uint32_t cycles);
    // 1 while a GPU list walk is the only transfer that moves and no DMA model serves the channels.
    int (*dma_walk_alone)();
    // One cycle of such a walk, the clock at its end; 1 while it stays alone and due next cycle, 2
    // when besides the next cycle's step is settled: a header, or a word of the node with room in the
    // GPU's queue (dma_walk_node_cycle).
    int (*dma_walk_cycle)();
    // The cycle after an answer of 2, only the GPU queue's service between; answers as dma_walk_cycle.
    int (*dma_walk_node_cycle)();
    // 1 while such a walk waits for the GPU's queue and the DMA moves nothing before its event.
    int (*dma_walk_waits_alone)();
    // The cycles such a walk moves nothing after its room comes (0: a word at once, or no such wait).
    int (*dma_walk_delay_after_room)();
    // While such a walk's next step reads a header: how many nodes from there on (at most `most`)
    // are empty and link on.
    uint32_t (*dma_walk_empty_nodes_ahead)(uint32_t most);
    uint32_t (*timers_cycles_to_irq)(uint32_t mask);
    void (*timers_advance)(uint32_t cycles);
    // The reference timers' raster input: whether they take it, one event (kind 1 HBlank begin,
    // 2 VBlank level) at a guest cycle, and the end of a raster walk.
    int (*timers_source_raster_enabled)();
    void (*timers_source_raster_event)(void* context, uint64_t clock, uint32_t kind, uint32_t level);
    void (*timers_source_raster_finish)(uint64_t clock);

    // ---- interrupt prediction ----
    uint32_t (*dma_cycles_to_irq)(uint32_t mask);
    uint32_t (*dma_cycles_to_deliverable_irq)(uint32_t mask);

    // ---- registers of the I/O window ----
    uint32_t (*sio_read)(uint32_t addr);
    void (*sio_write)(uint32_t addr, uint32_t value);
    void (*sio_tick)(uint32_t cycles);
    uint32_t (*dma_read)(uint32_t addr);
    int (*dma_read_ahead)(uint32_t addr, uint32_t* value);
    void (*dma_write)(uint32_t addr, uint32_t value);
    void (*dma_write_masked)(uint32_t addr, uint32_t value, uint32_t mask);
    uint32_t (*timers_read)(uint32_t address);
    int (*timers_read_ahead)(uint32_t address, uint32_t cycles, uint32_t* value);
    void (*timers_write)(uint32_t address, uint32_t value);
    uint32_t (*cdrom_read)(uint32_t address);
    void (*cdrom_write)(uint32_t address, uint32_t value);
    uint32_t (*gpu_read_gpuread)();
    uint32_t (*gpu_read_gpustat)();
    int (*gpu_status_follows_device_time)();
    uint32_t (*gpu_status_cycles_to_change)();
    uint32_t (*gpu_draw_cycles_to_change)();
    void (*gpu_set_gp0_source)(uint32_t guest_addr);
    void (*gpu_write_gp0)(uint32_t word);
    void (*gpu_write_gp1)(uint32_t word);
    uint32_t (*mdec_read)(uint32_t phys_addr);
    void (*mdec_write)(uint32_t phys_addr, uint32_t value);
    uint16_t (*spu_read)(uint32_t address);
    void (*spu_write)(uint32_t address, uint16_t value);

    // ---- what the interrupt controller, the VBlank and the SPU sample events ask ----
    void (*sio_card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
    uint32_t (*sio_get_seq)();
    int (*sio_card_protocol_active)();
    uint32_t (*dma_cdrom_transfer_active)();
    void (*gpu_vblank_tick)();
    void (*gpu_vblank_flush_present)();
    int (*gpu_vblank_present_pending)();
    void (*gpu_vblank_clear_deferred_present)();
    uint16_t (*spu_ctrl_read)();

    // ---- what the poll pass asks ----
    // A channel's control word as a load would read it now, counting no read.
    uint32_t (*dma_control_word)(uint32_t addr);
};

extern PsxDevices g_psx_devices;

// The null devices the table starts with.
PsxDevices psx_null_devices();
