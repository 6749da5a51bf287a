// The runtime's player settings as a launcher package wrapped around the mod provider table.
#include "host/player_settings_package.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "config/config_values.h"
#include "host/input/jogcon_haptic.h"
#include "host/input/mouse_capture.h"
#include "host/input/players.h"
#include "host/state/host_state.h"
#include "host/video/look.h"
#include "host/video/session_video.h"
#include "host/video/sw_present.h"
#include "host/video/video_settings.h"
#include "psx/gpu.h"
#include "render/opengl_renderer.h"

using KestrivelV4::PlayerSettingSpec;

// The slots below compare package ids with this text to decide whether they answer themselves or
// pass the call to the wrapped table.
const char* const kPlayerSettingsPackage = "psx.runtime.settings";

namespace {

// One set for the launcher and the in-game menu; they never use it at the same time.
DravikLauncherCModProvider s_player_settings_wrapped{};
// Only the pointer is kept, so the real table must outlive the use of the wrapper. It may be null,
// and then the forwarding slots answer 0 or an empty text.
const DravikLauncherCModProvider* s_player_settings_original = nullptr;
// player_settings_error hands out a pointer into this string, so that pointer holds only until the
// next player_settings_set changes it.
std::string s_player_settings_error;
std::filesystem::path s_player_settings_path;
// Keyed by player_setting_id, in the text form the settings file uses. player_settings_configure
// fills it and a successful player_settings_set updates it.
std::map<std::string, std::string> s_player_setting_values;
std::map<std::string, std::string> s_player_setting_defaults;

constexpr const char* kInvalid = "That setting value is not valid.";

// group does two jobs: it selects the extra rows that page_row serves, and player_settings_set
// compares it with the group of the setting being changed. options is the row count told to the
// launcher.
struct Page {
    const char* id;
    const char* name;
    const char* group;
    int32_t options;
};

// The counts are written by hand and must agree with page_row. For "general", 11 means six typed
// rows and five extra ones; for "display", 25 means one typed row and 24 extra ones. Adding an
// extra row to a group means raising its page's count, or the launcher is not told of the new last
// row.
constexpr Page kPages[] = {
    {"general", "Startup and input preferences", "General", 11},
    {"display", "Advanced graphics", "Display", 25},
    {"advanced", "Advanced", "Advanced", 1},
};

// A null package counts as foreign, so the call is forwarded rather than answered here.
bool is_package(const char* package) { return package && std::strcmp(package, kPlayerSettingsPackage) == 0; }

const Page* page_named(const char* feature) {
    for (const Page& p : kPages)
        if (feature && std::strcmp(feature, p.id) == 0) return &p;
    return nullptr;
}

// Visits the typed settings first and the extra ones after them, so loading and merging cover the
// same set of keys.
void each_player_setting(const std::function<void(const PlayerSettingSpec&)>& fn) {
    for (const PlayerSettingSpec& s : KestrivelV4::kExistingPlayerSettings) fn(s);
    for (const PlayerSettingSpec& s : KestrivelV4::kExtraPlayerSettings) fn(s);
}

// The result points into the settings tables, so nobody has to free it; an unknown or null key
// gives null.
const PlayerSettingSpec* player_setting_named(const char* key) {
    if (!key) return nullptr;
    for (const PlayerSettingSpec& s : KestrivelV4::kExistingPlayerSettings)
        if (KestrivelV4::player_setting_id(s) == key) return &s;
    for (const PlayerSettingSpec& s : KestrivelV4::kExtraPlayerSettings)
        if (KestrivelV4::player_setting_id(s) == key) return &s;
    return nullptr;
}

// Option i of a page: the typed rows first ("general" E1..E6, "display" E0), then the page's extra rows.
const PlayerSettingSpec* page_row(const Page& page, int32_t index) {
    if (index < 0) return nullptr;
    const std::string_view id(page.id);
    int32_t extra = index;
    if (id == "general") {
        // Row 0 of the typed table belongs to "display", hence the shift by one: index 0 gives row
        // 1 and index 5 gives row 6.
        if (index < 6) return &KestrivelV4::kExistingPlayerSettings[size_t(index) + 1];
        extra = index - 6;
    } else if (id == "display") {
        if (index == 0) return &KestrivelV4::kExistingPlayerSettings[0];
        extra = index - 1;
    }
    // The countdown runs only for rows whose group matches, because the comparison comes first.
    // For "display" index 3, extra starts at 2, two matching rows are passed over and the third is
    // returned.
    for (const PlayerSettingSpec& s : KestrivelV4::kExtraPlayerSettings)
        if (std::strcmp(s.group, page.group) == 0 && extra-- == 0) return &s;
    return nullptr;
}

// Seventeen significant digits let a double be read back unchanged, at the price of long texts:
// 0.1 becomes 0.10000000000000001. Floats are widened first, so they show their own rounding in
// the same way.
std::string player_setting_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
std::string player_setting_text(float v) { return player_setting_text(double(v)); }
std::string player_setting_text(int v) { return std::to_string(v); }
std::string toggle_text(bool on) { return on ? "true" : "false"; }

// Returns false and leaves text alone when the record does not hold the key, which lets callers
// keep the value they already have.
bool player_setting_typed_get(const KestrivelV4::UserSettings& s, const std::string& key, std::string& text) {
    // The assignment runs only if the has_ flag is set, and the comma expression then makes the
    // whole result true whatever was assigned. The typed lines below work the same way.
    if (key == "video.fast_boot") return s.has_fast_boot && (text = toggle_text(s.fast_boot), true);
    if (key == "video.bios_hle") return s.has_bios_hle && (text = toggle_text(s.bios_hle), true);
    if (key == "video.low_latency_input")
        return s.has_low_latency_input && (text = toggle_text(s.low_latency_input), true);
    if (key == "controller.mouse_capture") return s.has_mouse_capture && (text = toggle_text(s.mouse_capture), true);
    if (key == "video.fov_scale") return s.has_fov_scale && (text = player_setting_text(s.fov_scale), true);
    if (key == "controller.mouse_sensitivity")
        return s.has_mouse_sensitivity && (text = player_setting_text(s.mouse_sensitivity), true);
    if (key == "memcard.dir") return s.has_memcard_dir && (text = s.memcard_dir.string(), true);
    // Keys without a typed field are held as plain text and come back exactly as stored.
    const auto it = s.extra_settings.find(key);
    if (it == s.extra_settings.end()) return false;
    text = it->second;
    return true;
}

// The counterpart of player_setting_typed_get. It raises the has_ flag with the value, since the
// getter reports a typed value only when that flag is set. Nothing is checked here: a toggle text
// other than "true" stores false, and a number that cannot be parsed stores 0.
void player_setting_typed_set(KestrivelV4::UserSettings& s, const std::string& key, const std::string& text) {
    if (key == "video.fast_boot")
        s.has_fast_boot = true, s.fast_boot = text == "true";
    else if (key == "video.bios_hle")
        s.has_bios_hle = true, s.bios_hle = text == "true";
    else if (key == "video.low_latency_input")
        s.has_low_latency_input = true, s.low_latency_input = text == "true";
    else if (key == "controller.mouse_capture")
        s.has_mouse_capture = true, s.mouse_capture = text == "true";
    else if (key == "video.fov_scale")
        s.has_fov_scale = true, s.fov_scale = std::strtod(text.c_str(), nullptr);
    else if (key == "controller.mouse_sensitivity")
        s.has_mouse_sensitivity = true, s.mouse_sensitivity = std::strtod(text.c_str(), nullptr);
    else if (key == "memcard.dir")
        s.has_memcard_dir = true, s.memcard_dir = std::filesystem::path(text);
    else
        s.extra_settings[key] = text;
}

// The texts start with a space because player_settings_option appends them straight after a full
// sentence. The fallback is an empty string and not null, as the result goes to a %s.
const char* help_tail(const PlayerSettingSpec& spec, const std::string& key) {
    if (key == "video.fast_boot")
        return " Skips the boot animation only; kernel initialization and executable loading still run.";
    if (key == "video.bios_hle")
        return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
    if (key == "video.dithering")
        return " off is true colour: no dither matrix and no 5-bit truncation, so gradients are smooth but no longer "
               "exact 5-bit output. on dithers on the PS1's own pixel grid (chunky, faithful); fine dithers once per "
               "screen pixel (a finer pattern, still 5-bit). Accurate blending keeps both bases exact.";
    if (key == "memcard.dir") return " Explicit per-card paths still take precedence.";
    if (spec.kind == 5) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
    return "";
}

// The words a player reads for the values the settings file stores.
const char* choice_label(const std::string& key, const std::string& value) {
    // A label depends on both key and value: "off" reads "Off (true colour)" for dithering but
    // "Off" for the seam setting. A pair not in the table gives null, and player_settings_choice
    // then shows the stored word itself.
    struct Named {
        const char* key;
        const char* value;
        const char* label;
    };
    static const Named kNames[] = {
        {"video.antialiasing_mode", "off", "Off"},
        {"video.antialiasing_mode", "fxaa", "FXAA"},
        {"video.antialiasing_mode", "fxaa_hq", "FXAA (high quality)"},
        {"video.texture_lod", "off", "Off"},
        {"video.texture_lod", "mipmap", "Mipmaps"},
        {"video.dithering", "off", "Off (true colour)"},
        {"video.dithering", "on", "Console"},
        {"video.dithering", "fine", "Fine"},
        {"video.pgxp_seam", "off", "Off"},
        {"video.pgxp_seam", "fine", "Fine"},
        {"video.pgxp_seam", "wide", "Wide"},
        {"video.frame_generation_method", "redraw", "Redraw"},
        {"video.frame_generation_method", "reprojection", "Reprojection"},
    };
    for (const Named& n : kNames)
        if (key == n.key && value == n.value) return n.label;
    return nullptr;
}

// Asked anew at each use, because the wrapped table's count decides at which index the settings
// pages begin.
int32_t real_count() {
    const DravikLauncherCModProvider* r = s_player_settings_original;
    return r && r->feature_count ? r->feature_count(r->context) : 0;
}

}  // namespace

