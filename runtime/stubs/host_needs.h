// Neighbours the host start-up calls whose owners are not built yet.
#pragma once

#include "codegen/product_build.h"

#include <filesystem>
#include <string>

namespace KestrivelV4 {
class ModPackageManager {
public:
    static void set_user_state_dir(const std::filesystem::path& folder);
};
}  // namespace KestrivelV4

