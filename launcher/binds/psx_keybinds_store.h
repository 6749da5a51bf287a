// The PS1 keyboard bind store: a primary and an alternate key per input for five players, mirrored
// in keybinds.ini, the file the game runtime reads at start. Codes are SDL scancodes (1..511),
// mouse buttons 513..517, 0 = unbound. Every operation initialises the store from path once;
// mutating operations rewrite the whole file.
#pragma once
#include <cstdint>

constexpr int kPsxKbPlayers = 5;
constexpr int kPsxKbInputs = 24;

// Always re-reads path: a file with no line only the PS1 layout has is replaced by the defaults.
void dui_psx_binds_init(const char* path);
int32_t dui_psx_binds_get(const char* path, int player, int input);
void dui_psx_binds_set(const char* path, int player, int input, int32_t code);
int32_t dui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void dui_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
void dui_psx_binds_save(const char* path);
void dui_psx_binds_reset(const char* path, int player);
int dui_psx_binds_is_default(const char* path, int player);
int dui_psx_binds_load_profile(const char* path, int player, const char* profile_path);
int dui_psx_binds_save_profile(const char* path, int player, const char* profile_path);
int dui_psx_binds_matches_profile(const char* path, int player, const char* profile_path);
// The ini name of an input ("up", "cross", ...); null out of range.
const char* dui_psx_binds_input_name(int input);
// The fallback key names of the file: whole lower-cased match, else 0.
int32_t psx_kb_name_to_scancode(const char* name);
