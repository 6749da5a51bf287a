// The software renderer backend (SW_BACKEND). Other renderers call some of these directly to
// keep their CPU copy of VRAM current.
#pragma once

#include <cstdint>

#include "psx/gpu_renderer.h"

void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
int sw_set_faithful_authority(int on);
int sw_faithful_authority();
int sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void sw_set_perspective_triangle(int enable, float q0, float q1, float q2);
uint32_t sw_perspective_triangle_count();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_on_draw, int check_before_draw);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_dither(int enabled);  // GP0(E1h) bit 9
// The player's dithering choice, kept here for every renderer (gr_set_dithering_mode).
void sw_set_dithering_mode(int mode);
int sw_dithering_mode();
// The software renderer's CLUT cache (psx/gpu_clut_cache.h has the rule); GP0(01h), GP1(01h), a
// GPU reset empty it; a save state keeps it (sw_clut_cache_state, as the backend slot's).
void sw_clut_cache_invalidate();
void sw_clut_cache_state(GpuClutCacheState* state, int restore);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
void sw_fill_rect(int x, int y, int w, int h, uint16_t value);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);

int sw_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
// 16-bit VRAM pixel to opaque 0xAARRGGBB (5-bit channels widened as c << 3 | c >> 2).
uint32_t sw_pixel_to_argb(uint16_t p);

// Drawing operations of the software table.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 24-bit colours
// Flat rectangles drawn and skipped as repeats, in that order, into out[0..1].
void sw_flat_rect_repeat_stats(uint64_t* out);

// Bit-exact reference path and its texture cache model.
int sw_draw_source_triangle(const int32_t x[3], const int32_t y[3], const uint32_t colour[3], int gouraud, int dither,
                            int interlace, int skip_parity, const SourceTextureInfo* tex, uint32_t* cost);
int sw_draw_source_block(const SourceBlockRequest* request, uint32_t* cost);
void sw_source_texture_control(int event, uint32_t value);
// The backdrop stretch of the last presented wide frame: primitives drawn into the wide surface and
// how many of them were stretched.
void sw_backdrop_gate_counts(uint32_t* applied, uint32_t* prims);
// The reference texture cache model's bytes in the GPU's state section; read answers 1 when the
// bytes were accepted (and applied when apply is set).
uint32_t sw_source_texture_snapshot_bytes();
void sw_source_texture_snapshot_write(void* out);
int sw_source_texture_snapshot_read(const void* data, uint32_t size, int apply);
