/*
 * Connects the launcher's binding pages to the stores of each console. launcher_binds_load keeps
 * the two paths, opens the store that fits the model's profile and fills the model's label cells;
 * the set and reset calls then change the store and renew the labels they affect. Each call picks
 * its console by profile id, with the generic keyboard store serving consoles that have none of
 * their own. Players are numbered from 1 here and in the generic store, but from 0 in the model's
 * arrays and the per-console stores, hence the many player - 1. Load must come first, since the
 * paths and stores depend on it.
 */
#include "launcher/launcher_binds.h"

#include <SDL.h>

#include <cstring>
#include <string>

#include "launcher/binds/gb_binds_store.h"
#include "launcher/binds/generic_keybinds_store.h"
#include "launcher/binds/genesis_binds_store.h"
#include "launcher/binds/n64_binds_store.h"
#include "launcher/binds/n64_pad_binds.h"
#include "launcher/binds/nes_binds_store.h"
#include "launcher/binds/pad_binds_store.h"
#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/binds/snes_gamepad_order.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

namespace {

// Both paths are borrowed from the caller of launcher_binds_load, not copied, so the strings must
// stay alive as long as bindings are read or changed.
const char* g_launcher_keybinds_path = nullptr;
const char* g_launcher_config_path = nullptr;
char s_psx_pad_path[1024];

const char* keybinds_path() { return launcher_binds_keybinds_path(); }

bool is_psx(const LauncherModel* model) { return launcher_binds_is_psx(model); }

// The cell must hold 32 bytes: longer text is cut to 31 and the terminator is added here, because
// std::string::copy writes none.
void set_label(char* cell, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), 31);
    text.copy(cell, n);
    cell[n] = '\0';
}

std::string key_label(int32_t code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    // Mouse codes lie above the scancode range, so they must be tested before the check below,
    // which would call them unbound. 515 gives kMouse[2], "Mouse3".
    if (code >= 513 && code <= 517) return kMouse[code - 513];
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "(unbound)";
    const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return n && n[0] ? n : "(unbound)";
}

bool profile_is(const LauncherModel* model, const char* id) {
    return model && model->profile && model->profile->id && std::strcmp(model->profile->id, id) == 0;
}

bool is_n64(const LauncherModel* model) { return profile_is(model, "n64"); }
bool is_snes(const LauncherModel* model) { return profile_is(model, "snes"); }
bool is_nes(const LauncherModel* model) { return profile_is(model, "nes"); }
bool is_genesis(const LauncherModel* model) { return profile_is(model, "genesis"); }
bool is_gb(const LauncherModel* model) { return profile_is(model, "gb") || profile_is(model, "gbc"); }
// A NES title whose bindings and zapper options live in the launcher settings (the model edits them
// there) never opens keybinds.ini; only the other NES titles use the NES store.
bool nes_in_settings(const LauncherModel* model) { return is_nes(model) && model->offer_bind_editing; }
bool nes_store(const LauncherModel* model) { return is_nes(model) && !model->offer_bind_editing; }

// The consoles with a keyboard store of their own (the others share the generic one).
bool own_store_console(const LauncherModel* model) {
    return is_n64(model) || is_nes(model) || is_genesis(model) || is_gb(model);
}

// The host passes one keybinds path whatever the console; only the fallback name differs between
// the stores.
const char* kb_path_or(const char* fallback) {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : fallback;
}
const char* genesis_path() { return kb_path_or("settings.ini"); }
const char* gb_path() { return kb_path_or("runtime_prefs.ini"); }
const char* nes_path() { return kb_path_or("keybinds.ini"); }

// The N64 runners' input.cfg: the keybinds path, "input.cfg" without one.
const char* n64_path() { return kb_path_or("input.cfg"); }

char s_n64_pad_path[1024];
// The result points into a static buffer that is filled again on each call, so it follows a change
// of the keybinds path and must not be kept across one.
const char* n64_pad_path() {
    dui_n64_pad_binds_path(n64_path(), s_n64_pad_path, sizeof s_n64_pad_path);
    return s_n64_pad_path;
}

