// VRAM coherence between the CPU copy, the scaled RGBA VRAM image and the native 16-bit mirror:
// CPU-side writes land in the CPU copy at once and are queued as rectangles for upload; GPU drawing
// marks areas for packing into the mirror; CPU-side reads pack and copy everything back first
// (except during netplay, where the CPU copy is never overwritten).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_session.h"
#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "render/vram_wrap.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

// CPU-side writes go through the software renderer first and then into a queue of inclusive
// rectangles, whose pixels are taken from g_st.vram when flush_cpu_upload runs, not when they are
// queued. That flush writes g_raw directly and reaches the scaled g_vram through g_upload and a
// two-pass blit. In the other direction pack_flush converts g_vram into g_raw, and read_back
// copies g_raw over the CPU copy. Queued uploads and batched drawing have to reach the images
// before anything is copied out of them.
UpRect s_up_rects[64];
int s_up_count = 0;
DirtyRect s_pack_dirty{};
// Nonzero when the GPU images may differ from the CPU copy. While it is zero read_back returns at
// once, so code that changes g_vram has to set it.
int s_gpu_dirty = 0;
namespace {
// The display is 24-bit: transfers of movie frames reach only the CPU copy, and s_d24_stale covers
// them for the GPU images.
int s_d24_skip = 0;
DirtyRect s_d24_stale{};
}  // namespace
int (*vk_netplay_active)() = psx_netplay_active;

void up_clear() { s_up_count = 0; }

// Edges are inclusive and clamped, not wrapped, so callers mask or split first. The search ends at
// the first entry that can absorb the rectangle, and the grown entry is not compared with later
// ones, so queued rectangles may overlap.
void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < s_up_count; i++) {
        UpRect& q = s_up_rects[i];
        if (x0 >= q.x0 && x1 <= q.x1 && y0 >= q.y0 && y1 <= q.y1) return;
        if (x0 <= q.x0 && x1 >= q.x1 && y0 <= q.y0 && y1 >= q.y1) {
            q = UpRect{1, x0, y0, x1, y1};
            return;
        }
        // Same rows and touching or overlapping columns have an exact rectangle as their union.
        // With 0..15 queued, 16..31 passes 16 <= 15 + 1 and the entry becomes 0..31.
        if (y0 == q.y0 && y1 == q.y1 && x0 <= q.x1 + 1 && x1 >= q.x0 - 1) {
            q.x0 = std::min(q.x0, x0);
            q.x1 = std::max(q.x1, x1);
            return;
        }
        if (x0 == q.x0 && x1 == q.x1 && y0 <= q.y1 + 1 && y1 >= q.y0 - 1) {
            q.y0 = std::min(q.y0, y0);
            q.y1 = std::max(q.y1, y1);
            return;
        }
    }
    if (s_up_count == 64) {
        // Until s_ready is set flush_cpu_upload returns without emptying the queue, so a full one
        // shrinks to a single box. Pixels in the box that were not written are uploaded with their
        // current CPU values.
        if (!s_ready) {
            UpRect box{1, x0, y0, x1, y1};
            for (int i = 0; i < 64; i++) {
                box.x0 = std::min(box.x0, s_up_rects[i].x0);
                box.y0 = std::min(box.y0, s_up_rects[i].y0);
                box.x1 = std::max(box.x1, s_up_rects[i].x1);
                box.y1 = std::max(box.y1, s_up_rects[i].y1);
            }
            s_up_rects[0] = box;
            s_up_count = 1;
            return;
        }
        flush_cpu_upload();
    }
    s_up_rects[s_up_count++] = UpRect{1, x0, y0, x1, y1};
}

void up_add_transfer(int x, int y, int w, int h) {
    int parts[4][4];
    const int n = vram_wrap_split(x, y, w, h, parts);
    for (int i = 0; i < n; i++) up_add(parts[i][0], parts[i][1], parts[i][2], parts[i][3]);
}

void pack_merge(int x0, int y0, int x1, int y1) { grow_rect(&s_pack_dirty, x0, y0, x1, y1); }

