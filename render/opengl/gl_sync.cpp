// Bringing the CPU copy and the GPU surfaces back into agreement on request, and the read-backs and
// records the debug server and the host read.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/sdl3_video.h"
#include "psx/gpu.h"
#include "psx/gpu_sw_renderer.h"
#include "render/opengl/gl_wide_internal.h"
#include "render/opengl/gl_rth_internal.h"
#include "render/texture_replacement.h"

namespace {

// Brings CPU VRAM and the GPU surfaces into agreement on request, and reads GPU pixels back for
// inspection and capture. Entry points first call rth_hold, then the read-backs flush queued
// batches, pending CPU uploads and, where needed, the packed 16-bit copy, before any pixel is
// read. That order matters because each stage feeds the next. The values here identify the call
// site of a flush, split into flat and textured batches.
enum FlushSite : int {
    SITE_SYNC_FLAT = 3345,
    SITE_SYNC_TEX = 3346,
    SITE_UPLOADS_FLAT = 7313,
    SITE_UPLOADS_TEX = 7314,
    SITE_HIRES_FLAT = 6719,
    SITE_HIRES_TEX = 6720,
    SITE_PEEK_FLAT = 6741,
    SITE_PEEK_TEX = 6742,
    SITE_DIFF_FLAT = 6751,
    SITE_DIFF_TEX = 6752,
};

// Coordinates are in unscaled VRAM texels. A rectangle that would wrap past column 1023 or row 511
// is refused, not split.
bool inside_vram(int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1024 && y + h <= 512;
}

void read_raw(int x, int y, int w, int h, uint16_t* out, int row_length) {
    // llvmpipe's read of the native surface right after the pack draw now and then returns the
    // words from before it; waiting for the driver first keeps the read whole.
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Texels are 2 bytes wide, so with the default alignment of 4 a row of 3 texels would be
    // padded from 6 bytes to 8 and shift the rows after it.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    // The pack settings go back to GL's defaults, not to whatever they were before the call.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The scaled surface rectangle as BGRA bytes with opaque alpha, rows at row_length pixels: from the
// full-VRAM surface, or from a window tile whose first column is tile_x0.
void read_scaled(int x, int y, int w, int h, uint32_t* out, int row_length, GLuint fbo = 0, int tile_x0 = 0) {
    // Window tiles are drawn at the output scale and the full surface at its own scale, which can
    // differ, so the scale follows the source.
    const int s = fbo ? s_out_scale : s_hr_scale;
    if (!fbo) fbo = s_hr_fbo;
    x -= tile_x0;
    GLint read_fb = 0, pack_buffer = 0, row = 0, align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // With a pack buffer bound, glReadPixels would take the pointer as an offset into that buffer,
    // so it is unbound for the read and bound again afterwards.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * s, y * s, w * s, h * s, GL_BGRA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    glPixelStorei(GL_PACK_ROW_LENGTH, row);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    // This loop steps by row_length, so callers must pass the real row pitch and not GL's
    // shorthand of 0. Pixels between w * s and the pitch are left untouched.
    for (int r = 0; r < h * s; r++)
        for (int c = 0; c < w * s; c++) out[size_t(r) * size_t(row_length) + size_t(c)] |= 0xFF000000u;
}
}  // namespace

void gl_renderer_sync_cpu() {
    rth_hold("sync_cpu");
    ensure_cpu_at(SITE_SYNC_FLAT, SITE_SYNC_TEX);
}

// The CPU copy is made current first: switching the mode on must not drop what only the GPU has drawn.
void gl_renderer_set_cpu_auth_dual(int on) {
    rth_hold("set_cpu_auth_dual");
    if (on && !s_cpu_auth_dual) ensure_cpu();
    s_cpu_auth_dual = on != 0;
    if (s_cpu_auth_dual) {
        // Both dirty records are dropped once the mode is on. This must come after ensure_cpu,
        // which would otherwise have nothing left to tell it what to fetch.
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

int gl_renderer_cpu_auth_dual() { return s_cpu_auth_dual; }

void gl_renderer_flush_cpu_uploads() {
    rth_hold("flush_cpu_uploads");
    if (!s_raster_ok) return;
    // Textured primitives push out pending uploads before they join a batch, so an upload still
    // pending here is newer than those queued. Batches therefore go first, or old primitives would
    // land over new texels.
    flush_batches(SITE_UPLOADS_FLAT, SITE_UPLOADS_TEX);
    if (s_up_nrects) flush_cpu_upload();
}

void gl_renderer_restage_vram_after_savestate() {
    rth_hold("restage_vram_after_savestate");
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    // Pending rectangles are dropped because the single one added below covers all of VRAM; its
    // corners are inclusive.
    s_up_nrects = 0;
    // The 24-bit skip state is cleared before the full upload and set again after it if the
    // display is in 24-bit mode.
    s_depth24_skip_up = 0;
    s_d24_skip_fb.valid = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

// Copies native 16-bit texels into out, tightly packed, so out needs room for w * h values.
// Returns 0 with out untouched when the rectangle or the state doesn't allow a read.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    rth_hold("fbo_peek");
    if (!s_raster_ok || !s_ctx || !out || !inside_vram(x, y, w, h)) return 0;
    flush_batches(SITE_PEEK_FLAT, SITE_PEEK_TEX);
    if (s_up_nrects) flush_cpu_upload();
    // The rectangle is added to the packed copy's dirty area, so pack_flush refreshes it even if
    // it was not marked. The corners are inclusive, hence the minus ones.
    rect_merge(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(COH_PEEK, x, y, x + w - 1, y + h - 1);
    read_raw(x, y, w, h, out, 0);
    return 1;
}

// Compares all of VRAM texel by texel after bringing the GPU side up to date. Returns 0 on
// failure, otherwise the number of samples plus one, so 1 means that no texel differed.
int gl_renderer_vram_diff(uint32_t* count, int32_t bounds[4], int32_t samples[16], uint32_t values[8]) {
    rth_hold("vram_diff");
    if (!s_raster_ok || !s_ctx) return 0;
    uint16_t* gpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * sizeof(uint16_t)));
    if (!gpu) return 0;
    flush_batches(SITE_DIFF_FLAT, SITE_DIFF_TEX);
    if (s_up_nrects) flush_cpu_upload();
    s_pack_dirty = GlRect{0, 0, 1023, 511, 1};
    pack_flush();
    coh_record(COH_DIFF, 0, 0, 1023, 511);
    read_raw(0, 0, 1024, 512, gpu, 1024);
    uint32_t n = 0;
    int taken = 0;
    // Starting from an inverted box makes the first difference set all four sides. With no
    // difference the caller receives 1024, 512, -1, -1.
    int32_t box[4] = {1024, 512, -1, -1};
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const uint16_t g = gpu[y * 1024 + x], c = s_vram[y * 1024 + x];
            if (g == c) continue;
            n++;
            box[0] = std::min(box[0], x);
            box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x);
            box[3] = std::max(box[3], y);
            // Samples are spread out: the 1st, 978th, 1955th difference and so on, up to eight, so
            // one damaged area does not use them all at once.
            if (n % 977 == 1 && taken < 8) {
                if (samples) {
                    samples[2 * taken] = x;
                    samples[2 * taken + 1] = y;
                }
                // The CPU texel goes in the high half and the GPU texel in the low half: 0x1234
                // against 0x00FF gives 0x123400FF.
                if (values) values[taken] = uint32_t(c) << 16 | g;
                taken++;
            }
        }
    std::free(gpu);
    if (count) *count = n;
    if (bounds) std::memcpy(bounds, box, sizeof box);
    return taken + 1;
}

