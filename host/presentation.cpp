/*
 * Takes the GPU's display area for one frame and shows it through the OpenGL window, the Vulkan
 * window or a CPU-staged image for SDL. present_routed_frame() runs the whole path: it first lets
 * re-simulation hold the old picture, then tracks movie starts, handles a disabled display, asks
 * present_layout() for the shape and hands the result to one presenter. Staged pictures share
 * sdl_pixel_buf, which must be grown before it is written. The flags and ticks kept between frames
 * belong to a session and have to be reset when one starts.
 */
#include "host/presentation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/netplay_glue.h"
#include "host/netplay_timing.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/gl_window.h"
#include "host/video/netplay_gpu_authority.h"
#include "host/video/present_ring_gate.h"
#include "host/video/smooth60.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/vk_window.h"
#include "host/video/widescreen_projection.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_rb_fmv.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/netplay_session.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/sdl3_video.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/mdec.h"
#include "psx/widescreen.h"
#include "render/frame_timing.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

// The first limits a run of disabled frames to one black present. The second forces one more
// inside such a run, and a frame that gets past the hold check clears it.
bool s_disabled_frame_presented = false, s_force_present_after_load = false;
int s_d24_prev_mdec = 0, s_d24_saw_gap = 1;
uint32_t s_netplay_present_sim_watermark = 0;
uint64_t s_catchup_present_ms = 0;

namespace {

int s_blend_cfg = -1;
uint32_t s_log_sim = 0;
std::vector<uint32_t> s_prev_buf;
uint64_t s_prev_px = 0;

int blend_cfg() {
    if (s_blend_cfg < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        s_blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    return s_blend_cfg;
}

void present_blank() {
    if (gl_window_active()) {
        gl_renderer_present_blank();
        return;
    }
    if (vk_window_active()) {
        vk_window_present_blank();
        return;
    }
    if (!sdl_renderer && ensure_sw_sdl_present() != 0) return;
    if (!sdl_renderer) return;
    sdl3::SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    sdl3::RenderClear(sdl_renderer);
    sw_present_draw_overlays(sdl_renderer);
    host_osd_present_done();
    software_present_with_telemetry(sdl_renderer);
}

// Averages each pixel with the one from the stored frame. The unmixed input is what gets stored,
// so a picture fades out after one blended frame and leaves no longer trail. On a change of size
// the frame is shown as it is and only remembered.
void frame_blend(uint32_t* px, uint64_t n) {
    if (n == s_prev_px) {
        for (uint64_t i = 0; i < n; i++) {
            const uint32_t cur = px[i], prev = s_prev_buf[i];
            // Halving the whole word lets each channel's low bit slip into its neighbour, and the
            // mask removes it. Channel values 255 and 0 give 127; 255 and 255 give 127 + 127 =
            // 254, so no sum carries into the next channel.
            px[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7Fu) + ((prev >> 1) & 0x7F7F7Fu));
            s_prev_buf[i] = cur;
        }
    } else {
        s_prev_buf.assign(px, px + n);
        s_prev_px = n;
    }
}

}  // namespace

void presentation_session_reset() {
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    s_d24_prev_mdec = 0;
    s_d24_saw_gap = 1;
    // A count of 0 voids the blend history: the next blended frame is copied, not mixed with a
    // picture of the former session.
    s_prev_px = 0;
    // Ticks of a new session that count from a low number would otherwise lie under the old mark
    // and pass for already shown.
    s_netplay_present_sim_watermark = 0;
    s_catchup_present_ms = 0;
    s_log_sim = 0;
}

void presentation_movie_reset(bool showing) {
    gpu_depth24_on_savestate_loaded();
    s_d24_cutover_blank = 0;
    // Unlike a session start, the gap flag goes to 0 here: a movie that was already running then
    // raises no cut-over unless the decoder has first been idle.
    s_d24_saw_gap = 0;
    s_d24_prev_mdec = showing ? 1 : 0;
}

bool resim_present_hold(const ResimPresentInputs& in) {
    // 0 and 0xFFFFFFFF stand for no tick. Letting the second become the watermark would make each
    // later tick look old.
    const bool valid = in.sim != 0 && in.sim != 0xFFFFFFFFu;
    const bool fresh = valid && in.sim > s_netplay_present_sim_watermark;
    bool hold = in.media;
    if (!fresh && !in.media) {
        // With the last catch-up picture at 1000 ms and enough ticks remaining, an already shown
        // tick at 1100 ms is held (100 <= 149) and one at 1150 ms goes out live.
        if (in.remaining < 25 || (s_catchup_present_ms && in.now_ms - s_catchup_present_ms <= 149)) {
            hold = true;
        } else {
            // 0 is kept for no catch-up yet, so a clock reading of 0 is stored as 1.
            s_catchup_present_ms = in.now_ms ? in.now_ms : 1;
            if (in.sim != s_log_sim) {
                platform::log_raw("kestrivel: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", in.remaining,
                                  in.sim, in.target);
                s_log_sim = in.sim;
            }
        }
    }
    // The mark rises for a held movie tick too, so that tick is not fresh if it comes round again.
    if (fresh) s_netplay_present_sim_watermark = in.sim;
    return hold;
}

