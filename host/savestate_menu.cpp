/*
 * Runs the save-state and replay menu while the guest stands still. Opening only sets state; the
 * nested loop then alternates between draining SDL events and polling player one's pad until
 * savestate_menu_open goes false. Keys and buttons end in the same few actions, which change the
 * shared slot, view, rename and delete state and then copy it to the panel with
 * savestate_menu_sync_overlay. Saves and loads go through savestate_submit_slot, replay work
 * through the replay session. A direction key only leaves a request that the next pad poll turns
 * into a slot move, so one timer paces all repeats.
 */
#include "host/savestate_menu.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "host/host_events.h"
#include "host/input/hotkey_map.h"
#include "host/input/input_guard.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_capture.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/rewind_pause_loop.h"
#include "host/savestate_frontend.h"
#include "host/session.h"
#include "mods/mod_snapshot.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_session.h"
#include "psx/replay.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "render/frame_timing.h"

namespace {

// Slots 0 to 11, shown as 1 to 12. The quick slot, 12, lies just past them, so the wrap in
// select_slot never reaches it.
constexpr int kSlots = 12;
// Pad bits are active low: a clear bit is a button held down, and 0xFFFF is a pad with nothing
// pressed.
constexpr uint32_t kPadUp = 0x0010, kPadRight = 0x0020, kPadDown = 0x0040, kPadLeft = 0x0080, kPadL1 = 0x0400,
                   kPadR1 = 0x0800, kPadTriangle = 0x1000, kPadCircle = 0x2000, kPadCross = 0x4000, kPadSquare = 0x8000;
constexpr int kStickThreshold = 16000;
// Time between two slot moves while a direction stays held.
constexpr uint32_t kStepMs = 160;

// The slot and the view outlive a close, so the menu reopens where it was left.
int savestate_menu_slot = 0;
bool savestate_menu_replays = false;
bool savestate_menu_renaming = false;
// Room for 96 bytes of UTF-8 and the terminator.
char savestate_menu_name[97] = "";
// The slot whose replay the next delete press removes; -1 when none is armed.
int savestate_menu_delete_confirm = -1;
// The key that opened the menu, kept until its release is seen; 0 for the pad chord or once
// released.
int savestate_menu_open_key = 0;
// Set on opening: the chord does nothing in the menu until it has been seen released.
bool savestate_menu_ignore_toggle_release = false;
// A step of -1 or 1 from a key press, used up by the next poll_pad, so a tap shorter than one pass
// still moves the slot.
int savestate_menu_key_direction = 0;

// What the previous poll_pad saw; presses are found by comparing against it.
struct PollState {
    uint32_t pad_was = 0xFFFF;
    bool chord_was = false;
    int held_direction = 0;
    uint32_t last_step_ms = 0;
} s_poll;

void set_notice(const char* text) { psx_savestate_menu_set_notice(text); }

// Text input is stopped only when a rename started it. Safe to call at any time, so every way out
// of the menu or the view can use it.
void stop_renaming() {
    if (savestate_menu_renaming) SDL_StopTextInput();
    savestate_menu_renaming = false;
}

// With no device, or with the keyboard not live, this reads as nothing pressed rather than 0,
// which would mean every button held.
uint32_t player_one_pad() {
    const PlayerInput& p = g_players[0];
    if (p.kind == PLAYER_DEVICE_KEYBOARD) return pad_keys_live() ? pad_from_keyboard(1) & 0xFFFFu : 0xFFFFu;
    if (p.kind == PLAYER_DEVICE_GAMEPAD) return pad_buttons_for(p, 1, true) & 0xFFFFu;
    return 0xFFFFu;
}

int player_one_stick_x() {
    const PlayerInput& p = g_players[0];
    if (p.kind != PLAYER_DEVICE_GAMEPAD || !p.gamepad) return 0;
    return SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(p.gamepad), SDL_CONTROLLER_AXIS_LEFTX);
}

// The open flag is cleared before the message is pushed: while it is set,
// savestate_menu_take_message would put the text on the closing menu's notice line.
void close_menu(bool message) {
    stop_renaming();
    savestate_menu_delete_confirm = -1;
    savestate_menu_open = false;
    savestate_menu_key_direction = 0;
    savestate_menu_sync_overlay();
    if (message) host_osd_push("Save states closed", 800);
}

// An armed delete and a half-typed name belong to the view being left, so both are dropped.
void toggle_view() {
    savestate_menu_replays = !savestate_menu_replays;
    savestate_menu_delete_confirm = -1;
    stop_renaming();
    set_notice(nullptr);
    savestate_menu_sync_overlay();
}

bool replay_in_slot() { return replay_session_slot_exists(savestate_menu_slot) != 0; }

