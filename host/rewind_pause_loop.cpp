// The rewind view's nested loop: the guest stays frozen while the player steps through the
// history with the arrow keys, the d-pad or the left stick, loads with Enter, Space or Cross and
// closes with Escape, Backspace, Circle, Select, R3 or the rewind hotkey.
#include "host/rewind_pause_loop.h"

#include <SDL.h>

#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "host/host_events.h"
#include "host/input/hotkey_map.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/video/cadence.h"
#include "host/input/pad_capture.h"
#include "host/input/players.h"
#include "host/stop_check.h"
#include "host/video/gl_window.h"
#include "host/video/sw_present.h"
#include "host/video/vk_window.h"
#include "psx/rewind.h"
#include "render/frame_timing.h"
#include "render/opengl_present.h"

namespace {

constexpr uint32_t kPadSelect = 0x0001, kPadR3 = 0x0004, kPadRight = 0x0020, kPadLeft = 0x0080, kPadCircle = 0x2000,
                   kPadCross = 0x4000;
constexpr int kStickThreshold = 16000;

// A motor left running would buzz for as long as the view stays open.
void stop_rumble() {
    for (PlayerInput& p : g_players) {
        if (p.gamepad && (p.last_small_motor || p.last_large_motor))
            SDL_GameControllerRumble(static_cast<SDL_GameController*>(p.gamepad), 0, 0, 0);
        p.last_small_motor = p.last_large_motor = 0;
    }
}

// Player 1's pad word as the view reads it: the keyboard bindings (with focus) or the gamepad.
uint32_t player_one_pad() {
    const PlayerInput& p = g_players[0];
    if (p.kind == PLAYER_DEVICE_KEYBOARD) return pad_from_keyboard(1);
    if (p.kind == PLAYER_DEVICE_GAMEPAD) return pad_buttons_for(p, 1, true);
    return 0xFFFFFFFFu;
}

int player_one_stick_x() {
    const PlayerInput& p = g_players[0];
    if (p.kind != PLAYER_DEVICE_GAMEPAD || !p.gamepad) return 0;
    return SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(p.gamepad), SDL_CONTROLLER_AXIS_LEFTX);
}

}  // namespace

RewindNavHeld rewind_nav_from(const uint8_t* keys, const uint8_t* pressed, uint32_t pad, int stick_x) {
    RewindNavHeld h;
    const auto key = [keys, pressed](SDL_Scancode k) { return (keys && keys[k]) || (pressed && pressed[k]); };
    h.left = key(SDL_SCANCODE_LEFT);
    h.right = key(SDL_SCANCODE_RIGHT);
    h.confirm = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE);
    h.cancel = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE);
    const auto held = [pad](uint32_t mask) { return (pad & mask) == 0; };
    h.left = h.left || held(kPadLeft) || stick_x < -kStickThreshold;
    h.right = h.right || held(kPadRight) || stick_x > kStickThreshold;
    h.confirm = h.confirm || held(kPadCross);
    h.cancel = h.cancel || held(kPadCircle) || held(kPadSelect) || held(kPadR3);
    h.left = h.left ? 1 : 0, h.right = h.right ? 1 : 0, h.confirm = h.confirm ? 1 : 0, h.cancel = h.cancel ? 1 : 0;
    return h;
}

void rewind_poll_nav(unsigned now_ms, const uint8_t* pressed) {
    const RewindNavHeld h = rewind_nav_from(pad_keys_live() ? pad_capture_keys() : nullptr, pressed,
                                            player_one_pad() & 0xFFFFu, player_one_stick_x());
    psx_rewind_nav_held(h.left, h.right, h.confirm, h.cancel, now_ms);
}

void rewind_pause_present() {
    psx_rewind_present_tick(SDL_GetTicks());
    if (gl_window_active()) {
        if (!gl_renderer_present_hold_last()) gl_renderer_present_blank();
        return;
    }
    // The Vulkan presenter keeps no picture to show again: the panel goes over a blank frame.
    if (vk_window_active()) {
        vk_window_present_blank();
        return;
    }
    sw_present_hold_again();
}

void pause_loop_pass_end(bool present, unsigned sleep_ms) {
    host_stop_check();
    if (present) rewind_pause_present();
    // Tools keep talking to the program while the guest stands still.
    debug_server_poll();
    starvation_watchdog_heartbeat();
    SDL_Delay(sleep_ms);
}

void rewind_host_pause_loop() {
    stop_rumble();
    // A capture would keep the pointer hidden and grabbed over the menu.
    psx_local_mouse_begin(g_present_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    while (psx_rewind_is_open()) {
        uint8_t pressed[SDL_NUM_SCANCODES] = {};
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_QUIT:
                    // The host frame's own event pump ends the run in order once the view is closed.
                    psx_rewind_cancel();
                    SDL_PushEvent(&e);
                    break;
                case SDL_CONTROLLERDEVICEADDED:
                case SDL_CONTROLLERDEVICEREMOVED: host_gamepad_hotplug(e); break;
                case SDL_KEYDOWN:
                    if (!e.key.repeat && e.key.keysym.scancode < SDL_NUM_SCANCODES) pressed[e.key.keysym.scancode] = 1;
                    if (!e.key.repeat &&
                        host_keymap_match_event(HOTKEY_REWIND, e.key.keysym.sym, e.key.keysym.scancode,
                                                e.key.keysym.mod) &&
                        psx_rewind_is_open())
                        psx_rewind_toggle();
                    break;
                default: break;
            }
            if (e.type == SDL_QUIT) break;
        }
        if (!psx_rewind_is_open()) break;
        rewind_poll_nav(SDL_GetTicks(), pressed);
        pause_loop_pass_end(true, 8);
    }
    freeze_heartbeat_set_paused(0);
    // The slide-out is presented by the frames that follow.
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}