// The kind ends as 1 for a 4:3 picture, 2 for a wide one and 3 for the rest. A local view wins
// over a split half, and wide is never set together with native43. A 320 wide picture with
// nw_extra 106 becomes 426 wide; a widened half takes its viewport width alone.
PresentLayout present_layout(const PresentViewInputs& in) {
    PresentLayout l{};
    l.native43 = in.native43 || in.depth24;
    l.split_port = -1;
    l.present_width = in.canvas ? in.canvas_width : in.width;
    l.kind = 3;
    if (in.local_view && !in.depth24 && in.width && in.height) {
        l.local_view = true;
    } else if (in.split && (in.port == 0 || in.port == 1)) {
        l.split_port = in.port;
        l.widened_half = in.ws_engaged && in.native_wide_active && in.wide_supported && in.viewport_width > 0;
    }
    // The player's own view or a plain half is never drawn wide; a widened half is its own wide picture.
    if (!l.native43 && in.ws_engaged && in.native_wide_active && in.wide_supported && !l.local_view &&
        (l.widened_half || l.split_port < 0)) {
        l.wide = true;
        l.kind = 2;
        l.present_width = l.widened_half ? in.viewport_width : in.width + in.nw_extra;
    }
    if (l.native43) l.kind = 1;
    return l;
}

void present_crop(uint32_t* pixels, int width, int x, int y, int w, int h) {
    // Source and target share one buffer, so rows go top down and use memmove. Cutting the right
    // half of a 640 wide image reads row 1 from pixel 960 and writes it at 320, over row 0's
    // source, which has already been moved. Afterwards the caller must use w as the image width.
    for (int r = 0; r < h; r++)
        std::memmove(pixels + size_t(r) * size_t(w), pixels + size_t(y + r) * size_t(width) + size_t(x),
                     size_t(w) * 4);
}

namespace {
// A thumbnail of the software presenter's picture for the debug server's present image ring. The
// OpenGL and Vulkan windows take theirs from what they swapped, so a picture is kept once.
void present_image_ring_note(const uint32_t* pixels, int width, int height) {
    if (present_ring_gate_open() && present_image_ring_accepting())
        present_image_ring_push_argb(int(uint32_t(debug_frame_count())), pixels, width, height, width);
}
}  // namespace