void reload_n64_player(LauncherModel* model, int p) {
    for (int b = 0; b < kN64Inputs; ++b) {
        int kind = 0, value = -1;
        // Keyboard bindings are read from device 0 for whichever player is asked for, so all
        // players show the same keys; only the pad labels depend on the player, through the pad's
        // guid.
        dui_n64_binds_get(n64_path(), 0, b, 0, &kind, &value);
        dui_n64_binds_label(kind, value, model->key_label[p - 1][b], sizeof model->key_label[p - 1][b]);
        dui_n64_pad_binds_source(n64_pad_path(), model->pad_guid[p - 1], b, model->pad_label[p - 1][b],
                                 sizeof model->pad_label[p - 1][b]);
    }
}

void reload_own_store_player(LauncherModel* model, int p) {
    const int i = p - 1;
    if (is_n64(model)) {
        reload_n64_player(model, p);
    } else if (is_nes(model)) {
        // launcher_binds_refresh asks for players 1 to 8 on every console, so each branch has to
        // stop at the size of its own store. For a title with its bindings in the settings the
        // labels are left alone.
        if (i >= kNesPlayers || nes_in_settings(model)) return;
        for (int b = 0; b < kNesControls; ++b)
            set_label(model->key_label[i][b], key_label(dui_nes_binds_get(nes_path(), i, b)));
    } else if (is_genesis(model)) {
        if (i >= kGenPlayers) return;
        for (int b = 0; b < kGenControls; ++b) {
            set_label(model->key_label[i][b], key_label(dui_genesis_binds_get_key(genesis_path(), i, b)));
            int kind = 0, index = 0, direction = 0;
            dui_genesis_binds_get_pad(genesis_path(), i, b, &kind, &index, &direction);
            genesis_pad_label(kind, index, direction, model->pad_label[i][b]);
        }
    } else if (is_gb(model) && p == 1) {
        // The Game Boy has one player with two keys per action: slot 0 goes to the main label,
        // slot 1 to the alternative one.
        for (int b = 0; b < kGbActions; ++b) {
            set_label(model->key_label[0][b], key_label(dui_gb_binds_get_slot(gb_path(), b, 0)));
            set_label(model->alt_key_label[0][b], key_label(dui_gb_binds_get_slot(gb_path(), b, 1)));
        }
    }
}

// The config lists the buttons in another order than the page's rows, so kSnesUiToGamepadConfig
// gives the position in order for each row. An empty name there means no binding.
void reload_snes_pad_labels(LauncherModel* model, int p) {
    SnesOrder order;
    snes_gamepad_read_config_order(p - 1, order);
    for (int r = 0; r < kSnesControls; ++r) {
        const char* name = order[kSnesUiToGamepadConfig[r]];
        if (name[0])
            snes_gamepad_label(name, model->pad_label[p - 1][r]);
        else
            std::snprintf(model->pad_label[p - 1][r], 32, "%s", "(unbound)");
    }
}

