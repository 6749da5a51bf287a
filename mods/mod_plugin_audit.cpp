#include "mods/mod_plugin_audit.h"

#include <algorithm>
#include <system_error>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/mod_registries.h"

namespace KestrivelV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
    ModPluginAudit audit;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        // Directory links are not followed; a linked manifest file is read.
        std::vector<fs::path> manifests;
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            if (it->path().filename() == "manifest.toml" && it->is_regular_file(type_ec))
                manifests.push_back(it->path());
        }
        if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
        // The walk's order is the file system's; reading in name order keeps the report stable.
        std::sort(manifests.begin(), manifests.end());
        for (const fs::path& manifest : manifests) {
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(manifest, package, &error)) {
                audit.errors.push_back(error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin& plugin : package.plugin) audit.declared.push_back(plugin.id);
        }
    }
    std::sort(audit.declared.begin(), audit.declared.end());
    audit.declared.erase(std::unique(audit.declared.begin(), audit.declared.end()), audit.declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!std::binary_search(audit.declared.begin(), audit.declared.end(), id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace KestrivelV4
