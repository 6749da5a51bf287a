// The process-wide registries the resolver and the media preparation read: built-in resolvers,
// compiled-in plugins and media preparers. Registration completes before any resolution runs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/mod_packages/mod_packages.h"

namespace KestrivelV4 {

// What a built-in resolver may read of the resolution that calls it.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage*>* packages = nullptr;
    const std::map<std::string, ModSelection>* selections = nullptr;
};

using ModBuiltinResolver = std::function<bool(
    const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
    std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

// Ids of the compiled-in plugins.
std::set<std::string>& mod_plugin_ids();
bool mod_plugin_registered(const std::string& id);

// One call of a media preparer; it lives only while the preparer runs.
struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature_id;
    std::filesystem::path disc_image;
    std::filesystem::path cache_dir;
    std::filesystem::path root_parent;
    std::map<std::string, std::filesystem::path> inputs;
    std::function<bool(float, const std::string&)> progress;
};

using ModPrepareOperation = std::function<bool(
    const ModPrepareContext& context, std::map<std::string, std::filesystem::path>& outputs, std::string& error)>;

struct MediaPreparer {
    ModPrepareOperation primary;
    ModPrepareOperation alternate;
};

std::map<std::string, MediaPreparer>& media_preparers();

// Opens a "media_provider" launch-timing record for one preparer call and returns what closes it
// with the outcome. Set by the layer that keeps the timings; unset, nothing is timed.
using ModPrepareTimingHook =
    std::function<std::function<void(bool ok)>(const std::string& package_id, const std::string& feature_id)>;
ModPrepareTimingHook& mod_prepare_timing_hook();

}  // namespace KestrivelV4
