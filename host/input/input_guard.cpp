/*
 * Holds a short guard so that a press still held from a save-state action can be told from a new
 * one. Arming sets two deadlines on SDL's millisecond clock, and polling reports the guard as
 * active until the keys and buttons are released or the later deadline passes. The poll itself
 * disarms the guard.
 */
#include "host/input/input_guard.h"

#include <SDL2/SDL.h>

#include "host/input/keybinds.h"
#include "host/input/pad_capture.h"
#include "host/input/players.h"

// Both deadlines at zero mean disarmed.
uint64_t g_savestate_input_guard_min_until = 0;
uint64_t g_savestate_input_guard_max_until = 0;

namespace {

void disarm() { g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0; }

bool confirm_keys_held() {
    if (!pad_keys_live()) return false;
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    if (!keys) return false;
    if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
        return true;
    // The pad word is active low: 0xFFFF means no bound key is down.
    return (psx_keybinds_pad_word(keys, 1) & 0xFFFFu) != 0xFFFFu;
}

bool gamepad_buttons_held() {
    for (const PlayerInput& p : g_players) {
        if (!p.gamepad) continue;
        auto* pad = static_cast<SDL_GameController*>(p.gamepad);
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) return true;
    }
    return false;
}

}  // namespace

void savestate_input_guard_arm() {
    const uint64_t now = SDL_GetTicks64();
    // Armed at 1000, the guard holds until 1090 regardless of input, then only while something is
    // held, and ends at 1700.
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

int savestate_input_guard_active() {
    if (g_savestate_input_guard_min_until == 0 && g_savestate_input_guard_max_until == 0) return 0;
    const uint64_t now = SDL_GetTicks64();
    // Tested before the held input, so a stuck button cannot keep the guard up.
    if (now >= g_savestate_input_guard_max_until) {
        disarm();
        return 0;
    }
    if (now < g_savestate_input_guard_min_until) return 1;
    if (confirm_keys_held() || gamepad_buttons_held()) return 1;
    disarm();
    return 0;
}
