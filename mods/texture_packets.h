// Texture banks and texture packets registered by mods, as the GP0 polygon commands ask them.
#pragma once

#include <cstdint>

// The texture bank of the packet at this guest address, 0 when none.
int mod_texture_packet_bank(uint32_t guest_addr, const uint32_t* words, int word_count);
// 1 with precise weights and coordinates for the packet, else 0.
int mod_texture_packet_precision(uint32_t guest_addr, float weights[3], float coordinates[6]);
