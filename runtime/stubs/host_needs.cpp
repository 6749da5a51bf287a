#include "runtime/stubs/host_needs.h"

#include "psx/stub.h"

namespace KestrivelV4 {
KESTRIVEL_STUB void ModPackageManager::set_user_state_dir(const std::filesystem::path&) {}
}  // namespace KestrivelV4

// No product build or setup-host mode exists yet: the start always goes on here.