const char* player_settings_error(void* ctx) {
    // The package's own message goes first. player_settings_set clears it at the start of a call,
    // so after a forwarded call the wrapped table's error becomes visible again.
    if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
    const DravikLauncherCModProvider* r = s_player_settings_original;
    return r && r->error ? r->error(ctx) : "";
}

// The 3 stands for the entries of kPages and must change together with the upper bound in
// player_settings_feature.
int32_t player_settings_count(void*) { return real_count() + 3; }

int32_t player_settings_feature(void* ctx, int32_t index, DravikLauncherCModFeature* out) {
    const DravikLauncherCModProvider* r = s_player_settings_original;
    const int32_t real = real_count();
    // The wrapped table's features keep their indexes and the pages follow. With four real
    // features, 0 to 3 are forwarded, 4 to 6 become kPages[0] to kPages[2], and 7 gives 0.
    if (index < real) return index >= 0 && r && r->feature_get ? r->feature_get(ctx, index, out) : 0;
    if (index > real + 2 || !out) return 0;
    const Page& p = kPages[index - real];
    // Clearing the record first leaves the fields not filled below at zero. snprintf then cuts an
    // overlong text to its field and still terminates it.
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->id, sizeof out->id, "%s", p.id);
    std::snprintf(out->package_id, sizeof out->package_id, "%s", kPlayerSettingsPackage);
    std::snprintf(out->name, sizeof out->name, "%s", p.name);
    std::snprintf(out->group, sizeof out->group, "%s", p.group);
    std::snprintf(out->description, sizeof out->description, "%s",
                  "Saved immediately. Applies on the next game launch; command-line and environment overrides "
                  "still win.");
    out->enabled = 1;
    out->option_count = p.options;
    return 1;
}

