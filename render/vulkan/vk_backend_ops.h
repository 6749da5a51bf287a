// The Vulkan backend's operations, in the order of the backend table's slots.
#pragma once

#include <cstdint>

#include "psx/gpu_renderer.h"

// Keeps the pointer rather than a copy, so the VRAM array must stay valid while the backend is in
// use. Also empties the CLUT cache.
void vkb_init(uint16_t* vram);
void vkb_set_scale(int scale);
int vkb_scale();
// Any non-zero value turns filtering on. Returns the resulting setting as 0 or 1.
int vkb_set_texture_filter(int on);
int vkb_texture_filter();
// Only the low two bits of mode count, so 5 acts as 1.
void vkb_set_semi_transparency(int enabled, int mode);
void vkb_set_mask_bits(int set, int check);
void vkb_set_texture_window(uint32_t word);
void vkb_set_color_modulation(int r, int g, int b, int raw);
// Positions are 16.16 fixed point and are ignored when enable is 0.
void vkb_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Takes effect only if all three w values are above 0.
void vkb_set_perspective_triangle(int enable, float w0, float w1, float w2);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int vkb_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, uint16_t pixel);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels);
// Saving the CLUT cache's state reads its entries through this call, one row high, before any
// saved copy replaces them.
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
// The area is inclusive of nothing but what is passed: the four values are stored as given,
// without clamping or ordering. A real change flushes pending batches, so frequent switching costs
// draw calls.
void vkb_set_draw_area(int x1, int y1, int x2, int y2);
// Any of the pointers may be null, and that value is then skipped.
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
// Accepted but without effect here; neither value is stored.
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int width, int margin);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* vkb_wide_set_target(int base);
void vkb_wide_disable_target();
void vkb_wide_clear(int base, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
int vkb_render_wide_display(uint32_t* out, int stride_bytes, int base, int y, int h);
int vkb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base);
// Sets the cached size to 0, after which VRAM writes have no entries to preserve until the cache
// is loaded again.
void vkb_clut_cache_clear();
// Restoring puts the entries in the CLUT cache's own image.
void vkb_clut_cache_state(GpuClutCacheState* state, int restore);
