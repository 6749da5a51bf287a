// The mod runtime's provider table for the launcher's mod pages and netplay services. The mod
// runtime sits above the launcher, so it hands its table in through a source installed at start-up.
#pragma once

struct DravikLauncherCModProvider;

namespace KestrivelV4 {

// The table, or null when the runtime offers no mods to the launcher (no source installed).
DravikLauncherCModProvider* mod_runtime_launcher_provider();
// The mod runtime's table getter; null removes it.
void mod_runtime_set_launcher_provider_source(DravikLauncherCModProvider* (*source)());

}  // namespace KestrivelV4
