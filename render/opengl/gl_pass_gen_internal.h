// In-between generations shared by the pass transaction and the present path.
#pragma once

#include <cstdint>

#include "render/opengl/gl_internal.h"

// Pass begin: opens a generation or joins the write slot; 0 with reason set refuses the pass.
int pass_gen_begin(int open_generation, int period, int x, int y, int w, int h, const char** reason,
                   const char** resource, int* capture_w, int* capture_h);
// Pass end: captures the pass picture into the write slot at its phase.
void pass_gen_end(uint32_t alpha_q16, int ok);
// The present path captured a new guest frame at this crop and display origin.
void pass_gen_on_flip(int sx, int sy, int w, int h, int scale, int source_path, int display_x, int display_y);
// A new present interval starts: promotes the chosen generation.
void pass_gen_on_interval(double start, double length);
// 1 when an in-between picture was presented for the slot at tick now.
int pass_gen_present(double now);
// Forgets every generation (blending was reset).
void pass_gen_reset();
// The textures went with the context.
void pass_gen_forget_context();