// Generic keyboard rows: the button ids shown on rows 0..11 (gba: rows 0..9).
constexpr int kGenericRows[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Leaves out ids 2 and 3, so row 6 is button 4 here but button 2 in kGenericRows. Reading and
// setting must pick the same table, or a key would land on another button than the one shown.
constexpr int kGbaRows[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

bool is_gba(const LauncherModel* model) {
    return model && model->profile && model->profile->id && std::strcmp(model->profile->id, "gba") == 0;
}

}  // namespace

// Copies one player's bindings from the store into the model's labels. Players outside 1..8 and a
// null model are ignored, which lets callers pass them on unchecked.
void reload_player_display(LauncherModel* model, int p) {
    if (!model || p < 1 || p > 8) return;
    if (own_store_console(model)) {
        reload_own_store_player(model, p);
        return;
    }
    if (!is_psx(model)) {
        // The model's label cells are indexed by row, the generic store by button id; rows
        // translates from one to the other.
        const int* rows = is_gba(model) ? kGbaRows : kGenericRows;
        const int count = is_gba(model) ? 10 : 12;
        for (int r = 0; r < count; ++r)
            set_label(model->key_label[p - 1][r], key_label(dravikui_keybinds_get_button(p, rows[r])));
        if (is_gba(model) && p == 1) {
            // Player 1's pad: controls 0..9 are the first slot, 10..19 the second.
            for (int r = 0; r < 10; ++r) {
                dui_pad_binds_label(&kDuiGbaPadSpec, launcher_binds_psx_pad_path(), model->pad_guid[0], r,
                                    model->pad_label[0][r], sizeof model->pad_label[0][r]);
                dui_pad_binds_label(&kDuiGbaPadSpec, launcher_binds_psx_pad_path(), model->pad_guid[0], r + 10,
                                    model->alt_pad_label[0][r], sizeof model->alt_pad_label[0][r]);
            }
        }
        // SNES keys come from the generic store above, but its pad bindings live in the gamepad
        // config and are read apart.
        if (is_snes(model)) reload_snes_pad_labels(model, p);
        return;
    }
    const int i = p - 1;
    // Each PSX input has two key slots and one pad binding, the latter looked up by the guid of
    // the player's pad.
    for (int b = 0; b < kPsxKbInputs; ++b) {
        set_label(model->key_label[i][b], key_label(dui_psx_binds_get_slot(keybinds_path(), i, b, 0)));
        set_label(model->alt_key_label[i][b], key_label(dui_psx_binds_get_slot(keybinds_path(), i, b, 1)));
        dui_psx_pad_binds_label(launcher_binds_psx_pad_path(), model->pad_guid[i], b, model->pad_label[i][b],
                                sizeof model->pad_label[i][b]);
    }
}

const char* launcher_binds_n64_path() { return n64_path(); }

void launcher_binds_refresh_camera(LauncherModel* model) {
    if (!nes_store(model)) return;
    for (int c = 0; c < kNesCameraControls; ++c)
        set_label(model->camera_key_label[c], key_label(dui_nes_camera_bind_get(nes_path(), c)));
}

// Changes one camera key and its label without reading the store back. As in the other camera
// calls, a model that does not use the NES store is left alone.
void launcher_binds_set_camera(LauncherModel* model, int control, int code) {
    if (!nes_store(model) || control < 0 || control >= kNesCameraControls) return;
    dui_nes_camera_bind_set(nes_path(), control, code);
    set_label(model->camera_key_label[control], key_label(code));
}

void launcher_binds_reset_camera(LauncherModel* model) {
    if (!nes_store(model)) return;
    dui_nes_camera_bind_reset(nes_path());
    launcher_binds_refresh_camera(model);
}

const char* launcher_binds_keybinds_path() {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : "keybinds.ini";
}

bool launcher_binds_is_psx(const LauncherModel* model) {
    return model && model->profile && model->profile->id && std::strcmp(model->profile->id, "psx") == 0;
}

// PSX and GBA pad bindings both live in this input.ini, a sibling of the keybinds file. The path
// is built anew on each call in one static buffer, so the pointer's text changes with the keybinds
// path.
const char* launcher_binds_psx_pad_path() {
    dui_pad_binds_sibling_path(keybinds_path(), "input.ini", s_psx_pad_path, sizeof s_psx_pad_path);
    return s_psx_pad_path;
}

const char* launcher_binds_config_path() {
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}

void launcher_binds_set_assist_key(LauncherModel* model, int slot, int scancode) {
    static const char* const kAssistKey[4] = {"Rewind", "SaveStateMenu", "Turbo", "TurboToggle"};
    // assist_count can be lower than 4, so a slot is checked against the table and the model.
    if (!is_psx(model) || slot < 0 || slot >= 4 || slot >= model->assist_count) return;
    // The file stores the key's SDL name, not its number. A code outside the scancode range, or a
    // key SDL has no name for, is written as "None", while the model keeps the code as passed.
    const char* name = scancode > 0 && scancode < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(scancode)) : "";
    launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kAssistKey[slot], name && name[0] ? name : "None");
    model->settings.assist_key[slot] = scancode;
}

