// The displayed picture read out through the software renderer's converter, and the VRAM band a
// 24-bit display has covered.
#include <algorithm>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_internal.h"

namespace {

enum FlushSite : int { SITE_DISPLAY_FLAT = 3345, SITE_DISPLAY_TEX = 3346 };

void display_current() {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu_at(SITE_DISPLAY_FLAT, SITE_DISPLAY_TEX);
}

}  // namespace

// A 24-bit pixel takes one and a half 16-bit words.
void depth24_mark_scanout_band() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = int(info.display_x) & 1023;
    const int width = std::max(8, (int(info.width) * 3 + 1) >> 1);
    const int x1 = std::min(1023, x0 + width - 1);
    const int y0 = int(info.display_y) & 511;
    const int y1 = std::min(511, y0 + std::max(int(info.height), 1) - 1);
    rect_merge(&s_d24_skip_fb, x0, y0, x1, y1);
}

int glb_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    display_current();
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    display_current();
    return sw_render_display_hires(out, stride_bytes, x, y, w, h);
}
