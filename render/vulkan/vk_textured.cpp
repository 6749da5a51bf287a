// Textured triangles and sprites: a batch of triangles whose vertices carry their own page, CLUT,
// colour depth and texture coordinate limits, sampled from the native 16-bit mirror. GPU-drawn
// pixels under a page or CLUT are packed into the mirror before a primitive samples them.
#include <algorithm>
#include <cstring>

#include "psx/gpu_attribute_plane.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"

namespace vkr {

namespace {

// Queues textured triangles in a mapped vertex ring and draws them in batches. The entry points
// build one triangle or split a rectangle into two, and queue_triangle resolves page, CLUT and
// texture limits before it appends three vertices. State that is not stored per vertex lives in
// the s_tb values, which the first triangle of a batch sets and flush_tex_batch reads later. A
// change in that state, or a blended triangle, ends the batch. A flush draws the vertices in two
// passes into the VRAM image and, when a wide target is current, once more into that surface.
int s_tb_semi = -2;
int s_tb_twin[4] = {0, 0, 0, 0};
int s_tb_mask = 0;
int s_tb_check = 0;
int s_tb_filter = 0;

// Nineteen packed floats. Page, CLUT, depth and limits travel with the vertex, so triangles that
// differ in them can still share a batch.
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, limits[4], w;
};
static_assert(sizeof(TexVertex) == 76, "a textured vertex is 76 bytes");

// Reduces an inclusive texel range to 8-bit coordinates. A range inside one block of 256 keeps its
// ends, so 256..300 becomes 0..44; one that crosses a block, such as 250..260, wraps and has to
// allow 0..255.
void limits_of(int lo, int hi, int* out_lo, int* out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

struct Page {
    int x, y, depth;  // depth 0 4-bit, 1 8-bit, 2 15-bit (the reserved 3 counts as 2)
};

// Bits 0-3 give x in steps of 64, bit 4 selects y 256 and bits 7-8 the depth: 0x0095 is x 320, y
// 256, 8-bit.
Page page_of(uint16_t texpage) {
    const int depth = (texpage >> 7) & 3;
    return {(texpage & 15) * 64, (texpage & 16) ? 256 : 0, depth == 3 ? 2 : depth};
}

// Both rectangles include their end coordinates, so sharing a single pixel column or row counts as
// overlap.
bool overlaps(int ax0, int ay0, int ax1, int ay1, const DirtyRect& r) {
    return r.valid && ax0 <= r.x1 && ax1 >= r.x0 && ay0 <= r.y1 && ay1 >= r.y0;
}

// Packs GPU-drawn pixels under the page (or the CLUT row) before it is sampled.
void ensure_texture_packed(uint16_t texpage, int clut_x, int clut_y) {
    if (!s_pack_dirty.valid) return;
    const Page page = page_of(texpage);
    // Width in 16-bit VRAM pixels of a page 256 texels wide: four 4-bit texels fit in a pixel, or
    // two 8-bit ones.
    const int width = page.depth == 0 ? 64 : page.depth == 1 ? 128 : 256;
    bool hit = overlaps(page.x, page.y, page.x + width - 1, page.y + 255, s_pack_dirty);
    if (!hit && page.depth < 2)
        hit = overlaps(clut_x, clut_y, clut_x + (page.depth == 0 ? 16 : 256) - 1, clut_y, s_pack_dirty);
    if (!hit) return;
    // queue_triangle merges a triangle into the dirty area before it is drawn, so the queued batch
    // must be drawn first or the pack would miss its pixels.
    flush_tex_batch();
    pack_flush();
}

struct TriangleIn {
    int x[3], y[3], u[3], v[3];
    float rgb[3][3];
    int raw;
    float dither = 0.0f;  // dither_code of a triangle the console dithers
};

// Appends one triangle to the batch. limits holds u low, v low, u high, v high, or is null to have
// them worked out here; a negative semi means opaque.
void queue_triangle(const TriangleIn& t, uint16_t texpage, int clut_x, int clut_y, int semi, const int* limits) {
    const Page page = page_of(texpage);
    // Untextured geometry queued earlier has to be drawn first to keep the drawing order.
    flush_geometry();
    flush_cpu_upload();
    ensure_texture_packed(texpage, clut_x, clut_y);
    const int clut_saved = page.depth < 2 ? clut_cache_use(clut_x, clut_y, page.depth) : 0;
    // Two opaque triangles with equal state may share a batch. Blended ones never do: a batch runs
    // one pass over all its triangles and then the next, which would mix up the order of
    // overlapping blends.
    const bool same = g_tex_ring.count != 0 && semi < 0 && s_tb_semi < 0 && g_st.set_mask == s_tb_mask &&
                      g_st.check_mask == s_tb_check && g_st.filter == s_tb_filter &&
                      std::equal(g_st.twin, g_st.twin + 4, s_tb_twin);
    if (!same && g_tex_ring.count) flush_tex_batch();
    if (g_tex_ring.base + g_tex_ring.count + 3 > g_tex_ring.capacity) flush_tex_batch();
    // The flush above moves base past the drawn vertices but frees no space. If the tail still
    // cannot take three vertices, the GPU is synced before anything is written.
    if (g_tex_ring.base + 3 > g_tex_ring.capacity) vk_gpu_sync_internal();
    // Latched here because g_st may have changed by the time the batch is drawn.
    if (g_tex_ring.count == 0) {
        s_tb_semi = semi;
        std::copy(g_st.twin, g_st.twin + 4, s_tb_twin);
        s_tb_mask = g_st.set_mask;
        s_tb_check = g_st.check_mask;
        s_tb_filter = g_st.filter;
    }
    // Working copies, since triangle_axis_limits may shift the coordinates it is given.
    int us[3] = {t.u[0], t.u[1], t.u[2]}, vs[3] = {t.v[0], t.v[1], t.v[2]};
    int lim[4];
    // Unfiltered free-form triangles read their texels from the console's u and v planes, as the
    // software renderer does: each vertex carries the planes' values at its position.
    const bool planar = !limits && !g_st.persp_valid && !g_st.filter;
    GpuAttributePlane uv_plane[2] = {};
    if (planar) {
        // The planes are built from the integer corners, even when the vertices below take precise
        // positions; the lookup then uses the precise position.
        uv_plane[0] = gpu_attribute_plane(t.x, t.y, t.u);
        uv_plane[1] = gpu_attribute_plane(t.x, t.y, t.v);
        lim[0] = lim[1] = 0;
        lim[2] = lim[3] = 255;
    } else if (limits) {
        std::copy(limits, limits + 4, lim);
    } else {
        triangle_axis_limits(us, t.x, t.y, g_st.persp_valid, &lim[0], &lim[2]);
        triangle_axis_limits(vs, t.x, t.y, g_st.persp_valid, &lim[1], &lim[3]);
    }
    for (int i = 0; i < 3; i++) {
        TexVertex vx{};
        vx.x = g_st.precise_valid ? g_st.px[i] : float(t.x[i]);
        vx.y = g_st.precise_valid ? g_st.py[i] : float(t.y[i]);
        vx.u = planar ? float(gpu_plane_at(uv_plane[0], vx.x, vx.y)) : float(us[i]);
        vx.v = planar ? float(gpu_plane_at(uv_plane[1], vx.x, vx.y)) : float(vs[i]);
        vx.r = t.rgb[i][0];
        vx.g = t.rgb[i][1];
        vx.b = t.rgb[i][2];
        vx.a = t.dither;
        vx.page_x = float(page.x);
        vx.page_y = float(page.y);
        vx.clut_x = float(clut_x);
        vx.clut_y = float(clut_y);
        vx.depth = float(page.depth);
        // Packs three flags into one float: the raw flag, 2 for plane coordinates and 4 for a
        // saved CLUT. A raw, planar triangle with a saved CLUT sends 1 + 2 + 4 = 7.
        vx.raw = float(t.raw + (planar ? 2 : 0) + (clut_saved ? 4 : 0));
        for (int k = 0; k < 4; k++) vx.limits[k] = float(lim[k]);
        // Zero marks a vertex without perspective.
        vx.w = g_st.persp_valid ? g_st.pw[i] : 0.0f;
        std::memcpy(g_tex_ring.map + size_t(g_tex_ring.base + g_tex_ring.count) * 76, &vx, sizeof vx);
        g_tex_ring.count++;
    }
    // Precise positions can reach past the integer corners, so the drawn bounds grow by one pixel
    // to the right and below.
    const int extra = g_st.precise_valid ? 1 : 0;
    const int x0 = std::max(std::min({t.x[0], t.x[1], t.x[2]}), g_st.area[0]);
    const int x1 = std::min(std::max({t.x[0], t.x[1], t.x[2]}) + extra, g_st.area[2]);
    const int y0 = std::max(std::min({t.y[0], t.y[1], t.y[2]}), g_st.area[1]);
    const int y1 = std::min(std::max({t.y[0], t.y[1], t.y[2]}) + extra, g_st.area[3]);
    // The bounds are inclusive and clipped to the drawing area: x 10..50 in an area ending at 39
    // gives 10..39. A triangle wholly outside it adds nothing to the dirty area.
    if (x0 <= x1 && y0 <= y1) pack_merge(x0, y0, x1, y1);
    s_gpu_dirty = 1;
}

// The primitive's 8-bit modulation colour, as the console modulates by it, in the shader's 20.12
// form over 255.
void modulation(float rgb[3][3]) {
    // The half step puts the value in the middle of its byte's range, so small float errors do not
    // reach a neighbouring byte: 128 becomes 128.5 / 255.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) rgb[i][k] = (float(g_st.mod[k]) + 0.5f) / 255.0f;
}

// Draws a rectangle as two triangles that share the diagonal from top right to bottom left. u1 and
// v1 are exclusive ends, and an end below its start mirrors that axis.
void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                   uint16_t texpage) {
    if (w <= 0 || h <= 0 || !s_ready) return;
    int lim[4];
    // Must run before the triangles are built, as it moves the coordinates of a mirrored axis.
    rect_axis_limits(&u0, &u1, &lim[0], &lim[2]);
    rect_axis_limits(&v0, &v1, &lim[1], &lim[3]);
    TriangleIn a{{x, x + w, x}, {y, y, y + h}, {u0, u1, u0}, {v0, v0, v1}, {}, g_st.raw};
    TriangleIn b{{x + w, x, x + w}, {y, y + h, y + h}, {u1, u0, u1}, {v0, v1, v1}, {}, g_st.raw};
    modulation(a.rgb);
    modulation(b.rgb);
    // A sprite never takes the precise or perspective vertices of a triangle.
    const int precise = g_st.precise_valid, persp = g_st.persp_valid;
    // queue_triangle reads these flags from g_st, so they are cleared around both calls and then
    // put back.
    g_st.precise_valid = g_st.persp_valid = 0;
    queue_triangle(a, texpage, clut_x, clut_y, current_semi(), lim);
    queue_triangle(b, texpage, clut_x, clut_y, current_semi(), lim);
    g_st.precise_valid = precise;
    g_st.persp_valid = persp;
}

// The padding places window at byte 32, a multiple of the 16 bytes that a four-component vector is
// aligned to in a shader block.
struct TexPush {
    float bias, x_shift, half_width;
    int32_t pass, set_mask, filter, pad[2];
    int32_t window[4];
};
static_assert(sizeof(TexPush) == 48, "textured push constants are 48 bytes");

void draw_two_passes(VkCommandBuffer cb, TexPush push, uint32_t first, uint32_t count) {
    int stencil[2], ref[2];
    mask_passes(s_tb_check, s_tb_mask, stencil, ref);
    const bool opaque = s_tb_semi < 0;
    // An opaque batch draws pass 0 in colour, then pass 2 with colour_off set. A blended batch
    // draws pass 1 unblended, then pass 2 with its blend mode; index 0 means no blending, so mode
    // 3 uses index 4.
    const int passes[2] = {opaque ? 0 : 1, 2};
    const int blends[2] = {0, opaque ? 0 : s_tb_semi + 1};
    const int colour_off[2] = {0, opaque ? 1 : 0};
    for (int i = 0; i < 2; i++) {
        vkf.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            get_pipeline(kKindTex, blends[i], stencil[i], colour_off[i]));
        vkf.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(ref[i]));
        push.pass = passes[i];
        vkf.CmdPushConstants(cb, g_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                             &push);
        vkf.CmdDraw(cb, count, 1, first, 0);
    }
}

}  // namespace

