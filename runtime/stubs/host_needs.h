// Neighbours the host start-up calls whose owners are not built yet.
#pragma once

#include <filesystem>
#include <string>

namespace KestrivelV4 {
class ModPackageManager {
public:
    static void set_user_state_dir(const std::filesystem::path& folder);
};
}  // namespace KestrivelV4

int psx_game_codegen_forward_if_built(int argc, char** argv);