void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* kb_path) {
    // The paths come first because n64_path, genesis_path and the other path helpers used below
    // read them.
    g_launcher_config_path = config_ini_path;
    g_launcher_keybinds_path = kb_path;
    if (is_n64(model)) {
        dui_n64_binds_init(n64_path());
        // Must be tested before is_nes, which is true for these titles as well and would open
        // keybinds.ini.
        dui_n64_pad_binds_init(n64_pad_path());
    } else if (nes_in_settings(model)) {
        // Zero counts as on here; only a negative setting turns the option off.
        model->zapper_mouse = model->settings.zapper_mouse >= 0;
        model->zapper_crosshair = model->settings.zapper_crosshair >= 0;
    } else if (is_nes(model)) {
        dui_nes_binds_init(nes_path());
        int mouse = 1, crosshair = 1;
        dui_nes_zapper_get(nes_path(), &mouse, &crosshair);
        model->zapper_mouse = mouse != 0;
        model->zapper_crosshair = crosshair != 0;
        launcher_binds_refresh_camera(model);
    } else if (is_genesis(model)) {
        dui_genesis_binds_init(genesis_path());
    } else if (is_gb(model)) {
        dui_gb_binds_init(gb_path());
    }
    // A null model passes every profile test as false and ends here too: the generic store is
    // still opened, but there are no labels to fill.
    if (!is_psx(model)) {
        // Without a settings path the generic store uses plain "keybinds.ini", whatever kb_path
        // holds.
        if (!own_store_console(model)) dravikui_keybinds_init(nullptr);
        if (model) {
            launcher_binds_refresh(model);
            reload_hotkey_display(model);
        }
        return;
    }
    dui_psx_binds_init(keybinds_path());
    dui_psx_pad_binds_init(launcher_binds_psx_pad_path());
    launcher_binds_hydrate_psx_pad_names(model);
    // Labels are read from the stores, so this has to follow their init calls.
    launcher_binds_refresh(model);
    reload_hotkey_display(model);
}

void launcher_binds_refresh(LauncherModel* model) {
    for (int p = 1; p <= 8; ++p) reload_player_display(model, p);
}

// Binds a key to a row of the page. The consoles are tried in turn and each branch returns; PSX
// falls through to the last line, where launcher_binds_set_button_slot does the range checks.
void launcher_binds_set_button(LauncherModel* model, int player, int button, int code) {
    if (is_n64(model)) {
        if (player < 1 || player > 8 || button < 0 || button >= kN64Inputs) return;
        dui_n64_binds_set(n64_path(), 0, button, 0, 1, code);
        // All players share the keyboard device, so one change alters the labels of all eight.
        launcher_binds_refresh(model);
        return;
    }
    if (is_gb(model)) {
        launcher_binds_set_button_slot(model, player, button, 0, code);
        return;
    }
    if (nes_in_settings(model)) return;
    if (is_nes(model) || is_genesis(model)) {
        // Genesis editing stops at player 2, although its store and the label refresh cover four.
        const int players = is_nes(model) ? 8 : 2, buttons = is_nes(model) ? kNesControls : kGenControls;
        if (player < 1 || player > players || button < 0 || button >= buttons) return;
        if (is_nes(model))
            dui_nes_binds_set(nes_path(), player - 1, button, code);
        else
            dui_genesis_binds_set_key(genesis_path(), player - 1, button, code);
        // The label is made from the code just set, which saves reading the store again.
        set_label(model->key_label[player - 1][button], key_label(code));
        return;
    }
    if (model && !is_psx(model) && !own_store_console(model) && player >= 1 && player <= 8) {
        const int count = is_gba(model) ? 10 : 12;
        if (button < 0 || button >= count) return;
        // button is a row of the page and must be translated: row 4 is button id 0 in both tables,
        // row 0 is id 8.
        dravikui_keybinds_set_button(player, (is_gba(model) ? kGbaRows : kGenericRows)[button], code);
        // The generic store has a save call of its own, unlike the Genesis store, whose setters
        // write the file themselves.
        dravikui_keybinds_save();
        set_label(model->key_label[player - 1][button], key_label(code));
        return;
    }
    launcher_binds_set_button_slot(model, player, button, 0, code);
}