// Deleting takes two presses on the same slot. With slot 3 armed, a press on slot 4 arms slot 4
// instead of deleting anything.
void delete_or_arm() {
    if (savestate_menu_delete_confirm != savestate_menu_slot) {
        savestate_menu_delete_confirm = savestate_menu_slot;
        set_notice("Press Delete / Triangle again to delete this replay");
        return;
    }
    const bool ok = replay_session_delete_slot(savestate_menu_slot) != 0;
    savestate_menu_delete_confirm = -1;
    psx_savestate_menu_note_slots_changed();
    set_notice(ok ? "Replay deleted" : "Could not delete replay");
}

void select_slot(int slot) {
    // The remainder of a negative number is negative in C++, hence the added kSlots: -1 gives (-1
    // + 12) % 12 = 11, and 12 gives 0.
    savestate_menu_slot = (slot % kSlots + kSlots) % kSlots;
    savestate_menu_sync_overlay();
}

// Drops the last UTF-8 character of the name being typed.
void erase_last_character() {
    // Continuation bytes (10xxxxxx) are skipped first, then the lead byte goes. For the two bytes
    // C3 A9, n falls from 2 to 1 in the loop and then to 0; an empty name stays empty.
    size_t n = std::strlen(savestate_menu_name);
    while (n > 0 && (static_cast<unsigned char>(savestate_menu_name[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0) --n;
    savestate_menu_name[n] = '\0';
}

// Takes every key while a name is typed, so letters such as S or L cannot save or load. The
// characters themselves arrive as SDL_TEXTINPUT in drain_events.
void renaming_key(SDL_Keycode key) {
    if (key == SDLK_ESCAPE) {
        stop_renaming();
        set_notice(nullptr);
    } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        const bool ok = replay_session_rename_slot(savestate_menu_slot, savestate_menu_name) != 0;
        stop_renaming();
        psx_savestate_menu_note_slots_changed();
        set_notice(ok ? "Replay renamed" : "Could not rename replay");
    } else if (key == SDLK_BACKSPACE) {
        erase_last_character();
        set_notice(savestate_menu_name);
    }
}

void key_press(const SDL_Keysym& k) {
    if (savestate_menu_renaming) return renaming_key(k.sym);
    if (k.sym == SDLK_TAB) return toggle_view();
    // On a slot without a replay these keys fall through to the general handling below.
    if (savestate_menu_replays && replay_in_slot()) {
        if (k.sym == SDLK_DELETE) return delete_or_arm();
        if (k.sym == SDLK_e) return savestate_menu_submit(1);
        if (k.sym == SDLK_F2) {
            // Emptied first, so the buffer is a valid string even if no name is filled in.
            savestate_menu_name[0] = '\0';
            replay_session_slot_info(savestate_menu_slot, savestate_menu_name, sizeof savestate_menu_name, nullptr);
            savestate_menu_renaming = true;
            SDL_StartTextInput();
            set_notice(savestate_menu_name);
            return;
        }
    }
    // Any key that gets this far withdraws an armed delete.
    savestate_menu_delete_confirm = -1;
    // Until its release the opening key is ignored, so the press that opened the menu cannot close
    // it as well.
    if (savestate_menu_open_key != 0 && k.sym == savestate_menu_open_key) return;
    // The digit key codes are consecutive: key 3 gives slot 2, shown as 3.
    if (k.sym >= SDLK_1 && k.sym <= SDLK_9) return select_slot(int(k.sym - SDLK_1));
    if (k.sym == SDLK_0) return select_slot(9);
    if (k.sym == SDLK_MINUS) return select_slot(10);
    if (k.sym == SDLK_EQUALS) return select_slot(11);
    if (host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, k.sym, k.scancode, k.mod) || k.sym == SDLK_ESCAPE ||
        k.sym == SDLK_BACKSPACE)
        return close_menu(true);
    // The slot is not moved here: poll_pad also sees the key as held, and moving in both places
    // would step twice for one press.
    if (k.sym == SDLK_LEFT || k.sym == SDLK_UP) {
        savestate_menu_key_direction = -1;
    } else if (k.sym == SDLK_RIGHT || k.sym == SDLK_DOWN) {
        savestate_menu_key_direction = 1;
    } else if (k.sym == SDLK_s) {
        savestate_menu_submit(1);
    } else if (k.sym == SDLK_l) {
        savestate_menu_submit(0);
    } else if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER || k.sym == SDLK_SPACE) {
        savestate_menu_submit((k.mod & KMOD_SHIFT) ? 1 : 0);
    }
}

