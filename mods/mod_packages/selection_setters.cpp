// The setters through which every change of the user's mod choices passes. Each makes its whole
// change or none of it.
#include <set>
#include <system_error>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"
#include "platform/path_utf8.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

// Always returns false, so a setter can report and leave in one statement; a null `error` just
// drops the message.
bool refuse(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Needs exactly one feature, and that one flagged legacy. A package with two features is not
// legacy even if its first is flagged.
bool is_legacy_package(const ModPackage& package) { return package.feature.size() == 1 && package.feature[0].legacy; }

// Returns a default selection for an unknown id without adding it to the map, which
// `selections[id]` would do.
ModSelection selection_copy(const std::map<std::string, ModSelection>& selections, const std::string& id) {
    const auto it = selections.find(id);
    return it == selections.end() ? ModSelection{} : it->second;
}

// Tests a selection before it is stored. The message names the feature the check reported, or the
// one being changed if none was reported, as in "pack/feature: reason".
bool constraints_hold(const ModPackage& package, const ModSelection& selection, const std::string& package_id,
                      const std::string& feature_id, std::string* error) {
    std::string failed, message;
    if (package_constraints_satisfied(package, selection, nullptr, failed, message)) return true;
    return refuse(error, package_id + "/" + (failed.empty() ? feature_id : failed) + ": " + message);
}

}  // namespace

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!catalog.count(package_id)) return refuse(error, "package is not installed");
    const ModPackage* package = selected_package(package_id);
    if (!package) return refuse(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return refuse(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

// Only the version changes; option values and feature choices stored for the package stay and then
// apply to the new version.
bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    if (!package) return refuse(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return refuse(error, "feature-style package options must name a feature");
    // Options of a legacy package are declared under the feature id "legacy", but their values are
    // stored in the package-wide `values` and not under a feature.
    const ModOption* option = find_option(*package, "legacy", option_id);
    if (!option) return refuse(error, "unknown package option");
    if (!valid_option_value(*option, value)) return refuse(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value, std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption* option = feature ? find_option(*package, feature_id, option_id) : nullptr;
    if (!option || feature->legacy) return refuse(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return refuse(error, "invalid feature option value");
    // The change is tried on a copy, since one option can affect other features. The cascade runs
    // first so that the constraints are checked against its result, and the copy is stored only if
    // they hold.
    ModSelection copy = selections[package_id];
    copy.features[feature_id].values[option_id] = value;
    cascade_unsatisfied_feature_requirements(*package, copy);
    if (!constraints_hold(*package, copy, package_id, feature_id, error)) return false;
    selections[package_id] = std::move(copy);
    return true;
}

// Switches one feature and settles its effects on other packages. If A lists B in `disables`,
// enabling a feature of B is refused while A has one on, whereas enabling a feature of A switches
// B off.
bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return refuse(error, "unknown package feature");
    ModSelection copy = selections[package_id];
    if (enabled) {
        for (const auto& [other_id, versions] : catalog) {
            if (other_id == package_id) continue;
            const ModPackage* other = selected_package(other_id);
            if (!other || !has_enabled_feature(*other, selection_copy(selections, other_id))) continue;
            for (const std::string& disabled : other->disables)
                if (disabled == package_id) return refuse(error, package->name + " is disabled by " + other->name);
        }
        std::set<std::string> in_progress;
        // Requirements are applied to the copy before the feature itself is marked on; if they
        // cannot be met, the copy is dropped and the stored selection keeps its values.
        if (!apply_feature_requirements(*package, copy, feature_id, in_progress, error)) return false;
        ModFeatureSelection& fs = copy.features[feature_id];
        fs.enabled = true;
        fs.enabled_explicit = true;
    } else {
        ModFeatureSelection& fs = copy.features[feature_id];
        fs.enabled = false;
        // Set for off as well as on, so the entry records a deliberate choice in both directions.
        fs.enabled_explicit = true;
        cascade_unsatisfied_feature_requirements(*package, copy);
    }
    if (!constraints_hold(*package, copy, package_id, feature_id, error)) return false;
    // Copied so that the loop below does not read the list through `package` while it rewrites
    // selections.
    const std::vector<std::string> disables = package->disables;
    selections[package_id] = std::move(copy);
    // Switching a feature off does not bring back packages that were switched off when it was
    // enabled.
    if (!enabled) return true;
    // Runs after the last check that can refuse, so no other package is touched by a rejected
    // change. Ids without a selected package are ignored.
    for (const std::string& other_id : disables) {
        const ModPackage* other = selected_package(other_id);
        if (!other) continue;
        ModSelection& s = selections[other_id];
        // Every feature is written, even one with no entry yet, and the package-wide flag is
        // cleared too, which covers legacy packages.
        for (const ModFeature& f : other->feature) {
            s.features[f.id].enabled = false;
            s.features[f.id].enabled_explicit = true;
        }
        s.enabled = false;
    }
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource* resource = feature ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource || feature->legacy) return refuse(error, "unknown feature resource");
    // An empty path would mean "no choice" to effective_resource_path, so this setter cannot be
    // used to clear one.
    if (path.empty()) return refuse(error, "resource path is empty");
    const bool wants_folder = resource->format == "directory" || resource->format == "folder";
    std::error_code ec;
    // `ec` needs no test of its own: on an error or a missing path the status is neither a
    // directory nor a regular file, so one of the two checks refuses it.
    const fs::file_status status = fs::status(path, ec);
    if (wants_folder && !fs::is_directory(status)) return refuse(error, "selected resource path is not a directory");
    if (!wants_folder && !fs::is_regular_file(status)) return refuse(error, "selected resource path is not a file");
    // The path is bound to the source name and not to this package, so one choice serves every
    // package whose resource names the same source. The package's own selection stays unchanged.
    if (!resource->shared_source.empty()) {
        sources[resource->shared_source] = path;
        return true;
    }
    const std::string text = psx_path::utf8(path);
    selections[package_id].features[feature_id].resources[resource_id] = text;
    return true;
}

bool ModPackageManager::set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                                          std::string* error) {
    if (!selected_feature(package_id, feature_id))
        return refuse(error, "unknown feature: " + package_id + "/" + feature_id);
    // The whole map is kept because the key may be new: if save_state fails, restoring the copy
    // also removes an added key, which resetting a value would not.
    const std::map<std::string, bool> before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = before;
    return false;
}

// Registers the path used when a resource has neither a stored choice nor a package default.
// Shared resources are refused, as they are resolved through their source. The file need not exist
// yet.
bool ModPackageManager::set_generated_feature_resource_default(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id, const fs::path& relative,
                                                               std::string* error) {
    const ModPackage* package = selected_package(package_id);
    const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (!resource || !resource->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return refuse(error, "invalid generated resource default");
    for (const fs::path& part : relative)
        if (part.empty() || part == "." || part == "..")
            return refuse(error, "generated resource default must stay relative to mods root");
    std::error_code ec;
    const fs::path absolute = fs::absolute(state_dir() / relative, ec);
    if (ec) return refuse(error, ec.message());
    generated_resource_defaults[{package_id, feature_id, resource_id}] = absolute;
    return true;
}

}  // namespace KestrivelV4