void launcher_binds_set_field(LauncherModel* model, int player, int control, int slot, int kind, int value) {
    if (!is_n64(model) || player < 1 || player > 8 || control < 0 || control >= kN64Inputs) return;
    // Kind 1 goes to device 0, the keyboard, whatever the player uses. Other kinds go to device 1
    // if the player's source is 2, otherwise to device 0: kind 3 with source 2 is stored under
    // device 1.
    const int device = kind == 1 ? 0 : model->settings.player_source[player - 1] == 2 ? 1 : 0;
    dui_n64_binds_set(n64_path(), device, control, slot, kind, value);
    launcher_binds_refresh(model);
}

// Sets one of several keys of a control, which only Game Boy and PSX have here; for other consoles
// the call does nothing.
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code) {
    if (is_gb(model)) {
        if (player != 1 || button < 0 || button >= kGbActions) return;
        dui_gb_binds_set_slot(gb_path(), button, slot, code);
        reload_player_display(model, 1);
        return;
    }
    if (!is_psx(model) || player < 1 || player > 8 || button < 0 || button >= kPsxKbInputs) return;
    dui_psx_binds_set_slot(keybinds_path(), player - 1, button, slot, code);
    reload_player_display(model, player);
}

// Binds a pad button or axis. GBA goes to launcher_binds_set_pad_button_slot, which sends slot 0
// of other consoles back here; the two cannot call each other endlessly because the slot version
// deals with GBA itself.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int type, int code, int direction) {
    if (is_gba(model)) {
        launcher_binds_set_pad_button_slot(model, player, button, 0, type, code, direction);
        return;
    }
    if (is_snes(model)) {
        if (player >= 1 && player <= 8) snes_gamepad_set_button(model, player - 1, button, type, code, direction);
        return;
    }
    if (is_genesis(model)) {
        if (player < 1 || player > 2 || button < 0 || button >= kGenControls) return;
        dui_genesis_binds_set_pad(genesis_path(), player - 1, button, type, code, direction);
        int kind = 0, index = 0, dir = 0;
        // Read back rather than labelled from the arguments, because the store changes the
        // direction: an axis passed with 0 comes back as +1.
        dui_genesis_binds_get_pad(genesis_path(), player - 1, button, &kind, &index, &dir);
        genesis_pad_label(kind, index, dir, model->pad_label[player - 1][button]);
        return;
    }
    if (is_n64(model)) {
        if (player < 1 || player > 8 || button < 0 || button >= kN64Inputs) return;
        char* guid = model->pad_guid[player - 1];
        // N64 pad bindings are filed under the pad's guid, so without one there is nothing to
        // store them under.
        if (!guid[0]) return;
        dui_n64_pad_binds_set(n64_pad_path(), guid, button, type, code, direction);
        dui_n64_pad_binds_remember(n64_pad_path(), guid, model->pad_display_name[player - 1], -1);
        // Translates to the kinds of input.cfg: a button becomes 2, a positive axis 3, a negative
        // axis 4, anything else 0 with value -1. Axis 5 with direction -1 is stored as kind 4,
        // value 5. The binding thus goes to two files, by guid in the pad file and under device 1
        // in input.cfg.
        const int kind = type == 1 ? 2 : type == 2 ? (direction < 0 ? 4 : 3) : 0;
        dui_n64_binds_set(n64_path(), 1, button, 0, kind, kind ? code : -1);
        dui_n64_pad_binds_source(n64_pad_path(), guid, button, model->pad_label[player - 1][button],
                                 sizeof model->pad_label[player - 1][button]);
        return;
    }
    if (!is_psx(model) || player < 1 || player > 8 || button < 0 || button >= kPsxKbInputs) return;
    const char* guid = model->pad_guid[player - 1];
    // As on the N64, a player without a pad guid cannot bind a pad button.
    if (!guid[0]) return;
    dui_psx_pad_binds_set(launcher_binds_psx_pad_path(), guid, button, type, code, direction);
    dui_psx_pad_binds_remember(launcher_binds_psx_pad_path(), guid, model->pad_display_name[player - 1], -1);
    dui_psx_pad_binds_label(launcher_binds_psx_pad_path(), guid, button, model->pad_label[player - 1][button],
                            sizeof model->pad_label[player - 1][button]);
}

