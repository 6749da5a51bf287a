/*
 * Answers read-only questions about packages, features, options and resources by combining the
 * catalog with the player's selections. The manager's methods first pick the selected package,
 * then pass it and its selection to the free functions that do the work. A package with no stored
 * selection is treated as having an empty one, so its defaults apply. The find functions return
 * null when nothing matches; otherwise they point into the package or catalog they were given, so
 * a result must not outlive a rescan.
 */
#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace {

// The package's selection, or the empty one the caller keeps on its stack; nothing is inserted.
const ModSelection& selection_of(const std::map<std::string, ModSelection>& selections, const std::string& package_id,
                                 const ModSelection& empty) {
    const auto it = selections.find(package_id);
    return it == selections.end() ? empty : it->second;
}

}  // namespace

const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
    // With duplicate ids the first in declaration order wins.
    for (const ModFeature& f : package.feature)
        if (f.id == feature_id) return &f;
    return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    // Option ids are looked up within a feature: two features may use the same option id without
    // being confused.
    for (const ModOption& o : package.option)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id) {
    for (const ModResource& r : package.resource)
        if (r.feature == feature_id && r.id == resource_id) return &r;
    return nullptr;
}

const ModPackage* find_selected(const ModCatalog& catalog, const std::string& package_id,
                                const ModSelection& selection) {
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty()) return nullptr;
    // A selection that names a version gets that version or null; it does not fall back to the
    // newest.
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    // The catalog orders versions as text ("1.10.0" before "1.9.0"); the newest wins by version order.
    const ModPackage* best = nullptr;
    // The map key is compared with the best package's own version field. The two agree because
    // scanning files each package under its manifest version.
    for (const auto& [version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    // The package's own entry, found again by id, decides whether the stored choice applies. For a
    // legacy or unknown feature just the default is returned, which is why callers test legacy
    // themselves.
    const ModFeature* own = find_feature(package, feature.id);
    if (own && !own->legacy) {
        const auto it = selection.features.find(feature.id);
        // An entry without the explicit mark, such as one that merely holds option values, does
        // not override the default.
        if (it != selection.features.end() && it->second.enabled_explicit) return it->second.enabled;
    }
    return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    for (const ModFeature& f : package.feature) {
        const bool on = f.legacy ? selection.enabled : is_feature_enabled(package, selection, f);
        if (on) return true;
    }
    return false;
}

// Looks for a stored value first, then the option's default, and returns empty text when neither
// exists. Legacy features keep their values directly in the selection, others under their own
// feature entry. A stored value is returned as it is, without checking it against the option's
// rules.
std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    if (const ModFeature* f = find_feature(package, feature_id)) {
        if (f->legacy) {
            const auto v = selection.values.find(option_id);
            if (v != selection.values.end()) return v->second;
        } else {
            const auto fs = selection.features.find(feature_id);
            if (fs != selection.features.end()) {
                const auto v = fs->second.values.find(option_id);
                if (v != fs->second.values.end()) return v->second;
            }
        }
    }
    const ModOption* o = find_option(package, feature_id, option_id);
    return o ? o->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions) {
    // Every condition must hold, so an empty set matches.
    for (const auto& [option_id, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
    return true;
}

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
    const ModSelection empty;
    // The empty selection dies with this call, but the result points into the catalog and does not
    // depend on it.
    return find_selected(catalog, package_id, selection_of(selections, package_id, empty));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f) return false;
    const ModSelection empty;
    const ModSelection& s = selection_of(selections, package_id, empty);
    return f->legacy ? s.enabled : is_feature_enabled(*p, s, *f);
}

bool ModPackageManager::quick_visible(const std::string& package_id, const std::string& feature_id) const {
    // A stored entry wins in both directions: false hides a feature marked quick, and true shows
    // one that is not. It is returned before the package is looked up, so it also answers for one
    // absent from the catalog.
    const auto it = quick_mods.find(package_id + "/" + feature_id);
    if (it != quick_mods.end()) return it->second;
    const ModFeature* f = selected_feature(package_id, feature_id);
    return f && f->quick;
}

bool ModPackageManager::feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const {
    const ModPackage* p = selected_package(package_id);
    const ModResource* r = p ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!r) return false;
    const ModSelection empty;
    // Just the resource's conditions are tested; whether the feature is switched on is a separate
    // question for feature_enabled.
    return conditions_match(*p, selection_of(selections, package_id, empty), r->feature, r->conditions);
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* p = selected_package(package_id);
    if (!p) return {};
    const ModSelection empty;
    return effective_option_value(*p, selection_of(selections, package_id, empty), feature_id, option_id);
}

std::string ModPackageManager::feature_option_value(const ModResolution& plan, const std::string& package_id,
                                                    const std::string& feature_id, const std::string& option_id) const {
    // The plan supplies the option values, but the package version they are read against still
    // comes from the manager's own selections.
    const ModPackage* p = selected_package(package_id);
    if (!p) return {};
    const ModSelection empty;
    return effective_option_value(*p, selection_of(plan.selections, package_id, empty), feature_id, option_id);
}

}  // namespace KestrivelV4
