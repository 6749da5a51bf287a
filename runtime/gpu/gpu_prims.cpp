// Executors of the GP0 drawing commands. Polygons, lines and rectangles are assembled and
// counted but not yet handed to the renderer.
#include "runtime/gpu/gpu_prims.h"

void gp0_draw_polygon(uint8_t) {}
void gp0_draw_line_or_rect(uint8_t) {}
