// Player ports and tabs, the multitap, pad modes and the mouse, motion, deadzone and zapper options.
#include "launcher/launcher_model_players.h"

#include <algorithm>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

// Dereferences m unchecked, so callers test the model for null first; a profile without an id
// counts as not PS1.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool pad_modes_chosen(const LauncherModel* m) { return m->offer_analog && m->offer_pad_mode_choice; }

// An index out of range lands on the nearest player instead of being refused: -1 edits player 0
// and 9 edits player 7.
int player_index(int player) { return std::clamp(player, 0, 7); }

}  // namespace

// A single-player title gets a second port only while the mouse is offered and sits in one of the
// first two seats. A PS1 title for five players shows 2 ports with the multitap off and 5 with it
// on; other profiles ignore the multitap setting.
int launcher_model_visible_player_count(const LauncherModel* model) {
    if (!model) return 1;
    const int32_t* seat = model->settings.player_source;
    if (model->players <= 1) return model->offer_mouse_source && (seat[0] == 3 || seat[1] == 3) ? 2 : 1;
    if (model->players == 2) return 2;
    if (is_psx(model) && !model->settings.multitap) return 2;
    return std::min(model->players, 8);
}

int launcher_model_player_tabs(const LauncherModel* model) {
    if (!model || model->controllers_hidden || !model->profile || !model->profile->tabbed) return 0;
    const int count = launcher_model_visible_player_count(model);
    // A lone port needs no tab, but a single-player title with the mouse in a seat has two ports
    // and so two tabs.
    return model->players <= 1 && count == 1 ? 0 : count;
}

// Limits the stored tab when it is read and leaves the field as it was. With tab 4 stored,
// switching the multitap off shows tab 1, and switching it on again brings tab 4 back.
int launcher_model_player_tab(const LauncherModel* model) {
    const int tabs = launcher_model_player_tabs(model);
    return tabs > 0 ? std::clamp(model->player_tab, 0, tabs - 1) : 0;
}

void launcher_model_set_player_tab(LauncherModel* model, int tab) {
    if (model) model->player_tab = player_index(tab);
}

int launcher_model_netplay_room_max_players(const LauncherModel* model, int) {
    // The host's netplay table carries no room-size query for the launcher, so the title decides.
    if (!model) return 2;
    // Even a single-player title reports 2, the smallest room.
    return model->players >= 2 ? std::min(model->players, 8) : 2;
}

int launcher_model_multitap_available(const LauncherModel* model) {
    return model && is_psx(model) && model->players > 2 ? 1 : 0;
}

// The stored setting may be on for a title that cannot use a multitap, so availability is tested
// first.
int launcher_model_multitap_enabled(const LauncherModel* model) {
    return launcher_model_multitap_available(model) && model->settings.multitap ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* model) {
    if (!launcher_model_multitap_available(model)) return;
    model->settings.multitap = model->settings.multitap ? 0 : 1;
    // Switching off leaves two ports, and the player being configured must be one of them:
    // config_player 3 becomes 1. It is only ever lowered, so switching on again does not restore
    // it.
    const int ports = model->settings.multitap ? std::min(model->players, 8) : 2;
    model->config_player = std::min(model->config_player, ports - 1);
}

// Without a choice of pad mode, the analog switch makes sense only if the locked mode is something
// other than D-Pad (2).
int launcher_model_multitap_analog_available(const LauncherModel* model) {
    return launcher_model_multitap_available(model) && (model->offer_pad_mode_choice || model->locked_pad_mode != 2)
               ? 1
               : 0;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* model) {
    return launcher_model_multitap_analog_available(model) && model->settings.multitap_analog ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* model) {
    if (launcher_model_multitap_analog_available(model))
        model->settings.multitap_analog = model->settings.multitap_analog ? 0 : 1;
}

// Four rules, tried in order; a refused mode leaves the old one in place. PS1 takes 3 when the
// title offers NeGcon and any other mode only from the profile's list. Other profiles with a list
// take listed modes only. Without a list, a keyboard player can only get 2, and the remaining
// sources get the mode limited to 1..2, so 0 or -1 becomes 1 and 5 becomes 2.
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode) {
    if (!model || !pad_modes_chosen(model)) return;
    const int p = player_index(player);
    const LauncherSystemProfile* profile = model->profile;
    // This flag also guards the loop below, which would otherwise read through a null profile.
    const bool table = profile && profile->pad_mode_count > 0;
    bool listed = false;
    for (int i = 0; table && i < profile->pad_mode_count; ++i) listed = listed || profile->pad_modes[i].mode == mode;
    if (is_psx(model)) {
        if ((mode == 3 && model->offer_negcon_mode) || (mode != 3 && listed)) model->settings.pad_mode[p] = mode;
    } else if (table) {
        if (listed) model->settings.pad_mode[p] = mode;
    } else if (model->settings.player_source[p] == 1) {
        if (mode == 2) model->settings.pad_mode[p] = 2;
    } else {
        model->settings.pad_mode[p] = mode < 0 ? 1 : std::clamp(mode, 1, 2);
    }
}

