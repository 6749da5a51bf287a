// The Controller view's device cards: player 1's keyboard mouse, the gamepad's motion sensor and
// the NES Zapper.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void cfg_card_mouse(LauncherModel* model, const LauncherTheme& theme, int player);
void cfg_card_motion(LauncherModel* model, const LauncherTheme& theme, int player);
void cfg_card_zapper(LauncherModel* model, const LauncherTheme& theme, int player);
// Player 1's 3D camera keys, while an enabled mod feature carries camera controls.
bool enabled_camera_controls(const LauncherModel* model);
void cfg_card_camera(LauncherModel* model, const LauncherTheme& theme, int player);
// The player's port's controller pak (kind and Transfer Pak); returns the title's pak port count.
int cfg_card_pak(LauncherModel* model, const LauncherTheme& theme, int player);
// Whether each card shows for the player.
bool mouse_card_shown(const LauncherModel* model, int player);
bool motion_card_shown(const LauncherModel* model, int player);
// The gyro meter's output for a sensor rate (rad/s) at a sensitivity: -128 per rad/s, +-1536 at most.
float gyro_meter_output(float rate, float sensitivity);
