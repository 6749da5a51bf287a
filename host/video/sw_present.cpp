/*
 * Shows the picture in the window through an SDL renderer. A frame is staged as ARGB pixels in a
 * CPU buffer, reduced there if it is much larger than its target, uploaded to a streaming texture
 * and drawn with scanlines and overlays before it is presented. The renderer, texture and buffer
 * are shared globals, created on demand and enlarged when a picture needs more room. The
 * rectangles of the last composed frame are kept, so that it can be drawn again without staging.
 * Staging has to come before composing, since the pixel buffer is the only link between the two.
 */
#include "host/video/sw_present.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/present_shot.h"
#include "debug/video_telemetry.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/sw_scanlines.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/sdl3_video.h"
#include "psx/gpu.h"
#include "psx/rewind.h"

SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
int sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t* sdl_pixel_buf = nullptr;
// Counted in pixels, not bytes; each pixel takes four bytes.
uint64_t sdl_pixel_buf_capacity = 0;
int g_logical_w = 640;
int g_video_aa = 1;
int g_present_slow_count = 0;
int g_video_fmv_crop = 0, g_video_depth24_trailing_margin = 8, g_video_depth24_trailing_margin_set = 0;
// Number of 24-bit pictures still to be shown black; depth24_stage_scanout counts it down.
int s_d24_cutover_blank = 0;

namespace {
// Scale mode last set on the texture: 1 nearest, 0 linear, -1 not known. It spares a call per
// frame when the mode stays the same.
int s_sw_scale_nearest = -1;
std::vector<uint32_t> black_pad;
// Source and target of the last composed picture. The source is measured after any block
// averaging, so it matches what lies in the texture.
SwRect s_sw_hold_src{}, s_sw_hold_dst{};
int s_sw_hold_valid = 0;

// Averages k x k blocks in place into a (w / k) x (h / k) picture, rows packed. Each block is read
// before any later output is written, and outputs never pass the block being read.
void box_reduce(uint32_t* px, int w, int h, int k) {
    // Columns and rows that do not fill a block are dropped: a width of 1283 with k = 2 gives 641.
    const int nw = w / k, nh = h / k;
    for (int y = 0; y < nh; y++)
        for (int x = 0; x < nw; x++) {
            uint32_t sum[3] = {0, 0, 0};
            for (int j = 0; j < k; j++) {
                const uint32_t* row = px + size_t(y * k + j) * size_t(w) + size_t(x * k);
                for (int i = 0; i < k; i++)
                    for (int c = 0; c < 3; c++) sum[c] += (row[i] >> (8 * c)) & 0xFFu;
            }
            const uint32_t n = uint32_t(k * k);
            uint32_t out = 0xFF000000u;
            // Adding half the divisor rounds to nearest: four samples with the sum 10 give (10 +
            // 2) / 4 = 3.
            for (int c = 0; c < 3; c++) out |= ((sum[c] + n / 2) / n) << (8 * c);
            px[size_t(y) * size_t(nw) + size_t(x)] = out;
        }
}

// A steady clock, so setting the system time cannot make a present look slow.
bool pacing_clock_ms(double* out) {
    *out = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return true;
}
}  // namespace

// Has to run before the present, while the finished frame can still be read from the render
// target. Once a request has been taken, present_shot_done is called on every path, with false if
// reading, encoding or writing failed.
void software_present_capture(SDL_Renderer* renderer) {
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    bool ok = false;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (renderer && sdl3::RenderReadPixelsRGB24(renderer, &rgb, &w, &h) && w > 0) {
        const std::string png = psx_png_encode_rgb(rgb.data(), w, h);
        // Written whole or not at all: the player keeps these files.
        ok = !png.empty() && path[0] && psx::atomic_write_file(path, png, nullptr);
    }
    present_shot_done(ok);
}

SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int flags) {
    SDL_Renderer* r = sdl3::CreateRenderer(window);
    if (r && flags != 1) sdl3::SetRenderVSync(r, 1);
    return r;
}

