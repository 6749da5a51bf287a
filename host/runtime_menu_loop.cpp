/*
 * Keeps the caller in a nested loop until the menu closes, turning SDL key events and fresh pad
 * presses into one shared set of input codes, 1 to 6. Each pass drains the events, compares the
 * pad with the previous pass, then lets pause_loop_pass_end present the picture and sleep. Audio
 * and the freeze heartbeat are paused on the way in and resumed on the way out, where the
 * presentation and mouse state is reset too.
 */
#include "host/runtime_menu_loop.h"

#include <SDL.h>

#include <cstdlib>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "host/audio/audio_out.h"
#include "host/host_events.h"
#include "host/input/hotkey_map.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_shortcuts.h"
#include "host/menus/menus.h"
#include "host/rewind_pause_loop.h"
#include "host/session.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "render/frame_timing.h"

namespace {

// SDL gamepad buttons: South, East, Back, left stick, d-pad up, down, left, right.
constexpr int kSouth = 0, kEast = 1, kBack = 4, kLeftStick = 7, kUp = 11, kDown = 12, kLeft = 13, kRight = 14;

struct PadHeld {
    bool east, up, down, left, right, south, chord;
};

PadHeld pad_held() {
    return PadHeld{p1_gamepad_button_held(kEast),
                   p1_gamepad_button_held(kUp),
                   p1_gamepad_button_held(kDown),
                   p1_gamepad_button_held(kLeft),
                   p1_gamepad_button_held(kRight),
                   p1_gamepad_button_held(kSouth),
                   p1_gamepad_button_held(kBack) && p1_gamepad_button_held(kLeftStick)};
}

// The codes match the pad's order in runtime_menu_host_loop, where button index i sends i + 1:
// Escape and East both give 1, Return and South both give 6. Any other key gives -1 and is dropped
// by the caller.
int key_input(SDL_Keycode key) {
    switch (key) {
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE: return 1;
        case SDLK_UP: return 2;
        case SDLK_DOWN: return 3;
        case SDLK_LEFT: return 4;
        case SDLK_RIGHT: return 5;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE: return 6;
        default: return -1;
    }
}

void drain_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                psx_runtime_menu_close();
                psx_crash_trace_set_exit_origin("sdl_window_close");
                shutdown_runtime();
                std::exit(0);
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: host_gamepad_hotplug(e); break;
            case SDL_KEYDOWN: {
                const SDL_Keysym& k = e.key.keysym;
                const bool menu_key = host_keymap_match_event(HOTKEY_RUNTIME_MENU, k.sym, k.scancode, k.mod) != 0;
                // Repeats are excluded so that holding the key that opened the menu does not close
                // it again; a repeated key goes on to key_input instead.
                if (!e.key.repeat &&
                    (menu_key || host_keymap_match_event(HOTKEY_OPEN_LAUNCHER, k.sym, k.scancode, k.mod))) {
                    psx_runtime_menu_close();
                    // The launcher key still leaves for the launcher: the menu makes way first.
                    if (!menu_key) host_launcher_key_press();
                    break;
                }
                const int input = key_input(k.sym);
                if (input >= 0) psx_runtime_menu_input(input, e.key.repeat ? 1 : 0);
                break;
            }
            default: break;
        }
        // Once the menu has closed, the remaining events stay in SDL's queue instead of being
        // swallowed here.
        if (!psx_runtime_menu_is_open()) break;
    }
}

}  // namespace

void runtime_menu_host_loop() {
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 1);
    // Starting from what is held now means a chord or button still down from before the menu
    // opened has to be released before it counts as a press.
    PadHeld was = pad_held();
    while (psx_runtime_menu_is_open()) {
        if (!g_headless) drain_events();
        const PadHeld now = pad_held();
        if (psx_runtime_menu_is_open()) {
            if (now.chord && !was.chord) {
                psx_runtime_menu_close();
            } else {
                const bool pressed[6] = {now.east && !was.east, now.up && !was.up,       now.down && !was.down,
                                         now.left && !was.left, now.right && !was.right, now.south && !was.south};
                // An input may close the menu, so the open check runs before each one and later
                // presses of the same pass are discarded.
                for (int i = 0; i < 6 && psx_runtime_menu_is_open(); ++i)
                    if (pressed[i]) psx_runtime_menu_input(i + 1, 0);
            }
        }
        was = now;
        pause_loop_pass_end(!g_headless || g_headless_opengl, g_headless ? 1 : 8);
    }
    // Passes on the chord's last state, so a chord still held at closing can be told from a new
    // press.
    runtime_menu_chord_was = was.chord ? 1 : 0;
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 0);
    freeze_heartbeat_set_paused(0);
    present_session_reset();
    // The frames right after a pause say nothing of the renderer's load.
    g_dynres.pending_hold_s = 2.0;
    g_audio_cycle_resync = 1;
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}
