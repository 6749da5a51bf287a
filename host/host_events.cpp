/*
 * Turns SDL events and polled pad state into host actions such as menus, quick states, fast
 * forward, volume and leaving the run. drain_host_events empties the SDL queue and offers each
 * event to the echo guard, the local mouse and the input sink before its own switch sees it. Key
 * presses go through key_down, which hands first presses to first_press and treats repeats
 * separately. host_pad_hotkeys_poll works from held state instead, and compares it with the
 * previous poll to find new presses. A false result from the event path means that netplay was
 * left.
 */
#include "host/host_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "host/fps_readout.h"
#include "host/input/hotkey_map.h"
#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/mouse_capture.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/menu_host.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/paths.h"
#include "host/savestate_frontend.h"
#include "host/savestate_menu.h"
#include "host/session.h"
#include "host/state/host_state.h"
#include "host/video/cadence.h"
#include "host/video/look.h"
#include "host/video/window.h"
#include "mods/controller_sources.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck.h"
#include "platform/log.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/sio.h"
#include "render/opengl_renderer.h"

// The chord state at the last poll. It has external linkage, unlike the latches below.
int runtime_menu_chord_was = 0;

namespace {

// Button state at the previous poll. An action fires on the change from 0 to 1; without these
// latches a held button would act again on each poll.
int save_state_menu_was_down = 0;
int rewind_was_down = 0;
int ff_toggle_was_down = 0;
int ff_primary_was_down = 0;
// SDL tick count of the last device refresh made by the pad poll, one value for both players.
uint32_t last_retry_ms = 0;

// The first three are SDL game controller button numbers; kEscape is an SDL keycode and is
// compared with keysym.sym, not with a scancode.
constexpr int kBack = 4;
constexpr int kLeftStick = 7;
constexpr int kMisc1 = 15;
constexpr int kEscape = 27;

// Keys and pad buttons count with the window focused, or without a window.
bool window_focused() { return pad_keys_live(); }

// Reads the live keyboard state rather than events, so it tells whether the key is down now. The
// returned pointer may refer to host_keys, so the buffer has to outlive the lookup.
bool turbo_key_held() {
    if (!window_focused()) return false;
    uint8_t host_keys[512];
    const uint8_t* keys = psx_keybinds_host_keys(SDL_GetKeyboardState(nullptr), host_keys);
    return host_keymap_down(HOTKEY_TURBO, keys, SDL_GetModState()) != 0;
}

bool menus_closed() { return !savestate_menu_open && !psx_rewind_is_open() && !psx_runtime_menu_is_open(); }

// The error_code overload keeps a file system error from throwing; such an error counts as no
// regular file.
bool regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

void reinsert_disc() {
    const int r = psx_disc_tray_cycle(0, 2);
    host_osd_push(r != 0 ? "Disc changes are unavailable in this game mode." : "CD reinsert", 1500);
}

// A setting the player changed outlives the run in settings.toml (a --set override of the same key
// keeps the file's value).
void keep_setting(const std::function<void(KestrivelV4::UserSettings&)>& change) {
    // Without a settings path the change still holds for this run, and nothing is written or
    // logged.
    if (g_lnch_settings_path.empty()) return;
    if (!KestrivelV4::update_user_settings(g_lnch_settings_path, change))
        platform::log_error("could not save the setting: %s is unreadable or cannot be written",
                            g_lnch_settings_path.c_str());
}

// A held volume key repeats: the level is saved once the keys are let go.
bool s_volume_unsaved = false;

// The flag is cleared before the write, so a failed save is logged once and not tried again until
// the volume keys are next used.
void keep_volume() {
    s_volume_unsaved = false;
    const int volume = host_volume_get();
    keep_setting([volume](KestrivelV4::UserSettings& s) {
        s.volume = volume;
        s.has_volume = true;
    });
}

void toggle_fullscreen() {
    // From fullscreen this always gives 0. From a window it gives g_fullscreen, or 1 when that is
    // 0: with g_fullscreen at 2, successive presses give 2, 0, 2.
    const int mode = s_window_fullscreen.mode != 0 ? 0 : (g_fullscreen == 0 ? 1 : g_fullscreen);
    if (psx_window_fullscreen_set(s_sdl_window, &s_window_fullscreen, mode) == 0) {
        // Cadence, message and saved setting follow only a successful switch, so a failed one
        // leaves settings.toml as it was.
        apply_present_cadence();
        log_present_cadence();
        host_osd_push(mode == 0 ? "Windowed" : "Fullscreen", 1500);
        keep_setting([mode](KestrivelV4::UserSettings& s) {
            s.fullscreen = mode;
            s.has_fullscreen = true;
        });
    } else {
        host_osd_push("Fullscreen change failed", 1500);
    }
}

void toggle_scanlines() {
    g_video_scanlines = g_video_scanlines ? 0 : 1;
    host_look_push_screen();
    char text[48];
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, 1200);
}