int32_t player_settings_option(void* ctx, const char* package, const char* feature, int32_t index,
                               DravikLauncherCModOption* out) {
    if (!is_package(package)) {
        const DravikLauncherCModProvider* r = s_player_settings_original;
        return r && r->feature_option_get ? r->feature_option_get(ctx, package, feature, index, out) : 0;
    }
    const Page* page = page_named(feature);
    // An unknown page and an index past the page's last row both end as a null spec, so one test
    // below covers them.
    const PlayerSettingSpec* spec = page ? page_row(*page, index) : nullptr;
    if (!spec || !out) return 0;
    const std::string key = KestrivelV4::player_setting_id(*spec);
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->key, sizeof out->key, "%s", key.c_str());
    std::snprintf(out->label, sizeof out->label, "%s", spec->label);
    std::snprintf(out->group, sizeof out->group, "%s", spec->group);
    // Looking up a key that has no value yet adds an empty entry to the map, so the row is shown
    // with empty text.
    std::snprintf(out->value, sizeof out->value, "%s", s_player_setting_values[key].c_str());
    const auto fallback = s_player_setting_defaults.find(key);
    // Without a known default the field keeps the empty text left by the memset.
    if (fallback != s_player_setting_defaults.end())
        std::snprintf(out->default_value, sizeof out->default_value, "%s", fallback->second.c_str());
    std::snprintf(out->description, sizeof out->description,
                  "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                  spec->section, spec->key, help_tail(*spec, key));
    // The spec's kind picks the control and the fields that go with it; range, step and choice
    // fields of the other controls remain zero.
    switch (spec->kind) {
        case 0: out->type = 0; break;
        case 4:
            out->type = 1;
            out->choice_count = 1;
            // Commas separate the items, so the count starts at 1: "off,fine,wide" has two commas
            // and three choices.
            for (const char* c = spec->choices; c && *c; ++c) out->choice_count += *c == ',';
            break;
        case 1:
            out->type = 2;
            out->minimum = int64_t(spec->min);
            out->maximum = int64_t(spec->max);
            out->step = 1;
            break;
        case 2:
            // A number of a small range is a slider in hundredths; the file keeps the number itself.
            if (spec->max <= 100) {
                out->type = 2;
                out->slider = 2;
                out->divisor = 100;
                // Rounding the lower bound up and the upper one down keeps the slider inside the
                // permitted range. A minimum of 0.125 becomes 13 hundredths, not 12, which would
                // stand for 0.12 and fall below it.
                out->minimum = int64_t(std::ceil(spec->min * 100));
                out->maximum = int64_t(std::floor(spec->max * 100));
                out->step = 1;
            } else {
                out->type = 3;
            }
            break;
        default: out->type = 3; break;
    }
    return 1;
}

