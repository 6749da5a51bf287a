// Plugin activation at session start: neutral host state, each planned plugin's activation
// callback in plan order, then the hook tables from what the plugins registered.
#include <string>

#include "debug/launch_timing.h"
#include "mods/function_hooks.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "render/texture_replacement.h"

namespace KestrivelV4 {
namespace {

std::string& s_override_activation_error() {
    static std::string text;
    return text;
}

}  // namespace

std::string mod_runtime_activation_error() { return s_override_activation_error(); }

void mod_runtime_activate_plugins() {
    HostLaunchTimingScope activation(kLaunchPluginActivation, nullptr, nullptr);
    mod_reset_plugin_sessions();
    s_override_activation_error().clear();
    psx_mod_clear_function_replacements();
    gpu_hd_textures_shutdown();
    RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok) {
        clear_function_entry_hooks();
        activation.set_ok();
        return;
    }
    rt.appended_extents.clear();
    rt.cooked_disc_writes.clear();
    rt.extent_buffers.clear();
    rt.cdda_tracks.clear();
    rt.extent_start_lba = 0;

    rt.activation_open = true;
    for (const ModResolution::Plugin& plugin : rt.plan.plugins) {
        HostLaunchTimingScope callback(kLaunchPluginCallback, plugin.package_id.c_str(), plugin.feature_id.c_str());
        ModHookContext saved;
        mod_runtime_function_entry_context_save(&saved);
        rt.current_plugin = &plugin;
        rt.current_cpu = nullptr;
        rt.finish_requested = false;
        try {
            mod_invoke_activation_plugin(plugin.id);
        } catch (...) {
            mod_runtime_function_entry_context_restore(&saved);
            rt.activation_open = false;
            throw;
        }
        mod_runtime_function_entry_context_restore(&saved);
        callback.set_ok();
    }
    rt.activation_open = false;
    // Hooks a plugin registered from its own activation callback are included.
    build_hook_tables();
    activation.set_ok();
}

}  // namespace KestrivelV4
