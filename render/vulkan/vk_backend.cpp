// The Vulkan backend's operation table and the operations that only set or report drawing state.
// Setters other than the draw area never flush: each batch remembers the state it started with.
#include "psx/gpu_sw_renderer.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

// The one current drawing state, which the setters below change in place.
DrawState g_st;

// Drops the per-triangle precise positions and perspective values by clearing their flags; the
// numbers stay but no longer count.
void clear_triangle_state() {
    g_st.precise_valid = 0;
    g_st.persp_valid = 0;
}

}  // namespace vkr

using namespace vkr;

void vkb_init(uint16_t* vram) {
    g_st.vram = vram;
    vkb_clut_cache_clear();
    // The software renderer is set up on the same VRAM pointer, and the mask and perspective
    // setters below pass their values on to it.
    sw_renderer_init(vram);
}

void vkb_set_scale(int scale) {
    // A scale outside 1 to 4 is ignored and the previous one stays.
    if (scale >= 1 && scale <= 4) g_st.scale = scale;
}

int vkb_scale() { return g_st.scale; }

int vkb_set_texture_filter(int on) {
    g_st.filter = on != 0;
    return g_st.filter;
}

int vkb_texture_filter() { return g_st.filter; }

void vkb_set_semi_transparency(int enabled, int mode) {
    g_st.semi_on = enabled != 0;
    g_st.semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set, int check) {
    g_st.set_mask = set != 0;
    g_st.check_mask = check != 0;
    // Copies the GPU cannot do from a snapshot run on the CPU copy under the same rules.
    sw_set_mask_bits(g_st.set_mask, g_st.check_mask);
}

void vkb_set_texture_window(uint32_t word) {
    // Unpacks four 5-bit fields, lowest first: word 35905 gives 1, 2, 3, 1. Higher bits are
    // dropped.
    g_st.twin[0] = int(word & 31);
    g_st.twin[1] = int((word >> 5) & 31);
    g_st.twin[2] = int((word >> 10) & 31);
    g_st.twin[3] = int((word >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
    g_st.mod[0] = r;
    g_st.mod[1] = g;
    g_st.mod[2] = b;
    g_st.raw = raw != 0;
}

void vkb_set_precise_triangle(int enable, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // Turning it off only clears the flag, so the coordinates passed along are not read.
    g_st.precise_valid = enable != 0;
    if (!enable) return;
    // Coordinates are fixed point with 16 fraction bits: 98304 becomes 1.5.
    const float k = 1.0f / 65536.0f;
    g_st.px[0] = float(x0) * k;
    g_st.py[0] = float(y0) * k;
    g_st.px[1] = float(x1) * k;
    g_st.py[1] = float(y1) * k;
    g_st.px[2] = float(x2) * k;
    g_st.py[2] = float(y2) * k;
}

void vkb_set_perspective_triangle(int enable, float w0, float w1, float w2) {
    // One w that is zero, negative or not a number turns perspective off for the whole triangle.
    g_st.persp_valid = enable != 0 && w0 > 0.0f && w1 > 0.0f && w2 > 0.0f;
    g_st.pw[0] = w0;
    g_st.pw[1] = w1;
    g_st.pw[2] = w2;
    sw_set_perspective_triangle(enable, w0, w1, w2);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    // An unchanged area returns early, so setting it again does not break up the batches being
    // gathered.
    if (x1 == g_st.area[0] && y1 == g_st.area[1] && x2 == g_st.area[2] && y2 == g_st.area[3]) return;
    // Must come before the new values are stored, so that pending batches are drawn under the area
    // they were gathered with.
    flush_batches();
    g_st.area[0] = x1;
    g_st.area[1] = y1;
    g_st.area[2] = x2;
    g_st.area[3] = y2;
}

void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_st.area[0];
    if (y1) *y1 = g_st.area[1];
    if (x2) *x2 = g_st.area[2];
    if (y2) *y2 = g_st.area[3];
}

void vkb_set_draw_offset(int, int) {}

void vkb_set_dither(int enabled) { g_st.dither = enabled != 0; }

float vkr::dither_code(bool eligible) {
    // Gives 0 for no dithering, 1 in mode 2 and the scale in other modes: at scale 3, mode 1 gives
    // 3.0 and mode 2 gives 1.0.
    const int mode = gr_dithering_mode();
    if (!eligible || !g_st.dither || mode == 0) return 0.0f;
    return mode == 2 ? 1.0f : float(g_st.scale);
}

namespace {

// Filled by position, so the entries must follow the struct's field order. Some neighbours, such
// as the two display functions, share a signature, and swapping them would still compile.
const GpuRenderBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_set_dither,
    nullptr,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    vkb_wide_dump_full,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    vkb_clut_cache_clear,
    vkb_clut_cache_state,
};

}  // namespace

void vk_renderer_install() { vk_backend_install(&VK_BACKEND); }
