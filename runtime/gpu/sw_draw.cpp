// Drawing operations of the software backend. The rasterizer is not in place yet: primitives
// are accepted and dropped, apart from consuming the pending per-triangle data.
#include "psx/gpu_sw_renderer.h"
#include "runtime/gpu/sw_internal.h"

namespace {
void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}
}  // namespace

void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) { end_triangle(); }
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) { end_triangle(); }
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                               uint16_t) {
    end_triangle();
}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
                                      uint32_t, uint16_t, uint16_t, uint16_t, int) {
    end_triangle();
}
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
