/*
 * Loads settings.toml into a UserSettings record whose defaults stay in place wherever the file
 * has no usable value. load_user_settings parses the file, applies the run overrides to the parsed
 * tree, then hands one table at a time to the read helpers, which look keys up through Section. A
 * has_ flag beside a value is raised when the value is stored, so a caller can tell a player's
 * choice from a default. settings_format has to be read before the video table, because the boot
 * keys there depend on it. A file that fails to parse gives a record of defaults with parse_failed
 * set.
 */
#include "config/user_settings.h"

#include <cmath>
#include <cstdio>
#include <system_error>

#include "config/config_values.h"
#include "config/toml_readers.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

// Index p holds the key of player p + 1, and read_controller uses the same index for pad_device,
// pad_mode and pad_deadzone. The four arrays must therefore keep the same length and player order.
constexpr const char* kDevKeys[5] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
constexpr const char* kAnalogKeys[5] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
constexpr const char* kModeKeys[5] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
constexpr const char* kDzKeys[5] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone", "p5_deadzone"};

// One table of settings.toml; every read swallows its own errors so a bad key counts as absent.
struct Section {
    // Null when the section is missing or is not a table; get() then returns null and each read
    // reports false, so callers need no check of their own. It points into the parsed root, which
    // must outlive the Section.
    const toml::value* table = nullptr;

    // The result points into the parsed tree and is not a copy. Null covers a missing section, a
    // missing key and an exception from the lookup alike.
    const toml::value* get(const char* key) const {
        if (!table) return nullptr;
        try {
            const toml::table& t = table->as_table();
            auto it = t.find(key);
            return it == t.end() ? nullptr : &it->second;
        } catch (...) {
            return nullptr;
        }
    }
    // Writes out and present only on success, so the caller's default survives a missing key or a
    // value of the wrong type.
    bool boolean(const char* key, bool& out, bool& present) const {
        const toml::value* v = get(key);
        if (!v || !v->is_boolean()) return false;
        out = v->as_boolean();
        present = true;
        return true;
    }
    bool integer(const char* key, int64_t& out) const {
        const toml::value* v = get(key);
        if (!v || !v->is_integer()) return false;
        out = v->as_integer();
        return true;
    }
    // Accepts integers as well as floats, so a player may write 1 where 1.0 is meant.
    bool number(const char* key, double& out) const {
        const toml::value* v = get(key);
        if (!v) return false;
        if (v->is_integer()) {
            out = double(v->as_integer());
            return true;
        }
        if (v->is_floating()) {
            out = v->as_floating();
            return true;
        }
        return false;
    }
    // An empty string succeeds here; text() is the variant that refuses it.
    bool string(const char* key, std::string& out) const {
        const toml::value* v = get(key);
        if (!v || !v->is_string()) return false;
        out = v->as_string().str;
        return true;
    }
    // A non-empty string.
    bool text(const char* key, std::string& out, bool& present) const {
        std::string s;
        if (!string(key, s) || s.empty()) return false;
        out = s;
        present = true;
        return true;
    }
    // Drops a value outside lo..hi instead of clamping it: window_width = 500 leaves 1280 in place
    // and has_window_width false. The check is made on the 64-bit value before the cast, so T has
    // to be able to hold both lo and hi.
    template <typename T>
    bool ranged(const char* key, int64_t lo, int64_t hi, T& out, bool& present) const {
        int64_t n = 0;
        if (!integer(key, n) || n < lo || n > hi) return false;
        out = T(n);
        present = true;
        return true;
    }
};

// Returns a Section with a null table when the name is absent or names something other than a
// table, which makes all its keys read as absent.
Section section_of(const toml::value& root, const char* name) {
    Section s;
    if (!root.is_table()) return s;
    const toml::table& t = root.as_table();
    auto it = t.find(name);
    if (it != t.end() && it->second.is_table()) s.table = &it->second;
    return s;
}

