#pragma once

// What the players and controller devices need of netplay, replays, input routes, the
// self-check, mods, diagnostics and the on-screen messages until they land.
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
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];

// What the mods' digital pad reader needs of the host frame, the debug server and the local mouse.
extern bool s_digital_pad_injected_frame;
bool debug_server_input_override_active();
bool local_mouse_live(int input_override);
bool psx_local_mouse_installed();
extern uint64_t s_frame_count;
