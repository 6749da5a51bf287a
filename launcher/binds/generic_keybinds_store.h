// The generic keyboard store: one key per button of a SNES-style pad (16 buttons) for up to
// eight players, in keybinds.ini. The launcher uses it for console profiles without a keyboard
// store of their own. Players 1..8 (outside 2..8 means 1); buttons 0..15.
#pragma once
#include <cstdint>

constexpr int kGenericKbPlayers = 8;
constexpr int kGenericKbButtons = 16;

// The file is keybinds.ini beside settings_path (plain "keybinds.ini" without one); a missing
// file is written from the tables, an existing one read.
void dravikui_keybinds_init(const char* settings_path);
const int32_t (*dravikui_keybinds_get())[kGenericKbButtons];
int dravikui_keybinds_button_count();
const char* dravikui_keybinds_button_name(int button);
int32_t dravikui_keybinds_get_button(int player, int button);
void dravikui_keybinds_set_button(int player, int button, int32_t code);
void dravikui_keybinds_reset_player(int player);
void dravikui_keybinds_save();
// The 12-bit SNES controller word of the held buttons (keys: one byte per scancode).
uint16_t dravikui_keybinds_read_player(const uint8_t* keys, int player);