int ensure_sdl_present_texture(int width, int height) {
    // The texture never shrinks, and each axis grows by itself: with 640x576 in place, a request
    // for 320x600 creates 640x600. Pictures smaller than the texture use its top left corner.
    if (sdl_texture && width <= sdl_texture_width && height <= sdl_texture_height) return 0;
    const int w = width > sdl_texture_width ? width : sdl_texture_width;
    const int h = height > sdl_texture_height ? height : sdl_texture_height;
    SDL_Texture* t = sdl_renderer ? sdl3::CreateStreamingTextureARGB(sdl_renderer, w, h) : nullptr;
    if (!t) {
        platform::log_error("SDL_CreateTexture %dx%d failed: %s", width, height, sdl3::GetError());
        return -1;
    }
    sdl3::SetTextureScaleModeNearest(t, !g_video_aa);
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    // The old texture goes only after the new one exists, so a failed creation leaves the
    // presenter with what it had.
    sdl3::DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = w;
    sdl_texture_height = h;
    // Every way to a working software presenter ends here; from now on it serves present shots.
    present_shot_set_headless(0);
    return 0;
}

bool ensure_sdl_pixel_buf_capacity(uint64_t pixels) {
    if (sdl_pixel_buf_capacity >= pixels) return true;
    // When realloc fails the old block remains valid, and neither the pointer nor the capacity has
    // been changed yet.
    void* p = std::realloc(sdl_pixel_buf, size_t(pixels) * 4);
    if (!p) {
        platform::log_error("failed to allocate %zu present pixels", size_t(pixels));
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t*>(p);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

// Each part is created only if it is missing, so a call after a failure carries on from the parts
// that already exist. Returns 0 when all are ready and -1 otherwise, also when there is no window.
int ensure_sw_sdl_present() {
    if (!g_present_window) return -1;
    if (!sdl_renderer) {
        sdl3::SetHint("SDL_RENDER_DRIVER", "opengl");
        sdl_renderer = sdl3::CreateRenderer(g_present_window);
        if (sdl_renderer && present_effective_swap_interval() != 0) sdl3::SetRenderVSync(sdl_renderer, 1);
        if (!sdl_renderer) sdl_renderer = sdl3::CreateRenderer(g_present_window);
        if (!sdl_renderer) {
            platform::log_error("netplay SW present: SDL_CreateRenderer failed: %s", sdl3::GetError());
            return -1;
        }
        const int scale = g_video_scale;
        // The logical picture is 480 lines high per scale step. At scale 1 an aspect of 16:9 gives
        // a width of 853 and 4:3 gives 640; a zero denominator falls back to 640.
        g_logical_w = g_video_aspect_den > 0 ? scale * g_video_aspect_num * 480 / g_video_aspect_den : 0;
        if (g_logical_w <= 0) g_logical_w = 640;
        sdl3::SetRenderLogicalPresentationLetterbox(sdl_renderer, g_logical_w, scale * 480);
    }
    if (!sdl_texture && ensure_sdl_present_texture(640 * g_video_scale, 576 * g_video_scale) != 0) {
        platform::log_error("netplay SW present: SDL_CreateTexture failed: %s", sdl3::GetError());
        return -1;
    }
    if (!sdl_pixel_buf) {
        // Starting size only: 368,640 is 640 x 576, multiplied by the square of a scale of at most
        // 4. Larger pictures enlarge the buffer when they are staged.
        const uint64_t s = uint64_t(g_video_scale < 4 ? g_video_scale : 4);
        if (!ensure_sdl_pixel_buf_capacity(s * s * 368640)) {
            platform::log_error("netplay SW present: staging alloc failed");
            return -1;
        }
    }
    return 0;
}

int depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, uint32_t pitch) {
    // Cropping on with no margin set explicitly means a margin of 0; otherwise the configured
    // margin applies.
    const int margin = (g_video_fmv_crop && !g_video_depth24_trailing_margin_set) ? 0 : g_video_depth24_trailing_margin;
    const int r = gpu_depth24_stage_scanout(info, dst, pitch, unsigned(margin));
    // Only a scanout that was staged uses up one of the blank pictures. The pitch counts pixels
    // here, so pitch times height covers the whole picture.
    if (r != 0 && pitch > 7 && s_d24_cutover_blank > 0) {
        s_d24_cutover_blank--;
        const size_t n = size_t(pitch) * info->screen_height;
        for (size_t i = 0; i < n; i++) dst[i] = 0xFF000000u;
    }
    return r;
}

// Unboxed pictures fill the logical area. Example with scale 2, logical width 1706, boxed and 224
// lines: the width is 1280 at x = 213, the height 896 at y = 32. A height of 0, or of 240 and
// more, keeps the full 960 lines.
SwRect sw_present_dest_rect(int scale, int logical_w, bool boxed, int output_height) {
    SwRect d{0, 0, logical_w, scale * 480};
    if (boxed) {
        d.w = scale * 640;
        d.x = (logical_w - scale * 640) / 2;
        if (output_height >= 1 && output_height <= 239) {
            d.h = 2 * scale * output_height;
            d.y = (scale * 480 - d.h) / 2;
        }
    }
    return d;
}

// Fills sdl_pixel_buf with packed rows and reports their size. On false (display disabled, empty
// size or no memory) the output arguments have not been written.
bool sw_present_stage_display(int* w, int* h, int* output_height, bool* depth24) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled) return false;
    int cw = int(info.placed ? info.canvas_width : info.width);
    int ch = int(info.placed ? info.canvas_height : info.height);
    if (cw <= 0 || ch <= 0 || !ensure_sdl_pixel_buf_capacity(uint64_t(cw) * uint64_t(ch))) return false;
    // Placement is tested first, so a placed display takes this path even in 24-bit mode.
    if (info.placed) {
        gpu_display_stage_placed(&info, sdl_pixel_buf);
    } else if (info.depth24) {
        depth24_stage_scanout(&info, sdl_pixel_buf, uint32_t(cw));
    } else {
        for (int y = 0; y < ch; y++)
            gpu_display_row_argb(&info, unsigned(y), unsigned(cw), sdl_pixel_buf + size_t(y) * size_t(cw));
    }
    *w = cw;
    *h = ch;
    *output_height = int(info.screen_height ? info.screen_height : info.height);
    *depth24 = info.depth24 != 0;
    return true;
}

