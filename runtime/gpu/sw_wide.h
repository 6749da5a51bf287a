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
