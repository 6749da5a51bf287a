// The mod runtime builds no provider table for the launcher yet: the launcher sees no packages.
#include "mods/mod_launcher_provider.h"

namespace KestrivelV4 {

DravikLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }

}  // namespace KestrivelV4
