// Everything the renderer draws into, samples and copies through, made once at init; the single
// work command buffer with its synchronisation point; staging buffers with their cache and
// deferred release; and the image layout tracker.
#include <cstring>
#include <initializer_list>

#include "render/vulkan/vk_internal.h"

namespace vkr {

// Builds the device objects once, then runs GPU work through one shared command buffer that stays
// open until a sync. A caller takes that buffer from work_cb, records into it, calls mark_work and
// hands its staging buffers to defer_release. vk_gpu_sync_internal then submits, waits for the
// queue, and only afterwards recycles staging buffers, blit descriptor sets and ring space. That
// order is what lets the CPU reuse memory the GPU was reading. A command buffer handle taken
// before a sync must not be used after it, and some helpers here sync on their own when a fixed
// table is full.
Image g_vram, g_raw, g_scratch, g_upload, g_ds;
VkFormat g_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
VkFramebuffer g_fbo = VK_NULL_HANDLE;
VkDescriptorSetLayout g_dsl_tex = VK_NULL_HANDLE, g_dsl_blit = VK_NULL_HANDLE, g_dsl_pack = VK_NULL_HANDLE;
VkDescriptorPool g_desc_pool = VK_NULL_HANDLE;
VkDescriptorSet g_ds_tex = VK_NULL_HANDLE, g_ds_pack = VK_NULL_HANDLE;
VkPipelineLayout g_pl_geo = VK_NULL_HANDLE, g_pl_tex = VK_NULL_HANDLE, g_pl_blit = VK_NULL_HANDLE,
                 g_pl_pack = VK_NULL_HANDLE;
VkShaderModule g_mod_geo_vert = VK_NULL_HANDLE, g_mod_geo_frag = VK_NULL_HANDLE, g_mod_tex_vert = VK_NULL_HANDLE,
               g_mod_tex_frag = VK_NULL_HANDLE, g_mod_blit_vert = VK_NULL_HANDLE, g_mod_blit_frag = VK_NULL_HANDLE;
VkPipeline g_pipe_pack = VK_NULL_HANDLE;
// Becomes 1 only after the last creation step in create_render_targets that can fail and return 0.
int s_ready = 0;
Ring g_geo_ring, g_tex_ring;

namespace {

VkSampler g_samp = VK_NULL_HANDLE;
// Bounds the staging cache, not the number of live staging buffers: once the slots are taken,
// make_staging still creates buffers, but they are destroyed on release instead of kept.
constexpr int kStagingSlots = 16;
constexpr int kPendingMax = 1024;
constexpr int kBlitSets = 64;

StagingEntry s_staging_cache[kStagingSlots];
// A staging buffer that recorded commands may still read or write, parked until the next sync has
// waited for them.
struct Pending {
    VkBuffer buffer;
    VkDeviceMemory memory;
};
Pending s_pending[kPendingMax];
int s_pending_count = 0;
// Null means no recording is open; work_cb opens one on demand and vk_gpu_sync_internal sets it
// back to null after submitting.
VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
// Tells the sync that it must wait for the queue; without it the sync submits but does not wait,
// so code that records has to call mark_work.
int s_work_pending = 0;
// Handed out in order and rewound at a sync, because a descriptor set may not be rewritten while
// recorded or running commands still refer to it.
VkDescriptorSet s_ds_blit_ring[kBlitSets] = {};
int s_blit_next = 0;

struct StageAccess {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Maps a layout to the pipeline stage and access that use it, so img_to can derive both halves of
// a barrier. Going from TRANSFER_DST to SHADER_READ_ONLY, for instance, makes shader reads in any
// stage wait for the transfer write. Sampling happens in both fragment and compute shaders, hence
// ALL_COMMANDS there. UNDEFINED falls to the default: there are no earlier contents to wait for.
// Depth-stencil layouts have no case of their own.
StageAccess stage_access(VkImageLayout layout) {
    switch (layout) {
        case VK_IMAGE_LAYOUT_GENERAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
        default: return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

bool create_layout(const VkDescriptorSetLayoutBinding* bindings, uint32_t n, VkDescriptorSetLayout* out) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = bindings;
    return vkf.CreateDescriptorSetLayout(g_ctx.device, &ci, nullptr, out) == VK_SUCCESS;
}

// A null set layout gives a pipeline layout without descriptors, as the plain geometry one needs.
// The push constants form one range from offset 0, so later pushes must name the same stages and
// stay within push_bytes.
bool create_pipeline_layout(VkDescriptorSetLayout set, uint32_t push_bytes, VkShaderStageFlags stages,
                            VkPipelineLayout* out) {
    VkPushConstantRange range{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = set ? 1 : 0;
    ci.pSetLayouts = set ? &set : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &range;
    return vkf.CreatePipelineLayout(g_ctx.device, &ci, nullptr, out) == VK_SUCCESS;
}

// g_samp must exist before this is called for a combined image sampler; a storage image takes no
// sampler, so it gets a null one. The layout given is the one the image must really be in when a
// shader reaches it through this set, and nothing here moves it there.
void write_sampler_set(VkDescriptorSet set, uint32_t binding, VkImageView view, VkImageLayout layout,
                       VkDescriptorType type) {
    VkDescriptorImageInfo info{type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ? VK_NULL_HANDLE : g_samp, view, layout};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = &info;
    vkf.UpdateDescriptorSets(g_ctx.device, 1, &w, 0, nullptr);
}

// Accepts a ring that was only partly created, since each handle is tested, and the reset at the
// end makes a second call do nothing.
void destroy_ring(Ring* r) {
    if (r->memory && r->map) vkf.UnmapMemory(g_ctx.device, r->memory);
    if (r->buffer) vkf.DestroyBuffer(g_ctx.device, r->buffer, nullptr);
    if (r->memory) vkf.FreeMemory(g_ctx.device, r->memory, nullptr);
    *r = Ring{};
}

// Host-coherent memory is required, so writes through a mapping need no explicit flush. If the
// memory step fails, the buffer handle is left set on purpose: the caller must destroy it, and can
// tell from it which of the two steps failed.
bool create_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory) {
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    if (vkf.CreateBuffer(g_ctx.device, &ci, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req{};
    vkf.GetBufferMemoryRequirements(g_ctx.device, *buffer, &req);
    const uint32_t type = find_memory_type(req.memoryTypeBits,
                                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    if (type == UINT32_MAX || vkf.AllocateMemory(g_ctx.device, &mai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return false;
    }
    vkf.BindBufferMemory(g_ctx.device, *buffer, *memory, 0);
    return true;
}

}  // namespace

// The view goes before the image and the image before its memory, as each depends on the next.
// Null handles are skipped, so this also clears up after make_image stopped halfway.
void destroy_image(Image* img) {
    if (img->view) vkf.DestroyImageView(g_ctx.device, img->view, nullptr);
    if (img->image) vkf.DestroyImage(g_ctx.device, img->image, nullptr);
    if (img->memory) vkf.FreeMemory(g_ctx.device, img->memory, nullptr);
    *img = Image{};
}

// Returns the first type that is both permitted by the mask and has all the wanted properties.
// With allowed = 0b0110 only types 1 and 2 are considered. UINT32_MAX means none fits, and callers
// must test for it before allocating.
uint32_t find_memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) {
    for (uint32_t i = 0; i < g_ctx.memory.memoryTypeCount; i++)
        if ((allowed & (1u << i)) && (g_ctx.memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    return UINT32_MAX;
}

// Returns 1 on success. On failure the handles made so far stay in out, so the owner still has to
// pass it to destroy_image. With view false the image is bound to memory but out->view is not
// written, which suits an image whose view is made later.
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect, Image* out,
               bool view) {
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {w, h, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Tracking starts from the layout the image is created in; img_to takes its old layout from
    // this field.
    out->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkf.CreateImage(g_ctx.device, &ii, nullptr, &out->image) != VK_SUCCESS) {
        out->image = VK_NULL_HANDLE;
        log_reason("image create failed");
        return 0;
    }
    VkMemoryRequirements req{};
    vkf.GetImageMemoryRequirements(g_ctx.device, out->image, &req);
    const uint32_t type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    if (type == UINT32_MAX || vkf.AllocateMemory(g_ctx.device, &mai, nullptr, &out->memory) != VK_SUCCESS) {
        out->memory = VK_NULL_HANDLE;
        log_reason("image memory alloc failed");
        return 0;
    }
    vkf.BindImageMemory(g_ctx.device, out->image, out->memory, 0);
    if (!view) return 1;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = out->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkf.CreateImageView(g_ctx.device, &vi, nullptr, &out->view) != VK_SUCCESS) {
        out->view = VK_NULL_HANDLE;
        log_reason("image view failed");
        return 0;
    }
    return 1;
}

// On failure the buffer may already be stored through the pointer, to be freed by the owner; for
// the vertex rings destroy_ring does that. The mapping covers the whole buffer and is kept for its
// lifetime.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, uint8_t** map) {
    if (!create_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory)) {
        log_reason(*buffer ? "vertex buffer memory failed" : "vertex buffer failed");
        return 0;
    }
    void* p = nullptr;
    vkf.MapMemory(g_ctx.device, *memory, 0, VK_WHOLE_SIZE, 0, &p);
    *map = static_cast<uint8_t*>(p);
    return 1;
}

// Best fit among free entries: the smallest capacity that still holds size, the earlier slot
// winning a tie. For a request of 100 with free capacities 64, 256 and 128 it picks the 128.
// Returns -1 when nothing fits.
int staging_pick(const StagingEntry* entries, int n, uint64_t size) {
    int best = -1;
    for (int i = 0; i < n; i++) {
        if (!entries[i].buffer || entries[i].in_use || entries[i].capacity < size) continue;
        if (best < 0 || entries[i].capacity < entries[best].capacity) best = i;
    }
    return best;
}

// Hands out a mapped buffer usable as copy source or destination. A cached one may be larger than
// asked for and still holds its old bytes, so callers must fill what they copy. Each buffer must
// be given back through staging_release, defer_release or staging_destroy, or its slot stays in
// use.
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** map) {
    const int hit = staging_pick(s_staging_cache, kStagingSlots, size);
    if (hit >= 0) {
        StagingEntry& e = s_staging_cache[hit];
        e.in_use = 1;
        *buffer = e.buffer;
        *memory = e.memory;
        *map = e.map;
        return 1;
    }
    VkBuffer b;
    VkDeviceMemory m;
    if (!create_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, &b, &m)) {
        // create_buffer leaves the buffer set when only its memory failed, so it is freed here.
        if (b) vkf.DestroyBuffer(g_ctx.device, b, nullptr);
        return 0;
    }
    void* p = nullptr;
    if (vkf.MapMemory(g_ctx.device, m, 0, VK_WHOLE_SIZE, 0, &p) != VK_SUCCESS || !p) {
        vkf.DestroyBuffer(g_ctx.device, b, nullptr);
        vkf.FreeMemory(g_ctx.device, m, nullptr);
        return 0;
    }
    s_perf_cur.alloc++;
    s_perf_cur.alloc_kb += uint32_t(size >> 10);
    // A new buffer enters the cache already marked in use. If no slot is empty it is handed out
    // uncached, and staging_release will recognise it by its absence from the table.
    for (StagingEntry& e : s_staging_cache)
        if (!e.buffer) {
            e = StagingEntry{b, m, size, p, 1};
            break;
        }
    *buffer = b;
    *memory = m;
    *map = p;
    return 1;
}

// A cached buffer is only marked free and stays mapped for the next make_staging. The GPU must be
// finished with it, as the next user may overwrite it at once; use defer_release while commands
// are still outstanding.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache)
        if (e.buffer == buffer) {
            e.in_use = 0;
            return;
        }
    vkf.UnmapMemory(g_ctx.device, memory);
    vkf.DestroyBuffer(g_ctx.device, buffer, nullptr);
    vkf.FreeMemory(g_ctx.device, memory, nullptr);
}

// Frees the buffer for good, cached or not, and empties its slot so that a later new buffer can
// take it. This is for buffers of a size unlikely to be needed again and for shutdown; the GPU
// must no longer be using it.
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingEntry& e : s_staging_cache)
        if (e.buffer == buffer) {
            if (e.map) vkf.UnmapMemory(g_ctx.device, e.memory);
            vkf.DestroyBuffer(g_ctx.device, e.buffer, nullptr);
            vkf.FreeMemory(g_ctx.device, e.memory, nullptr);
            e = StagingEntry{};
            return;
        }
    vkf.UnmapMemory(g_ctx.device, memory);
    vkf.DestroyBuffer(g_ctx.device, buffer, nullptr);
    vkf.FreeMemory(g_ctx.device, memory, nullptr);
}

