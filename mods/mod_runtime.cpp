/*
 * Holds the process-wide mod state: one package manager, the game id and the last plan that
 * resolved. Initialization points the manager at the mods folder and loads its catalog and saved
 * state; a commit then resolves the selections for that game id and stores the plan, whose
 * fingerprint can be asked for afterwards. A commit without a successful initialization reports
 * success and stores nothing, so initialization has to come first for mods to take part.
 */
#include "mods/mod_runtime.h"

#include <cstdio>

#include "mods/mod_packages/mod_packages.h"
#include "platform/log.h"

namespace KestrivelV4 {
namespace {
bool s_initialized = false;
bool s_hide_hidden = false;
bool s_content_negotiation = false;
std::string s_game_id;
// The committed plan; its packages point into the live manager's catalog.
ModResolution s_plan;

// The one live catalog and the user's choices; made on first use.
ModPackageManager& live_manager() {
    static ModPackageManager manager;
    return manager;
}
}  // namespace

bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& title_id, uint32_t,
                            const std::filesystem::path&, std::string* error) {
    s_initialized = false;
    s_game_id = title_id;
    // Dropped before the scan, because its pointers into the catalog might not survive a rebuilt
    // one.
    s_plan = ModResolution();
    ModPackageManager& manager = live_manager();
    manager.set_root(mods_dir);
    manager.ignored_manifests.clear();
    std::string last_error;
    // The state is loaded only after a scan that succeeded; either failure leaves the runtime
    // uninitialized.
    if (!manager.scan(&last_error) || !manager.load_state(&last_error)) {
        if (error) *error = last_error;
        return false;
    }
    for (const std::string& ignored : manager.ignored_manifests)
        platform::log_error("mod manifest ignored: %s", ignored.c_str());
    for (const std::string& id : manager.dormant_selections())
        std::printf("kestrivel: mod selection kept but inactive: %s is not in this build's mod catalog\n", id.c_str());
    std::fflush(stdout);
    s_initialized = true;
    return true;
}

// Disc digests are not measured yet, so targets that name one do not match.
bool mod_runtime_commit(const std::filesystem::path&, std::string* error, bool) {
    if (!s_initialized) return true;  // mods unavailable: nothing to commit
    ModResolution plan = live_manager().resolve(s_game_id, "", "", false);
    for (const auto& f : plan.implicit_features)
        std::printf("kestrivel: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package_id.c_str(),
                    f.feature_id.c_str(), f.required_by_package_id.c_str(), f.required_by_feature_id.c_str());
    std::fflush(stdout);
    if (!plan.ok) {
        std::string joined;
        for (const std::string& e : plan.errors) joined += (joined.empty() ? "" : "\n") + e;
        if (error) *error = joined;
        return false;
    }
    // Reached only by a plan that resolved: a failed commit keeps the plan stored before it.
    s_plan = std::move(plan);
    return true;
}

void mod_runtime_set_hide_hidden_features(bool hide) { s_hide_hidden = hide; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
std::string mod_runtime_fingerprint() { return s_plan.fingerprint; }
}  // namespace KestrivelV4
