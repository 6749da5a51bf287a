// The widescreen projection mode that follows the display aspect and the native-wide switch.
#include "host/video/widescreen_projection.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "host/state/host_state.h"
#include "host/video/video_settings.h"
#include "host/video/window.h"
#include "netplay/netplay_session.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/widescreen.h"

// Starts engaged, so the first refresh before the game has started takes the release path once and
// puts the 4:3 setup in place.
bool g_ws_engaged = true;
bool g_ws_native_wide = true;
// The mode, numerator and denominator last applied. No refresh computes -1, so storing it forces
// the next engaged refresh to configure again.
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4, g_ws_projection_den = 3;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;

void refresh_widescreen_projection() {
    const bool started = g_debug_hooks.fntrace_is_game_started() != 0;
    if (g_ws_engaged && !started) {
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // Runs before the engaged test, so the field of view follows its setting even while widescreen
    // is released. The scale goes over in thousandths, rounded: 1.25 gives the pair 1000, 1250,
    // and the floor of 1 keeps a tiny scale from becoming zero.
    if (g_fov_scale > 0 && g_fov_scale != 1)
        gte_set_fov_scale(1000, std::max(1, static_cast<int>(std::trunc(g_fov_scale * 1000 + 0.5))));
    else
        gte_set_fov_scale(1, 1);
    if (!g_ws_engaged) return;

    int num = g_video_aspect_num, den = g_video_aspect_den;
    const bool netplay_view = g_netplay_local_viewport == 1 && psx_netplay_active();
    const bool projection_view = g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection;
    bool native = g_ws_native_wide;
    if (netplay_view && !g_netplay_local_viewport_projection) native = gpu_last_frame_vertical_split_screen() != 0;
    if (projection_view) native = false;
    int mode;
    // Cross-multiplying finds 4:3 in unreduced form too: 8:6 gives 24 on both sides.
    if (num * 3 == den * 4) {
        mode = 0;
    } else if (native) {
        mode = 2;
    } else if (gpu_ws_local_view_only()) {
        mode = 0;
    } else {
        mode = 1;
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (netplay_view && gpu_last_frame_vertical_split_screen() && num * 3 > den * 4 && !d.disabled && !d.depth24 &&
            d.width >= 2 && d.height != 0) {
            // Doubles the aspect and reduces it: 16:9 becomes 32:9, and 21:10 becomes 42:10, then
            // 21:5.
            const int g = std::gcd(2 * num, den);
            num = 2 * num / g;
            den = den / g;
        }
    }
    // The anchor address and HUD flag are not compared, so a change to them alone waits for the
    // next reconfiguration.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 gives the GTE the wide aspect. Native wide leaves it at 4:3, while the GPU layer
    // below still receives the real ratio.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide ? 1 : 0; }

void widescreen_projection_frame() {
    if (g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (g_debug_hooks.fntrace_is_game_started()) {
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }
}
