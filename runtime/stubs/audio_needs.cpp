#include "runtime/stubs/audio_needs.h"

#include "psx/stub.h"

KESTRIVEL_STUB int psx_netplay_active() { return 0; }
KESTRIVEL_STUB int replay_session_state() { return 0; }
KESTRIVEL_STUB bool selfcheck_input_locked() { return false; }
KESTRIVEL_STUB bool input_route_session_preserves_ports_on_refresh() { return false; }
KESTRIVEL_STUB bool input_route_session_recording() { return false; }
KESTRIVEL_STUB int mod_pad_transform_initial_type(int) { return -1; }
KESTRIVEL_STUB bool mod_controller_source_present(int) { return false; }
KESTRIVEL_STUB bool psx_start_consumer_enabled() { return false; }
KESTRIVEL_STUB void local_mouse_policy_reset() {}
KESTRIVEL_STUB bool savestate_menu_open = false;
KESTRIVEL_STUB int psx_runtime_menu_is_open() { return 0; }
KESTRIVEL_STUB int rewind_view_is_open() { return 0; }
KESTRIVEL_STUB void host_osd_push(const char*, int) {}
KESTRIVEL_STUB SDL_Window* s_sdl_window = nullptr;
KESTRIVEL_STUB int g_headless = 0;
KESTRIVEL_STUB int g_offline_pad_count = 2;
KESTRIVEL_STUB double g_mouse_sensitivity = 1.0;
KESTRIVEL_STUB int g_video_aspect_num = 4;
KESTRIVEL_STUB int g_video_aspect_den = 3;
KESTRIVEL_STUB int psx_host_ui_capture_active() { return 0; }
KESTRIVEL_STUB bool replay_session_owns_p1() { return false; }
KESTRIVEL_STUB uint16_t g_replay_p1_buttons = 0xFFFF;
KESTRIVEL_STUB uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
KESTRIVEL_STUB bool psx_selfcheck_mash_override(uint16_t*) { return false; }
KESTRIVEL_STUB void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
KESTRIVEL_STUB uint64_t psx_start_consumer_offline_frame() { return 0; }
KESTRIVEL_STUB void psx_start_consumer_note(int, uint64_t, uint16_t) {}
KESTRIVEL_STUB bool psx_start_bisect_enabled() { return false; }
KESTRIVEL_STUB void psx_start_bisect_log(const char*, uint64_t, int, int, int, int, int, int, int) {}
KESTRIVEL_STUB bool input_route_session_release_dualshock(int) { return false; }
KESTRIVEL_STUB bool input_route_session_owns_ports() { return false; }
KESTRIVEL_STUB int input_route_session_release_port2() { return -1; }
KESTRIVEL_STUB bool s_digital_pad_injected_frame = false;
KESTRIVEL_STUB bool debug_server_input_override_active() { return false; }
KESTRIVEL_STUB bool local_mouse_live(int) { return true; }
KESTRIVEL_STUB bool psx_local_mouse_installed() { return false; }
KESTRIVEL_STUB uint64_t s_frame_count = 0;
