/*
 * Moves the running renderer over to CPU-held VRAM for a match and remembers that it has done so.
 * The current backend decides the path: OpenGL stays and runs beside the software rasterizer,
 * while anything else ends on backend 0 at scale 1. Three flags carry the result to the
 * presentation query until the reset clears them.
 */
#include "host/video/netplay_gpu_authority.h"

#include <algorithm>

#include "host/state/startup_state.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "platform/log.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

namespace {

bool s_locked = false;
bool s_gl_present = false;
bool s_sim_native_scale = false;

}  // namespace

void psx_frontend_netplay_force_sw_gpu() {
    sw_set_faithful_authority(1);
    s_sim_native_scale = true;
    const int backend = gr_backend();
    // Once locked, a call only puts the mode and scale back; it neither syncs nor restages VRAM.
    if (s_locked) {
        if (backend == 1 && gl_renderer_cpu_auth_dual()) {
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(std::clamp(g_video_scale, 1, 32));
        } else if (backend == 0) {
            gr_set_scale(1);
        }
        return;
    }
    if (backend == 1) {
        // The sync comes before dual mode is switched on, and is skipped when dual mode already
        // runs.
        if (!gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
        const int scale = std::clamp(g_video_scale, 1, 32);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        gl_renderer_restage_vram_after_savestate();
        s_locked = true;
        s_gl_present = true;
        platform::log_notice("netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)", scale);
        return;
    }
    if (backend == 2) {
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
    }
    gr_set_backend(0);
    gr_set_scale(1);
    s_gl_present = false;
    // This return leaves s_locked false, so the next call runs the whole switch again. A headless
    // run needs no window and locks at once.
    if (!g_headless && ensure_sw_sdl_present() < 0) {
        platform::log_error(
            "netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will retry)");
        return;
    }
    s_locked = true;
    platform::log_notice("netplay software GPU (CPU-authoritative VRAM; sim scale 1)");
}

bool netplay_present_native_scale() { return s_locked || s_gl_present || s_sim_native_scale; }

void netplay_gpu_authority_reset() {
    s_locked = false;
    s_gl_present = false;
    s_sim_native_scale = false;
}
