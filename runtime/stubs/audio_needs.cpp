/*
 * Supplies fixed answers and initial values for the menus, overlays, replays and mouse handling
 * that pad and hotkey code asks about, so that code links and sees closed menus, no replay input
 * and no override.
 */
#include "runtime/stubs/audio_needs.h"

#include "psx/stub.h"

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
// PlayStation pads report a pressed button as a 0 bit, so all ones means nothing is held.
KESTRIVEL_STUB uint16_t g_replay_p1_buttons = 0xFFFF;
// 0x80 is the middle of an axis's 0 to 255 range: both sticks at rest.
KESTRIVEL_STUB uint8_t g_replay_p1_sticks[4] = {0x80, 0x80, 0x80, 0x80};
KESTRIVEL_STUB bool s_digital_pad_injected_frame = false;
KESTRIVEL_STUB bool debug_server_input_override_active() { return false; }
KESTRIVEL_STUB bool local_mouse_live(int) { return true; }
KESTRIVEL_STUB bool psx_local_mouse_installed() { return false; }
KESTRIVEL_STUB uint64_t s_frame_count = 0;
