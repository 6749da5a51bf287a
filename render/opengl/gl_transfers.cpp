// Pixel traffic of the GPU command processor: single pixels, CPU-to-VRAM and VRAM-to-CPU blocks
// through the CPU copy, and VRAM-to-VRAM copies on the GPU surfaces (and on the CPU copy when it is
// the reference).
#include <algorithm>

#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_pass_internal.h"
#include "render/opengl/gl_wide_internal.h"

namespace {

enum FlushSite : int { SITE_COPY = 1301 };

// Before a CPU-side read: the CPU copy made current unless the request lies inside VRAM and away
// from everything the GPU drew since the last read-back.
void read_path(int x, int y, int w, int h) {
    if (s_raster_ok) depth24_upload_policy();
    if (!s_gpu_dirty) return;
    const GlRect& d = s_cpu_dirty;
    if (d.valid && x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1024 && y + h <= 512) {
        const bool overlaps = x <= d.x1 && d.x0 <= x + w - 1 && y <= d.y1 && d.y0 <= y + h - 1;
        if (!overlaps) return;
    }
    ensure_cpu();
}

// A 24-bit movie frame: a large transfer over the displayed picture (W x H in 16-bit pixels).
bool is_movie_frame(int x, int y, int w, int h) {
    if (!s_depth24_skip_up || !gpu_display_is_depth24() || w <= 0 || h <= 0) return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int dx = int(info.display_x) & 1023, dy = int(info.display_y) & 511;
    const int W = std::max(8, (3 * int(info.width) + 1) / 2), H = std::max(1, int(info.height));
    const int tx = x & 1023, ty = y & 511;
    if (w <= 256 && h <= 256) return false;
    if (!(dx < tx + w && tx < dx + W)) return false;
    if (!(dy < ty + h && ty < dy + H)) return false;
    return (H - 8 <= h && h <= H + 16 && w >= 3 * W / 4) || int64_t(w) * h >= int64_t(W) * H / 2;
}

}  // namespace

void glb_vram_write(int x, int y, uint16_t pixel) {
    if (s_pass_active && pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int x, int y) {
    read_path(x, y, 1, 1);
    return sw_vram_read(x & 1023, y & 511);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
    if (s_pass_active && pass_write_refused(w > 1024 || h > 512 ? "oversize_upload" : "upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    if (is_movie_frame(x, y, w, h)) {
        if (w >= 1024 && h >= 512) {
            up_add_transfer(x, y, w, h);
            s_d24_skip_fb.valid = 0;
        }
        if (gpu_display_is_depth24()) depth24_mark_scanout_band();
    } else {
        up_add_transfer(x, y, w, h);
    }
    coh_record(COH_UPLOAD, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    read_path(x, y, w, h);
    sw_vram_transfer_out(x, y, w, h, out);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_pass_active && pass_write_refused("copy", dx, dy, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    if (s_raster_ok && !s_depth24_skip_up && !s_cpu_auth_dual && !s_hd_native_authority) {
        gpu_copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    // Queued uploads go first: they must not carry the copy's result into the source it reads.
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    const int saved = faithful_begin();
    sw_copy_rect(sx, sy, dx, dy, w, h);
    faithful_end(saved);
    if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

namespace {

// One band through the scratch: the source read whole, then drawn over the destination in two
// stencil passes for the mask rules.
void copy_band(int sx, int sy, int dx, int dy, int w, int h) {
    const int S = s_hr_scale;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glBlitFramebuffer(sx * S, sy * S, (sx + w) * S, (sy + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    hr_begin(false);
    glScissor(dx * S, dy * S, w * S, h * S);
    blit_use(s_blit_prog, s_blit_loc, s_scratch_tex, s_mask_set, 1, -dx * S, -dy * S);
    blit_load_rect(float(dx), float(dy), float(dx + w), float(dy + h));
    blit_mask_passes(s_blit_loc.stp_pass);
    glBindTexture(GL_TEXTURE_2D, 0);
    hr_end();
}

}  // namespace

// GPU copies clip at the VRAM edges; the CPU copy's wraps.
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    flush_batches(SITE_COPY, SITE_COPY + 1);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    sx = std::max(sx, 0);
    sy = std::max(sy, 0);
    dx = std::max(dx, 0);
    dy = std::max(dy, 0);
    w = std::min(w, 1024 - sx);
    w = std::min(w, 1024 - dx);
    h = std::min(h, 512 - sy);
    h = std::min(h, 512 - dy);
    if (w <= 0 || h <= 0) return;
    const int S = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, h * S, "copy/stencil scratch",
                        &s_scratch_refused))
        return;

    // The CPU copy moves row by row from the top, so a copy downwards over its own source repeats
    // rows; bands as tall as the shift, each read after the one above was written, do the same.
    int band = h;
    if (dy > sy && dy < sy + h && dx < sx + w && sx < dx + w) band = dy - sy;
    for (int top = 0; top < h; top += band) {
        copy_band(sx, sy + top, dx, dy + top, w, std::min(band, h - top));
        glw::hiw_copy_rect(sx, sy + top, dx, dy + top, w, std::min(band, h - top));
    }

    mark_gpu_write(dx, dy, dx + w - 1, dy + h - 1);
    coh_record(COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(COH_COPY, dx, dy, dx + w - 1, dy + h - 1);
}
