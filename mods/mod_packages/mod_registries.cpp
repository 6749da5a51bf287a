#include "mods/mod_packages/mod_registries.h"

namespace KestrivelV4 {

std::map<std::string, ModBuiltinResolver>& builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> registry;
    return registry;
}

std::set<std::string>& mod_plugin_ids() {
    static std::set<std::string> ids;
    return ids;
}

bool mod_plugin_registered(const std::string& id) { return mod_plugin_ids().count(id) != 0; }

std::map<std::string, MediaPreparer>& media_preparers() {
    static std::map<std::string, MediaPreparer> registry;
    return registry;
}

ModPrepareTimingHook& mod_prepare_timing_hook() {
    static ModPrepareTimingHook hook;
    return hook;
}

}  // namespace KestrivelV4