void read_video(const Section& v, UserSettings& s) {
    std::string word;
    if (v.string("renderer", word)) {
        // The words map to 0, 1 and 2 in this order; an unknown word leaves both the renderer and
        // its flag alone.
        if (word == "software" || word == "opengl" || word == "vulkan") {
            s.renderer = word == "software" ? 0 : word == "opengl" ? 1 : 2;
            s.has_renderer = true;
        }
    }
    v.ranged("window_width", 640, 7680, s.window_width, s.has_window_width);
    if (v.number("fov_scale", s.fov_scale)) s.has_fov_scale = true;
    v.boolean("auto_skip_fmv", s.auto_skip_fmv, s.has_auto_skip_fmv);
    v.boolean("turbo_loads", s.turbo_loads, s.has_turbo_loads);
    v.boolean("fast_boot", s.fast_boot, s.has_fast_boot);
    v.boolean("bios_hle", s.bios_hle, s.has_bios_hle);
    // Formats 0 and 1 do not get to set the boot keys. A file without settings_format counts as 0,
    // so its fast_boot and bios_hle are put back to false and only legacy_boot_keys_ignored
    // records that they were there. This relies on settings_format having been stored before this
    // function runs.
    if (s.settings_format <= 1 && (s.has_fast_boot || s.has_bios_hle)) {
        s.legacy_boot_keys_ignored = true;
        s.has_fast_boot = s.has_bios_hle = false;
        s.fast_boot = s.bios_hle = false;
    }
    // Takes a boolean or an integer: false and true give 0 and 1, and 2 can only be written as a
    // number. A negative number turns into a large unsigned one, so -1 and 3 both fail the limit
    // below and give 0, still with the flag set.
    if (const toml::value* fs_value = v.get("fullscreen")) {
        if (fs_value->is_integer() || fs_value->is_boolean()) {
            const uint32_t mode =
                fs_value->is_boolean() ? (fs_value->as_boolean() ? 1u : 0u) : uint32_t(fs_value->as_integer());
            s.fullscreen = mode <= 2 ? int32_t(mode) : 0;
            s.has_fullscreen = true;
        }
    }
    v.boolean("low_latency_input", s.low_latency_input, s.has_low_latency_input);
    v.boolean("render_thread", s.render_thread, s.has_render_thread);
    v.boolean("present_thread", s.present_thread, s.has_present_thread);
    v.boolean("frame_generation", s.frame_generation, s.has_frame_generation);
    if (v.string("vsync", word)) {
        int32_t mode = 0;
        // Stays true only for the listed words, so an unknown word does not overwrite the default
        // with the initial 0.
        bool known = true;
        if (word == "on" || word == "vsync")
            mode = 1;
        else if (word == "off" || word == "immediate")
            mode = 0;
        else if (word == "adaptive")
            mode = -1;
        else if (word == "vrr")
            mode = 2;
        else
            known = false;
        if (known) {
            s.vsync = mode;
            s.has_vsync = true;
        }
    }
    v.boolean("frame_interpolation", s.frame_interpolation, s.has_frame_interpolation);
    int64_t n = 0;
    if (v.integer("frame_interpolation_fps", n)) {
        const int32_t fps = int32_t(n);
        // Zero and rates from 90 up are accepted; 60, for example, is ignored and the default
        // stays.
        if (fps == 0 || fps >= 90) {
            s.frame_interpolation_fps = fps;
            s.has_frame_interpolation_fps = true;
        }
    }
    if (v.string("aspect_ratio", word) && parse_aspect_ratio(word, s.aspect_ratio_num, s.aspect_ratio_den))
        s.has_aspect_ratio = true;
    v.boolean("adaptive_view", s.adaptive_view, s.has_adaptive_view);
    v.boolean("rewind", s.rewind, s.has_rewind);
    v.ranged("rewind_depth", 0, 100000, s.rewind_depth, s.has_rewind_depth);
    v.ranged("rewind_interval", 0, 100000, s.rewind_interval, s.has_rewind_interval);
}

void read_hotkeys(const Section& h, UserSettings& s) {
    constexpr int64_t kMaxPad = 2098151;  // 0x2003E7
    h.ranged("rewind_pad", 0, kMaxPad, s.rewind_pad, s.has_rewind_pad);
    h.ranged("save_state_menu_pad", 0, kMaxPad, s.save_state_menu_pad, s.has_save_state_menu_pad);
    double speed = 0;
    // The isfinite test keeps NaN and infinity, which TOML floats can express, away from the
    // rounding below.
    if (h.number("fast_forward_speed", speed) && std::isfinite(speed) && speed >= 1.0 && speed <= 5.0) {
        // Rounds to one decimal place: 2.26 becomes floor(22.6 + 0.5) = 23, stored as 2.3. Since
        // the input lies in 1.0..5.0, the result does too.
        s.fast_forward_speed = std::floor(speed * 10.0 + 0.5) / 10.0;
        s.has_fast_forward_speed = true;
    }
    std::string mode;
    if (h.string("fast_forward_mode", mode) && (mode == "hold" || mode == "toggle")) {
        s.fast_forward_toggle = mode == "toggle";
        s.has_fast_forward_mode = true;
    }
    h.ranged("fast_forward_pad", 0, kMaxPad, s.fast_forward_pad, s.has_fast_forward_pad);
    h.ranged("fast_forward_toggle_pad", 0, kMaxPad, s.fast_forward_toggle_pad, s.has_fast_forward_toggle_pad);
}

