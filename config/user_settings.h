// The player's settings.toml: record, reader, writer and the --set run overrides.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KestrivelV4 {

struct UserSettings {
    std::map<std::string, std::string> extra_settings;  // "section.key" -> value text
    int32_t settings_format = 0;
    bool legacy_boot_keys_ignored = false;
    bool has_volume = false;
    int32_t volume = 100;
    bool parse_failed = false;
    // With parse_failed: why the file was refused before parsing (not a regular file, or beyond
    // the TOML limits); empty for a syntax error.
    std::string refusal;
    bool has_renderer = false;
    int32_t renderer = 1;
    bool has_window_width = false;
    uint32_t window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    // The launcher's UI size in percent (100..300); absent follows the desktop.
    bool has_launcher_ui_scale = false;
    int32_t launcher_ui_scale = 0;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    int32_t aspect_ratio_num = 4;
    int32_t aspect_ratio_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    // [video] rewind: the player's rewind choice, its history depth and capture interval in frames.
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;
    bool has_rewind_pad = false;
    uint32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    uint32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    uint32_t fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_toggle = false;
    bool has_fast_forward_toggle_pad = false;
    uint32_t fast_forward_toggle_pad = 0;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_memcard_card1 = false;
    std::filesystem::path memcard_card1;
    bool has_memcard_card2 = false;
    std::filesystem::path memcard_card2;
    bool has_memcard_enable1 = false;
    bool memcard_enable1 = true;
    bool has_memcard_enable2 = false;
    bool memcard_enable2 = true;
    bool has_pad_device[5] = {};
    std::string pad_device[5] = {"keyboard", "none", "none", "none", "none"};
    bool has_pad_mode[5] = {};
    int32_t pad_mode[5] = {1, 1, 1, 1, 1};
    bool has_pad_deadzone[5] = {};
    int32_t pad_deadzone[5] = {3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    int32_t deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 1.0;
    bool has_mouse_capture = false;
    bool mouse_capture = true;
    bool has_language = false;
    std::string language = "en";
    bool has_timing_mode = false;
    std::string timing_mode = "stock";
    bool has_timing_extra_early = false;
    int32_t timing_extra_early = 0;
    bool has_timing_extra_late = false;
    int32_t timing_extra_late = 0;
};

// Never throws: bad values are skipped key by key, a syntax error or a refused file gives
// defaults and parse_failed.
UserSettings load_user_settings(const std::filesystem::path& path);
// Replaces the file whole; false when it cannot be written (the old file then stays).
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);
// Loads the file, applies `change` and saves the record; false, with the file untouched, when the
// file does not parse or cannot be written.
bool update_user_settings(const std::filesystem::path& path, const std::function<void(UserSettings&)>& change);

// True when an extra player setting of that section has its identifier in extra_settings.
bool section_has_extra_settings(const UserSettings& settings, const char* section);

// The key schema of settings.toml (what the reader reads).
bool user_settings_known_key(const std::string& section, const std::string& key);

// --set SECTION.KEY=VALUE for this run only; never written to the file.
bool add_user_settings_run_override(const std::string& text, std::string* error_out);
void set_user_settings_run_override_path(const std::filesystem::path& path);
void set_user_settings_install_root(const std::filesystem::path& path);
void clear_user_settings_run_overrides();
bool run_overrides_apply_to(const std::filesystem::path& path);
const std::filesystem::path& user_settings_install_root();
// The overrides as "section.key" names, in store order.
std::vector<std::string> user_settings_run_override_names();

// Start-up: sets the override path, then adds each --set text in order and a final
// "video.fullscreen=1"/"=0" for --fullscreen/--windowed (fullscreen_switch 1 / 0; -1 none) and
// "video.renderer=<name>" for --renderer (renderer null or empty: none), reporting each one.
// Returns the number accepted.
int register_command_line_run_overrides(const std::filesystem::path& settings_path,
                                        const std::vector<std::string>& set_texts, int fullscreen_switch,
                                        const char* renderer = nullptr);

}  // namespace KestrivelV4
