// Keyboard and mouse-button bindings for five player slots and the GunCon, kept in
// keybinds.ini. Control codes: SDL scancodes 1..511, mouse buttons 513..517, 0 unbound.
// Players are numbered 1..5. Emulation thread only.
#pragma once

#include <cstdint>
#include <string>

constexpr int kKeybindPlayers = 5;
constexpr int kKeybindRows = 24;
constexpr int kGunconSlots = 5;

void psx_keybinds_init(const char* anchor);
void psx_keybinds_save();
const int32_t (*psx_keybinds_get())[kKeybindRows];
uint32_t psx_keybinds_pad_word(const uint8_t* keys, int player);
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t s[4]);
bool psx_keybinds_dpad_active(const uint8_t* keys, int player);
bool psx_keybinds_guncon_held(const uint8_t* keys, int slot);
const uint8_t* psx_keybinds_host_keys(const uint8_t* keys, uint8_t* out);
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
bool psx_keybinds_control_suppressed(int player, int code);
int psx_keybinds_set_session_player(int player, const int32_t* codes);
void psx_keybinds_clear_session_players();
int psx_keybinds_button_count();
const char* psx_keybinds_button_name(int row);
const char* psx_keybinds_button_label(int row);
int32_t psx_keybinds_get_button(int player, int row);
int32_t psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button(int player, int row, int32_t code);
void psx_keybinds_set_button_alt(int player, int row, int32_t code);
void psx_keybinds_reset_player(int player);
int32_t psx_keybinds_guncon_get(int slot, bool alternate);
const char* psx_keybinds_guncon_name(int slot);

// The keybinds.ini path an anchor names (a folder, a file beside which it lives, or nothing).
const char* derive_ini_path(const char* anchor);
// Reads a key name as the file does; 0 for unknown names.
int32_t keybinds_code_from_name(const char* name);
