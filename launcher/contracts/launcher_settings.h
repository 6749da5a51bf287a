// The settings record that crosses between the host and the launcher. The launcher family shares
// its layout: a field one console does not use keeps its place. "bool" fields are 0/1 ints;
// texts are NUL-terminated and cut to their size minus one.
#pragma once

#include <cstdint>

#include "launcher/contracts/launcher_netplay_table.h"

extern "C" {

struct DravikLauncherCSettings {
    int32_t output_method;
    int32_t window_scale;  // 1..6
    int32_t fullscreen;    // 0 off, 1 borderless, 2 exclusive
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t unused_0;
    int32_t enable_audio;
    int32_t audio_freq;
    int32_t volume;            // 0..100
    int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse, 4 GunCon
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];  // 3 NeGcon on PS1
    int32_t display_aspect;
    int32_t window_width;  // 960, 1280, 1600 or 1920
    int32_t renderer_index;
    int32_t supersampling;  // 1..4
    int32_t msaa;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;  // 0 the display's refresh, else 90, 120, 144, 165 or 240
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];  // from the host: negative off; after init 1/0
    char audio_device[128];
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_enabled[4];
    int32_t mouse_source;
    float mouse_sensitivity;  // 0.01..0.5
    int32_t mouse_invert_x, mouse_invert_y;
    int32_t mouse_bind[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;  // 1..16, 0 means 8
    int32_t adaptive_view;
    char player_name[64];
    DravikLauncherCNetplayLaunch netplay_launch;
    char pad_name[8][40];
    float gyro_sensitivity;  // 0.25..4.0
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t unused_1, unused_2;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    int32_t key_binding[8][24];
    int32_t pad_binding[8][24];
    int32_t fast_forward_speed;
    int32_t assist_key[16];  // 0: the game's default
    int32_t assist_pad[16];
    int32_t rewind_depth;     // 50, 100, 150 or 200
    int32_t rewind_interval;  // frames between snapshots
    char identity_name[64];
    char shader_path[512];
    int32_t fmv_filter;  // 1 nearest, 2 bilinear, 3 sharp, 4 bicubic
    int32_t vsync;       // 1 on, 2 off, 3 adaptive, 4 VRR
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source[512];
    char rom_patch_sha1[41];
    char rom_patch_crc[9];
    int32_t rewind_enabled;
    int32_t disc_number;  // 1-based
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;  // 0..4
    char renderer_id[64];
    int32_t pad_index[8];  // the chosen pad's joystick instance id + 1 (0 none): tells two pads of one model apart
    int32_t scanlines;
    int32_t scanline_strength;
    int32_t netplay_view;
    int32_t internal_resolution;
    int32_t zapper_mouse, zapper_crosshair;
    int32_t render_thread, present_thread;
    int32_t frame_generation;
    int32_t fast_forward_toggle;  // 0 hold, 1 toggle
    int32_t automatic_quality;
    int32_t record_replay;
    int32_t ui_scale;  // percent of the launcher's UI size: 100..300; 0 follows the desktop
};

}  // extern "C"
