// Changes to the user's mod selection from the launcher's provider slots and the in-game menu:
// apply, save state.toml, resolve a fresh preview. A failed save keeps the change in memory.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/mod_features.h"
#include "mods/runtime/launcher_provider.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "render/texture_pack_install.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

// Each selection change from the launcher or the game runs through one helper that applies it,
// saves the state and resolves a new preview, in that order. File and texture pack checks run
// inside the change, before the manager is told, so a refused path or pack leaves the selection as
// it was. Results are 1 or 0, with the explanation in the shared last_error. Installing also
// rescans the catalog, which means the committed plan's package pointers must be found again.
std::string lowered(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Why path cannot be this file resource: a name outside the types the manifest declares, or a
// picture type whose first bytes are no such picture; empty when it fits.
std::string resource_file_refusal(const fs::path& path, const ModResource& r) {
    // Only file resources that declare patterns are judged; everything else is accepted here.
    if (r.format != "file" || r.file_patterns.empty()) return {};
    const std::string name = lowered(path.filename().string());
    const std::string ext = lowered(path.extension().string());
    bool listed = false;
    size_t from = 0;
    // The bound includes size() so the last piece is handled too. For "*.png, *.jpg" the comma is
    // at 5, the second piece ends at 12, and from becomes 13, which ends the loop.
    while (from <= r.file_patterns.size()) {
        const size_t comma = std::min(r.file_patterns.find(',', from), r.file_patterns.size());
        std::string pattern = r.file_patterns.substr(from, comma - from);
        pattern.erase(0, pattern.find_first_not_of(' '));
        pattern.erase(pattern.find_last_not_of(' ') + 1);
        pattern = lowered(pattern);
        // A pattern fits as a catch-all, as the exact file name, or as a star plus extension:
        // "*.png" without its star is ".png". Both sides are already lower case.
        if (pattern == "*" || pattern == "*.*" || pattern == name || (pattern.size() > 1 && pattern[0] == '*' &&
                                                                        pattern.substr(1) == ext))
            listed = true;
        from = comma + 1;
    }
    const std::string shown = path.filename().string();
    if (!listed) return shown + " is not one of the files " + r.label + " takes (" + r.file_patterns + ").";
    const bool png = ext == ".png", jpeg = ext == ".jpg" || ext == ".jpeg";
    // Content is checked only for PNG and JPEG names; other listed types pass by name alone.
    if (!png && !jpeg) return {};
    std::string head, error;
    bool more = false;
    // Eight bytes are enough: a PNG signature has eight and the JPEG start tested below has three.
    // A read error is itself returned as the refusal.
    if (!platform::read_input_file(path.string(), 8, head, error, &more)) return error;
    const bool fits = png ? head.rfind("\x89PNG\r\n\x1a\n", 0) == 0 : head.rfind("\xff\xd8\xff", 0) == 0;
    return fits ? std::string() : shown + " is not a " + (png ? "PNG" : "JPEG") + " picture.";
}

// The change reports failure by returning false with its text in error; then nothing is saved and
// the preview is not resolved. Callers get 1 or 0 and read the reason from last_error.
template <class Change>
int32_t mutate(Change change) {
    RuntimeMods& rt = state();
    std::string error;
    if (!change(error)) {
        rt.last_error = error;
        return 0;
    }
    if (!rt.manager.save_state(&error)) {
        rt.last_error = error;
        return 0;
    }
    // Without a launch disc there is nothing to resolve against, so the preview is emptied. A
    // failed save returns earlier and does not reach this step.
    rt.preview = rt.launch_disc_path.empty()
                     ? ModResolution()
                     : rt.manager.resolve(rt.game_id, rt.startup_disc_digest, rt.launch_disc_digest, true);
    rt.last_error.clear();
    return 1;
}

// The pack check of a texture resource; true with the folder that holds the pack.
bool texture_pack_valid(const fs::path& path, const std::string& game_id, std::string& folder, std::string& error) {
    char resolved[4096] = {0}, message[1024] = {0};
    if (!gpu_hd_textures_validate_install(path.string().c_str(), game_id.c_str(), resolved, sizeof resolved, message,
                                          sizeof message)) {
        error = message;
        return false;
    }
    // The validator may settle on a folder other than the path it was given; callers that store a
    // path use this one. On failure folder is left untouched.
    folder = resolved;
    return true;
}

int32_t feature_enable(const char* package_id, const char* feature_id, int32_t enabled) {
    if (!package_id || !feature_id) return 0;
    return mutate([&](std::string& error) {
        ModPackageManager& m = state().manager;
        const ModFeature* feature = m.selected_feature(package_id, feature_id);
        const ModPackage* package = m.selected_package(package_id);
        // Only switching on is checked, so a feature with a broken pack can still be switched off.
        // Passing false accepts a cached result.
        if (enabled && package && !texture_install_check(*package, feature_id, error, false)) return false;
        // A legacy feature has no switch of its own here: the whole package is switched.
        if (feature && feature->legacy) return m.set_enabled(package_id, enabled != 0, &error);
        return m.set_feature_enabled(package_id, feature_id, enabled != 0, &error);
    });
}

int32_t feature_set_option(const char* package_id, const char* feature_id, const char* key, const char* value) {
    if (!package_id || !feature_id || !key || !value) return 0;
    return mutate([&](std::string& error) {
        ModPackageManager& m = state().manager;
        const ModFeature* feature = m.selected_feature(package_id, feature_id);
        if (feature && feature->legacy) return m.set_option(package_id, key, value, &error);
        const ModPackage* package = m.selected_package(package_id);
        // Turning replacements on requires each texture resource of the feature to pass first;
        // other values and keys skip this. The validator is called directly, not through the
        // cached results, and the folder it finds is not used.
        if (package && std::string(key) == "replacements" && std::string(value) == "true")
            for (const ModResource& r : package->resource) {
                if (r.feature != feature_id || r.texture_game_id.empty()) continue;
                std::string folder;
                if (!texture_pack_valid(m.feature_resource_path(package_id, feature_id, r.id), r.texture_game_id,
                                        folder, error))
                    return false;
            }
        return m.set_feature_option(package_id, feature_id, key, value, &error);
    });
}

// A rescan rebuilds the catalog the committed plan points into: the plan's packages are found
// again by id and version (a running game may still ask about them).
bool rescan_keeping_plan(std::string& error) {
    RuntimeMods& rt = state();
    std::vector<std::pair<std::string, std::string>> planned;
    // Ids and versions are copied as strings before the scan, because the pointers cannot be
    // followed once the catalog is rebuilt.
    for (const ModPackage* p : rt.plan.packages)
        if (p) planned.emplace_back(p->id, p->version);
    rt.preview = ModResolution();
    const bool ok = rt.manager.scan(&error);
    // The list is refilled even when the scan failed, since the old pointers may already be stale.
    // A package no longer in the catalog drops out of it.
    rt.plan.packages.clear();
    for (const auto& [id, version] : planned) {
        const auto versions = rt.manager.catalog.find(id);
        if (versions == rt.manager.catalog.end()) continue;
        const auto found = versions->second.find(version);
        if (found != versions->second.end()) rt.plan.packages.push_back(&found->second);
    }
    return ok;
}

}  // namespace

