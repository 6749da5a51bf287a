// Shared between the Vulkan renderer's own files: the entry points, the device context, the
// drawing state, the GPU resources and the steps one part of the renderer asks of another.
// Everything here runs on the emulation thread.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

struct SDL_Window;

namespace vkr {

// ---- entry points, resolved at run time in this order ----
// clang-format off
#define VKR_GLOBAL_FNS(X) \
    X(CreateInstance) X(EnumerateInstanceExtensionProperties) X(EnumerateInstanceLayerProperties)
#define VKR_INSTANCE_FNS(X) \
    X(DestroyInstance) X(EnumeratePhysicalDevices) X(GetPhysicalDeviceProperties) \
    X(GetPhysicalDeviceQueueFamilyProperties) X(GetPhysicalDeviceMemoryProperties) \
    X(GetPhysicalDeviceFormatProperties) X(GetPhysicalDeviceSurfaceSupportKHR) \
    X(GetPhysicalDeviceSurfaceCapabilitiesKHR) X(GetPhysicalDeviceSurfaceFormatsKHR) \
    X(GetPhysicalDeviceSurfacePresentModesKHR) X(CreateDevice) X(DestroySurfaceKHR) X(GetDeviceProcAddr)
#define VKR_DEVICE_FNS(X) \
    X(DestroyDevice) X(GetDeviceQueue) X(DeviceWaitIdle) X(QueueWaitIdle) X(CreateSwapchainKHR) \
    X(DestroySwapchainKHR) X(GetSwapchainImagesKHR) X(AcquireNextImageKHR) X(QueuePresentKHR) \
    X(CreateImageView) X(DestroyImageView) X(CreateImage) X(DestroyImage) X(GetImageMemoryRequirements) \
    X(BindImageMemory) X(CreateBuffer) X(DestroyBuffer) X(GetBufferMemoryRequirements) X(BindBufferMemory) \
    X(AllocateMemory) X(FreeMemory) X(MapMemory) X(UnmapMemory) X(CreateCommandPool) X(DestroyCommandPool) \
    X(ResetCommandPool) X(AllocateCommandBuffers) X(FreeCommandBuffers) X(BeginCommandBuffer) \
    X(EndCommandBuffer) X(ResetCommandBuffer) X(QueueSubmit) X(CreateSemaphore) X(DestroySemaphore) \
    X(CreateFence) X(DestroyFence) X(WaitForFences) X(ResetFences) X(CmdPipelineBarrier) X(CmdClearColorImage) \
    X(CmdClearDepthStencilImage) X(CmdCopyBufferToImage) X(CmdCopyImageToBuffer) X(CmdBlitImage) \
    X(CmdCopyImage) X(CreateRenderPass) X(DestroyRenderPass) X(CreateFramebuffer) X(DestroyFramebuffer) \
    X(CreateShaderModule) X(DestroyShaderModule) X(CreatePipelineLayout) X(DestroyPipelineLayout) \
    X(CreateGraphicsPipelines) X(CreateComputePipelines) X(DestroyPipeline) X(CreateDescriptorSetLayout) \
    X(DestroyDescriptorSetLayout) X(CreateDescriptorPool) X(DestroyDescriptorPool) X(AllocateDescriptorSets) \
    X(UpdateDescriptorSets) X(CreateSampler) X(DestroySampler) X(CmdBeginRenderPass) X(CmdEndRenderPass) \
    X(CmdBindPipeline) X(CmdBindVertexBuffers) X(CmdBindDescriptorSets) X(CmdPushConstants) X(CmdSetViewport) \
    X(CmdSetScissor) X(CmdSetStencilReference) X(CmdDispatch) X(CmdDraw) X(CmdClearAttachments)
// clang-format on

struct Fns {
    PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
#define VKR_MEMBER(n) PFN_vk##n n = nullptr;
    VKR_GLOBAL_FNS(VKR_MEMBER)
    VKR_INSTANCE_FNS(VKR_MEMBER)
    VKR_DEVICE_FNS(VKR_MEMBER)
#undef VKR_MEMBER
};
extern Fns vkf;

// ---- device context ----
struct Context {
    SDL_Window* window = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice phys = VK_NULL_HANDLE;
    uint32_t family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool frame_pool = VK_NULL_HANDLE, work_pool = VK_NULL_HANDLE;
    VkCommandBuffer frame_cb[2] = {};
    VkSemaphore acquire_sem[2] = {}, render_sem[2] = {};
    VkFence fence[2] = {};
    uint32_t frame_index = 0;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat sc_format = VK_FORMAT_UNDEFINED;
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    uint32_t sc_w = 0, sc_h = 0;
    uint32_t sc_count = 0;
    uint32_t sc_requested = 0;  // the image count asked for
    bool sc_readable = false;   // the swapchain images can be copied from
    VkImage sc_images[8] = {};
    int present_interval = 1;
    // The interval the swapchain was made for: another one makes it again.
    int sc_interval = 1;
};
extern Context g_ctx;
extern int s_ctx_ok;

// "kestrivel: vulkan: <reason>" on standard output.
void log_reason(const char* reason);

// Device choice: the first discrete GPU, else the first suitable device (scores 2 and 1, 0 skips).
int pick_best(const int* scores, int n);
// The swapchain's present mode and image count for a surface.
VkPresentModeKHR choose_present_mode(int interval, const VkPresentModeKHR* modes, uint32_t n);
uint32_t choose_image_count(uint32_t min_count, uint32_t max_count);

int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, uint32_t* slot);
void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, uint32_t slot);

