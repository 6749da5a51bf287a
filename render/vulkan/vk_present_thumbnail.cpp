// Thumbnails of the Vulkan window for the present image ring. While the ring is read, a present
// copies the composed swapchain image (overlays included) into a host buffer before it is shown,
// and the emulation thread reduces that copy once the frame's fence has passed. The wait makes
// such presents blocking, which is why it happens only while someone reads the ring.
#include "psx/debug_hooks.h"
#include "render/frame_timing.h"
#include "render/vulkan/vk_internal.h"

namespace vkr {

namespace {

VkBuffer s_buffer = VK_NULL_HANDLE;
VkDeviceMemory s_memory = VK_NULL_HANDLE;
void* s_map = nullptr;
uint32_t s_w = 0, s_h = 0;
bool s_pending = false;

// Four bytes a pixel, in the order blue, green, red (0) or red, green, blue (1); -1 otherwise.
int pixel_order(VkFormat format) {
    switch (format) {
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB: return 0;
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB: return 1;
        default: return -1;
    }
}

}  // namespace

void present_thumbnail_release() {
    if (s_buffer) staging_destroy(s_buffer, s_memory);
    s_buffer = VK_NULL_HANDLE;
    s_memory = VK_NULL_HANDLE;
    s_map = nullptr;
    s_w = s_h = 0;
    s_pending = false;
}

bool present_thumbnail_record(VkCommandBuffer cb, VkImage image) {
    s_pending = false;
    if (!g_ctx.sc_readable || pixel_order(g_ctx.sc_format) < 0 || !present_ring_wanted() ||
        !present_image_ring_accepting())
        return false;
    if (s_w != g_ctx.sc_w || s_h != g_ctx.sc_h) {
        // The last copy was waited for, so the buffer is idle.
        present_thumbnail_release();
        if (!make_staging(uint64_t(g_ctx.sc_w) * g_ctx.sc_h * 4, &s_buffer, &s_memory, &s_map)) {
            present_thumbnail_release();
            return false;
        }
        s_w = g_ctx.sc_w;
        s_h = g_ctx.sc_h;
    }
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {s_w, s_h, 1};
    vkf.CmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_buffer, 1, &c);
    VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkf.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, nullptr, 0,
                           nullptr);
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
            VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    s_pending = true;
    return true;
}

void present_thumbnail_push(uint32_t slot) {
    if (!s_pending) return;
    s_pending = false;
    if (vkf.WaitForFences(g_ctx.device, 1, &g_ctx.fence[slot], VK_TRUE, UINT64_MAX) != VK_SUCCESS) return;
    auto* pixels = static_cast<uint32_t*>(s_map);
    const size_t n = size_t(s_w) * s_h;
    // Read as little-endian words, blue-green-red bytes are already 0xAARRGGBB.
    if (pixel_order(g_ctx.sc_format) == 1)
        for (size_t i = 0; i < n; i++)
            pixels[i] = (pixels[i] & 0xFF00FF00u) | (pixels[i] & 0xFFu) << 16 | (pixels[i] >> 16 & 0xFFu);
    present_image_ring_push_argb(int(uint32_t(debug_frame_count())), pixels, int(s_w), int(s_h), int(s_w));
}

}  // namespace vkr
