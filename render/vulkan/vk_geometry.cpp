// Untextured drawing: flat and Gouraud triangles, lines and flat rectangles collect in one batch
// of triangles with the same blend and mask state, drawn with one draw call per flush.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx/gpu_attribute_plane.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"

namespace vkr {

namespace {

// The next flush leaves the wide surface alone: a fill over the whole picture draws it itself.
int s_mirror_suppress = 0;

int s_geo_semi = -2;
float s_dither = 0.0f;  // the dither code of the primitive being queued (dither_code)
int s_geo_mask = 0;
int s_geo_check = 0;
DirtyRect s_geo_bbox{};

struct GeoVertex {
    float x, y, r, g, b, a;
};
static_assert(sizeof(GeoVertex) == 24, "a geometry vertex is 24 bytes");

struct Colour {
    float r, g, b;
};

// Vertex colours are 8-bit values in the 20.12 form (the half included) over 255; the shader
// stores each 5-bit level as level x 8 / 255, so that blending on the 8-bit attachment gives the
// console's 5-bit results exactly and the pack reads byte >> 3.
Colour colour15(uint16_t c) {
    return {(float((c & 31) * 8) + 0.5f) / 255.0f, (float(((c >> 5) & 31) * 8) + 0.5f) / 255.0f,
            (float(((c >> 10) & 31) * 8) + 0.5f) / 255.0f};
}

// Upload and textured work first, then a batch whose state matches this primitive.
void prologue() {
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = current_semi();
    if (g_geo_ring.count == 0 || semi != s_geo_semi || g_st.set_mask != s_geo_mask || g_st.check_mask != s_geo_check) {
        if (g_geo_ring.count) flush_geometry();
        s_geo_semi = semi;
        s_geo_mask = g_st.set_mask;
        s_geo_check = g_st.check_mask;
    }
}

void ensure_room(uint32_t n) {
    if (g_geo_ring.base + g_geo_ring.count + n > g_geo_ring.capacity) flush_geometry();
    if (g_geo_ring.base + n > g_geo_ring.capacity) vk_gpu_sync_internal();
}

void put_vertex(float x, float y, Colour c) {
    // Alpha: the mask bit, plus twice the dither code.
    GeoVertex v{x, y, c.r, c.g, c.b, (g_st.set_mask ? 1.0f : 0.0f) + 2.0f * s_dither};
    std::memcpy(g_geo_ring.map + size_t(g_geo_ring.base + g_geo_ring.count) * 24, &v, sizeof v);
    g_geo_ring.count++;
    // A queued primitive is GPU work a CPU read must wait for.
    s_gpu_dirty = 1;
    const int x0 = int(std::floor(x)), x1 = int(std::ceil(x)), y0 = int(std::floor(y)), y1 = int(std::ceil(y));
    grow_rect(&s_geo_bbox, x0, y0, x1, y1);
}

void put_triangle(const float* xs, const float* ys, const Colour* cs) {
    ensure_room(3);
    for (int i = 0; i < 3; i++) put_vertex(xs[i], ys[i], cs[i]);
}

void triangle(int x0, int y0, int x1, int y1, int x2, int y2, Colour c0, Colour c1, Colour c2) {
    if (s_ready) {
        prologue();
        float xs[3] = {float(x0), float(x1), float(x2)}, ys[3] = {float(y0), float(y1), float(y2)};
        if (g_st.precise_valid) {
            std::copy(g_st.px, g_st.px + 3, xs);
            std::copy(g_st.py, g_st.py + 3, ys);
        }
        const Colour cs[3] = {c0, c1, c2};
        put_triangle(xs, ys, cs);
    }
    clear_triangle_state();
}

// A rectangle over native pixels l..r-1 and t..b-1, its corners coloured top left, top right,
// bottom right, bottom left.
void put_rect(int l, int t, int r, int b, const Colour* cs) {
    ensure_room(6);
    const float ax[3] = {float(l), float(r), float(r)}, ay[3] = {float(t), float(t), float(b)};
    const float bx[3] = {float(l), float(r), float(l)}, by[3] = {float(t), float(b), float(b)};
    const Colour ca[3] = {cs[0], cs[1], cs[2]}, cb[3] = {cs[0], cs[2], cs[3]};
    put_triangle(ax, ay, ca);
    put_triangle(bx, by, cb);
}

// A line is drawn as the runs of points the software renderer plots, each a rectangle over its
// points' native pixels, so that at every scale a point covers all the samples of its pixel, as
// the console's picture scaled up does. At 1x a run's colour follows the line's steps across it;
// above 1x a run is cut where its points' colour changes, so that each pixel's samples keep its
// point's colour. Line colours are 24-bit 0x00BBGGRR.
void line_runs(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    const GpuLineWalk walk = gpu_line_walk(x0, y0, x1, y1);
    if (walk.reversed) std::swap(c0, c1);
    GpuLineShade shade[3];
    for (int k = 0; k < 3; k++) shade[k] = gpu_line_shade((c0 >> (8 * k)) & 255, (c1 >> (8 * k)) & 255, walk.steps);
    const bool x_major = walk.ax >= walk.ay;
    const int dir = x_major ? 1 : walk.ydir;
    // The 20.12 colour of step k as the shader reads it.
    const auto colour_at = [&](double k) {
        float rgb[3];
        for (int c = 0; c < 3; c++) rgb[c] = gpu_line_unit(shade[c], k);
        return Colour{rgb[0], rgb[1], rgb[2]};
    };
    prologue();
    if (g_st.scale > 1) {
        // Undithered, the shader keeps a colour's top 5 bits a channel; dithering reads all 8.
        const uint32_t kept = s_dither != 0.0f ? 0xFFFFFFu : 0xF8F8F8u;
        gpu_line_colour_runs(walk, shade, kept, [&](int l, int t, int r, int b, int k) {
            const Colour c = colour_at(double(k));
            const Colour cs[4] = {c, c, c, c};
            put_rect(l, t, r, b, cs);
        });
        return;
    }
    gpu_line_runs(walk, [&](int ax, int ay, int bx, int by, int k0) {
        const int l = std::min(ax, bx), r = std::max(ax, bx) + 1, t = std::min(ay, by), b = std::max(ay, by) + 1;
        const int cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
        Colour cs[4];
        for (int i = 0; i < 4; i++) {
            const int along = x_major ? cx[i] - ax : cy[i] - ay;
            cs[i] = colour_at(double(k0) + double(along * dir));
        }
        put_rect(l, t, r, b, cs);
    });
}

// Binds the pipeline and stencil reference for the batch's blend and mask state.
void bind_geo_state(VkCommandBuffer cb) {
    const int type = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    int stencil[2], ref[2];
    mask_passes(s_geo_check, s_geo_mask, stencil, ref);
    vkf.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, get_pipeline(kKindGeo, type, stencil[0], 0));
    vkf.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(ref[0]));
}

}  // namespace

