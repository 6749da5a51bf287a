// Wide surfaces of the software backend (drawing beyond the 4:3 frame buffer).
#pragma once

#include <cstdint>

void sw_wide_configure(int width, int margin);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* sw_wide_set_target(int fb_base_x);
void sw_wide_disable_target();
void sw_wide_clear(int fb_base_x, int first_row, int rows, uint16_t colour);
void sw_wide_clear_margins(int fb_base_x, int first_row, int rows, uint16_t colour, int sides);
int sw_render_wide_display(uint32_t* out, int stride_bytes, int fb_base_x, int first_row, int rows);
int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int fb_base_x);
void sw_wide_feedback_rect(int src_fb_base_x, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                           int raw, int blend);
// Draws a 16 x 16 texel tile into the current wide surface, in a band of 240 rows from top; sets
// modulation, raw and blending, which stay set.
void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       uint32_t colour, int blend_on, int blend_mode, int raw);
int sw_wide_width();
