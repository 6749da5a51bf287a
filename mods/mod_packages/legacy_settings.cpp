/*
 * Carries display, rewind and audio choices from an old TOML settings file over to the selections
 * of mod packages. migrate reads the old keys, builds option values as text and gives them to
 * Migration::apply, which filters them and sets the feature and its options through the manager.
 * An exception on the way puts the selections back as they were, so the migration is kept whole or
 * not at all. The state is saved once, at the end.
 */
#include "mods/mod_packages/legacy_settings.h"

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

#include "config/toml_readers.h"
#include "mods/mod_packages/package_routines.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

using Values = std::map<std::string, std::string>;

const toml::value* table_of(const toml::value& root, const char* name) {
    if (!root.is_table() || !root.contains(name)) return nullptr;
    const toml::value& t = root.at(name);
    return t.is_table() ? &t : nullptr;
}

const toml::value* key_of(const toml::value* table, const char* key) {
    if (!table || !table->contains(key)) return nullptr;
    return &table->at(key);
}

// Options are held as text, so numbers are converted: 4 gives "4" and 0.5 gives "0.5". A missing
// key, a boolean and an empty string all come back empty, and callers treat them alike as not set.
std::string read_text(const toml::value* table, const char* key) {
    const toml::value* v = key_of(table, key);
    if (!v) return {};
    if (v->is_string()) return v->as_string().str;
    if (v->is_integer()) return std::to_string(v->as_integer());
    if (v->is_floating()) {
        std::ostringstream out;
        out.precision(12);
        out << v->as_floating();
        return out.str();
    }
    return {};
}

// 1 true, 0 false, -1 absent or not a boolean.
int read_bool(const toml::value* table, const char* key) {
    const toml::value* v = key_of(table, key);
    if (!v || !v->is_boolean()) return -1;
    return v->as_boolean() ? 1 : 0;
}

void copy(const toml::value* table, const char* key, const char* option, Values& values) {
    const std::string text = read_text(table, key);
    if (!text.empty()) values[option] = text;
}

struct Migration {
    ModPackageManager& manager;
    const std::map<std::string, ModSelection>& before;
    bool changed = false;

    // A choice the selections already hold for the feature always wins.
    void apply(const std::string& package_id, const std::string& feature_id, const Values& values, bool on) {
        // before is the snapshot taken ahead of the run, so what this run sets does not count as
        // held.
        const auto held = before.find(package_id);
        if (held != before.end() && held->second.features.count(feature_id)) return;
        const ModPackage* package = manager.selected_package(package_id);
        if (!package || !find_feature(*package, feature_id)) return;
        Values kept;
        for (const auto& [option_id, value] : values) {
            const ModOption* option = find_option(*package, feature_id, option_id);
            if (option && valid_option_value(*option, value)) kept[option_id] = value;
        }
        // Values for options the package lacks or does not accept were dropped above. If none is
        // left, the feature stays untouched, while a call that gave no values at all still sets
        // the switch.
        if (!values.empty() && kept.empty()) return;
        std::string error;
        // Thrown rather than returned, so that the features set before this one are undone as
        // well.
        if (!manager.set_feature_enabled(package_id, feature_id, on, &error)) throw std::runtime_error(error);
        for (const auto& [option_id, value] : kept)
            if (!manager.set_feature_option(package_id, feature_id, option_id, value, &error))
                throw std::runtime_error(error);
        changed = true;
    }
};

