// Plugin activation at session start: neutral host state, each planned plugin's activation
// callback in plan order, then the hook tables from what the plugins registered.
#include <set>
#include <string>
#include <vector>

#include "debug/launch_timing.h"
#include "host/menus/menus.h"
#include "mods/function_hooks.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/hook_tables.h"
#include "mods/runtime/host_mod_requests.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/log.h"
#include "psx/func_override.h"
#include "psx/memory.h"
#include "psx/mod_immediate.h"
#include "psx/widescreen.h"
#include "render/render_passes/render_pass_projection.h"
#include "render/texture_replacement.h"

namespace KestrivelV4 {
namespace {

// Kept apart from rt.last_error, which the next successful commit clears. This text lasts until
// the next activation starts.
std::string& s_override_activation_error() {
    static std::string text;
    return text;
}

// "package/feature" of every feature whose plugin switched vsync off in this process, and the
// same keys in the order they first did.
std::set<std::string>& vsync_forced_features() {
    static std::set<std::string> keys;
    return keys;
}

std::vector<std::string>& vsync_forced_order() {
    static std::vector<std::string> keys;
    return keys;
}

// The registered overrides and the armed flags are two records of the same thing and have to be
// reset together.
void disarm_overrides() {
    func_override_reset_package_armed();
    for (FunctionOverrideEntry& e : function_override_plugins()) e.armed = false;
}

// Receives the owner that arm_overrides registered as an untyped pointer. It points into
// rt.plan.plugins, so it is valid only while that plan stays installed.
int package_wrapper(CPUState* cpu, FuncOverrideFn override_fn, const void* plugin) {
    return invoke_package_override(cpu, override_fn, plugin);
}

// Arms the overrides of planned plugins; false with the error kept when one is refused.
bool arm_overrides(RuntimeMods& rt) {
    for (FunctionOverrideEntry& e : function_override_plugins()) {
        const ModResolution::Plugin* owner = nullptr;
        // Overrides find their plugin by id and the first match in plan order becomes the owner.
        // An override whose plugin is not planned stays unarmed, and that is not an error.
        for (const ModResolution::Plugin& p : rt.plan.plugins)
            if (p.id == e.plugin_id) {
                owner = &p;
                break;
            }
        if (!owner) continue;
        // In a netplay session the registration is not attempted: the fixed nonzero code leads
        // straight into the refusal below. Any code other than 0 is a refusal.
        const int code = rt.netplay_session
                             ? 2
                             : func_override_add_package_scoped(e.name.c_str(), e.address, e.override_fn,
                                                                e.guard_count ? e.guard_words : nullptr,
                                                                static_cast<uint32_t>(e.guard_count), e.cycle_charge,
                                                                package_wrapper, owner);
        if (code == 0) {
            e.armed = true;
            continue;
        }
        s_override_activation_error() =
            "Cannot arm function override " + e.name + " (registration error " + std::to_string(code) + ")";
        rt.last_error = s_override_activation_error();
        // One refusal withdraws the overrides armed before it as well. With plan.ok false, further
        // activations stop after their reset until a new plan is installed.
        rt.plan.ok = false;
        disarm_overrides();
        clear_function_entry_hooks();
        return false;
    }
    return true;
}

}  // namespace

std::string mod_runtime_activation_error() { return s_override_activation_error(); }

void mod_runtime_note_vsync_forced_off() {
    // The request is credited to the plugin whose callback is running, which
    // mod_runtime_activate_plugins records in current_plugin. Without a plugin, or with an
    // incomplete key, nothing is recorded.
    const ModResolution::Plugin* plugin = state().current_plugin;
    if (!plugin || plugin->package_id.empty() || plugin->feature_id.empty()) return;
    const std::string key = plugin->package_id + "/" + plugin->feature_id;
    // The insert fails for a key already known, so each feature enters the order list once and is
    // logged at most once per process.
    if (!vsync_forced_features().insert(key).second) return;
    vsync_forced_order().push_back(key);
    // A feature whose manifest declares the vsync setting is still recorded above; it only skips
    // the log line.
    if (const ModPackage* package = state().manager.selected_package(plugin->package_id))
        for (const ModFeature& feature : package->feature)
            if (feature.id == plugin->feature_id && feature.vsync) return;
    platform::log_raw_stdout(
        "kestrivel: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the "
        "launcher can show that only from now on, not before the first session\n",
        key.c_str());
}

bool mod_runtime_vsync_forced_off(const std::string& package_id, const std::string& feature_id) {
    return vsync_forced_features().count(package_id + "/" + feature_id) != 0;
}

std::string mod_runtime_vsync_forced_off_features() {
    std::string joined;
    for (const std::string& key : vsync_forced_order()) joined += (joined.empty() ? "" : ", ") + key;
    return joined;
}

// Resets first, then arms overrides, runs the plugin callbacks and finally builds the hook tables.
// The reset also happens when there is no usable plan, so nothing from an earlier session survives
// into an unmodded one.
void mod_runtime_activate_plugins() {
    HostLaunchTimingScope activation(kLaunchPluginActivation, nullptr, nullptr);
    // Whatever a plugin of an earlier activation set up is withdrawn before any plugin runs again.
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    mod_reset_plugin_sessions();
    psx_mod_host_requests_reset();
    s_override_activation_error().clear();
    disarm_overrides();
    clear_disc_request_provider();
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    gpu_hd_textures_shutdown();
    RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok) {
        clear_function_entry_hooks();
        activation.set_ok();
        return;
    }
    // install_plan clears these too, but one plan can be activated more than once, and each
    // activation has to start from empty lists.
    rt.appended_extents.clear();
    rt.cooked_disc_writes.clear();
    rt.extent_buffers.clear();
    rt.cdda_tracks.clear();
    rt.extent_start_lba = 0;
    // Overrides are armed before any callback runs, so a refusal ends the activation with no
    // plugin started.
    if (!arm_overrides(rt)) return;
    func_override_install();

    rt.activation_open = true;
    psx_mod_immediate_begin_activation();
    for (const ModResolution::Plugin& plugin : rt.plan.plugins) {
        HostLaunchTimingScope callback(kLaunchPluginCallback, plugin.package_id.c_str(), plugin.feature_id.c_str());
        // The hook context is saved and restored around each callback, so what one plugin leaves
        // in it does not reach the next plugin or the caller.
        ModHookContext saved;
        mod_runtime_function_entry_context_save(&saved);
        rt.current_plugin = &plugin;
        rt.current_cpu = nullptr;
        rt.finish_requested = false;
        // An exception is passed on, but the hook context, the immediate-operand activation and
        // activation_open are closed first; otherwise the runtime would still count as being
        // inside an activation. The remaining plugins do not run and the hook tables are not
        // built.
        try {
            mod_invoke_activation_plugin(plugin.id);
        } catch (...) {
            mod_runtime_function_entry_context_restore(&saved);
            psx_mod_immediate_end_activation();
            rt.activation_open = false;
            throw;
        }
        mod_runtime_function_entry_context_restore(&saved);
        callback.set_ok();
    }
    psx_mod_immediate_end_activation();
    rt.activation_open = false;
    // Hooks a plugin registered from its own activation callback are included.
    build_hook_tables();
    activation.set_ok();
}

}  // namespace KestrivelV4
