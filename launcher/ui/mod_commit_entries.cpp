/*
 * Keeps asynchronous entries in four fixed slots keyed by the provider table's address, and merges
 * them with that table's own entries on lookup.
 */
#include "launcher/ui/mod_commit_entries.h"

#include "launcher/contracts/launcher_mod_provider.h"

namespace {

struct Registered {
    const DravikLauncherCModProvider* provider;
    LauncherModAsyncEntries entries;
};
Registered g_async[4];

}  // namespace

void launcher_mod_register_async(const DravikLauncherCModProvider* provider, const LauncherModAsyncEntries* entries) {
    if (!provider) return;
    // Clearing the old slot first makes a second registration a replacement, and null entries a
    // plain removal.
    for (Registered& r : g_async)
        if (r.provider == provider) r = {};
    if (!entries) return;
    for (Registered& r : g_async)
        if (!r.provider) {
            r = {provider, *entries};
            return;
        }
}

LauncherModEntries launcher_mod_entries(const DravikLauncherCModProvider* provider) {
    LauncherModEntries e{};
    if (!provider) return e;
    e.context = provider->context;
    e.commit = provider->commit;
    e.error = provider->error;
    // An unregistered provider keeps null asynchronous entries.
    for (const Registered& r : g_async)
        if (r.provider == provider) e.async = r.entries;
    return e;
}
