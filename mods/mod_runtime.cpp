#include "mods/mod_runtime.h"

#include "mods/mod_packages/mod_packages.h"
#include "platform/log.h"

namespace KestrivelV4 {
namespace {
bool s_initialized = false;
bool s_hide_hidden = false;
bool s_content_negotiation = false;

// The one live catalog and the user's choices; made on first use.
ModPackageManager& live_manager() {
    static ModPackageManager manager;
    return manager;
}
}  // namespace

bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string&, uint32_t,
                            const std::filesystem::path&, std::string* error) {
    s_initialized = false;
    ModPackageManager& manager = live_manager();
    manager.set_root(mods_dir);
    manager.ignored_manifests.clear();
    std::string last_error;
    if (!manager.scan(&last_error) || !manager.load_state(&last_error)) {
        if (error) *error = last_error;
        return false;
    }
    for (const std::string& ignored : manager.ignored_manifests)
        platform::log_error("mod manifest ignored: %s", ignored.c_str());
    s_initialized = true;
    return true;
}

// With no mod selected there is nothing to apply.
bool mod_runtime_commit(const std::filesystem::path&, std::string*, bool) { return true; }

void mod_runtime_set_hide_hidden_features(bool hide) { s_hide_hidden = hide; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
std::string mod_runtime_fingerprint() { return std::string(); }
}  // namespace KestrivelV4
