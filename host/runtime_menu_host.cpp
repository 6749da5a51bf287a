// The host side of the game menu's three settings, applied at once on the emulation thread and kept in
// the player's settings.
#include "host/runtime_menu_host.h"

#include <SDL.h>

#include <functional>

#include "config/user_settings.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/window.h"
#include "platform/log.h"

namespace {

// The width the menu last set, so the scale it shows does not drift with the window manager's size.
int s_remembered_width = 0;

// The game menus' choices are the player's: a file that cannot be written keeps them for this run.
void keep(const std::function<void(KestrivelV4::UserSettings&)>& change) {
    if (!g_lnch_settings_path.empty() && !KestrivelV4::update_user_settings(g_lnch_settings_path, change))
        platform::log_error("could not save the setting: %s is unreadable or cannot be written",
                            g_lnch_settings_path.c_str());
}

int scale_from_width() {
    int w = s_remembered_width;
    if (w <= 0) {
        if (!s_sdl_window) return 1;
        SDL_GetWindowSize(s_sdl_window, &w, nullptr);
    }
    if (w >= 1120) return 4;
    if (w >= 480) return (w + 160) / 320;
    return 1;
}

}  // namespace

const PsxRuntimeMenuHost kRuntimeMenuHost = {nullptr, runtime_menu_setting_get, runtime_menu_setting_set,
                                             runtime_menu_setting_enabled};

int runtime_menu_setting_get(void*, int id, int* out) {
    int v = 0;
    switch (id) {
        case 0: v = s_window_fullscreen.mode; break;
        case 1: v = scale_from_width(); break;
        case 2: v = host_volume_get(); break;
        default: return 0;
    }
    if (out) *out = v;
    return 1;
}

int runtime_menu_setting_set(void*, int id, int value) {
    switch (id) {
        case 0: {
            if (value < 0 || value > 2 || !s_sdl_window) return 0;
            if (psx_window_fullscreen_set(s_sdl_window, &s_window_fullscreen, value) != 0) return 0;
            g_fullscreen = value;
            apply_present_cadence();
            keep([value](KestrivelV4::UserSettings& s) {
                s.fullscreen = value;
                s.has_fullscreen = true;
            });
            return 1;
        }
        case 1: {
            if (!s_sdl_window || s_window_fullscreen.mode != 0 || value < 1 || value > 4) return 0;
            const int width = 320 * value;
            const int num = g_video_aspect_num < 1 ? 1 : g_video_aspect_num;
            SDL_SetWindowSize(s_sdl_window, width, width * g_video_aspect_den / num);
            s_remembered_width = width;
            keep([width](KestrivelV4::UserSettings& s) {
                s.window_width = static_cast<uint32_t>(width);
                s.has_window_width = true;
            });
            return 1;
        }
        case 2:
            if (value < 0 || value > 100) return 0;
            host_volume_set(value);
            keep([value](KestrivelV4::UserSettings& s) {
                s.volume = value;
                s.has_volume = true;
            });
            return 1;
        default: return 0;
    }
}

int runtime_menu_setting_enabled(void*, int id) { return id == 1 && s_window_fullscreen.mode != 0 ? 0 : 1; }