// Reports the pending state as it stands, without flushing anything. Pending uploads are given as
// a count and the box around all their rectangles, or five zeros when there are none.
void gl_renderer_diag(int32_t* gpu_dirty, int32_t pending[5], int32_t pack[5]) {
    rth_hold("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (pending) {
        pending[0] = s_up_nrects;
        pending[1] = pending[2] = pending[3] = pending[4] = 0;
        for (int i = 0; i < s_up_nrects; i++) {
            const GlRect& r = s_up_rects[i];
            pending[1] = i ? std::min(pending[1], r.x0) : r.x0;
            pending[2] = i ? std::min(pending[2], r.y0) : r.y0;
            pending[3] = i ? std::max(pending[3], r.x1) : r.x1;
            pending[4] = i ? std::max(pending[4], r.y1) : r.y1;
        }
    }
    if (pack) {
        pack[0] = s_pack_dirty.valid;
        pack[1] = s_pack_dirty.x0;
        pack[2] = s_pack_dirty.y0;
        pack[3] = s_pack_dirty.x1;
        pack[4] = s_pack_dirty.y1;
    }
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h) {
    rth_hold("read_display_hires");
    const int s = s_out_scale;
    if (!s_raster_ok || !s_ctx || !out || !inside_vram(x, y, w, h)) return 0;
    // Capacity counts pixels, not bytes: 320x240 at scale 4 needs 1228800. The 64-bit product
    // keeps a large request from overflowing.
    if (int64_t(capacity) < int64_t(w) * s * int64_t(h) * s) return 0;
    flush_batches(SITE_HIRES_FLAT, SITE_HIRES_TEX);
    if (s_up_nrects) flush_cpu_upload();
    hiw_flush();
    // The tile must cover the columns from x up to, but not including, x + w.
    const glw::HiwTile* tile = s_hiw ? glw::hiw_ensure(x, x + w) : nullptr;
    // Without window tiles the scaled surface is the source, at its own scale.
    if (!tile && (s != s_hr_scale || !s_hr_fbo)) return 0;
    read_scaled(x, y, w, h, out, w * s, tile ? tile->fbo : 0, tile ? tile->x0 : 0);
    if (out_w) *out_w = w * s;
    if (out_h) *out_h = h * s;
    return w * s * h * s;
}