void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int button, int slot, int type, int code,
                                        int direction) {
    if (slot < 0 || slot > 1) return;
    if (is_gba(model)) {
        // The GBA pad has two slots, stored as controls b and b + 10; only player 1 binds one.
        if (player != 1 || button < 0 || button >= 10 || !model->pad_guid[0][0]) return;
        const char* path = launcher_binds_psx_pad_path();
        // Slot 1 of button 3 becomes control 13, which reload_player_display reads back as r + 10
        // into the alternative label of row 3.
        dui_pad_binds_set(&kDuiGbaPadSpec, path, model->pad_guid[0], button + 10 * slot, type, code, direction);
        dui_pad_binds_remember(&kDuiGbaPadSpec, path, model->pad_guid[0], model->pad_display_name[0], -1);
        launcher_binds_refresh(model);
        return;
    }
    // Other consoles have a single pad slot, so slot 1 is ignored for them.
    if (slot == 0) launcher_binds_set_pad_button(model, player, button, type, code, direction);
}

// Puts back the defaults of the device the player uses, not of all devices. Which one that is
// depends on the console: N64 and GBA look at the player's source, PSX at whether a pad guid is
// present.
void launcher_binds_reset_player(LauncherModel* model, int player) {
    if (is_n64(model)) {
        if (player < 1 || player > 8) return;
        const char* guid = model->pad_guid[player - 1];
        // A pad reset has to clear both places that launcher_binds_set_pad_button writes: the
        // entry under the guid and device 1 of input.cfg. Source 2 without a guid falls back to
        // resetting the keyboard.
        if (model->settings.player_source[player - 1] == 2 && guid[0]) {
            dui_n64_pad_binds_reset(n64_pad_path(), guid);
            dui_n64_binds_reset_device(n64_path(), 1);
        } else {
            dui_n64_binds_reset_device(n64_path(), 0);
        }
        launcher_binds_refresh(model);
        return;
    }
    if (is_nes(model) || is_genesis(model) || is_gb(model)) {
        // nes_store rather than is_nes, so a title with its bindings in the settings reaches the
        // final return and its keybinds.ini stays closed.
        if (nes_store(model) && player >= 1 && player <= 8)
            dui_nes_binds_reset(nes_path(), player - 1);
        else if (is_genesis(model) && (player == 1 || player == 2))
            dui_genesis_binds_reset(genesis_path(), player - 1);
        else if (is_gb(model) && player == 1)
            dui_gb_binds_reset(gb_path());
        else
            return;
        reload_player_display(model, player);
        return;
    }
    // Player 1 on a pad resets only the pad. The return stands outside the guid check, so even
    // without a guid the keyboard bindings are not reset instead.
    if (is_gba(model) && player == 1 && model->settings.player_source[0] == 2) {
        if (model->pad_guid[0][0])
            dui_pad_binds_reset(&kDuiGbaPadSpec, launcher_binds_psx_pad_path(), model->pad_guid[0]);
        launcher_binds_refresh(model);
        return;
    }
    if (model && !is_psx(model) && !own_store_console(model) && player >= 1 && player <= 8) {
        dravikui_keybinds_reset_player(player);
        dravikui_keybinds_save();
        // SNES is the one console of this group whose pad bindings are reset together with the
        // keys.
        if (is_snes(model)) snes_gamepad_reset_player(player - 1);
        reload_player_display(model, player);
        return;
    }
    if (!is_psx(model) || player < 1 || player > 8) return;
    const char* guid = model->pad_guid[player - 1];
    // With a pad guid only that pad's bindings are reset and the keys stay; without one it is the
    // keys that are reset.
    if (guid[0])
        dui_psx_pad_binds_reset(launcher_binds_psx_pad_path(), guid);
    else
        dui_psx_binds_reset(keybinds_path(), player - 1);
    reload_player_display(model, player);
}
