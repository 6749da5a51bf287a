// Native-wide surfaces: up to four wider render targets, one per frame-buffer base, into which every
// batch is drawn a second time with a horizontal shift, so geometry outside the 4:3 picture lands
// in the side margins. They live only on the GPU.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"

namespace vkr {

// Keeps up to four wide surfaces, keyed by frame-buffer base, and manages their creation,
// clearing, drawing setup and readback. vkb_wide_configure sets the size, and vkb_wide_set_target
// picks the current surface, creating it on first use. Batch flushes then call wide_pass_begin and
// wide_x_shift to draw into it. Queued batches are flushed before the size, view or target
// changes, because they are drawn with the values in force at flush time. Readback looks up
// existing surfaces and never creates one.
WideSurface s_wide[4];
// Width and margin are in unscaled pixels; a current slot of -1 means that no wide target is set.
int s_wide_w = 0, s_wide_offset = 0, s_wide_cur = -1, s_wide_base = 0;

namespace {

int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;

// The framebuffer goes before the images whose views it uses. Resetting the struct clears the
// image handle, which is what marks a slot as free.
void destroy_surface(WideSurface* w) {
    if (w->fbo) vkf.DestroyFramebuffer(g_ctx.device, w->fbo, nullptr);
    destroy_image(&w->colour);
    destroy_image(&w->depth);
    *w = WideSurface{};
}

bool create_surface(WideSurface* w, int base) {
    const uint32_t s = uint32_t(g_st.scale), W = uint32_t(s_wide_w) * s, H = 512 * s;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &w->colour, true) ||
        !make_image(g_ds_format, W, H, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &w->depth, true))
        return false;
    const VkImageView views[2] = {w->colour.view, w->depth.view};
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = g_rpass;
    fci.attachmentCount = 2;
    fci.pAttachments = views;
    fci.width = W;
    fci.height = H;
    fci.layers = 1;
    if (vkf.CreateFramebuffer(g_ctx.device, &fci, nullptr, &w->fbo) != VK_SUCCESS) {
        w->fbo = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBuffer cb = work_cb();
    // A new image has no defined contents, so colour and depth-stencil are cleared before anything
    // draws into them.
    w->colour.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, w->colour.image, &w->colour.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.CmdClearColorImage(cb, w->colour.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, w->colour.image, &w->colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    clear_ds_image(cb, w->depth.image);
    mark_work();
    w->base = base;
    return true;
}

// Opens a pass over the whole surface; the caller ends it. The transition and barriers stand
// before the begin call, outside the pass.
void begin_surface_pass(VkCommandBuffer cb, WideSurface* w) {
    img_to(cb, w->colour.image, &w->colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    depth_colour_barriers(cb, w->colour.image, w->depth.image);
    const uint32_t s = uint32_t(g_st.scale);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = g_rpass;
    bi.framebuffer = w->fbo;
    bi.renderArea = {{0, 0}, {uint32_t(s_wide_w) * s, 512 * s}};
    vkf.CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// Clears rectangles (scaled pixels) of a surface's colour and stencil to a 15-bit colour.
void clear_rects(int base, int y, int h, uint16_t colour, const int* xs, const int* ws, int n) {
    if (!s_ready || s_wide_w <= 0) return;
    // Batches queued before the clear must reach the surface first, or they would be drawn on top
    // of it.
    flush_batches();
    const int slot = wide_surf_for(base);
    if (slot < 0) return;
    s_perf_cur.wclr++;
    const int s = g_st.scale;
    // Rows are clamped to the surface: y -8 and h 16 at scale 2 give rows 0 to 16. The x ranges
    // are used as the caller passes them.
    const int top = std::max(y * s, 0), bottom = std::min((y + h) * s, 512 * s);
    if (bottom <= top) return;
    WideSurface* w = &s_wide[slot];
    VkCommandBuffer cb = work_cb();
    begin_surface_pass(cb, w);
    VkClearAttachment at[2] = {};
    at[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    at[0].colorAttachment = 0;
    // A 5-bit channel is multiplied by 8, so full intensity is 248 / 255. Bit 15 goes to both
    // alpha and stencil, which keeps the two in step.
    at[0].clearValue.color.float32[0] = float((colour & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[1] = float(((colour >> 5) & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[2] = float(((colour >> 10) & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    at[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    at[1].clearValue.depthStencil.stencil = (colour & 0x8000) ? 1u : 0u;
    // Room for two rectangles, so n must not exceed 2.
    VkClearRect rects[2] = {};
    for (int i = 0; i < n; i++) rects[i] = VkClearRect{{{xs[i], top}, {uint32_t(ws[i]), uint32_t(bottom - top)}}, 0, 1};
    vkf.CmdClearAttachments(cb, 2, at, uint32_t(n), rects);
    vkf.CmdEndRenderPass(cb);
    mark_work();
}

}  // namespace

// Moves a vertex at the base's x to the margin column: with no view shift, base 320 and margin 53
// the shift is -267, and x 320 lands on 53.
float wide_x_shift() { return float(s_view_shift + s_wide_offset - s_wide_base); }

int wide_surf_find(int base) {
    for (int i = 0; i < 4; i++)
        if (s_wide[i].colour.image && s_wide[i].base == base) return i;
    return -1;
}

// Returns the surface of a base or creates it in the first free slot. The result is -1 when wide
// drawing is off, creation fails or all four slots are taken; no surface is evicted.
int wide_surf_for(int base) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    const int found = wide_surf_find(base);
    if (found >= 0) return found;
    for (int i = 0; i < 4; i++) {
        if (s_wide[i].colour.image) continue;
        if (!create_surface(&s_wide[i], base)) return -1;
        return i;
    }
    return -1;
}

// Needs a current slot, and the caller ends the pass.
void wide_pass_begin(VkCommandBuffer cb) {
    s_perf_cur.wide++;
    WideSurface* w = &s_wide[s_wide_cur];
    begin_surface_pass(cb, w);
    const int s = g_st.scale;
    const VkViewport v{0.0f, 0.0f, float(s_wide_w * s), float(512 * s), 0.0f, 1.0f};
    vkf.CmdSetViewport(cb, 0, 1, &v);
    // The drawing area limits the rows but not the columns, since its left and right edges would
    // cut off the margins. The sides are trimmed by the view's padding instead: width 426 with 10
    // on both sides leaves 406.
    const int y1 = std::max(g_st.area[1], 0), y2 = std::min(g_st.area[3], 511);
    const int width = std::max(s_wide_w - s_view_pad_left - s_view_pad_right, 0);
    const VkRect2D sc{{s_view_pad_left * s, y1 * s}, {uint32_t(width * s), uint32_t(std::max(y2 - y1 + 1, 0) * s)}};
    vkf.CmdSetScissor(cb, 0, 1, &sc);
}

void wide_free_all() {
    bool any = false;
    // Tests each handle by itself, so a slot holding just some of its objects counts too.
    for (WideSurface& w : s_wide) any = any || w.colour.image || w.depth.image || w.fbo;
    if (any && g_ctx.queue) {
        // Recorded but unsubmitted work may still name the surfaces: run it before they go.
        vk_gpu_sync_internal();
        vkf.QueueWaitIdle(g_ctx.queue);
    }
    for (WideSurface& w : s_wide) destroy_surface(&w);
    s_wide_cur = -1;
}

}  // namespace vkr

using namespace vkr;

void vkb_wide_configure(int width, int margin) {
    if (!s_ready || (width == s_wide_w && margin == s_wide_offset)) return;
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = 0;
        s_wide_offset = 0;
        return;
    }
    // The images depend on the width but not on the margin, so a change of margin alone keeps
    // them.
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = margin;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // A disabled view counts as all zeros, so repeated disabled calls with other arguments change
    // nothing and cause no flush.
    const int e = enabled != 0, sh = e ? shift : 0, l = e ? pad_left : 0, r = e ? pad_right : 0;
    if (e == s_view_enabled && sh == s_view_shift && l == s_view_pad_left && r == s_view_pad_right) return;
    flush_batches();
    s_view_enabled = e;
    s_view_shift = sh;
    s_view_pad_left = l;
    s_view_pad_right = r;
}

// Makes the surface of a base current. The result is the slot index cast to a pointer, so it must
// not be dereferenced.
void* vkb_wide_set_target(int base) {
    if (!s_ready) {
        s_wide_cur = -1;
        return nullptr;
    }
    if (s_wide_cur < 0 || s_wide[s_wide_cur].base != base) {
        // Queued batches belong to the previous target and are drawn there before the slot
        // changes.
        flush_batches();
        s_wide_cur = wide_surf_for(base);
    }
    s_wide_base = base;
    return reinterpret_cast<void*>(intptr_t(s_wide_cur));
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    // Flushed while the target is still set; otherwise these batches would miss their wide copy.
    flush_batches();
    s_wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t colour) {
    const int x = 0, w = s_wide_w * g_st.scale;
    clear_rects(base, y, h, colour, &x, &w, 1);
}

void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
    const int s = g_st.scale;
    // Does nothing without a margin or when the two margins would meet.
    if (s_wide_offset <= 0 || 2 * s_wide_offset * s >= s_wide_w * s) return;
    int xs[2], ws[2], n = 0;
    // Bit 0 of flags selects the left margin and bit 1 the right. With width 426, margin 53 and
    // scale 2, the left one covers columns 0 to 105 and the right one starts at 746, both 106
    // wide.
    if (flags & 1) {
        xs[n] = 0;
        ws[n++] = s_wide_offset * s;
    }
    if (flags & 2) {
        xs[n] = (s_wide_w - s_wide_offset) * s;
        ws[n++] = s_wide_offset * s;
    }
    if (n) clear_rects(base, y, h, colour, xs, ws, n);
}

namespace {

// count surface rows (scaled) from first into out, stride_bytes apart; the pixels written.
int read_wide_rows(int slot, int first, int count, uint32_t* out, int stride_bytes) {
    // Brings the surface up to date with everything queued so far before it is copied.
    flush_cpu_upload();
    flush_batches();
    const uint32_t W = uint32_t(s_wide_w * g_st.scale);
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(uint64_t(count) * W * 4, &buf, &mem, &map)) return 0;
    WideSurface* w = &s_wide[slot];
    VkCommandBuffer cb = work_cb();
    img_to(cb, w->colour.image, &w->colour.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {0, first, 0};
    c.imageExtent = {W, uint32_t(count), 1};
    vkf.CmdCopyImageToBuffer(cb, w->colour.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    img_to(cb, w->colour.image, &w->colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    mark_work();
    // The copy has merely been recorded at this point; it has to finish on the GPU before the
    // mapped memory is read.
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(map);
    for (int row = 0; row < count; row++) {
        uint32_t* dst =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(row) * size_t(stride_bytes));
        for (uint32_t x = 0; x < W; x++) {
            const uint8_t* p = src + (size_t(row) * W + x) * 4;
            // Turns R, G, B bytes into 0xAARRGGBB with full alpha, because the stored alpha
            // carries bit 15 rather than opacity. Bytes 255, 0, 0 become 0xFFFF0000.
            dst[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
        }
    }
    staging_release(buf, mem);
    return count * int(W);
}

}  // namespace

int vkb_render_wide_display(uint32_t* out, int stride_bytes, int base, int y, int h) {
    if (!s_ready || s_wide_w <= 0) return 0;
    const int slot = wide_surf_find(base);
    if (slot < 0) return 0;
    const int s = g_st.scale;
    // Rows past the bottom are dropped: y 500 and h 240 at scale 1 read 12 rows.
    const int first = std::max(y * s, 0), count = std::min(h * s, 512 * s - first);
    if (count <= 0) return 0;
    return read_wide_rows(slot, first, count, out, stride_bytes);
}

// The whole surface of a base, as many rows as capacity holds: what the window shows, for the
// debug server's wide pictures.
int vkb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base) {
    if (!out || !s_ready || s_wide_w <= 0) return 0;
    const int slot = wide_surf_find(base);
    if (slot < 0) return 0;
    const int W = s_wide_w * g_st.scale;
    int H = 512 * g_st.scale;
    // capacity counts pixels, and zero or less means no limit. Whole rows are kept: 10000 pixels
    // at width 852 hold 11. The 64-bit product avoids overflow.
    if (capacity > 0 && int64_t(capacity) < int64_t(W) * H) H = capacity / W;
    if (H <= 0) return 0;
    const int got = read_wide_rows(slot, 0, H, out, W * 4);
    if (got <= 0) return 0;
    // The sizes are written on success alone, and either pointer may be null.
    if (out_w) *out_w = W;
    if (out_h) *out_h = H;
    return got;
}