// ---- performance ring ----
struct PerfRecord {
    uint32_t f;
    uint32_t reserved;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
static_assert(sizeof(PerfRecord) == 80, "a performance record is 80 bytes");
extern PerfRecord s_perf_cur;
void perf_close();
void perf_reset();
uint64_t perf_now_us();

// ---- drawing state ----
struct DrawState {
    uint16_t* vram = nullptr;
    int scale = 1;
    int filter = 0;
    int semi_on = 0, semi_mode = 0;
    int set_mask = 0, check_mask = 0;
    int twin[4] = {0, 0, 0, 0};  // mask x, mask y, offset x, offset y
    int mod[3] = {128, 128, 128};
    int raw = 0;
    int area[4] = {0, 0, 1023, 511};
    int precise_valid = 0;
    float px[3] = {}, py[3] = {};
    int persp_valid = 0;
    float pw[3] = {};
    int dither = 0;  // GP0(E1h) bit 9
};
extern DrawState g_st;
// The dither a primitive the console may dither gets, as its vertices carry it to the shaders: 0
// none, else the pixel size of the pattern's cells (the scale for native pixels, 1 for "fine").
float dither_code(bool eligible);
inline int current_semi() { return g_st.semi_on ? g_st.semi_mode : -1; }
inline float bias() { return 0.5f / float(g_st.scale) - 0.015625f; }
// The precise and perspective states last for one triangle.
void clear_triangle_state();

// ---- GPU resources ----
struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
};
extern Image g_vram, g_raw, g_scratch, g_upload, g_ds;
// The CLUT cache's entries once the mirror's copy of them changed (vk_clut_cache.cpp).
extern Image g_clut_saved;
extern VkFormat g_ds_format;
extern VkRenderPass g_rpass;
extern VkFramebuffer g_fbo;
extern VkDescriptorSetLayout g_dsl_tex, g_dsl_blit, g_dsl_pack;
extern VkDescriptorPool g_desc_pool;
extern VkDescriptorSet g_ds_tex, g_ds_pack;
extern VkPipelineLayout g_pl_geo, g_pl_tex, g_pl_blit, g_pl_pack;
extern VkShaderModule g_mod_geo_vert, g_mod_geo_frag, g_mod_tex_vert, g_mod_tex_frag, g_mod_blit_vert, g_mod_blit_frag;
extern VkPipeline g_pipe_pack;
extern int s_ready;

struct Ring {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* map = nullptr;
    uint32_t base = 0, count = 0;
    uint32_t capacity = 0, stride = 0;
};
extern Ring g_geo_ring, g_tex_ring;
// Moves the unflushed vertices of a ring to its start.
void ring_compact(Ring* ring);

