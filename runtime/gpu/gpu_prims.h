// Executors of the GP0 drawing commands 0x20-0x7F and their preparation steps.
#pragma once

#include <cstdint>

void gp0_draw_polygon(uint8_t op);
void gp0_draw_line_or_rect(uint8_t op);
void gp0_exec_mono_quad();
void gp0_exec_textured_quad();
void gp0_exec_textured_rect();

// Preparation shared by the executors.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b);
void setup_textured_draw(uint32_t colour24, int semi, int raw);
void prepare_texture_triangle(int i0, int i1, int i2);
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys);

// Draw-area pre-tests (inclusive edges) on the draw area as drawn, widened into the native-wide
// margins when widescreen says so.
int draw_area_out_rect(int x, int y, int w, int h);
int draw_area_out_bbox(const int* xs, const int* ys, int n);
void draw_area_host_x_bounds(int* left, int* right);

// A textured rectangle of w x h texels from (u, v) drawn over W x H pixels at (x, y), its texels
// running backwards where GP0(E1h) bits 12 and 13 ask.
void gpu_draw_rect_texels(int x, int y, int W, int H, int u, int v, int w, int h, uint16_t clut_x, uint16_t clut_y,
                          uint16_t page);
// A flat line: dithered (GP0(E1h) bit 9) it reaches the backends as a shaded line of one 24-bit
// colour, whose 8-bit channels the dither needs.
void gpu_draw_flat_line(int x0, int y0, int x1, int y1, uint32_t colour_word);

// The current texture page word from the GPU state.
uint16_t gpu_current_texpage();
// Stores bits 0-8 and 11 of a texture page attribute into the GPU state.
void gpu_store_texpage(uint32_t page);
// The displayed height as the display information reports it, 240 when it reports 0.
int gpu_prims_display_height();
// The aspect-mode squeeze of an X about an anchor (halves away from zero) and of a width (at least 1).
int rounded_scale(int p, int a);
int scaled_width(int width);
