// Primitives: the software renderer rasterises each one into the CPU copy, which it first makes
// current where the GPU drew, and the box the primitive covers goes to the GPU surfaces as an
// upload. Fills, copies and transfers are the GPU's own (gl_fill.cpp, gl_transfers.cpp).
#include <algorithm>
#include <initializer_list>

#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"

// Each draw here has one shape: draw_begin prepares the CPU copy, the sw_ call rasterises between
// faithful_begin and faithful_end, and the covered box goes to draw_end. The faithful pair raises
// the software renderer's authority flag only when s_hd_native_authority is set and the flag was
// clear, and lowers it under the same test, so a flag that was already raised stays raised. The
// saved value must therefore travel from one call to the other, and s_hd_native_authority must not
// change between them. Without s_raster_ok the sw_ call still runs, but nothing is queued.
int faithful_begin() {
    const int saved = sw_faithful_authority();
    if (s_hd_native_authority && !saved) sw_set_faithful_authority(1);
    return saved;
}

void faithful_end(int saved) {
    if (s_hd_native_authority && !saved) sw_set_faithful_authority(0);
}

namespace {

// This must come before the rasteriser. draw_end uploads the whole box, including words the
// primitive left alone, so a stale CPU copy would overwrite newer GPU pixels there.
void draw_begin() {
    if (!s_raster_ok) return;
    depth24_upload_policy();
    ensure_cpu();
}

// The covered box, clipped to the drawing area, queued for upload.
void draw_end(int x0, int y0, int x1, int y1) {
    if (!s_raster_ok) return;
    int left = 0, top = 0, right = 1023, bottom = 511;
    sw_get_draw_area(&left, &top, &right, &bottom);
    // All four edges are inclusive. With a drawing area of 0..319, a box from 300 to 339 becomes
    // 300..319; the constants also hold it inside the 1024 x 512 VRAM.
    x0 = std::max({x0, left, 0});
    y0 = std::max({y0, top, 0});
    x1 = std::min({x1, right, 1023});
    y1 = std::min({y1, bottom, 511});
    // A primitive wholly outside the drawing area ends with crossed edges and queues nothing, and
    // it is not counted below.
    if (x0 > x1 || y0 > y1) return;
    up_add(x0, y0, x1, y1);
    coh_record(COH_UPLOAD, x0, y0, x1, y1);
    s_readback_diag[1]++;
}

void draw_triangle_end(int x0, int y0, int x1, int y1, int x2, int y2) {
    // The bounding box may hold many words outside a thin triangle; they are uploaded too, with
    // the values the CPU copy already has.
    draw_end(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

}  // namespace

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
    faithful_end(saved);
    draw_triangle_end(x0, y0, x1, y1, x2, y2);
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    faithful_end(saved);
    draw_triangle_end(x0, y0, x1, y1, x2, y2);
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    faithful_end(saved);
    draw_triangle_end(x0, y0, x1, y1, x2, y2);
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
    faithful_end(saved);
    draw_triangle_end(x0, y0, x1, y1, x2, y2);
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_flat_rect(x, y, w, h, colour);
    faithful_end(saved);
    // The box is inclusive, hence the minus one: x = 10 and w = 16 cover 10..25. A zero or
    // negative size still reaches the software renderer but queues no upload.
    if (w > 0 && h > 0) draw_end(x, y, x + w - 1, y + h - 1);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
    faithful_end(saved);
    if (w > 0 && h > 0) draw_end(x, y, x + w - 1, y + h - 1);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    faithful_end(saved);
    // Only w and h decide the box; the texture coordinates change what is sampled, not which words
    // are covered.
    if (w > 0 && h > 0) draw_end(x, y, x + w - 1, y + h - 1);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_line(x0, y0, x1, y1, colour);
    faithful_end(saved);
    // Endpoints may come in any order and both belong to the line: (50,10) to (20,40) gives the
    // box 20..50 by 10..40.
    draw_end(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    draw_begin();
    const int saved = faithful_begin();
    sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    faithful_end(saved);
    draw_end(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}
