// The GPU-DMA arena as the DMA list walkers, the GP0 packet keys and the mod services see it.
#pragma once

#include <cstdint>

#include "psx/memory.h"

// Zeroed bytes from the 1 MiB mod arena (guest 0x9F000000 on) or the 8 MiB GPU-DMA arena (guest
// 0x80800000 on); 0 for a zero length, an alignment that is not a power of two up to 4096, or
// when the arena is full. Nothing is freed before a session reset.
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
// Host write of draw data into the used GPU-DMA arena; 0 inside a host-output scope or outside it.
int psx_mod_write_gpu_draw_memory(uint32_t address, const void* bytes, uint32_t length);
// Flag 0 keeps the arenas; nonzero empties and zeroes both (refused, 0, during a render pass).
int psx_mod_memory_begin_session(int reset);
int psx_mod_memory_reset_session();

// The GPU-DMA arena's used bytes (set by its allocator; past 8 MiB nothing counts as inside).
extern uint32_t g_core_mod_gpu_dma_memory_used;

// The word address (AND 0xFFFFFC) of a 24-bit DMA address inside the used GPU-DMA arena with 4
// bytes to spare, else the address folded into RAM. Inline: the GPU list walk asks it per word.
inline uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    const uint32_t word = address & 0xFFFFFCu;
    const uint32_t used = g_core_mod_gpu_dma_memory_used;
    if (used <= 0x800000u && word >= 0x00800000u && uint64_t(word - 0x00800000u) + 4 <= used) return word;
    return address & g_psx_ram_mask & 0x7FFFFFu;
}
// The same with AND 0x1FFFFFFC: the key under which GPU packets are tagged.
uint32_t psx_gpu_packet_key(uint32_t guest_addr);
// 1 when [physical, + length) lies inside the used GPU-DMA arena; 0 for a zero length.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
// 1 when a GPU linked list's 24-bit link ends the list: past RAM (bit 23), outside the used arena.
int psx_mod_gpu_dma_link_ends(uint32_t link);
// Host pointer to that range under the same condition, else null.
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length);

// The arenas' state section: version 1, marker 0x00800000, the used bytes A and G of the mod and
// GPU-DMA arenas, then those bytes; 0 bytes when both arenas are empty. Validate and read refuse
// a section whose fill levels differ from the live arenas (the used sizes are never restored).
uint32_t psx_mod_memory_snapshot_bytes();
void psx_mod_memory_snapshot_write(uint8_t* buffer);
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t size);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t size);
// Cookie of the two fill levels (0 when both arenas are empty), a term of a machine state's layout
// cookie.
uint32_t psx_mod_memory_layout_cookie();
