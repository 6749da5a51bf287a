// What start-up settles for the run: the title's values from game.toml laid under the player's
// settings.toml, kept until the session reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/runtime_config.h"

struct SDL_Window;

struct HostRunState {
    // Title ([game] and the launcher's disc check).
    std::string title_name, title_id, title_region;
    int32_t players = 1;
    bool multitap = true;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    bool has_config = false;
    std::filesystem::path config_path, install_root;
    std::filesystem::path configured_disc;  // the first disc of the program's subset
    std::vector<std::filesystem::path> session_roster;
    std::filesystem::path exe_path;  // [game] exe, resolved against the configuration folder
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    // [runtime] and friends.
    std::filesystem::path memcard_dir;
    std::filesystem::path card_path[2];
    bool card_enabled[2] = {true, true};
    int debug_port = 4370;
    std::string language = "en";
    std::vector<KestrivelV4::RuntimeConfig::LanguageOption> languages;  // the title's, for the launcher
    std::string disc_speed;
    int32_t instant_max_per_frame = 0;
    std::vector<KestrivelV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    int32_t audio_buffer_ms = 180;
    bool overlay_cache = false;
    uint32_t codegen_hash = 0;  // keys the title's shard cache folder
    std::vector<uint32_t> overlay_native_block;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;                           // project-relative; empty: no immutable copies
    std::string overlay_backend;                                       // empty: none requested
    std::string overlay_autocompile_cmd, overlay_autocompile_cmd_tcc;  // empty: not set
    // Start-mode flags, the title's values first, then the player's.
    bool fast_boot = false, bios_hle = false, keep_intro = false;
    bool settings_chose_renderer = false;
    bool settings_skip_launcher = false;
    int32_t launcher_ui_scale = 0;  // percent; 0 follows the desktop
    bool multitap_analog = true;
    bool lock_mode = false;
    int32_t title_pad_mode[2] = {1, 1};
    std::string pad_device[2] = {"keyboard", "none"};
    int32_t pad_mode[2] = {1, 1};
    int32_t pad_deadzone[2] = {3277, 3277};
    int32_t selected_disc = 1;
    std::string netplay_player_name;
    // What the title lets the launcher offer.
    bool offer_frame_interpolation = true, offer_render_pipeline = true, launcher_quick_controls = false;
};
extern HostRunState g_run;

// The session's window; null while none is open (headless runs never open one).
extern SDL_Window* s_sdl_window;
// Player 1's pad word and sticks as a replay plays them back.
extern uint16_t g_replay_p1_buttons;
extern uint8_t g_replay_p1_sticks[4];
// Set by the host frame while an input override (route or debug server) drives the pads.
extern bool s_digital_pad_injected_frame;
// Rewind as the session asks for it: on or off, history depth and capture interval in frames.
extern bool g_rewind_enabled;
extern int g_rewind_depth, g_rewind_interval;

// Host state named by the rest of the host.
extern int g_offline_pad_count;
extern int g_fullscreen;
extern int g_video_win_w;
extern bool g_low_latency_input, g_frame_interpolation;
extern int g_frame_interpolation_fps;
// Set by mods: blend 0 linear crossfade, 1 motion-adaptive, 2 hold; source 0 every VBlank, 1 frame flips
// (the default).
extern int g_frame_interpolation_blend, g_frame_interpolation_source;
extern bool g_smooth_60fps;
extern bool g_auto_skip_fmv, g_turbo_loads_enabled;
// Frames run in turbo because a load was in progress.
extern uint64_t g_turbo_loads_frames;
// How much faster than real time turbo loads may run on the wall clock.
extern int g_turbo_load_wall_multiplier;
// The launcher's "record a replay from power-on" choice.
extern bool g_launcher_record_replay;
extern bool g_title_select_shortcuts, g_player_title_select_allowed;
extern bool g_mouse_sensitivity_set, g_mouse_capture_set;
extern double g_mouse_sensitivity;
extern bool g_force_digital_pads;
extern bool g_launcher_vulkan_available;
extern bool g_fast_loading_optout;
extern bool g_netplay_content_negotiation;
extern int g_netplay_local_viewport, g_netplay_local_viewport_aspect;
extern bool g_netplay_local_viewport_projection;
extern std::string s_picker_game_name;
extern std::string g_lnch_lobby_url;
extern std::filesystem::path g_lnch_settings_path;
extern uint8_t s_openbios_allowed;
