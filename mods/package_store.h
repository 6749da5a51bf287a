// Mod packages on disk: the catalog and the user's choices.
#pragma once

#include <filesystem>

namespace KestrivelV4 {
class ModPackageManager {
public:
    static void set_user_state_dir(const std::filesystem::path& folder);
};
}  // namespace KestrivelV4
