// What host audio output needs of the host volume setting until it lands.
#pragma once

// The host master volume, 0..100.
int host_volume_get();

// What the players and controller devices need of netplay, replays, input routes, the
// self-check, mods, diagnostics and the on-screen messages until they land.
int psx_netplay_active();
int replay_session_state();
bool selfcheck_input_locked();
bool input_route_session_preserves_ports_on_refresh();
bool input_route_session_recording();
int mod_pad_transform_initial_type(int port);
bool mod_controller_source_present(int port);
bool psx_start_consumer_enabled();
void local_mouse_policy_reset();

// What the mode hotkey needs of the in-game menus, the rewind view and the overlays.
extern bool savestate_menu_open;
int psx_runtime_menu_is_open();
int rewind_view_is_open();
int savestate_input_guard_active();
void host_osd_push(const char* text, int ms);