void flush_geometry() {
    if (g_geo_ring.count == 0 || !s_ready) return;
    s_perf_cur.geo++;
    const uint32_t first = g_geo_ring.base, count = g_geo_ring.count;
    g_geo_ring.base += count;
    g_geo_ring.count = 0;
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    bind_geo_state(cb);
    const float push[3] = {bias(), 0.0f, 512.0f};
    vkf.CmdPushConstants(cb, g_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    const VkDeviceSize offset = 0;
    vkf.CmdBindVertexBuffers(cb, 0, 1, &g_geo_ring.buffer, &offset);
    vkf.CmdDraw(cb, count, 1, first, 0);
    vkf.CmdEndRenderPass(cb);
    if (s_wide_cur >= 0 && !s_mirror_suppress) {
        wide_pass_begin(cb);
        bind_geo_state(cb);
        const float wide_push[3] = {bias(), wide_x_shift(), float(s_wide_w) / 2.0f};
        vkf.CmdPushConstants(cb, g_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof wide_push, wide_push);
        vkf.CmdBindVertexBuffers(cb, 0, 1, &g_geo_ring.buffer, &offset);
        vkf.CmdDraw(cb, count, 1, first, 0);
        vkf.CmdEndRenderPass(cb);
    }
    s_mirror_suppress = 0;
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    mark_work();
    if (s_geo_bbox.valid) {
        const int x0 = std::max(s_geo_bbox.x0, g_st.area[0]), x1 = std::min(s_geo_bbox.x1, g_st.area[2]);
        const int y0 = std::max(s_geo_bbox.y0, g_st.area[1]), y1 = std::min(s_geo_bbox.y1, g_st.area[3]);
        if (x0 <= x1 && y0 <= y1) pack_merge(x0, y0, x1, y1);
        s_geo_bbox.valid = 0;
    }
    s_gpu_dirty = 1;
}

void plane_colours(const int x[3], const int y[3], const uint32_t colour[3], float out[3][3]) {
    for (int k = 0; k < 3; k++) {
        const int a[3] = {int((colour[0] >> (8 * k)) & 255), int((colour[1] >> (8 * k)) & 255),
                          int((colour[2] >> (8 * k)) & 255)};
        const GpuAttributePlane plane = gpu_attribute_plane(x, y, a);
        for (int i = 0; i < 3; i++) {
            const double px = g_st.precise_valid ? double(g_st.px[i]) : double(x[i]);
            const double py = g_st.precise_valid ? double(g_st.py[i]) : double(y[i]);
            out[i][k] = float(gpu_plane_at(plane, px, py) / 255.0);
        }
    }
}

void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}

}  // namespace vkr

