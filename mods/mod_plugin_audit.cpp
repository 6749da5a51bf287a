#include "mods/mod_plugin_audit.h"

#include <algorithm>
#include <system_error>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/mod_registries.h"

namespace KestrivelV4 {

namespace {

namespace fs = std::filesystem;

// The manifests under a folder in name order (directory links are not followed; a linked manifest
// file is read); false when the folder is not one.
bool manifests_in(const fs::path& folder, std::vector<fs::path>& out, ModPluginAudit& audit) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        audit.errors.push_back(folder.string() + ": not a directory");
        return false;
    }
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->path().filename() == "manifest.toml" && it->is_regular_file(type_ec)) out.push_back(it->path());
    }
    if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
    // The walk's order is the file system's; reading in name order keeps the report stable.
    std::sort(out.begin(), out.end());
    return true;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders, const fs::path& bundled) {
    ModPluginAudit audit;
    const std::vector<std::string> registered = mod_registered_plugin_ids();
    for (const fs::path& folder : folders) {
        std::vector<fs::path> manifests;
        if (!manifests_in(folder, manifests, audit)) continue;
        for (const fs::path& manifest : manifests) {
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(manifest, package, &error)) {
                audit.errors.push_back(error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin& plugin : package.plugin) {
                audit.declared.push_back(plugin.id);
                if (std::find(registered.begin(), registered.end(), plugin.id) == registered.end())
                    audit.unknown.push_back(plugin.id + " (" + manifest.string() + ")");
            }
        }
    }
    std::sort(audit.declared.begin(), audit.declared.end());
    audit.declared.erase(std::unique(audit.declared.begin(), audit.declared.end()), audit.declared.end());
    // A folder of a player's own packages need not declare the built-ins: the packages beside the
    // program do, unless they are among the folders audited (then they are what is checked).
    std::vector<std::string> shipped;
    bool bundled_audited = bundled.empty();
    for (const fs::path& folder : folders) bundled_audited = bundled_audited || same_folder(folder, bundled);
    if (!bundled_audited) {
        std::vector<fs::path> manifests;
        ModPluginAudit ignored;
        if (manifests_in(bundled, manifests, ignored))
            for (const fs::path& manifest : manifests) {
                ModPackage package;
                if (!ModPackageManager::read_manifest(manifest, package, nullptr)) continue;
                for (const ModPlugin& plugin : package.plugin) shipped.push_back(plugin.id);
            }
    }
    for (const std::string& id : registered)
        if (!std::binary_search(audit.declared.begin(), audit.declared.end(), id) &&
            std::find(shipped.begin(), shipped.end(), id) == shipped.end())
            audit.undeclared.push_back(id);
    return audit;
}

}  // namespace KestrivelV4
