#include "host/state/host_state.h"

HostRunState g_run;

SDL_Window* s_sdl_window = nullptr;
uint16_t g_replay_p1_buttons = 0xFFFF;
uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
bool s_digital_pad_injected_frame = false;
bool g_rewind_enabled = false;
int g_rewind_depth = 50, g_rewind_interval = 15;

// Players start with two offline pads; the video values live with the video settings.
int g_offline_pad_count = 2;
int g_fullscreen = 0;
int g_video_win_w = 0;
bool g_low_latency_input = true, g_frame_interpolation = false;
int g_frame_interpolation_fps = 0;
int g_frame_interpolation_blend = 0, g_frame_interpolation_source = 1;
bool g_smooth_60fps = false;
bool g_auto_skip_fmv = false, g_turbo_loads_enabled = false;
uint64_t g_turbo_loads_frames = 0;
int g_turbo_load_wall_multiplier = 1;
bool g_launcher_record_replay = false;
bool g_title_select_shortcuts = true, g_player_title_select_allowed = true;
// The pad hotkey codes and the mouse capture wish live with the input library that reads them.
bool g_mouse_sensitivity_set = false, g_mouse_capture_set = false;
double g_mouse_sensitivity = 1.0;
bool g_force_digital_pads = false;
bool g_launcher_vulkan_available = false;
bool g_fast_loading_optout = false;
bool g_netplay_content_negotiation = false;
int g_netplay_local_viewport = 0, g_netplay_local_viewport_aspect = 0;
bool g_netplay_local_viewport_projection = false;
std::string s_picker_game_name;
std::string g_lnch_lobby_url;
std::filesystem::path g_lnch_settings_path;
uint8_t s_openbios_allowed = 1;
