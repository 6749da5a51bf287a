// Media of the selected resources prepared before a resolve, and the HD texture pack check.
#include <cstdlib>
#include <map>
#include <system_error>

#include "debug/launch_timing.h"
#include "mods/runtime/runtime_mods.h"
#include "render/texture_pack_install.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
// Before a resolve, the disc's digest is measured if needed and the package manager prepares the
// resources into a per-user import folder. Texture packs are checked separately, feature by
// feature, with results kept in this process-wide map. Both paths work on the shared runtime
// state, and failures come back as false with a text.
std::map<std::string, TextureInstallStatus>& texture_install_status() {
    static std::map<std::string, TextureInstallStatus> cache;
    return cache;
}

namespace {

fs::path prepared_media_folder() {
    // The first variable that is set and not empty wins; with neither, the system's temporary
    // folder serves.
    for (const char* name : {"LOCALAPPDATA", "XDG_CACHE_HOME"})
        if (const char* v = std::getenv(name); v && *v) return fs::path(v) / "kestrivel" / "imports";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / "kestrivel" / "imports";
}

}  // namespace

bool resource_verified(const ModResolution::Resource& r) {
    if (r.sha256.size() != 64) return false;
    // Media held in memory is judged by its bytes, anything else by its file size. The digest text
    // is only checked for length; nothing is hashed here.
    if (r.media) return !r.media->empty();
    std::error_code ec;
    const uintmax_t size = fs::file_size(r.path, ec);
    return !ec && size != 0;
}

bool prepare_resources(const fs::path& disc, std::string* error, bool measure) {
    HostLaunchTimingScope scope(kLaunchPrepareResources, nullptr, nullptr);
    RuntimeMods& rt = state();
    // Before initialization there is nothing to prepare, which counts as success.
    if (!rt.initialized) {
        scope.set_ok();
        return true;
    }
    // A digest already measured for the same path is reused. Path and digest are stored together
    // only after a successful measurement, so a failed one leaves the earlier pair intact.
    if (measure && !disc.empty() && (disc != rt.launch_disc_path || rt.launch_disc_digest.empty())) {
        std::string digest;
        if (!measured_disc_digest(disc, digest, &rt.last_error)) {
            if (error) *error = rt.last_error;
            return false;
        }
        rt.launch_disc_path = disc;
        rt.launch_disc_digest = digest;
    }
    const ModPreparationProgress progress = preparation_progress();
    const bool ok = rt.manager.prepare_resources(rt.game_id, disc, prepared_media_folder(), &rt.last_error, false,
                                                 progress ? progress : ModPreparationProgress());
    if (ok)
        scope.set_ok();
    else if (error)
        *error = rt.last_error;
    return ok;
}

bool mod_runtime_prepare_resources(const fs::path& disc, std::string* error) {
    return prepare_resources(disc, error, true);
}

bool texture_install_check(const ModPackage& package, const std::string& feature_id, std::string& error,
                           bool revalidate) {
    RuntimeMods& rt = state();
    // With replacements switched off the pack is not used, so a missing or broken one does not
    // block the feature.
    if (rt.manager.feature_option_value(package.id, feature_id, "replacements") == "false") return true;
    for (const ModResource& r : package.resource) {
        if (r.feature != feature_id || r.texture_game_id.empty()) continue;
        const fs::path folder = rt.manager.feature_resource_path(package.id, feature_id, r.id);
        const std::string key = r.texture_game_id + "\n" + folder.string();
        auto cached = texture_install_status().find(key);
        // Refusals are cached as well as successes: a folder repaired after a refusal is still
        // refused until a call with revalidate, or until the map is cleared.
        if (cached == texture_install_status().end() || revalidate) {
            char resolved[4096] = {0}, message[1024] = {0};
            const int ok = gpu_hd_textures_validate_install(folder.string().c_str(), r.texture_game_id.c_str(),
                                                            resolved, sizeof resolved, message, sizeof message);
            cached = texture_install_status().insert_or_assign(key, TextureInstallStatus{ok != 0, message}).first;
        }
        if (!cached->second.ok) {
            error = cached->second.message;
            return false;
        }
    }
    return true;
}

}  // namespace KestrivelV4
