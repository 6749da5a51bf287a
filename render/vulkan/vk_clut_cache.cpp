// The console's CLUT cache on the Vulkan renderer. Textured primitives read their CLUT from the
// native mirror when their batch draws, which is right until something changes the entries the
// cache holds: just before the mirror's copy of them changes, they are copied into an image of
// their own, and the primitives that still hit the cache read them there.
#include <algorithm>
#include <cstring>

#include "psx/gpu_clut_cache.h"
#include "render/vulkan/vk_backend_ops.h"
#include "render/vulkan/vk_internal.h"

namespace vkr {

Image g_clut_saved;

namespace {

GpuClutCache s_cache;
// The load whose entries g_clut_saved holds (0: none).
uint32_t s_saved_serial = 0;
// Entries a state restored while no device held the image.
GpuClutCacheHeld s_held;

void save_entries() {
    VkImageCopy regions[2] = {};
    uint32_t n = 0;
    gpu_clut_cache_runs(s_cache, [&](int x, int, int count) {
        VkImageCopy& c = regions[n++];
        c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.srcOffset = c.dstOffset = {x, s_cache.y, 0};
        c.extent = {uint32_t(count), 1, 1};
    });
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.CmdCopyImage(cb, g_raw.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, g_clut_saved.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n, regions);
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    mark_work();
    s_saved_serial = s_cache.serial;
}

// Moves the cached entries between g_clut_saved and a staging buffer: out reads them, else writes.
bool move_saved(uint16_t* entries, bool out) {
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
    if (!make_staging(512, &buf, &mem, &map)) return false;
    if (!out) std::memcpy(map, entries, size_t(s_cache.size) * 2);
    VkBufferImageCopy regions[2] = {};
    uint32_t n = 0;
    gpu_clut_cache_runs(s_cache, [&](int x, int at, int count) {
        VkBufferImageCopy& c = regions[n++];
        c.bufferOffset = VkDeviceSize(at) * 2;
        c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.imageOffset = {x, s_cache.y, 0};
        c.imageExtent = {uint32_t(count), 1, 1};
    });
    flush_batches();
    VkCommandBuffer cb = work_cb();
    const VkImageLayout layout = out ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, layout);
    if (out)
        vkf.CmdCopyImageToBuffer(cb, g_clut_saved.image, layout, buf, n, regions);
    else
        vkf.CmdCopyBufferToImage(cb, buf, g_clut_saved.image, layout, n, regions);
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    mark_work();
    vk_gpu_sync_internal();
    if (out) std::memcpy(entries, map, size_t(s_cache.size) * 2);
    staging_release(buf, mem);
    return true;
}

}  // namespace

int clut_cache_use(int clut_x, int clut_y, int depth) {
    gpu_clut_cache_use(&s_cache, clut_x, clut_y, depth);
    return s_saved_serial == s_cache.serial && g_clut_saved.image ? 1 : 0;
}

void clut_cache_note_write(int x0, int y0, int x1, int y1) {
    if (!s_cache.size || s_saved_serial == s_cache.serial || !s_ready || !g_clut_saved.image) return;
    if (gpu_clut_cache_meets(s_cache, x0, y0, x1, y1)) save_entries();
}

void clut_cache_device_ready() {
    if (gpu_clut_cache_holds(s_held, s_cache) && g_clut_saved.image && move_saved(s_held.entries, false))
        s_saved_serial = s_cache.serial;
    s_held.serial = 0;
}

void clut_cache_forget_device() {
    s_saved_serial = 0;
    s_cache.size = 0;
}

}  // namespace vkr

using namespace vkr;

void vkb_clut_cache_clear() { s_cache.size = 0; }

void vkb_clut_cache_state(GpuClutCacheState* state, int restore) {
    if (restore) {
        gpu_clut_cache_restore(&s_cache, *state);
        // The entries go into the image of their own, whatever VRAM holds now; without a device
        // they wait for one.
        s_held.serial = 0;
        if (!s_cache.size) return;
        if (s_ready && g_clut_saved.image) {
            if (move_saved(state->entries, false)) s_saved_serial = s_cache.serial;
        } else {
            gpu_clut_cache_hold(&s_held, s_cache, *state);
        }
        return;
    }
    *state = GpuClutCacheState{};
    state->x = s_cache.x;
    state->y = s_cache.y;
    state->size = s_cache.size;
    if (!s_cache.size) return;
    if (gpu_clut_cache_holds(s_held, s_cache)) {
        std::copy_n(s_held.entries, s_cache.size, state->entries);
        return;
    }
    // The read packs the mirror, which saves the entries first if something drew over them.
    gpu_clut_cache_runs(s_cache,
                        [&](int x, int at, int n) { vkb_vram_transfer_out(x, s_cache.y, n, 1, state->entries + at); });
    if (s_saved_serial == s_cache.serial && g_clut_saved.image && s_ready) move_saved(state->entries, true);
}