// Leaves out and present untouched when the string is missing or empty, so an empty path counts as
// not set.
void read_path(const Section& sec, const char* key, fs::path& out, bool& present) {
    std::string text;
    if (sec.text(key, text, present)) out = fs::path(text);
}

void read_controller(const Section& c, UserSettings& s) {
    for (int p = 0; p < 5; ++p) {
        c.text(kDevKeys[p], s.pad_device[p], s.has_pad_device[p]);
        bool analog = false;
        bool analog_present = false;
        // The boolean analog key gives mode 1 for true and 2 for false. It is read before the mode
        // key so that a mode string, when there is one, replaces it.
        if (c.boolean(kAnalogKeys[p], analog, analog_present)) {
            s.pad_mode[p] = analog ? 1 : 2;
            s.has_pad_mode[p] = true;
        }
        std::string mode;
        if (c.string(kModeKeys[p], mode)) {
            s.pad_mode[p] = pad_mode_from_settings_string(mode, 1);
            s.has_pad_mode[p] = true;
        }
        c.ranged(kDzKeys[p], 0, 32767, s.pad_deadzone[p], s.has_pad_deadzone[p]);
    }
    c.boolean("multitap", s.multitap, s.has_multitap);
    c.boolean("multitap_analog", s.multitap_analog, s.has_multitap_analog);
    double sens = 0;
    if (c.number("mouse_sensitivity", sens) && sens >= 0.05 && sens <= 10.0) {
        s.mouse_sensitivity = sens;
        s.has_mouse_sensitivity = true;
    }
    c.boolean("mouse_capture", s.mouse_capture, s.has_mouse_capture);
    c.boolean("jogcon_force_feedback", s.jogcon_force_feedback, s.has_jogcon_force_feedback);
    // The common deadzone fills only the players without a valid deadzone key of their own, so it
    // has to come after the loop above. With deadzone = 5000 and p2_deadzone = 1000, player 2
    // keeps 1000 and the other four get 5000, flags included.
    if (c.ranged("deadzone", 0, 32767, s.deadzone, s.has_deadzone)) {
        for (int p = 0; p < 5; ++p) {
            if (!s.has_pad_deadzone[p]) {
                s.pad_deadzone[p] = s.deadzone;
                s.has_pad_deadzone[p] = true;
            }
        }
    }
}

// Stores the settings listed in kExtraPlayerSettings as text, whatever their TOML type. The kind
// decides which types are accepted: 0 takes a boolean, 3 and 4 a string, 5 a string or a number,
// and the rest a number. A mismatch skips that setting alone.
void read_extras(const toml::value& root, UserSettings& s) {
    for (const PlayerSettingSpec& spec : kExtraPlayerSettings) {
        const Section sec = section_of(root, spec.section);
        const toml::value* v = sec.get(spec.key);
        if (!v) continue;
        std::string text;
        if (spec.kind == 0) {
            if (!v->is_boolean()) continue;
            text = v->as_boolean() ? "true" : "false";
        } else if (spec.kind == 3 || spec.kind == 4) {
            if (!v->is_string()) continue;
            text = v->as_string().str;
        } else if (spec.kind == 5 && v->is_string()) {
            text = v->as_string().str;
        } else if (v->is_integer()) {
            text = std::to_string(v->as_integer());
        } else if (v->is_floating()) {
            char buf[64];
            // Seventeen significant digits are enough for a double to be read back from the text
            // unchanged.
            std::snprintf(buf, sizeof buf, "%.17g", v->as_floating());
            text = buf;
        } else {
            continue;
        }
        // Only text that passes player_setting_valid is stored, so a rejected value looks the same
        // as an absent one.
        if (player_setting_valid(spec, text)) s.extra_settings[player_setting_id(spec)] = text;
    }
}

}  // namespace