// Finds the inclusive texel range of one texture axis and may shift t. Corners name the texel past
// the far edge, so an axis-aligned mapping needs its upper end trimmed; a slanted, degenerate or
// perspective one keeps the full range.
void triangle_axis_limits(int t[3], const int x[3], const int y[3], int perspective, int* lo, int* hi) {
    int mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
    const int area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (!perspective && area != 0) {
        // The gradients along x and y, both scaled by the doubled signed area. Flipping them for a
        // negative area makes their sign independent of the winding.
        int gx = t[0] * (y[1] - y[2]) + t[1] * (y[2] - y[0]) + t[2] * (y[0] - y[1]);
        int gy = t[0] * (x[2] - x[1]) + t[1] * (x[0] - x[2]) + t[2] * (x[1] - x[0]);
        if (area < 0) {
            gx = -gx;
            gy = -gy;
        }
        if ((gx != 0) != (gy != 0)) {
            const int g = gx != 0 ? gx : gy;
            if (g > 0 && mn < mx) {
                mx--;
            } else if (g < 0 && mn < mx) {
                // A mirrored axis starts on its highest texel and stops before its lowest. For t
                // 16,0,16 at x 0,16,0 and y 0,0,16, gx is -256 and gy is 0, so t becomes 17,1,17
                // and the range 1..16. The first pixel centre then reads 16.5, which is texel 16.
                mn++;
                for (int i = 0; i < 3; i++) t[i]++;
            }
        }
    }
    limits_of(mn, mx, lo, hi);
}

