#pragma once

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
void host_osd_push(const char* text, int ms);

// What pad capture and sampling need of the host frame, the window, the overlays, replays,
// input routes, the self-check and the Start-button diagnostics.
#include <cstdint>
struct SDL_Window;
extern SDL_Window* s_sdl_window;
extern int g_headless;
extern int g_offline_pad_count;
extern double g_mouse_sensitivity;
extern int g_video_aspect_num, g_video_aspect_den;
int psx_host_ui_capture_active();
bool replay_session_owns_p1();
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type);
uint64_t psx_start_consumer_offline_frame();
void psx_start_consumer_note(int port, uint64_t frame, uint16_t buttons);
bool psx_start_bisect_enabled();
void psx_start_bisect_log(const char* stage, uint64_t frame, int a, int b, int c, int d, int e, int f, int g);
bool input_route_session_release_dualshock(int word);
bool input_route_session_owns_ports();
int input_route_session_release_port2();

// What the mods' digital pad reader needs of the host frame, the debug server and the local mouse.
extern bool s_digital_pad_injected_frame;
bool debug_server_input_override_active();
bool local_mouse_live(int input_override);
bool psx_local_mouse_installed();
extern uint64_t s_frame_count;