int launcher_model_negcon_mode_available(const LauncherModel* model) {
    return model && model->offer_negcon_mode && is_psx(model) ? 1 : 0;
}

// The first listed entry for the player's current mode decides, and a mode the profile does not
// list falls back to its general button count. The limit of 24 matches the number of bindings per
// player copied in launcher_model_reset_player_bindings.
int launcher_model_active_button_count(const LauncherModel* model, int player) {
    if (!model || !model->profile) return 12;
    const LauncherSystemProfile* profile = model->profile;
    const int mode = model->settings.pad_mode[player_index(player)];
    int count = profile->pad_button_count;
    for (int i = 0; i < profile->pad_mode_count; ++i)
        if (profile->pad_modes[i].mode == mode) {
            count = profile->pad_modes[i].button_count;
            break;
        }
    return std::clamp(count, 0, 24);
}

// The title must match exactly, including case; null means there is no note to show.
const char* launcher_model_analog_note(const LauncherModel* model) {
    if (!model || !pad_modes_chosen(model) || !is_psx(model) || !model->title) return nullptr;
    return std::strcmp(model->title, "Marrowgate") == 0 ? "this game does not use the analog stick" : nullptr;
}

void launcher_model_set_mouse_source(LauncherModel* model, int on) {
    if (!model || !model->offer_mouse) return;
    // Player 1 moves to the keyboard whether the mouse goes on or off, which also clears that
    // seat's gamepad. The "Keyboard + Mouse" label needs both this source and the flag set next.
    launcher_model_set_source(model, 0, 1, 0, nullptr, nullptr);
    model->settings.mouse_source = on ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value) {
    if (model) model->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

int launcher_model_toggle_mouse_invert_x(LauncherModel* model) {
    if (!model) return 0;
    // The assignment's value is returned, so the caller gets the new state.
    return model->settings.mouse_invert_x = model->settings.mouse_invert_x ? 0 : 1;
}

int launcher_model_toggle_mouse_invert_y(LauncherModel* model) {
    if (!model) return 0;
    return model->settings.mouse_invert_y = model->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* model, int row, int value) {
    // Every negative value is stored as -1, so there is a single negative form to test for.
    if (model && row >= 0 && row <= 2) model->settings.mouse_bind[row] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value) {
    if (model && model->offer_motion) model->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta) {
    if (!model) return;
    int32_t& pct = model->settings.deadzone_pct[player_index(player)];
    // Steps past an end stop there: 95 with a delta of 10 gives 100.
    pct = std::clamp(pct + delta, 0, 100);
}

void launcher_model_set_deadzone(LauncherModel* model, int player, int percent) {
    if (model) model->settings.deadzone_pct[player_index(player)] = std::clamp(percent, 0, 100);
}

namespace {

// Where bindings are edited in the launcher, both switches go into the settings as 1 or -1, so an
// explicit off differs from 0. Otherwise launcher_binds_set_zapper takes them. Both are passed on
// even when one was toggled, so the model's two fields must be current before the call.
void store_zapper(LauncherModel* m) {
    if (m->offer_bind_editing) {
        m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
        m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
    } else {
        launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
    }
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* model) {
    if (!model || !model->offer_zapper) return;
    model->zapper_mouse = !model->zapper_mouse;
    store_zapper(model);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* model) {
    if (!model || !model->offer_zapper) return;
    model->zapper_crosshair = !model->zapper_crosshair;
    store_zapper(model);
}

void launcher_model_reset_player_bindings(LauncherModel* model, int player) {
    // Without loaded defaults the copy would overwrite the player's bindings with values nobody
    // supplied, so nothing changes.
    if (!model || !model->offer_bind_editing || !model->has_defaults) return;
    const int p = player_index(player);
    std::copy_n(model->defaults.key_binding[p], 24, model->settings.key_binding[p]);
    std::copy_n(model->defaults.pad_binding[p], 24, model->settings.pad_binding[p]);
}

// Covers all 16 assist slots for keyboard and pad at once; unlike the player reset, it does not
// depend on offer_bind_editing.
void launcher_model_reset_assist_bindings(LauncherModel* model) {
    if (!model) return;
    std::copy_n(model->assist_key_defaults, 16, model->settings.assist_key);
    std::copy_n(model->assist_pad_defaults, 16, model->settings.assist_pad);
}