// When the table is full this syncs first, which empties it but also submits the open command
// buffer. A caller that goes on recording afterwards has to ask work_cb again. The buffer passed
// in is added after that sync, so it is released at the following one.
void defer_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (s_pending_count >= kPendingMax) vk_gpu_sync_internal();
    s_pending[s_pending_count++] = {buffer, memory};
}

// All callers between two syncs append to the same buffer, so commands run in the order they were
// recorded, across callers. The oneshot counter goes up on each call, not on each buffer opened.
VkCommandBuffer work_cb() {
    s_perf_cur.oneshot++;
    if (!s_work_cb) {
        VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        ai.commandPool = g_ctx.work_pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        vkf.AllocateCommandBuffers(g_ctx.device, &ai, &s_work_cb);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkf.BeginCommandBuffer(s_work_cb, &bi);
    }
    return s_work_cb;
}

void mark_work() { s_work_pending = 1; }

// Moves the count vertices starting at base to the front of the buffer. With base 100, count 6 and
// stride 24, 144 bytes move from offset 2400 to 0. The ranges may overlap, hence memmove. The GPU
// must have finished with the buffer, since data at the front is overwritten, and offsets worked
// out from the old base are stale afterwards.
void ring_compact(Ring* ring) {
    if (!ring->map || ring->base == 0) return;
    std::memmove(ring->map, ring->map + size_t(ring->base) * ring->stride, size_t(ring->count) * ring->stride);
    ring->base = 0;
}