void sw_present_compose(int w, int h, bool boxed, int output_height, bool depth24) {
    // Builds the presenter if a part is missing; if that fails, the frame is dropped and the next
    // call tries again.
    if (!(sdl_renderer && sdl_texture) && (ensure_sw_sdl_present() != 0 || !sdl_renderer || !sdl_texture)) return;
    const SwRect d = sw_present_dest_rect(g_video_scale, g_logical_w, boxed, output_height);
    if (!depth24 && w > 0 && h > 0) {
        // A raised internal resolution in a smaller window: whole blocks of the picture are averaged
        // first (the window's own scale taken into account), as the GPU presenters resolve it, and
        // the texture scaling does the rest; one sample per window pixel would alias.
        float sx = 1.0f, sy = 1.0f;
        // The target rectangle is in logical units; this scale turns it into window pixels.
        SDL_RenderGetScale(sdl_renderer, &sx, &sy);
        const float out_w = float(d.w) * sx, out_h = float(d.h) * sy;
        if (out_w >= 1.0f && out_h >= 1.0f && (float(w) > 1.25f * out_w || float(h) > 1.25f * out_h)) {
            // The smaller ratio is used, so neither axis falls below its target size. A 2560x1920
            // picture on 640x480 pixels gets k = 4; a ratio of 1.6 gives k = 1 and is left to the
            // texture scaling.
            const int k = std::max(1, std::min(int(float(w) / out_w), int(float(h) / out_h)));
            if (k >= 2) {
                box_reduce(sdl_pixel_buf, w, h, k);
                w /= k;
                h /= k;
            }
        }
    }
    if (ensure_sdl_present_texture(w > 1 ? w : 1, h > 1 ? h : 1) != 0) return;
    // The texture may be larger than the picture, so upload and drawing are both limited to this
    // part.
    const sdl3::Rect src{0, 0, w, h};
    sdl3::UpdateTexture(sdl_texture, &src, sdl_pixel_buf, w * 4);
    const int s2 = g_video_scale;
    if (w > 0 && h > 0 && h < s2 * 576 && h < sdl_texture_height) {
        // The row under the picture stays black so linear filtering does not pull in stale texels.
        black_pad.assign(size_t(w), 0xFF000000u);
        const sdl3::Rect pad{0, h, w, 1};
        sdl3::UpdateTexture(sdl_texture, &pad, black_pad.data(), w * 4);
    }
    // 24-bit pictures are drawn with nearest sampling even when antialiasing is on.
    const int nearest = (depth24 || !g_video_aa) ? 1 : 0;
    if (nearest != s_sw_scale_nearest) {
        sdl3::SetTextureScaleModeNearest(sdl_texture, nearest != 0);
        s_sw_scale_nearest = nearest;
    }
    const sdl3::Rect dst{d.x, d.y, d.w, d.h};
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    sdl3::RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
    sw_scanlines_draw(sdl_renderer, d.x, d.y, d.w, d.h, h);
    sw_present_draw_overlays(sdl_renderer);
    host_osd_present_done();
    // Set before the present, because the telemetry there reads these rectangles.
    s_sw_hold_src = SwRect{0, 0, w, h};
    s_sw_hold_dst = d;
    s_sw_hold_valid = 1;
    double t0 = 0, t1 = 0;
    pacing_clock_ms(&t0);
    software_present_with_telemetry(sdl_renderer);
    pacing_clock_ms(&t1);
    // Three presents of more than 250 ms switch vertical sync off. They need not be consecutive: a
    // fast present does not lower the count. The flag is set only when SDL accepts the change, so
    // a refusal is tried again at the next slow present.
    if (t1 >= t0 && t1 - t0 > 250.0 && !g_present_vsync_disabled) {
        g_present_slow_count++;
        if (g_present_slow_count >= 3 && sdl3::SetRenderVSync(sdl_renderer, 0)) g_present_vsync_disabled = 1;
    }
}