void flush_cpu_upload() {
    if (s_up_count == 0 || !s_ready || !g_st.vram) return;
    UpRect rects[64];
    const int n = s_up_count;
    std::memcpy(rects, s_up_rects, sizeof(UpRect) * size_t(n));
    s_up_count = 0;
    // Drawing batched earlier has to reach g_vram first, or it would land on top of the uploaded
    // pixels.
    flush_tex_batch();
    flush_geometry();
    s_perf_cur.upload++;
    uint64_t total = 0;
    for (int i = 0; i < n; i++) {
        const uint64_t px = uint64_t(rects[i].x1 - rects[i].x0 + 1) * uint64_t(rects[i].y1 - rects[i].y0 + 1);
        // Each rectangle takes an even number of pixels, which keeps its byte offset in the 16-bit
        // buffer a multiple of 4. One of 3 pixels takes 4, so the next starts at byte 8.
        total += (px + 1) & ~uint64_t(1);
    }
    if (total == 0) return;
    VkBuffer b16, b32;
    VkDeviceMemory m16, m32;
    void *p16, *p32;
    if (!make_staging(total * 2, &b16, &m16, &p16)) return;
    if (!make_staging(total * 4, &b32, &m32, &p32)) {
        defer_release(b16, m16);
        return;
    }
    VkBufferImageCopy regions16[64] = {}, regions32[64] = {};
    uint64_t at = 0;
    for (int i = 0; i < n; i++) {
        const UpRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* d16 = static_cast<uint16_t*>(p16) + at;
        uint8_t* d32 = static_cast<uint8_t*>(p32) + at * 4;
        for (int row = 0; row < h; row++) {
            const uint16_t* src = g_st.vram + size_t(r.y0 + row) * 1024 + size_t(r.x0);
            for (int col = 0; col < w; col++) {
                const uint16_t p = src[col];
                const size_t k = size_t(row) * size_t(w) + size_t(col);
                d16[k] = p;
                // A 5-bit level is stored times 8 and bit 15 becomes alpha: 0x801F gives 248, 0,
                // 0, 255. Shifting right by 3 gets the level back exactly.
                d32[k * 4 + 0] = uint8_t((p & 31) << 3);
                d32[k * 4 + 1] = uint8_t(((p >> 5) & 31) << 3);
                d32[k * 4 + 2] = uint8_t(((p >> 10) & 31) << 3);
                d32[k * 4 + 3] = (p & 0x8000) ? 255 : 0;
            }
        }
        VkBufferImageCopy c{};
        c.bufferOffset = at * 2;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {r.x0, r.y0, 0};
        c.imageExtent = {uint32_t(w), uint32_t(h), 1};
        regions16[i] = c;
        c.bufferOffset = at * 4;
        regions32[i] = c;
        at += (uint64_t(w) * uint64_t(h) + 1) & ~uint64_t(1);
    }
    for (int i = 0; i < n; i++) clut_cache_note_write(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.CmdCopyBufferToImage(cb, b16, g_raw.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), regions16);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_upload.image, &g_upload.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.CmdCopyBufferToImage(cb, b32, g_upload.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), regions32);
    defer_release(b16, m16);
    defer_release(b32, m32);
    mark_work();
    cb = begin_blit_from(&g_upload);
    const int s = g_st.scale;
    for (int i = 0; i < n; i++) {
        const UpRect& r = rects[i];
        const VkRect2D sc{{r.x0 * s, r.y0 * s}, {uint32_t((r.x1 - r.x0 + 1) * s), uint32_t((r.y1 - r.y0 + 1) * s)}};
        vkf.CmdSetScissor(cb, 0, 1, &sc);
        // The rectangle has exclusive right and bottom edges here, unlike UpRect. The fourth value
        // is the scale because g_upload is at native size; vkb_copy_rect passes 1 for g_scratch,
        // which is already scaled.
        const BlitPush push{bias(), 0, 0, s, 0, 0, {0, 0}, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
        s_perf_cur.blit++;
        // Uploads replace pixels whatever the mask state is.
        int stencil[2], ref[2];
        mask_passes(0, 0, stencil, ref);
        blit_passes(cb, push, stencil, ref);
    }
    vkf.CmdEndRenderPass(cb);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    mark_work();
    s_gpu_dirty = 1;
}

// Returns a command buffer inside an open render pass on g_vram. The caller sets the scissor,
// draws with blit_passes and ends the pass. src cannot be g_vram, the target of that pass.
VkCommandBuffer begin_blit_from(Image* src) {
    VkDescriptorSet set = next_blit_set(src->view);
    VkCommandBuffer cb = work_cb();
    img_to(cb, src->image, &src->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    const int s = g_st.scale;
    const VkViewport v{0.0f, 0.0f, float(1024 * s), float(512 * s), 0.0f, 1.0f};
    vkf.CmdSetViewport(cb, 0, 1, &v);
    vkf.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, g_pl_blit, 0, 1, &set, 0, nullptr);
    return cb;
}