// The one point where CPU and GPU meet. The steps depend on their order: submit, wait, then
// recycle. It does nothing without a device, so it may be called before init.
void vk_gpu_sync_internal() {
    if (!g_ctx.device) return;
    s_perf_cur.sync++;
    if (s_work_cb) {
        vkf.EndCommandBuffer(s_work_cb);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        // No fence is passed because completion is found by waiting for the whole queue below.
        vkf.QueueSubmit(g_ctx.queue, 1, &si, VK_NULL_HANDLE);
        s_perf_cur.submit++;
        s_work_cb = VK_NULL_HANDLE;
    }
    // The pool may be reset only when none of its command buffers is still executing, so the reset
    // follows the wait.
    if (s_work_pending) {
        const uint64_t t0 = perf_now_us();
        vkf.QueueWaitIdle(g_ctx.queue);
        s_perf_cur.wait_us += uint32_t(perf_now_us() - t0);
        vkf.ResetCommandPool(g_ctx.device, g_ctx.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    // From here the GPU has finished the marked work, so staging buffers may be handed out again,
    // blit sets rewritten and vertices moved over ones already drawn.
    for (int i = 0; i < s_pending_count; i++) staging_release(s_pending[i].buffer, s_pending[i].memory);
    s_pending_count = 0;
    s_blit_next = 0;
    ring_compact(&g_geo_ring);
    ring_compact(&g_tex_ring);
}

// Records a transition and updates the tracked layout at recording time, so commands must be
// submitted in the order they are recorded. If the image is already in the wanted layout no
// barrier is recorded at all; two writes in a row in the same layout need a barrier of the
// caller's own. It covers the colour aspect only.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout new_layout) {
    if (*tracked == new_layout) return;
    const StageAccess from = stage_access(*tracked), to = stage_access(new_layout);
    barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, *tracked, new_layout, from.access, to.access, from.stage, to.stage);
    *tracked = new_layout;
}

