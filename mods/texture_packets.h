// Texture packet memory: blocks of the mod GPU-DMA arena where plugins build shaded textured
// triangles (GP0 0x34-0x37) tagged with a bank number in the top bytes of words 3 and 6, each
// optionally followed by a precision trailer ("1PTH", three weights in (0, 1], six positions in
// [-2048, 2048]).
#pragma once

#include <cstdint>

// Records a block handed out (at most 16); 0 when the table is full.
int mod_texture_packet_add_block(uint32_t physical, uint32_t length);
int mod_texture_packet_block_count();
// How trailers are read (the mods' guest word read); null: no trailer is ever found.
void mod_texture_packets_set_reader(uint32_t (*read_word)(uint32_t address));

// The texture bank of the packet at this guest address, 0 when none.
int mod_texture_packet_bank(uint32_t guest_addr, const uint32_t* words, int word_count);
// 1 with precise weights and coordinates for the packet, else 0.
int mod_texture_packet_precision(uint32_t guest_addr, float weights[3], float coordinates[6]);
