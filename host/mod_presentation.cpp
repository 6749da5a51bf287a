/*
 * Checks what mods ask of the presentation and turns it into host settings. Most setters only
 * store values in shared globals that other host code reads, while a few also call the renderer at
 * once. The adaptive aspect works in two steps: its setter records the limit, and
 * adaptive_aspect_frame later measures the window and updates the presenters if the result
 * changed. A session start calls the reset before plugins are activated, so that their choices
 * land on clean defaults.
 */
#include "host/mod_presentation.h"

#include <SDL.h>

#include <numeric>

#include "host/frame.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "host/video/widescreen_projection.h"
#include "host/video/window.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "psx/gpu_renderer.h"
#include "psx/widescreen.h"
#include "render/opengl_present.h"
#include "render/opengl_renderer.h"

PsxModRumble g_mod_rumble[2] = {};
bool g_ws_adaptive_view = false;
int g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
uint32_t g_mod_native_vblank_fps = 0;

namespace {

// Tests for at least 4:3 by cross-multiplying, which avoids fractions: 16:9 passes with 48 >= 36,
// 5:4 fails with 15 < 16. Zero is refused, so later divisions by den hold.
bool wide_enough(unsigned num, unsigned den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

// The display aspect goes to both presenters and the widescreen projection.
void show_aspect(int num, int den) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) {
        const int scale = g_video_scale > 0 ? g_video_scale : 1;
        // Height is fixed at 480 per scale step and the width follows, rounded down: 16:9 at scale
        // 1 gives 853x480.
        g_logical_w = scale * num * 480 / den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, scale * 480);
    }
    // Comes after the new aspect is stored in the globals.
    refresh_widescreen_projection();
}

}  // namespace

void mod_presentation_session_reset() {
    for (PsxModRumble& r : g_mod_rumble) r = {};
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    g_mod_native_vblank_fps = 0;
    // -1 means no mod has chosen a filter. The renderer is not told here; restore_baseline sets
    // its filter right after.
    g_mod_texfilter = -1;
}

void adaptive_display_aspect(int w, int h, int max_num, int max_den, int* num, int* den) {
    int n = 4, d = 3;
    // The w - 1 gives one pixel of slack: 641x480 still counts as 4:3, 642x480 does not. The
    // products are 64-bit so that large sizes cannot overflow.
    if (int64_t(4) * h < int64_t(3) * (w - 1)) {
        // With a 16:9 limit, a 2560x1080 window gets 16:9. With 0:0 the limit is skipped and the
        // size is reduced by its divisor 40 to 64:27.
        if (max_num > 0 && max_den > 0 && int64_t(w) * max_den >= int64_t(h) * max_num) {
            n = max_num;
            d = max_den;
        } else {
            const int g = std::gcd(w, h);
            n = w / g;
            d = h / g;
        }
    }
    *num = n;
    *den = d;
}

void adaptive_aspect_frame() {
    if (!g_ws_adaptive_view || !g_present_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_present_window, &w, &h);
    // A window without area keeps the last aspect.
    if (w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    adaptive_display_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    // Only a view wider than 4:3 may need narrowing to the width the renderer holds.
    if (g_ws_native_wide && 3 * num > 4 * den) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
    // Acts on a change alone, so the logical size and projection are not set again each frame.
    if (num != g_video_aspect_num || den != g_video_aspect_den) show_aspect(num, den);
}

extern "C" {

// Returns the new state, so 0 here means switched off, not refused.
int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps ? 1 : 0;
}

int psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0 ? 1 : 0;
    // A strength outside 0..1 is ignored and the previous one kept; the on/off part still applies.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    return host_look_push_screen();
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

int psx_mod_set_texture_filter(unsigned filter) {
    if (filter > 2) return 0;
    g_mod_texfilter = int(filter);
    gr_set_texture_filter(int(filter));
    return 1;
}

int psx_mod_set_host_rumble(unsigned player, int on, unsigned strength) {
    if (player > 1) return 0;
    unsigned entry = player;
    if (psx_netplay_active()) {
        // Only the local player's rumble counts, and never while the past is simulated again.
        const unsigned local = psx_netplay_is_host() ? 0u : 1u;
        // Answers 1 although nothing is stored, so a mod gets the same result on both machines.
        if (psx_netplay_is_resimulating() || player != local) return 1;
        entry = local;
    }
    // Strength is capped, so 300 becomes 255 instead of wrapping to 44 in the byte.
    g_mod_rumble[entry] = {on != 0, uint8_t(strength > 255 ? 255 : strength), true, host_frame_counter()};
    return 1;
}

int psx_presentation_fast_forward() { return s_presentation_fast_forward ? 1 : 0; }

int psx_mod_set_widescreen_hud_size(unsigned v) {
    if (v > 1) return 0;
    gpu_ws_set_auto_ui_proportional(int(v));
    return 1;
}

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
    if (!wide_enough(num, den)) {
        platform::log_raw("kestrivel: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    // Otherwise adaptive_aspect_frame would overwrite the fixed aspect on its next step.
    g_ws_adaptive_view = false;
    platform::log_raw_stdout("kestrivel: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den) {
    // 0:0 is the one exception, meaning no upper limit; a half-zero pair such as 0:9 is refused.
    if (!(num == 0 && den == 0) && !wide_enough(num, den)) {
        platform::log_raw("kestrivel: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = true;
    g_ws_adaptive_max_num = int(num);
    g_ws_adaptive_max_den = int(den);
    if (num == 0)
        platform::log_raw_stdout(
            "kestrivel: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
            g_video_aspect_num, g_video_aspect_den);
    else
        platform::log_raw_stdout(
            "kestrivel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
            g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

int psx_mod_set_native_vblank_rate(unsigned fps) {
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        platform::log_raw("kestrivel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    g_mod_native_vblank_fps = fps;
    // 120 FPS gives 8.3333 ms. 0 gives a period of 0, which stands for uncapped and avoids the
    // division.
    const double period = fps ? 1000.0 / fps : 0.0;
    g_frame_period_ms = period;
    g_guest_frame_period_ms = period;
    // Every accepted rate except 60 turns vsync off, uncapped included.
    if (fps != 60) {
        g_video_vsync = 0;
        KestrivelV4::mod_runtime_note_vsync_forced_off();
    }
    if (fps)
        platform::log_raw_stdout("kestrivel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                                 period);
    else
        platform::log_raw_stdout("kestrivel: mod selected uncapped native guest VBlank pacing\n");
    return 1;
}

int psx_mod_set_auto_skip_fmv(unsigned v) {
    if (v > 1) {
        platform::log_raw("kestrivel: mod rejected invalid auto-skip-FMV value %d\n", int(v));
        return 0;
    }
    g_auto_skip_fmv = v != 0;
    platform::log_raw_stdout("kestrivel: mod %s automatic FMV skipping\n", v ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        platform::log_raw("kestrivel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    // begin_session_mod_state copies this into the pad mode after plugin activation; -1, set at
    // session start, means no override.
    g_mod_controller_mode_override[player] = int32_t(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(unsigned player, void* callback, unsigned initial_mode,
                                               int configurable) {
    if (player > 1 || !callback || initial_mode < 1 || initial_mode > 2) {
        platform::log_raw("kestrivel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                          player, initial_mode);
        return 0;
    }
    // The callback is stored, not called, so it must stay valid until the next session start
    // clears the policy.
    g_mod_controller_policy[player] = {callback, int32_t(initial_mode), configurable != 0 ? 1 : 0};
    return 1;
}
}
