// The mod runtime's provider table for the launcher's mod pages and netplay services.
#pragma once

struct DravikLauncherCModProvider;

namespace KestrivelV4 {

// The table, or null when the runtime offers no mods to the launcher.
DravikLauncherCModProvider* mod_runtime_launcher_provider();

}  // namespace KestrivelV4
