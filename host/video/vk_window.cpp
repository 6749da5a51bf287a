/*
 * Connects the Vulkan renderer to the game window and to the host's overlays. vk_window_open sets
 * the present mode, brings up the context, hands over the overlay callbacks and then marks the
 * path active; the present calls pass each frame's picture on with the current anti-aliasing
 * choice. They do not check s_active themselves, so callers ask vk_window_active first.
 */
#include "host/video/vk_window.h"

#include "debug/video_telemetry.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/video/cadence.h"
#include "host/video/present_ring_gate.h"
#include "host/video/sw_present.h"
#include "host/video/window.h"
#include "platform/log.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/rewind.h"
#include "render/vulkan_renderer.h"

namespace {
bool s_active = false;

// Adapts the rewind panel to the callback's const pixel pointer: a uint32_t** does not convert to
// a const uint32_t**, hence the local pointer.
int rewind_image(const uint32_t** pixels, int* w, int* h) {
    uint32_t* p = nullptr;
    const int r = psx_rewind_overlay_image(&p, w, h);
    *pixels = p;
    return r;
}
}  // namespace

bool vk_window_open(SDL_Window* window) {
    vk_renderer_set_present_mode(present_effective_swap_interval());
    if (!vk_renderer_init_context(window)) {
        // Clears up whatever a failed start left behind; s_active is still false, so
        // vk_window_close would do nothing.
        vk_renderer_shutdown();
        return false;
    }
    VkOverlayServices services{};
    services.osd_image = host_osd_image;
    services.volume_image = host_osd_volume_image;
    services.rewind_image = rewind_image;
    services.rewind_slide = psx_rewind_slide;
    services.rec_image = host_osd_rec_image;
    services.menu_image = psx_host_menu_overlay_image;
    services.present_done = [] { host_osd_present_done(); };
    services.telemetry_compose = psx_video_telemetry_compose;
    services.telemetry_present = psx_video_telemetry_present;
    services.ring_wanted = present_ring_gate_open;
    vk_renderer_set_overlay_services(services);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    s_active = true;
    platform::log_notice("Vulkan window presentation enabled");
    return true;
}

bool vk_window_active() { return s_active; }

void vk_window_close() {
    // Makes a second close, or one without a successful open, harmless.
    if (!s_active) return;
    s_active = false;
    // The callbacks are taken away before the shutdown, so the renderer no longer holds them while
    // it is torn down.
    vk_renderer_set_overlay_services(VkOverlayServices{});
    vk_renderer_shutdown();
}

void vk_window_present_vram(const GpuDisplayInfo& info, int w, int h, bool boxed) {
    vk_renderer_present_vram(int(info.display_x), int(info.display_y), w, h, g_video_aa, boxed ? 1 : 0);
}

bool vk_window_present_wide(const GpuDisplayInfo& info, int h) {
    return vk_renderer_present_wide(int(info.display_x), int(info.display_y), h, g_video_aa) != 0;
}

// A 24-bit picture is a movie frame shown as it is: never smoothed.
void vk_window_present_image(const uint32_t* pixels, int w, int h, bool depth24) {
    vk_renderer_present_cpu(pixels, w, h, depth24 ? 0 : g_video_aa, 1);
}

void vk_window_present_blank() { vk_renderer_present_blank(); }
