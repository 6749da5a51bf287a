/*
 * Switches SDL's relative mouse mode on and off for players whose device is the mouse.
 * mouse_capture_sync derives the state from the player's wish, open menus and window focus, and
 * calls SDL only when it changes; mouse_capture_toggle flips the wish, syncs and shows a message.
 */
#include "host/input/mouse_capture.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "host/input/hotkey_map.h"
#include "host/input/pad_capture.h"
#include "host/input/players.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "netplay/netplay_session.h"
#include "psx/rewind.h"

bool g_mouse_capture_wanted = true;
bool g_mouse_captured = false;

namespace {

bool a_player_uses_mouse() {
    return g_players[0].kind == PLAYER_DEVICE_MOUSE || g_players[1].kind == PLAYER_DEVICE_MOUSE;
}

// SDL2's relative mode is global rather than per window; the window only decides focus.
void set_relative(bool on) {
    SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    g_mouse_captured = on;
}

}  // namespace

void mouse_capture_sync() {
    if (g_headless || psx_netplay_active() || !a_player_uses_mouse()) {
        // With nobody entitled to the mouse, a held capture is released but the wish is kept.
        if (g_mouse_captured && s_sdl_window) set_relative(false);
        return;
    }
    bool wanted = g_mouse_capture_wanted && !savestate_menu_open && !psx_host_ui_capture_active() &&
                  !psx_runtime_menu_is_open() && !psx_rewind_is_open();
    if (!s_sdl_window) return;
    // Losing focus leaves the wish alone, so the next sync after focus returns captures again.
    if (!pad_keys_live()) wanted = false;
    if (wanted != g_mouse_captured) set_relative(wanted);
}

void mouse_capture_toggle() {
    if (!a_player_uses_mouse()) return;
    g_mouse_capture_wanted = !g_mouse_capture_wanted;
    mouse_capture_sync();
    char label[32];
    host_keymap_label(HOTKEY_MOUSE_CAPTURE, label, sizeof label);
    char text[80];
    std::snprintf(text, sizeof text,
                  g_mouse_capture_wanted ? "Mouse captured (%s releases)" : "Mouse released (%s captures)", label);
    host_osd_push(text, 1500);
}