int32_t player_settings_choice(void* ctx, const char* package, const char* feature, const char* key, int32_t index,
                               DravikLauncherCModChoice* out) {
    if (!is_package(package)) {
        const DravikLauncherCModProvider* r = s_player_settings_original;
        return r && r->feature_choice_get ? r->feature_choice_get(ctx, package, feature, key, index, out) : 0;
    }
    // The key alone identifies the setting; the feature name is not looked at for this package. A
    // null key gives a null spec, so key can be used as a string further down.
    const PlayerSettingSpec* spec = player_setting_named(key);
    if (!spec || spec->kind != 4 || index < 0 || !out) return 0;
    std::string_view rest(spec->choices);
    // Drops one item from the front per round. For "off,fine,wide" and index 1, the first round
    // removes "off," and the second returns "fine"; index 3 runs out of commas after "wide" and
    // gives 0.
    for (int32_t i = 0;; ++i) {
        const size_t comma = rest.find(',');
        if (i == index) {
            // For the last item comma is npos, and substr then takes all that is left.
            const std::string item(rest.substr(0, comma));
            std::memset(out, 0, sizeof *out);
            std::snprintf(out->value, sizeof out->value, "%s", item.c_str());
            const char* label = choice_label(key, item);
            std::snprintf(out->label, sizeof out->label, "%s", label ? label : item.c_str());
            return 1;
        }
        if (comma == std::string_view::npos) return 0;
        rest.remove_prefix(comma + 1);
    }
}

int32_t player_settings_enable(void* ctx, const char* package, const char* feature, int32_t on) {
    // The pages have no on/off state: the request is merely echoed as 1 or 0, nothing is stored,
    // and player_settings_feature goes on reporting them as enabled.
    if (is_package(package)) return on != 0 ? 1 : 0;
    const DravikLauncherCModProvider* r = s_player_settings_original;
    return r && r->feature_enable ? r->feature_enable(ctx, package, feature, on) : 0;
}

