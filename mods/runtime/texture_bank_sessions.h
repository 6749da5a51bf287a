// Texture packet memory for plugins and the texture banks' session resets.
#pragma once

#include <cstdint>

// A block of at least 40 bytes of the GPU-DMA arena for tagged packets (at most 16 blocks); 0
// when refused.
extern "C" uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);
// Clear 0 keeps everything (1); otherwise drops every bank and block, the resolver and batching;
// 0 while the resolver or a function replacement runs.
int mod_texture_banks_begin_session(int clear);
int mod_texture_banks_reset_session();