// Only the re-simulation hold answers false. A disabled display and a staging buffer that could
// not grow end in true, as a shown picture does.
bool present_routed_frame() {
    if (psx_netplay_is_resimulating()) {
        const ResimPresentInputs in{psx_netplay_rb_confirmed_remaining(), psx_netplay_sim_tick(),
                                    psx_netplay_rb_episode_target(), psx_netplay_rb_fmv_media_active() != 0,
                                    platform::mono_ms()};
        if (resim_present_hold(in)) {
            netplay_hold_last_present_tick(netplay_hold_next_tick_ns());
            return false;
        }
    }
    // A loaded state's VRAM reaches the OpenGL surfaces before the first picture after the load.
    if (s_force_present_after_load && gl_window_active()) gl_renderer_flush_cpu_uploads();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const bool d24 = info.depth24 != 0;
    if (d24) {
        // A cut-over needs decoder activity that begins after a gap. A pause that outlasts the
        // window of 3 but not that of 30 drops r3 and raises it again, yet the gap flag is still
        // 0, so the same movie does not start twice.
        const int r3 = mdec_recently_active(3) ? 1 : 0, r30 = mdec_recently_active(30) ? 1 : 0;
        int cut;
        if (!r30) {
            s_d24_saw_gap = 1;
            cut = r3;
        } else {
            cut = r3 && s_d24_saw_gap;
        }
        if (cut && !s_d24_prev_mdec) {
            s_d24_cutover_blank = 2;
            s_d24_saw_gap = 0;
        }
        s_d24_prev_mdec = r3;
    } else {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
    }
    const int W = int(info.width), H = int(info.height);
    // Each disabled frame that gets here commits a kind 0 entry to the ring, but black is drawn
    // just once per run unless a load forces it.
    if (info.disabled || W == 0 || H == 0) {
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(0, uint16_t(W), uint16_t(H), 0);
        if (!s_disabled_frame_presented || s_force_present_after_load) {
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            present_blank();
        }
        return true;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;

    // The layout: 24-bit and placed pictures are plain 4:3; others follow widescreen once engaged. In
    // netplay a placed picture is shown as the plain display area.
    const bool netplay = psx_netplay_active() != 0;
    int output_h = H;
    bool canvas = false;
    bool native43 = true;
    if (d24) {
        // This can be taller than H, which is why the staging buffer is sized with the larger of
        // the two.
        output_h = info.screen_height > 0 ? int(info.screen_height) : H;
    } else if (info.placed && !netplay) {
        output_h = int(info.canvas_height);
        canvas = true;
    } else if (g_ws_engaged) {
        native43 = gpu_ws_present_native_43() != 0;
    }
    // Blending mixes only pictures of one layout: 24-bit and placed pictures, the widescreen game's
    // 4:3 fallback and movies on a wide screen are shown unblended.
    if (gl_window_active())
        gl_renderer_set_interpolation_suspended(
            d24 || canvas || (g_ws_engaged && (native43 || mdec_recently_active(2))) ? 1 : 0);

    PresentViewInputs view{};
    view.depth24 = d24;
    view.canvas = canvas;
    view.native43 = native43;
    view.width = W;
    view.height = H;
    view.canvas_width = int(info.canvas_width);
    uint32_t lx = 0, ly = 0, lw = 0, lh = 0;
    view.local_view = !d24 && psx_netplay_local_view(uint32_t(W), uint32_t(H), &lx, &ly, &lw, &lh) != 0;
    view.split = g_netplay_local_viewport == 1 && netplay && gpu_last_frame_vertical_split_screen() != 0;
    view.port = view.split ? psx_netplay_local_port() : -1;
    view.ws_engaged = g_ws_engaged;
    view.native_wide_active = g_ws_engaged && ws_native_wide_active() != 0;
    view.wide_supported = view.native_wide_active && gr_wide_supported() != 0;
    view.viewport_width = view.split ? gpu_ws_netplay_local_viewport_width() : 0;
    view.nw_extra = view.wide_supported && !native43 ? ws_nw_extra() : 0;
    const PresentLayout layout = present_layout(view);
    bool wide = layout.wide;
    int P = layout.present_width;
    const bool plain_half = layout.split_port >= 0 && !layout.widened_half;
    // A widened half is drawn from its own viewport's origin.
    GpuDisplayInfo wide_origin = info;
    if (layout.widened_half) wide_origin.display_x = uint32_t(gpu_ws_netplay_local_viewport_base_x());
    // Native widescreen keeps a picture that is not wide at 4:3 inside the wide window; a split-screen
    // viewport without its projection follows the projection mode instead.
    bool pillarbox = false;
    if (g_ws_engaged)
        pillarbox = g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection ? g_ws_projection_mode == 2
                                                                                         : g_ws_native_wide != 0;

    // Either scale may fill the buffer, so the larger one counts: at scale 2 a 320x240 picture
    // reserves 4 * 320 * 240 = 307200 pixels. The growth comes before the ring commit, so a frame
    // dropped for want of memory leaves no record.
    const int s_max = std::max(gr_scale(), g_video_scale);
    const uint64_t factor = s_max > 4 ? 16 : s_max > 1 ? uint64_t(s_max) * uint64_t(s_max) : 1;
    if (!ensure_sdl_pixel_buf_capacity(factor * uint64_t(P) * uint64_t(std::max(H, output_h)))) return true;
    PresentRecord* record = present_ring_commit(layout.kind, uint16_t(W), uint16_t(output_h), uint16_t(P));
    // A wide picture the presenter cannot show goes out as the canonical one in the same frame.
    const auto wide_failed = [&] {
        if (record) {
            record->kind = 3;
            record->wide_fallback = 1;
            record->present_width = uint16_t(W);
        }
        // Later steps stage or show P columns of the canonical picture, so P has to return to W
        // before they run.
        wide = false;
        P = W;
    };

    if (gl_window_active()) {
        if (layout.local_view) {
            GpuDisplayInfo rect = info;
            rect.display_x += lx;
            rect.display_y += ly;
            gl_window_present_vram(rect, int(lw), int(lh), true);
        } else if (d24) {
            depth24_stage_scanout(&info, sdl_pixel_buf, uint32_t(P));
            int width = P;
            if (plain_half && width >= 2) {
                const int half = width / 2;
                present_crop(sdl_pixel_buf, width, layout.split_port == 1 ? width - half : 0, 0, half, output_h);
                width = half;
            }
            gl_window_present_image(sdl_pixel_buf, width, output_h, true);
        } else if (canvas) {
            gpu_display_stage_placed(&info, sdl_pixel_buf);
            gl_window_present_image(sdl_pixel_buf, P, output_h, false);
        } else if (plain_half) {
            GpuDisplayInfo half = info;
            // An odd width of 321 gives halves of 160 columns, the right one starting at 161;
            // column 160 belongs to neither.
            if (layout.split_port == 1) half.display_x += uint32_t(W - W / 2);
            gl_window_present_vram(half, W / 2, H, false);
        } else if (!wide || !gl_window_present_wide(wide_origin, H)) {
            // wide is still set here only when the presenter refused the wide picture. The
            // correction must precede the next call, which reads P.
            if (wide) wide_failed();
            gl_window_present_vram(info, P, H, pillarbox || native43);
        }
        netplay_note_present();
        return true;
    }
    // The Vulkan presenter shows whole pictures; a split half is staged on the CPU below.
    const bool vk = vk_window_active();
    if (vk && layout.split_port < 0) {
        if (d24) {
            depth24_stage_scanout(&info, sdl_pixel_buf, uint32_t(P));
            vk_window_present_image(sdl_pixel_buf, P, output_h, true);
        } else if (canvas) {
            vk_renderer_sync_cpu();
            gpu_display_stage_placed(&info, sdl_pixel_buf);
            vk_window_present_image(sdl_pixel_buf, P, output_h, false);
        } else if (!wide || !vk_window_present_wide(info, H)) {
            if (wide) wide_failed();
            vk_window_present_vram(info, P, H, pillarbox || native43);
        }
        netplay_note_present();
        return true;
    }
    if (vk) vk_renderer_sync_cpu();
    // Netplay's simulated picture stays at native scale: every machine stages what the 1x rasterizer drew.
    const int s = g_video_scale >= 2 && !netplay_present_native_scale() ? g_video_scale : 1;
    int scale = s;
    uint32_t* buf = sdl_pixel_buf;
    // A wide picture is rendered at the renderer's own scale.
    const int sw = gr_scale();
    // A 426x240 picture at scale 2 needs 852 * 480 = 408960 pixels, with rows 3408 bytes apart.
    // Too little room, or a result of 0 or less from the renderer, leads to the canonical picture.
    if (wide && !(sdl_pixel_buf_capacity >= uint64_t(H) * uint64_t(sw) * uint64_t(P) * uint64_t(sw) &&
                  gr_render_wide_display(buf, P * sw * 4, int(wide_origin.display_x), int(info.display_y), H) > 0))
        wide_failed();
    // scale has to name what was really staged, because the size below is multiplied by it: movies
    // and placed pictures are written at 1x whatever the video scale is.
    if (wide) {
        scale = sw;
    } else if (d24) {
        depth24_stage_scanout(&info, buf, uint32_t(P));
        scale = 1;
    } else if (s >= 2 && !canvas) {
        gr_render_display_hires(buf, P * s * 4, int(info.display_x), int(info.display_y), P, H);
    } else if (canvas) {
        gpu_display_stage_placed(&info, buf);
        scale = 1;
    } else {
        for (int y = 0; y < H; y++) gpu_display_row_argb(&info, unsigned(y), unsigned(P), buf + size_t(y) * size_t(P));
    }
    int width = P * scale, height = output_h * scale;
    if (layout.local_view) {
        present_crop(buf, width, int(lx) * scale, int(ly) * scale, int(lw) * scale, int(lh) * scale);
        width = int(lw) * scale;
        height = int(lh) * scale;
    } else if (plain_half && width >= 2) {
        const int half = width / 2;
        present_crop(buf, width, layout.split_port == 1 ? width - half : 0, 0, half, height);
        width = half;
    }
    if (vk) {
        vk_window_present_image(buf, width, height, d24);
        netplay_note_present();
        return true;
    }
    // Only the software staging image is smoothed: never VRAM, the screenshot or the GPU presenters.
    smooth_60_present(buf, uint32_t(width), uint32_t(height), !d24);
    if (scale == 1 && !canvas && !d24 && !layout.local_view && blend_cfg() == 1 && !g_smooth_60fps) {
        const uint64_t n = uint64_t(width) * uint64_t(height);
        // The limit is 327680 pixels: 640x480 (307200) is mixed, while a picture above the limit
        // goes out unmixed and leaves the history alone.
        if (n <= 0x50000u) frame_blend(buf, n);
    }
    present_image_ring_note(buf, width, height);
    sw_present_compose(width, height, !wide && (native43 || d24 || pillarbox), output_h, d24);
    netplay_note_present();
    return true;
}
