// Presentation: once per guest frame a rectangle of the scaled VRAM image, a native-wide surface,
// a CPU-converted frame or black is fitted into the window, drawn with a full-screen triangle (or
// an image blit when that pass cannot be built), overlaid with the on-screen images and presented.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

namespace {

// Puts one picture per call on the window, whatever its source. Each present call settles pending
// work, acquires a swapchain image, computes a target rectangle, draws or blits, then finishes the
// present and closes the performance record. The draw and the blit both leave the swapchain image
// in TRANSFER_DST layout, which compose_overlays relies on for its copies. Present pass objects
// are built on first use in two groups, one living until present_release and one until
// pp_release_swapchain.
int s_aspect_num = 4, s_aspect_den = 3;
// Any callback in here may be null; each is tested before it is called.
VkOverlayServices s_overlays{};

// Device-level present pass objects.
VkShaderModule s_pp_vert = VK_NULL_HANDLE, s_pp_frag = VK_NULL_HANDLE;
// The caller's linear flag picks one of these for the picture; the colour table is read through
// the linear one in either case.
VkSampler s_pp_nearest = VK_NULL_HANDLE, s_pp_linear = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// Indexed by frame slot, so that rewriting one set does not touch the set the other frame may
// still be using.
VkDescriptorSet s_pp_sets[2] = {};
VkPipelineLayout s_pp_layout = VK_NULL_HANDLE;
// Per swapchain.
VkRenderPass s_pp_rpass = VK_NULL_HANDLE;
// Doubles as the marker that the swapchain group is complete, since it is created last.
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Filled per swapchain image when that image is first drawn to. pp_draw refuses an index above 7.
VkImageView s_pp_views[8] = {};
VkFramebuffer s_pp_fbos[8] = {};
// Latched on the first failure, so building is not retried each frame. Only present_release clears
// it; replacing the swapchain does not.
int s_pp_failed = 0;

// The CPU-frame cache.
VkBuffer s_cpu_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpu_mem = VK_NULL_HANDLE;
// Mapping of s_cpu_buf, kept for as long as the buffer lives.
void* s_cpu_map = nullptr;
Image s_cpu_img;
// Size of the cached buffer and image. Zero means nothing is cached, and since a valid frame has a
// positive size, it then always forces an allocation.
int s_cpu_w = 0, s_cpu_h = 0;

// One overlay staging buffer per frame slot, so a frame never rewrites what the other may still read.
struct OsdBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* map = nullptr;
    // Bytes available in the buffer; 0 means there is none, and overlays are then left out.
    uint64_t capacity = 0;
};
OsdBuffer s_osd[2];