int32_t player_settings_set(void* ctx, const char* package, const char* feature, const char* key, const char* value) {
    // Cleared before forwarding too, because an old message of this package would otherwise hide
    // the wrapped table's error.
    s_player_settings_error.clear();
    if (!is_package(package)) {
        const DravikLauncherCModProvider* r = s_player_settings_original;
        return r && r->feature_set_option ? r->feature_set_option(ctx, package, feature, key, value) : 0;
    }
    const PlayerSettingSpec* spec = player_setting_named(key);
    const Page* page = page_named(feature);
    // The null tests must stay in front, since the later ones use spec, page and value. The group
    // comparison means that a setting can be changed only through the page that shows it.
    if (!spec || !value || !page || std::strcmp(spec->group, page->group) != 0 ||
        !KestrivelV4::player_setting_valid(*spec, value)) {
        s_player_settings_error = kInvalid;
        return 0;
    }
    // The file is read again for each change, so what was written to it since the last load is
    // carried over and only this one key differs.
    KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(s_player_settings_path);
    // Stopping here keeps a file that could not be parsed from being replaced by the little that
    // was understood of it.
    if (file.parse_failed) {
        s_player_settings_error = "Settings file changed and is invalid. Fix it before saving.";
        return 0;
    }
    player_setting_typed_set(file, key, value);
    if (s_player_settings_path.empty() || !KestrivelV4::save_user_settings(s_player_settings_path, file)) {
        s_player_settings_error = "Could not save settings.toml.";
        return 0;
    }
    // Updated only after the save has succeeded, so a failed save leaves the launcher showing the
    // previous value.
    s_player_setting_values[key] = value;
    return 1;
}

// Copying the whole table first keeps the context and the slots that are not replaced working as
// in real. A null real gives an empty table in which the seven settings slots still answer. The
// same object is returned each time, so an earlier result changes with a new wrap.
DravikLauncherCModProvider* player_settings_wrap(const DravikLauncherCModProvider* real) {
    s_player_settings_original = real;
    s_player_settings_wrapped = real ? *real : DravikLauncherCModProvider{};
    DravikLauncherCModProvider& w = s_player_settings_wrapped;
    w.error = player_settings_error;
    w.feature_count = player_settings_count;
    w.feature_get = player_settings_feature;
    w.feature_option_get = player_settings_option;
    w.feature_choice_get = player_settings_choice;
    w.feature_enable = player_settings_enable;
    w.feature_set_option = player_settings_set;
    return &w;
}

