// Checks that every plugin built into the program is declared by some mod manifest.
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
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& folders);

}  // namespace KestrivelV4
