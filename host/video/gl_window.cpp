/*
 * Connects the OpenGL renderer to the game window. Opening creates the context, sets up dynamic
 * resolution and fills the presenter's service table with the host's overlay, screenshot, cadence
 * and telemetry callbacks; closing restores the default table and shuts the renderer down. The
 * present functions pass the frame count on before they draw. They do not test the active flag
 * themselves, so callers present only between a successful open and the close.
 */
#include "host/video/gl_window.h"

#include <SDL.h>

#include "debug/present_shot.h"
#include "debug/video_telemetry.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/look.h"
#include "host/video/present_ring_gate.h"
#include "host/video/sw_present.h"
#include "host/video/window.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/mdec.h"
#include "psx/rewind.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

namespace {
// Set at the very end of a successful open, so closing after a failed or missing open does
// nothing.
bool s_active = false;
uint64_t s_timeline_epoch = 0;

// The panel pointer goes through a local, so p may be null; w and h are handed straight on.
int rewind_image(const uint32_t** p, int* w, int* h) {
    uint32_t* panel = nullptr;
    const int shown = psx_rewind_overlay_image(&panel, w, h);
    if (p) *p = panel;
    return shown;
}
// An unchanged picture is presented again while the OSD or the sliding rewind panel changes.
int overlays_need_present() {
    const int osd = host_osd_needs_present();
    // The rewind panel is asked only when the OSD needs nothing; the result is reduced to 0 or 1.
    return osd || psx_rewind_needs_present() ? 1 : 0;
}

// The on-screen images, the shot slot and the vsync cadence for the presenters.
void install_services() {
    // Starting from the defaults keeps valid entries in slots not set below, and the finished
    // table is assigned in one go at the end.
    GlPresentServices s = gl_present_services_defaults();
    s.osd_image = host_osd_image;
    s.volume_image = host_osd_volume_image;
    s.rec_image = host_osd_rec_image;
    s.menu_image = psx_host_menu_overlay_image;
    s.rewind_image = rewind_image;
    s.rewind_slide = psx_rewind_slide;
    s.hud_draw = psx_host_hud_draw;
    s.overlay_draw = psx_host_overlay_draw;
    s.osd_needs_present = overlays_need_present;
    s.osd_present_done = host_osd_present_done;
    s.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    s.shot_take = present_shot_take;
    s.shot_pending = present_shot_pending;
    s.shot_done = present_shot_done;
    s.ring_wanted = present_ring_gate_open;
    s.telemetry_compose = psx_video_telemetry_compose;
    s.telemetry_present = psx_video_telemetry_present;
    g_gl_present_services = s;
}
}  // namespace

bool gl_window_open(SDL_Window* window) {
    // The swap interval and the dynamic resolution switch are handed over before the context is
    // created; dynres_setup has to wait until it exists.
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    gl_renderer_set_dynamic_resolution(dynres_wanted());
    if (!gl_renderer_init_context(window)) return false;
    dynres_setup();
    gl_renderer_swap_state_reset();
    install_services();
    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    host_bezel_upload();
    // The frame rate is derived from the period, so 20 ms gives 50 Hz; a period of zero or less
    // falls back to 59.94.
    gl_renderer_set_interpolation(g_frame_interpolation ? 1 : 0, g_host_refresh_hz, g_frame_interpolation_fps,
                                  g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94,
                                  g_frame_interpolation_blend);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
    // The window's picture is read back from the GL drawable from now on.
    present_shot_set_headless(0);
    s_active = true;
    platform::log_notice("OpenGL window presentation enabled");
    return true;
}

bool gl_window_active() { return s_active; }

void gl_window_close() {
    if (!s_active) return;
    s_active = false;
    // The host's callbacks are taken out before the renderer goes down, so the shutdown runs with
    // the default services.
    g_gl_present_services = gl_present_services_defaults();
    present_shot_set_headless(1);
    gl_renderer_shutdown();
}

void gl_window_present_vram(const GpuDisplayInfo& info, int w, int h, bool boxed) {
    gl_renderer_note_frame(debug_frame_count());
    gl_renderer_present_vram(int(info.display_x), int(info.display_y), w, h, g_video_aa, boxed ? 1 : 0);
}

bool gl_window_present_wide(const GpuDisplayInfo& info, int h) {
    gl_renderer_note_frame(debug_frame_count());
    return gl_renderer_present_wide_fbo(int(info.display_x), int(info.display_y), h, g_video_aa) != 0;
}

void gl_window_present_image(const uint32_t* pixels, int w, int h, bool depth24) {
    gl_renderer_note_frame(debug_frame_count());
    gl_renderer_note_present_depth24(depth24 ? 1 : 0);
    // The movie filter setting decides how a CPU-composed picture is scaled (unfiltered unless set).
    gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
    // The epoch travels with each picture next to the disc and decoder positions, so pictures from
    // before and after a state load can be told apart even if those positions repeat.
    gl_renderer_present(pixels, w, h, g_video_aa, 1, 0, psx_cycle_count, debug_frame_count(), s_timeline_epoch,
                        cdrom_get_stream_generation(), cdrom_get_stream_start_lba(), cdrom_get_delivered_lba(),
                        mdec_get_decode_count());
}

void gl_window_new_timeline() { s_timeline_epoch++; }
