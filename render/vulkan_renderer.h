// The Vulkan renderer's services to the renderer facade, the host and the debug server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/gpu_renderer.h"

struct SDL_Window;

// The Vulkan backend's operation table, null when it is not available.
const GpuRenderBackend* vk_backend_get();
// The Vulkan renderer, built above the GPU, hands its table to the facade at start-up.
void vk_backend_install(const GpuRenderBackend* table);

// --- bring-up (render/vulkan) ---
// Makes the table available to the facade; called once at start-up.
void vk_renderer_install();
// 1 when the renderer is ready on the window (made with SDL_WINDOW_VULKAN), 0 after one logged
// "kestrivel: vulkan: <reason>" line; the host then draws in software.
int vk_renderer_init_context(SDL_Window* window);
// Harmless when init never created a device.
void vk_renderer_shutdown();
// The swap interval the next swapchain is made for: 0 immediate, otherwise mailbox (else FIFO).
void vk_renderer_set_present_mode(int interval);

// --- VRAM coherence ---
// Makes the CPU copy of VRAM current now.
void vk_renderer_sync_cpu();
// Uploads the whole CPU copy after a state load replaced it.
void vk_renderer_restage_vram_after_savestate();

// --- presentation ---
void vk_renderer_set_display_aspect(int num, int den);
// The television screen whose colours VRAM pictures show (0 raw to 3 trinitron, others 0) and the
// scanlines (strength 0..1) of the present pass; both take effect at the next present.
void vk_renderer_set_screen_kind(int kind);
void vk_renderer_set_scanlines(int on, float strength);
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
int vk_renderer_present_wide(int base, int y, int h, int linear);
// pixels: w x h of 0xAARRGGBB.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3);
void vk_renderer_present_blank();

// The on-screen overlays the presenter copies onto each frame, each w x h of 0xAARRGGBB; the host
// fills this record (null members: no such overlay).
struct VkOverlayServices {
    int (*osd_image)(const uint32_t** pixels, int* w, int* h);
    int (*volume_image)(const uint32_t** pixels, int* w, int* h);
    int (*rewind_image)(const uint32_t** pixels, int* w, int* h);
    float (*rewind_slide)();
    int (*menu_image)(const uint32_t** pixels, int* w, int* h);
    int (*rec_image)(const uint32_t** pixels, int* w, int* h);
    void (*present_done)();
    // Present cadence telemetry: how the present is composed, then the queue present's outcome
    // (1 success or suboptimal, 0 failure).
    void (*telemetry_compose)(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int view_w,
                              int view_h);
    void (*telemetry_present)(int status);
    // Non-zero while the present image ring is read: each present then keeps a thumbnail of the window.
    int (*ring_wanted)();
};
void vk_renderer_set_overlay_services(const VkOverlayServices& services);

// --- performance ring ---
// The newest records (at most max, at most 256) as a JSON array; the summed formatted length.
int vk_perf_json(char* buffer, size_t size, int max);