int32_t provider_install(void*, const char* archive) {
    if (!archive) return 0;
    std::string package_id, version;
    const int32_t ok = mutate([&](std::string& error) {
        ModPackageManager& m = state().manager;
        // The order matters: installing fills in the id and version, the rescan brings the catalog
        // up to date, and only then is that version selected. The first failure stops the chain,
        // and steps already done are not undone here.
        return m.install_archive(fs::path(archive), &package_id, &version, &error) && rescan_keeping_plan(error) &&
               m.select_version(package_id, version, &error);
    });
    // The page shows the outcome; the line keeps it for a report of what happened.
    if (ok) {
        platform::log_raw("kestrivel: mods: installed %s %s from %s\n", package_id.c_str(), version.c_str(), archive);
        // Features on by default for any game take effect with no choice of the player's: the
        // page says so (the provider's message after a success), and so does the log.
        std::string on;
        const auto versions = state().manager.catalog.find(package_id);
        const ModPackage* package = nullptr;
        // count is asked first because at throws for a version that is not there.
        if (versions != state().manager.catalog.end() && versions->second.count(version))
            package = &versions->second.at(version);
        bool any_game = false;
        if (package)
            for (const ModTarget& t : package->target) any_game = any_game || t.game_id == "*";
        if (package && any_game)
            for (const ModFeature& f : package->feature)
                if (f.default_enabled && !f.legacy && !f.hidden) on += (on.empty() ? "" : ", ") + f.name;
        if (!on.empty()) {
            // This must follow mutate, which clears last_error on success. The text is a notice
            // here, and the function still returns 1.
            state().last_error = "Package installed. It turns on " + on +
                                 " for every game; switch them off under Mods if you do not want them. Changes "
                                 "apply when you press PLAY.";
            platform::log_raw("kestrivel: mods: %s %s turns on %s for every game\n", package_id.c_str(),
                              version.c_str(), on.c_str());
        }
    } else {
        // The reason is copied before last_error is replaced. The log gets the full archive path,
        // while the page gets only the name, as in "a.zip was not installed: ...".
        const std::string why = state().last_error;
        platform::log_raw("kestrivel: mods: %s not installed: %s\n", archive, why.c_str());
        // The page shows this alone: it names the file the player picked.
        state().last_error = fs::path(archive).filename().string() + " was not installed: " + why;
    }
    return ok;
}

