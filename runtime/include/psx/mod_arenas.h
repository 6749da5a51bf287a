// The GPU-DMA arena as the DMA list walkers, the GP0 packet keys and the mod services see it.
#pragma once

#include <cstdint>

// The word address (AND 0xFFFFFC) of a 24-bit DMA address inside the used GPU-DMA arena with 4
// bytes to spare, else the address folded into RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
// The same with AND 0x1FFFFFFC: the key under which GPU packets are tagged.
uint32_t psx_gpu_packet_key(uint32_t guest_addr);
// 1 when [physical, + length) lies inside the used GPU-DMA arena; 0 for a zero length.
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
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