// Stride is in bytes, so 320 columns at scale 4 need at least 5120. Where the GPU can't supply the
// picture, the CPU copy is made current and the software renderer draws it.
int gl_renderer_capture_display_hires(uint32_t* out, int stride, int x, int y, int w, int h) {
    rth_hold("capture_display_hires");
    const int s = s_out_scale;
    if (!out || w <= 0 || h <= 0 || int64_t(stride) < int64_t(w) * s * 4) return 0;
    // The stride must be a multiple of 4 because it is handed to GL as a row length in whole
    // pixels.
    if (s_raster_ok && stride % 4 == 0 && !s_depth24_skip_up && s_ctx && inside_vram(x, y, w, h)) {
        flush_batches(SITE_HIRES_FLAT, SITE_HIRES_TEX);
        if (s_up_nrects) flush_cpu_upload();
        hiw_flush();
        const glw::HiwTile* tile = s_hiw ? glw::hiw_ensure(x, x + w) : nullptr;
        if (tile || s == s_hr_scale) {
            read_scaled(x, y, w, h, out, stride / 4, tile ? tile->fbo : 0, tile ? tile->x0 : 0);
            return w * s * h * s;
        }
    }
    ensure_cpu();
    return sw_render_display_hires(out, stride, x, y, w, h);
}

int gl_renderer_scale_info(int32_t info[21]) {
    rth_hold("scale_info");
    if (!info) return 0;
    std::memset(info, 0, 21 * sizeof(int32_t));
    const int M = s_gl_max_dim;
    const uint64_t B = s_vram_budget;
    // A scale costs its square times 4 MiB, so scale 4 needs 64 MiB. A budget of 0 means no limit.
    auto fits_budget = [&](int s) { return B == 0 || uint64_t(s) * uint64_t(s) * 4194304u <= B; };
    int limit = 1;
    if (M > 0) {
        for (int s = 32; s >= 2; s--)
            if (1024LL * s <= M && 512LL * s <= M && fits_budget(s)) {
                limit = s;
                break;
            }
        // A larger limit is taken when the GPU's dimension allows 512 * s alone: with 16384 and no
        // budget the loop finds 16, and this raises it to 32. The budget plays no part in this
        // step.
        if (M / 512 > limit) limit = std::min(32, M / 512);
    } else if (B == 0) {
        limit = 32;
    } else {
        for (int s = 32; s >= 1; s--)
            if (fits_budget(s)) {
                limit = s;
                break;
            }
    }
    info[0] = s_req_scale;
    info[1] = s_raster_ok ? s_out_scale : 0;
    info[2] = limit;
    info[3] = M;
    info[4] = s_scale_clamp_reason;
    info[5] = s_scale_alloc_retries;
    info[6] = int32_t(B / 1048576u);
    info[7] = s_raster_ok ? 1024 * s_hr_alloc : 0;
    info[8] = s_raster_ok ? 512 * s_hr_alloc : 0;
    if (s_ctx && s_win) sdl3::GetWindowSizeInPixels(s_win, &info[9], &info[10]);
    info[11] = s_hr_scale;
    info[12] = glw::s_hiw_n;
    // Entries 13 to 19 keep the zeros from the memset, and so do 9 and 10 when there is no window
    // or context.
    info[20] = s_raster_ok ? s_hr_alloc : 0;
    return s_raster_ok;
}