int32_t provider_remove(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return mutate([&](std::string& error) { return state().manager.remove_version(package_id, version, &error); });
}

int32_t provider_enable(void*, const char* package_id, int32_t enabled) {
    if (!package_id) return 0;
    return mutate([&](std::string& error) { return state().manager.set_enabled(package_id, enabled != 0, &error); });
}

int32_t provider_select(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    return mutate([&](std::string& error) { return state().manager.select_version(package_id, version, &error); });
}

int32_t provider_set_option(void*, const char* package_id, const char* key, const char* value) {
    if (!package_id || !key || !value) return 0;
    return mutate([&](std::string& error) { return state().manager.set_option(package_id, key, value, &error); });
}

int32_t provider_feature_enable(void*, const char* package_id, const char* feature_id, int32_t enabled) {
    // The launcher slot and the C entry point below share this function, so both get the same pack
    // check and legacy handling.
    return feature_enable(package_id, feature_id, enabled);
}

int32_t provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* key,
                                    const char* value) {
    return feature_set_option(package_id, feature_id, key, value);
}

int32_t provider_feature_resource_set_path(void*, const char* package_id, const char* feature_id,
                                           const char* resource_id, const char* path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return mutate([&](std::string& error) {
        ModPackageManager& m = state().manager;
        // Starts as the caller's path and may be replaced by the folder the pack check resolves.
        // An empty path skips the file and pack checks and goes to the manager as it is.
        std::string stored = path;
        const ModPackage* package = m.selected_package(package_id);
        if (package && !stored.empty())
            for (const ModResource& r : package->resource) {
                if (r.feature != feature_id || r.id != resource_id) continue;
                if (error = resource_file_refusal(fs::path(path), r); !error.empty()) return false;
                if (r.texture_game_id.empty()) continue;
                // The whole map is dropped, so the next check looks at the folders again instead
                // of repeating an old answer.
                texture_install_status().clear();
                // With replacements off, the path is kept as given and no pack has to be there
                // yet.
                if (m.feature_option_value(package_id, feature_id, "replacements") == "false") continue;
                if (!texture_pack_valid(fs::path(path), r.texture_game_id, stored, error)) return false;
            }
        // The check is on the text that will be stored, after any replacement by the validator.
        // The selection is saved as TOML, which must be UTF-8.
        if (platform::utf8_first_invalid(stored) != std::string_view::npos) {
            error = "The resource path is not valid UTF-8.";
            return false;
        }
        return m.set_feature_resource_path(package_id, feature_id, resource_id, fs::path(stored), &error);
    });
}

int32_t provider_feature_set_quick(void*, const char* package_id, const char* feature_id, int32_t visible) {
    if (!package_id || !feature_id) return 0;
    std::string error;
    // This does not go through mutate: it makes no save_state call of its own, keeps the current
    // preview, and leaves last_error alone on success.
    if (!state().manager.set_quick_visible(package_id, feature_id, visible != 0, &error)) {
        state().last_error = error;
        return 0;
    }
    return 1;
}

}  // namespace KestrivelV4

extern "C" int psx_mod_feature_enable(const char* mod, const char* feature, int on) {
    return KestrivelV4::feature_enable(mod, feature, on);
}

extern "C" int psx_mod_feature_set_option(const char* mod, const char* feature, const char* option,
                                          const char* value) {
    return KestrivelV4::feature_set_option(mod, feature, option, value);
}

// Saves the selection as it stands, without changing or resolving anything. Returns 0 before
// initialization; a failed save is reported in the log and not in last_error.
extern "C" int psx_mod_save_selection() {
    KestrivelV4::RuntimeMods& rt = KestrivelV4::state();
    if (!rt.initialized) return 0;
    std::string error;
    if (rt.manager.save_state(&error)) return 1;
    platform::log_raw("kestrivel: mods: could not save state.toml: %s\n", error.c_str());
    return 0;
}
