// State of the software backend shared by its files.
#pragma once

#include <cstdint>

extern uint16_t* g_vram;
extern uint32_t g_write_serial;
extern int g_scale;
extern uint16_t* g_hr;
extern int g_hr_w, g_hr_h;
extern int g_faithful_authority;
extern int g_texture_filter_req, g_texture_filter;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern uint32_t g_perspective_triangles;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;  // the modulation colour's 8-bit channels (128 = unchanged)
extern int g_dither_bit;                   // GP0(E1h) bit 9
extern int g_raw_texture;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_wide_w, g_wide_off;
extern uint16_t* g_wide_surf[4];
extern int g_wide_base[4];
extern uint16_t* g_wide_cur;
extern int g_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;

// Test seam: replaces the allocator of the scaled buffer (nullptr restores calloc).
extern void* (*sw_scaled_alloc)(size_t count, size_t size);

// Frees every wide surface and clears the current target.
void sw_wide_release_all();

// Blend of destination b and source f by the current mode; bit 15 of the result is clear.
uint16_t sw_blend(uint16_t b, uint16_t f);

// Backdrop stretch of an x coordinate over the current wide surface (rounded half away from zero).
int sw_stretch_x(int x);
// Counts a primitive drawn into the wide surface, stretched as a backdrop or not.
void sw_bdg_note(bool stretched);
// The present publishes what the frame drew (sw_backdrop_gate_counts) and starts counting anew.
void sw_bdg_publish();