// Stops as soon as an event closes the menu; what is still queued is left for the next reader of
// the SDL queue.
void drain_events() {
    SDL_Event e;
    while (savestate_menu_open && SDL_PollEvent(&e)) {
        if (psx_local_mouse_event(&e)) continue;
        switch (e.type) {
            case SDL_QUIT:
                psx_crash_trace_set_exit_origin("sdl_window_close");
                shutdown_runtime();
                std::exit(0);
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED: host_gamepad_hotplug(e); break;
            case SDL_TEXTINPUT:
                // Text that does not fit is dropped whole, which never splits a UTF-8 character:
                // with 95 bytes typed, a two-byte character would make 97 and is refused.
                if (savestate_menu_renaming &&
                    std::strlen(savestate_menu_name) + std::strlen(e.text.text) <= sizeof savestate_menu_name - 1) {
                    std::strcat(savestate_menu_name, e.text.text);
                    set_notice(savestate_menu_name);
                }
                break;
            case SDL_KEYUP:
                if (savestate_menu_open_key != 0 && e.key.keysym.sym == savestate_menu_open_key)
                    savestate_menu_open_key = 0;
                break;
            case SDL_KEYDOWN:
                // Key repeats are dropped, since held directions repeat by poll_pad's own timer.
                if (!e.key.repeat) key_press(e.key.keysym);
                break;
            default: break;
        }
    }
}

bool key_held(SDL_Scancode a, SDL_Scancode b) {
    if (!pad_keys_live()) return false;
    const uint8_t* keys = SDL_GetKeyboardState(nullptr);
    return keys && (keys[a] || keys[b]);
}

// Buttons act on the pass in which they go down, directions for as long as they are held. Each way
// out must store the pad in pad_was, or a held button would count as a new press on every pass.
void poll_pad() {
    const uint32_t pad = player_one_pad();
    const auto held = [pad](uint32_t mask) { return (pad & mask) == 0; };
    const auto pressed = [&](uint32_t mask) { return held(mask) && (s_poll.pad_was & mask) != 0; };
    if (!savestate_menu_renaming && (pressed(kPadL1) || pressed(kPadR1))) toggle_view();
    if (!savestate_menu_renaming && savestate_menu_replays && pressed(kPadTriangle) && replay_in_slot())
        delete_or_arm();
    // The pad is still recorded during a rename, so a button held when it ends is not taken for a
    // fresh press.
    if (savestate_menu_renaming) {
        s_poll.pad_was = pad;
        return;
    }
    const int stick = player_one_stick_x();
    const bool plus = savestate_menu_key_direction > 0 || key_held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN) ||
                      held(kPadRight) || held(kPadDown) || stick > kStickThreshold;
    const bool minus = savestate_menu_key_direction < 0 || key_held(SDL_SCANCODE_LEFT, SDL_SCANCODE_UP) ||
                       held(kPadLeft) || held(kPadUp) || stick < -kStickThreshold;
    // With both directions held, forward wins.
    const int direction = plus ? 1 : minus ? -1 : 0;
    savestate_menu_key_direction = 0;

    bool chord_handled = false;
    const bool gamepad = g_players[0].kind == PLAYER_DEVICE_GAMEPAD && g_players[0].gamepad;
    if (gamepad && g_hotkey_pad_save_state_menu != 0) {
        const bool chord = hotkey_shortcut_down(PAD_SHORTCUT_SAVE_STATE_MENU, int(g_hotkey_pad_save_state_menu)) != 0;
        if (!chord) savestate_menu_ignore_toggle_release = false;
        // Acts once, on the pass where the chord goes down. Cross loads and Square saves if newly
        // pressed with it; otherwise the chord closes the menu, unless Circle was already down on
        // the pass before.
        if (chord && !s_poll.chord_was && !savestate_menu_ignore_toggle_release) {
            chord_handled = true;
            const bool circle_was = (s_poll.pad_was & kPadCircle) == 0;
            if (pressed(kPadCross))
                savestate_menu_submit(0);
            else if (pressed(kPadSquare))
                savestate_menu_submit(1);
            if (savestate_menu_open && !circle_was) close_menu(true);
        }
        s_poll.chord_was = chord;
    }
    // Skipped when the chord has acted, so one Cross or Square press cannot submit twice.
    if (!chord_handled && savestate_menu_open) {
        if (pressed(kPadCross))
            savestate_menu_submit(0);
        else if (pressed(kPadSquare))
            savestate_menu_submit(1);
        else if (pressed(kPadCircle))
            close_menu(true);
    }
    // Stored only after the last pressed() test, which needs the previous value.
    s_poll.pad_was = pad;
    // A new direction moves at once, a held one every kStepMs: pushed at 1000 ms, it moves again
    // on the first pass at or after 1160 ms. The unsigned subtraction stays right when the tick
    // counter wraps.
    const uint32_t now = SDL_GetTicks();
    if (direction == 0) {
        s_poll.held_direction = 0;
    } else if (savestate_menu_open && (direction != s_poll.held_direction || now - s_poll.last_step_ms >= kStepMs)) {
        s_poll.held_direction = direction;
        s_poll.last_step_ms = now;
        select_slot(savestate_menu_slot + direction);
    }
}

}  // namespace

