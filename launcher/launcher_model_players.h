// Who plays with what: player ports and tabs, input sources, pad modes, mouse pairing, mouse and
// motion options, and the captures through which the controller page records bindings. Model
// operations, UI thread only; player indexes are limited to 0..7.
#pragma once

struct LauncherModel;

// Ports the controller page shows, 1..8 (1 without a model).
int launcher_model_visible_player_count(const LauncherModel* model);
// Player tabs: 0 when the host hides them or the profile is not tabbed, and for a single-player
// title without a paired mouse.
int launcher_model_player_tabs(const LauncherModel* model);
int launcher_model_player_tab(const LauncherModel* model);
void launcher_model_set_player_tab(LauncherModel* model, int tab);
// Room size for a netplay room, 2..8.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);

// The multitap (PS1 titles with more than two players) and its analog switch.
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);

// Pad modes: 1 analog or Auto, 2 D-Pad, 3 NeGcon on PS1.
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_negcon_mode_available(const LauncherModel* model);
int launcher_model_active_button_count(const LauncherModel* model, int player);
const char* launcher_model_analog_note(const LauncherModel* model);

// Sources: 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse, 4 GunCon.
int launcher_model_source_is_pointer(int source);
int launcher_model_mouse_source_available(const LauncherModel* model);
int launcher_model_guncon_source_available(const LauncherModel* model);
// A gamepad (2) also takes its joystick id, display name ("Gamepad" for null) and GUID text.
void launcher_model_set_source(LauncherModel* model, int player, int source, int joystick_id, const char* name,
                               const char* guid);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
// Player 1's source from the dashboard, with the mouse pairing of single-player PS1 titles.
void launcher_model_set_primary_source(LauncherModel* model, int source, int joystick_id, const char* name,
                                       const char* guid);
const char* launcher_model_player_src_label(const LauncherModel* model, int player);

// Mouse pairing (PS1 profile, PS1 mouse offered, one player).
int launcher_model_mouse_pair_available(const LauncherModel* model);
int launcher_model_mouse_pair_port(const LauncherModel* model);
int launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int port);

// Mouse, motion, deadzone, zapper.
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
int launcher_model_toggle_mouse_invert_x(LauncherModel* model);
int launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int row, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel* model, int player, int percent);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// Resets to the title's defaults.
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// Captures. The begin calls return 1 when armed, else the button limit (the profile's button
// count, at most 24; 12 without a profile) and change nothing.
int launcher_model_begin_capture(LauncherModel* model, int button);
int launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
int launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_assist_capture(LauncherModel* model, int slot, int pad);
// Store the captured key or pad code; the capture stays armed until the caller ends it.
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int slot, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
// "Map All Bindings" (PS1 only): 24 captures in the PS1 binding order; the caller advances after
// each captured binding.
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