struct StagingEntry {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint64_t capacity = 0;
    void* map = nullptr;
    int in_use = 0;
};
// Best fit among free cached buffers: the smallest capacity >= size, lowest index on a tie; -1 when none.
int staging_pick(const StagingEntry* entries, int n, uint64_t size);

uint32_t find_memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted);  // UINT32_MAX when none
// Releases what exists of the image and empties the record.
void destroy_image(Image* img);
int make_image(VkFormat format, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect, Image* out,
               bool view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, uint8_t** map);
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** map);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
// Releases the pair at the next synchronisation (synchronising first when 1,024 are pending).
void defer_release(VkBuffer buffer, VkDeviceMemory memory);
VkCommandBuffer work_cb();
void mark_work();
void vk_gpu_sync_internal();
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout new_layout);
void clear_ds_image(VkCommandBuffer cb, VkImage image);
VkDescriptorSet next_blit_set(VkImageView view);
int create_render_targets();
void destroy_resources();

// ---- pipelines ----
enum { kKindGeo = 0, kKindTex = 1, kKindBlit = 2 };
// The stencil modes (0 write, 1 test, 2 test and write) and references of the mask state's two
// passes: [0] for sources without the mask bit, [1] for those with it. Untextured drawing has
// only the first.
inline void mask_passes(int check, int set_mask, int stencil[2], int ref[2]) {
    stencil[0] = check ? (set_mask ? 2 : 1) : 0;
    stencil[1] = check ? 2 : 0;
    ref[0] = check ? 0 : set_mask;
    ref[1] = check ? 0 : 1;
}
VkPipeline get_pipeline(int kind, int blend, int stencil, int colour_off);
// A triangle-list pipeline with one dynamic viewport and scissor (and the stencil reference when
// dynamic_count is 3), filled, unculled, one sample; null when creation fails.
VkPipeline build_pipeline(const VkPipelineShaderStageCreateInfo stages[2],
                          const VkPipelineVertexInputStateCreateInfo& vin,
                          const VkPipelineDepthStencilStateCreateInfo* ds,
                          const VkPipelineColorBlendStateCreateInfo& blend, uint32_t dynamic_count,
                          VkPipelineLayout layout, VkRenderPass pass);
// One image memory barrier over level 0, layer 0.
void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
             VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage);
int create_vram_render_pass();
void begin_geo_pass(VkCommandBuffer cb);
void set_vp_scissor(VkCommandBuffer cb);
void depth_colour_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth);
void destroy_pipelines();

struct BlitPush {
    float bias;
    int32_t pass, set_mask, divisor, src_x, src_y, pad[2];
    int32_t dst[4];  // x0, y0, x1, y1 (exclusive)
};
static_assert(sizeof(BlitPush) == 48, "blit push constants are 48 bytes");
// Begins the VRAM image's render pass with the blit set on src bound (src ends in shader-read
// layout) and the whole viewport; the caller sets the scissor and draws.
VkCommandBuffer begin_blit_from(Image* src);
// Draws the blit's six vertices once per pass (1 unmasked, 2 masked source texels) with that
// pass's stencil mode and reference; the blit set and viewport are bound already.
void blit_passes(VkCommandBuffer cb, BlitPush push, const int stencil[2], const int ref[2]);

// ---- VRAM coherence ----
struct UpRect {
    int32_t in_use, x0, y0, x1, y1;
};
extern UpRect s_up_rects[64];
extern int s_up_count;
struct DirtyRect {
    int valid, x0, y0, x1, y1;
};
// Grows r to cover (x0, y0)-(x1, y1); an invalid r becomes that rectangle.
inline void grow_rect(DirtyRect* r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = DirtyRect{1, x0, y0, x1, y1};
        return;
    }
    r->x0 = x0 < r->x0 ? x0 : r->x0;
    r->y0 = y0 < r->y0 ? y0 : r->y0;
    r->x1 = x1 > r->x1 ? x1 : r->x1;
    r->y1 = y1 > r->y1 ? y1 : r->y1;
}
extern DirtyRect s_pack_dirty;
extern int s_gpu_dirty;
// Whether netplay owns the CPU copy (psx_netplay_active; tests turn it).
extern int (*vk_netplay_active)();
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_clear();
void flush_cpu_upload();
void pack_flush();
void pack_merge(int x0, int y0, int x1, int y1);
// Brings the CPU copy up to date when the GPU drew since the last read-back.
void read_back();
// The CLUT cache: a primitive's load, 1 when it reads the saved entries; a coming write to the
// mirror over x0..x1, y0..y1; a device that came up, taking the entries a state restored before
// it into g_clut_saved; a device that went.
int clut_cache_use(int clut_x, int clut_y, int depth);
void clut_cache_note_write(int x0, int y0, int x1, int y1);
void clut_cache_device_ready();
void clut_cache_forget_device();