using namespace vkr;

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const Colour c = colour15(colour);
    triangle(x0, y0, x1, y1, x2, y2, c, c, c);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    float rgb[3][3];
    plane_colours(xs, ys, cs, rgb);
    s_dither = dither_code(true);
    triangle(x0, y0, x1, y1, x2, y2, {rgb[0][0], rgb[0][1], rgb[0][2]}, {rgb[1][0], rgb[1][1], rgb[1][2]},
             {rgb[2][0], rgb[2][1], rgb[2][2]});
    s_dither = 0.0f;
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (s_ready) line_runs(x0, y0, gpu_colour24_of15(colour), x1, y1, gpu_colour24_of15(colour));
}

// The front end sends a line the game asks to dither as a shaded one, flat or not.
void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    s_dither = dither_code(true);
    if (s_ready) line_runs(x0, y0, c0, x1, y1, c1);
    s_dither = 0.0f;
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!s_ready) return;
    const int inner = s_wide_w - 2 * s_wide_offset;
    const bool wide_fill = s_wide_cur >= 0 && s_wide_base >= x && inner >= 1 && x + w - s_wide_base >= inner;
    if (wide_fill) flush_batches();
    prologue();
    if (wide_fill) s_mirror_suppress = 1;
    const Colour c = colour15(colour);
    const Colour cs[3] = {c, c, c};
    const float fx = float(x), fy = float(y), fx2 = float(x + w), fy2 = float(y + h);
    const float t1x[3] = {fx, fx2, fx2}, t1y[3] = {fy, fy, fy2};
    const float t2x[3] = {fx, fx2, fx}, t2y[3] = {fy, fy2, fy2};
    put_triangle(t1x, t1y, cs);
    put_triangle(t2x, t2y, cs);
    if (!wide_fill) return;
    flush_geometry();
    if (s_wide_cur < 0 || !s_ready) return;
    ensure_room(6);
    const float W = float(s_wide_w);
    const float wx1[3] = {0.0f, W, W}, wx2[3] = {0.0f, W, 0.0f};
    put_triangle(wx1, t1y, cs);
    put_triangle(wx2, t2y, cs);
    const uint32_t first = g_geo_ring.base, count = g_geo_ring.count;
    g_geo_ring.base += count;
    g_geo_ring.count = 0;
    s_geo_bbox.valid = 0;
    VkCommandBuffer cb = work_cb();
    wide_pass_begin(cb);
    bind_geo_state(cb);
    const float push[3] = {bias(), 0.0f, W / 2.0f};
    vkf.CmdPushConstants(cb, g_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, push);
    const VkDeviceSize offset = 0;
    vkf.CmdBindVertexBuffers(cb, 0, 1, &g_geo_ring.buffer, &offset);
    vkf.CmdDraw(cb, count, 1, first, 0);
    vkf.CmdEndRenderPass(cb);
    mark_work();
}
