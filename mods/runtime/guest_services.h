// Services plugins use on the guest beyond plain memory access: calling guest functions, writing
// RAM as a DMA or host store would, completing CD reads from their own data, private SPU voices
// and sample uploads, and PsyQ-style VRAM image uploads. Every call that changes guest-visible
// state refuses (0, nothing touched) inside a host-output hook of a netplay session.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {
// The guest's v0 after calling function with a0..a3 and ra = return address; every register,
// pc, hi and lo are as they were afterwards.
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
// The same without charging its guest cycles while they stay within the budget; charged is 1 when
// the call overran and its cycles stay charged. A call inside another uncharged one runs charged.
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged,
                                              uint64_t* counted);

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t length, int32_t history_tag);
// Host stores of length bytes; refused unless the whole range lies in main RAM.
int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t length);

// Completes the pending CD read at lba from count sectors of 2,048 bytes of user data.
int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, int32_t lba, int32_t count);
int psx_mod_resident_cd_sector(int32_t lba, const uint8_t* data);

int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t size);
uint32_t psx_mod_spu_sample_bank_epoch();
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank);
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const int16_t* parameters, uint32_t loop_mode);
void psx_mod_spu_private_voice_stop(uint32_t voice_mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right);
uint32_t psx_mod_spu_private_voice_active();
// Uploads count bytes from guest memory to SPU RAM at spu_address as a DMA write would.
int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t count, int stop_afterwards);

// Uploads a w x h image of 16-bit pixels from guest memory to VRAM at (x, y) through GP0.
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source);
}
