// Scripted neighbours for the root counter and DMA tests, recording what the devices were given.
// The tests link the device's own objects and no library that defines these names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psx/interrupts.h"

struct DmaFake {
    std::vector<uint32_t> irq_lines;  // every psx_irq_raise line, in order
    uint32_t i_stat = 0;
    std::vector<uint32_t> gp0_words;
    std::vector<uint32_t> gp0_sources;
    std::vector<uint32_t> ll_nodes;
    int gpu_queue_space = 1;
    uint32_t gpu_queue_event = 0xFFFFFFFFu;
    int64_t gpu_queue_capacity = -1;  // words accepted before the queue reports full; <0 unlimited
    uint32_t gpuread_next = 0x1000;
    std::vector<uint32_t> cd_fifo;
    size_t cd_pos = 0;
    uint32_t cd_sector_words = 512;
    int32_t cd_setloc_lba = 100;
    std::vector<uint32_t> spu_words;
    std::vector<uint32_t> mdec_in;
    size_t mdec_in_capacity = SIZE_MAX;  // the MDEC stops accepting input beyond this
    std::vector<uint32_t> mdec_out;
    size_t mdec_out_pos = 0;
    int mdec_drained = 0;  // mdec_dma_read_drained: nothing more will be decoded
    std::vector<std::pair<uint32_t, uint32_t>> dirty_marks;
    std::vector<std::pair<uint32_t, uint32_t>> capture_before;
    std::vector<std::pair<uint32_t, uint32_t>> capture_on;
    std::vector<uint32_t> events;  // event ring kinds
    int ws_begins = 0;
    uint32_t bus_word_reads = 0;  // psx_read_word calls
    // The reference DMA model's partners.
    uint64_t mdec_advanced = 0;         // cycles given to mdec_source_advance
    int gpu_ll_ready = 1;               // gpu_dma_source_ll_ready
    uint32_t vram_upload_words = 0;     // gpu_dma_vram_upload_words
    std::vector<int32_t> mdec_offsets;  // offsets mdec_source_dma_read hands out, in turn
    int ws_ends = 0;
    // The GPU's side of a block DMA's FIFO: an image upload runs, and the scanout starves the GPU.
    int image_words = 0;
    int scanout_starves = 0;
    // psx_devices_service_to_now runs this (tests install a tiny scheduler).
    void (*service)() = nullptr;
};

DmaFake& fake();
// Clears the fake, guest RAM and the clock.
// Whether the picture is in HBlank and VBlank (one answer for both), for the counters' sync modes.
extern bool g_fake_in_blank;
extern uint32_t g_fake_cycles_since_vblank;  // where in the frame the counters step from
void fake_reset();
size_t fake_irq_count(uint32_t line);
void ram_put(uint32_t address, uint32_t value);
uint32_t ram_get(uint32_t address);
