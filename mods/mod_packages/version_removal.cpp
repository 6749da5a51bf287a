// Removal of one installed package version from the mods root and the catalog.
#include <system_error>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

// The refusals come before anything is deleted. The folder goes first and the catalog entry
// second, so if the deletion fails the version stays listed.
bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto refuse = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModSelection empty;
    // A package without a selection gets the shared empty one, which must outlive the returned
    // reference.
    const auto entry = [&](const std::string& id) -> const ModSelection& {
        const auto it = effective.find(id);
        return it == effective.end() ? empty : it->second;
    };
    const ModPackage* current = find_selected(catalog, package_id, entry(package_id));
    // Another version of the package may be the selected one: with 1.1 selected and enabled, 1.0
    // passes this test.
    if (current && current->version == version && has_enabled_feature(*current, entry(package_id))) {
        for (const auto& f : implicit)
            if (f.package_id == package_id)
                return refuse("cannot remove a version required by " + f.required_by_package_id + "/" +
                              f.required_by_feature_id);
        return refuse("cannot remove an active package version");
    }
    // An active package's requirement is tested against the version being removed, whether or not
    // another installed version would also meet it.
    for (const auto& [id, versions] : catalog) {
        if (id == package_id) continue;
        const ModPackage* other = find_selected(catalog, id, entry(id));
        if (!other || !has_enabled_feature(*other, entry(id))) continue;
        for (const ModRequirement& d : other->dependency)
            if (d.id == package_id && version_satisfies(version, d.version))
                return refuse("cannot remove a version required by " + id);
    }
    const auto listed = catalog.find(package_id);
    if (listed == catalog.end() || !listed->second.count(version)) return refuse("package version is not installed");
    const ModPackage& doomed = listed->second.at(version);
    if (doomed.origin == ModPackageOrigin::bundled)
        return refuse("cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    // A folder that is already gone is no error to remove_all, so its catalog entry can still be
    // dropped.
    std::filesystem::remove_all(doomed.folder, ec);
    if (ec) return refuse("cannot remove package version: " + ec.message());
    // This ends the life of doomed, which refers into the erased map.
    listed->second.erase(version);
    if (listed->second.empty()) catalog.erase(listed);
    return true;
}

}  // namespace KestrivelV4
