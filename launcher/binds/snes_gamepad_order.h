// The SNES gamepad side of the bindings in config.ini: per player, the gamepad button name that
// drives each of the 12 SNES controls, under [GamepadMap] "Controls" / "ControlsP2".."ControlsP8".
#pragma once

struct LauncherModel;

constexpr int kSnesControls = 12;
using SnesOrder = char[kSnesControls][48];

// Player index 0..7; positions where the file says nothing keep their defaults.
void snes_gamepad_read_config_order(int player_index, SnesOrder order);
void snes_gamepad_write_config_order(int player_index, const SnesOrder order);
void snes_gamepad_reset_player(int player_index);
// Row 0..11 of the controller page; type 0 clear, 1 button code, 2 trigger axis (4 or 5, direction > 0).
void snes_gamepad_set_button(LauncherModel* model, int player_index, int row, int type, int code, int direction);
// The short label of a stored button name (at most 31 bytes).
void snes_gamepad_label(const char* name, char out[32]);
// The order position of controller-page row 0..11.
extern const int kSnesUiToGamepadConfig[kSnesControls];
