// Checks that every plugin built into the program is declared by some mod manifest, and that every
// plugin a manifest declares is one the program has.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared;
    std::vector<std::string> declared;
    std::vector<std::string> errors;
    size_t manifests = 0;
    // Plugin ids the audited manifests declare that no plugin of the program registered, each as
    // "<id> (<manifest>)": such a package is refused at launch.
    std::vector<std::string> unknown;
};

// bundled: the packages that ship beside the program, which declare its built-in plugins; they count
// as declarations when the audited folders leave a registered plugin undeclared (empty: none).
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders,
                                            const std::filesystem::path& bundled = {});

}  // namespace KestrivelV4
