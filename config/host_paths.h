// Path services of the start-up layer that the configuration readers use.
#pragma once

#include <filesystem>

namespace KestrivelV4 {

// An absolute path is returned unchanged; any other is joined to base and made absolute
// against the current folder. Nothing is tested for existence.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace KestrivelV4