struct KeyPress {
    int k, s, m;
    bool match(int action) const { return host_keymap_match_event(action, k, s, m) != 0; }
};

// PRESS_NONE lets key_down go on to the volume and fullscreen keys; PRESS_LEFT_NETPLAY travels up
// as false through key_down and drain_host_events.
enum PressResult { PRESS_NONE, PRESS_HANDLED, PRESS_LEFT_NETPLAY };

// A first press: the first action that applies ends the event.
PressResult first_press(const KeyPress& press) {
    const int k = press.k, m = press.m;
    auto match = [&press](int action) { return press.match(action); };
    // The open call is part of the condition: if the menu does not open, the same key is still
    // tried against the actions below.
    if (match(HOTKEY_RUNTIME_MENU) && menus_closed() && psx_runtime_menu_open()) return PRESS_HANDLED;
    // The launcher key leaves for the launcher, on a second press within three seconds.
    if (match(HOTKEY_OPEN_LAUNCHER) && menus_closed()) {
        host_launcher_key_press();
        return PRESS_HANDLED;
    }
    // Tested ahead of the bindings below, so during netplay an action there that is bound to
    // Escape is not reached.
    if (k == kEscape && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return PRESS_LEFT_NETPLAY;
    }
    const bool a_menu_open = savestate_menu_open || psx_rewind_is_open() || psx_runtime_menu_is_open();
    if (match(HOTKEY_REPLAY_RECORD)) {
        if (a_menu_open)
            host_osd_push("Close the menu to record a replay", 1500);
        else
            replay_session_toggle_record();
    } else if (match(HOTKEY_REWIND)) {
        psx_local_mouse_reset();
        // A replay that records or plays refuses rewind first. Netplay passes the second test even
        // when save states are not configured.
        if (replay_session_state() != 0)
            host_osd_push("Rewind is off while a replay records or plays", 1500);
        else if (!savestate_configured() && !psx_netplay_active())
            host_osd_push("Save states are not available yet", 1800);
        else
            psx_rewind_toggle();
    } else if (match(HOTKEY_SAVE_STATE_MENU)) {
        psx_local_mouse_reset();
        savestate_menu_toggle(k);
    } else if (match(HOTKEY_SWAP_CONTROLLER_PORTS)) {
        controller_port_swap_toggle();
    } else if (k == SDLK_c && (m & KMOD_CTRL)) {
        reinsert_disc();
    } else if (match(HOTKEY_QUICK_SAVE) || match(HOTKEY_QUICK_LOAD)) {
        // One key bound to both is refused, since the choice below would otherwise always save and
        // never load. The last argument is 1 to save and 0 to load.
        if (match(HOTKEY_QUICK_SAVE) && match(HOTKEY_QUICK_LOAD))
            host_osd_push("Quick save/load bindings conflict", 2000);
        else
            savestate_submit_slot(12, match(HOTKEY_QUICK_SAVE) ? 1 : 0);
    } else if (match(HOTKEY_TURBO_TOGGLE)) {
        fast_forward_toggle_flip();
    } else if (match(HOTKEY_CAPTURE_MARK)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
    } else if (match(HOTKEY_DISPLAY_PERF)) {
        fps_readout_toggle();
    } else if (match(HOTKEY_SCANLINES)) {
        toggle_scanlines();
    } else {
        return PRESS_NONE;
    }
    return PRESS_HANDLED;
}