// Draws the same area twice, each time with its own stencil mode and reference from mask_passes.
// push is a copy, so changing its pass number does not reach the caller.
void blit_passes(VkCommandBuffer cb, BlitPush push, const int stencil[2], const int ref[2]) {
    for (int pass = 1; pass <= 2; pass++) {
        push.pass = pass;
        vkf.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, get_pipeline(kKindBlit, 0, stencil[pass - 1], 0));
        vkf.CmdPushConstants(cb, g_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                             &push);
        vkf.CmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(ref[pass - 1]));
        vkf.CmdDraw(cb, 6, 1, 0, 0);
    }
}

void pack_flush() {
    if (!s_pack_dirty.valid || !s_ready) return;
    s_pack_dirty.valid = 0;
    s_perf_cur.pack++;
    clut_cache_note_write(s_pack_dirty.x0, s_pack_dirty.y0, s_pack_dirty.x1, s_pack_dirty.y1);
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_GENERAL);
    vkf.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_pipe_pack);
    vkf.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, g_pl_pack, 0, 1, &g_ds_pack, 0, nullptr);
    const int32_t push[3] = {g_st.scale, s_pack_dirty.x0, s_pack_dirty.y0};
    vkf.CmdPushConstants(cb, g_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    // The group counts round up to blocks of 8 pixels: a width of 10 gives (9 + 8) / 8 = 2, and
    // the whole of VRAM gives 128 by 64.
    vkf.CmdDispatch(cb, uint32_t((s_pack_dirty.x1 - s_pack_dirty.x0 + 8) / 8),
                    uint32_t((s_pack_dirty.y1 - s_pack_dirty.y0 + 8) / 8), 1);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    mark_work();
}

// Displayed 24-bit frames reach only the CPU copy; the GPU images get that area again before a
// read-back would copy their stale pixels over it, and when the display leaves 24-bit mode.
void restage_d24_area() {
    if (!s_d24_stale.valid) return;
    s_d24_stale.valid = 0;
    up_add(s_d24_stale.x0, s_d24_stale.y0, s_d24_stale.x1, s_d24_stale.y1);
}

// Replaces the whole CPU copy and waits for the GPU to do so. s_gpu_dirty lets a run of reads pay
// for this once.
void read_back() {
    if (!s_ready || !s_gpu_dirty || !g_st.vram) return;
    if (vk_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    restage_d24_area();
    flush_cpu_upload();
    // flush_cpu_upload flushes the batches only when something was queued, so they are flushed
    // here as well.
    flush_tex_batch();
    flush_geometry();
    pack_merge(0, 0, 1023, 511);
    pack_flush();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    // 1048576 bytes are 1024 by 512 pixels of 2 bytes. On failure s_gpu_dirty stays set, so the
    // next read tries again.
    if (!make_staging(1048576, &buf, &mem, &map)) return;
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {1024, 512, 1};
    vkf.CmdCopyImageToBuffer(cb, g_raw.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    mark_work();
    // The mapped memory holds the picture only once the GPU has run the copy, so this wait has to
    // come before memcpy. The buffer can then be released without deferring.
    vk_gpu_sync_internal();
    std::memcpy(g_st.vram, map, 1048576);
    staging_release(buf, mem);
    s_gpu_dirty = 0;
}

namespace {

// Entering or leaving a 24-bit display drops queued uploads: movie frames reach only the CPU copy.
void note_display_depth() {
    const int d24 = gpu_display_is_depth24() ? 1 : 0;
    if (d24 && !s_d24_skip) up_clear();
    if (!d24 && s_d24_skip) {
        // The queue is cleared before the stale area is added; the other way round that area would
        // be lost.
        up_clear();
        gpu_depth24_upload_span_reset();
        restage_d24_area();
    }
    s_d24_skip = d24;
}

// A transfer that looks like a displayed 24-bit frame.
bool is_displayed_d24_frame(int x, int y, int w, int h) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int left = int(info.display_x & 1023), top = int(info.display_y & 511);
    // VRAM is addressed in 16-bit units and a 24-bit pixel takes one and a half: a width of 320
    // gives W = 480. The lower limits avoid a zero size.
    const int W = std::max(8, int((info.width * 3 + 1) >> 1)), H = std::max(1, int(info.height));
    x &= 1023;
    y &= 511;
    const bool overlaps = x < left + W && x + w > left && y < top + H && y + h > top;
    if (!overlaps) return false;
    // For a 480 by 240 area this accepts 232 to 256 rows at least 360 wide. Otherwise covering
    // half the area is enough, as 480 by 120 does.
    const bool rows_match = h >= H - 8 && h <= H + 16 && w >= (W * 3) >> 2;
    return rows_match || uint64_t(w) * uint64_t(h) >= uint64_t(W) * uint64_t(H) / 2;
}

}  // namespace

}  // namespace vkr

