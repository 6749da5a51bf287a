/*
 * Converts release channels to and from their names, moves managers, and holds the user state
 * folder. That folder is a single global shared by every manager; while it is empty, state_dir
 * falls back to the manager's own root.
 */
#include <utility>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {

std::filesystem::path g_user_state_dir;

const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
        case ModChannel::experimental: return "experimental";
        case ModChannel::developer: return "developer";
        default: return "stable";
    }
}

// An unknown name returns false and leaves out unchanged. Matching is exact, including case.
bool mod_channel_from_name(const std::string& name, ModChannel& out) {
    if (name == "stable")
        out = ModChannel::stable;
    else if (name == "experimental")
        out = ModChannel::experimental;
    else if (name == "developer")
        out = ModChannel::developer;
    else
        return false;
    return true;
}

ModPackageManager::ModPackageManager(std::filesystem::path mods_root) : root(std::move(mods_root)) {}

ModPackageManager::ModPackageManager(ModPackageManager&& other) noexcept { *this = std::move(other); }

// Netplay moves a kept manager back into place when a match ends: the source must come out empty,
// not merely valid.
ModPackageManager& ModPackageManager::operator=(ModPackageManager&& other) noexcept {
    if (this == &other) return *this;
    // A plain move would leave the source with unspecified contents; exchange assigns it an empty
    // value. A field added to the class needs a line here too, since the move constructor also
    // relies on this operator.
    generated_resource_defaults = std::exchange(other.generated_resource_defaults, {});
    root = std::exchange(other.root, {});
    ignored_manifests = std::exchange(other.ignored_manifests, {});
    scan_notes = std::exchange(other.scan_notes, {});
    catalog = std::exchange(other.catalog, {});
    selections = std::exchange(other.selections, {});
    quick_mods = std::exchange(other.quick_mods, {});
    sources = std::exchange(other.sources, {});
    return *this;
}

void ModPackageManager::set_user_state_dir(std::filesystem::path folder) { g_user_state_dir = std::move(folder); }

}  // namespace KestrivelV4
