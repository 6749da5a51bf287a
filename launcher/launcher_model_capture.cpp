// The captures through which the controller page records keys, pad buttons, assist-tool and
// hotkey bindings and camera keys, and the "Map All Bindings" run.
#include <algorithm>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

// Up, Down, Left, Right, the left stick, Cross, Circle, Square, Triangle, the right stick, L1, L2,
// R1, R2, Start, Select, L3, R3.
constexpr int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Without a profile the limit is 12, the number of generic button names. With one it is held to
// 24, the number of buttons per player in the label arrays.
int button_limit(const LauncherModel* m) { return m->profile ? std::clamp(m->profile->pad_button_count, 0, 24) : 12; }

// Starts a key or pad capture for one button of the configured player and returns 1. A button
// outside the limit starts nothing and returns the limit, though a pad request still turns a
// capture that is already running over to pad input.
int arm(LauncherModel* m, int button, int slot, bool pad) {
    const int limit = button_limit(m);
    if (button < 0 || button >= limit) {
        if (pad && m->capture_active) m->capture_pad = true;
        return limit;
    }
    m->capture_active = true;
    m->capture_index = button;
    m->capture_alt = slot == 1 ? 1 : 0;
    m->capture_accepts_mouse = true;
    // The capture flags share capture_index and the input that arrives next, so the other kinds
    // are switched off before this one waits.
    m->camera_capture = false;
    m->assist_capture = false;
    m->hotkey_capture = false;
    m->capture_pad = pad;
    return 1;
}

// Map-all listens to the pad when the player's source is 2 and a pad name is stored; otherwise it
// listens to the keyboard.
bool map_all_by_pad(const LauncherModel* m) {
    const int p = std::clamp(m->config_player, 0, 7);
    return m->settings.player_source[p] == 2 && m->settings.pad_name[p][0];
}

}  // namespace

int launcher_model_begin_capture(LauncherModel* model, int button) { return model ? arm(model, button, 0, false) : 0; }

int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot) {
    return model ? arm(model, button, slot, false) : 0;
}

int launcher_model_begin_pad_capture(LauncherModel* model, int button) {
    return model ? arm(model, button, 0, true) : 0;
}

// Assist tools use the same capture_index as buttons. The assist_capture flag tells the two
// setters below to treat it as a tool slot, not a button.
void launcher_model_begin_assist_capture(LauncherModel* model, int slot, int pad) {
    if (!model || slot < 0 || slot >= model->assist_count) return;
    model->capture_active = true;
    model->assist_capture = true;
    model->hotkey_capture = false;
    model->capture_pad = pad != 0;
    model->capture_index = slot;
    model->capture_alt = 0;
}

// Stores the key but leaves the capture armed, so the caller has to cancel or advance afterwards.
// A capture that waits for a pad ignores keys.
void launcher_model_set_captured_key(LauncherModel* model, int key) {
    if (!model || !model->capture_active || model->capture_pad) return;
    const int i = model->capture_index;
    if (model->assist_capture) {
        if (i >= 0 && i < 16) model->settings.assist_key[i] = key;
        return;
    }
    const int p = std::clamp(model->config_player, 0, 7);
    // The index is checked again at store time against the player's active button count, and a key
    // for a button beyond it is dropped.
    if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.key_binding[p][i] = key;
}

void launcher_model_set_captured_pad(LauncherModel* model, int code) {
    if (!model || !model->capture_active || !model->capture_pad) return;
    const int i = model->capture_index;
    if (model->assist_capture) {
        if (i >= 0 && i < 16) model->settings.assist_pad[i] = code;
        return;
    }
    const int p = std::clamp(model->config_player, 0, 7);
    if (i >= 0 && i < launcher_model_active_button_count(model, p)) model->settings.pad_binding[p][i] = code;
}

// Encodes a pad button for an assist slot. The chord slot gets 1000 plus a bit mask, so button 3
// gives 1008; other slots get the button number plus one, here 4. The plus one keeps button 0
// apart from the 0 returned for buttons outside 0..31.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int slot, int button) {
    if (button < 0 || button >= 32) return 0;
    if (model && slot == model->assist_chord_slot) return 1000 + int(1u << button);
    return button + 1;
}

// Ends single captures and a map-all run together. Hotkey and camera captures have cancels of
// their own and are left alone here.
void launcher_model_cancel_capture(LauncherModel* model) {
    if (!model) return;
    model->capture_active = false;
    model->assist_capture = false;
    model->capture_pad = false;
    model->capture_await_release = false;
    model->map_all_active = false;
    model->map_all_pad = false;
    model->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey) {
    if (!model || hotkey < 0 || hotkey > 26) return;
    model->capture_active = false;
    model->camera_capture = false;
    model->hotkey_capture = true;
    model->hotkey_index = hotkey;
    model->hotkey_slot = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel* model) {
    if (model) model->hotkey_capture = false;
}

void launcher_model_begin_camera_capture(LauncherModel* model, int index) {
    if (!model || index < 0 || index > 11) return;
    model->capture_active = false;
    model->capture_pad = false;
    model->hotkey_capture = false;
    model->camera_capture = true;
    model->camera_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel* model) {
    if (model) model->camera_capture = false;
}

// The run exists for the "psx" profile alone. It arms the first entry of the bind order, and each
// later step comes from launcher_model_map_all_advance.
void launcher_model_begin_map_all(LauncherModel* model) {
    if (!model || !is_psx(model)) return;
    model->map_all_active = true;
    model->map_all_pad = false;
    model->map_all_step = 0;
    if (map_all_by_pad(model)) {
        model->map_all_pad = true;
        arm(model, kPsxGamepadBindOrder[0], 0, true);
    } else if (button_limit(model) > 0) {
        arm(model, kPsxGamepadBindOrder[0], 0, false);
    }
}

void launcher_model_map_all_advance(LauncherModel* model) {
    if (!model || !model->map_all_active) return;
    // Steps run 0..23, so advancing from step 23 ends the whole run instead of reading past the
    // order table.
    if (++model->map_all_step > 23) {
        launcher_model_cancel_capture(model);
        return;
    }
    const int button = kPsxGamepadBindOrder[model->map_all_step];
    // The input source is read anew at each step, so a player switched from keyboard to pad during
    // the run continues with the pad. Step 4, for example, arms button 16.
    model->map_all_pad = map_all_by_pad(model);
    arm(model, button, 0, model->map_all_pad);
    // A held pad button would bind the next step at once: the page waits until the pad rests.
    model->capture_await_release = model->map_all_pad;
}