bool pp_init_device_objects() {
    // The layout is created last, so a non-null handle shows that everything before it succeeded
    // too.
    if (s_pp_layout) return true;
    VkDevice d = g_ctx.device;
    s_pp_vert = make_module(Shader::present_vert);
    s_pp_frag = make_module(Shader::present_frag);
    if (!s_pp_vert || !s_pp_frag) return false;
    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Clamping keeps linear filtering at the picture's border from wrapping round to the opposite
    // edge.
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    if (vkf.CreateSampler(d, &sci, nullptr, &s_pp_nearest) != VK_SUCCESS) return false;
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    if (vkf.CreateSampler(d, &sci, nullptr, &s_pp_linear) != VK_SUCCESS) return false;
    // Binding 0 the picture, binding 1 the screen colour table.
    const VkDescriptorSetLayoutBinding b[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo lci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    lci.bindingCount = 2;
    lci.pBindings = b;
    if (vkf.CreateDescriptorSetLayout(d, &lci, nullptr, &s_pp_dsl) != VK_SUCCESS) return false;
    // Two sets with two image bindings each need four descriptors.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4};
    VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pci.maxSets = 2;
    pci.poolSizeCount = 1;
    pci.pPoolSizes = &size;
    if (vkf.CreateDescriptorPool(d, &pci, nullptr, &s_pp_pool) != VK_SUCCESS) return false;
    const VkDescriptorSetLayout layouts[2] = {s_pp_dsl, s_pp_dsl};
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = s_pp_pool;
    ai.descriptorSetCount = 2;
    ai.pSetLayouts = layouts;
    if (vkf.AllocateDescriptorSets(d, &ai, s_pp_sets) != VK_SUCCESS) return false;
    // Eight floats: four texture corners followed by four look constants, in the order pp_draw
    // pushes them.
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 32};
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &s_pp_dsl;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &range;
    if (vkf.CreatePipelineLayout(d, &plci, nullptr, &s_pp_layout) != VK_SUCCESS) {
        s_pp_layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Needs the shader modules and pipeline layout from pp_init_device_objects. The pass is tied to
// the swapchain format, so pp_release_swapchain has to run before a different swapchain is used,
// or the old pipeline would be kept.
bool pp_init_swapchain_objects() {
    if (s_pp_pipe) return true;
    VkDevice d = g_ctx.device;
    VkAttachmentDescription at{};
    at.format = g_ctx.sc_format;
    at.samples = VK_SAMPLE_COUNT_1_BIT;
    // The clear also paints the bars around the fitted picture, so this path needs no separate
    // clear command.
    at.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    at.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    at.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The old contents are discarded, which is fine because the pass clears the whole image.
    at.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Ends in the layout that the blit path also leaves behind, ready for overlay copies.
    at.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2] = {};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    // Holds back the layout change and the clear until earlier work in the colour output stage is
    // done.
    deps[0].srcStageMask = deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    // Makes the drawn picture visible to the transfers that follow, such as overlay copies on top
    // of it.
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    VkRenderPassCreateInfo rci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rci.attachmentCount = 1;
    rci.pAttachments = &at;
    rci.subpassCount = 1;
    rci.pSubpasses = &sub;
    rci.dependencyCount = 2;
    rci.pDependencies = deps;
    if (vkf.CreateRenderPass(d, &rci, nullptr, &s_pp_rpass) != VK_SUCCESS) {
        s_pp_rpass = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = s_pp_vert;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = s_pp_frag;
    stages[0].pName = stages[1].pName = "main";
    // Left empty: the three vertices are produced in the vertex shader without a buffer.
    const VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    // No depth-stencil state, and a dynamic count of 2 for viewport and scissor.
    s_pp_pipe = build_pipeline(stages, vin, nullptr, cb, 2, s_pp_layout, s_pp_rpass);
    if (!s_pp_pipe) return false;
    return true;
}

// False when the present pass is unavailable (logged once); the caller then blits.
bool pp_available() {
    if (s_pp_failed) return false;
    // The order matters, as the swapchain group uses the modules and layout of the device group.
    if (pp_init_device_objects() && pp_init_swapchain_objects()) return true;
    s_pp_failed = 1;
    log_reason("present pass unavailable, using blit");
    return false;
}

// look: the present shader's look constants (look_values) for this picture.
int pp_draw(VkCommandBuffer cb, uint32_t index, uint32_t set_index, VkImageView view, int linear, const int rect[4],
            const float corners[4], const float look[4]) {
    // Every return of 0 happens before a command is recorded, so the caller can still blit into
    // the same command buffer.
    if (index > 7 || index >= g_ctx.sc_count || !look_table_view()) return 0;
    VkDevice d = g_ctx.device;
    if (!s_pp_views[index]) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = g_ctx.sc_images[index];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = g_ctx.sc_format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkf.CreateImageView(d, &vi, nullptr, &s_pp_views[index]) != VK_SUCCESS) {
            s_pp_views[index] = VK_NULL_HANDLE;
            return 0;
        }
    }
    if (!s_pp_fbos[index]) {
        VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fci.renderPass = s_pp_rpass;
        fci.attachmentCount = 1;
        fci.pAttachments = &s_pp_views[index];
        // The framebuffer has the size of the current swapchain, another reason to drop it when
        // that is recreated.
        fci.width = g_ctx.sc_w;
        fci.height = g_ctx.sc_h;
        fci.layers = 1;
        if (vkf.CreateFramebuffer(d, &fci, nullptr, &s_pp_fbos[index]) != VK_SUCCESS) {
            s_pp_fbos[index] = VK_NULL_HANDLE;
            return 0;
        }
    }
    const VkDescriptorImageInfo info[2] = {
        {linear ? s_pp_linear : s_pp_nearest, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {s_pp_linear, look_table_view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
    for (uint32_t i = 0; i < 2; i++) {
        // Both bindings are rewritten on each draw, because the source view and filter can differ
        // from frame to frame. The GPU must be done with this slot's previous use of the set.
        w[i].dstSet = s_pp_sets[set_index];
        w[i].dstBinding = i;
        w[i].descriptorCount = 1;
        w[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        w[i].pImageInfo = &info[i];
    }
    vkf.UpdateDescriptorSets(d, 2, w, 0, nullptr);
    VkClearValue clear{};
    // Opaque black; the other components are already zero.
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = s_pp_rpass;
    bi.framebuffer = s_pp_fbos[index];
    // The whole image rather than rect, because the clear reaches no further than the render area.
    bi.renderArea = {{0, 0}, {g_ctx.sc_w, g_ctx.sc_h}};
    bi.clearValueCount = 1;
    bi.pClearValues = &clear;
    vkf.CmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    // rect holds left, top, right and bottom. The viewport stretches the triangle over that
    // rectangle alone, leaving the bars as cleared.
    const VkViewport v{float(rect[0]), float(rect[1]), float(rect[2] - rect[0]), float(rect[3] - rect[1]), 0.0f, 1.0f};
    vkf.CmdSetViewport(cb, 0, 1, &v);
    const VkRect2D sc{{rect[0], rect[1]}, {uint32_t(rect[2] - rect[0]), uint32_t(rect[3] - rect[1])}};
    vkf.CmdSetScissor(cb, 0, 1, &sc);
    vkf.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    vkf.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_layout, 0, 1, &s_pp_sets[set_index], 0,
                              nullptr);
    float push[8];
    std::copy(corners, corners + 4, push);
    std::copy(look, look + 4, push + 4);
    vkf.CmdPushConstants(cb, s_pp_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, push);
    vkf.CmdDraw(cb, 3, 1, 0, 0);
    vkf.CmdEndRenderPass(cb);
    return 1;
}

// Needed on the blit path only; the present pass does its own layout change. Starting from
// UNDEFINED drops the old contents, so the image must be cleared or covered afterwards.
void swapchain_to_dst(VkCommandBuffer cb, VkImage image) {
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// Expects the layout set by swapchain_to_dst. The barrier after the clear makes the following blit
// land on top of it instead of racing with it.
void sc_clear_black(VkCommandBuffer cb, VkImage image) {
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.CmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    const VkImageLayout dst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, dst, dst, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
}

// Source coordinates are scaled texels and both rectangles have exclusive ends. The source must be
// in TRANSFER_SRC layout and the destination in TRANSFER_DST.
void blit(VkCommandBuffer cb, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const int rect[4],
          int linear) {
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffsets[0] = {sx0, sy0, 0};
    r.srcOffsets[1] = {sx1, sy1, 1};
    r.dstOffsets[0] = {rect[0], rect[1], 0};
    r.dstOffsets[1] = {rect[2], rect[3], 1};
    vkf.CmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r,
                     linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Safe to call on a half-built cache as far as the buffer goes, but the GPU must no longer be
// reading either object.
void cpres_cache_free() {
    if (s_cpu_buf) staging_destroy(s_cpu_buf, s_cpu_mem);
    s_cpu_buf = VK_NULL_HANDLE;
    s_cpu_mem = VK_NULL_HANDLE;
    s_cpu_map = nullptr;
    destroy_image(&s_cpu_img);
    s_cpu_w = s_cpu_h = 0;
}

// Every present first lands all pending GPU work.
void settle(bool uploads) {
    // Asked for by the presents that show VRAM or a wide surface. Blank and CPU frames read
    // neither, so they leave pending uploads alone.
    if (uploads) flush_cpu_upload();
    flush_batches();
    vk_gpu_sync_internal();
}

}  // namespace

// Largest centred rectangle of shape num:den inside W by H. A 1920 by 1080 window at 4:3 needs
// height 1440, which does not fit, so width becomes 1440 and the result {240, 0, 1680, 1080}. A
// 600 by 800 window gives {0, 175, 600, 625}. num and den must be positive.
void fit_rect(int W, int H, int num, int den, int out[4]) {
    const int t = den * W / num;
    if (H < t) {
        const int width = num * H / den, x0 = (W - width) / 2;
        out[0] = x0;
        out[1] = 0;
        out[2] = x0 + width;
        out[3] = H;
    } else {
        const int y0 = (H - t) / 2;
        out[0] = 0;
        out[1] = y0;
        out[2] = W;
        out[3] = y0 + t;
    }
}

// The part between the margins keeps a 4:3 shape and the margins extend it sideways, so the full
// picture has the shape 4 * wide_w : 3 * C. Width 426 with margin 53 leaves C 320; in 1920 by 1080
// the needed height is 1081, one too many, so the result is {1, 0, 1918, 1080}. wide_w must be
// positive.
void fit_wide_rect(int W, int H, int wide_w, int margin, int out[4]) {
    int C = wide_w - 2 * margin;
    // Margins that use up the whole width are ignored, which fits the full surface as 4:3.
    if (C <= 0) C = wide_w;
    // Computed in 64 bits because the product of three sizes can exceed an int.
    const int u = int(int64_t(W) * 3 * C / (4 * int64_t(wide_w)));
    if (H < u) {
        const int width = int(int64_t(H) * 4 * wide_w / (3 * int64_t(C))), x0 = (W - width) / 2;
        out[0] = x0;
        out[1] = 0;
        out[2] = x0 + width;
        out[3] = H;
    } else {
        const int y0 = (H - u) / 2;
        out[0] = 0;
        out[1] = y0;
        out[2] = W;
        out[3] = y0 + u;
    }
}

// Treats 240 lines as full height and centres shorter frames in proportion. With 120 lines in a
// rectangle from 0 to 1080, height is 540 and the picture runs from 270 to 810. Frames of 240
// lines or more fill the rectangle; the width is never changed.
void cpu_frame_rect(const int fitted[4], int h, int out[4]) {
    std::copy(fitted, fitted + 4, out);
    if (h >= 1 && h < 240) {
        const int full = fitted[3] - fitted[1];
        // At least one row, so that a very short frame in a small window does not vanish.
        const int height = std::max(1, full * h / 240);
        out[1] = fitted[1] + (full - height) / 2;
        out[3] = out[1] + height;
    }
}

// Gives the top left corner for an overlay of w by h in a W by H window. kind is the index of the
// source in compose_overlays.
void overlay_position(int kind, int W, int H, int w, int h, float slide, int* x, int* y) {
    switch (kind) {
        case 0:
            *x = 8;
            *y = 8;
            break;
        // Right edge with an 8 pixel gap, centred vertically; an image that does not fit falls
        // back to 8.
        case 1:
            *x = w + 8 < W ? W - w - 8 : 8;
            *y = h < H ? (H - h) / 2 : 8;
            break;
        // Centred along the bottom, with slide as the visible share of its height. For h 100 and H
        // 1080, slide 0 gives y 1080, fully hidden, 0.25 gives 1055 and 1 gives 980.
        case 2:
            *x = w < W ? (W - w) / 2 : 0;
            *y = H - int(std::floor(float(h) * slide + 0.5f));
            break;
        case 3:
            *x = w < W ? (W - w) / 2 : 0;
            *y = h < H ? (H - h) / 2 : 0;
            break;
        // Top right corner, used for kind 4.
        default:
            *x = w + 8 < W ? W - w - 8 : 8;
            *y = 8;
            break;
    }
}

// Collects the overlay images, packs them into this slot's staging buffer and records one copy for
// each that is at least partly inside the window. The image must be in TRANSFER_DST layout.
void compose_overlays(VkCommandBuffer cb, VkImage image, uint32_t slot) {
    struct Item {
        const uint32_t* px;
        int w, h, kind;
    } items[5];
    int n = 0;
    // The position in this list becomes the kind passed to overlay_position, so the two must be
    // kept in step.
    int (*sources[5])(const uint32_t**, int*, int*) = {s_overlays.osd_image, s_overlays.volume_image,
                                                       s_overlays.rewind_image, s_overlays.menu_image,
                                                       s_overlays.rec_image};
    for (int k = 0; k < 5; k++) {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        // A source counts only if it returns nonzero and delivers a non-null image with a positive
        // size.
        if (sources[k] && sources[k](&px, &w, &h) && px && w > 0 && h > 0) items[n++] = {px, w, h, k};
    }
    // Pixels are copied without conversion, so a swapchain in another channel order gets no
    // overlays.
    const bool bgra = g_ctx.sc_format == VK_FORMAT_B8G8R8A8_UNORM || g_ctx.sc_format == VK_FORMAT_B8G8R8A8_SRGB;
    if (n && bgra) {
        uint64_t total = 0;
        for (int i = 0; i < n; i++) total += uint64_t(items[i].w) * uint64_t(items[i].h) * 4;
        OsdBuffer& ob = s_osd[slot & 1];
        if (total > ob.capacity) {
            // The old buffer may still be read by submitted work, so the queue is drained before
            // it is destroyed.
            vkf.QueueWaitIdle(g_ctx.queue);
            if (ob.buffer) staging_destroy(ob.buffer, ob.memory);
            ob = OsdBuffer{};
            // ob was reset just above, so a failed allocation leaves capacity at 0 and this frame
            // goes without overlays.
            if (make_staging(total, &ob.buffer, &ob.memory, &ob.map)) ob.capacity = total;
        }
        if (ob.capacity) {
            const float slide = s_overlays.rewind_slide ? s_overlays.rewind_slide() : 0.0f;
            uint64_t at = 0;
            const int W = int(g_ctx.sc_w), H = int(g_ctx.sc_h);
            for (int i = 0; i < n; i++) {
                const Item& it = items[i];
                const uint64_t bytes = uint64_t(it.w) * uint64_t(it.h) * 4;
                // Images lie back to back in the buffer; at advances by the full image size even
                // if part of it is cropped.
                std::memcpy(static_cast<uint8_t*>(ob.map) + at, it.px, bytes);
                int x, y;
                overlay_position(it.kind, W, H, it.w, it.h, slide, &x, &y);
                int sx = 0, sy = 0;
                if (x < 0) {
                    sx = -x;
                    x = 0;
                }
                // A copy offset may not be negative, so hidden rows are skipped in the source
                // instead. An image 150 high, fully slid into a window 100 high, has y -50: sy
                // becomes 50 and y becomes 0.
                if (y < 0) {
                    sy = -y;
                    y = 0;
                }
                // Crops at the right and bottom edges. An overlay lying wholly outside, such as
                // one with y equal to H, gets a size of 0 and is not copied.
                const int cw = std::min(it.w - sx, W - x), ch = std::min(it.h - sy, H - y);
                if (cw > 0 && ch > 0) {
                    VkBufferImageCopy c{};
                    // Points at the first visible pixel: 50 skipped rows of an image 200 wide move
                    // it by 50 * 200 * 4 = 40000 bytes.
                    c.bufferOffset = at + (uint64_t(sy) * uint64_t(it.w) + uint64_t(sx)) * 4;
                    // The row length stays the full image width even when fewer columns are
                    // copied; otherwise cropped rows would shear.
                    c.bufferRowLength = uint32_t(it.w);
                    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                    c.imageOffset = {x, y, 0};
                    c.imageExtent = {uint32_t(cw), uint32_t(ch), 1};
                    vkf.CmdCopyBufferToImage(cb, ob.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
                }
                at += bytes;
            }
        }
    }
    // Called on every pass through here, including when no overlay was shown.
    if (s_overlays.present_done) s_overlays.present_done();
}

bool present_ring_wanted() { return s_overlays.ring_wanted && s_overlays.ring_wanted(); }

void report_present_compose() {
    if (s_overlays.telemetry_compose)
        s_overlays.telemetry_compose(3, g_st.scale, 0, 0, int(g_ctx.sc_w), int(g_ctx.sc_h), 0, 0);
}

void report_present_result(VkResult result) {
    // A suboptimal present still reached the screen, so it is reported as a success.
    if (s_overlays.telemetry_present)
        s_overlays.telemetry_present(result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR ? 1 : 0);
}

// The GPU must have finished with these objects. Handles are cleared, so the next present builds
// them again for the new swapchain; the device group stays.
void pp_release_swapchain() {
    VkDevice d = g_ctx.device;
    for (int i = 0; i < 8; i++) {
        if (s_pp_fbos[i]) vkf.DestroyFramebuffer(d, s_pp_fbos[i], nullptr);
        if (s_pp_views[i]) vkf.DestroyImageView(d, s_pp_views[i], nullptr);
        s_pp_fbos[i] = VK_NULL_HANDLE;
        s_pp_views[i] = VK_NULL_HANDLE;
    }
    if (s_pp_pipe) vkf.DestroyPipeline(d, s_pp_pipe, nullptr);
    if (s_pp_rpass) vkf.DestroyRenderPass(d, s_pp_rpass, nullptr);
    s_pp_pipe = VK_NULL_HANDLE;
    s_pp_rpass = VK_NULL_HANDLE;
}

void present_release() {
    VkDevice d = g_ctx.device;
    pp_release_swapchain();
    if (s_pp_layout) vkf.DestroyPipelineLayout(d, s_pp_layout, nullptr);
    // Destroying the pool frees its descriptor sets as well, which is why they are merely cleared
    // below.
    if (s_pp_pool) vkf.DestroyDescriptorPool(d, s_pp_pool, nullptr);
    if (s_pp_dsl) vkf.DestroyDescriptorSetLayout(d, s_pp_dsl, nullptr);
    for (VkSampler* s : {&s_pp_nearest, &s_pp_linear}) {
        if (*s) vkf.DestroySampler(d, *s, nullptr);
        *s = VK_NULL_HANDLE;
    }
    for (VkShaderModule* m : {&s_pp_vert, &s_pp_frag}) {
        if (*m) vkf.DestroyShaderModule(d, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    s_pp_layout = VK_NULL_HANDLE;
    s_pp_pool = VK_NULL_HANDLE;
    s_pp_dsl = VK_NULL_HANDLE;
    s_pp_sets[0] = s_pp_sets[1] = VK_NULL_HANDLE;
    // Gives the present pass a new chance after the renderer is set up again.
    s_pp_failed = 0;
    look_release();
    cpres_cache_free();
    present_thumbnail_release();
    for (OsdBuffer& ob : s_osd) {
        if (ob.buffer) staging_destroy(ob.buffer, ob.memory);
        ob = OsdBuffer{};
    }
}

}  // namespace vkr

using namespace vkr;

void vk_renderer_set_overlay_services(const VkOverlayServices& services) { s_overlays = services; }

// A zero or negative part falls back to 4:3, which keeps fit_rect from dividing by zero.
void vk_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

// Shows the rectangle x, y, w, h, given in unscaled VRAM pixels. Returns 0 only when there is no
// context; 1 also covers a frame for which no swapchain image could be acquired.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!s_ctx_ok) return 0;
    look_prepare();
    settle(true);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index, slot;
    // No image means nothing is shown, so the performance record stays open and its counts run on
    // into the next frame.
    if (!acquire_present(&image, &cb, &index, &slot)) return 1;
    int rect[4];
    fit_rect(int(g_ctx.sc_w), int(g_ctx.sc_h), force_4_3 ? 4 : s_aspect_num, force_4_3 ? 3 : s_aspect_den, rect);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (pp_available()) {
        // Texture coordinates are fractions of the 1024 by 512 VRAM and so independent of scale:
        // 320 by 240 at the origin ends at 0.3125, 0.46875.
        const float corners[4] = {float(x) / 1024.0f, float(y) / 512.0f, float(x + w) / 1024.0f, float(y + h) / 512.0f};
        float look[4];
        // The third value is window rows per picture line, 4.5 for 240 lines over 1080 rows, or 0
        // when h is not positive.
        look_values(true, 512.0f, h > 0 ? float(rect[3] - rect[1]) / float(h) : 0.0f, look);
        const int ok = pp_draw(cb, index, slot, g_vram.view, linear, rect, corners, look);
        img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        if (ok) {
            finish_present(cb, image, index, slot);
            perf_close();
            return 1;
        }
    }
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Reached when the pass is unavailable or pp_draw declined. The swapchain image is still
    // untouched, so it needs its layout change and the black bars here.
    swapchain_to_dst(cb, image);
    sc_clear_black(cb, image);
    const int s = g_st.scale;
    // A blit addresses real texels, unlike the corners above, so coordinates are multiplied by the
    // scale.
    blit(cb, g_vram.image, x * s, y * s, (x + w) * s, (y + h) * s, image, rect, linear);
    finish_present(cb, image, index, slot);
    perf_close();
    return 1;
}

// Returns 0, before any work is settled, if there is no wide surface for base, which lets the
// caller present another way. As with VRAM, 1 does not prove that an image was shown.
int vk_renderer_present_wide(int base, int y, int h, int linear) {
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    const int slot_index = wide_surf_find(base);
    if (slot_index < 0) return 0;
    look_prepare();
    settle(true);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index, slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return 1;
    WideSurface& ws = s_wide[slot_index];
    int rect[4];
    fit_wide_rect(int(g_ctx.sc_w), int(g_ctx.sc_h), s_wide_w, s_wide_offset, rect);
    img_to(cb, ws.colour.image, &ws.colour.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (pp_available()) {
        // The full surface width is shown; only the rows are selected, as fractions of 512.
        const float corners[4] = {0.0f, float(y) / 512.0f, 1.0f, float(y + h) / 512.0f};
        float look[4];
        look_values(true, 512.0f, h > 0 ? float(rect[3] - rect[1]) / float(h) : 0.0f, look);
        const int ok = pp_draw(cb, index, slot, ws.colour.view, linear, rect, corners, look);
        // Returned to the attachment layout, because the drawing pass expects to find the surface
        // in it.
        img_to(cb, ws.colour.image, &ws.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        if (ok) {
            finish_present(cb, image, index, slot);
            perf_close();
            return 1;
        }
    }
    swapchain_to_dst(cb, image);
    sc_clear_black(cb, image);
    img_to(cb, ws.colour.image, &ws.colour.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const int s = g_st.scale;
    // The source of a blit must lie within the image, so rows are clamped: y 500 with h 240 at
    // scale 2 would end at 1480 and stops at 1024.
    blit(cb, ws.colour.image, 0, std::max(y * s, 0), s_wide_w * s, std::min((y + h) * s, 512 * s), image, rect, linear);
    img_to(cb, ws.colour.image, &ws.colour.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(cb, image, index, slot);
    perf_close();
    return 1;
}

// Uses the clear alone and never the present pass, so it also serves as the fallback for CPU
// frames that cannot be shown.
void vk_renderer_present_blank() {
    if (!s_ctx_ok) return;
    settle(false);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index, slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return;
    swapchain_to_dst(cb, image);
    sc_clear_black(cb, image);
    finish_present(cb, image, index, slot);
    perf_close();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3) {
    if (!s_ctx_ok || !pixels || w <= 0 || h <= 0) {
        // Without a context the blank present returns at once; with bad arguments the window turns
        // black.
        vk_renderer_present_blank();
        return;
    }
    look_prepare();
    settle(false);
    if (w != s_cpu_w || h != s_cpu_h) {
        // Earlier work may still use the old buffer and image, so the queue is drained before they
        // are replaced.
        vkf.QueueWaitIdle(g_ctx.queue);
        cpres_cache_free();
        if (!make_staging(uint64_t(w) * uint64_t(h) * 4, &s_cpu_buf, &s_cpu_mem, &s_cpu_map) ||
            !make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(w), uint32_t(h),
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT, &s_cpu_img, true)) {
            // Either allocation may have failed, so whatever was made is released and the size
            // returns to 0, which makes the next frame try again.
            cpres_cache_free();
            vk_renderer_present_blank();
            return;
        }
        s_cpu_w = w;
        s_cpu_h = h;
    }
    std::memcpy(s_cpu_map, pixels, size_t(w) * size_t(h) * 4);
    VkImage image;
    VkCommandBuffer cb;
    uint32_t index, slot;
    if (!acquire_present(&image, &cb, &index, &slot)) return;
    img_to(cb, s_cpu_img.image, &s_cpu_img.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy c{};
    // The buffer row length is left at 0, which Vulkan reads as tightly packed rows of w pixels,
    // matching the memcpy above.
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {uint32_t(w), uint32_t(h), 1};
    vkf.CmdCopyBufferToImage(cb, s_cpu_buf, s_cpu_img.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    int fitted[4], rect[4];
    fit_rect(int(g_ctx.sc_w), int(g_ctx.sc_h), force_4_3 ? 4 : s_aspect_num, force_4_3 ? 3 : s_aspect_den, fitted);
    cpu_frame_rect(fitted, h, rect);
    // Through the present pass, so that scanlines reach these pictures too (their colours come from
    // the read-out, which applied the screen's table already).
    bool drawn = false;
    if (pp_available()) {
        img_to(cb, s_cpu_img.image, &s_cpu_img.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        const float corners[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        float look[4];
        look_values(false, float(h), float(rect[3] - rect[1]) / float(h), look);
        drawn = pp_draw(cb, index, slot, s_cpu_img.view, linear, rect, corners, look) != 0;
    }
    // pp_draw may have declined after the image was moved to the shader layout; img_to takes it on
    // from whatever layout is recorded.
    if (!drawn) {
        img_to(cb, s_cpu_img.image, &s_cpu_img.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        swapchain_to_dst(cb, image);
        sc_clear_black(cb, image);
        blit(cb, s_cpu_img.image, 0, 0, w, h, image, rect, linear);
    }
    finish_present(cb, image, index, slot);
    // One staging buffer and one image serve both frame slots, so the GPU has to be finished
    // before the next call overwrites the mapped pixels.
    vkf.QueueWaitIdle(g_ctx.queue);
    perf_close();
}