UserSettings load_user_settings(const fs::path& path) {
    UserSettings s;
    const bool overrides = run_overrides_apply_to(path);
    if (path.empty()) return s;
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a failed query returns false
    // and the file is treated as missing.
    const bool exists = fs::exists(path, ec);
    // Begins as an empty table so that run overrides have something to go into when there is no
    // file.
    toml::value root(toml::table{});
    if (exists) {
        try {
            // syntax_error is itself a std::exception, so its handler must come first; otherwise a
            // plain syntax error would also fill in refusal.
            root = parse_toml_file(path);
        } catch (const toml::syntax_error&) {
            UserSettings failed;
            failed.parse_failed = true;
            return failed;
        } catch (const std::exception& e) {
            UserSettings failed;
            failed.parse_failed = true;
            failed.refusal = e.what();
            return failed;
        }
    } else if (!overrides) {
        return s;
    }
    // The overrides go into the tree before any key is read, so their values pass through the same
    // type and range checks as those from the file.
    if (overrides) apply_run_overrides(root);
    if (!root.is_table()) return s;

    int64_t format = 0;
    if (Section{&root}.integer("settings_format", format) && format >= 1 && format <= 999)
        s.settings_format = int32_t(format);
    read_video(section_of(root, "video"), s);
    {
        const Section a = section_of(root, "audio");
        int64_t volume = 0;
        if (a.integer("volume", volume)) {
            // Volume is clamped, not dropped: 150 is stored as 100 and -5 as 0, both with the flag
            // set.
            s.volume = int32_t(volume < 0 ? 0 : volume > 100 ? 100 : volume);
            s.has_volume = true;
        }
    }
    read_hotkeys(section_of(root, "hotkeys"), s);
    {
        const Section l = section_of(root, "launcher");
        l.boolean("skip_launcher", s.skip_launcher, s.has_skip_launcher);
        int64_t percent = 0;
        // Unlike the volume, a scale outside 100..300 is ignored and the flag stays false.
        if (l.integer("ui_scale", percent) && percent >= 100 && percent <= 300) {
            s.launcher_ui_scale = int32_t(percent);
            s.has_launcher_ui_scale = true;
        }
    }
    {
        const Section n = section_of(root, "netplay");
        n.text("player_name", s.player_name, s.has_player_name);
        n.text("lobby_url", s.lobby_url, s.has_lobby_url);
    }
    read_path(section_of(root, "bios"), "path", s.bios_path, s.has_bios_path);
    {
        const Section d = section_of(root, "disc");
        read_path(d, "path", s.disc_path, s.has_disc_path);
        int64_t sel = 0;
        if (d.integer("selected", sel)) {
            const int32_t v = int32_t(sel);
            // Numbers below 1 become 1, so selected = 0 still counts as set and means disc 1.
            s.disc_selected = v < 1 ? 1 : v;
            s.has_disc_selected = true;
        }
    }
    {
        const Section m = section_of(root, "memcard");
        read_path(m, "dir", s.memcard_dir, s.has_memcard_dir);
        read_path(m, "card1", s.memcard_card1, s.has_memcard_card1);
        read_path(m, "card2", s.memcard_card2, s.has_memcard_card2);
        m.boolean("enable1", s.memcard_enable1, s.has_memcard_enable1);
        m.boolean("enable2", s.memcard_enable2, s.has_memcard_enable2);
    }
    section_of(root, "localization").text("language", s.language, s.has_language);
    {
        const Section t = section_of(root, "torvale_timing");
        std::string mode;
        if (t.string("mode", mode)) {
            // Lowers ASCII letters only, so "Stock" matches and the lowercase spelling is what
            // gets stored.
            for (char& c : mode)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (mode == "stock" || mode == "off" || mode == "medium" || mode == "permissive" || mode == "easy" ||
                mode == "custom") {
                s.timing_mode = mode;
                s.has_timing_mode = true;
            }
        }
        t.ranged("extra_early", 0, 60, s.timing_extra_early, s.has_timing_extra_early);
        t.ranged("extra_late", 0, 60, s.timing_extra_late, s.has_timing_extra_late);
    }
    read_controller(section_of(root, "controller"), s);
    read_extras(root, s);
    return s;
}

}  // namespace KestrivelV4
