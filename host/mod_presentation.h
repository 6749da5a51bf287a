// The setters through which mods steer presentation: smoothing, scanlines, texture filter, direct
// shortcuts, rumble, the HUD size, the display aspect (fixed or following the window), native
// VBlank pacing, movie skipping and the controller mode. Accepted calls answer 1 and say so on
// standard output where they have a message; refused ones answer 0, change nothing and say why on
// standard error. Emulation thread only.
#pragma once

#include <cstdint>

// A mod's rumble request for one player, stamped with the host frame it was made in.
struct PsxModRumble {
    bool on;
    uint8_t strength;
    bool valid;
    uint64_t stamp;
};
extern PsxModRumble g_mod_rumble[2];

// The adaptive view: the display aspect follows the window between 4:3 and the widest allowed
// (num:den, both 0 for no upper limit).
extern bool g_ws_adaptive_view;
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;
// The guest VBlank rate a mod asked for; 0 none or uncapped (with g_mod_native_vblank_rate set).
extern uint32_t g_mod_native_vblank_fps;

// Session start: the adaptive view, rumble, the VBlank rate and the texture filter return to
// their defaults.
void mod_presentation_session_reset();

// The display aspect the adaptive view gives a w × h window (4:3 for a window not wider than
// that); native_wide lets fit narrow it to what the renderer can hold.
void adaptive_display_aspect(int w, int h, int max_num, int max_den, int* num, int* den);
// The host frame's step: follows the window's size while the adaptive view is on.
void adaptive_aspect_frame();

extern "C" {
int psx_smooth_60fps_set(int on);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);
int psx_mod_set_texture_filter(unsigned filter);
int psx_mod_set_host_rumble(unsigned player, int on, unsigned strength);
int psx_presentation_fast_forward();
int psx_mod_set_widescreen_hud_size(unsigned v);
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den);
int psx_mod_set_adaptive_display_aspect(unsigned num, unsigned den);
int psx_mod_set_native_vblank_rate(unsigned fps);
int psx_mod_set_auto_skip_fmv(unsigned v);
int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, void* callback, unsigned initial_mode,
                                               int configurable);
}