std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_intro,
                                                            int32_t audio_buffer_ms,
                                                            const std::filesystem::path& memcard_dir) {
    // Turns a stored code back into its word; a code other than 0 or 1 gives the third word.
    auto pick = [](int v, const char* a, const char* b, const char* c) { return std::string(v == 0 ? a : v == 1 ? b : c); };
    // Starts as the plain number and is replaced by a preset's token if one has this code, so the
    // text can be read back by apply_extra_player_settings.
    std::string floor = player_setting_text(g_video_dynres_min);
    for (const KestrivelV4::PsxIrPreset& p : KestrivelV4::k_psx_ir_presets)
        if (p.code == g_video_dynres_min) {
            floor = p.token;
            break;
        }
    const PsxHostPgxpSettings& pgxp = g_video_pgxp;
    // The reverse of the conversions made in apply_extra_player_settings, for instance 1500
    // thousandths back to "1.5". The keys must be spelled as player_setting_id builds them, or a
    // row finds no value. The globals are read at the time of the call, so it matters whether the
    // settings have already been applied.
    return {
        {"video.antialiasing_mode", pick(g_video_post_aa, "off", "fxaa", "fxaa_hq")},
        {"video.bloom", player_setting_text(g_video_bloom)},
        {"video.post_shader", g_video_post_shader},
        {"video.supersample", player_setting_text(g_video_ss_milli / 1000.0)},
        {"video.pgxp_tolerance", player_setting_text(pgxp.tolerance)},
        {"video.pgxp_position_fallback", toggle_text(pgxp.position_fallback)},
        {"video.pgxp_preserve_projection", toggle_text(pgxp.preserve_projection)},
        {"video.pgxp_depth_buffer", toggle_text(pgxp.depth_buffer)},
        {"video.fmv_chroma_smoothing", toggle_text(g_video_fmv_chroma)},
        {"video.fmv_crop_to_picture", toggle_text(g_video_fmv_crop != 0)},
        {"video.texture_lod", g_video_texture_lod != 0 ? "mipmap" : "off"},
        {"video.anisotropic_filtering", player_setting_text(g_video_anisotropy)},
        {"video.accurate_blending", toggle_text(g_video_accurate_blending != 0)},
        {"video.dithering", pick(g_video_dithering, "off", "on", "fine")},
        {"video.pgxp_color_correction", toggle_text(pgxp.color_correction)},
        {"video.pgxp_seam", pick(pgxp.seam, "off", "fine", "wide")},
        {"video.pgxp_depth_threshold", player_setting_text(pgxp.depth_threshold)},
        {"video.texture_window_batching", toggle_text(gl_renderer_get_texture_window_batching() != 0)},
        {"video.frame_generation_method", g_frame_generation_method != 0 ? "reprojection" : "redraw"},
        {"video.dynamic_resolution_min", floor},
        {"video.match_display_max_lines", player_setting_text(g_video_match_max_lines)},
        {"video.supersample_disable_at_lines", player_setting_text(g_video_ss_disable_at_lines)},
        {"video.geometry_correction", toggle_text(pgxp.geometry_correction)},
        {"video.perspective_texturing", toggle_text(pgxp.perspective_texturing)},
        {"runtime.bios_hle_keep_intro", toggle_text(keep_intro)},
        {"runtime.gpu_draw_timing", toggle_text(gpu_draw_timing() != 0)},
        {"audio.buffer_ms", player_setting_text(int(audio_buffer_ms))},
        {"controller.anti_deadzone", player_setting_text(int(controller_anti_deadzone))},
        {"controller.experimental_jogcon_force_feedback_invert", toggle_text(g_jogcon_ffb_invert)},
        {"controller.select_shortcuts", toggle_text(g_title_select_shortcuts)},
        {"video.fast_boot", toggle_text(fast_boot)},
        {"video.bios_hle", toggle_text(bios_hle)},
        {"video.fov_scale", player_setting_text(g_fov_scale)},
        {"video.low_latency_input", toggle_text(g_low_latency_input)},
        {"memcard.dir", memcard_dir.string()},
        {"controller.mouse_sensitivity", player_setting_text(g_mouse_sensitivity)},
        {"controller.mouse_capture", toggle_text(g_mouse_capture_wanted)},
    };
}

void player_settings_configure(const std::filesystem::path& path, std::map<std::string, std::string> baseline,
                               std::map<std::string, std::string> defaults) {
    // player_settings_set and player_settings_merge use this path later, so configuring comes
    // before both.
    s_player_settings_path = path;
    s_player_setting_defaults = std::move(defaults);
    // The baseline goes in before the file is read, so a key the file lacks keeps its baseline
    // text. The defaults are stored apart and the file does not alter them.
    s_player_setting_values = std::move(baseline);
    const KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(path);
    each_player_setting([&](const PlayerSettingSpec& spec) {
        const std::string key = KestrivelV4::player_setting_id(spec);
        std::string text;
        if (player_setting_typed_get(file, key, text)) s_player_setting_values[key] = text;
    });
}

void player_settings_merge(KestrivelV4::UserSettings& settings) {
    const KestrivelV4::UserSettings file = KestrivelV4::load_user_settings(s_player_settings_path);
    // These fields are copied together with their has_ flags even when the file lacks them, so a
    // value already in settings is then marked as absent.
    settings.has_adaptive_view = file.has_adaptive_view, settings.adaptive_view = file.adaptive_view;
    settings.has_timing_mode = file.has_timing_mode, settings.timing_mode = file.timing_mode;
    settings.has_timing_extra_early = file.has_timing_extra_early;
    settings.timing_extra_early = file.timing_extra_early;
    settings.has_timing_extra_late = file.has_timing_extra_late, settings.timing_extra_late = file.timing_extra_late;
    // The settings rows behave differently from the fields above: a key missing from the file
    // leaves what settings already holds. Going through text lets one pair of functions serve
    // typed and extra keys alike.
    each_player_setting([&](const PlayerSettingSpec& spec) {
        const std::string key = KestrivelV4::player_setting_id(spec);
        std::string text;
        if (player_setting_typed_get(file, key, text)) player_setting_typed_set(settings, key, text);
    });
}
