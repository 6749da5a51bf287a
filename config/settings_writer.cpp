/*
 * Writes the player's settings as TOML text and puts that text on disk. settings_text builds the
 * file from nothing on each save, adding a key where its has_ flag or stored value says there is
 * something to keep. save_user_settings then merges in what the run's overrides must not change,
 * skips the write if the file already matches, and otherwise replaces it in one step.
 * update_user_settings wraps this in a load, a caller's change and a save, and stops if the load
 * could not parse the file.
 */
#include <cmath>
#include <cstdio>
#include <system_error>

#include "config/config_values.h"
#include "config/project_paths.h"
#include "config/toml_readers.h"
#include "config/user_settings.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

// The three key tables are indexed by the same player number, 0 for player 1, and must keep as
// many entries as the player loops in settings_text run through.
constexpr const char* kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
constexpr const char* kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
constexpr const char* kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

std::string b(bool v) { return v ? "true" : "false"; }

// %g keeps six significant digits and drops trailing zeros, so 1.25 is written as 1.25 but 4.0 as
// 4. That is an integer in TOML, so a reader of these keys has to take both number types.
std::string g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// A TOML basic string. Control characters other than tab are escaped too: written raw they
// would make the whole file unreadable, and the next load would fall back to defaults.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The cast matters where char is signed: bytes of a UTF-8 letter would be negative there,
        // count as below 0x20 and be escaped one by one, which would ruin the letter.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Adds the stored extra settings of one section, in the order of kExtraPlayerSettings and not of
// the map. A value that fails player_setting_valid is left out without notice. Kinds 3, 4 and 5
// are written as quoted strings; the others go in bare, so their stored text has to be a TOML
// value by itself.
void write_extras(std::string& out, const UserSettings& s, const char* section) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        if (std::string(spec.section) != section) continue;
        auto it = s.extra_settings.find(player_setting_id(spec));
        if (it == s.extra_settings.end() || !player_setting_valid(spec, it->second)) continue;
        const bool text_kind = spec.kind == 3 || spec.kind == 4 || spec.kind == 5;
        out += std::string(spec.key) + " = " + (text_kind ? quoted(it->second) : it->second) + "\n";
    }
}

