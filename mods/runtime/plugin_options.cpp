// Option values of the committed plan, live changes with their option-changed callbacks, and the
// current plugin's resources.
#include "mods/runtime/plugin_options.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "mods/function_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/log.h"
#include "render/texture_replacement.h"

namespace KestrivelV4 {
namespace {

using OptionChanged = int (*)(const char*, const char*);

// Live values sit beside the plan and are not written into it, so clearing this map brings back
// the plan's own values. Keys come from live_key.
std::map<std::string, std::string>& live_option_values() {
    static std::map<std::string, std::string> values;
    return values;
}
// Callbacks by plugin id. The map is a function-local static, built on first use, so a plugin may
// register from a static initialiser whatever the initialisation order.
std::map<std::string, OptionChanged>& option_changed_plugins() {
    static std::map<std::string, OptionChanged> plugins;
    return plugins;
}

// The control character between the parts keeps different triples apart: without it, "ab" + "c"
// and "a" + "bc" would share one key.
std::string live_key(const std::string& package, const std::string& feature, const std::string& key) {
    return package + '\x1F' + feature + '\x1F' + key;
}

bool ready() {
    const RuntimeMods& rt = state();
    return rt.initialized && rt.plan.ok;
}

bool plugin_of(const ModResolution::Plugin& p, const char* package, const char* feature) {
    return p.package_id == package && p.feature_id == feature;
}

bool any_plugin(const char* package, const char* feature) {
    for (const ModResolution::Plugin& p : state().plan.plugins)
        if (plugin_of(p, package, feature)) return true;
    return false;
}

// Copies text with its NUL when it is non-empty and fits.
int copy_out(const std::string& text, char* out, uint32_t size) {
    // The size counts the NUL: "abc" needs 4 bytes. A text that does not fit is refused, not cut,
    // and the buffer is left untouched, so a caller that promises an empty text on failure must
    // clear it first.
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Looks only among resources of the current plugin's own package and feature, so it finds nothing
// outside a plugin call. The pointer refers into the plan and must not outlive it.
const ModResolution::Resource* current_resource(const char* id, bool with_media) {
    const RuntimeMods& rt = state();
    if (!id || !*id || !ready() || !rt.current_plugin) return nullptr;
    for (const ModResolution::Resource& r : rt.plan.resources) {
        if (r.package_id != rt.current_plugin->package_id || r.feature_id != rt.current_plugin->feature_id ||
            r.id != id)
            continue;
        // An entry without loaded media is skipped, not treated as a failure, so a later entry
        // with the same id can still match.
        if (with_media && !r.media) continue;
        return &r;
    }
    return nullptr;
}

// Whether the path is the folder the runtime generated for the current plugin's resource.
bool hd_pack_folder_is_generated(const char* resource_id, const char* path) {
    const RuntimeMods& rt = state();
    if (!rt.current_plugin) return false;
    std::filesystem::path generated = rt.manager.generated_resource_default(rt.current_plugin->package_id,
                                                                            rt.current_plugin->feature_id, resource_id);
    if (generated.empty()) return false;
    // A relative default is taken from the manager's root. The comparison is purely lexical:
    // "a/./b" equals "a/b", but symbolic links are not followed and the folder need not exist.
    if (!generated.is_absolute()) generated = rt.manager.root / generated;
    return generated.lexically_normal() == std::filesystem::path(path).lexically_normal();
}

}  // namespace

void reset_live_option_overrides() { live_option_values().clear(); }

void feat_token_split(const std::string& token, std::string& key, std::string& value) {
    const size_t at = token.find('=');
    // Without "=" the position is npos and substr takes the whole token as the key. Only the first
    // "=" splits: "a=b=c" gives key "a" and value "b=c".
    key = token.substr(0, at);
    value = at == std::string::npos ? std::string() : token.substr(at + 1);
}

bool feat_csv_wants(const char* list, const std::string& key) {
    if (!list || !*list) return true;
    const std::string text = list;
    size_t start = 0;
    // Tokens are compared without trimming: "a=1,b" names "a" and "b", while "a, b" names " b"
    // with its space. After a trailing comma, start equals the length and the loop ends.
    while (start < text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        std::string k, v;
        feat_token_split(text.substr(start, end - start), k, v);
        if (k == key) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

int psx_mod_feature_selected(const char* package_id, const char* feature_id) {
    // Needs only initialisation, not a valid plan, because it asks the manager what is enabled.
    // psx_mod_feature_active instead asks whether the plan holds a plugin for the feature, so the
    // two can differ.
    if (!package_id || !feature_id || !state().initialized) return 0;
    return state().manager.feature_enabled(package_id, feature_id) ? 1 : 0;
}

int psx_mod_feature_active(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !ready()) return 0;
    return any_plugin(package_id, feature_id) ? 1 : 0;
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* key, char* out, uint32_t size) {
    // Cleared before any check, so each failure below leaves an empty text whenever there is a
    // buffer to hold it.
    if (out && size) out[0] = '\0';
    if (!package_id || !feature_id || !key || !out || !size || !ready()) return 0;
    const auto& live = live_option_values();
    const auto it = live.find(live_key(package_id, feature_id, key));
    const RuntimeMods& rt = state();
    // A live value wins over the plan's, even an empty one: that gives 0 and an empty text,
    // without falling back to the plan.
    return copy_out(
        it != live.end() ? it->second : rt.manager.feature_option_value(rt.plan, package_id, feature_id, key), out,
        size);
}

int psx_mod_current_option_value(const char* key, char* out, uint32_t size) {
    const ModResolution::Plugin* plugin = state().current_plugin;
    if (!plugin) {
        if (out && size) out[0] = '\0';
        return 0;
    }
    return psx_mod_option_value(plugin->package_id.c_str(), plugin->feature_id.c_str(), key, out, size);
}

int psx_mod_register_option_changed_plugin(const char* plugin_id, int (*callback)(const char*, const char*)) {
    if (!plugin_id || !*plugin_id || !callback) return 0;
    // Registering the same plugin id again replaces its earlier callback.
    option_changed_plugins()[plugin_id] = callback;
    return 1;
}

int psx_mod_option_live_capable(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !ready()) return 0;
    for (const ModResolution::Plugin& p : state().plan.plugins)
        if (plugin_of(p, package_id, feature_id) && option_changed_plugins().count(p.id)) return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id || !ready()) return 0;
    bool any = false;
    for (const ModResolution::Plugin& p : state().plan.plugins) {
        if (!plugin_of(p, package_id, feature_id)) continue;
        // One plugin of the feature that is not host-only decides for the whole feature. A feature
        // with no plugin in the plan also counts as not host-only, hence the separate flag.
        if (!p.netplay_host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int psx_mod_set_option_live(const char* package_id, const char* feature_id, const char* key, const char* value) {
    if (!package_id || !feature_id || !key || !value) return 0;
    // Tested before readiness, so during a session an unknown feature, or a plan that is not
    // ready, also gives -1 and not 0.
    if (psx_mod_netplay_is_active() && !psx_mod_option_live_host_only(package_id, feature_id)) return -1;
    if (!ready() || !any_plugin(package_id, feature_id) || !psx_mod_option_live_capable(package_id, feature_id))
        return 0;
    auto& live = live_option_values();
    const std::string at = live_key(package_id, feature_id, key);
    const auto before = live.find(at);
    const bool had = before != live.end();
    const std::string old = had ? before->second : std::string();
    // Stored before the callbacks run, so a callback that reads the option through
    // psx_mod_option_value already sees the new value. The old state is copied first because this
    // line may overwrite it.
    live[at] = value;
    bool accepted = false;
    const auto roll_back = [&] {
        // An option without an earlier live value is erased, not set to an empty text, since an
        // empty entry would hide the plan's value.
        if (had)
            live[at] = old;
        else
            live.erase(at);
    };
    RuntimeMods& rt = state();
    for (const ModResolution::Plugin& p : rt.plan.plugins) {
        if (!plugin_of(p, package_id, feature_id)) continue;
        const auto callback = option_changed_plugins().find(p.id);
        if (callback == option_changed_plugins().end()) continue;
        // The hook context is saved before the fields below are overwritten, as this call may
        // itself come from within a hook. It is restored on both the normal and the throwing path.
        ModHookContext saved;
        mod_runtime_function_entry_context_save(&saved);
        // Makes the psx_mod_current_* calls inside the callback answer for the plugin being
        // notified. No CPU is set for it.
        rt.current_plugin = &p;
        rt.current_cpu = nullptr;
        rt.finish_requested = false;
        int result = 0;
        try {
            result = callback->second(key, value);
        } catch (...) {
            mod_runtime_function_entry_context_restore(&saved);
            // If an earlier plugin has already accepted the value, it stays in force even though
            // this one threw.
            if (!accepted) roll_back();
            throw;
        }
        mod_runtime_function_entry_context_restore(&saved);
        // One acceptance is enough, and the loop goes on so that the feature's remaining
        // registered plugins are told too. With two plugins answering 0 and 1, the value stays.
        accepted = accepted || result != 0;
    }
    if (accepted) return 1;
    roll_back();
    return 0;
}

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t size) {
    if (!out || !size) return 0;
    const ModResolution::Resource* r = current_resource(resource_id, false);
    return r ? copy_out(r->path.string(), out, size) : 0;
}

int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, uint32_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size) return 0;
    const ModResolution::Resource* r = current_resource(resource_id, true);
    if (!r) return 0;
    *data = r->media->data();
    *size = static_cast<uint32_t>(r->media->size());
    return 1;
}

int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dumping) {
    char path[4096] = {};
    // A path of 4096 bytes or more does not fit with its NUL, and is reported like a missing
    // selection.
    if (!resource_id || !*resource_id || !psx_mod_current_resource_path(resource_id, path, sizeof path)) {
        platform::log_raw("kestrivel: HD textures require a selected pack folder\n");
        return 0;
    }
    // A folder the player (or the package) named must exist: a mistyped one would be made empty and
    // reported as a pack of no replacements. Only the title's own generated folder is made here.
    if (!hd_pack_folder_is_generated(resource_id, path)) {
        std::error_code ec;
        // With the error code this overload does not throw; a folder that cannot be examined
        // counts as absent.
        if (!std::filesystem::is_directory(path, ec)) {
            platform::log_raw(
                "kestrivel: HD textures: the texture pack folder %s does not exist; choose the folder "
                "that holds the pack on the HD Textures page\n",
                path);
            return 0;
        }
    }
    char message[512] = {};
    if (!gpu_hd_textures_configure(path, replacements, dumping, message, sizeof message)) {
        platform::log_raw("kestrivel: HD textures: %s\n", message);
        return 0;
    }
    platform::log_raw_stdout("kestrivel: HD textures: %s (replacements %s, dumping %s)\n", path,
                 replacements ? "on" : "off", dumping ? "on" : "off");
    return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // Dumping can only be switched once a pack root is set; without one the request is refused and
    // the setting stays as it was.
    if (!diag.root || !*diag.root) return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack() {
    char message[512] = {};
    const int result = gpu_hd_textures_reload(message, sizeof message);
    if (!result) platform::log_raw("kestrivel: HD textures: %s\n", message);
    return result;
}

}  // extern "C"
