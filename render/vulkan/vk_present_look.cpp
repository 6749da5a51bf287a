// The television screen and the scanlines the player chose, on the present pass: the GPU read-out's
// colour table as a 32 x 32 x 32 image, and the values the present shader takes with each picture.
#include <algorithm>

#include "psx/color_lut.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

namespace {

int s_kind = 0;
int s_scan_on = 0;
float s_scan_strength = 0.5f;
Image s_table;
int s_table_kind = -1;  // the kind the table's texels hold; -1 none yet

bool make_table_image() {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_3D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {32, 32, 32};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    s_table.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkf.CreateImage(g_ctx.device, &ii, nullptr, &s_table.image) != VK_SUCCESS) {
        s_table.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    vkf.GetImageMemoryRequirements(g_ctx.device, s_table.image, &req);
    const uint32_t type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    if (type == UINT32_MAX || vkf.AllocateMemory(g_ctx.device, &mai, nullptr, &s_table.memory) != VK_SUCCESS) {
        s_table.memory = VK_NULL_HANDLE;
        destroy_image(&s_table);
        return false;
    }
    vkf.BindImageMemory(g_ctx.device, s_table.image, s_table.memory, 0);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = s_table.image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_3D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkf.CreateImageView(g_ctx.device, &vi, nullptr, &s_table.view) != VK_SUCCESS) {
        s_table.view = VK_NULL_HANDLE;
        destroy_image(&s_table);
        return false;
    }
    return true;
}

}  // namespace

bool look_prepare() {
    if (!s_table.image && !make_table_image()) return false;
    if (s_table_kind == s_kind) return true;
    // Kind 0 gives the plain expansion: the image always holds a table the shader may sample.
    const uint64_t bytes = uint64_t(32 * 32 * 32) * 4;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!make_staging(bytes, &buffer, &memory, &map)) return false;
    if (!color_lut_fill_rgba(s_kind, static_cast<uint8_t*>(map))) {
        defer_release(buffer, memory);
        return false;
    }
    // Recorded into the work buffer, which the present's synchronisation submits and waits for.
    VkCommandBuffer cb = work_cb();
    img_to(cb, s_table.image, &s_table.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {32, 32, 32};
    vkf.CmdCopyBufferToImage(cb, buffer, s_table.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    img_to(cb, s_table.image, &s_table.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    mark_work();
    defer_release(buffer, memory);
    s_table_kind = s_kind;
    return true;
}

VkImageView look_table_view() { return s_table.view; }

void look_values(bool vram_picture, float lines, float rows_per_line, float out[4]) {
    // The plain table too: a 5-bit level shows what the software window and the screenshots show.
    out[0] = vram_picture && s_table_kind == s_kind ? 1.0f : 0.0f;
    out[1] = s_scan_on ? s_scan_strength : 0.0f;
    out[2] = lines;
    out[3] = rows_per_line;
}

void look_release() {
    destroy_image(&s_table);
    s_table_kind = -1;
}

}  // namespace vkr

using namespace vkr;

void vk_renderer_set_screen_kind(int kind) { s_kind = kind >= 0 && kind <= 3 ? kind : 0; }

void vk_renderer_set_scanlines(int on, float strength) {
    s_scan_on = on ? 1 : 0;
    s_scan_strength = std::clamp(strength, 0.0f, 1.0f);
}