std::string path_text(const fs::path& settings_file, const fs::path& path) {
    std::string text = relative_to_folder(path, settings_file.parent_path(), fs::path()).string();
    // Forward slashes need no escaping in a TOML string, and Windows accepts them in paths too, so
    // the written file stays easy to edit by hand.
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Builds the complete file text and touches no file; the file argument serves as the base for
// relative paths. Keys belong to the last header above them, so the keys of a section must be
// added before the next header is.
std::string settings_text(const fs::path& file, const UserSettings& s) {
    std::string o;
    o += "# kestrivel user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n";
    o += "\nsettings_format = 2\n\n[video]\n";
    // The value is built before the flag is tested, because arguments are evaluated ahead of the
    // call. That costs little for numbers; the path entries further down sit behind their own if,
    // so no path is worked out when it is not wanted.
    auto line = [&](bool present, const std::string& prefix, const std::string& value) {
        if (present) o += prefix + value + "\n";
    };
    line(s.has_renderer, "renderer          = ",
         s.renderer == 1   ? "\"opengl\""
         : s.renderer == 2 ? "\"vulkan\""
                           : "\"software\"");
    line(s.has_window_width, "window_width      = ", std::to_string(s.window_width));
    line(s.has_fov_scale, "fov_scale         = ", g(s.fov_scale));
    line(s.has_auto_skip_fmv, "auto_skip_fmv     = ", b(s.auto_skip_fmv));
    line(s.has_fast_boot, "fast_boot         = ", b(s.fast_boot));
    line(s.has_bios_hle, "bios_hle          = ", b(s.bios_hle));
    line(s.has_fullscreen, "fullscreen        = ", std::to_string(s.fullscreen));
    line(s.has_low_latency_input, "low_latency_input = ", b(s.low_latency_input));
    line(s.has_render_thread, "render_thread = ", b(s.render_thread));
    line(s.has_present_thread, "present_thread = ", b(s.present_thread));
    line(s.has_frame_generation, "frame_generation = ", b(s.frame_generation));
    // The tests run in order: 0, then any negative number, then 2, and whatever is left is written
    // as "on". Off is spelled "immediate", a word the game.toml reader also maps to 0.
    line(s.has_vsync, "vsync             = ",
         s.vsync == 0   ? "\"immediate\""
         : s.vsync < 0  ? "\"adaptive\""
         : s.vsync == 2 ? "\"vrr\""
                        : "\"on\"");
    line(s.has_frame_interpolation, "frame_interpolation = ", b(s.frame_interpolation));
    line(s.has_frame_interpolation_fps, "frame_interpolation_fps = ", std::to_string(s.frame_interpolation_fps));
    line(s.has_aspect_ratio, "aspect_ratio      = ",
         "\"" + std::to_string(s.aspect_ratio_num) + ":" + std::to_string(s.aspect_ratio_den) + "\"");
    line(s.has_adaptive_view, "adaptive_view     = ", b(s.adaptive_view));
    line(s.has_rewind, "rewind            = ", b(s.rewind));
    line(s.has_rewind_depth, "rewind_depth      = ", std::to_string(s.rewind_depth));
    line(s.has_rewind_interval, "rewind_interval   = ", std::to_string(s.rewind_interval));
    write_extras(o, s, "video");

    // The header depends on a stored value being there, not on its being valid, so a section can
    // come out with a header and no keys. That is still valid TOML.
    if (section_has_extra_settings(s, "runtime")) {
        o += "\n[runtime]\n";
        write_extras(o, s, "runtime");
    }
    if (section_has_extra_settings(s, "audio") || s.has_volume) {
        o += "\n[audio]\n";
        write_extras(o, s, "audio");
        line(s.has_volume, "volume = ", std::to_string(s.volume < 0 ? 0 : s.volume > 100 ? 100 : s.volume));
    }
    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_speed || s.has_fast_forward_mode ||
        s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        o += "\n[hotkeys]\n";
        line(s.has_rewind_pad, "rewind_pad = ", std::to_string(s.rewind_pad));
        line(s.has_save_state_menu_pad, "save_state_menu_pad = ", std::to_string(s.save_state_menu_pad));
        if (s.has_fast_forward_speed) {
            const double x = s.fast_forward_speed;
            // Infinite or nan speeds become 4, those under 1 become 1, and the rest are capped at
            // 5 and rounded to tenths. For 2.37 the sum is 23.7 + 0.5 = 24.2, floored to 24, which
            // gives 2.4; 7 is capped and gives 5.
            const double speed = !std::isfinite(x) ? 4.0
                                 : x < 1.0         ? 1.0
                                                   : std::floor(std::fmin(x, 5.0) * 10.0 + 0.5) / 10.0;
            line(true, "fast_forward_speed = ", g(speed));
        }
        line(s.has_fast_forward_mode, "fast_forward_mode = ", s.fast_forward_toggle ? "\"toggle\"" : "\"hold\"");
        line(s.has_fast_forward_pad, "fast_forward_pad = ", std::to_string(s.fast_forward_pad));
        line(s.has_fast_forward_toggle_pad, "fast_forward_toggle_pad = ", std::to_string(s.fast_forward_toggle_pad));
    }
    // A scale outside 100..300 is left out of the file, unlike the volume, which is clamped. The
    // result also decides whether the header is needed.
    const bool ui_scale = s.has_launcher_ui_scale && s.launcher_ui_scale >= 100 && s.launcher_ui_scale <= 300;
    if (s.has_skip_launcher || ui_scale) {
        o += "\n[launcher]\n";
        line(s.has_skip_launcher, "skip_launcher = ", b(s.skip_launcher));
        line(ui_scale, "ui_scale = ", std::to_string(s.launcher_ui_scale));
    }
    // An empty name or address is dropped even if its flag is set, so clearing the field removes
    // the key from the file.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        o += "\n[netplay]\n";
        line(name, "player_name = ", quoted(s.player_name));
        line(lobby, "lobby_url = ", quoted(s.lobby_url));
    }
    if (s.has_bios_path) o += "\n[bios]\npath = " + quoted(path_text(file, s.bios_path)) + "\n";
    if (s.has_disc_path || s.has_disc_selected) {
        o += "\n[disc]\n";
        if (s.has_disc_path) line(true, "path = ", quoted(path_text(file, s.disc_path)));
        line(s.has_disc_selected, "selected = ", std::to_string(s.disc_selected));
    }
    if (s.has_memcard_dir || s.has_memcard_card1 || s.has_memcard_card2 || s.has_memcard_enable1 ||
        s.has_memcard_enable2) {
        o += "\n[memcard]\n";
        if (s.has_memcard_dir) line(true, "dir     = ", quoted(settings_path_text(file, s.memcard_dir)));
        if (s.has_memcard_card1) line(true, "card1   = ", quoted(settings_path_text(file, s.memcard_card1)));
        if (s.has_memcard_card2) line(true, "card2   = ", quoted(settings_path_text(file, s.memcard_card2)));
        line(s.has_memcard_enable1, "enable1 = ", b(s.memcard_enable1));
        line(s.has_memcard_enable2, "enable2 = ", b(s.memcard_enable2));
    }
    bool any_player = false;
    for (int p = 0; p < 5; ++p)
        any_player = any_player || s.has_pad_device[p] || s.has_pad_mode[p] || s.has_pad_deadzone[p];
    // This condition has to name each key the block can write. A key added below but not here
    // would be lost whenever it was the only controller setting.
    if (any_player || s.has_multitap || s.has_multitap_analog || s.has_jogcon_force_feedback ||
        s.has_mouse_sensitivity || s.has_mouse_capture || s.has_deadzone ||
        section_has_extra_settings(s, "controller")) {
        o += "\n[controller]\n";
        write_extras(o, s, "controller");
        for (int p = 0; p < 5; ++p) {
            line(s.has_pad_device[p], std::string(kDevKeys[p]) + " = ", quoted(s.pad_device[p]));
            line(s.has_pad_mode[p], std::string(kModeKeys[p]) + "   = ",
                 "\"" + std::string(pad_mode_to_string(s.pad_mode[p])) + "\"");
            line(s.has_pad_deadzone[p], std::string(kDzKeys[p]) + " = ", std::to_string(s.pad_deadzone[p]));
        }
        line(s.has_multitap, "multitap  = ", b(s.multitap));
        line(s.has_multitap_analog, "multitap_analog = ", b(s.multitap_analog));
        line(s.has_jogcon_force_feedback, "jogcon_force_feedback = ", b(s.jogcon_force_feedback));
        if (s.has_mouse_sensitivity) {
            char buf[64];
            // Three fixed decimals, so 1.25 is written as 1.250 and a whole number keeps its
            // decimal point, unlike with %g.
            std::snprintf(buf, sizeof buf, "%.3f", s.mouse_sensitivity);
            line(true, "mouse_sensitivity = ", buf);
        }
        line(s.has_mouse_capture, "mouse_capture = ", b(s.mouse_capture));
        // The older all-players key is kept only where the file had it: written from nothing, it
        // would give players 3 to 5 keys of their own at the next save.
        line(s.has_deadzone, "deadzone  = ", std::to_string(s.has_pad_deadzone[0] ? s.pad_deadzone[0] : s.deadzone));
    }
    if (s.has_language) o += "\n[localization]\nlanguage = " + quoted(s.language) + "\n";
    if (s.has_timing_mode || s.has_timing_extra_early || s.has_timing_extra_late) {
        o += "\n[torvale_timing]\n";
        line(s.has_timing_mode, "mode = ", quoted(s.timing_mode));
        line(s.has_timing_extra_early, "extra_early = ", std::to_string(s.timing_extra_early));
        line(s.has_timing_extra_late, "extra_late = ", std::to_string(s.timing_extra_late));
    }
    return o;
}

}  // namespace