// The rewind panel is drawn after the on-screen display and so lies on top of it.
void sw_present_draw_overlays(SDL_Renderer* renderer) {
    host_osd_draw_sdl(renderer);
    uint32_t* panel = nullptr;
    int w = 0, h = 0;
    if (psx_rewind_overlay_image(&panel, &w, &h)) host_osd_draw_panel_sdl(renderer, panel, w, h, psx_rewind_slide());
}

// Draws the texture's current content again without a new upload. With no held picture the
// overlays appear on black. Returns false only when there is no renderer.
bool sw_present_hold_again() {
    if (!sdl_renderer) return false;
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    if (s_sw_hold_valid && sdl_texture) {
        const sdl3::Rect src{s_sw_hold_src.x, s_sw_hold_src.y, s_sw_hold_src.w, s_sw_hold_src.h};
        const sdl3::Rect dst{s_sw_hold_dst.x, s_sw_hold_dst.y, s_sw_hold_dst.w, s_sw_hold_dst.h};
        sdl3::RenderTexture(sdl_renderer, sdl_texture, &src, &dst);
        sw_scanlines_draw(sdl_renderer, dst.x, dst.y, dst.w, dst.h, s_sw_hold_src.h);
    }
    sw_present_draw_overlays(sdl_renderer);
    host_osd_present_done();
    software_present_with_telemetry(sdl_renderer);
    return true;
}

void software_present_with_telemetry(SDL_Renderer* renderer) {
    // The capture comes first so that a shot contains the scanlines and overlays already drawn.
    software_present_capture(renderer);
    int out_w = 0, out_h = 0;
    sdl3::GetRenderOutputSize(renderer, &out_w, &out_h);
    psx_video_telemetry_compose(kPresenterSdlSoftware, g_video_scale, s_sw_hold_src.w, s_sw_hold_src.h, out_w, out_h,
                                s_sw_hold_dst.w, s_sw_hold_dst.h);
    // SDL gives no result for a present; the call returning is the completion measured.
    psx_video_telemetry_present(sdl3::RenderPresent(renderer) ? 1 : 0);
}

// Makes the next sw_present_hold_again show black instead of the last session's picture; renderer,
// texture and buffer stay for reuse.
void sw_present_session_reset() {
    s_sw_hold_valid = 0;
    s_d24_cutover_blank = 0;
}

// What was created from the renderer is released before the renderer itself, as destroying an SDL
// renderer also frees its textures. The cleared pointers and sizes let the ensure functions build
// everything anew.
void sw_present_shutdown() {
    sw_scanlines_release();
    sdl3::DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    host_osd_release_textures();
    sdl3::DestroyRenderer(sdl_renderer);
    sdl_renderer = nullptr;
    // Reverses the call made when the texture was created: this presenter no longer serves shots.
    present_shot_set_headless(1);
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    s_sw_scale_nearest = -1;
}
