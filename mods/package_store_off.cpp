// No mod package store in this build: there is no catalog whose state folder could be set.
#include "mods/package_store.h"

namespace KestrivelV4 {
void ModPackageManager::set_user_state_dir(const std::filesystem::path&) {}
}  // namespace KestrivelV4