// The same rule for a rectangle's two ends: 0 to 16 gives 0..15, while 16 to 0 becomes 17 to 1
// with 1..16. Equal ends stay as they are.
void rect_axis_limits(int* t0, int* t1, int* lo, int* hi) {
    int mn = std::min(*t0, *t1), mx = std::max(*t0, *t1);
    if (*t1 > *t0) {
        mx--;
    } else if (*t1 < *t0) {
        mn++;
        (*t0)++;
        (*t1)++;
    }
    limits_of(mn, mx, lo, hi);
}

void flush_tex_batch() {
    if (g_tex_ring.count == 0 || !s_ready) return;
    const uint32_t first = g_tex_ring.base, count = g_tex_ring.count;
    // The batch is taken off the ring before recording starts, so a nested flush finds nothing to
    // draw. Later vertices go behind it and leave the recorded ones untouched.
    g_tex_ring.base += count;
    g_tex_ring.count = 0;
    s_perf_cur.tex++;
    VkCommandBuffer cb = work_cb();
    // Layout changes come before the render pass begins.
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    vkf.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_pl_tex, 0, 1, &g_ds_tex, 0, nullptr);
    const VkDeviceSize offset = 0;
    vkf.CmdBindVertexBuffers(cb, 0, 1, &g_tex_ring.buffer, &offset);
    TexPush push{bias(),    0.0f,        512.0f, 0,
                 s_tb_mask, s_tb_filter, {0, 0}, {s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]}};
    draw_two_passes(cb, push, first, count);
    vkf.CmdEndRenderPass(cb);
    // Replays the same vertices into the wide surface; just the shift and the half width differ
    // from the first draw.
    if (s_wide_cur >= 0) {
        wide_pass_begin(cb);
        vkf.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_pl_tex, 0, 1, &g_ds_tex, 0, nullptr);
        vkf.CmdBindVertexBuffers(cb, 0, 1, &g_tex_ring.buffer, &offset);
        push.x_shift = wide_x_shift();
        push.half_width = float(s_wide_w) / 2.0f;
        draw_two_passes(cb, push, first, count);
        vkf.CmdEndRenderPass(cb);
    }
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    mark_work();
    s_gpu_dirty = 1;
}

// Drops queued vertices without drawing them and rewinds both rings, so the GPU must have finished
// reading them.
void reset_batches() {
    g_geo_ring.base = g_geo_ring.count = 0;
    g_tex_ring.base = g_tex_ring.count = 0;
    s_tb_semi = -2;
}

}  // namespace vkr

using namespace vkr;

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (s_ready) {
        TriangleIn t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {}, g_st.raw, dither_code(!g_st.raw)};
        modulation(t.rgb);
        queue_triangle(t, texpage, clut_x, clut_y, current_semi(), nullptr);
    }
    // Runs even when nothing was queued, so one triangle's state does not carry over to the next.
    clear_triangle_state();
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    if (s_ready) {
        // raw comes from the argument, not from g_st, and is reduced to 0 or 1 so that it cannot
        // collide with the flags 2 and 4 added in queue_triangle.
        TriangleIn t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {}, raw != 0, dither_code(!raw)};
        const uint32_t cs[3] = {c0, c1, c2};
        plane_colours(t.x, t.y, cs, t.rgb);
        queue_triangle(t, texpage, clut_x, clut_y, current_semi(), nullptr);
    }
    clear_triangle_state();
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    // The texture ends lie w and h past the start, which maps one texel to one pixel.
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
