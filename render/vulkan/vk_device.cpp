// Vulkan bring-up on the game window: the loader through SDL, the instance, the device and its
// queue, the swapchain and the two-slot acquire / record / submit / present cycle.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <string>

#include "platform/log.h"
#include "render/vulkan/vk_internal.h"
#include "render/vulkan_renderer.h"

namespace vkr {

// Entry points are loaded into vkf in three stages, global, instance and device, the later two
// through the handle made just before. init_steps runs them while filling g_ctx and stops at the
// first failure. For each frame acquire_present picks one of two slots, waits for its fence and
// opens its command buffer; finish_present submits that buffer, presents and moves on to the other
// slot. A changed window size or present interval is picked up by the next acquire_present.
Fns vkf;
Context g_ctx;
// Set after the last step of a successful start and cleared on shutdown. While it is zero the vkb_
// write functions change the CPU copy and queue nothing.
int s_ctx_ok = 0;

void log_reason(const char* reason) { platform::log_notice("vulkan: %s", reason); }

// Returns the index of the highest score above zero, or -1 when there is none. The first of equal
// scores wins: {1, 2, 2} gives 1.
int pick_best(const int* scores, int n) {
    int best = -1, best_score = 0;
    for (int i = 0; i < n; i++)
        if (scores[i] > best_score) {
            best = i;
            best_score = scores[i];
        }
    return best;
}

// A nonzero interval asks for mailbox, which does not tear, and zero for immediate, which may.
// FIFO is the fallback because Vulkan requires every surface that can present to support it.
VkPresentModeKHR choose_present_mode(int interval, const VkPresentModeKHR* modes, uint32_t n) {
    const VkPresentModeKHR want = interval != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (uint32_t i = 0; i < n; i++)
        if (modes[i] == want) return want;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Asks for one image more than the minimum, so that acquiring is less likely to block. A max_count
// of 0 means no limit: 2 and 0 give 3, while 2 and 2 give 2.
uint32_t choose_image_count(uint32_t min_count, uint32_t max_count) {
    uint32_t n = min_count + 1;
    if (max_count != 0 && max_count < n) n = max_count;
    return n;
}

namespace {

bool resolve_failed(const char* name) {
    log_reason(("missing vk" + std::string(name)).c_str());
    return false;
}

// With a null instance the loader gives out just the functions that work before one exists, such
// as vkCreateInstance. The macro returns from this function at the first missing name, so later
// pointers are not loaded.
bool resolve_global() {
#define VKR_RESOLVE(n)                                                                     \
    vkf.n = reinterpret_cast<PFN_vk##n>(vkf.GetInstanceProcAddr(VK_NULL_HANDLE, "vk" #n)); \
    if (!vkf.n) return resolve_failed(#n);
    VKR_GLOBAL_FNS(VKR_RESOLVE)
#undef VKR_RESOLVE
    return true;
}

bool resolve_instance() {
#define VKR_RESOLVE(n)                                                                     \
    vkf.n = reinterpret_cast<PFN_vk##n>(vkf.GetInstanceProcAddr(g_ctx.instance, "vk" #n)); \
    if (!vkf.n) return resolve_failed(#n);
    VKR_INSTANCE_FNS(VKR_RESOLVE)
#undef VKR_RESOLVE
    return true;
}

// Has to follow resolve_instance and vkCreateDevice, as it needs both vkGetDeviceProcAddr and the
// device. The pointers belong to this device and must not be used with another.
bool resolve_device() {
#define VKR_RESOLVE(n)                                                                 \
    vkf.n = reinterpret_cast<PFN_vk##n>(vkf.GetDeviceProcAddr(g_ctx.device, "vk" #n)); \
    if (!vkf.n) return resolve_failed(#n);
    VKR_DEVICE_FNS(VKR_RESOLVE)
#undef VKR_RESOLVE
    return true;
}

// A suitable device scores 2 when discrete and 1 otherwise; it stays at 0 without a queue family
// that can both draw and present to the surface. One family for both lets a single queue do all
// the work. At most 8 devices, and 16 families of each, are looked at.
int pick_device() {
    uint32_t n = 0;
    vkf.EnumeratePhysicalDevices(g_ctx.instance, &n, nullptr);
    if (n == 0) {
        log_reason("no Vulkan physical devices");
        return 0;
    }
    if (n > 8) n = 8;
    VkPhysicalDevice devices[8] = {};
    vkf.EnumeratePhysicalDevices(g_ctx.instance, &n, devices);
    int scores[8] = {};
    uint32_t families[8] = {};
    for (uint32_t d = 0; d < n; d++) {
        VkPhysicalDeviceProperties props{};
        vkf.GetPhysicalDeviceProperties(devices[d], &props);
        uint32_t nf = 0;
        vkf.GetPhysicalDeviceQueueFamilyProperties(devices[d], &nf, nullptr);
        if (nf > 16) nf = 16;
        VkQueueFamilyProperties fam[16] = {};
        vkf.GetPhysicalDeviceQueueFamilyProperties(devices[d], &nf, fam);
        for (uint32_t f = 0; f < nf; f++) {
            VkBool32 present = VK_FALSE;
            if (!(fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            vkf.GetPhysicalDeviceSurfaceSupportKHR(devices[d], f, g_ctx.surface, &present);
            if (!present) continue;
            families[d] = f;
            scores[d] = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
            break;
        }
    }
    const int best = pick_best(scores, int(n));
    if (best < 0) {
        log_reason("no graphics+present queue family");
        return 0;
    }
    g_ctx.phys = devices[best];
    g_ctx.family = families[best];
    vkf.GetPhysicalDeviceMemoryProperties(g_ctx.phys, &g_ctx.memory);
    VkPhysicalDeviceProperties props{};
    vkf.GetPhysicalDeviceProperties(g_ctx.phys, &props);
    platform::log_notice("vulkan: device = %s", props.deviceName);
    return 1;
}

// Records in g_ctx the size and interval the swapchain was made for, which ensure_swapchain
// compares later. An existing swapchain is not destroyed here, so callers destroy it first or its
// handle would be overwritten.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    vkf.GetPhysicalDeviceSurfaceCapabilitiesKHR(g_ctx.phys, g_ctx.surface, &caps);
    uint32_t nf = 0;
    vkf.GetPhysicalDeviceSurfaceFormatsKHR(g_ctx.phys, g_ctx.surface, &nf, nullptr);
    if (nf > 16) nf = 16;
    VkSurfaceFormatKHR formats[16] = {};
    vkf.GetPhysicalDeviceSurfaceFormatsKHR(g_ctx.phys, g_ctx.surface, &nf, formats);
    VkSurfaceFormatKHR chosen = formats[0];
    for (uint32_t i = 0; i < nf; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM &&
            formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            chosen = formats[i];
            break;
        }
    g_ctx.sc_format = chosen.format;
    VkExtent2D extent = caps.currentExtent;
    // This width means that the surface takes its size from the swapchain, so the window's size in
    // pixels is used.
    if (extent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(g_ctx.window, &w, &h);
        extent.width = uint32_t(w);
        extent.height = uint32_t(h);
    }
    uint32_t nm = 0;
    vkf.GetPhysicalDeviceSurfacePresentModesKHR(g_ctx.phys, g_ctx.surface, &nm, nullptr);
    if (nm > 8) nm = 8;
    VkPresentModeKHR modes[8] = {};
    vkf.GetPhysicalDeviceSurfacePresentModesKHR(g_ctx.phys, g_ctx.surface, &nm, modes);
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = g_ctx.surface;
    ci.minImageCount = choose_image_count(caps.minImageCount, caps.maxImageCount);
    ci.imageFormat = chosen.format;
    ci.imageColorSpace = chosen.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Copied from only for the present image ring's thumbnails.
    g_ctx.sc_readable = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    if (g_ctx.sc_readable) ci.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = choose_present_mode(g_ctx.present_interval, modes, nm);
    ci.clipped = VK_TRUE;
    // Vulkan does not allow a zero extent, so that case is turned away before the call and
    // reported as the same failure.
    if (extent.width == 0 || extent.height == 0 ||
        vkf.CreateSwapchainKHR(g_ctx.device, &ci, nullptr, &g_ctx.swapchain) != VK_SUCCESS) {
        g_ctx.swapchain = VK_NULL_HANDLE;
        log_reason("vkCreateSwapchainKHR failed");
        return 0;
    }
    g_ctx.present_mode = ci.presentMode;
    g_ctx.sc_interval = g_ctx.present_interval;
    g_ctx.sc_requested = ci.minImageCount;
    g_ctx.sc_w = extent.width;
    g_ctx.sc_h = extent.height;
    uint32_t count = 0;
    vkf.GetSwapchainImagesKHR(g_ctx.device, g_ctx.swapchain, &count, nullptr);
    if (count > 8) count = 8;
    vkf.GetSwapchainImagesKHR(g_ctx.device, g_ctx.swapchain, &count, g_ctx.sc_images);
    g_ctx.sc_count = count;
    return 1;
}

void destroy_swapchain() {
    if (g_ctx.swapchain) vkf.DestroySwapchainKHR(g_ctx.device, g_ctx.swapchain, nullptr);
    g_ctx.swapchain = VK_NULL_HANDLE;
    g_ctx.sc_count = 0;
}

// A minimised window reports a zero extent; the swapchain is made again once it has a size. A
// window the player resized gets a swapchain of its new size at once: some surfaces (X11 on
// lavapipe) never report the old one out of date, which left the picture in a corner. A new
// present interval (a display probe, a fullscreen toggle) makes it again too.
bool ensure_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    vkf.GetPhysicalDeviceSurfaceCapabilitiesKHR(g_ctx.phys, g_ctx.surface, &caps);
    VkExtent2D extent = caps.currentExtent;
    if (extent.width == 0xFFFFFFFFu) {
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(g_ctx.window, &w, &h);
        extent = {uint32_t(w > 0 ? w : 0), uint32_t(h > 0 ? h : 0)};
    }
    if (g_ctx.swapchain) {
        if (extent.width == 0 || extent.height == 0 ||
            (extent.width == g_ctx.sc_w && extent.height == g_ctx.sc_h && g_ctx.sc_interval == g_ctx.present_interval))
            return true;
        // Both frame slots may still be using the old images, so the device has to go idle before
        // they are destroyed.
        vkf.DeviceWaitIdle(g_ctx.device);
        pp_release_swapchain();
        destroy_swapchain();
    }
    if (extent.width == 0 || extent.height == 0) return false;
    return create_swapchain() != 0;
}

// The steps build on each other, so their order is fixed. On failure it returns 0 and undoes
// nothing; releasing what was made so far is left to vk_renderer_shutdown.
int init_steps(SDL_Window* window) {
    g_ctx.window = window;
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
        log_reason("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
        return 0;
    }
    vkf.GetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!vkf.GetInstanceProcAddr) {
        log_reason("no vkGetInstanceProcAddr from SDL");
        return 0;
    }
    if (!resolve_global()) return 0;
    unsigned count = 0;
    const char* names[64] = {};
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr) || count > 64 ||
        !SDL_Vulkan_GetInstanceExtensions(window, &count, names)) {
        log_reason("SDL_Vulkan_GetInstanceExtensions failed");
        return 0;
    }
    if (count > 16) count = 16;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "kestrivel";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = count;
    ici.ppEnabledExtensionNames = names;
    if (vkf.CreateInstance(&ici, nullptr, &g_ctx.instance) != VK_SUCCESS) {
        // The handle is not usable after a failed create, so it is set to null for the tests in
        // vk_renderer_shutdown.
        g_ctx.instance = VK_NULL_HANDLE;
        log_reason("vkCreateInstance failed");
        return 0;
    }
    if (!resolve_instance()) return 0;
    // The surface comes before the choice of device, because pick_device asks the queue families
    // whether they can present to it.
    if (!SDL_Vulkan_CreateSurface(window, g_ctx.instance, &g_ctx.surface)) {
        log_reason("SDL_Vulkan_CreateSurface failed");
        return 0;
    }
    if (!pick_device()) return 0;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = g_ctx.family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* device_ext = "VK_KHR_swapchain";
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = &device_ext;
    if (vkf.CreateDevice(g_ctx.phys, &dci, nullptr, &g_ctx.device) != VK_SUCCESS) {
        g_ctx.device = VK_NULL_HANDLE;
        log_reason("vkCreateDevice failed");
        return 0;
    }
    if (!resolve_device()) return 0;
    vkf.GetDeviceQueue(g_ctx.device, g_ctx.family, 0, &g_ctx.queue);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // acquire_present resets one slot's command buffer while the other may still be in flight,
    // which needs this flag on the pool.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = g_ctx.family;
    if (vkf.CreateCommandPool(g_ctx.device, &pci, nullptr, &g_ctx.frame_pool) != VK_SUCCESS) {
        log_reason("vkCreateCommandPool failed");
        return 0;
    }
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (vkf.CreateCommandPool(g_ctx.device, &pci, nullptr, &g_ctx.work_pool) != VK_SUCCESS) {
        log_reason("vkCreateCommandPool(work) failed");
        return 0;
    }
    if (!create_swapchain()) return 0;
    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = g_ctx.frame_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cai.commandBufferCount = 2;
    if (vkf.AllocateCommandBuffers(g_ctx.device, &cai, g_ctx.frame_cb) != VK_SUCCESS) {
        log_reason("vkAllocateCommandBuffers failed");
        return 0;
    }
    for (int slot = 0; slot < 2; slot++) {
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // The fences start signalled because acquire_present waits on a slot before anything was
        // submitted for it. With no time limit, that first wait would otherwise never end.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (vkf.CreateSemaphore(g_ctx.device, &sci, nullptr, &g_ctx.acquire_sem[slot]) != VK_SUCCESS ||
            vkf.CreateSemaphore(g_ctx.device, &sci, nullptr, &g_ctx.render_sem[slot]) != VK_SUCCESS ||
            vkf.CreateFence(g_ctx.device, &fci, nullptr, &g_ctx.fence[slot]) != VK_SUCCESS) {
            log_reason("sync object creation failed");
            return 0;
        }
    }
    // The VRAM image; its view and every other target follow in create_render_targets.
    const uint32_t s = uint32_t(g_st.scale);
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    // VRAM is 1024 by 512 at native size, so scale 4 makes an image of 4096 by 2048. g_st.scale
    // has to be set before this runs and cannot be 0.
    ii.extent = {1024 * s, 512 * s, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkf.CreateImage(g_ctx.device, &ii, nullptr, &g_vram.image) != VK_SUCCESS) {
        g_vram.image = VK_NULL_HANDLE;
        log_reason("vram image create failed");
        return 0;
    }
    VkMemoryRequirements req{};
    vkf.GetImageMemoryRequirements(g_ctx.device, g_vram.image, &req);
    const uint32_t type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type == UINT32_MAX) {
        log_reason("no device-local memory");
        return 0;
    }
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    if (vkf.AllocateMemory(g_ctx.device, &mai, nullptr, &g_vram.memory) != VK_SUCCESS) {
        g_vram.memory = VK_NULL_HANDLE;
        log_reason("vram memory alloc failed");
        return 0;
    }
    vkf.BindImageMemory(g_ctx.device, g_vram.image, g_vram.memory, 0);
    VkCommandBuffer cb = work_cb();
    // New image memory has undefined contents, so it is cleared to zero before it is read. It ends
    // in the transfer source layout, which is also how the copies and blits leave it.
    g_vram.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.CmdClearColorImage(cb, g_vram.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, g_vram.image, &g_vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    mark_work();
    return create_render_targets();
}

}  // namespace

// Returns 1 with the slot's command buffer open for recording, to be closed and submitted by
// finish_present with the same slot and index. On 0 the outputs are not written and there is no
// image to present.
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, uint32_t* slot_out) {
    if (!ensure_swapchain()) return 0;
    // The lowest bit alternates between 0 and 1. frame_index advances in finish_present, so a
    // failed acquire tries the same slot again.
    const uint32_t slot = g_ctx.frame_index & 1;
    // The slot's last submission has to be finished before its command buffer is reset. The time
    // measured below leaves this wait out.
    vkf.WaitForFences(g_ctx.device, 1, &g_ctx.fence[slot], VK_TRUE, UINT64_MAX);
    const uint64_t t0 = perf_now_us();
    uint32_t idx = 0;
    const VkResult r = vkf.AcquireNextImageKHR(g_ctx.device, g_ctx.swapchain, UINT64_MAX, g_ctx.acquire_sem[slot],
                                               VK_NULL_HANDLE, &idx);
    s_perf_cur.acquire_us += uint32_t(perf_now_us() - t0);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        // The fence is reset only once an image is in hand. Reset before a failed acquire, it
        // would have no submission to signal it, and the next wait on this slot would never
        // return.
        vkf.ResetFences(g_ctx.device, 1, &g_ctx.fence[slot]);
        vkf.ResetCommandBuffer(g_ctx.frame_cb[slot], 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkf.BeginCommandBuffer(g_ctx.frame_cb[slot], &bi);
        *image = g_ctx.sc_images[idx];
        *cb = g_ctx.frame_cb[slot];
        *index = idx;
        *slot_out = slot;
        return 1;
    }
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        vkf.DeviceWaitIdle(g_ctx.device);
        pp_release_swapchain();
        destroy_swapchain();
        create_swapchain();
    }
    return 0;
}

void finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, uint32_t slot) {
    compose_overlays(cb, image, slot);
    // The barrier is for an image still in the transfer destination layout. It is skipped when
    // present_thumbnail_record returns nonzero, so that call then has to bring the image to the
    // present layout itself.
    if (!present_thumbnail_record(cb, image))
        barrier(cb, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    vkf.EndCommandBuffer(cb);
    // The image must not be written before the acquire semaphore signals. Both rendering and
    // transfers can write it, so both stages wait.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &g_ctx.acquire_sem[slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &g_ctx.render_sem[slot];
    // The fence signals when this work is done, which lets acquire_present use the slot again two
    // frames later. The presentation below waits on render_sem, signalled by the same submission.
    vkf.QueueSubmit(g_ctx.queue, 1, &si, g_ctx.fence[slot]);
    const uint64_t t0 = perf_now_us();
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &g_ctx.render_sem[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &g_ctx.swapchain;
    pi.pImageIndices = &index;
    report_present_compose();
    report_present_result(vkf.QueuePresentKHR(g_ctx.queue, &pi));
    s_perf_cur.present_us += uint32_t(perf_now_us() - t0);
    present_thumbnail_push(slot);
    g_ctx.frame_index++;
}

}  // namespace vkr

using namespace vkr;

// Just stores the value. ensure_swapchain notices that it differs from sc_interval and makes the
// swapchain again at the next acquire, so a frame already being recorded is not disturbed.
void vk_renderer_set_present_mode(int interval) { g_ctx.present_interval = interval; }

int vk_renderer_init_context(SDL_Window* window) {
    if (!init_steps(window)) return 0;
    s_ctx_ok = 1;
    log_reason("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

// Can follow a start that stopped part-way, so handles are tested before they are released.
// Children go before parents: the swapchain before the device, the surface before the instance.
void vk_renderer_shutdown() {
    // A device whose entry points could not be resolved cannot be released.
    if (g_ctx.device && (!vkf.DeviceWaitIdle || !vkf.DestroyDevice)) g_ctx.device = VK_NULL_HANDLE;
    if (g_ctx.device) {
        // Nothing may be destroyed while the GPU still uses it, so the wait comes before the
        // releases below.
        vkf.DeviceWaitIdle(g_ctx.device);
        present_release();
        vk_gpu_sync_internal();
        destroy_resources();
        for (int slot = 0; slot < 2; slot++) {
            if (g_ctx.acquire_sem[slot]) vkf.DestroySemaphore(g_ctx.device, g_ctx.acquire_sem[slot], nullptr);
            if (g_ctx.render_sem[slot]) vkf.DestroySemaphore(g_ctx.device, g_ctx.render_sem[slot], nullptr);
            if (g_ctx.fence[slot]) vkf.DestroyFence(g_ctx.device, g_ctx.fence[slot], nullptr);
            g_ctx.acquire_sem[slot] = g_ctx.render_sem[slot] = VK_NULL_HANDLE;
            g_ctx.fence[slot] = VK_NULL_HANDLE;
        }
        destroy_swapchain();
        if (g_ctx.work_pool) vkf.DestroyCommandPool(g_ctx.device, g_ctx.work_pool, nullptr);
        if (g_ctx.frame_pool) vkf.DestroyCommandPool(g_ctx.device, g_ctx.frame_pool, nullptr);
        g_ctx.work_pool = g_ctx.frame_pool = VK_NULL_HANDLE;
        vkf.DestroyDevice(g_ctx.device, nullptr);
        g_ctx.device = VK_NULL_HANDLE;
    }
    if (g_ctx.instance) {
        // The entry point is tested because a start that failed in resolve_instance may not have
        // loaded it.
        if (g_ctx.surface && vkf.DestroySurfaceKHR) vkf.DestroySurfaceKHR(g_ctx.instance, g_ctx.surface, nullptr);
        g_ctx.surface = VK_NULL_HANDLE;
        if (vkf.DestroyInstance) vkf.DestroyInstance(g_ctx.instance, nullptr);
        g_ctx.instance = VK_NULL_HANDLE;
    }
    s_ctx_ok = 0;
    s_ready = 0;
}
