// The launcher's bind stores: the key and pad bindings of the profile and their display texts.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;

// Remembers both paths (held, not copied: they must outlive the window), opens the profile's
// stores and fills the labels; null paths use the default file names in the working folder.
void launcher_binds_load(LauncherModel* model, const char* config_ini_path, const char* keybinds_path);
// Refills the labels of every player from the stores.
void launcher_binds_refresh(LauncherModel* model);
// The PS1 profile's input.ini: beside the keybinds file.
const char* launcher_binds_psx_pad_path();

// Sets "key = value" in section of an ini file in place: a commented-out line of the key is taken
// back into use, a missing key or section is added; the file is rewritten with LF line ends.
// An existing file that cannot be read is left alone.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
// NES only: the 12 camera key labels from the camera store, one binding, and the defaults.
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_set_camera(LauncherModel* model, int control, int code);
void launcher_binds_reset_camera(LauncherModel* model);
// NES zapper switches: "mouse" and "crosshair" ("true"/"false") under [zapper] of the keybinds file.
void launcher_binds_set_zapper(bool mouse, bool crosshair);
// PS1 only: writes assist slot 0..3's key under its KeyMap key in config.ini and records the code.
void launcher_binds_set_assist_key(LauncherModel* model, int slot, int scancode);

// Hotkeys (27, each up to four key chords such as "Ctrl+L", kept under [KeyMap] in config.ini).
// Loads the defaults, then config.ini, into the hotkey texts and the assist-key codes.
void reload_hotkey_display(LauncherModel* model);
// Splits the hotkey's text into out; returns the number of chords, 0..4.
int launcher_binds_hotkey_slots(const LauncherModel* model, int hotkey, char out[4][64]);
// Sets (keycode non-zero) or clears one chord from a platform keycode and modifier mask and writes the list.
void launcher_binds_set_hotkey_slot(LauncherModel* model, int hotkey, int slot, int keycode, int modifiers);
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, int keycode, int modifiers);
// 1 when both chords name the same known key with the same modifiers.
int launcher_binds_hotkeys_equal(const char* a, const char* b);
// Writes the defaults of the hotkeys whose bit is set and reloads.
void launcher_binds_reset_hotkeys(LauncherModel* model, uint32_t mask);
// The config.ini the hotkeys and assist keys live in ("config.ini" when none was given).
const char* launcher_binds_config_path();
// The profile's keybinds.ini ("keybinds.ini" when none was given).
const char* launcher_binds_keybinds_path();
// Whether the model's system profile is the PS1's.
bool launcher_binds_is_psx(const LauncherModel* model);

// Bind edits for player 1..8 and a button row of the profile's controller page; edits outside the
// profile's ranges are ignored. Key codes: scancodes, 513..517 mouse buttons, 0 unbound. Pad
// edits: type 0 clear, 1 gamepad button, 2 axis with direction -1 or +1.
void launcher_binds_set_button(LauncherModel* model, int player, int button, int code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int code);
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int type, int code, int direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int player, int button, int slot, int type, int code,
                                        int direction);
// N64 only: one input.cfg binding of control 0..17 (kind 1 a key; other kinds go to the
// controller set when the player is on a gamepad).
void launcher_binds_set_field(LauncherModel* model, int player, int control, int slot, int kind, int value);
// Resets the player's pad mapping when a pad is chosen, else the player's keys.
void launcher_binds_reset_player(LauncherModel* model, int player);

struct LauncherPad;
// PS1 pad sources. Every frame of the window loop after the input poll: attaches connected pads
// to the gamepad players by their chosen pad model (GUID); input.ini is written only when a
// matched pad's reported name changes.
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherPad* pads, int count);
// At Play: writes every gamepad player's pad record (name, custom flag, deadzone) into input.ini.
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherPad* pads, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size);
int launcher_binds_psx_name_is_custom(const char* guid);
// N64: the runners' input.cfg ("input.cfg" without a keybinds path) and the pad-model records
// beside it: "Save Profile", "Rename Gamepad" and "Delete Gamepad" of player 1..8.
const char* launcher_binds_n64_path();
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);
// SNES pad-model profiles in config.ini's "Controller.<guid>" sections. snes_profile_get: 1 when
// the section has a non-empty value for key (copied into out). The hydration runs every frame
// after the input poll: gamepad players get their pads and their profiles' names.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPad* pads, int count);
// Refills one player's (1..8) labels from the stores.
void reload_player_display(LauncherModel* model, int player);