// A fresh depth-stencil image: undefined to cleared (depth 0, stencil 0) to attachment layout.
void clear_ds_image(VkCommandBuffer cb, VkImage image) {
    const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    // Written out by hand because img_to handles only colour images, and a combined format needs
    // both aspects in the barrier. The old layout UNDEFINED lets the driver discard whatever the
    // image held. The Image's own layout field is not updated here.
    barrier(cb, image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    const VkClearDepthStencilValue zero{0.0f, 0};
    const VkImageSubresourceRange range{aspect, 0, 1, 0, 1};
    vkf.CmdClearDepthStencilImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    barrier(cb, image, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
}

// The set returned is valid until the next sync. When all 64 are used this syncs by itself, which
// submits the open command buffer, so fetch the set before calling work_cb, not between work_cb
// and the draw.
VkDescriptorSet next_blit_set(VkImageView view) {
    if (s_blit_next >= kBlitSets) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_blit_next++];
    write_sampler_set(set, 0, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    return set;
}

// Returns 1 on success. g_vram.image and g_st.scale must be set beforehand; only the view of that
// image is made here. On failure it returns at once and leaves what was made in the globals, where
// destroy_resources finds it.
int create_render_targets() {
    const uint32_t s = uint32_t(g_st.scale);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = g_vram.image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkf.CreateImageView(g_ctx.device, &vi, nullptr, &g_vram.view) != VK_SUCCESS) {
        g_vram.view = VK_NULL_HANDLE;
        log_reason("vram image view failed");
        return 0;
    }
    g_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
    // Takes the 24-bit depth format where the device can use it as an attachment, otherwise the
    // 32-bit float one; Vulkan guarantees at least one of the two.
    for (VkFormat f : {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT}) {
        VkFormatProperties fp{};
        vkf.GetPhysicalDeviceFormatProperties(g_ctx.phys, f, &fp);
        if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            g_ds_format = f;
            break;
        }
    }
    const VkImageUsageFlags colour_usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // The raw, upload and saved images keep the native 1024 x 512 size, while depth and scratch
    // follow the scale: at scale 4 they are 4096 x 2048. g_raw also needs storage usage because
    // the pack compute shader writes to it.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | colour_usage | VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g_raw, true) ||
        !make_image(g_ds_format, 1024 * s, 512 * s,
                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &g_ds, true) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * s, 512 * s, colour_usage, VK_IMAGE_ASPECT_COLOR_BIT, &g_scratch,
                    true) ||
        !make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, colour_usage, VK_IMAGE_ASPECT_COLOR_BIT, &g_upload, true) ||
        !make_image(VK_FORMAT_R16_UINT, 1024, 512, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | colour_usage,
                    VK_IMAGE_ASPECT_COLOR_BIT, &g_clut_saved, true))
        return 0;
    // Fresh images have undefined contents, so those that are sampled or tested before a full
    // write are cleared. Both colour images end in the shader-read layout that their descriptors
    // below name.
    VkCommandBuffer cb = work_cb();
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.CmdClearColorImage(cb, g_raw.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, g_raw.image, &g_raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.CmdClearColorImage(cb, g_clut_saved.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, g_clut_saved.image, &g_clut_saved.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    clear_ds_image(cb, g_ds.image);
    mark_work();

    if (!create_vram_render_pass()) {
        log_reason("render pass failed");
        return 0;
    }
    // Position matters: colour is attachment 0 and depth-stencil attachment 1, as the render pass
    // must number them. The framebuffer size has to match the scaled images.
    const VkImageView attachments[2] = {g_vram.view, g_ds.view};
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = g_rpass;
    fci.attachmentCount = 2;
    fci.pAttachments = attachments;
    fci.width = 1024 * s;
    fci.height = 512 * s;
    fci.layers = 1;
    if (vkf.CreateFramebuffer(g_ctx.device, &fci, nullptr, &g_fbo) != VK_SUCCESS) {
        g_fbo = VK_NULL_HANDLE;
        log_reason("framebuffer failed");
        return 0;
    }
    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Nearest filtering is required as well as wanted: the sampler also reads R16_UINT images, and
    // integer formats cannot be filtered linearly.
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sci.maxLod = 0.0f;
    if (vkf.CreateSampler(g_ctx.device, &sci, nullptr, &g_samp) != VK_SUCCESS) {
        g_samp = VK_NULL_HANDLE;
        log_reason("sampler failed");
        return 0;
    }
    const VkDescriptorSetLayoutBinding frag_sampler{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                    VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorSetLayoutBinding pack_bindings[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    const VkDescriptorSetLayoutBinding tex_samplers[2] = {
        frag_sampler, {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    if (!create_layout(tex_samplers, 2, &g_dsl_tex)) {
        log_reason("dsl tex");
        return 0;
    }
    if (!create_layout(&frag_sampler, 1, &g_dsl_blit)) {
        log_reason("dsl blit");
        return 0;
    }
    if (!create_layout(pack_bindings, 2, &g_dsl_pack)) {
        log_reason("dsl pack");
        return 0;
    }
    // The sizes follow from the sets below: 2 samplers for g_ds_tex, 1 for g_ds_pack and 64 for
    // the blit sets make 67, and 1 + 1 + 64 makes 66 sets. They are literals, so a change to
    // kBlitSets or to a layout must be carried over here.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 67},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 66;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    if (vkf.CreateDescriptorPool(g_ctx.device, &dpi, nullptr, &g_desc_pool) != VK_SUCCESS) {
        g_desc_pool = VK_NULL_HANDLE;
        log_reason("desc pool");
        return 0;
    }
    VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dai.descriptorPool = g_desc_pool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &g_dsl_tex;
    VkResult r1 = vkf.AllocateDescriptorSets(g_ctx.device, &dai, &g_ds_tex);
    dai.pSetLayouts = &g_dsl_pack;
    VkResult r2 = vkf.AllocateDescriptorSets(g_ctx.device, &dai, &g_ds_pack);
    if (r1 != VK_SUCCESS || r2 != VK_SUCCESS) {
        log_reason("desc set alloc");
        return 0;
    }
    // Vulkan wants one layout entry for each set allocated, even when they are all the same.
    VkDescriptorSetLayout blit_layouts[kBlitSets];
    for (VkDescriptorSetLayout& l : blit_layouts) l = g_dsl_blit;
    dai.descriptorSetCount = kBlitSets;
    dai.pSetLayouts = blit_layouts;
    if (vkf.AllocateDescriptorSets(g_ctx.device, &dai, s_ds_blit_ring) != VK_SUCCESS) {
        log_reason("blit set alloc");
        return 0;
    }
    write_sampler_set(g_ds_tex, 0, g_raw.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    write_sampler_set(g_ds_tex, 1, g_clut_saved.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    write_sampler_set(g_ds_pack, 0, g_vram.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    // The same image is named as shader-read in g_ds_tex and as GENERAL here. It must therefore be
    // moved to GENERAL before the pack shader runs and back before textured drawing samples it.
    write_sampler_set(g_ds_pack, 1, g_raw.view, VK_IMAGE_LAYOUT_GENERAL, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE);

    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The push sizes and stages must agree with the push constant blocks in the shaders that use
    // each layout.
    if (!create_pipeline_layout(VK_NULL_HANDLE, 12, VK_SHADER_STAGE_VERTEX_BIT, &g_pl_geo)) {
        log_reason("pl geo");
        return 0;
    }
    if (!create_pipeline_layout(g_dsl_tex, 48, vf, &g_pl_tex)) {
        log_reason("pl tex");
        return 0;
    }
    if (!create_pipeline_layout(g_dsl_blit, 48, vf, &g_pl_blit)) {
        log_reason("pl blit");
        return 0;
    }
    if (!create_pipeline_layout(g_dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT, &g_pl_pack)) {
        log_reason("pl pack");
        return 0;
    }
    g_mod_geo_vert = make_module(Shader::geo_vert);
    g_mod_geo_frag = make_module(Shader::geo_frag);
    g_mod_tex_vert = make_module(Shader::geo_tex_vert);
    g_mod_tex_frag = make_module(Shader::geo_tex_frag);
    g_mod_blit_vert = make_module(Shader::blit_vert);
    g_mod_blit_frag = make_module(Shader::blit_frag);
    if (!g_mod_geo_vert || !g_mod_geo_frag || !g_mod_tex_vert || !g_mod_tex_frag || !g_mod_blit_vert ||
        !g_mod_blit_frag) {
        log_reason("shader module failed");
        return 0;
    }
    VkShaderModule pack = make_module(Shader::pack_comp);
    if (!pack) {
        log_reason("pack module failed");
        return 0;
    }
    VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpi.stage.module = pack;
    cpi.stage.pName = "main";
    cpi.layout = g_pl_pack;
    const VkResult pr = vkf.CreateComputePipelines(g_ctx.device, VK_NULL_HANDLE, 1, &cpi, nullptr, &g_pipe_pack);
    // A pipeline does not need its module once created, so this one goes at once, whether or not
    // creation succeeded. The graphics modules are kept until destroy_resources.
    vkf.DestroyShaderModule(g_ctx.device, pack, nullptr);
    if (pr != VK_SUCCESS) {
        g_pipe_pack = VK_NULL_HANDLE;
        log_reason("pack pipeline failed");
        return 0;
    }
    g_geo_ring = Ring{};
    // Capacity counts vertices and stride counts bytes: 65536 x 24 is 1.5 MiB. The stride must
    // equal the vertex size in the pipelines' vertex input.
    g_geo_ring.capacity = 65536;
    g_geo_ring.stride = 24;
    g_tex_ring = Ring{};
    g_tex_ring.capacity = 24576;
    g_tex_ring.stride = 76;
    for (Ring* ring : {&g_geo_ring, &g_tex_ring})
        if (!create_buffer_mapped(VkDeviceSize(ring->capacity) * ring->stride, &ring->buffer, &ring->memory,
                                  &ring->map))
            return 0;
    // Runs the clears recorded above and waits for them before anything else uses the images.
    vk_gpu_sync_internal();
    s_ready = 1;
    // Before the upload below, which would otherwise save the fresh image's zeros as the entries.
    clut_cache_device_ready();
    // The corners are inclusive, so this marks the full 1024 x 512 area, and the flush brings the
    // new images up to the CPU's copy.
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

// The GPU must have finished with these objects when they are destroyed. Handles are tested first
// and set to null afterwards, so this also serves after create_render_targets failed partway.
// Users go before what they use: pipelines before their layouts, and the framebuffer before the
// views in it.
void destroy_resources() {
    VkDevice d = g_ctx.device;
    for (StagingEntry& e : s_staging_cache)
        if (e.buffer) staging_destroy(e.buffer, e.memory);
    wide_free_all();
    destroy_pipelines();
    if (g_pipe_pack) vkf.DestroyPipeline(d, g_pipe_pack, nullptr);
    g_pipe_pack = VK_NULL_HANDLE;
    for (VkShaderModule* m :
         {&g_mod_geo_vert, &g_mod_geo_frag, &g_mod_tex_vert, &g_mod_tex_frag, &g_mod_blit_vert, &g_mod_blit_frag}) {
        if (*m) vkf.DestroyShaderModule(d, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkPipelineLayout* l : {&g_pl_geo, &g_pl_tex, &g_pl_blit, &g_pl_pack}) {
        if (*l) vkf.DestroyPipelineLayout(d, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (g_desc_pool) vkf.DestroyDescriptorPool(d, g_desc_pool, nullptr);
    g_desc_pool = VK_NULL_HANDLE;
    // Destroying the pool frees its sets, so their handles are only cleared, here and in the blit
    // ring.
    g_ds_tex = g_ds_pack = VK_NULL_HANDLE;
    for (VkDescriptorSet& s : s_ds_blit_ring) s = VK_NULL_HANDLE;
    for (VkDescriptorSetLayout* l : {&g_dsl_tex, &g_dsl_blit, &g_dsl_pack}) {
        if (*l) vkf.DestroyDescriptorSetLayout(d, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (g_samp) vkf.DestroySampler(d, g_samp, nullptr);
    g_samp = VK_NULL_HANDLE;
    if (g_fbo) vkf.DestroyFramebuffer(d, g_fbo, nullptr);
    g_fbo = VK_NULL_HANDLE;
    if (g_rpass) vkf.DestroyRenderPass(d, g_rpass, nullptr);
    g_rpass = VK_NULL_HANDLE;
    destroy_ring(&g_geo_ring);
    destroy_ring(&g_tex_ring);
    for (Image* img : {&g_vram, &g_raw, &g_scratch, &g_upload, &g_ds, &g_clut_saved}) destroy_image(img);
    clut_cache_forget_device();
    reset_batches();
}

}  // namespace vkr