// One key press; false when netplay was left.
bool key_down(const SDL_KeyboardEvent& e) {
    const KeyPress press{e.keysym.sym, e.keysym.scancode, e.keysym.mod};
    auto match = [&press](int action) { return press.match(action); };
    const bool repeat = e.repeat != 0;
    if (!repeat) {
        // This and mouse capture come before first_press, so they win over another action on the
        // same key and also work while a menu is open.
        if (match(HOTKEY_ANALOG_MODE) && window_focused()) {
            toggle_live_pad_mode(0);
            return true;
        }
        if (match(HOTKEY_MOUSE_CAPTURE)) {
            mouse_capture_toggle();
            return true;
        }
    }
    // Repeats are swallowed here as well, or a held key would run on to the tests below; only the
    // first press shows the message.
    if ((match(HOTKEY_OPEN_LAUNCHER) || match(HOTKEY_RUNTIME_MENU)) &&
        (match(HOTKEY_QUICK_SAVE) || match(HOTKEY_QUICK_LOAD))) {
        if (!repeat) host_osd_push("Hotkey conflict: change the menu or quick-state binding in Settings", 2500);
        return true;
    }
    if (!repeat) {
        const PressResult r = first_press(press);
        if (r == PRESS_LEFT_NETPLAY) return false;
        if (r == PRESS_HANDLED) return true;
    } else {
        // first_press is skipped for repeats, so an Escape already held when netplay is active
        // leaves through this test.
        if (press.k == kEscape && psx_netplay_active()) {
            netplay_soft_exit("netplay_escape");
            return false;
        }
        if (press.k == SDLK_c && (press.m & KMOD_CTRL)) reinsert_disc();
    }
    // Repeats reach this point on purpose: one press with three repeats asks for four steps of 5,
    // or 20 in all. A key bound to both directions turns the volume up.
    if (match(HOTKEY_VOLUME_UP) || match(HOTKEY_VOLUME_DOWN)) {
        host_volume_adjust(match(HOTKEY_VOLUME_UP) ? 5 : -5);
        s_volume_unsaved = true;
    }
    if (!repeat && match(HOTKEY_FULLSCREEN)) toggle_fullscreen();
    return true;
}

// The gamepad pointer is tested first, so an instance id left in a slot with no open pad cannot
// match.
bool player_owns_instance(int player, SDL_JoystickID instance) {
    const PlayerInput& p = g_players[player];
    return p.kind == PLAYER_DEVICE_GAMEPAD && p.gamepad && p.open_instance == instance;
}

}  // namespace

void host_launcher_key_press() {
    static uint32_t armed_until = 0;
    const uint32_t now = SDL_GetTicks();
    // The signed difference stays right when the tick counter wraps. A press at 10000 arms until
    // 13000: a second at 12999 leaves a difference of 1 and returns to the launcher, while one at
    // 13000 leaves 0 and arms again until 16000.
    if (armed_until && int32_t(armed_until - now) > 0) {
        armed_until = 0;
        host_return_to_launcher();
        return;
    }
    armed_until = now + 3000;
    host_osd_push("Press again to return to the launcher (unsaved progress is lost)", 3000);
}

void load_host_keymap() {
    const std::filesystem::path dir = run_folders().data;
    const std::filesystem::path beside = dir / "config.ini";
    // Something in config.ini's place that is not a regular file is refused with a line, not passed over.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and goes to the
    // loader. Only when nothing is there does config.ini in the working directory get its turn,
    // and after that a null path.
    if (std::filesystem::symlink_status(beside, ec).type() != std::filesystem::file_type::not_found)
        host_keymap_load(beside.string().c_str());
    else if (regular_file("config.ini"))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}

void host_gamepad_hotplug(const SDL_Event& e) {
    if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        // ADDED carries a device index, REMOVED an instance id.
        const SDL_JoystickID instance = e.cdevice.which;
        if ((g_players[0].gamepad && g_players[0].open_instance == instance) ||
            (g_players[1].gamepad && g_players[1].open_instance == instance)) {
            // Losing either player's pad closes both, so the refresh below starts with neither
            // slot open. The close has to come before that refresh.
            close_player(0);
            close_player(1);
        }
    }
    if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) refresh_player_devices();
}

// Returns false as soon as netplay is left; events still queued then wait for the next call.
bool drain_host_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Only presses are dropped here. Key releases go on, so a pending volume save can still
        // happen.
        if ((e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN) && steam_desktop_echo_guard()) continue;
        // The order matters: an event taken by the local mouse is not offered to the input sink,
        // and one taken by either never reaches the switch.
        if (psx_local_mouse_event(&e) || psx_host_input_sink_dispatch(&e)) continue;
        switch (e.type) {
            case SDL_QUIT:
                // During netplay, closing the window ends the session and returns to the caller;
                // otherwise it ends the process.
                if (psx_netplay_active()) {
                    netplay_soft_exit("sdl_window_close");
                    return false;
                }
                psx_crash_trace_set_exit_origin("sdl_window_close");
                shutdown_runtime();
                std::exit(0);
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: host_gamepad_hotplug(e); break;
            case SDL_CONTROLLERBUTTONDOWN:
                if (e.cbutton.button == kMisc1 && window_focused())
                    for (int player = 0; player < 2; ++player)
                        if (player_owns_instance(player, e.cbutton.which)) toggle_live_pad_mode(player);
                break;
            case SDL_KEYDOWN:
                if (!key_down(e.key)) return false;
                break;
            // The release of any key saves the level, not just that of a volume key.
            case SDL_KEYUP:
                if (s_volume_unsaved) keep_volume();
                break;
            default: break;
        }
    }
    return true;
}

