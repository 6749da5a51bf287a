/*
 * Turns raw SDL events into bindings while the model has a capture armed. try_capture sorts the
 * events: keys go to key_down, mouse buttons to mouse_down, and pad events to shortcut_pad for an
 * assist capture or to bind_pad for a button bind. The handlers write to the bind store or the
 * model and then end the capture; stored() instead moves on to the next bind during a map-all run.
 * Input that does not qualify leaves the capture armed.
 */
#include "launcher/ui/launcher_capture.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/ui/launcher_ui.h"

namespace {

constexpr int kAxisThreshold = 20000;
constexpr int kSelectButton = SDL_CONTROLLER_BUTTON_BACK;

bool s_escape_cancelled = false;

bool psx(const LauncherModel* m) { return launcher_binds_is_psx(m); }

// A zero-based index for the per-player arrays; the bind store calls take this value plus 1.
int player_of(const LauncherModel* m) { return std::clamp(m->config_player, 0, 7); }

// Titles whose bindings live in the model rather than a bind store: none of this program's titles
// hands its bindings to the launcher's model, so every profile edits its store.
bool model_bound(const LauncherModel*) { return false; }

bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Key slots per button: the PS1 and Game Boy stores keep two, the others one.
int key_slots(const LauncherModel* m) { return psx(m) || profile_is(m, "gb") || profile_is(m, "gbc") ? 2 : 1; }

// A key (or 0 to unbind) into the armed bind of the profile's store.
void store_bind_key(LauncherModel* m, int player, int bind, int slot, int code) {
    if (key_slots(m) >= 2)
        launcher_binds_set_button_slot(m, player, bind, slot, code);
    else
        launcher_binds_set_button(m, player, bind, code);
}

void stored(LauncherModel* m) {
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// The pad a bind capture listens to: the player's pad id, else the connected pad with its GUID; 0
// when unknown.
uint32_t player_pad(const LauncherModel* m) {
    const int p = player_of(m);
    if (m->pad_device[p] > 0) return uint32_t(m->pad_device[p]);
    if (!m->pad_guid[p][0]) return 0;
    for (int i = 0; i < g_pad_count && i < 8; ++i)
        if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, m->pad_guid[p]) == 0)
            return uint32_t(g_pads[i].joystick_id);
    return 0;
}