using namespace vkr;

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (!s_ctx_ok) return;
    note_display_depth();
    if (s_d24_skip) {
        if (w > 0 && h > 0 && (w > 256 || h > 256) && is_displayed_d24_frame(x, y, w, h)) {
            if (w > 1023 && h > 511) {
                up_add_transfer(x, y, w, h);
            } else {
                const int x0 = x & 1023, y0 = y & 511;
                // One rectangle cannot describe a wrapped area, so the whole of VRAM becomes
                // stale. With x0 = 900 and w = 200 the end is 1100, past 1024.
                const bool wraps = x0 + w > 1024 || y0 + h > 512;
                if (wraps)
                    grow_rect(&s_d24_stale, 0, 0, 1023, 511);
                else
                    grow_rect(&s_d24_stale, x0, y0, x0 + w - 1, y0 + h - 1);
            }
            return;
        }
    }
    up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t pixel) {
    sw_vram_write(x, y, pixel);
    if (!s_ctx_ok) return;
    note_display_depth();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (!s_ctx_ok) return;
    // A display that left 24-bit mode since the last write drops the queue now, not this fill later.
    note_display_depth();
    up_add_transfer(x, y, w, h);
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    // The source may still be waiting in the upload queue or in a batch, and has to be in g_vram
    // before it is copied.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // The console copies row by row, each row read whole before it is written: a destination that
    // overlaps its source on lower rows reads rows it has already written, and a copy past the
    // right or bottom edge wraps. A GPU snapshot of a clipped source can do neither, so such copies
    // run on the current CPU copy and the result is uploaded.
    const bool wraps = sx + w > 1024 || dx + w > 1024 || sy + h > 512 || dy + h > 512;
    // Copying 16 rows down by 8 overwrites rows 8 to 15 before they are read, so the first 8 rows
    // repeat. Moving up reads each row before it is overwritten, as a snapshot would.
    const bool repeats = std::abs(dx - sx) < w && dy > sy && dy - sy < h;
    if (s_ready && g_st.vram && (wraps || repeats)) {
        read_back();
        sw_copy_rect(sx, sy, dx, dy, w, h);
        up_add_transfer(dx, dy, std::min(w, 1024), std::min(h, 512));
        return;
    }
    // Copies that wrap get this far only when s_ready or the CPU copy is missing; for the others
    // these limits change nothing.
    w = std::min(w, 1024 - sx);
    w = std::min(w, 1024 - dx);
    h = std::min(h, 512 - sy);
    h = std::min(h, 512 - dy);
    if (w < 1 || h < 1) return;
    if (s_ready) {
        const int s = g_st.scale;
        s_perf_cur.copy++;
        VkCommandBuffer cb = work_cb();
        img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // An image cannot be sampled while it is the render target, so the source goes through
        // g_scratch, at the same position.
        img_to(cb, g_scratch.image, &g_scratch.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageCopy c{};
        c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.srcOffset = c.dstOffset = {sx * s, sy * s, 0};
        c.extent = {uint32_t(w * s), uint32_t(h * s), 1};
        vkf.CmdCopyImage(cb, g_vram.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_scratch.image,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
        s_perf_cur.blit++;
        mark_work();
        cb = begin_blit_from(&g_scratch);
        const VkRect2D sc{{dx * s, dy * s}, {uint32_t(w * s), uint32_t(h * s)}};
        vkf.CmdSetScissor(cb, 0, 1, &sc);
        // The offset leads from destination to source in scaled pixels: sx = 40 and dx = 100 at
        // scale 2 give -120, so column 200 reads column 80.
        const BlitPush push{bias(),        1,      g_st.set_mask,           1, s * (sx - dx),
                            s * (sy - dy), {0, 0}, {dx, dy, dx + w, dy + h}};
        int stencil[2], ref[2];
        mask_passes(g_st.check_mask, g_st.set_mask, stencil, ref);
        blit_passes(cb, push, stencil, ref);
        vkf.CmdEndRenderPass(cb);
        img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        mark_work();
        // The blit changed g_vram but not g_raw, so the area has to be packed later. Uploads write
        // both and need no such mark.
        pack_merge(dx, dy, dx + w - 1, dy + h - 1);
        s_gpu_dirty = 1;
    }
    // The CPU copy gets the same move even if its source is behind the GPU. On the GPU path
    // s_gpu_dirty is set by now, so a later read_back can replace the result.
    if (g_st.vram) sw_copy_rect(sx, sy, dx, dy, w, h);
}

uint16_t vkb_vram_read(int x, int y) {
    read_back();
    return g_st.vram ? sw_vram_read(x, y) : 0;
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (w <= 0 || h <= 0) return;
    read_back();
    if (g_st.vram)
        sw_vram_transfer_out(x, y, w, h, out);
    else
        std::memset(out, 0, size_t(w) * size_t(h) * 2);
}

int vkb_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    read_back();
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

// Reads g_vram directly, so this path leaves the CPU copy unwritten unless it falls back to the
// software renderer. Returns the pixel count, 1228800 for 320 by 240 at scale 4, or 0 when no
// staging buffer can be made.
int vkb_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    const int s = g_st.scale;
    if (s <= 1 || !s_ready || w <= 0 || h <= 0 || w > 1024 || h > 512) {
        read_back();
        return sw_render_display_hires(out, stride_bytes, x, y, w, h);
    }
    restage_d24_area();
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    const uint32_t W = uint32_t(w * s), H = uint32_t(h * s);
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(uint64_t(W) * H * 4, &buf, &mem, &map)) return 0;
    // A display that runs past VRAM's right or bottom edge continues at its left or top.
    x &= 1023, y &= 511;
    // Each axis splits into the part up to the edge and the rest: x = 800 with w = 320 gives 224
    // and 96. A rest of 0 is skipped below.
    const int xs[2] = {std::min(w, 1024 - x), w - std::min(w, 1024 - x)};
    const int ys[2] = {std::min(h, 512 - y), h - std::min(h, 512 - y)};
    VkBufferImageCopy regions[4]{};
    uint32_t n = 0;
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
            if (xs[i] <= 0 || ys[j] <= 0) continue;
            VkBufferImageCopy& c = regions[n++];
            const uint32_t bx = i ? uint32_t(xs[0] * s) : 0, by = j ? uint32_t(ys[0] * s) : 0;
            // Each piece starts at its own row and column of one shared picture, and
            // bufferRowLength makes all of them step by the full width W.
            c.bufferOffset = (VkDeviceSize(by) * W + bx) * 4;
            c.bufferRowLength = W;
            c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.imageOffset = {i ? 0 : x * s, j ? 0 : y * s, 0};
            c.imageExtent = {uint32_t(xs[i] * s), uint32_t(ys[j] * s), 1};
        }
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    vkf.CmdCopyImageToBuffer(cb, g_vram.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, n, regions);
    mark_work();
    vk_gpu_sync_internal();
    // Each channel holds a 5-bit level times 8; the picture gets the levels as every screenshot does.
    const uint8_t* src = static_cast<const uint8_t*>(map);
    for (uint32_t k = 0; k < H; k++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(k) * size_t(stride_bytes));
        const uint8_t* p = src + size_t(k) * W * 4;
        for (uint32_t j = 0; j < W; j++, p += 4) {
            const uint32_t r5 = p[0] >> 3, g5 = p[1] >> 3, b5 = p[2] >> 3;
            row[j] = sw_pixel_to_argb(uint16_t(r5 | g5 << 5 | b5 << 10));
        }
    }
    // A raised picture's buffer is large: it is not kept for the small transfers.
    staging_destroy(buf, mem);
    return int(W * H);
}

void vk_renderer_sync_cpu() {
    if (s_ctx_ok) read_back();
}

void vk_renderer_restage_vram_after_savestate() {
    if (!s_ctx_ok || !g_st.vram) return;
    up_clear();
    s_d24_skip = 0;
    s_d24_stale.valid = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    // Set directly so that the next note_display_depth sees no change of mode. It would otherwise
    // clear the queue, which still holds the full rectangle if the flush could not run.
    if (gpu_display_is_depth24()) s_d24_skip = 1;
}
