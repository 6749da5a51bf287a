// PS1 keyboard profiles: one player's keyboard layout saved under a name, as a file in a folder
// per user shared by every game. "Default" is built in and not a file.
#pragma once
#include <cstddef>

struct LauncherModel;

enum KbpStatus {
    KBP_OK = 0,
    KBP_BAD_NAME = 1,
    KBP_RESERVED_NAME = 2,
    KBP_EXISTS = 3,
    KBP_NOT_FOUND = 4,
    KBP_NOT_A_PROFILE = 5,
    KBP_FAILED = 6,
};

// KESTRIVEL_KEYBOARD_PROFILES_DIR, else $XDG_CONFIG_HOME/kestrivel/keyboard-profiles, else
// $HOME/.config/kestrivel/keyboard-profiles; 1 when a folder fits in out.
int dui_psx_kb_profiles_dir(char* out, size_t capacity);
// 0 usable, 1 bad (characters, length, device names such as "con" or "COM9"), 2 "Default".
int dui_psx_kb_profile_check_name(const char* name);
// Record 0 is "Default", then the folder's profiles in case-blind order; returns the count.
int dui_psx_kb_profiles_list(const char* folder, char (*out)[33], int capacity);
// Players 0..4 of the keyboard store; keybinds is the store's file. Results are KbpStatus codes.
int dui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds, int player, int overwrite);
int dui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds, int player);
int dui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name);
int dui_psx_kb_profile_delete(const char* folder, const char* name);
// The profile the player's keys equal ("Default" first); 0 and out empty when none.
int dui_psx_kb_profile_in_use(const char* folder, const char* keybinds, int player, char* out, size_t capacity);

// The launcher's entry points: players 1..8, the PS1 profile only (else KBP_FAILED / 0).
const char* launcher_binds_psx_kb_profiles_dir();
int launcher_binds_psx_kb_profile_list(const LauncherModel* model, char (*out)[33], int capacity);
int launcher_binds_psx_kb_profile_in_use(const LauncherModel* model, int player, char* out, size_t capacity);
int launcher_binds_psx_kb_profile_save_as(const LauncherModel* model, int player, const char* name, int overwrite);
int launcher_binds_psx_kb_profile_load(LauncherModel* model, int player, const char* name);
int launcher_binds_psx_kb_profile_rename(const LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_psx_kb_profile_delete(const LauncherModel* model, const char* name);
// Loads a player's keys from any keybinds.ini-style file; 1 when they were replaced.
int launcher_binds_load_psx_keyboard(LauncherModel* model, int player, const char* path);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