// Reports whether a value is stored for the section, whether or not it is valid; write_extras does
// the validity test.
bool section_has_extra_settings(const UserSettings& s, const char* section) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings)
        if (std::string(spec.section) == section && s.extra_settings.count(player_setting_id(spec))) return true;
    return false;
}

// Returns true when the file holds the text, including the case where nothing had to be written.
// An error while making the folder is not reported here; the write that follows decides the
// result.
bool save_user_settings(const fs::path& path, const UserSettings& settings) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const bool overrides = run_overrides_apply_to(path);
    toml::value disk(toml::table{});
    // The old content must be read before the write replaces it, since restore_overridden_keys
    // takes it as input. If it cannot be parsed, an empty table stands in and the save goes on.
    if (overrides && fs::exists(path, ec)) {
        try {
            disk = parse_toml_file(path);
        } catch (...) {
            disk = toml::value(toml::table{});
        }
    }
    std::string text = settings_text(path, settings);
    if (overrides) text = restore_overridden_keys(text, disk);
    // A file that already says this is left alone: a close then waits on no flush to the disk.
    std::string held, why;
    if (platform::read_input_file(path.string(), text.size() + 1, held, why) && held == text) return true;
    // Whole or not at all: a write cut short in place would lose every setting the player has.
    return psx::atomic_write_file(path, text, nullptr);
}

// Returns false without calling change when the existing file could not be parsed. Saving then
// would replace a file with a typing mistake in it by one built from whatever the failed load
// returned, and the player's own text would be lost. save_user_settings has no such check, so a
// caller using it directly must look at parse_failed.
bool update_user_settings(const fs::path& path, const std::function<void(UserSettings&)>& change) {
    UserSettings s = load_user_settings(path);
    if (s.parse_failed) return false;
    change(s);
    return save_user_settings(path, s);
}

}  // namespace KestrivelV4