void host_pad_hotkeys_poll() {
    // Runtime-menu chord: Back with the left stick button.
    const int chord = p1_gamepad_button_held(kBack) && p1_gamepad_button_held(kLeftStick);
    if (chord && !runtime_menu_chord_was && window_focused() && menus_closed()) psx_runtime_menu_open();
    // Updated even when the menu was not opened, so a chord held while unfocused or in another
    // menu must be let go before it can open the menu.
    runtime_menu_chord_was = chord;

    const uint32_t now = SDL_GetTicks();
    for (int player = 0; player < 2; ++player) {
        PlayerInput& p = g_players[player];
        if (p.kind != PLAYER_DEVICE_GAMEPAD) continue;
        // One refresh covers both players, so the loop ends after it. Setting the retry time here
        // also holds back the reopen attempts below.
        if (p.gamepad && !SDL_GameControllerGetAttached(static_cast<SDL_GameController*>(p.gamepad))) {
            platform::log_raw("kestrivel input: detached controller slot=%d instance=%d; recovering\n", player + 1,
                              p.open_instance);
            last_retry_ms = now;
            refresh_player_devices();
            break;
        }
        // Tries an unopened pad again at most every 500 ms: after a try at 1000, a poll at 1499
        // waits and one at 1500 refreshes. The unsigned subtraction holds across a tick wrap.
        if (!p.gamepad && now - last_retry_ms > 499) {
            last_retry_ms = now;
            refresh_player_devices();
            break;
        }
    }

    const int menu = hotkey_shortcut_down(PAD_SHORTCUT_SAVE_STATE_MENU, int(g_hotkey_pad_save_state_menu));
    if (menu && !save_state_menu_was_down && !psx_rewind_is_open()) savestate_menu_toggle(0);
    save_state_menu_was_down = menu;

    const int rewind = hotkey_shortcut_down(PAD_SHORTCUT_REWIND, int(g_hotkey_pad_rewind));
    // The pad shortcut only opens rewind; a press while it is open does nothing here.
    if (rewind && !rewind_was_down && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    rewind_was_down = rewind;

    const int toggle = hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD_TOGGLE, int(g_hotkey_pad_fast_forward_toggle));
    const bool primary =
        turbo_key_held() || hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD, int(g_hotkey_pad_fast_forward)) != 0;
    if (primary) {
        // In toggle mode a new press of the fast-forward key or shortcut flips the state. It is
        // held back while the toggle shortcut is down, because two flips in one poll would cancel
        // out when both shortcuts share buttons.
        if (g_fast_forward_toggle_mode && !toggle && !ff_primary_was_down) fast_forward_toggle_flip();
        ff_primary_was_down = 1;
    } else {
        ff_primary_was_down = 0;
    }
    if (toggle && !ff_toggle_was_down) fast_forward_toggle_flip();
    ff_toggle_was_down = toggle;
}

bool fast_forward_held_this_frame() {
    // The debug server's turbo runs the window unthrottled, as a latched fast forward at "max".
    if (g_manual_turbo_latched || debug_server_turbo_enabled()) return true;
    // In toggle mode holding counts for nothing; only the latch tested above does.
    if (g_fast_forward_toggle_mode) return false;
    // The echo guard silences the keyboard alone, so a held pad shortcut still counts.
    if (!steam_desktop_echo_guard() && turbo_key_held()) return true;
    return hotkey_shortcut_down(PAD_SHORTCUT_FAST_FORWARD, int(g_hotkey_pad_fast_forward)) != 0;
}

void controller_port_swap_toggle() {
    if (psx_netplay_active()) {
        host_osd_push("Port swap is unavailable during netplay", 1800);
        return;
    }
    if (sio_get_multitap() || psx_selfcheck_input_locked() || mod_controller_source_present(0) ||
        mod_controller_source_present(1)) {
        host_osd_push("Port swap is unavailable with this input setup", 1800);
        return;
    }
    // Flipped only once all refusals are passed, so the flag, the value given to the serial port
    // code and the message agree.
    g_controller_ports_swapped = !g_controller_ports_swapped;
    sio_set_pads_swapped(g_controller_ports_swapped ? 1 : 0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    host_osd_push(
        g_controller_ports_swapped ? "Controller 1 is in console port 2" : "Controller 1 is in console port 1", 1800);
}
