#include "mods/mod_plugin_audit.h"

#include <algorithm>
#include <system_error>

namespace KestrivelV4 {

// No plugin is compiled into this build.
std::vector<std::string> mod_registered_plugin_ids() { return {}; }

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
    ModPluginAudit audit;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == "manifest.toml" && it->is_regular_file(ec)) ++audit.manifests;
        }
    }
    std::sort(audit.declared.begin(), audit.declared.end());
    audit.declared.erase(std::unique(audit.declared.begin(), audit.declared.end()), audit.declared.end());
    for (const std::string& id : mod_registered_plugin_ids())
        if (!std::binary_search(audit.declared.begin(), audit.declared.end(), id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace KestrivelV4
