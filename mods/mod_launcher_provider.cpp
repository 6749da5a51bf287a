// The launcher's way to the mod runtime's provider table (see mod_launcher_provider.h).
#include "mods/mod_launcher_provider.h"

namespace KestrivelV4 {
namespace {
DravikLauncherCModProvider* (*s_source)() = nullptr;
}  // namespace

DravikLauncherCModProvider* mod_runtime_launcher_provider() { return s_source ? s_source() : nullptr; }

void mod_runtime_set_launcher_provider_source(DravikLauncherCModProvider* (*source)()) { s_source = source; }

}  // namespace KestrivelV4