// ---- drawing ----
void flush_geometry();
// Per-vertex colours of a shaded triangle: the console's colour plane (24-bit colours in) at each
// vertex position (precise when pending), in the shaders' 20.12 form over 255.
void plane_colours(const int x[3], const int y[3], const uint32_t colour[3], float out[3][3]);
void flush_tex_batch();
void flush_batches();  // textured, then untextured
void reset_batches();
// Texture coordinate limits (and the one-texel shift) of one axis of a triangle or a rectangle.
void triangle_axis_limits(int t[3], const int x[3], const int y[3], int perspective, int* lo, int* hi);
void rect_axis_limits(int* t0, int* t1, int* lo, int* hi);

// ---- native-wide surfaces ----
struct WideSurface {
    Image colour;
    Image depth;
    VkFramebuffer fbo = VK_NULL_HANDLE;
    int base = -1;
};
extern WideSurface s_wide[4];
extern int s_wide_w, s_wide_offset, s_wide_cur, s_wide_base;
// The surface drawn for base, -1 when there is none; wide_surf_for makes one when a slot is free.
int wide_surf_find(int base);
int wide_surf_for(int base);
void wide_pass_begin(VkCommandBuffer cb);
float wide_x_shift();
void wide_free_all();

// ---- presentation ----
// The picture rectangle (x0, y0, x1, y1) for a num:den picture in a W x H window.
void fit_rect(int W, int H, int num, int den, int out[4]);
void fit_wide_rect(int W, int H, int wide_w, int margin, int out[4]);
// The rectangle a CPU frame of height h takes inside its fitted rectangle.
void cpu_frame_rect(const int fitted[4], int h, int out[4]);
// Overlay kinds in drawing order: 0 OSD text, 1 volume bar, 2 rewind panel, 3 menu, 4 recording.
void overlay_position(int kind, int W, int H, int w, int h, float slide, int* x, int* y);
void pp_release_swapchain();
void present_release();
// The screen colour table and scanlines (vk_present_look.cpp). look_prepare records the table's
// upload into the work buffer when the kind changed (before the present synchronises); false when
// the table cannot be made. look_values gives the present shader's look constants for a picture.
bool look_prepare();
VkImageView look_table_view();
void look_values(bool vram_picture, float lines, float rows_per_line, float out[4]);
void look_release();
void compose_overlays(VkCommandBuffer cb, VkImage image, uint32_t slot);
// Whether the host reads the present image ring.
bool present_ring_wanted();
// A composed swapchain image (in transfer-destination layout) is copied for the present image ring
// and left ready to present; false when nothing was recorded (the caller then readies it).
bool present_thumbnail_record(VkCommandBuffer cb, VkImage image);
// After the submit of the frame in `slot`: the recorded copy, once done, goes into the ring.
void present_thumbnail_push(uint32_t slot);
void present_thumbnail_release();
// Reports a queue present to the host's telemetry: composition before, result after.
void report_present_compose();
void report_present_result(VkResult result);

// ---- shaders ----
struct Spirv {
    const uint32_t* code;
    size_t bytes;
};
enum class Shader {
    geo_vert,
    geo_frag,
    geo_tex_vert,
    geo_tex_frag,
    blit_vert,
    blit_frag,
    pack_comp,
    present_vert,
    present_frag
};
Spirv spirv(Shader s);
VkShaderModule make_module(Shader s);

}  // namespace vkr