// Clears whatever is armed. Camera is tested first, then a hotkey without a bind capture, then the
// bind, the same precedence as in key_down, so both act on the same target.
void unbind(LauncherModel* m) {
    if (m->camera_capture) {
        launcher_binds_set_camera(m, m->camera_index, 0);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->hotkey_capture && !m->capture_active) {
        launcher_binds_set_hotkey_slot(m, m->hotkey_index, m->hotkey_slot, 0, 0);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (!m->capture_active) return;
    const int player = player_of(m) + 1;
    const int bind = m->capture_index, slot = m->capture_alt;
    if (m->capture_pad) {
        if (m->assist_capture || model_bound(m))
            launcher_model_set_captured_pad(m, 0);
        else
            launcher_binds_set_pad_button_slot(m, player, bind, slot, 0, 0, 0);
    } else if (m->assist_capture || model_bound(m)) {
        launcher_model_set_captured_key(m, 0);
        // A PS1 assist key is held by the model and by the bind store, so both are cleared;
        // store_key likewise writes both.
        if (m->assist_capture && psx(m)) launcher_binds_set_assist_key(m, bind, 0);
    } else {
        store_bind_key(m, player, bind, slot, 0);
    }
    stored(m);
}

void store_key(LauncherModel* m, int code) {
    if (m->assist_capture || model_bound(m)) {
        launcher_model_set_captured_key(m, code);
        if (m->assist_capture && psx(m)) launcher_binds_set_assist_key(m, m->capture_index, code);
    } else {
        store_bind_key(m, player_of(m) + 1, m->capture_index, m->capture_alt, code);
    }
    stored(m);
}

void key_down(LauncherModel* m, const SDL_KeyboardEvent& k) {
    // Escape ends all three kinds of capture and so can never be bound itself.
    if (k.keysym.sym == SDLK_ESCAPE) {
        s_escape_cancelled = true;
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (k.keysym.sym == SDLK_BACKSPACE) {
        // Repeats are ignored: in a map-all run each unbind moves to the next bind, and a held
        // Backspace would wipe them one after another.
        if (!k.repeat) unbind(m);
        return;
    }
    if (m->camera_capture) {
        launcher_binds_set_camera(m, m->camera_index, int(k.keysym.scancode));
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->hotkey_capture && !m->capture_active) {
        const int sc = int(k.keysym.scancode);
        // A modifier alone does not finish a hotkey. For Ctrl+F5 the Ctrl press returns here, and
        // the F5 press then stores F5 with the Ctrl bits.
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;
        // Masks out Num Lock and Caps Lock, which SDL reports in the same field and which would
        // otherwise become part of the hotkey.
        const int mods = int(k.keysym.mod) & (KMOD_CTRL | KMOD_SHIFT | KMOD_ALT | KMOD_GUI);
        launcher_binds_set_hotkey_slot(m, m->hotkey_index, m->hotkey_slot, int(k.keysym.sym), mods);
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (!m->capture_active || m->capture_pad) return;
    // During a map-all run a key still held from the last bind must not fill the next one as well.
    if (k.repeat && m->map_all_active) return;
    const int sc = int(k.keysym.scancode);
    // Key codes stay within 1 to 511, below the mouse codes that mouse_down stores.
    if (sc <= 0 || sc > 511) return;
    store_key(m, sc);
}

void mouse_down(LauncherModel* m, const SDL_MouseButtonEvent& b) {
    if (!m->capture_active || m->capture_pad || !m->capture_accepts_mouse || m->assist_capture) return;
    if (b.button < 1 || b.button > 5 || model_bound(m) || key_slots(m) < 2) return;
    // Mouse button 1 is stored as 513 and button 5 as 517, so a mouse code cannot equal a key's
    // scancode.
    launcher_binds_set_button_slot(m, player_of(m) + 1, m->capture_index, m->capture_alt, 512 + int(b.button));
    stored(m);
}

void shortcut_pad(LauncherModel* m, const SDL_Event& e) {
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int b = int(e.cbutton.button);
        if (b < 0 || b > 31) return;
        // The new button is added by hand, so the mask holds it whether or not the input state
        // already does.
        const uint32_t mask = launcher_input_gamepad_button_mask(uint32_t(e.cbutton.which) + 1) | (1u << b);
        // Non-zero when two or more bits are set. Buttons 4 and 0 give 17, and 17 & 16 is 16, so
        // the chord is stored as 1017; button 0 alone gives 1 & 0, which is 0.
        if (mask & (mask - 1)) {
            launcher_model_set_captured_pad(m, 1000 + int(mask));
        } else {
            // Select pressed alone keeps the capture waiting, so it can be held as the first half
            // of a chord.
            if (b == kSelectButton) return;
            launcher_model_set_captured_pad(m,
                                            launcher_model_assist_pad_button_capture_binding(m, m->capture_index, b));
        }
    } else {
        const int v = int(e.caxis.value);
        if (std::abs(v) < kAxisThreshold) return;
        // Two codes per axis, the odd one for the positive direction: axis 2 pushed positive gives
        // 105.
        launcher_model_set_captured_pad(m, 100 + 2 * int(e.caxis.axis) + (v > 0 ? 1 : 0));
    }
    launcher_model_cancel_capture(m);
}

void bind_pad(LauncherModel* m, const SDL_Event& e) {
    // Pad ids are SDL's instance id plus 1, which leaves 0 to mean that no pad is known.
    const uint32_t from = uint32_t(e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which) + 1;
    const uint32_t pad = player_pad(m);
    // With the player's pad unknown, PS1 and n64 profiles ignore pad input, while the others
    // accept any pad.
    if (pad == 0) {
        if (psx(m) || (m->profile && m->profile->id && std::strcmp(m->profile->id, "n64") == 0)) return;
    } else if (from != pad) {
        return;
    }
    // While a release is awaited nothing is bound, and the event that finds the pad at rest only
    // lifts the wait. The press that opened the capture therefore does not become the binding.
    if (e.type == SDL_CONTROLLERBUTTONUP || m->capture_await_release) {
        if (launcher_input_gamepad_at_rest(from)) m->capture_await_release = false;
        return;
    }
    const int player = player_of(m) + 1, bind = m->capture_index;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int b = int(e.cbutton.button);
        if (psx(m)) {
            const bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
            // PS1 binds 0 to 3 take only their own direction: bind 2 accepts DPAD_UP + 2, which is
            // left. All other binds refuse the d-pad.
            if (bind <= 3 ? b != SDL_CONTROLLER_BUTTON_DPAD_UP + bind : dpad) return;
        }
        if (model_bound(m))
            launcher_model_set_captured_pad(m, b + 1);
        else
            launcher_binds_set_pad_button_slot(m, player, bind, m->capture_alt, 1, b, 0);
    } else {
        // Held as int, so std::abs of the lowest axis value, -32768, does not overflow.
        const int v = int(e.caxis.value), axis = int(e.caxis.axis);
        if (std::abs(v) < kAxisThreshold) return;
        // Stick axes are accepted only for PS1 binds 16 to 23; the triggers come after RIGHTY and
        // pass for any bind.
        if (psx(m) && axis <= SDL_CONTROLLER_AXIS_RIGHTY && (bind < 16 || bind > 23)) return;
        if (model_bound(m))
            launcher_model_set_captured_pad(m, 100 + 2 * axis + (v >= 0 ? 1 : 0));
        else
            launcher_binds_set_pad_button_slot(m, player, bind, m->capture_alt, 2, axis, v < 0 ? -1 : 1);
    }
    stored(m);
}

}  // namespace

bool launcher_capture_take_escape() {
    const bool was = s_escape_cancelled;
    s_escape_cancelled = false;
    return was;
}

bool try_capture(LauncherModel* m, const SDL_Event& e) {
    if (!m || !(m->capture_active || m->hotkey_capture || m->camera_capture)) return false;
    switch (e.type) {
        case SDL_KEYDOWN: key_down(m, e.key); break;
        case SDL_MOUSEBUTTONDOWN: mouse_down(m, e.button); break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
        case SDL_CONTROLLERAXISMOTION:
            // Pad events are swallowed here without effect when the armed capture wants a key or
            // is not a bind.
            if (!m->capture_active || !m->capture_pad) break;
            if (m->assist_capture) {
                if (e.type != SDL_CONTROLLERBUTTONUP) shortcut_pad(m, e);
            } else {
                bind_pad(m, e);
            }
            break;
        // The window keeps resizing and closing while a capture waits; a key or button let go
        // reaches the interface, which may have seen it pressed (Enter that began the capture
        // would stay held there).
        case SDL_QUIT:
        case SDL_WINDOWEVENT:
        case SDL_KEYUP:
        case SDL_MOUSEBUTTONUP: return false;
        default: break;
    }
    return true;
}