void migrate(Migration& m, const toml::value& root) {
    const toml::value* video = table_of(root, "video");
    Values values;

    copy(video, "texture_filtering", "texture_filtering", values);
    copy(video, "fmv_filter", "fmv_filtering", values);
    std::string dithering = read_text(video, "dithering");
    // Both old modes become native. Text other than the three values below leaves the option out.
    if (dithering == "on" || dithering == "scaled") dithering = "native";
    if (dithering == "off" || dithering == "native" || dithering == "fine") values["dithering"] = dithering;
    if (const int aa = read_bool(video, "antialiasing"); aa >= 0) values["smoothing"] = aa ? "smooth" : "sharp";
    if (!values.empty()) m.apply("psx.enhancement.image-filtering", "image-filtering", values, true);
    values.clear();

    copy(video, "crt_filter", "screen_model", values);
    if (const int on = read_bool(video, "scanlines"); on >= 0) values["scanlines"] = on ? "on" : "off";
    if (key_of(video, "scanline_strength")) {
        const std::string text = read_text(video, "scanline_strength");
        if (!text.empty()) {
            const double strength = std::stod(text);  // throws "stod" for text without a number
            if (std::isfinite(strength) && strength >= 0.0 && strength <= 1.0) {
                // A strength of 0.35 becomes 35. One that rounds to 0, such as 0.004, is raised to
                // 1, and a strength of exactly 0 turns scanlines off where the old file had them
                // on.
                long percent = std::lround(strength * 100.0);
                if (percent < 1) percent = 1;
                values["scanline_strength"] = std::to_string(percent);
                if (strength == 0.0 && values.count("scanlines") && values["scanlines"] == "on")
                    values["scanlines"] = "off";
            }
        }
    }
    if (!values.empty()) m.apply("psx.enhancement.crt-filter", "crt-filter", values, true);
    values.clear();

    copy(video, "internal_resolution", "resolution", values);
    // supersampling counts just where internal_resolution gave nothing; a factor of 4 becomes
    // "4x".
    if (!values.count("resolution")) {
        const std::string factor = read_text(video, "supersampling");
        if (!factor.empty()) values["resolution"] = factor + "x";
    }
    copy(video, "dynamic_resolution_min", "minimum", values);
    copy(video, "supersample", "supersample", values);
    if (const int on = read_bool(video, "dynamic_resolution"); on >= 0) values["dynamic_resolution"] = on ? "on" : "off";
    if (!values.empty()) m.apply("psx.enhancement.internal-resolution", "internal-resolution", values, true);

    const int geometry = read_bool(video, "geometry_correction");
    const int perspective = read_bool(video, "perspective_texturing");
    // One key is enough to migrate both, and an absent one counts as false: geometry_correction =
    // true alone gives geometry "true", perspective "false" and the feature on.
    if (geometry >= 0 || perspective >= 0)
        m.apply("psx.enhancement.pgxp", "pgxp",
                {{"geometry", geometry == 1 ? "true" : "false"}, {"perspective", perspective == 1 ? "true" : "false"}},
                geometry == 1 || perspective == 1);

    values.clear();
    copy(video, "rewind_depth", "buffer", values);
    copy(video, "rewind_interval", "interval", values);
    // A rewind key decides the switch itself. Without it, a depth or an interval is enough to turn
    // the feature on.
    if (const int rewind = read_bool(video, "rewind"); rewind >= 0)
        m.apply("psx.feature.rewind", "rewind", values, rewind == 1);
    else if (!values.empty())
        m.apply("psx.feature.rewind", "rewind", values, true);

    if (const int hq = read_bool(table_of(root, "audio"), "spu_hq"); hq >= 0)
        m.apply("psx.enhancement.enhanced-audio", "enhanced-audio", {}, hq == 1);
}

}  // namespace

bool migrate_legacy_video_settings(ModPackageManager& manager, const fs::path& settings, std::string* error) {
    std::error_code ec;
    // Without a settings file there is nothing to carry over, which counts as success.
    if (!fs::is_regular_file(settings, ec)) return true;
    const std::map<std::string, ModSelection> before = manager.selections;
    Migration m{manager, before};
    try {
        migrate(m, parse_toml_file(settings));
    } catch (const std::exception& e) {
        manager.selections = before;
        if (error) *error = std::string("legacy video settings: ") + e.what();
        return false;
    }
    // Nothing is written when apply set nothing. A failed save restores the snapshot too, so
    // memory does not keep choices whose save was reported as failed.
    if (!m.changed) return true;
    if (!manager.save_state(error)) {
        manager.selections = before;
        return false;
    }
    return true;
}

}  // namespace KestrivelV4
