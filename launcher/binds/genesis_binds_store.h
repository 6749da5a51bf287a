// The Genesis bindings in the runtime's settings.ini: per player 1..4 a section "[input.pN]" with a
// key and a gamepad binding for each of the 12 controls.
#pragma once

constexpr int kGenPlayers = 4;
constexpr int kGenControls = 12;

void dui_genesis_binds_init(const char* path);
int dui_genesis_binds_get_key(const char* path, int player, int control);
// kind 0 none, 1 button, 2 axis (direction -1 or +1); each output may be null.
void dui_genesis_binds_get_pad(const char* path, int player, int control, int* kind, int* index, int* direction);
// Each change rewrites only the player's lines of the file.
void dui_genesis_binds_set_key(const char* path, int player, int control, int code);
void dui_genesis_binds_set_pad(const char* path, int player, int control, int type, int code, int direction);
void dui_genesis_binds_reset(const char* path, int player);
void genesis_pad_label(int kind, int index, int direction, char out[32]);
