// The flat interface compiled-in plugins use on the emulated machine: guest memory, code patches,
// the two mod arenas, widescreen and HUD hints, and the displayed picture's size. Memory calls
// obey the netplay rules of the hook dispatcher: inside a host-output hook of a netplay session
// reads only peek and writes are dropped, and a "host_output" plugin never writes in a session.
#pragma once

#include <cstdint>

extern "C" {
uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// The word is stored and its 4 KiB page marked as code written at run time.
void psx_mod_write_code_word(uint32_t address, uint32_t value);
// Zeroed guest memory from the mod arena (0x9F000000 on) or the GPU-DMA arena (0x80800000 on);
// 0 when full, for bad arguments, and inside a host-output hook of a netplay session.
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

int psx_mod_widescreen_x_margin();
int psx_mod_widescreen_view_x_margin();
void psx_mod_set_widescreen_view_anchor(int on, int anchor);
int psx_mod_tag_hud_primitive(uint32_t packet, int side);
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor);
int psx_mod_set_gte_sxy_tracking(int on);
int psx_mod_gte_sxy_recent(int x, int y);
void psx_mod_tag_screen_mask_quad(uint32_t packet);
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int side);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, float scale);
int psx_mod_tag_world_primitive(uint32_t packet, int flag);
void psx_mod_tag_feedback_rect(uint32_t packet);
void psx_mod_set_adaptive_backdrop_preload(int on);

// The visible size of the displayed picture.
int psx_mod_display_width();
int psx_mod_display_height();
}