// Has to follow each change of slot, view or open flag, as the panel shows only what it is given
// here. The first reason that applies is the one shown.
void savestate_menu_sync_overlay() {
    const char* unavailable = nullptr;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported())
        unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
    else if (!savestate_configured())
        unavailable = "SAVE STATES ARE NOT AVAILABLE YET";
    else if (psx_netplay_active() && !psx_netplay_is_host())
        unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
    psx_savestate_menu_set_unavailable(unavailable);
    char labels[3][32];
    psx_savestate_menu_set_key_labels(host_keymap_label(HOTKEY_SAVE_STATE_MENU, labels[0], sizeof labels[0]),
                                      host_keymap_label(HOTKEY_RUNTIME_MENU, labels[1], sizeof labels[1]),
                                      host_keymap_label(HOTKEY_SWAP_CONTROLLER_PORTS, labels[2], sizeof labels[2]));
    psx_savestate_menu_set_replays(savestate_menu_replays ? 1 : 0);
    psx_savestate_menu_set_state(savestate_menu_open ? 1 : 0, savestate_menu_slot);
}

// Only flips the state; savestate_menu_host_pause_loop does the work while the flag is set.
// Nothing opens over the rewind screen or during a replay.
void savestate_menu_toggle(int key) {
    if (replay_session_state() != 0) {
        host_osd_push("Save states are off while a replay records or plays", 1500);
        return;
    }
    psx_local_mouse_reset();
    if (psx_rewind_is_open()) return;
    if (savestate_menu_open) return close_menu(true);
    savestate_menu_open = true;
    savestate_menu_open_key = key;
    savestate_menu_ignore_toggle_release = true;
    // Buttons and chord held at the moment of opening count as already down, so they trigger
    // nothing until pressed again.
    s_poll.pad_was = player_one_pad();
    s_poll.chord_was = true;
    savestate_menu_sync_overlay();
}

void savestate_menu_close() { close_menu(true); }

// Refusals that savestate_submit_slot pushes on screen come through here too, and so appear inside
// the open menu.
int savestate_menu_take_message(const char* text) {
    if (savestate_menu_open) {
        set_notice(text);
        return 1;
    }
    return psx_runtime_menu_show_message(text);
}

void savestate_menu_submit(int save) {
    if (savestate_menu_replays) {
        if (save) {
            char path[1024];
            if (!replay_session_export_slot(savestate_menu_slot, path, sizeof path)) {
                set_notice("Could not export replay");
                return;
            }
            // The folder it went to; a long one keeps its end, which names it, within the notice's line.
            std::string folder = path;
            const size_t slash = folder.find_last_of('/');
            folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
            constexpr size_t kShown = 52;
            // Keeps the last 49 bytes behind the three dots: a folder of 60 bytes loses its first
            // 11 and is shown in 52.
            if (folder.size() > kShown) folder = "..." + folder.substr(folder.size() - (kShown - 3));
            set_notice(("Replay exported to " + folder).c_str());
            return;
        }
        if (!replay_session_play_slot(savestate_menu_slot)) {
            set_notice("Replay could not start; see its reported error");
            return;
        }
        return close_menu(true);
    }
    // A refused request leaves the menu open with the reason on its notice line. An accepted one
    // closes it without a message, since on_notify reports the result.
    if (savestate_submit_slot(savestate_menu_slot, save) && savestate_menu_open) close_menu(false);
}

void savestate_menu_host_pause_loop() {
    // The frozen guest cannot switch its motors off, so running rumble is stopped here and the
    // remembered strengths are zeroed to match.
    for (PlayerInput& p : g_players) {
        if (p.gamepad && (p.last_small_motor || p.last_large_motor))
            SDL_GameControllerRumble(static_cast<SDL_GameController*>(p.gamepad), 0, 0, 0);
        p.last_small_motor = p.last_large_motor = 0;
    }
    psx_local_mouse_reset();
    // The heartbeat must be released again after the loop, so the two calls belong together.
    freeze_heartbeat_set_paused(1);
    while (savestate_menu_open) {
        drain_events();
        // Checked again because drain_events may just have closed the menu.
        if (savestate_menu_open) poll_pad();
        pause_loop_pass_end(true, 8);
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}
